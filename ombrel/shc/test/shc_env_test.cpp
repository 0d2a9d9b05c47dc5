/*
 * Checks the module's shared settings block and what reads or writes it: the development shell
 * command and its proxy process, the debug print filter, the tracked allocators and the small
 * utilities. Most tests build a ShcBoard, whose simulated kernel runs the code under test inside
 * spawned processes, and then look at the captured console, the debug ring or variables the
 * process bodies filled in. Results may be read only after the kernel has run, since spawned
 * bodies make progress only then. Time is the kernel's virtual time, so waits and print costs are
 * compared as exact milliseconds. The command tests share a fixture whose owner process has to
 * stay alive for the command to work.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ose/wire.h"
#include "shc/shc_alloc.h"
#include "shc/shc_env.h"
#include "shc/shc_shell.h"
#include "shc/shc_util.h"
#include "utils/oshelp.h"
#include "shc_fixture.h"

using namespace ose;

namespace {

// The development command of subscriber 1, registered by a process that
// waits for its end.
struct DevCommand : ShcBoard, testing::Test {
  PROCESS owner = 0;
  // Stays -1 if the owner never gets as far as registering, so the test of the return value cannot
  // pass by accident.
  int registered = -1;
  void SetUp() override {
    owner = spawn("shcRealmMaster.1", [this] {
      // The subscriber number has to be in the environment before the registration, which forms
      // the command name "shc.1" from it.
      set_envp(current_process(), "DIZE_SUBSCRIBER", 1);
      registered = shc_initShcDevShellCmd();
      // None of the tests sends 0x7777, so the owner blocks here and the command stays registered
      // until the owner is killed.
      static const SIGSELECT none[] = {1, 0x7777};
      SIGNAL* s = receive(none);
      free_buf(&s);
    });
    // Runs the owner up to its receive; without this no command would exist when a test types its
    // first line.
    k.run();
  }
  int rc = -1;  // of the last command
  // Runs one command line and returns only what that line printed, because the console is cleared
  // first. The shell's code is left in rc.
  std::string shell(const std::string& line) {
    console.clear();
    rc = k.shell_exec(line);
    return console;
  }
};

TEST_F(DevCommand, ShowsAndSetsTheBlockWithCheckedValues) {
  ASSERT_EQ(registered, 1);
  // Without a sub-command: the help and the block with its defaults.
  std::string shown = shell("shc.1");
  EXPECT_NE(shown.find("shc Development API"), std::string::npos) << shown;
  EXPECT_NE(shown.find("debug-level 0x0, debug-pid 0x0, wait-delay 3, otw-retry 0, proc-share 1"), std::string::npos);
  EXPECT_NE(shown.find("proc-priority 20, stagger 1"), std::string::npos);
  EXPECT_NE(shown.find("malloc-mode 2/1000/2, alloc-mode 2/100/10"), std::string::npos);
  struct Case {
    const char* line;
    uint32_t ShcEnv::*field;
    uint32_t value;  // afterwards
    const char* says;
  };
  // The rows run in order on one settings block, so a refused row expects the value an earlier row
  // left: "12abc" must leave the 0x800 set just before. A bad third argument leaves the mode at 2
  // although the first two are good, so nothing is stored until all of them are checked. Process
  // ids are read as hexadecimal, 1a being 26, and 99999999999 does not fit in 32 bits.
  const Case cases[] = {
      {"shc.1 debug-level 0x800", &ShcEnv::debugLevel, 0x800, " the current debug level is 2048"},
      {"shc.1 debug-level 12abc", &ShcEnv::debugLevel, 0x800, "bad value '12abc'"},
      {"shc.1 debug-level", &ShcEnv::debugLevel, 0x800, "SigTrace:  00000800 2048"},
      {"shc.1 debug-pid 1a", &ShcEnv::debugPid, 0x1a, "debug-pid is 0x1a (26)"},
      {"shc.1 debug-pid zz", &ShcEnv::debugPid, 0x1a, "bad process id 'zz'"},
      {"shc.1 proc-priority 31", &ShcEnv::procPriority, 31, "the current proc-priority is 31"},
      {"shc.1 proc-priority 32", &ShcEnv::procPriority, 31, "bad value '32' (0 to 31)"},
      {"shc.1 proc-share 0", &ShcEnv::procShare, 0, "the current proc-sharing is 0"},
      {"shc.1 proc-share -1", &ShcEnv::procShare, 0, "bad value '-1'"},
      {"shc.1 far-end-offset 256", &ShcEnv::farEndOffset, 0, "bad value '256'"},
      {"shc.1 stagger", &ShcEnv::stagger, 1, "the current stagger value is 1"},
      {"shc.1 malloc-mode 1 5 x", &ShcEnv::mallocMode, 2, "bad value 'x'"},
      {"shc.1 malloc-mode 1 5", &ShcEnv::mallocRetries, 5, "Malloc-Cfg mode: 1, retries: 5, delay: 2"},
      {"shc.1 stagger 99999999999", &ShcEnv::stagger, 1, "bad value"},
      {"shc.1 debug-level 0123456789012345678901234567890123456789", &ShcEnv::debugLevel, 0x800,
       "longer than 39 characters"},
      {"shc.1 no-such", &ShcEnv::debugLevel, 0x800, "shcTest: unhandled command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string out = shell(c.line);
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    // The member pointer lets each row name the one field it watches, so a refused command is also
    // checked for having written nothing there.
    EXPECT_EQ(env().*c.field, c.value);
    // A refused value or command is the shell's wrong-arguments code.
    const bool refused = out.find("bad ") != std::string::npos || out.find("longer") != std::string::npos ||
                         out.find("unhandled") != std::string::npos;
    // Whether the row counts as refused is taken from the printed text, so the message and the
    // return code have to agree.
    EXPECT_EQ(rc, refused ? 20 : 0);
  }
}

TEST_F(DevCommand, StatsClearZeroesEveryCounterWithTheAllocatorOnes) {
  ShcStats& s = env().stats;
  // The counters are addressed as 15 consecutive 32-bit words. A counter added to or moved within
  // ShcStats changes which word the expectations below refer to.
  uint32_t* words = reinterpret_cast<uint32_t*>(&s);
  // Each word gets its position, counted from 1, so a print that picks the wrong field shows a
  // wrong number: the sixth counter prints 6 and the three allocator ones 13, 14 and 15.
  for (uint32_t i = 0; i < 15; ++i) words[i] = i + 1;
  std::string shown = shell("shc.1 stats-show");
  EXPECT_NE(shown.find("shcEnv.stats.rm_rxVsaRsDel 6"), std::string::npos) << shown;
  EXPECT_NE(shell("shc.1 alloc-mode").find("SigAlloc-Stats failures: 13, retries: 14, fatals: 15"), std::string::npos);
  shell("shc.1 stats-clear");
  for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(words[i], 0u) << "counter " << i;
  EXPECT_EQ(env().waitDelay, 3u);  // the settings stay
}

TEST_F(DevCommand, EndsWithTheProcessThatRegisteredIt) {
  EXPECT_EQ(shell("shc.1 stagger 0").find("bad"), std::string::npos);
  // Ending the owner must end its proxy as well. The shell still knows the name afterwards but
  // answers that it has ended, and stagger keeps the 0 stored before.
  kill_proc(owner);
  k.run();
  EXPECT_NE(shell("shc.1 stagger 5").find("has ended"), std::string::npos);
  EXPECT_EQ(env().stagger, 0u);
  // rfind with position 0 matches only at the start of the name, so this looks for any process
  // with the proxy's prefix.
  for (const auto& p : k.processes()) EXPECT_EQ(p.name.rfind("ose_cmd_proxy:", 0), std::string::npos) << p.name;
}

// Run requests as the proxy reads them, from whatever sends one: the texts
// must lie terminated inside the signal and name a command of the proxy.
TEST_F(DevCommand, TheProxyRunsOnlyWhatItCanReadAndKnows) {
  // The proxy's name carries the owner's process id as eight hexadecimal digits, which is how it
  // can be hunted from here.
  char name[40];
  snprintf(name, sizeof name, "ose_cmd_proxy:%08x", owner);
  PROCESS proxy = 0;
  ASSERT_TRUE(hunt(name, 0, &proxy, nullptr));
  struct Case {
    const char* what;
    uint32_t size;
    uint32_t nameAt, argsAt, cwdAt;
    std::string texts;  // at +48
    bool child;
  };
  // Offsets count from byte 48 of the signal. In a 56-byte signal only 8 of the 9 text bytes fit,
  // so the argument text runs to the last byte with no terminator. The offset 0xFFFFFFF0 plus 48
  // wraps to 32 in 32 bits, which would look as if it lay inside the signal. In the last row the
  // directory offset 12 points at byte 60, which the fill left zero, so that text is empty.
  const Case cases[] = {
      {"number only", 4, 0, 0, 0, "", false},
      {"no texts", 48, 0, 0, 0, "", false},
      {"args past the end", 64, 0, 200, 0, "", false},
      {"args not terminated", 56, 0, 1, 0, std::string("\0shc.1 st", 9), false},
      {"offset wraps", 64, 0, 0xFFFFFFF0u, 0, "", false},
      {"unknown command", 64, 0, 1, 0, std::string("\0nosuch.1\0", 10), false},
      {"a command of the proxy", 64, 0, 1, 12, std::string("\0shc.1 help\0", 12), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts nonzero because 0 is the answer for a refused request; a missing answer is thus not
    // taken for a refusal.
    PROCESS child = 1;
    bool answered = false;
    run("asker", [&] {
      SIGNAL* s = alloc(c.size, 30320);
      // The first four bytes hold the signal number and must survive the fill.
      memset(bytes(s) + 4, 0, c.size - 4);
      // The 4-byte signal has no room for the offsets, so they are written only from 48 bytes on.
      if (c.size >= 48) {
        wire::put32(s, 24, c.nameAt);
        wire::put32(s, 28, c.argsAt);
        wire::put32(s, 32, c.cwdAt);
        memcpy(bytes(s) + 48, c.texts.data(), std::min<size_t>(c.size - 48, c.texts.size()));
      }
      send(&s, proxy);
      static const SIGSELECT sel[] = {1, 30321};
      SIGNAL* a = receive_w_tmo(1000, sel);
      answered = a != nullptr;
      if (a) {
        child = wire::get32(a, 4);
        free_buf(&a);
      }
      if (child) kill_proc(child);
    });
    // Even an unreadable request gets an answer, with 0 as the child, so the asker does not sit
    // out its timeout. The proxy must outlive every one of them.
    EXPECT_TRUE(answered);
    EXPECT_EQ(child != 0, c.child);
    EXPECT_TRUE(k.alive(proxy));
  }
}

TEST(ShellRegistration, RefusesMissingParts) {
  ShcBoard b;
  int results[3] = {};
  // The results start at 0, so a -1 can only come from a call that ran. Name, usage text and
  // function are each left out in turn.
  b.run("reg", [&] {
    results[0] = shc_shell_cmd(nullptr, "u", "h", shcTestApi);
    results[1] = shc_shell_cmd("x.1", nullptr, "h", shcTestApi);
    results[2] = shc_shell_cmd("x.1", "u", "h", nullptr);
  });
  for (int r : results) EXPECT_EQ(r, -1);
}

// Two processes print the same class; the filter decides who prints, and
// each print made costs its process 1 ms.
TEST(DebugFilter, ClassBitAndProcess) {
  struct Case {
    uint32_t level;
    int pid;  // 0: none, 1: the first process, 2: the second
    uint32_t bits;
    const char* ring;
  };
  // One shared bit is enough to print: 0x881 has 0x80 set, while 0x800 and 0x1 have none in
  // common. A process id in the block then narrows the output to that process, and 0 lets both
  // print.
  const Case cases[] = {
      {0x800, 1, 0x800, "a\n"},
      {0x800, 2, 0x800, "b\n"},
      {0x800, 0, 0x800, "a\nb\n"},
      {0x800, 0, 0x1, ""},
      {0x881, 0, 0x80, "a\nb\n"},
      {0, 0, 0x800, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " pid " << c.pid << " bits " << c.bits);
    ShcBoard b;
    PROCESS pa = 0, pb = 0;
    uint64_t spent[2] = {};
    // Both processes wait for a go signal, so neither prints before the filter is set.
    auto body = [&](int i, const char* text) {
      static const SIGSELECT go[] = {1, 0x1234};
      SIGNAL* s = receive(go);
      free_buf(&s);
      uint64_t t0 = get_milliseconds();
      shc_debug(c.bits, "%s\n", text);
      spent[i] = get_milliseconds() - t0;
      // The first process passes the signal on whether or not it printed, which fixes the ring's
      // order as a before b and lets b finish in each case.
      if (i == 0) {
        SIGNAL* next = alloc(4, 0x1234);
        send(&next, pb);
      }
    };
    pa = b.spawn("a", [&] { body(0, "a"); });
    pb = b.spawn("b", [&] { body(1, "b"); });
    b.env().debugLevel = c.level;
    // The filter needs real process ids, so it can only be set after both spawns.
    b.env().debugPid = c.pid == 1 ? pa : c.pid == 2 ? pb : 0;
    SIGNAL* go = alloc(4, 0x1234);
    send(&go, pa);
    b.k.run_until([&] { return !b.k.alive(pa) && !b.k.alive(pb); }, 1000);
    EXPECT_EQ(b.ring.text(), c.ring);
    std::string text = c.ring;
    // The expected cost follows from the ring text: a process that printed spent 1 ms and a
    // suppressed one nothing.
    EXPECT_EQ(spent[0], text.find('a') != std::string::npos ? 1u : 0u);
    EXPECT_EQ(spent[1], text.find('b') != std::string::npos ? 1u : 0u);
  }
}

// An allocator that fails its first `fails` calls.
int g_fails = 0, g_calls = 0;
// With g_fails at 2, calls 0 and 1 return null and call 2 returns a block. The counter goes up on
// success too, so the failures come only at the start.
void* failing_heap(size_t size) { return g_calls++ < g_fails ? nullptr : ShcBoard::host_block(size); }
SIGNAL* failing_signal(uint32_t size, SIGSELECT no) { return g_calls++ < g_fails ? nullptr : ose::alloc(size, no); }

TEST(TrackedAllocation, FailureModes) {
  struct Case {
    const char* what;
    bool heap;
    uint32_t mode, retries, delay;
    int fails;
    bool got, lives;
    uint32_t failures, retried, fatals;
    uint64_t waited_ms;
  };
  // One request counts as one failure however many attempts it takes. With 3 failing calls and 5
  // retries allowed, the first attempt and two retries fail and the third retry succeeds: 1
  // failure, 3 retries, 30 ms at a delay of 10. The heap rows expect 4 ms per retry at a delay of
  // 2, hence 8 and 12 ms. When graceful retries run out the process does not survive; modes 0 and
  // 4 just return null, as mode 1 does.
  const Case cases[] = {
      {"simple", true, 1, 3, 2, 100, false, true, 1, 0, 0, 0},
      {"graceful, never", true, 2, 3, 2, 100, false, false, 1, 3, 1, 12},
      {"graceful, second retry", true, 2, 3, 2, 2, true, true, 1, 2, 0, 8},
      {"graceful, third retry, signals", false, 2, 5, 10, 3, true, true, 1, 3, 0, 30},
      {"graceful, never, signals", false, 2, 3, 10, 100, false, false, 1, 3, 1, 30},
      {"mode 0", false, 0, 3, 2, 100, false, true, 1, 0, 0, 0},
      {"mode 4", true, 4, 3, 2, 100, false, true, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShcBoard b;
    // The call counter is global and would otherwise carry on from the previous row, using up this
    // row's failures.
    g_calls = 0;
    g_fails = c.fails;
    ShcAllocSource* src = shc_allocSource();
    src->heap = c.heap ? failing_heap : ShcBoard::host_block;
    // Both hooks are set in each row, so a row does not depend on what they held before.
    src->signal = c.heap ? nullptr : failing_signal;
    ShcEnv& e = b.env();
    (c.heap ? e.mallocMode : e.allocMode) = c.mode;
    (c.heap ? e.mallocRetries : e.allocRetries) = c.retries;
    (c.heap ? e.mallocDelay : e.allocDelay) = c.delay;
    bool got = false, returned = false;
    uint64_t t0 = 0, waited = 0;
    PROCESS p = b.spawn("alloc", [&] {
      t0 = get_milliseconds();
      if (c.heap) {
        void* m = SHC_BMALLOC(64);
        got = m != nullptr;
        SHC_FREE(m);
      } else {
        SIGNAL* s = SHC_SIGALLOC(64, 0x42);
        got = s != nullptr;
        if (s) free_buf(&s);
      }
      waited = get_milliseconds() - t0;
      returned = true;
    });
    // A fatal allocation ends the process without reaching the end of its body, so the loop waits
    // for the process to be gone and not for a flag.
    b.k.run_until([&] { return !b.k.alive(p); }, 60000);
    EXPECT_EQ(got, c.got);
    EXPECT_EQ(returned, c.lives);
    const ShcStats& s = e.stats;
    EXPECT_EQ(c.heap ? s.mallocFailures : s.allocFailures, c.failures);
    EXPECT_EQ(c.heap ? s.mallocRetries : s.allocRetries, c.retried);
    EXPECT_EQ(c.heap ? s.mallocFatals : s.allocFatals, c.fatals);
    // In the fatal rows `waited` is never filled in. There the kernel's own clock serves, which on
    // a fresh board has counted nothing but the retries.
    if (c.lives) EXPECT_EQ(waited, c.waited_ms);
    else EXPECT_EQ(b.k.now_us() / 1000, c.waited_ms);
  }
}

TEST(TrackedAllocation, ZeroFilledSignalCarriesItsNumber) {
  ShcBoard b;
  bool zero = false;
  SIGSELECT no = 0;
  b.run("z", [&] {
    SIGNAL* s = SHC_SIGALLOC_ZERO(40, 3076);
    no = sig_no(s);
    zero = true;
    // Starts at byte 4 because the first four hold the signal number, which is checked apart from
    // the zeros.
    for (uint32_t i = 4; i < 40; ++i) zero &= bytes(s)[i] == 0;
    free_buf(&s);
  });
  EXPECT_EQ(no, 3076u);
  EXPECT_TRUE(zero);
}

TEST(Utilities, NamesAndProcessNames) {
  EXPECT_STREQ(shc_CfgOperationToName(1), "CREATE-OPER");
  EXPECT_STREQ(shc_CfgOperationToName(5), "DEL-RS-OPER");
  EXPECT_STREQ(shc_CfgOperationToName(0), "Unknown-operation");
  EXPECT_STREQ(shc_CfgOperationToName(6), "Unknown-operation");
  EXPECT_STREQ(shc_util_GetProbeTypeName(0), "<unknown>");
  EXPECT_STREQ(shc_util_GetProbeTypeName(1), "<empty-1>");
  EXPECT_STREQ(shc_util_GetProbeTypeName(14), "SCRIPT");
  EXPECT_STREQ(shc_util_GetProbeTypeName(20), "LDAP");
  EXPECT_STREQ(shc_util_GetProbeTypeName(21), "<unknown>");
  EXPECT_STREQ(shc_util_GetProbeTypeName(1001), "<unknown>");
  ShcBoard b;
  std::string full, cut;
  int group = -1;
  PROCESS p = b.run("shcLayerFour.12.7", [&] {
    char buf[60];
    shcCalculateDebugProcessName(0, buf, sizeof buf);
    full = buf;
    // The name has 17 characters and the id in parentheses 10, so with the terminator the full
    // text needs 28 bytes. In 20 bytes the id is dropped whole and not cut in the middle.
    shcCalculateDebugProcessName(0, buf, 20);
    cut = buf;
    // The group is the number between the two dots of the calling process's name, 12 here.
    group = shcGetServiceGroupFromName();
  });
  char id[12];
  snprintf(id, sizeof id, "(%08x)", p);
  EXPECT_EQ(full, std::string("shcLayerFour.12.7") + id);
  EXPECT_EQ(cut, "shcLayerFour.12.7");
  EXPECT_EQ(group, 12);
}

TEST(Utilities, SignalCopiesAndTheSubscriberPassedOn) {
  ShcBoard b;
  std::vector<uint8_t> copied;
  uint32_t copySize = 0;
  OSADDRESS subscriber = 0;
  b.run("shcRealmMaster.3", [&] {
    // The number is set on the block and read back below from the child, which gets it through
    // shcProcessEnvInit.
    set_envp(get_bid(current_process()), "DIZE_SUBSCRIBER", 3);
    SIGNAL* s = alloc(12, 4526);
    for (uint32_t i = 4; i < 12; ++i) bytes(s)[i] = static_cast<uint8_t>(i);
    // Asked for more than the signal holds: its own bytes only.
    SIGNAL* c = shcCopySig(s, 100);
    // The request for 100 bytes has to be limited to the 12 of the source; its signal number, the
    // first word, is copied along.
    copySize = sigsize(&c);
    copied.assign(bytes(c), bytes(c) + 12);
    free_buf(&c);
    free_buf(&s);
    PROCESS child = create_process(OS_PRI_PROC, "child", [] {}, 4096, 20, 0, 0, nullptr, 0, 0);
    shcProcessEnvInit(child, "test");
    subscriber = get_envp(child, "DIZE_SUBSCRIBER");
    kill_proc(child);
  });
  EXPECT_EQ(copySize, 12u);
  EXPECT_EQ(wire::get32(copied.data(), 0), 4526u);
  for (uint32_t i = 4; i < 12; ++i) EXPECT_EQ(copied[i], i);
  EXPECT_EQ(subscriber, 3u);
}

TEST(Utilities, ScriptFilesAreFoundOnTheFlashVolume) {
  char dir[] = "/tmp/shcftlXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string root = dir;
  mkdir((root + "/usr").c_str(), 0755);
  mkdir((root + "/usr/home").c_str(), 0755);
  mkdir((root + "/sub.tcl").c_str(), 0755);
  std::ofstream(root + "/top.tcl") << "x";
  std::ofstream(root + "/usr/home/home.tcl") << "x";
  // The temporary directory takes the place of the flash volume, so its files appear under /ftl0/.
  Kernel k{KernelConfig{.flash_root = root}};
  struct Case {
    const char* name;
    int found;
    const char* prefix;
  };
  // The prefix is what has to be put before the name to open the file: empty when the name already
  // holds the full path, and left untouched when nothing is found.
  const Case cases[] = {
      {"top.tcl", 1, "/ftl0/"},
      {"home.tcl", 1, "/ftl0/usr/home/"},
      {"/ftl0/top.tcl", 1, ""},
      {"missing.tcl", 0, "-"},
      {"sub.tcl", 0, "-"},  // a directory
      {"", 0, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again in each row, so a "-" afterwards proves that a failed search wrote nothing.
    char prefix[80] = "-";
    EXPECT_EQ(shcFindScriptFile(c.name, prefix), c.found);
    EXPECT_STREQ(prefix, c.prefix);
  }
  std::filesystem::remove_all(root);
}

TEST(Utilities, ErrorStopHoldsWhileOn) {
  ShcBoard b;
  b.env().errorStop = 1;
  bool back = false;
  PROCESS p = b.spawn("held", [&] {
    shcErrorStop(1, 0x42, 0);
    back = true;
  });
  // Five virtual seconds pass without the call returning, and the ring must name the process that
  // is held.
  b.k.run_for(5000);
  EXPECT_FALSE(back);
  EXPECT_TRUE(b.k.alive(p));
  EXPECT_NE(b.ring.text().find("held"), std::string::npos);
  // Clearing the setting is all that releases the process, with no signal sent to it, so the hold
  // has to look at the setting again while it waits.
  b.env().errorStop = 0;
  b.k.run_for(2000);
  EXPECT_TRUE(back);
}

}  // namespace
