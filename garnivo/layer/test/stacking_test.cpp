#include <gtest/gtest.h>

#include "board.h"

namespace {

constexpr LayerIfIndex kIp2 = 0x40020000, kIp2Dn1 = 0x40021001, kVlan2 = 0x50020000, kVlan2Up1 = 0x50022001;

struct Conn {
  LayerConnState state = 99;
  LayerIfIndex rem = 0;
  ose::PROCESS pid = 0;
};

struct Stacking : Board {
  ose::PROCESS upper = 0, lower = 0;

  Conn conn(ose::PROCESS pid, LayerIfId id) {
    Conn c;
    run_in(pid, [&](TestLayer& l) {
      if (LayerIf* lif = l.l_findIf(id)) c = {lif->lif_connState, lif->lif_remIf, lif->lif_remPid};
    });
    return c;
  }
  uint32_t stack(ose::PROCESS pid, const char* hi, const char* lo, TestRequest* rq, bool save = false) {
    uint32_t r = 0;
    run_in(pid, [&](TestLayer& l) { r = l.l_stack(hi, lo, false, save, rq ? test_stack_cb : nullptr, rq); });
    return r;
  }
};

TEST_F(Stacking, HuntConnectRequestAndResponseJoinTheLayers) {
  lower = start("lower");
  upper = start("upper");
  TestRequest rq;
  EXPECT_EQ(stack(upper, "ip.2", "vlan.2", &rq), LSTK_PENDING);
  k.run();
  Conn up = conn(upper, lifid_make(LIF_DNLINK, 1));
  EXPECT_EQ(up.state, LCS_CONNECTED);
  EXPECT_EQ(up.rem, kVlan2Up1);  // the VLAN took the request for its fixed uplink 0 on uplink 1
  EXPECT_EQ(up.pid, lower);
  Conn down = conn(lower, lifid_make(LIF_UPLINK, 1));
  EXPECT_EQ(down.state, LCS_CONNECTED);
  EXPECT_EQ(down.rem, kIp2Dn1);
  EXPECT_EQ(down.pid, upper);
  EXPECT_EQ(rq.answers, std::vector<uint32_t>{LSTK_DONE});

  // The connection-map row of the upper layer, and the stack walk.
  std::vector<TestTables::Row> rows;
  std::vector<std::pair<LayerIfIndex, LayerIfIndex>> walk;
  run_in(upper, [&](TestLayer& l) {
    rows = l.tables.connMap;
    LayerIfIndex hi = 0, lo = 0;
    LayerIf* lif;
    while (l.l_nextStacked(hi, lo, &lif)) walk.emplace_back(hi, lo);
  });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].higher, kIp2);
  EXPECT_EQ(rows[0].lower, kVlan2);
  EXPECT_TRUE(rows[0].on);
  EXPECT_EQ(walk, (std::vector<std::pair<LayerIfIndex, LayerIfIndex>>{{kIp2, kIp2Dn1}, {kIp2Dn1, kVlan2}}));

  // Stacking again on the same peer answers at once; the busy VLAN uplink refuses another.
  EXPECT_EQ(stack(upper, "ip.2.1", "vlan.2", nullptr), LSTK_DONE);
  TestRequest second;
  EXPECT_EQ(stack(upper, "ip.2", "vlan.2", &second), LSTK_PENDING);
  k.run();
  EXPECT_EQ(second.answers, std::vector<uint32_t>{LSTK_IN_USE_VLAN});
  uint32_t downlinks = 0;
  run_in(upper, [&](TestLayer& l) { downlinks = l.l_numIfs(LIF_DNLINK); });
  EXPECT_EQ(downlinks, 1u);  // the downlink made for the refused stacking is gone again

  // Unstacking disconnects both ends and deregisters the row.
  uint32_t r = 1;
  run_in(upper, [&](TestLayer& l) {
    r = l.l_unstack("ip.2.1", nullptr, true);
    rows = l.tables.connMap;
  });
  EXPECT_EQ(r, 0u);
  k.run();
  EXPECT_EQ(conn(upper, lifid_make(LIF_DNLINK, 1)).state, LCS_DISCONNECTED);
  Conn left = conn(lower, lifid_make(LIF_UPLINK, 1));
  EXPECT_EQ(left.state, LCS_DISCONNECTED);
  EXPECT_EQ(left.rem, kIp2Dn1);  // the peer that left stays recorded
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows[1].on);
}

TEST_F(Stacking, RefusedRequestsAndBadNames) {
  lower = start("lower");
  upper = start("upper");
  struct Case {
    const char* hi;
    const char* lo;
    uint32_t result;
  } cases[] = {
      {"ip.2", "ip.2.5", LSTK_NO_LOCAL_IF}, {"ip.2", "vlan.x", LSTK_BAD_LOWER_NAME},
      {"ip.3", "vlan.2", LSTK_NOT_FOUND},   {"ip.", "vlan.2", LSTK_BAD_HIGHER_NAME},
      {"ip.2", "eth.1.1", LSTK_NO_PEER_DESCR}, {"ip.2", "vsa.1", LSTK_NOT_FOUND},
  };
  for (const Case& c : cases) EXPECT_EQ(stack(upper, c.hi, c.lo, nullptr), c.result) << c.hi << " " << c.lo;

  // The layer's own index over one of its ids makes that downlink, with no peer.
  LayerIfIndex hi = kIp2;
  uint32_t r = 1;
  run_in(upper, [&](TestLayer& l) { r = l.l_stack(hi, LayerIfIndex{0x40021005}, false, true, nullptr, nullptr); });
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(hi, 0x40021005u);
  EXPECT_EQ(conn(upper, lifid_make(LIF_DNLINK, 5)).state, LCS_DISCONNECTED);

  // Requests sent straight to the VLAN: from a socket layer, and to direction 0.
  clear_events();
  peers::Recorder peer(k, "peer");
  for (LayerIfIndex target : {kVlan2 | 0x2000u, kVlan2}) {
    std::vector<uint8_t> b(24, 0);
    ose::wire::put32(b.data(), 0, lcm::kConnRqst);
    ose::wire::put32(b.data(), 8, target);
    ose::wire::put32(b.data(), 12, 0x30021001);
    peer.send(lower, b);
    auto resp = peer.wait_for(lcm::kConnResp, 100);
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->u32(16), LSTK_NOT_ALLOWED);
    EXPECT_EQ(resp->u32(8), 0x30021001u);
    EXPECT_EQ(resp->bytes.size(), 20u);
  }
  EXPECT_EQ(count(layer_evt_reject_connect), 1u);  // direction 0 is refused without an event

  // Layer-control signals the layer cannot take are reported and dropped.
  for (uint32_t no : {0xD08u, 0xD0Au}) {
    std::vector<uint8_t> b(16, 0);
    ose::wire::put32(b.data(), 0, no);
    ose::wire::put32(b.data(), 8, kVlan2);
    peer.send(lower, b);
  }
  k.run();
  EXPECT_EQ(count(layer_evt_unknown_generic_lcm), 2u);
}

TEST_F(Stacking, ReplayedRowWaitsForItsPeerAndReportsPendingOnce) {
  upper = start("upper");
  TestRequest replayed{.replayed = true};
  LayerIfIndex hi = kIp2 | 0x1000;
  uint32_t r = 0;
  run_in(upper, [&](TestLayer& l) { r = l.l_stack(hi, kVlan2, false, true, test_stack_cb, &replayed); });
  EXPECT_EQ(r, LSTK_PENDING);
  k.run_for(1990);
  EXPECT_TRUE(replayed.answers.empty());
  k.run_for(20);
  EXPECT_EQ(replayed.answers, std::vector<uint32_t>{LSTK_PENDING});
  k.run_for(6000);
  EXPECT_EQ(replayed.answers.size(), 1u);
  auto timeouts = events(layer_evt_connect_timedout_hunting_debug.id);
  ASSERT_EQ(timeouts.size(), 4u);  // at 2, 4, 6 and 8 s
  EXPECT_EQ(timeouts[0].str(80), "ip.2.1");
  EXPECT_EQ(timeouts[0].str(92), "vlan.2");
  EXPECT_EQ(timeouts[0].u32(104), 2u);
  std::vector<TestTables::Row> saved;
  run_in(upper, [&](TestLayer& l) { saved = l.tables.saved; });
  ASSERT_EQ(saved.size(), 2u);  // both pairs, stored at the pending report
  EXPECT_EQ(saved[0].higher, kIp2);
  EXPECT_EQ(saved[0].lower, kIp2Dn1);
  EXPECT_EQ(saved[1].higher, kIp2Dn1);
  EXPECT_EQ(saved[1].lower, kVlan2);

  lower = start("lower");
  k.run();
  EXPECT_EQ(conn(upper, lifid_make(LIF_DNLINK, 1)).state, LCS_CONNECTED);
  EXPECT_EQ(replayed.answers.size(), 1u);
  clear_events();
  k.run_for(5000);
  EXPECT_EQ(count(layer_evt_connect_timedout_hunting_debug) + count(layer_evt_connect_timedout_hunting), 0u);
}

TEST_F(Stacking, ASilentPeerGetsOneRequestWhileTheTimerReports) {
  upper = start("upper");
  peers::Recorder silent(k, "vlan.2");
  TestRequest rq;
  EXPECT_EQ(stack(upper, "ip.2", "vlan.2", &rq), LSTK_PENDING);
  k.run_for(7000);
  size_t requests = 0;
  for (const peers::Reply& r : silent.log()) requests += r.number == lcm::kConnRqst;
  EXPECT_EQ(requests, 1u);  // the timer never sends the request again
  EXPECT_EQ(count(layer_evt_connect_timedout_hunting), 3u);
  EXPECT_EQ(rq.answers, std::vector<uint32_t>{LSTK_PENDING});
  auto req = silent.wait_for(lcm::kConnRqst, 0);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->u32(8), kVlan2 | 0x2000u);
  EXPECT_EQ(req->u32(12), kIp2Dn1);
  EXPECT_EQ(req->u32(16), upper);

  // A response from elsewhere is reported and ignored; the peer's own connects.
  std::vector<uint8_t> resp(20, 0);
  ose::wire::put32(resp.data(), 0, lcm::kConnResp);
  ose::wire::put32(resp.data(), 8, kIp2Dn1);
  ose::wire::put32(resp.data(), 12, kVlan2Up1);
  peers::Recorder stranger(k, "stranger");
  stranger.send(upper, resp);
  k.run();
  EXPECT_EQ(count(layer_evt_invalid_ifconnected), 1u);
  EXPECT_EQ(conn(upper, lifid_make(LIF_DNLINK, 1)).state, LCS_CONNECTING);
  silent.send(upper, resp);
  k.run();
  Conn c = conn(upper, lifid_make(LIF_DNLINK, 1));
  EXPECT_EQ(c.state, LCS_CONNECTED);
  EXPECT_EQ(c.rem, kVlan2Up1);
  EXPECT_EQ(rq.answers.size(), 1u);
  clear_events();
  k.run_for(5000);
  EXPECT_EQ(count(layer_evt_connect_timedout_hunting), 0u);
}

TEST_F(Stacking, InteractiveStackingWithThePeerAbsentAnswersAtOnce) {
  upper = start("upper");
  TestRequest rq;
  EXPECT_EQ(stack(upper, "ip.2", "vlan.2", &rq), LSTK_NOT_FOUND);
  k.run_for(5000);
  EXPECT_TRUE(rq.answers.empty());  // answered by the result alone
  EXPECT_EQ(count(layer_evt_connect_timedout_hunting_debug), 0u);
  uint32_t downlinks = 9;
  run_in(upper, [&](TestLayer& l) { downlinks = l.l_numIfs(LIF_DNLINK); });
  EXPECT_EQ(downlinks, 0u);

  // On a downlink that stays, the armed hunt still connects it when the peer
  // comes; the request answered at once hears nothing more.
  run_in(upper, [&](TestLayer& l) { l.l_addIf(lifid_make(LIF_DNLINK, 4)); });
  TestRequest again;
  EXPECT_EQ(stack(upper, "ip.2.4", "vlan.2", &again), LSTK_NOT_FOUND);
  lower = start("lower");
  k.run();
  EXPECT_EQ(conn(upper, lifid_make(LIF_DNLINK, 4)).state, LCS_CONNECTED);
  EXPECT_TRUE(again.answers.empty());
}

TEST_F(Stacking, AnExpiryAfterTheAttemptEndedAnswersAndSavesNothing) {
  upper = start("upper");
  TestRequest rq{.replayed = true};
  size_t answersAtUnstack = 0;
  std::vector<TestTables::Row> saved;
  run_in(upper, [&](TestLayer& l) {
    LayerIfIndex hi = kIp2 | 0x1000;
    EXPECT_EQ(l.l_stack(hi, kVlan2, false, true, test_stack_cb, &rq), LSTK_PENDING);
    ose::delay(2100);  // the timer's signal is queued meanwhile
    EXPECT_EQ(l.l_unstack(hi, kVlan2, false, false), 0u);
    answersAtUnstack = rq.answers.size();
  });
  k.run_for(6000);
  run_in(upper, [&](TestLayer& l) { saved = l.tables.saved; });
  EXPECT_EQ(answersAtUnstack, 1u);
  EXPECT_EQ(rq.answers, std::vector<uint32_t>{LSTK_NOT_FOUND});
  EXPECT_TRUE(saved.empty());
  EXPECT_EQ(count(layer_evt_connect_timedout_hunting_debug), 0u);
}

TEST_F(Stacking, ADownlinkRemovedWhileItsStackingWaitsAnswersOnce) {
  upper = start("upper");
  TestRequest rq{.replayed = true};
  run_in(upper, [&](TestLayer& l) {
    LayerIfIndex hi = kIp2 | 0x1000;
    EXPECT_EQ(l.l_stack(hi, kVlan2, false, false, test_stack_cb, &rq), LSTK_PENDING);
    EXPECT_EQ(l.l_rmIf(lii_ifId(hi)), 0u);
  });
  k.run_for(5000);
  EXPECT_EQ(rq.answers, std::vector<uint32_t>{LSTK_NOT_FOUND});
}

TEST_F(Stacking, PeerDeathMakesTheInitiatorHuntAgainAndReconnect) {
  lower = start("lower");
  upper = start("upper");
  stack(upper, "ip.2", "vlan.2", nullptr);
  k.run();
  ASSERT_EQ(conn(upper, lifid_make(LIF_DNLINK, 1)).state, LCS_CONNECTED);
  clear_events();

  ose::kill_proc(lower);
  k.run();
  ose::PROCESS restarted = pid_of("vlan.2");
  ASSERT_NE(restarted, 0u);
  ASSERT_NE(restarted, lower);
  Conn c = conn(upper, lifid_make(LIF_DNLINK, 1));
  EXPECT_EQ(c.state, LCS_CONNECTED);
  EXPECT_EQ(c.pid, restarted);
  EXPECT_EQ(c.rem, kVlan2Up1);
  auto detach = events(layer_evt_rxd_layer_detach.id);
  ASSERT_EQ(detach.size(), 1u);
  EXPECT_EQ(detach[0].str(80), "ip.2");
  EXPECT_EQ(detach[0].u32(92), kVlan2);
  EXPECT_EQ(conn(restarted, lifid_make(LIF_UPLINK, 1)).rem, kIp2Dn1);
}

TEST_F(Stacking, PreShutdownSuppressesTheDetachEvent) {
  for (bool announced : {false, true}) {
    SCOPED_TRACE(announced);
    lower = pid_of("vlan.2") ? pid_of("vlan.2") : start("lower");
    upper = pid_of("ip.2") ? pid_of("ip.2") : start("upper");
    stack(upper, "ip.2", "vlan.2", nullptr);
    k.run();
    ASSERT_EQ(conn(lower, lifid_make(LIF_UPLINK, 1)).state, LCS_CONNECTED);
    clear_events();
    if (announced) {
      peers::Recorder spa(k, "spa");
      std::vector<uint8_t> b(16, 0);
      ose::wire::put32(b.data(), 0, kSpaPreShutdown);
      spa.send(upper, b);
      EXPECT_TRUE(spa.wait_for(kSpaPreShutdownReply, 100));
      k.run();
    }
    ose::kill_proc(upper);
    k.run();
    EXPECT_EQ(count(layer_evt_rxd_layer_detach), announced ? 0u : 1u);
    EXPECT_EQ(conn(lower, lifid_make(LIF_UPLINK, 1)).state, LCS_DISCONNECTED);
  }
}

}  // namespace
