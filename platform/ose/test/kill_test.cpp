// Killing processes: where a kill takes effect, what unwinding may do, and
// chains of kills that end their own killers.
#include <algorithm>
#include <functional>

#include "fixture.h"

using namespace ose;
using namespace ose::test;

namespace {

using Kill = Fixture;

std::vector<std::string>* g_log;
PROCESS g_keepalive;

// A module process kills the keep-alive process; the module's end then kills
// that process too, while it still waits in kill_proc.
int chain_main(int, char**) {
  g_keepalive = current_process();
  start(create_process(OS_PRI_PROC, "killer", [] {
    struct Guard {
      ~Guard() { g_log->push_back("killer unwound"); }
    } g;
    kill_proc(g_keepalive);
    g_log->push_back("killer went on");
    receive(kAny);
    g_log->push_back("not reached");
  }, 4096, 10, 0, 0, nullptr, 0, 0));
  receive(kAny);
  return 0;
}

TEST_F(Kill, AKillerEndedByItsVictimsCleanUpEndsAtItsNextBlockingCall) {
  g_log = &log;
  auto blk = config_block("OSE_LM_IDENTITY=Chain\nOSE_LM_MAIN_PRIORITY=20\n");
  PROCESS ka = k.load_module(blk.data(), static_cast<uint32_t>(blk.size()), chain_main);
  k.run();
  EXPECT_EQ(log, (std::vector<std::string>{"killer went on", "killer unwound"}));
  EXPECT_FALSE(k.alive(ka));
  EXPECT_FALSE(k.module_loaded("Chain"));
  for (const auto& p : k.processes()) EXPECT_NE(p.module, "Chain") << p.name;
  EXPECT_EQ(k.error_reports(), std::vector<std::string>{});
}

// A process's destructor makes a call that readies a higher-priority process,
// which kills it at once: the call returns, and the kill takes effect at the
// next blocking call.
enum class Readies { SignalSem, Send, Start, SetPri };
const char* const kReadiesNames[] = {"SignalSem", "Send", "Start", "SetPri"};

struct KillDuringCall : Fixture, ::testing::WithParamInterface<Readies> {};

TEST_P(KillDuringCall, ReturnsAndTheKillWaitsForABlockingCall) {
  Readies how = GetParam();
  SEMAPHORE* sem = create_sem(0);
  PROCESS low = 0, high = 0;
  low = k.spawn("low", [&] {
    struct Wake {
      std::function<void()> f;
      ~Wake() { f(); }
    };
    {
      Wake w{[&] {
        switch (how) {
          case Readies::SignalSem: signal_sem(sem); break;
          case Readies::Send: {
            SIGNAL* s = alloc(8, 1);
            send(&s, high);
            break;
          }
          case Readies::Start: start(high); break;
          case Readies::SetPri: set_pri_for(high, 5); break;
        }
      }};
    }
    log.push_back("low went on");
    delay(1);
    log.push_back("low not killed");
  }, 20, 0, false);
  high = k.spawn("high", [&] {
    if (how == Readies::SignalSem) wait_sem(sem);
    if (how == Readies::Send) {
      SIGNAL* s = receive(kAny);
      free_buf(&s);
    }
    if (how == Readies::SetPri) start(low);  // low runs first; this one waits ready
    kill_proc(low);
    log.push_back("high went on");
  }, how == Readies::SetPri ? 25 : 5, 0, how != Readies::Start);
  if (how != Readies::SetPri) start(low);
  k.run();
  EXPECT_EQ(log, (std::vector<std::string>{"low went on", "high went on"}));
  EXPECT_FALSE(k.alive(low));
  EXPECT_FALSE(k.alive(high));
  kill_sem(sem);
}

INSTANTIATE_TEST_SUITE_P(Calls, KillDuringCall,
                         ::testing::Values(Readies::SignalSem, Readies::Send, Readies::Start, Readies::SetPri),
                         [](const auto& i) { return kReadiesNames[static_cast<int>(i.param)]; });

TEST_F(Kill, UnwindingNeverBlocksAndItsErrorsAreReportedNotThrown) {
  uint32_t junk[8] = {};
  PROCESS p = k.spawn("closer", [&] {
    struct Drain {
      std::vector<std::string>& log;
      uint32_t* junk;
      ~Drain() {
        SIGNAL* s = receive_w_tmo(100, kAny);
        log.push_back(s ? "got" : "null");
        free_buf(&s);  // null from receive: no error while unwinding
        delay(10);
        log.push_back("drained");
        SIGNAL* bad = reinterpret_cast<SIGNAL*>(junk + 4);
        free_buf(&bad);
        log.push_back("after the error");
      }
    } d{log, junk};
    const SIGSELECT never[] = {1, 0x999};
    receive(never);
  });
  k.run();
  kill_proc(p);
  EXPECT_EQ(log, (std::vector<std::string>{"null", "drained", "after the error"}));
  EXPECT_FALSE(k.alive(p));
  EXPECT_TRUE(reported("\"closer\"")) << ::testing::PrintToString(k.error_reports());
  EXPECT_TRUE(reported("unhandled error 0x80000010"));
  EXPECT_EQ(k.error_reports().size(), 1u) << "the null from receive is no error";
  // The board goes on.
  PROCESS s = sink("after");
  SIGNAL* sig = alloc(8, 3);
  send(&sig, s);
  EXPECT_EQ(log.back(), "after:3");
}

TEST_F(Kill, AProcessThatCatchesItsKillIsEndedAndReported) {
  PROCESS p = k.spawn("stubborn", [this] {
    for (int i = 0; i < 100; ++i) {
      try {
        receive(kAny);
      } catch (...) {
        log.push_back("caught");
      }
    }
    log.push_back("gave up");
  });
  k.run();
  kill_proc(p);
  EXPECT_EQ(log, std::vector<std::string>{"caught"});
  EXPECT_FALSE(k.alive(p));
  EXPECT_TRUE(reported("\"stubborn\"")) << ::testing::PrintToString(k.error_reports());
  EXPECT_TRUE(reported("caught its kill"));
}

// Blocks whose processes, in their clean-up, kill a block that is already
// being killed: their own, or one whose clean-up killed theirs. Each block
// ends once, with every process in it.
struct BlockKill {
  const char* name;
  bool second_block;  // the victim's clean-up kills another block, whose clean-up kills the first
};

struct KillBlockInCleanUp : Fixture, ::testing::WithParamInterface<BlockKill> {};

TEST_P(KillBlockInCleanUp, EndsEachBlockOnce) {
  struct KillsInCleanUp {
    std::function<void()> f;
    ~KillsInCleanUp() { f(); }
  };
  PROCESS first = create_block("first");
  PROCESS other = GetParam().second_block ? create_block("other") : first;
  std::vector<PROCESS> pids;
  auto member = [&](PROCESS bid, PROCESS kills, const char* name) {
    pids.push_back(k.spawn(name, [this, kills, name] {
      KillsInCleanUp g{[this, kills, name] {
        if (kills) kill_proc(kills);
        log.push_back(std::string(name) + " cleaned up");
      }};
      receive(kAny);
    }, 16, bid));
  };
  member(first, other, "a");
  member(first, 0, "b");  // a plain member that the chain must end too
  if (other != first) member(other, first, "c");
  else member(first, first, "c");
  k.run();
  kill_proc(first);
  for (PROCESS p : pids) EXPECT_FALSE(k.alive(p)) << k.name_of(p);
  EXPECT_EQ(get_ptype(first), OS_ZOOMBIE);
  EXPECT_EQ(get_ptype(other), OS_ZOOMBIE);
  EXPECT_EQ(std::count(log.begin(), log.end(), "a cleaned up"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "c cleaned up"), 1);
  // The board goes on.
  PROCESS s = sink("after");
  SIGNAL* sig = alloc(8, 3);
  send(&sig, s);
  EXPECT_EQ(log.back(), "after:3");
}

// A member's clean-up kills another member, which ends before its own kill
// comes: the block's kill finds it gone by its id.
TEST_F(Kill, AMemberKilledByAnotherMembersCleanUpEndsOnce) {
  PROCESS blk = create_block("members");
  PROCESS second = 0;
  PROCESS first = k.spawn("first", [this, &second] {
    struct Guard {
      PROCESS& victim;
      std::vector<std::string>& log;
      ~Guard() {
        kill_proc(victim);
        log.push_back("first cleaned up");
      }
    } g{second, log};
    receive(kAny);
  }, 16, blk);
  second = k.spawn("second", [this] {
    struct Guard {
      std::vector<std::string>& log;
      ~Guard() { log.push_back("second cleaned up"); }
    } g{log};
    receive(kAny);
  }, 16, blk);
  k.run();
  kill_proc(blk);
  EXPECT_FALSE(k.alive(first));
  EXPECT_FALSE(k.alive(second));
  EXPECT_EQ(log, (std::vector<std::string>{"second cleaned up", "first cleaned up"}));
}

// A module's end kills its blocks one by one; the clean-up of the first one's
// process kills the second, which its turn then finds gone.
PROCESS g_second_block;
int two_blocks_main(int, char**) {
  PROCESS one = create_block("one");
  g_second_block = create_block("two");
  start(create_process(OS_PRI_PROC, "one.p", [] {
    struct Guard {
      ~Guard() {
        kill_proc(g_second_block);
        g_log->push_back("one cleaned up");
      }
    } g;
    receive(kAny);
  }, 4096, 10, 0, one, nullptr, 0, 0));
  start(create_process(OS_PRI_PROC, "two.p", [] {
    struct Guard {
      ~Guard() { g_log->push_back("two cleaned up"); }
    } g;
    receive(kAny);
  }, 4096, 10, 0, g_second_block, nullptr, 0, 0));
  receive(kAny);
  return 0;
}

TEST_F(Kill, AModulesEndFindsABlockThatAnEarlierOnesCleanUpKilledGone) {
  g_log = &log;
  auto blk = config_block("OSE_LM_IDENTITY=Two\nOSE_LM_MAIN_PRIORITY=20\n");
  PROCESS ka = k.load_module(blk.data(), static_cast<uint32_t>(blk.size()), two_blocks_main);
  k.run();
  kill_proc(ka);
  k.run();
  EXPECT_FALSE(k.module_loaded("Two"));
  EXPECT_EQ(log, (std::vector<std::string>{"two cleaned up", "one cleaned up"}));
  for (const auto& p : k.processes()) EXPECT_NE(p.module, "Two") << p.name;
}

INSTANTIATE_TEST_SUITE_P(Chains, KillBlockInCleanUp,
                         ::testing::Values(BlockKill{"OwnBlock", false}, BlockKill{"EachOther", true}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
