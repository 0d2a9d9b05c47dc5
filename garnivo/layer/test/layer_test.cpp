/*
 * Checks the time-out accounting of a layer's main loop, first as bare arithmetic and then in
 * running layers, along with signal dispatch, log gating, the process-name check and the interface
 * map. Sim drives a LayerTmoAccount by hand: it calls beforeReceive, waits no longer than the
 * account asks, calls afterReceive, and counts handler runs from both results. The other tests
 * start layers through the Board fixture and pass closures to run_in, which hands them the
 * TestLayer to inspect or change.
 */
#include <gtest/gtest.h>

#include <string>

#include "board.h"

namespace {

// Runs the accounting of the main loop over signals that arrive at given
// times and take given times to handle; counts the time-out handler's runs.
struct Sim {
  LayerTmoAccount a;
  uint64_t now = 0;
  uint32_t runs = 0;
  explicit Sim(uint32_t period) : a(period) {}
  // A negative count means nothing is due. Zero still gives one run, 1 to 1200 give that many, and
  // anything above collapses into one run, so 1300 counts as 1.
  void handle(int64_t n) {
    if (n >= 0) runs += n > 1200 ? 1 : static_cast<uint32_t>(n < 1 ? 1 : n);
  }
  // Signals at `every` ms taking `proc` ms (every 0: none) until `end`.
  void run(uint64_t end, uint64_t every, uint64_t proc, uint64_t first = 0) {
    uint64_t next = every ? (first ? first : every) : UINT64_MAX;
    while (now < end) {
      handle(a.beforeReceive(now));
      bool got = next <= now + a.wait;
      now = got ? std::max(now, next) : now + a.wait;
      handle(a.afterReceive(now, got));
      if (got) {
        now += proc;
        next = every ? next + every : UINT64_MAX;
        // A signal that came due during the handling is taken at once. With every 100 and proc
        // 3500, the signal taken at 100 ends at 3600, and the next one moves from 200 to 3600.
        if (next < now) next = now;
      }
    }
  }
};

TEST(TimeoutAccounting, WorkedExamples) {
  Sim idle(1000);
  idle.run(10000, 0, 0);
  EXPECT_EQ(idle.runs, 10u);

  Sim busy(1000);  // a signal every 300 ms taking 10 ms: the waits shrink by what was accounted
  busy.run(10000, 300, 10);
  EXPECT_GE(busy.runs, 9u);
  EXPECT_LE(busy.runs, 10u);

  Sim slow(1000);  // one signal taking 3500 ms: three runs in a row right after it
  slow.run(100, 100, 3500, 100);
  // The loop ended at 3600 with the long handling not yet accounted for; the next beforeReceive is
  // what finds the three whole periods in it.
  uint32_t before = slow.runs;
  slow.handle(slow.a.beforeReceive(slow.now));
  EXPECT_EQ(slow.runs - before, 3u);
  EXPECT_EQ(slow.a.wait, 1000u);
}

struct MainLoop : Board {};

TEST_F(MainLoop, PeriodicHandlerRunsOncePerPeriodAlsoUnderLoad) {
  ose::PROCESS lower = start("lower");
  uint32_t runs = 0;
  run_in(lower, [&](TestLayer& l) { l.tmoRuns = 0; });
  k.run_for(10000);
  run_in(lower, [&](TestLayer& l) { runs = l.tmoRuns; l.tmoRuns = 0; });
  EXPECT_EQ(runs, 10u);
  // 33 rounds of 290 ms waiting and 10 ms of work make 9900 ms, so nine whole periods fit and a
  // tenth run depends on where the first one began.
  for (int i = 0; i < 33; ++i) {
    k.run_for(290);
    run_in(lower, [](TestLayer&) { ose::delay(10); });
  }
  run_in(lower, [&](TestLayer& l) { runs = l.tmoRuns; });
  EXPECT_GE(runs, 9u);
  EXPECT_LE(runs, 10u);
}

TEST_F(MainLoop, ARunThatFellFarBehindRunsOnceAndIsReported) {
  ose::PROCESS upper = start("upper");
  uint32_t runs = 0;
  run_in(upper, [&](TestLayer& l) {
    // A local account fed with made-up times spares running the clock: 130000 ms over a period of
    // 100 are 1300 periods, too many to be made up one by one.
    LayerTmoAccount a(100);
    a.beforeReceive(5000);
    int64_t n = a.afterReceive(5000 + 130000, false);
    l.l_runTmo(n, 2, a, nullptr, 0);
    runs = l.tmoRuns;
  });
  EXPECT_EQ(runs, 1u);
  auto e = events(layer_evt_time_running_too_high.id);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].u32(80), 2u);      // instance: after an expired receive
  EXPECT_EQ(e[0].u32(88), 1300u);   // incVal
  EXPECT_EQ(e[0].u32(112), 100u);   // l_recvTmo
  EXPECT_EQ(e[0].str(120), "5000");
  EXPECT_EQ(e[0].str(144), "135000");
}

TEST_F(MainLoop, SignalsAreOfferedInOrderAndUnknownOnesFreed) {
  ose::PROCESS upper = start("upper");
  size_t buffers = k.live_buffers();
  peers::Recorder peer(k, "peer");
  // Both signals are 64 zero bytes with the number in the first word. The layer counts the first
  // kind; the second has to be freed, or the buffer count below would grow.
  for (ose::SIGSELECT no : {lcm::kPdu, 0x7777u}) {
    std::vector<uint8_t> b(64, 0);
    ose::wire::put32(b.data(), 0, no);
    peer.send(upper, b);
  }
  k.run();
  uint32_t pdus = 0;
  run_in(upper, [&](TestLayer& l) { pdus = l.pdus; });
  EXPECT_EQ(pdus, 1u);
  EXPECT_LE(k.live_buffers(), buffers + 1);  // nothing left behind but what the recorder holds
}

TEST_F(MainLoop, LogLevelGatesTextEventsAndCutsThem) {
  ose::PROCESS upper = start("upper");
  EXPECT_EQ(count(layer_evt_info_msg), 1u);  // "Layer ip.2 CREATED ..."
  EXPECT_EQ(events(layer_evt_info_msg.id)[0].str(80).rfind("Layer ip.2 CREATED, ifIndex 0x40020000", 0), 0u);
  clear_events();
  int passed[4] = {};
  run_in(upper, [&](TestLayer& l) {
    std::string longText(300, 'x');
    passed[0] = l.LOGEVT(6, "%s", longText.c_str());
    passed[1] = l.LOGEVT(7, "debug");
    passed[2] = l.LOGEVT(8, "trace");
    // At level 3 the level 6 text is shut out that passed before. The level is put back because
    // the layer lives on after the closure.
    l.logLevel = 3;
    passed[3] = l.LOGEVT(6, "quiet");
    l.logLevel = 6;
  });
  EXPECT_EQ(passed[0], 1);
  EXPECT_EQ(passed[1], 0);
  EXPECT_EQ(passed[2], 0);
  EXPECT_EQ(passed[3], 0);
  auto info = events(layer_evt_info_msg.id);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].str(80), std::string(199, 'x'));
}

TEST_F(MainLoop, AProcessNamedOtherwiseThanItsLayerIsReportedExceptForVlans) {
  start("oddvlan", 3);
  EXPECT_EQ(count(layer_evt_bad_procname), 0u);
  start("oddip", 3);
  auto e = events(layer_evt_bad_procname.id);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].str(80), "ip.3");
  EXPECT_EQ(e[0].str(92), "router.3");
  EXPECT_EQ(e[0].str(122), "ip.3");
}

TEST_F(MainLoop, InterfaceMapLookupsAndOnDemandInterfaces) {
  ose::PROCESS upper = start("upper");
  ose::PROCESS lower = start("lower");
  run_in(upper, [](TestLayer& l) {
    // True with a null interface means that the index is the layer's own; false means that it
    // belongs to another layer.
    LayerIf* lif = nullptr;
    EXPECT_FALSE(l.l_findIf(LayerIfIndex{0x40030000}, &lif));  // another layer
    EXPECT_TRUE(l.l_findIf(LayerIfIndex{0x40020000}, &lif));   // the layer itself
    EXPECT_EQ(lif, nullptr);
    LayerIf* d1 = l.l_addIf(lifid_make(LIF_DNLINK, 0));
    EXPECT_EQ(l.l_addIf(lifid_make(LIF_DNLINK, 0)), d1);  // disconnected: taken again
    LayerIf* d2 = l.l_addIf(lifid_make(LIF_DNLINK, 2));
    LayerIf* d3 = l.l_addIf(lifid_make(LIF_DNLINK, 3));
    ASSERT_TRUE(d1 && d2 && d3);
    EXPECT_EQ(l.l_addIf(lifid_make(LIF_DNLINK, 3)), d3);
    EXPECT_EQ(d3->lif_ifIndex, 0x40021003u);
    d1->lif_connState = d3->lif_connState = LCS_CONNECTED;
    // Number 0 lets the layer choose. Downlinks 1 and 3 are marked connected, so 2 is taken; once
    // that is connected too, the next call makes number 4.
    EXPECT_EQ(l.l_addIf(lifid_make(LIF_DNLINK, 0)), d2);  // the lowest disconnected one is reused
    d2->lif_connState = LCS_CONNECTED;
    LayerIf* d4 = l.l_addIf(lifid_make(LIF_DNLINK, 0));
    ASSERT_NE(d4, nullptr);
    EXPECT_EQ(lifid_num(d4->lif_id), 4u);
    EXPECT_EQ(l.l_numIfs(LIF_DNLINK, LCS_CONNECTED), 3u);
    EXPECT_EQ(l.l_addIf(lifid_make(LIF_UPLINK, 1)), nullptr);  // uplinks are fixed
    EXPECT_TRUE(l.l_nextIf(LayerIfIndex{0}, &lif));
    EXPECT_EQ(lif, nullptr);
    // l_nextIf looks behind the given index in ascending order, so the layer's own index leads to
    // downlink 1 and nothing follows 4.
    EXPECT_EQ(l.l_nextIf(LayerIfIndex{0x40020000}), d1);
    EXPECT_EQ(l.l_nextIf(LayerIfIndex{0x40021002}), d3);
    EXPECT_EQ(l.l_nextIf(LayerIfIndex{0x40021004}), nullptr);
    EXPECT_EQ(l.l_findIf("ip.2.3"), d3);
    EXPECT_EQ(l.l_rmIf(lifid_make(LIF_DNLINK, 9)), LSTK_NO_SUCH_IF);
    // The states were set by hand with no peer behind them, so they are put back before a removal.
    // Downlinks 1, 3 and 4 remain, which makes three.
    for (LayerIf* d : {d1, d2, d3}) d->lif_connState = LCS_DISCONNECTED;
    EXPECT_EQ(l.l_rmIf(d2->lif_id), 0u);
    EXPECT_EQ(l.l_numIfs(LIF_BOTH), 3u);
  });
  run_in(lower, [](TestLayer& l) {
    EXPECT_EQ(l.l_rmIf(lifid_make(LIF_UPLINK, 1)), LSTK_FIXED_IFS);
    EXPECT_NE(l.l_findIf(lifid_make(LIF_UPLINK, 1)), nullptr);
  });
}

}  // namespace
