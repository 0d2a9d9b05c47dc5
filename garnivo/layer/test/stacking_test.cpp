/*
 * Joins test layers into stacks and checks what each end, the tables and the requester see while a
 * stacking succeeds, waits, fails or is undone. The upper layer hunts for the lower one by process
 * name, sends it a connect request from a downlink, and becomes connected when the response
 * arrives. l_stack returns a result at once; after LSTK_PENDING one later answer goes to the
 * TestRequest through the callback. A two-second timer reports attempts that are still open. The
 * tests mostly start the layers, act through run_in or by raw signals, let the kernel run, and
 * only then read the state. Peers that stay silent or forge signals are played by Recorder
 * processes.
 */
#include <gtest/gtest.h>

#include <memory>

#include "board.h"
#include "peers/recorder.h"

namespace {

// The low 16 bits are the interface: 0x1001 is downlink 1 and 0x2001 is uplink 1. The upper half
// names the layer, so an index is the layer's index combined with the interface id.
constexpr LayerIfIndex kIp2 = 0x40020000, kIp2Dn1 = 0x40021001, kVlan2 = 0x50020000, kVlan2Up1 = 0x50022001;
constexpr LayerIfId kDn1 = 0x1001, kUp1 = 0x2001;

// A copy of one interface's connection data. State 99 belongs to no real connection state and
// remains when the interface was not found, which lets a test check that an interface is gone.
struct Conn {
  LayerConnState state = static_cast<LayerConnState>(99);
  LayerIfIndex rem = 0;
  ose::PROCESS pid = 0;
};

struct Stacking : Board {
  ose::PROCESS upper = 0, lower = 0;

  // Reads the interface inside the layer's own process and copies the values out, so no pointer
  // into the layer is kept once the closure has ended.
  Conn conn(ose::PROCESS pid, LayerIfId id) {
    Conn c;
    run_in(pid, [&](TestLayer& l) {
      if (LayerIf* lif = l.l_findIf(id)) c = {lif->lif_connState, lif->lif_remIf, lif->lif_remPid};
    });
    return c;
  }
  // Without a request no callback is passed and only the returned result can be checked. The
  // request is handed on by pointer, so it has to live until the last run in which an answer could
  // come.
  uint32_t stack(ose::PROCESS pid, const char* hi, const char* lo, TestRequest* rq, bool save = false) {
    uint32_t r = 0;
    run_in(pid, [&](TestLayer& l) { r = l.l_stack(hi, lo, false, save, rq ? test_stack_cb : nullptr, rq); });
    return r;
  }
  // ip.2.1 connected to vlan.2.1.
  void connectPair() {
    // The lower layer starts first so that the hunt finds it at once. A failing ASSERT in here
    // leaves only this helper, and the calling test goes on.
    lower = start("lower");
    upper = start("upper");
    stack(upper, "ip.2", "vlan.2", nullptr);
    k.run();
    ASSERT_EQ(conn(upper, kDn1).state, LCS_CONNECTED);
    ASSERT_EQ(conn(lower, kUp1).state, LCS_CONNECTED);
  }
  // Builds a zeroed signal with its number in the first word and the given words at their offsets.
  // A word that does not fit is left out, which allows signals that are deliberately cut short.
  static std::vector<uint8_t> signal(ose::SIGSELECT no, size_t size, std::initializer_list<std::pair<size_t, uint32_t>> words) {
    std::vector<uint8_t> b(size, 0);
    ose::wire::put32(b.data(), 0, no);
    for (auto [off, w] : words)
      if (off + 4 <= size) ose::wire::put32(b.data(), off, w);
    return b;
  }
};

TEST_F(Stacking, HuntConnectRequestAndResponseJoinTheLayers) {
  lower = start("lower");
  upper = start("upper");
  TestRequest rq;
  // Pending is only the returned result. The signals travel during the run that follows, and the
  // final LSTK_DONE reaches the request through the callback.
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
  // The walk starts at 0, 0 and continues from the pair it returned last. It yields the layer over
  // its own downlink first, then that downlink over the foreign layer.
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
  // Counted after the run, because the refusal has to arrive before the new downlink can go.
  uint32_t downlinks = 0;
  run_in(upper, [&](TestLayer& l) { downlinks = l.l_numIfs(LIF_DNLINK); });
  EXPECT_EQ(downlinks, 1u);  // the downlink made for the refused stacking is gone again

  // Unstacking disconnects both ends and deregisters the row.
  uint32_t r = 1;
  // The rows are copied in the same closure as the call, before the peer has handled anything: the
  // row is deregistered at once and does not wait for the other end.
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
  // The test table keeps a row for each call, so deregistering adds a second row that is switched
  // off and leaves the first in place.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows[1].on);
}

TEST_F(Stacking, RefusedRequestsAndBadNames) {
  lower = start("lower");
  upper = start("upper");
  // The two names are judged separately, hence different results for "vlan.x" and "ip.". A
  // well-formed name of a foreign layer, such as ip.3 here, is not found, and eth fails because no
  // descriptor is registered for it.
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
  // The higher index is passed by reference: it goes in as ip.2 and comes back as the downlink
  // that was made. The result starts at 1 so that a closure that did not run cannot pass for
  // success.
  uint32_t r = 1;
  run_in(upper, [&](TestLayer& l) { r = l.l_stack(hi, LayerIfIndex{0x40021005}, false, true, nullptr, nullptr); });
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(hi, 0x40021005u);
  EXPECT_EQ(conn(upper, lifid_make(LIF_DNLINK, 5)).state, LCS_DISCONNECTED);

  // Requests sent straight to the VLAN: from a socket layer, and to direction 0.
  clear_events();
  peers::Recorder peer(k, "peer");
  // The first target is uplink 0, which stands for whichever uplink the layer picks; the second
  // has no direction bits. Both are answered with the sender's index at 8, so the requester can
  // match the refusal to its interface.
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
  // Direction downlink with number 0 leaves the number to the layer. l_stack writes the chosen
  // index back into hi.
  LayerIfIndex hi = kIp2 | 0x1000;
  uint32_t r = 0;
  run_in(upper, [&](TestLayer& l) { r = l.l_stack(hi, kVlan2, false, true, test_stack_cb, &replayed); });
  EXPECT_EQ(r, LSTK_PENDING);
  // 1990 ms and then 20 ms bracket the first expiry at 2000 ms: nothing is answered before it, and
  // exactly one pending report after it.
  k.run_for(1990);
  EXPECT_TRUE(replayed.answers.empty());
  k.run_for(20);
  EXPECT_EQ(replayed.answers, std::vector<uint32_t>{LSTK_PENDING});
  // This brings the time to 8010 ms, just past the fourth expiry. The timer goes on reporting
  // events, but the requester must not be answered again.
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
  // The late connection is not answered, because the pending report already closed the request.
  EXPECT_EQ(replayed.answers.size(), 1u);
  clear_events();
  // Five seconds cover more than two timer periods, so a timer left running after the connection
  // would show up as an event.
  k.run_for(5000);
  EXPECT_EQ(count(layer_evt_connect_timedout_hunting_debug) + count(layer_evt_connect_timedout_hunting), 0u);
}

TEST_F(Stacking, ASilentPeerGetsOneRequestWhileTheTimerReports) {
  upper = start("upper");
  // The recorder carries the peer's process name, so the hunt succeeds and the request goes out,
  // but nothing answers it. That separates a silent peer from an absent one.
  peers::Recorder silent(k, "vlan.2");
  TestRequest rq;
  EXPECT_EQ(stack(upper, "ip.2", "vlan.2", &rq), LSTK_PENDING);
  k.run_for(7000);
  size_t requests = 0;
  for (const peers::Reply& r : silent.log()) requests += r.number == lcm::kConnRqst;
  EXPECT_EQ(requests, 1u);  // the timer never sends the request again
  // Expiries at 2, 4 and 6 seconds fall into the 7000 ms. They use a different event from the one
  // for a peer that was never found.
  EXPECT_EQ(count(layer_evt_connect_timedout_hunting), 3u);
  EXPECT_EQ(rq.answers, std::vector<uint32_t>{LSTK_PENDING});
  auto req = silent.wait_for(lcm::kConnRqst, 0);
  ASSERT_TRUE(req);
  // The request goes to uplink 0 of the VLAN, names the asking downlink at 12 and carries the
  // asker's process id at 16.
  EXPECT_EQ(req->u32(8), kVlan2 | 0x2000u);
  EXPECT_EQ(req->u32(12), kIp2Dn1);
  EXPECT_EQ(req->u32(16), upper);

  // A response from elsewhere is reported and ignored; the peer's own connects.
  std::vector<uint8_t> resp(20, 0);
  ose::wire::put32(resp.data(), 0, lcm::kConnResp);
  ose::wire::put32(resp.data(), 8, kIp2Dn1);
  ose::wire::put32(resp.data(), 12, kVlan2Up1);
  peers::Recorder stranger(k, "stranger");
  // The same bytes are sent twice and only the sender differs, so it is the sending process, not
  // the indexes inside, that decides whether a response is taken.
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
  // Unlike a replayed row, this request does not wait for the peer: the result itself is the
  // answer, and the callback must stay silent afterwards or the requester would hear twice.
  EXPECT_EQ(stack(upper, "ip.2", "vlan.2", &rq), LSTK_NOT_FOUND);
  k.run_for(5000);
  EXPECT_TRUE(rq.answers.empty());  // answered by the result alone
  EXPECT_EQ(count(layer_evt_connect_timedout_hunting_debug), 0u);
  // The start value 9 shows that the closure ran. Zero means that the downlink made for the failed
  // stacking was removed again.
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
    // The delay blocks the layer inside the closure beyond the 2000 ms expiry, so the timer signal
    // waits in its queue and is taken only after the unstacking has ended the attempt.
    ose::delay(2100);  // the timer's signal is queued meanwhile
    EXPECT_EQ(l.l_unstack(hi, kVlan2, false, false), 0u);
    // Sampled inside the closure to prove that the unstacking itself gave the answer, not a signal
    // handled later.
    answersAtUnstack = rq.answers.size();
  });
  k.run_for(6000);
  run_in(upper, [&](TestLayer& l) { saved = l.tables.saved; });
  EXPECT_EQ(answersAtUnstack, 1u);
  EXPECT_EQ(rq.answers, std::vector<uint32_t>{LSTK_NOT_FOUND});
  // Saving was asked for, but the rows are stored only when the pending state is reported or the
  // stacking succeeds; a stale expiry must do neither.
  EXPECT_TRUE(saved.empty());
  EXPECT_EQ(count(layer_evt_connect_timedout_hunting_debug), 0u);
}

TEST_F(Stacking, ADownlinkRemovedWhileItsStackingWaitsAnswersOnce) {
  upper = start("upper");
  TestRequest rq{.replayed = true};
  run_in(upper, [&](TestLayer& l) {
    LayerIfIndex hi = kIp2 | 0x1000;
    EXPECT_EQ(l.l_stack(hi, kVlan2, false, false, test_stack_cb, &rq), LSTK_PENDING);
    // hi now holds the number that l_stack chose, so this removes the very downlink whose hunt is
    // open. The removal has to close the request, since its later expiry finds no interface.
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

  // The board starts the killed layer again under the same name but with a new process id. The
  // upper layer made the connection, so it is the end that hunts again.
  ose::kill_proc(lower);
  k.run();
  // The old process id is of no use after the kill, so the new one is looked up by name and must
  // differ.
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
  // The restarted layer began without a connection; its uplink can know ip.2.1 only from a fresh
  // connect request.
  EXPECT_EQ(conn(restarted, lifid_make(LIF_UPLINK, 1)).rem, kIp2Dn1);
}

TEST_F(Stacking, PreShutdownSuppressesTheDetachEvent) {
  for (bool announced : {false, true}) {
    SCOPED_TRACE(announced);
    // The second pass meets the layers of the first, with the killed upper one restarted, so they
    // are looked up by name and started only when absent.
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
      // The reply and the run that follows come before the kill, so that the announcement has been
      // handled by the time the lower layer learns of the death.
      EXPECT_TRUE(spa.wait_for(kSpaPreShutdownReply, 100));
      k.run();
    }
    ose::kill_proc(upper);
    k.run();
    EXPECT_EQ(count(layer_evt_rxd_layer_detach), announced ? 0u : 1u);
    // Only the event is suppressed. The uplink must be released in both passes, or the next
    // stacking would find it in use.
    EXPECT_EQ(conn(lower, lifid_make(LIF_UPLINK, 1)).state, LCS_DISCONNECTED);
  }
}

TEST_F(Stacking, ControlSignalsShorterThanTheirLayoutAreDroppedUnread) {
  connectPair();
  clear_events();
  for (ose::SIGSELECT no : {lcm::kHunt, lcm::kDetach, lcm::kSmfInited, lcm::kConnRqst, lcm::kConnResp, lcm::kConnTmo,
                            lcm::kDisconnect, lcm::kGetStatus, lcm::kLinkState, lcm::kDelIf, lcm::kHalDetach,
                            lcm::kPreShutdown}) {
    // One byte below the required size is the closest case that must still be dropped.
    size_t size = lcm::layoutSize(no) - 1;
    // The interface index is placed at 4 and at 8, as a timer carries its destination at 4 and
    // other control signals at 8. With the real peer as sender, only the length is left as a
    // reason to drop the signal.
    sendFrom(lower, upper, signal(no, size, {{4, kIp2Dn1}, {8, kIp2Dn1}}));
    k.run();
    char text[80];
    snprintf(text, sizeof text, "ip.2 dropping LCM 0x%x of %u bytes", no, static_cast<unsigned>(size));
    EXPECT_TRUE(infoSaid(text)) << text;
  }
  EXPECT_EQ(conn(upper, kDn1).state, LCS_CONNECTED);
  EXPECT_EQ(count(layer_evt_ignore_linkstate) + count(layer_evt_bad_generic_lcm), 0u);

  // Counted entries: a count that the signal does not hold, or that overflows.
  ose::SIGNAL* s = ose::alloc(72 + 36 * 2, lcm::kLayerStatus);
  // The signal has 144 bytes: 72 before the entries and two entries of 36, an exact fit. Three
  // entries would need 180.
  EXPECT_TRUE(lcm::fitsEntries(s, 72, 2, 36));
  EXPECT_FALSE(lcm::fitsEntries(s, 72, 3, 36));
  // In size_t arithmetic this count times 36 wraps around to minus 36; added to 72 that gives 36,
  // which would seem to fit. The check must therefore not rest on the plain product.
  EXPECT_FALSE(lcm::fitsEntries(s, 72, SIZE_MAX / 2, 36));
  // With no entries at all, the start at 200 already lies beyond the 144 bytes.
  EXPECT_FALSE(lcm::fitsEntries(s, 200, 0, 36));
  ose::free_buf(&s);
}

TEST_F(Stacking, ForgedControlSignalsChangeNothing) {
  connectPair();
  lower = pid_of("vlan.2");
  clear_events();
  peers::Recorder forger(k, "forger");
  using namespace lcm;
  // Death notices from live processes (a stranger, the peer itself); a
  // disconnect with the delete flag, a deletion, a pre-shutdown and a status
  // request, all from a stranger naming the right indexes.
  forger.send(upper, signal(kDetach, detach::kSize, {{8, kIp2}, {12, kVlan2}, {16, lower}}));
  // The peer itself is the sender here, yet a notice of its death is false while it lives, so the
  // right process id is not enough.
  sendFrom(lower, upper, signal(kDetach, detach::kSize, {{8, kIp2}, {12, kVlan2}, {16, lower}}));
  forger.send(upper, signal(kDisconnect, disconnect::kSize, {{8, kIp2Dn1}, {12, kVlan2Up1}, {16, 0x01000000}}));
  forger.send(upper, signal(kDelIf, delIf::kSize, {{8, kIp2Dn1}, {12, kIp2Dn1}}));
  forger.send(lower, signal(kPreShutdown, preShutdown::kSize, {{8, kVlan2Up1}}));
  forger.send(upper, signal(kGetStatus, getStatus::kSize, {{8, kIp2 | 0xFFFF}}));
  k.run();
  Conn c = conn(upper, kDn1);
  EXPECT_EQ(c.state, LCS_CONNECTED);
  EXPECT_EQ(c.pid, lower);
  EXPECT_EQ(conn(lower, kUp1).state, LCS_CONNECTED);
  EXPECT_EQ(count(layer_evt_rxd_layer_detach), 0u);
  EXPECT_FALSE(forger.wait_for(kLayerStatus, 0));
  // Starts at a value that is neither outcome, so a closure that did not run would be noticed.
  uint8_t announced = 9;
  run_in(lower, [&](TestLayer& l) { announced = l.l_findIf(kUp1)->lif_peerPreShutdown; });
  EXPECT_EQ(announced, 0u);

  // A real death notice whose process id field names the peer: the dead
  // process is its sender, not the peer.
  auto* bystander = new peers::Recorder(k, "bystander");
  // The process id is kept aside because the recorder is deleted before the checks.
  ose::PROCESS dying = bystander->pid();
  run_in(upper, [&](TestLayer& l) {
    ose::SIGNAL* d = make_detach(kDetach, l.ifIndex, uint32_t{kVlan2} , lower);
    // The attached signal comes back to the upper layer when the bystander dies, with the
    // bystander as its sender. The notice is thus a real one, although its fields name the peer.
    ose::attach(&d, dying);
  });
  delete bystander;
  k.run();
  EXPECT_EQ(conn(upper, kDn1).state, LCS_CONNECTED);
  EXPECT_EQ(count(layer_evt_rxd_layer_detach), 0u);

  // The peer's own disconnect with the delete flag is taken.
  sendFrom(lower, upper, signal(kDisconnect, disconnect::kSize, {{8, kIp2Dn1}, {12, kVlan2Up1}, {16, 0x01000000}}));
  k.run();
  // The same signal from the forger changed nothing. 99 is the default of Conn and means that the
  // lookup no longer finds the downlink.
  EXPECT_EQ(conn(upper, kDn1).state, 99u);  // removed
}

TEST_F(Stacking, AForgedAgentDeathNoticeDoesNotKillTheLayer) {
  ose::PROCESS port = start("halport");
  ASSERT_NE(port, 0u);
  peers::Recorder forger(k, "forger");
  forger.send(port, signal(lcm::kHalDetach, lcm::detach::kSize, {{8, kVlan2}, {12, lcm::hunt::kHal}, {16, 0}}));
  k.run();
  // A layer that died would be gone or restarted under another process id, so an equal id proves
  // that it lived through the notice.
  EXPECT_EQ(pid_of("vlan.2"), port);
}

TEST_F(Stacking, RemovingAConnectedDownlinkDisconnectsItsPeer) {
  connectPair();
  // The layer's own pair (ip.2, ip.2.1) removed, as the stack table's remove does.
  uint32_t r = 1;
  std::vector<LayerIfIndex> removed;
  run_in(upper, [&](TestLayer& l) {
    // Naming the layer over its own downlink removes the interface, whereas naming the peer below
    // it ends only the connection.
    r = l.l_unstack(kIp2, kIp2Dn1, false, true);
    removed = l.tables.cfgRemoved;
  });
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(removed, std::vector<LayerIfIndex>{kIp2Dn1});  // its stored configuration goes with it
  k.run();
  // The disconnect has to reach the VLAN and free its uplink; otherwise the stacking that follows
  // would be refused as in use.
  EXPECT_EQ(conn(lower, kUp1).state, LCS_DISCONNECTED);
  TestRequest rq;
  EXPECT_EQ(stack(upper, "ip.2", "vlan.2", &rq), LSTK_PENDING);
  k.run();
  EXPECT_EQ(rq.answers, std::vector<uint32_t>{LSTK_DONE});
  EXPECT_EQ(conn(upper, kDn1).state, LCS_CONNECTED);

  // After a disconnect, stacking the interface onto its former peer again connects it.
  run_in(upper, [&](TestLayer& l) { r = l.l_unstack("ip.2.1", nullptr, false); });
  k.run();
  ASSERT_EQ(conn(upper, kDn1).state, LCS_DISCONNECTED);
  TestRequest again;
  // The VLAN uplink still remembers ip.2.1 after a disconnect. Since it is no longer connected,
  // that memory must not block a new handshake, which starts again as pending.
  EXPECT_EQ(stack(upper, "ip.2.1", "vlan.2", &again), LSTK_PENDING);
  k.run();
  EXPECT_EQ(again.answers, std::vector<uint32_t>{LSTK_DONE});
  EXPECT_EQ(conn(upper, kDn1).state, LCS_CONNECTED);
  EXPECT_EQ(conn(lower, kUp1).state, LCS_CONNECTED);
}

TEST_F(Stacking, AQueuedDeletionSparesAnInterfaceTakenAgain) {
  connectPair();
  // A second stacking is refused (the VLAN uplink is in use); its downlink
  // ip.2.2 is queued for deletion. Before the deletion is taken, a stacking
  // made with the layer's index takes the first free-or-idle downlink again.
  run_in(upper, [&](TestLayer& l) {
    LayerIfIndex hi = kIp2 | 0x1000;
    EXPECT_EQ(l.l_stack(hi, kVlan2, false, false, nullptr, nullptr), LSTK_PENDING);
    // Downlink 1 is connected, so the layer chooses 2 and reports it through hi.
    EXPECT_EQ(hi, kIp2 | 0x1002);
    // The refusal arrives, and the 0xD0C it queues stays queued while this job runs.
    static const ose::SIGSELECT sel[] = {1, lcm::kConnResp};
    // The selection lists one signal number, so this receive takes the refusal alone and leaves
    // whatever else arrives in the queue. It is then passed to the layer's control handler by
    // hand.
    ose::SIGNAL* resp = ose::receive_w_tmo(1000, sel);
    ASSERT_TRUE(resp);
    l.l_rxCtl(resp);
    LayerIf* idle = l.l_findIf(LayerIfId{0x1002});
    ASSERT_TRUE(idle && idle->lif_connState == LCS_DISCONNECTED);
    // Naming the idle downlink as the lower end claims it for the layer again. This happens while
    // its deletion is still queued, so the deletion has to check for the claim when it is taken.
    LayerIfIndex own = kIp2;
    EXPECT_EQ(l.l_stack(own, kIp2 | 0x1002, false, false, nullptr, nullptr), LSTK_DONE);
  });
  k.run();
  uint32_t downlinks = 0;
  run_in(upper, [&](TestLayer& l) { downlinks = l.l_numIfs(LIF_DNLINK); });
  // ip.2.1 from the pair and the reclaimed ip.2.2 must both be left.
  EXPECT_EQ(downlinks, 2u);
  EXPECT_EQ(conn(upper, LayerIfId{0x1002}).state, LCS_DISCONNECTED);
}

TEST_F(Stacking, NarrowedReceiveSelectionsHoldConnectRequestsUntilRestored) {
  lower = start("lower");
  upper = start("upper");
  // A negative count turns a selection into an exclusion: every signal is received except those
  // listed. Both lists name the connect request, so neither receive may take it.
  static const ose::SIGSELECT prio[] = {static_cast<ose::SIGSELECT>(-2), lcm::kPdu, lcm::kConnRqst};
  static const ose::SIGSELECT any[] = {static_cast<ose::SIGSELECT>(-1), lcm::kConnRqst};
  run_in(lower, [&](TestLayer& l) { l.l_setRecvSel(prio, any); });
  stack(upper, "ip.2", "vlan.2", nullptr);
  k.run();
  // The request has been sent but lies unread in the lower layer's queue. It is not lost, and
  // restoring the selections is enough to complete the connection without a second request.
  EXPECT_EQ(conn(upper, kDn1).state, LCS_CONNECTING);
  run_in(lower, [&](TestLayer& l) { l.l_restoreRecvSel(); });
  k.run();
  EXPECT_EQ(conn(upper, kDn1).state, LCS_CONNECTED);
}

TEST_F(Stacking, APeerThatDiesOrDisconnectsAnswersAPendingStackingOnce) {
  upper = start("upper");
  for (bool dies : {true, false}) {
    SCOPED_TRACE(dies);
    auto silent = std::make_unique<peers::Recorder>(k, "vlan.2");
    TestRequest rq;
    // Naming ip.2.1 makes the downlink when it does not exist, so both passes work on the same
    // interface.
    ASSERT_EQ(stack(upper, "ip.2.1", "vlan.2", &rq), LSTK_PENDING);
    // 500 ms is enough to reach the connecting state and well short of the two-second expiry, so
    // no pending report can have closed the request before the peer goes.
    k.run_for(500);
    ASSERT_EQ(conn(upper, kDn1).state, LCS_CONNECTING);
    if (dies) {
      silent.reset();
    } else {
      silent->send(upper, signal(lcm::kDisconnect, lcm::disconnect::kSize, {{8, kIp2Dn1}, {12, kVlan2 | 0x2000}}));
    }
    // The wait spans two expiries. Either one would add a second answer if the request were still
    // held.
    k.run_for(5000);
    EXPECT_EQ(rq.answers, std::vector<uint32_t>{LSTK_NOT_FOUND});
    silent.reset();
    // Ends whatever attempt is still open on the downlink, so that the next pass does not start
    // with an old hunt or timer.
    run_in(upper, [&](TestLayer& l) { l.l_unstack("ip.2.1", nullptr, false); });
    k.run();
  }
}

TEST_F(Stacking, ATimerQueuedBeforeANewAttemptIsNotTheNewAttempts) {
  upper = start("upper");
  TestRequest first{.replayed = true}, second{.replayed = true};
  run_in(upper, [&](TestLayer& l) {
    LayerIfIndex hi = kIp2 | 0x1000;
    EXPECT_EQ(l.l_stack(hi, kVlan2, false, false, test_stack_cb, &first), LSTK_PENDING);
    // The second attempt begins at 2100 ms on the same interface, with the first one's expiry
    // already in the queue. Its own expiry is due at 4100.
    ose::delay(2100);  // the first attempt's expiry is queued meanwhile
    EXPECT_EQ(l.l_unstack(hi, kVlan2, false, false), 0u);
    EXPECT_EQ(l.l_stack(hi, kVlan2, false, false, test_stack_cb, &second), LSTK_PENDING);
  });
  // This reaches 4000 ms. The queued expiry has been taken by now, and an answer here would mean
  // that it was charged to the wrong attempt.
  k.run_for(1900);
  EXPECT_TRUE(second.answers.empty());
  // At 4200 ms the second attempt's own timer has expired, which gives its single pending answer.
  k.run_for(200);
  EXPECT_EQ(second.answers, std::vector<uint32_t>{LSTK_PENDING});
}

}  // namespace
