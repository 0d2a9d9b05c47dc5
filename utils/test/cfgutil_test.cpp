#include "utils/cfgutil.h"

#include <gtest/gtest.h>

#include <string>

#include "module_fixture.h"
#include "utils/modstate.h"

using namespace ose;
namespace fs = std::filesystem;

namespace {

using testmod::Job;
using testmod::client_of;
using testmod::owner_of;

struct Cfg : testmod::Board {
  CfgCacheState& cache() { return ctx()->utils.cfg; }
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
        "EMPTY \"\"\nHEX \"0x10\"\nOCT junk \"010\"\nDEC \"12\"\nWORD \"abc\"\nBARE 1 \r\nOTHER \"secret\"\n"
        "OPEN \"unclosed\nNEXT \"n\"\nLAST \"unterminated");
  boot();
  struct Case {
    const char* key;
    uint32_t capacity, status, length;
    const char* value;
  };
  for (const Case& c : {Case{"USE_SSL", 64, 0, 3, "yes"}, Case{"USE", 64, 0, 5, "short"},
                        Case{"INDENTED", 64, 4, 0, ""}, Case{"k7_sim", 64, 0, 0, ""}, Case{"TABKEY", 64, 4, 0, ""},
                        Case{"LONG", 5, 0, 4, "abcd"}, Case{"EMPTY", 64, 0, 0, ""}, Case{"OCT", 64, 0, 3, "010"},
                        Case{"LAST", 64, 0, 12, "unterminated"}, Case{"MISSING", 64, 4, 0, ""},
                        // A value ends with its line, quoted or not.
                        Case{"BARE", 64, 0, 1, "1"}, Case{"OPEN", 64, 0, 8, "unclosed"}, Case{"NEXT", 64, 0, 1, "n"},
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
    // A capacity of 0: not even the terminator is written.
    char none[2] = {'#', '#'};
    n = 0;
    EXPECT_EQ(cfgUtilGetField(nullptr, "USE", none, &n), 0u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(none[0], '#');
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

  // A fill request names its file by address; only the default file is
  // ever read, whatever address a sender puts there.
  std::ofstream(dir / "secret") << "USE \"secret\"\n";
  static const char other[] = "/ftl0/secret";
  run_in(worker, [] { cfgUtilInit(); });
  SIGNAL* fill = alloc(20, cfgutil::kFillRequest);
  wire::putptr(bytes(fill), 16, other);
  send(&fill, mgmt);
  static const SIGSELECT reply_sel[] = {1, cfgutil::kFillReply};
  SIGNAL* filled = receive_w_tmo(1000, reply_sel);
  ASSERT_NE(filled, nullptr);
  free_buf(&filled);
  EXPECT_EQ(get("USE").value, "short");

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

// What the file holds is found whatever bytes it holds: a NUL byte ends no
// line; a directory of the file's name is no file at all.
TEST_F(Cfg, ANulByteHidesNothingAndADirectoryIsNoFile) {
  write(std::string("A \"1\"\n\0\nB \"2\"\nC \"x\0y\"\n", 21));
  boot();
  EXPECT_EQ(get("A").value, "1");
  Found b = get("B");
  EXPECT_EQ(b.status, 0u);
  EXPECT_EQ(b.value, "2");
  EXPECT_EQ(get("C").length, 3u);
  fs::remove(dir / "cfgUtil");
  fs::create_directories(dir / "cfgUtil");
  run_in(worker, [] { cfgUtilInit(); });
  EXPECT_EQ(get("A").status, uint32_t{CFG_UTIL_FILE_OPEN_FAILURE});
}

// Each management process created again starts a cache of its own and gives
// the one before back.
TEST_F(Cfg, ARestartedManagementProcessKeepsOneCache) {
  write("A \"1\"\n" + std::string(20000, '#') + "\n");
  boot();
  ASSERT_EQ(get("A").value, "1");
  uint32_t before = client_of(mgmt)->bytes;
  for (int i = 0; i < 5; ++i) {
    kill_proc(mgmt);
    k.run();
    ASSERT_TRUE(hunt("cfgMgmt", 0, &mgmt, nullptr));
    ASSERT_EQ(get("A").value, "1");
  }
  EXPECT_LE(client_of(mgmt)->bytes, before);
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
