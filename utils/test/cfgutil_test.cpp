#include "utils/cfgutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "loadmod/dize.h"
#include "ose/kernel.h"
#include "ose/wire.h"
#include "peers/app_manager.h"
#include "peers/debug_ring.h"
#include "peers/memory_server.h"
#include "peers/platform_process.h"
#include "peers/reserve_pool.h"
#include "utils/modstate.h"

using namespace ose;
namespace fs = std::filesystem;

namespace {

// A test hands code to a process of the module and waits until it has run there.
constexpr SIGSELECT kJob = 0x7A00, kJobDone = 0x7A01;
using Job = std::function<void()>;

int job_main(int, char**) {
  static const SIGSELECT sel[] = {1, kJob};
  for (;;) {
    SIGNAL* s = receive(sel);
    (*static_cast<const Job*>(wire::getptr(s, 4)))();
    set_sig_no(s, kJobDone);
    send(&s, sender(&s));
  }
}

const PocDef job_def = {"job", "1.0", 0, job_main, 8192, 20, 0, 0, __lmpoc_buffer_sizes, 0x8000, 0, "job.%r"};
const PocRegistryEntry registry[] = {
    {"dize_relocation_anchor", 1000, &__dize_relocation_anchor__pocdef__},
    {"job_main", 1064, &job_def},
};
const ModuleDef cfg_def = {"Cfgmod", registry, 2, &__dize_relocation_anchor__pocdef__};
int cfg_main(int argc, char** argv) { return dize_keepalive_main(argc, argv, &cfg_def); }

std::vector<uint8_t> config_block() {
  const std::string text =
      "OSE_LM_IDENTITY=Cfgmod\nOSE_LM_MAIN_NAME=DIZIVI:Cfgmod\nOSE_LM_MAIN_STACK_SIZE=4096\nOSE_LM_MAIN_PRIORITY=20\n"
      "DIZE_HEAP_SIZE=65536\nLMPOC_dize_relocation_anchor=1000 DIZE 0.1 0\nLMPOC_job_main=1064 job 1.0 0\n"
      "LMDEF=\"Cfgmod 'Configuration cache under test' 1.0 LMPOC_job_main LMPOC_dize_relocation_anchor\"\n"
      "OSE_LM_STACK_SIZES=2048,4096,8192\n";
  std::vector<uint8_t> b(68 + 4096, 0);
  wire::put32(b.data(), 0, 0x2BAD4ADA);
  wire::put32(b.data(), 4, 4096);
  wire::put32(b.data(), 8, static_cast<uint32_t>(text.size()));
  memcpy(b.data() + 68, text.data(), text.size());
  return b;
}

MemoryClient* owner_of(const void* p) { return static_cast<MemoryClient*>(wire::getptr(static_cast<const uint8_t*>(p) - 4, 0)); }
MemoryClient* client_of(PROCESS pid) { return reinterpret_cast<MemoryClient*>(get_envp(pid, "A")); }

struct Cfg : ::testing::Test {
  fs::path dir = fs::temp_directory_path() /
                 ("cfgutil_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  Kernel k{KernelConfig{.flash_root = dir.string(), .echo_errors = false}};
  peers::MemoryServer mms{k};
  peers::ReservePool reserve{k};
  peers::DebugRing ring{k};
  peers::PlatformProcess platform{k, peers::boards::talvern()};
  peers::AppManager am{k};
  PROCESS ka = 0, mgmt = 0, worker = 0;

  ~Cfg() override { fs::remove_all(dir); }

  void write(const std::string& text) {
    fs::create_directories(dir);
    std::ofstream(dir / "cfgUtil", std::ios::binary) << text;
  }
  void boot() {
    auto blk = config_block();
    ka = k.load_module(blk.data(), static_cast<uint32_t>(blk.size()), cfg_main);
    k.run();
    mgmt = am.start_mgmt(ka, "cfgMgmt");
    ASSERT_NE(mgmt, 0u);
    am.start(mgmt, peers::StartRequest{"job", true, 0, 0, 0});
    auto r = am.wait_for(peers::am::kStartRestartReply);
    ASSERT_TRUE(r && r->u32(peers::am::kStatus) == 0);
    worker = r->u32(peers::am::kPid);
    k.run();
  }
  CfgCacheState& cache() { return static_cast<ModuleContext*>(k.module_data("Cfgmod"))->utils.cfg; }
  // A job that the worker runs while the test lets time pass.
  void start_job(const Job& job, PROCESS pid = 0) {
    SIGNAL* s = alloc(8, kJob);
    wire::putptr(s, 4, &job);
    send(&s, pid ? pid : worker);
  }
  bool finish_job(OSTIME max_ms = 0) {
    static const SIGSELECT sel[] = {1, kJobDone};
    SIGNAL* r = receive_w_tmo(max_ms, sel);
    if (!r) return false;
    free_buf(&r);
    return true;
  }
  bool run_in(PROCESS pid, const Job& job) {
    start_job(job, pid);
    return finish_job(60000);
  }
  struct Found {
    uint32_t status, length;
    std::string value;
  };
  static Job look_up_a(Found& f, bool& done) {
    return [&] {
      f.length = 16;
      char v[16];
      f.status = cfgUtilGetField(nullptr, "A", v, &f.length);
      f.value = v;
      done = true;
    };
  }
  Found get(const char* key, uint32_t capacity = 64) {
    Found f{};
    run_in(worker, [&] {
      std::vector<char> buf(capacity + 1, '#');
      f.length = capacity;
      f.status = cfgUtilGetField(nullptr, key, buf.data(), &f.length);
      f.value = buf.data();
    });
    return f;
  }
};

TEST_F(Cfg, LookUpsInTheFileFilledByTheManagementProcess) {
  write("USE_SSL \"yes\"\nUSE \"short\"\n\n\n INDENTED \"x\"\nk7_sim \n\"01\"\nTABKEY\t\"t\"\nLONG \"abcdefg\"\n"
        "EMPTY \"\"\nHEX \"0x10\"\nOCT junk \"010\"\nDEC \"12\"\nWORD \"abc\"\nLAST \"unterminated");
  boot();
  struct Case {
    const char* key;
    uint32_t capacity, status, length;
    const char* value;
  };
  for (const Case& c : {Case{"USE_SSL", 64, 0, 3, "yes"}, Case{"USE", 64, 0, 5, "short"},
                        Case{"INDENTED", 64, 4, 0, ""}, Case{"k7_sim", 64, 0, 2, "01"}, Case{"TABKEY", 64, 4, 0, ""},
                        Case{"LONG", 5, 0, 4, "abcd"}, Case{"EMPTY", 64, 0, 0, ""}, Case{"OCT", 64, 0, 3, "010"},
                        Case{"LAST", 64, 0, 12, "unterminated"}, Case{"MISSING", 64, 4, 0, ""},
                        Case{"US", 64, 4, 0, ""}}) {
    SCOPED_TRACE(c.key);
    Found f = get(c.key, c.capacity);
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(f.length, c.length);
    EXPECT_EQ(f.value, c.value);
  }
  // The worker asked: the cache is the management process's memory.
  ASSERT_NE(cache().cfgUtilCacheDatap, nullptr);
  EXPECT_EQ(owner_of(cache().cfgUtilCacheDatap), client_of(mgmt));
  EXPECT_NE(client_of(mgmt), client_of(worker));

  run_in(worker, [&] {
    EXPECT_EQ(cfgUtilGetFieldLong(nullptr, "HEX", 5), 16u);
    EXPECT_EQ(cfgUtilGetFieldLong(nullptr, "OCT", 5), 8u);
    EXPECT_EQ(cfgUtilGetFieldLong(nullptr, "DEC", 5), 12u);
    EXPECT_EQ(cfgUtilGetFieldLong(nullptr, "WORD", 5), 0u);
    EXPECT_EQ(cfgUtilGetFieldLong(nullptr, "MISSING", 5), 5u);
    char v[16];
    uint32_t n = sizeof v;
    EXPECT_EQ(cfgUtilGetField(nullptr, nullptr, v, &n), uint32_t{CFG_UTIL_BAD_PARAM});
    EXPECT_EQ(cfgUtilGetField("/ftl0/other", "USE", v, &n), uint32_t{CFG_UTIL_BAD_PARAM});
    EXPECT_EQ(cfgUtilGetField(nullptr, "USE", v, nullptr), uint32_t{CFG_UTIL_BAD_PARAM});
    // The main block's variable comes first.
    set_env(OS_MAIN_BID, "USE", "from-main");
    n = 5;
    EXPECT_EQ(cfgUtilGetFieldMainBlock(nullptr, "USE", v, &n), 0u);
    EXPECT_STREQ(v, "from");
    EXPECT_EQ(n, 4u);
    n = sizeof v;
    EXPECT_EQ(cfgUtilGetFieldMainBlock(nullptr, "DEC", v, &n), 0u);
    EXPECT_STREQ(v, "12");
    n = 0;
    EXPECT_EQ(cfgUtilGetFieldMainBlock(nullptr, "DEC", v, &n), uint32_t{CFG_UTIL_BAD_PARAM});
  });

  // Read once: a change of the file is not seen while caching is on, and is
  // seen at every look-up once it is off.
  write("USE \"changed\"\n");
  EXPECT_EQ(get("USE").value, "short");
  run_in(worker, [] { cfgUtilSetCachable(0); });
  EXPECT_EQ(get("USE").value, "short");  // the kept cache, dropped after this look-up
  EXPECT_EQ(get("USE").value, "changed");
  write("USE \"again\"\n");
  EXPECT_EQ(get("USE").value, "again");
  EXPECT_EQ(cache().cfgUtilCacheLen, 0u);
}

TEST_F(Cfg, NoVolumeWaitsThirtySecondsThenFails) {
  boot();
  uint64_t start = k.now_us();
  Found f = get("USE_SSL");
  EXPECT_EQ(f.status, uint32_t{CFG_UTIL_FILE_STAT_FAILURE});
  EXPECT_EQ((k.now_us() - start) / 1000000, 30u);
  std::string text = ring.text();
  size_t waits = 0;
  for (size_t at = 0; (at = text.find("\r\nWaiting for /ftl0...\r\n", at)) != std::string::npos; ++at) ++waits;
  EXPECT_EQ(waits, 30u);
  // The failure stays: no second wait, even once the file is there.
  write("USE_SSL \"yes\"\n");
  start = k.now_us();
  EXPECT_EQ(get("USE_SSL").status, uint32_t{CFG_UTIL_FILE_STAT_FAILURE});
  EXPECT_EQ(k.now_us(), start);
  std::string contents;
  run_in(worker, [&] { contents = cfgUtilGetContents(); });
  EXPECT_EQ(contents, "CFG_UTIL_FILE_STAT_FAILURE");
}

TEST_F(Cfg, VolumeThatAppearsLateAndFileThatIsMissing) {
  boot();
  Found f{};
  bool done = false;
  Job job = look_up_a(f, done);
  start_job(job);
  k.run_for(3500);
  EXPECT_FALSE(done);
  write("A \"1\"\n");
  k.run_for(1000);
  ASSERT_TRUE(done);
  EXPECT_EQ(f.status, 0u);
  EXPECT_EQ(f.value, "1");
  finish_job();

  // A volume without the file fails at once, and says so in the contents.
  fs::remove(dir / "cfgUtil");
  run_in(worker, [] {
    cfgUtilSetCachable(0);
    char v[4];
    uint32_t n = sizeof v;
    cfgUtilGetField(nullptr, "A", v, &n);  // drops the cache
  });
  uint64_t start = k.now_us();
  EXPECT_EQ(get("A").status, uint32_t{CFG_UTIL_FILE_NOT_PRES});
  EXPECT_EQ(k.now_us(), start);
  std::string contents;
  run_in(worker, [&] { contents = cfgUtilGetContents(); });
  EXPECT_EQ(contents, "CFG_UTIL_FILE_NOT_PRES");
  EXPECT_STREQ(cfgUtilPrintErr(8), "CFG_UTIL_OUT_OF_MEMORY");
  EXPECT_STREQ(cfgUtilPrintErr(9), "UNKNOWN CFGUTIL ERROR");
}

TEST_F(Cfg, ManagementProcessDyingBeforeItAnswers) {
  boot();
  Found f{};
  bool done = false;
  Job job = look_up_a(f, done);
  start_job(job);
  k.run_for(2500);  // the management process waits for the volume
  ASSERT_FALSE(done);
  kill_proc(mgmt);
  k.run_for(100);
  ASSERT_TRUE(done);
  EXPECT_EQ(f.status, uint32_t{CFG_UTIL_FILE_OPEN_FAILURE});
  finish_job();
}

}  // namespace
