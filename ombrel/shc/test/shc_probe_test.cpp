/*
 * Exercises the probe's receive order, start-up, target clean-up and timers from inside processes
 * spawned on a board. A test body spawns a process whose lambda captures local variables by
 * reference, then drives the board with run or run_for, and checks those variables once control is
 * back. Results therefore mean something only after the board has run. Signals are owned buffers:
 * whoever receives one frees it or hands it on.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ose/wire.h"
#include "shc/shc_alloc.h"
#include "shc/shc_probe.h"
#include "shc_fixture.h"

using namespace ose;

namespace {

struct TestProbe : ShcProbe {
  void HandleSignal() override {}
};

void queue(PROCESS to, SIGSELECT no) {
  // Ownership goes with the send, so nothing is freed here.
  SIGNAL* s = alloc(8, no);
  send(&s, to);
}

TEST(ProbeReceive, StateSignalsThenPriorityThenArrivalOrder) {
  struct Case {
    std::vector<SIGSELECT> queued;
    std::vector<SIGSELECT> taken;
  };
  const Case cases[] = {
      {{0x100, 3089, 0x101, 3107, 0x102}, {3107, 3089, 0x100, 0x101, 0x102}},
      {{3115, 3108, 3089, 3106, 0x100}, {3108, 3106, 3115, 3089, 0x100}},
      {{0x100, 3076, 0x101}, {0x100, 3076, 0x101}},
  };
  for (const Case& c : cases) {
    ShcBoard b;
    std::vector<SIGSELECT> taken;
    PROCESS p = b.spawn("probe", [&] {
      // A selection list starts with its count, here one signal number. Waiting for 0x999 holds
      // the probe back until the whole case is queued; otherwise it could take signals one by one
      // as they arrive and no reordering would show.
      static const SIGSELECT go[] = {1, 0x999};
      SIGNAL* g = receive(go);
      free_buf(&g);
      TestProbe probe;
      for (size_t i = 0; i < c.queued.size(); ++i) {
        SIGNAL* s = probe.shc_probeReceive(SHC_TYPE_TCP);
        taken.push_back(sig_no(s));
        free_buf(&s);
      }
    });
    // Brings the process to its wait for 0x999 before anything is sent.
    b.k.run();
    for (SIGSELECT no : c.queued) queue(p, no);
    queue(p, 0x999);
    b.k.run();
    EXPECT_EQ(taken, c.taken);
  }
}

TEST(ProbeReceive, TimeOutWithNothingQueued) {
  ShcBoard b;
  bool none = false;
  uint64_t waited = 0;
  b.spawn("probe", [&] {
    TestProbe probe;
    uint64_t t0 = get_milliseconds();
    SIGNAL* s = probe.shc_probeReceive(SHC_TYPE_TCP, 500, 0);
    waited = get_milliseconds() - t0;
    none = s == nullptr;
    if (s) free_buf(&s);
  });
  b.k.run_for(2000);
  EXPECT_TRUE(none);
  EXPECT_EQ(waited, 500u);
}

TEST(ProbeInitialize, AttachesToTheRealmMasterNamedInItsEnvironment) {
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "with RealmMasterProcId" : "without");
    ShcBoard b;
    PROCESS rm = b.spawn("shcRealmMaster.1", [] {
      // Nothing here sends 0x7777, so this process stays alive until it is killed.
      static const SIGSELECT none[] = {1, 0x7777};
      SIGNAL* s = receive(none);
      free_buf(&s);
    });
    // 99 is neither expected result, so an Initialize that never ran fails the check.
    uint32_t result = 99;
    PROCESS told = 0;
    bool death = false;
    PROCESS p = b.spawn("shcLayerFour.x.1", [&] {
      TestProbe probe;
      result = probe.Initialize();
      told = probe.realmMasterProcId;
      static const SIGSELECT sel[] = {1, 3078};
      SIGNAL* s = receive_w_tmo(1000, sel);
      death = s != nullptr;
      if (s) free_buf(&s);
    }, false);
    // The process was spawned unstarted, so the variable is in place before Initialize looks for
    // it.
    if (named) set_envp(p, "RealmMasterProcId", rm);
    start(p);
    // Initialize has to finish before the kill, since 3078 is expected as the sign of the master's
    // death.
    b.k.run();
    kill_proc(rm);
    b.k.run_for(2000);
    EXPECT_EQ(result, named ? 1u : 0u);
    EXPECT_EQ(told, named ? rm : 0u);
    EXPECT_EQ(death, named);
  }
}

TEST(ProbeTargets, CreationValuesAndSocketRelease) {
  ShcBoard b;
  b.run("probe", [&] {
    ShcProbeTargetMasterListEntry* e = shc_newMasterListEntry(7);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->icmpSocket, -1);
    EXPECT_EQ(e->serviceGroup, 7u);
    ShcProbeTarget* t[3];
    // An ordinary descriptor, the lowest valid one, and a target without a socket.
    const int32_t sockets[3] = {7, 0, -1};
    for (int i = 0; i < 3; ++i) {
      t[i] = shc_newProbeTarget(7, 0x0A000001 + i, 80, 2);
      ASSERT_NE(t[i], nullptr);
      EXPECT_EQ(t[i]->enabled, 1u);
      EXPECT_EQ(t[i]->serverAddress.family, 2);
      t[i]->socket = sockets[i];
      if (i) t[i - 1]->next = t[i];
    }
    e->shcProbeTargetListHead = t[0];
    TestProbe probe;
    EXPECT_EQ(probe.sockEnv(0), nullptr);
    EXPECT_EQ(probe.sockEnv(300), nullptr);
    probe.CloseNetworkInterface(e);
    // Descriptor 0 is a socket too: every target lets go of its socket.
    for (auto* x : t) EXPECT_EQ(x->socket, -1);
    // Closing releases sockets only; the targets and their entry are still the caller's to free.
    for (auto* x : t) SHC_FREE(x);
    SHC_FREE(e);
  });
}

// A timer signal as its process got it.
struct Fired {
  uint64_t ms;
  uint32_t group, interval;
};

TEST(ProbeTimers, ArmReArmAndCancel) {
  ShcBoard b;
  std::vector<Fired> fired;
  // Starts at 9 because a cancel is expected to give 1 or 0.
  uint32_t cancelled[2] = {9, 9};
  b.spawn("probe", [&] {
    ShcTimer timers;
    timers.ConfigureProbeTimer(7, 2, 0);
    timers.ConfigureProbeTimer(8, 3, 0);
    static const SIGSELECT sel[] = {1, 3076};
    for (int i = 0; i < 4; ++i) {
      SIGNAL* s = receive(sel);
      // Read before the signal is passed on, because FastConfigureProbeTimer takes it over.
      fired.push_back({get_milliseconds(), wire::get32(s, 44), wire::get32(s, 48)});
      if (i == 0) {
        // The same interval again leaves the phase; another one re-arms.
        timers.ConfigureProbeTimer(8, 3, 1);
        timers.FastConfigureProbeTimer(s);
      } else if (i == 1) {
        free_buf(&s);
        cancelled[0] = timers.CancelProbeTimer(8);
        cancelled[1] = timers.CancelProbeTimer(9);
        // Timeline: group 7 fires at 2 s and group 8 at 3 s; this call, made at 3 s, moves group 7
        // to 8 s and then 13 s, within the 20 s run.
        timers.ConfigureProbeTimer(7, 5, 0);
      } else {
        timers.FastConfigureProbeTimer(s);
      }
    }
    // The records go with a module process's heap; the test's are its own.
    timers.CancelProbeTimer(7);
  });
  b.k.run_for(20000);
  ASSERT_EQ(fired.size(), 4u);
  EXPECT_EQ(fired[0].group, 7u);
  EXPECT_EQ(fired[0].interval, 2u);
  EXPECT_EQ(fired[1].group, 8u);
  EXPECT_EQ(fired[1].ms - fired[0].ms, 1000u);
  // Group 8's record stays after its one-shot fired, so the cancel finds it;
  // group 9 has none. Group 7 re-armed with 5 s replaced its 2 s alarm.
  EXPECT_EQ(cancelled[0], 1u);
  EXPECT_EQ(cancelled[1], 0u);
  EXPECT_EQ(fired[2].group, 7u);
  EXPECT_EQ(fired[2].interval, 5u);
  EXPECT_EQ(fired[3].group, 7u);
  EXPECT_EQ(fired[3].ms - fired[2].ms, 5000u);
}

}  // namespace

namespace {

// A timer signal from elsewhere that is too short to hold its group and
// interval re-arms nothing.
TEST(ProbeTimers, AShortTimerSignalIsDropped) {
  ShcBoard b;
  bool none = false, recorded = true;
  b.k.spawn("probe", [&] {
    ShcTimer timers;
    // The interval occupies bytes 48 to 51, so 48 bytes end just before it.
    timers.FastConfigureProbeTimer(alloc(48, 3076));
    recorded = timers.LookupProbeTimer(0) != nullptr;
    static const SIGSELECT sel[] = {1, 3076};
    SIGNAL* s = receive_w_tmo(5000, sel);
    none = s == nullptr;
    if (s) free_buf(&s);
  });
  b.k.run_for(10000);
  EXPECT_FALSE(recorded);
  EXPECT_TRUE(none);
  // The test never frees the short signal, so zero live buffers shows that the timer code did.
  EXPECT_EQ(b.k.live_buffers(), 0u);
}

}  // namespace
