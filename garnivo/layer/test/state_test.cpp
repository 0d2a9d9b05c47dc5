#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "board.h"
#include "embmgt/embmgt_events.h"
#include "peers/layer_mgr.h"
#include "peers/name_server.h"
#include "peers/recorder.h"
#include "peers/reserve_pool.h"
#include "utils/sysmem.h"

namespace {

using ose::wire::put32;

constexpr LayerIfIndex kIp2 = 0x40020000, kIp2Dn1 = 0x40021001, kVlan2 = 0x50020000, kVlan2Up1 = 0x50022001;
constexpr LayerIfId kDn1 = 0x1001, kUp1 = 0x2001;

struct LayerStates : Board {
  peers::LayerMgr mgr{k};
  ose::PROCESS upper = 0, lower = 0;

  LayerState stateOf(ose::PROCESS pid) {
    LayerState s = 99;
    run_in(pid, [&](TestLayer& l) { s = l.state; });
    return s;
  }
  LayerIfState ifStateOf(ose::PROCESS pid, LayerIfId id) {
    LayerIfState s = 99;
    run_in(pid, [&](TestLayer& l) {
      if (LayerIf* lif = l.l_findIf(id)) s = lif->lif_state;
    });
    return s;
  }
  // The upper layer stacked on a lower one whose link is up.
  void stackPair() {
    lower = start("port");
    upper = start("upper");
    run_in(upper, [&](TestLayer& l) { l.l_stack("ip.2", "vlan.2", false, false, nullptr, nullptr); });
    k.run();
  }
  std::vector<uint8_t> linkState(LayerIfIndex dest, LayerIfIndex from, LayerIfState s) {
    std::vector<uint8_t> b(lcm::linkState::kSize, 0);
    put32(b.data(), 0, lcm::kLinkState);
    put32(b.data(), lcm::linkState::kDest, dest);
    put32(b.data(), lcm::linkState::kSender, from);
    put32(b.data(), lcm::linkState::kState, s);
    return b;
  }
};

TEST_F(LayerStates, UpOnceBothReplaysEndedAndTheAgentIsRegistered) {
  peers::NameServer::start(k);
  ose::PROCESS port = start("halport", 4);
  const LayerIfIndex kVlan4 = 0x50040000;
  EXPECT_EQ(stateOf(port), LS_UNINIT);
  // One replay ended, then the other: still waiting for the agent.
  for (int i = 0; i < 2; ++i) {
    run_in(port, [&](TestLayer& l) {
      ose::SIGNAL* one = l.tables.held.back();
      l.tables.held.pop_back();
      ose::send(&one, ose::current_process());
    });
    k.run();
    EXPECT_EQ(stateOf(port), LS_UNINIT) << i;
  }
  EXPECT_FALSE(mgr.layer(kVlan4).has_value());  // nothing reported while uninitialized

  std::vector<IfCfgRow> rows;
  run_in(port, [&](TestLayer& l) { rows = l.tables.cfgRows; });
  ASSERT_EQ(rows.size(), 2u);  // written back at the end of each replay
  EXPECT_EQ(rows[1].ifIndex, kVlan4);
  EXPECT_FALSE(rows[1].hasMtu);

  peers::ServiceStandIn hal(k, "HALAGENT_L2L3", "HALAGENT_L2L3");
  k.run();
  EXPECT_EQ(stateOf(port), LS_UP);
  auto seen = mgr.layer(kVlan4);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->layer.state, LS_UP);
  EXPECT_EQ(seen->layer.from, port);
  EXPECT_EQ(seen->interfaces.size(), 1u);  // its fixed uplink
  EXPECT_EQ(mgr.reports().size(), 1u);     // testing is never reported

  // The agent's death ends the layer process; the module starts it again,
  // and the new one waits for an agent from the start.
  hal.kill();
  k.run();
  EXPECT_EQ(count(layer_evt_rxd_hal_detach), 1u);
  ose::PROCESS again = pid_of("vlan.4");
  EXPECT_NE(again, 0u);
  EXPECT_NE(again, port);
  EXPECT_FALSE(k.alive(port));
  EXPECT_EQ(stateOf(again), LS_UNINIT);
}

TEST_F(LayerStates, LinkStateTravelsUpAndASilentExcursionReportsNothing) {
  stackPair();
  EXPECT_EQ(stateOf(lower), LS_UP);
  EXPECT_EQ(ifStateOf(lower, kUp1), LS_UP);
  EXPECT_EQ(ifStateOf(upper, kDn1), LS_UP);  // the uplink's state reached the downlink
  EXPECT_EQ(stateOf(upper), LS_UP);          // and the upper layer with it
  auto seen = mgr.layer(kIp2);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->layer.state, LS_UP);
  ASSERT_EQ(seen->interfaces.count(kDn1), 1u);
  EXPECT_EQ(seen->interfaces[kDn1].state, LS_UP);
  EXPECT_EQ(seen->interfaces[kDn1].peerIf, kVlan2Up1);
  EXPECT_EQ(seen->interfaces[kDn1].peerState, LS_UP);

  EXPECT_NE(mgr.show().find("  ip.2.1       up            downlink mtu 1500 speed 0  connected to vlan.2.1 (up)\n"),
            std::string::npos)
      << mgr.show();

  // Asked to test while its self-test says up: the layer stays up, silently.
  size_t before = mgr.reports().size();
  run_in(upper, [&](TestLayer& l) { l.l_updateState(LS_TESTING); });
  k.run();
  EXPECT_EQ(stateOf(upper), LS_UP);
  EXPECT_EQ(mgr.reports().size(), before);

  // The lower link goes down: both layers follow, the trap goes out.
  run_in(upper, [&](TestLayer& l) { l.l_findIf(kDn1)->lif_linkTrap = 1; });
  clear_events();
  run_in(lower, [&](TestLayer& l) {
    l.linkUp = false;
    l.l_updateState(LS_DOWN);
  });
  k.run();
  EXPECT_EQ(ifStateOf(upper, kDn1), LS_DOWN);
  EXPECT_EQ(stateOf(upper), LS_DOWN);
  EXPECT_EQ(count(rfc_trap_link_down), 1u);
  EXPECT_EQ(mgr.layer(kIp2)->layer.state, LS_DOWN);

  // A peer that says it tests: down, testing, down again, all silent.
  size_t reports = mgr.reports().size();
  clear_events();
  sendFrom(lower, upper, linkState(kIp2Dn1, kVlan2Up1, LS_TESTING));
  k.run();
  LayerIfState prev = 99;
  run_in(upper, [&](TestLayer& l) { prev = l.l_findIf(kDn1)->lif_prevState; });
  EXPECT_EQ(ifStateOf(upper, kDn1), LS_DOWN);
  EXPECT_EQ(prev, LS_TESTING);  // it did pass through testing
  EXPECT_EQ(count(rfc_trap_link_down) + count(rfc_trap_link_up), 0u);
  EXPECT_EQ(mgr.reports().size(), reports);

  // Link state from anyone but the peer (also naming the peer's index), of a
  // state there is not, or to an uplink, is ignored; one shorter than its
  // layout is not read.
  peers::Recorder forger(k, "forger");
  forger.send(upper, linkState(kIp2Dn1, 0x50022002, LS_UP));
  forger.send(upper, linkState(kIp2Dn1, kVlan2Up1, LS_UP));
  sendFrom(lower, upper, linkState(kIp2Dn1, kVlan2Up1, 7));
  forger.send(lower, linkState(kVlan2Up1, kIp2Dn1, LS_UP));
  k.run();
  EXPECT_EQ(count(layer_evt_ignore_linkstate), 4u);
  std::vector<uint8_t> shortLink = linkState(kIp2Dn1, kVlan2Up1, LS_UP);
  shortLink.resize(16);
  sendFrom(lower, upper, shortLink);
  k.run();
  EXPECT_EQ(count(layer_evt_ignore_linkstate), 4u);
  EXPECT_EQ(ifStateOf(upper, kDn1), LS_DOWN);

  // Up again: the downlink comes up with its peer and reports it.
  run_in(lower, [&](TestLayer& l) {
    l.linkUp = true;
    l.l_updateState(LS_UP);
  });
  k.run();
  EXPECT_EQ(ifStateOf(upper, kDn1), LS_UP);
  EXPECT_EQ(count(rfc_trap_link_up), 1u);
  EXPECT_EQ(mgr.layer(kIp2)->layer.state, LS_UP);
}

TEST_F(LayerStates, StatusRequestsAndAdministrativeDisable) {
  stackPair();
  struct Case {
    uint32_t dest;
    size_t records, size;
  } cases[] = {{kIp2 | 0xFFFF, 1, 72 + 36}, {kIp2, 0, 72}, {kIp2Dn1, 1, 72 + 36}, {kIp2 | 0x1005, 0, 72}};
  for (const Case& c : cases) {
    size_t before = mgr.reports().size();
    mgr.request(upper, c.dest);
    k.run();
    ASSERT_EQ(mgr.reports().size(), before + 1) << std::hex << c.dest;
    EXPECT_EQ(mgr.reports().back().interfaces.size(), c.records) << std::hex << c.dest;
  }

  // Disabling the layer takes it down at once with a trap; enabling re-tests.
  clear_events();
  std::vector<IfCfgRow> rows;
  run_in(upper, [&](TestLayer& l) {
    l.l_setIfCfg(nullptr, -1, -1, -1, nullptr, -1, -1, 0, false, -1);  // changes nothing
    rows = l.tables.cfgRows;
    l.l_setIfCfg(nullptr, -1, 1, -1, nullptr, -1, -1, 0, false, -1);
    l.l_setIfCfg(nullptr, 0, -1, -1, nullptr, -1, -1, 0, true, -1);
  });
  EXPECT_EQ(stateOf(upper), LS_DOWN);
  EXPECT_EQ(count(rfc_trap_link_down), 1u);
  k.run();
  EXPECT_EQ(mgr.layer(kIp2)->layer.state, LS_DOWN);
  EXPECT_EQ(mgr.layer(kIp2)->layer.admin, 0u);
  run_in(upper, [&](TestLayer& l) {
    EXPECT_EQ(l.tables.cfgRows.size(), rows.size() + 1);
    EXPECT_EQ(l.tables.cfgRows.back().adminStatus, 0u);
    EXPECT_EQ(l.tables.cfgRows.back().linkUpDownTrap, 1u);
    l.l_setIfCfg(nullptr, 1, -1, -1, nullptr, -1, -1, 0, false, -1);
  });
  EXPECT_EQ(stateOf(upper), LS_UP);
  EXPECT_EQ(ifStateOf(upper, kDn1), LS_UP);
}

TEST_F(LayerStates, PacketsPassWithoutCopiesAndABrokenGuardIsRefused) {
  stackPair();
  size_t buffers = k.live_buffers();
  // Layout of a fresh packet.
  std::vector<uint8_t> bytes;
  run_in(lower, [&](TestLayer& l) {
    PduSig* p = l.l_allocPdu(100, 16);
    ASSERT_NE(p, nullptr);
    bytes.assign(ose::bytes(p), ose::bytes(p) + ose::sigsize(&p));
    PduSig* c = l.l_cpyPdu(p);
    EXPECT_EQ(ose::sigsize(&c), 179u);
    EXPECT_EQ(memcmp(ose::bytes(c) + 4, ose::bytes(p) + 4, 172 - 4 + 4), 0);
    ose::free_buf(&c);
    ose::free_buf(&p);
    l.l_allocatePdus(8);
  });
  ASSERT_EQ(bytes.size(), 180u);
  EXPECT_EQ(ose::wire::get32(bytes.data(), lcm::pdu::kEnd), 116u);
  EXPECT_EQ(bytes[lcm::pdu::kHeadroom], 16u);  // one byte at 40
  EXPECT_EQ(ose::wire::get32(bytes.data(), 40) & 0xFFFFFF, 0u);
  EXPECT_EQ(ose::wire::get32(bytes.data(), lcm::pdu::kSource), kVlan2);
  EXPECT_EQ(ose::wire::get32(bytes.data(), 172), lcm::pdu::kGuard);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 56, bytes.begin() + 72), std::vector<uint8_t>(16, 0));

  // Up from the lower uplink, then down from the upper downlink: the same buffer arrives.
  const void* sent[2] = {};
  run_in(lower, [&](TestLayer& l) {
    PduSig* p = l.l_findIf(kUp1)->lif_allocPdu(64, 0);
    sent[0] = p;
    EXPECT_TRUE(l.l_findIf(kUp1)->lif_txPdu(p));
  });
  run_in(upper, [&](TestLayer& l) {
    PduSig* p = l.l_findIf(kDn1)->lif_allocPdu(64, 0);
    sent[1] = p;
    EXPECT_TRUE(l.l_findIf(kDn1)->lif_txPdu(p));
  });
  k.run();
  std::vector<const void*> up, down;
  run_in(upper, [&](TestLayer& l) { up = l.passedUp; });
  run_in(lower, [&](TestLayer& l) { down = l.passedDown; });
  EXPECT_EQ(up, std::vector<const void*>{sent[0]});
  EXPECT_EQ(down, std::vector<const void*>{sent[1]});

  // Written past its end, and sent from a stranger: neither reaches the layer.
  run_in(lower, [&](TestLayer& l) {
    PduSig* p = l.l_findIf(kUp1)->lif_allocPdu(64, 0);
    ose::bytes(p)[56 + 64] ^= 0xFF;
    l.l_findIf(kUp1)->lif_txPdu(p);
  });
  peers::Recorder stranger(k, "stranger");
  std::vector<uint8_t> forged(bytes);
  put32(forged.data(), lcm::kDest, kIp2Dn1);
  put32(forged.data(), lcm::pdu::kSource, 0x50022002);
  stranger.send(upper, forged);
  put32(forged.data(), lcm::kDest, kIp2);  // the layer itself names no interface
  put32(forged.data(), lcm::pdu::kSource, kVlan2Up1);
  stranger.send(upper, forged);
  k.run();
  run_in(upper, [&](TestLayer& l) { up = l.passedUp; });
  EXPECT_EQ(up.size(), 1u);
  EXPECT_EQ(count(layer_evt_pdu_from_unknown), 1u);
  EXPECT_LE(k.live_buffers(), buffers + 4);  // what the recorders hold, no packet left behind
}

TEST_F(LayerStates, AConnectedDownlinkWaitsForItsReplaysThenWritesItsRowBack) {
  lower = start("port", 5);
  upper = start("heldip", 5);
  const LayerIfIndex kIp5Dn1 = 0x40051001;
  uint32_t r = 0;
  run_in(upper, [&](TestLayer& l) { r = l.l_stack("ip.5", "vlan.5", false, false, nullptr, nullptr); });
  EXPECT_EQ(r, LSTK_PENDING);
  k.run();
  // Connected, its peer up, yet its replays (and the layer's) have not ended.
  LayerConnState c = static_cast<LayerConnState>(99);
  LayerIfState peer = 99;
  run_in(upper, [&](TestLayer& l) {
    LayerIf* d = l.l_findIf(kDn1);
    c = d->lif_connState;
    peer = d->lif_remState;
    ASSERT_EQ(l.tables.held.size(), 4u);  // the layer's two, then the downlink's two
    ose::SIGNAL* one = l.tables.held[2];  // the downlink's configuration replay
    l.tables.held.erase(l.tables.held.begin() + 2);
    ose::send(&one, ose::current_process());
  });
  EXPECT_EQ(c, LCS_CONNECTED);
  EXPECT_EQ(peer, LS_UP);
  k.run();
  EXPECT_EQ(ifStateOf(upper, kDn1), LS_UNINIT);
  run_in(upper, [&](TestLayer& l) { l.tables.release(); });
  k.run();
  EXPECT_EQ(ifStateOf(upper, kDn1), LS_UP);
  EXPECT_EQ(stateOf(upper), LS_UP);
  std::vector<IfCfgRow> rows;
  run_in(upper, [&](TestLayer& l) { rows = l.tables.cfgRows; });
  bool written = false;
  for (const IfCfgRow& row : rows) written |= row.ifIndex == kIp5Dn1 && row.hasMtu && row.mtu == 1500;
  EXPECT_TRUE(written);
}

TEST_F(LayerStates, EventManagerAndRedundancyServiceDeathsRenewTheWatch) {
  peers::NameServer::start(k);
  ose::PROCESS ip = start("svcip", 3);
  auto vsrp = std::make_unique<peers::ServiceStandIn>(k, "VSRP_service", "VSRP_service");
  k.run();
  ose::PROCESS first = vsrp->pid(), seen = 0;
  run_in(ip, [&](TestLayer& l) { seen = l.vsrpPid; });
  EXPECT_EQ(seen, first);
  vsrp->kill();
  k.run();
  run_in(ip, [&](TestLayer& l) { seen = l.vsrpPid; });
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(count(layer_evt_rxd_vsrp_detach), 1u);
  EXPECT_TRUE(k.alive(ip));  // only the agent's death ends the layer
  vsrp = std::make_unique<peers::ServiceStandIn>(k, "VSRP_service", "VSRP_service");
  k.run();
  run_in(ip, [&](TestLayer& l) { seen = l.vsrpPid; });
  EXPECT_EQ(seen, vsrp->pid());
}

struct Refusals : LayerStates {
  peers::ReservePool reserve{k};
  // The layers end while the reserve pool still serves their last signals.
  void TearDown() override {
    for (const char* name : {"ip.2", "ip.3", "vlan.2"})
      if (ose::PROCESS p = pid_of(name)) ose::kill_proc(p);
    k.run();
  }
};

TEST_F(Refusals, TheStatusOfManyInterfacesGoesInSignalsThePoolHolds) {
  upper = start("upper");
  // Their replays' completions more than fill the pool while they are made:
  // the refused ones are asked again later.
  run_in(upper, [&](TestLayer& l) {
    for (uint32_t n = 1; n <= 500; ++n) l.l_addIf(lifid_make(LIF_DNLINK, n));
  });
  k.run_for(3 * Layer::kRetryMs);
  size_t before = mgr.reports().size();
  mgr.request(upper, kIp2 | 0xFFFF);
  k.run();
  for (auto& e : k.error_reports()) ADD_FAILURE() << e;
  ASSERT_EQ(pid_of("ip.2"), upper);
  size_t records = 0, signals = 0;
  for (size_t i = before; i < mgr.reports().size(); ++i, ++signals) {
    size_t n = mgr.reports()[i].interfaces.size();
    EXPECT_LE(72 + 36 * n, 8192u);  // the module's largest buffer
    records += n;
  }
  EXPECT_EQ(records, 500u);
  EXPECT_EQ(signals, 3u);
  EXPECT_EQ(mgr.layer(kIp2)->interfaces.size(), 500u);
}

TEST_F(Refusals, ALayerWithoutBuffersLivesOnAndRetriesOnItsTimer) {
  lower = start("port");
  upper = start("upper");
  // Every buffer is refused while a stored pair stacks and the status goes out.
  TestRequest replayed{.replayed = true};
  uint32_t r = 0;
  size_t reports = mgr.reports().size();
  run_in(upper, [&](TestLayer& l) {
    reserve.refuse(true);
    LayerIfIndex hi = kIp2 | 0x1000;
    r = l.l_stack(hi, kVlan2, false, false, test_stack_cb, &replayed);
    l.l_sendStatus(0xFFFF, 0);
    reserve.refuse(false);
  });
  EXPECT_EQ(r, LSTK_PENDING);
  EXPECT_EQ(pid_of("ip.2"), upper);
  EXPECT_EQ(mgr.reports().size(), reports);
  k.run_for(Layer::kRetryMs + 100);
  EXPECT_EQ(pid_of("ip.2"), upper);
  EXPECT_EQ(replayed.answers, std::vector<uint32_t>{LSTK_DONE});
  EXPECT_EQ(ifStateOf(upper, kDn1), LS_UP);
  EXPECT_GT(mgr.reports().size(), reports);

  // A connect request, a timer and a link state refused are sent later too.
  lower = pid_of("vlan.2");
  run_in(upper, [&](TestLayer& l) { l.l_unstack("ip.2.1", nullptr, false); });
  k.run();
  run_in(upper, [&](TestLayer& l) {
    LayerIfIndex hi = kIp2Dn1;
    reserve.refuse_after(1);  // the hunt, nothing after it
    r = l.l_stack(hi, kVlan2, false, false, nullptr, nullptr);
    reserve.refuse(false);
  });
  EXPECT_EQ(r, LSTK_PENDING);
  k.run_for(Layer::kRetryMs + 100);
  EXPECT_EQ(ifStateOf(upper, kDn1), LS_UP);
  EXPECT_GT(reserve.refused(), 1u);
}

TEST_F(LayerStates, PacketsWithAnEndOutsideOrNoRoomForTheirHeaderAreRefused) {
  stackPair();
  // An end whose guard offset wraps round to offset 4, where a guard word is
  // planted: only the end's own check tells it lies outside.
  constexpr uint32_t kWrapped = 0u - static_cast<uint32_t>(lcm::pdu::kData) + 4;
  bool copied = true;
  const void* sent = nullptr;
  run_in(lower, [&](TestLayer& l) {
    PduSig* p = l.l_findIf(kUp1)->lif_allocPdu(64, 0);
    ose::wire::put32(p, 4, lcm::pdu::kGuard);
    ose::wire::put32(p, lcm::pdu::kEnd, kWrapped);
    PduSig* c = l.l_cpyPdu(p);
    copied = c != nullptr;
    if (c) ose::free_buf(&c);
    sent = p;
    l.l_findIf(kUp1)->lif_txPdu(p);
  });
  k.run();
  EXPECT_FALSE(copied);
  std::vector<const void*> up;
  run_in(upper, [&](TestLayer& l) {
    up = l.passedUp;
    l.pktTrace = true;
  });
  EXPECT_TRUE(up.empty()) << sent;

  // Shorter than the header and its guard: dropped before any field is read.
  clear_events();
  std::vector<uint8_t> shortPdu(lcm::pdu::kData, 0);
  put32(shortPdu.data(), 0, lcm::kPdu);
  put32(shortPdu.data(), 8, kIp2Dn1);
  put32(shortPdu.data(), 20, kVlan2Up1);
  sendFrom(lower, upper, shortPdu);
  k.run();
  std::vector<std::string> traces;
  for (const RaisedEvent& e : events(layer_evt_trace_msg.id)) traces.push_back(e.str(80));
  EXPECT_EQ(traces, std::vector<std::string>{"ip.2 dropping short PDU"});
}

TEST_F(Refusals, AnswerAtOnceStackingsTowardsAnAbsentLayerHoldNoBuffers) {
  upper = start("upper");
  size_t buffers = k.live_buffers();
  uint32_t refused = 0, downlinks = 9;
  run_in(upper, [&](TestLayer& l) {
    for (int i = 0; i < 800; ++i) refused += l.l_stack("ip.2", "vlan.2", false, false, nullptr, nullptr) == LSTK_NOT_FOUND;
    downlinks = l.l_numIfs(LIF_DNLINK);
  });
  k.run();
  EXPECT_EQ(refused, 800u);
  EXPECT_EQ(downlinks, 0u);
  EXPECT_LE(k.live_buffers(), buffers + 10);  // no hunt left armed for an interface that is gone
  EXPECT_EQ(pid_of("ip.2"), upper);
}

TEST_F(Refusals, ThePeerOfAThousandDownlinksDiesAndTheyAllComeBack) {
  ose::PROCESS peer = start("upper", 3);
  upper = start("upper");
  for (uint32_t first = 1; first <= 1000; first += 100) {
    run_in(upper, [&](TestLayer& l) {
      for (uint32_t i = first; i < first + 100; ++i) {
        LayerIfIndex hi = kIp2 | 0x1000 | i;
        l.l_stack(hi, LayerIfIndex{0x40031000}, true, false, nullptr, nullptr);
      }
    });
    k.run();
  }
  auto connected = [&] {
    uint32_t n = 0;
    run_in(upper, [&](TestLayer& l) { n = l.l_numIfs(LIF_DNLINK, LCS_CONNECTED); });
    return n;
  };
  ASSERT_EQ(connected(), 1000u);
  ose::kill_proc(peer);  // its module starts it again
  k.run();
  for (int i = 0; i < 20 && connected() != 1000; ++i) k.run_for(Layer::kRetryMs);
  EXPECT_EQ(pid_of("ip.2"), upper);
  EXPECT_NE(pid_of("ip.3"), peer);
  EXPECT_EQ(connected(), 1000u);
}

// A peer killed while some downlinks are connected and others still
// connecting, and started again only later: each of them hunts it again and
// connects once it is back, also those the layer made for their stacking.
TEST_F(LayerStates, DownlinksOfAPeerKilledMidConnectConnectWhenItIsBack) {
  auto startPeer = [&] {
    am.start(mgmt, peers::StartRequest{"upper", false, 0, 0, 3});  // not restarted on death
    auto r = am.wait_for(peers::am::kStartReply);
    k.run();
    return r && r->u32(peers::am::kStatus) == 0 ? r->u32(peers::am::kPid) : 0;
  };
  ose::PROCESS peer = startPeer();
  ASSERT_NE(peer, 0u);
  upper = start("upper");
  constexpr uint32_t kEach = 20;
  std::vector<TestRequest> asked(2 * kEach);
  auto stack = [&](TestLayer& l, uint32_t first) {
    for (uint32_t i = first; i < first + kEach; ++i) {
      LayerIfIndex hi = kIp2 | 0x1000 | i;
      EXPECT_EQ(l.l_stack(hi, LayerIfIndex{0x40031000}, false, false, test_stack_cb, &asked[i - 1]), LSTK_PENDING);
    }
  };
  run_in(upper, [&](TestLayer& l) { stack(l, 1); });
  k.run();
  run_in(upper, [&](TestLayer& l) {
    stack(l, kEach + 1);  // their requests wait in the peer's queue
    ose::kill_proc(peer);
  });
  k.run_for(3 * Layer::kRetryMs);
  uint32_t downlinks = 0, connected = 0;
  run_in(upper, [&](TestLayer& l) { downlinks = l.l_numIfs(LIF_DNLINK); });
  EXPECT_EQ(downlinks, 2 * kEach);
  ASSERT_NE(startPeer(), 0u);
  k.run_for(Layer::kRetryMs);
  run_in(upper, [&](TestLayer& l) { connected = l.l_numIfs(LIF_DNLINK, LCS_CONNECTED); });
  EXPECT_EQ(connected, 2 * kEach);
}

// A heap with room for an interface's name and nothing more: the name is
// made and checked all the same, and the layer lives on.
TEST_F(LayerStates, ANameIsCheckedWithoutTakingHeapForItsCopy) {
  upper = start("upper");
  std::string name;
  run_in(upper, [&](TestLayer&) {
    int extend = dize_set_heap_extend(0);
    std::vector<void*> fill;
    void* room = nullptr;
    for (size_t size : {size_t{1024}, strlen("ip") + 20, size_t{1}})
      while (void* p = sys::malloc(size)) {
        fill.push_back(p);
        if (size == strlen("ip") + 20) room = p;
      }
    ASSERT_NE(room, nullptr);
    sys::free(room);
    fill.erase(std::find(fill.begin(), fill.end(), room));
    char* n = LayerDescr::ld_allocIfName(0x40021186);
    if (n) name = n;
    sys::free(n);
    for (void* p : fill) sys::free(p);
    dize_set_heap_extend(extend);
  });
  EXPECT_EQ(name, "ip.2.390");
  EXPECT_EQ(pid_of("ip.2"), upper);
  for (auto& e : k.error_reports()) ADD_FAILURE() << e;
}

// A layer that ends while its retry timer runs takes the timer with it: no
// stray timer signal reaches the process afterwards, and its kept signal
// does not outlive it.
TEST_F(LayerStates, ALayerEndingWhileItsRetryTimerRunsLeavesNoTimerBehind) {
  upper = start("upper");
  k.run();
  // Timer signals in the process's pool, in use by anyone.
  auto timers = [&] {
    size_t n = 0;
    ose::SIGNAL* next = nullptr;
    ose::get_pool_sig_info(upper, nullptr, nullptr, &next);
    while (next) {
      ose::SigInfo info{};
      ose::SIGNAL* at = next;
      int r = ose::get_pool_sig_info(upper, at, &info, &next);
      if (r != 1 && r != 2) break;
      n += info.owner && info.number == lcm::kConnTmo;
    }
    return n;
  };
  size_t before = timers();
  for (bool running : {true, false}) {
    SCOPED_TRACE(running ? "timer running" : "timer signal kept");
    size_t stray = count(layer_evt_bad_generic_lcm);
    run_in(upper, [&](TestLayer&) {
      auto* other = sys::make<TestLayer>(&testIpDescr(), 9, 2, 2);
      ASSERT_NE(other, nullptr);
      if (running) other->l_retryLater(Layer::LR_STATUS);
      sys::destroy(other);
    });
    k.run_for(3 * Layer::kRetryMs);
    EXPECT_EQ(count(layer_evt_bad_generic_lcm), stray);
    EXPECT_EQ(timers(), before);
  }
}

// A running peer is found without a hunt signal: none comes back later,
// when the interface that stacked may be gone already.
TEST_F(LayerStates, ARunningPeerIsFoundWithoutAHuntSignal) {
  lower = start("port");
  upper = start("upper");
  clear_events();
  for (bool wait : {false, true})
    run_in(upper, [&](TestLayer& l) {
      LayerIfIndex hi = kIp2 | 0x1000 | 1;
      if (!wait) l.l_addIf(lii_ifId(hi));  // the layer's own: its hunt would be armed
      EXPECT_EQ(l.l_stack(hi, kVlan2, wait, false, nullptr, nullptr), LSTK_PENDING);
      EXPECT_EQ(l.l_rmIf(lii_ifId(hi)), 0u);
    });
  k.run();
  EXPECT_EQ(count(layer_evt_bad_hunt), 0u);
  EXPECT_EQ(pid_of("ip.2"), upper);
}

// The replay end, the retry timer and the deletion come from the layer's own
// process only: the same signals from another process are dropped, and the
// layer waits for its own replays.
TEST_F(LayerStates, ReplayEndsTimersAndDeletionsFromAnotherProcessAreDropped) {
  lower = start("port");
  upper = start("heldip");
  ASSERT_EQ(stateOf(upper), LS_UNINIT);
  std::vector<std::vector<uint8_t>> forged;
  run_in(upper, [&](TestLayer& l) {
    for (ose::SIGNAL* done : l.tables.held) {
      const uint8_t* b = ose::bytes(done);
      forged.emplace_back(b, b + lcm::smfInited::kSize);  // the layer's own replay ends
    }
  });
  ASSERT_EQ(forged.size(), 2u);
  std::vector<uint8_t> tmo(lcm::connTmo::kSize, 0), del(lcm::delIf::kSize, 0);
  put32(tmo.data(), 0, lcm::kConnTmo);
  put32(tmo.data(), lcm::connTmo::kDest, kIp2);
  put32(del.data(), 0, lcm::kDelIf);
  put32(del.data(), lcm::delIf::kOwn, kIp2 | 0x1005);
  forged.push_back(tmo);
  forged.push_back(del);
  clear_events();
  for (const auto& f : forged) sendFrom(lower, upper, f);
  k.run();
  EXPECT_EQ(stateOf(upper), LS_UNINIT);
  for (const auto& f : forged) {
    char text[80];
    snprintf(text, sizeof text, "ip.2 dropping LCM 0x%x from process %x", ose::wire::get32(f.data(), 0), lower);
    EXPECT_TRUE(infoSaid(text)) << text;
  }
  EXPECT_EQ(count(layer_evt_invalid_delete_if), 0u);
}

// Out of buffers, an attach without a notice of its own fails and the layer
// lives on: its error handler survives the refusal.
TEST_F(Refusals, ALayerOutOfBuffersSurvivesARefusedAttach) {
  upper = start("upper");
  ose::OSATTREF ref = 1;
  run_in(upper, [&](TestLayer&) {
    std::vector<ose::SIGNAL*> held;
    while (ose::SIGNAL* s = nalloc(4, 0x7B00)) held.push_back(s);
    ref = ose::attach(nullptr, mgmt);
    for (ose::SIGNAL*& s : held) ose::free_buf(&s);
  });
  EXPECT_EQ(ref, 0u);
  EXPECT_EQ(pid_of("ip.2"), upper);
}

TEST_F(Refusals, InterfacesHuntingOneAbsentPeerShareOneHunt) {
  upper = start("upper");
  size_t buffers = k.live_buffers();
  uint32_t notFound = 0;
  run_in(upper, [&](TestLayer& l) {
    for (uint32_t i = 1; i <= 300; ++i) {
      l.l_addIf(lifid_make(LIF_DNLINK, i));
      LayerIfIndex hi = kIp2 | 0x1000 | i;
      notFound += l.l_stack(hi, LayerIfIndex{0x40031000}, false, false, nullptr, nullptr) == LSTK_NOT_FOUND;
    }
  });
  k.run();
  EXPECT_EQ(notFound, 300u);
  EXPECT_LE(k.live_buffers(), buffers + 10);  // one hunt armed, not one per interface
  start("upper", 3);
  uint32_t connected = 0;
  run_in(upper, [&](TestLayer& l) { connected = l.l_numIfs(LIF_DNLINK, LCS_CONNECTED); });
  EXPECT_EQ(connected, 300u);
}

}  // namespace
