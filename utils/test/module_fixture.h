// A booted test module with a management process and one worker process
// that runs the test's code, on a board with its platform process and a
// flash volume in a temporary directory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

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

namespace testmod {

using namespace ose;
namespace fs = std::filesystem;

// A test hands code to a process of the module and waits until it has run there.
constexpr SIGSELECT kJob = 0x7A00, kJobDone = 0x7A01;
using Job = std::function<void()>;

// Serves jobs one after another. The signal carries the address of the caller's Job at offset 4,
// not a copy, so that object has to stay alive until the kJobDone answer is back.
inline int job_main(int, char**) {
  static const SIGSELECT sel[] = {1, kJob};
  for (;;) {
    SIGNAL* s = receive(sel);
    (*static_cast<const Job*>(wire::getptr(s, 4)))();
    // The received buffer itself becomes the answer: it is renumbered and returned to the process
    // that sent it.
    set_sig_no(s, kJobDone);
    send(&s, sender(&s));
  }
}

inline const PocDef job_def = {"job", "1.0", 0, job_main, 8192, 20, 0, 0, __lmpoc_buffer_sizes, 0x8000, 0, "job.%r"};
// The numbers 1000 and 1064 and the entry names recur in the LMPOC_ lines of config_block; change
// both places together.
inline const PocRegistryEntry registry[] = {
    {"dize_relocation_anchor", 1000, &__dize_relocation_anchor__pocdef__},
    {"job_main", 1064, &job_def},
};
// The 2 is the number of entries in registry and has to follow it.
inline const ModuleDef cfg_def = {"Cfgmod", registry, 2, &__dize_relocation_anchor__pocdef__};
inline int cfg_main(int argc, char** argv) { return dize_keepalive_main(argc, argv, &cfg_def); }

// Builds a 68-byte header followed by a 4096-byte text area. The header words at 4 and 8 hold the
// size of the area and the length of the text. The copy does not check the length, so the text
// must stay within 4096 bytes.
inline std::vector<uint8_t> config_block() {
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

// Reads the pointer stored in the four bytes just before p, so p must be the start of a block that
// has such a word in front of it.
inline MemoryClient* owner_of(const void* p) { return static_cast<MemoryClient*>(wire::getptr(static_cast<const uint8_t*>(p) - 4, 0)); }
inline MemoryClient* client_of(PROCESS pid) { return reinterpret_cast<MemoryClient*>(get_envp(pid, "A")); }

struct Board : ::testing::Test {
  // Process id and test name make the directory differ between tests and between parallel runs. It
  // comes before the kernel, whose flash root is built from it.
  fs::path dir = fs::temp_directory_path() /
                 ("utiltest_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // Declared ahead of the peers because they are constructed with it and have to be destroyed
  // before it.
  Kernel k{KernelConfig{.flash_root = dir.string(), .echo_errors = false}};
  peers::MemoryServer mms{k};
  peers::ReservePool reserve{k};
  peers::DebugRing ring{k};
  peers::PlatformProcess platform{k, peers::boards::talvern()};
  peers::AppManager am{k};
  // Zero until boot() has run; start_job needs worker unless a pid is passed.
  PROCESS ka = 0, mgmt = 0, worker = 0;

  ~Board() override { fs::remove_all(dir); }

  void write(const std::string& text) {
    fs::create_directories(dir);
    // Replaces the whole file, and the temporary stream closes it at the end of the statement, so
    // a job started next reads the full text.
    std::ofstream(dir / "cfgUtil", std::ios::binary) << text;
  }
  // Loads the module, then starts the management process, then has it start the worker whose pid
  // comes from the reply. The kernel runs in between to let each stage settle. A failed ASSERT
  // leaves boot() but not the calling test.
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
  ModuleContext* ctx() { return static_cast<ModuleContext*>(k.module_data("Cfgmod")); }
  // A job that the worker runs while the test lets time pass.
  void start_job(const Job& job, PROCESS pid = 0) {
    SIGNAL* s = alloc(8, kJob);
    wire::putptr(s, 4, &job);
    send(&s, pid ? pid : worker);
  }
  // Returns false if no answer came within max_ms; the default 0 just picks up an answer that is
  // already waiting.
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
};

}  // namespace testmod
