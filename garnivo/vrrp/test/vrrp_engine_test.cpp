// The engine: the receive checks and their counters and events, the answer
// of a backup and of a master to advertisements, the timers and the
// advertisements sent, the interface events and the redundancy reports, on
// the fake IP layer and the kernel's virtual clock.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "vrrp_fake_host.h"

namespace {

using namespace vrrp;
using namespace vrrp::test;
using ose::wire::get16;
using ose::wire::get32;

// kIf is below kIf2 and kOwn below kPeer; the map order and the tie-break between equal priorities
// depend on that.
constexpr LayerIfIndex kIf = 0x20000005, kIf2 = 0x20000006;
constexpr uint32_t kOwn = 0x0A000001, kPeer = 0x0A000002, kVip = 0x0A000064;

// Every counter an advertisement can move: the engine's three, then the router's twelve.
std::array<uint32_t, 15> counters(const Vrrp& v, const VrrpVirtRouter& r) {
  // The order here must be that of enum Counter, because the check test uses the enumerators as
  // indexes into this array.
  return {v.checksumErrors,   v.versionErrors,    v.vrIdErrors,      r.becomeMaster,    r.advertiseRcvd,
          r.advIntervalErrors, r.authFailures,    r.ipTtlErrors,     r.priorityZeroRcvd, r.priorityZeroSent,
          r.invalidTypeRcvd,  r.addressListErrors, r.invalidAuthType, r.authTypeMismatch, r.packetLengthErrors};
}
// Each value is a position in the array from counters(); a counter added to one must be added at
// the same place in the other.
enum Counter { kCksum, kVersion, kVrid, kBecome, kRcvd, kInterval, kAuthFail, kTtl, kPrio0Rcvd, kPrio0Sent,
               kType, kAddrList, kInvalidAuth, kAuthMismatch, kLength };

// Starts each test with VRID 1 as a backup on kIf holding kVip, and with no events recorded, so
// that event counts begin at zero.
struct VrrpEngineChecks : ::testing::Test {
  World w;
  Node& n = w.node();
  VrrpVirtRouter* r = nullptr;
  void SetUp() override {
    n.host.iface(kIf, {kOwn});
    r = n.router(kIf, 1, {kVip});
    ASSERT_EQ(r->state, kBackup);
    w.clearEvents();
  }
  // The packet handed over with only its first `keep` bytes inside the
  // packet header's end; the rest lies in the buffer beyond it.
  void deliverCut(const std::vector<uint8_t>& ip, size_t keep) {
    // Engine calls run inside n.in(). The PDU is handed over with the call, which reports it as
    // taken even when the packet is bad, so nothing is freed here.
    n.in([&] {
      PduSig* p = makePdu(ip);
      // The end is measured from the same base as the headroom, so keep = 32 gives an end of 40 +
      // 32 = 72 and 32 present bytes from the IP header on.
      ose::wire::put32(p, pdu::kEnd, pdu::kHeadroom + static_cast<uint32_t>(keep));
      EXPECT_TRUE(vrrp_rxPdu(n.v, p, kIf));
    });
  }
};

// One altered advertisement and all that it may change: counters, event, reason and whether the
// sender is accepted as master. What a row leaves out must stay unchanged.
struct Case {
  const char* name;
  std::function<void(Adv&)> make;
  std::vector<Counter> moved;  // besides none: the counters that go to 1
  const EventRecord* event;    // raised once, or null
  const char* reason;          // the discard's reason
  bool accepted;
  // A value of 0 or more sends the packet through deliverCut instead of n.deliver, so the buffer
  // holds more than the packet header admits.
  int keep = -1;  // bytes inside the packet header's end; -1: all
};

// The rows also fix where checking stops. Checksum, version and VRID failures leave advertiseRcvd
// alone, while the later checks count the packet as received and then count their own error.
TEST_F(VrrpEngineChecks, EachCheckCountsAndRaisesItsOwnAndDropsThePacket) {
  const Case cases[] = {
      {"good", [](Adv&) {}, {kRcvd}, nullptr, "", true},
      {"bad checksum", [](Adv& a) { a.badChecksum = true; }, {kCksum}, &vrrpevt_invalid_cksum, "", false},
      // The bytes that would complete it lie past the packet's end, in the buffer.
      {"data ends inside the message", [](Adv&) {}, {kCksum}, &vrrpevt_invalid_cksum, "", false, 32},
      // The whole message is there, but the IP header does not count it.
      {"IP length ends inside the message", [](Adv& a) { a.ipTotal = 32; }, {kRcvd, kLength},
       &vrrpevt_advertisement_discarded, "length error", false},
      {"no count byte", [](Adv&) {}, {kCksum}, &vrrpevt_invalid_cksum, "", false, 23},
      {"IP header past the data",
       [](Adv& a) {
         // A header length of 15 words claims 60 bytes while only 40 are there, so the message
         // would begin beyond the data.
         a.ihl = 15;
         a.cutTo = 40;
       }, {kCksum}, &vrrpevt_invalid_cksum, "", false},
      {"count beyond the addresses", [](Adv& a) { a.count = 2; }, {kCksum}, &vrrpevt_invalid_cksum, "", false},
      {"version 3", [](Adv& a) { a.versionType = 0x31; }, {kVersion}, &vrrpevt_invalid_version, "", false},
      {"unknown VRID", [](Adv& a) { a.vrid = 9; }, {kVrid}, &vrrpevt_unknown_vrid, "", false},
      {"TTL 64", [](Adv& a) { a.ttl = 64; }, {kRcvd, kTtl}, &vrrpevt_advertisement_discarded, "invalid TTL", false},
      {"type 2", [](Adv& a) { a.versionType = 0x22; }, {kRcvd, kType}, &vrrpevt_advertisement_discarded,
       "invalid packet type", false},
      {"simple text authentication", [](Adv& a) { a.authType = 1; }, {kRcvd, kAuthMismatch},
       &vrrpevt_advertisement_discarded, "authentication type", false},
      {"IP header authentication", [](Adv& a) { a.authType = 2; }, {kRcvd, kAuthMismatch},
       &vrrpevt_advertisement_discarded, "authentication type", false},
      {"unknown authentication", [](Adv& a) { a.authType = 7; }, {kRcvd, kInvalidAuth},
       &vrrpevt_advertisement_discarded, "authentication type", false},
      {"interval 2", [](Adv& a) { a.interval = 2; }, {kRcvd, kInterval}, &vrrpevt_advertisement_discarded,
       "interval mismatch", false},
      {"more addresses", [](Adv& a) { a.addrs = {kVip, kVip + 1}; }, {kRcvd, kAddrList},
       &vrrpevt_advertisement_discarded, "IP address error", false},
      {"another address", [](Adv& a) { a.addrs = {kVip + 1}; }, {kRcvd, kAddrList}, &vrrpevt_advertisement_discarded,
       "IP address error", false},
      // An address owner is followed whatever its list.
      {"owner with another address",
       [](Adv& a) {
         // Priority 255 marks the address owner. The mismatch is still counted, but no discard is
         // raised and the sender becomes the known master.
         a.priority = 255;
         a.addrs = {kVip + 1};
       },
       {kRcvd, kAddrList}, nullptr, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new router for each.
    n.in([&] {
      // The router is stopped before it is deleted, and both happen in one call into the engine's
      // process.
      n.v->stopVirtualRouter(*r);
      n.v->deleteVirtualRouter(kIf, 1);
    });
    // The old pointer died with the deleted router, so r has to be taken anew before anything
    // reads it.
    r = n.router(kIf, 1, {kVip});
    w.clearEvents();
    // The three engine counters run on from case to case while the router's own begin again, so
    // only differences can be compared.
    const auto before = counters(*n.v, *r);
    Adv a;
    a.src = kPeer;
    c.make(a);
    const std::vector<uint8_t> ip = a.bytes();
    if (c.keep >= 0)
      deliverCut(ip, c.keep);
    else
      n.deliver(kIf, ip);
    auto after = counters(*n.v, *r);
    // Starts at all zeros, so a counter that moves without being listed in the row fails the test
    // as well.
    std::array<uint32_t, 15> want{};
    for (Counter k : c.moved) want[k] = 1;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(after[i] - before[i], want[i]) << "counter " << i;
    // A new backup knows no master and holds 0; only an accepted advertisement stores its source
    // address here.
    EXPECT_EQ(r->masterIpAddr, c.accepted ? kPeer : 0u);
    const EventRecord* all[] = {&vrrpevt_invalid_cksum, &vrrpevt_invalid_version, &vrrpevt_unknown_vrid,
                                &vrrpevt_advertisement_discarded};
    // Each event is counted, not just the expected one, so a packet that raises two of them fails
    // its row.
    for (const EventRecord* e : all) EXPECT_EQ(w.count(*e), e == c.event ? 1u : 0u) << std::hex << e->id;
    // Only the discard event carries a reason. Its text is read at offset 104; the string at 84 is
    // merely required not to be empty.
    if (c.event == &vrrpevt_advertisement_discarded) {
      RaisedEvent d = w.last(vrrpevt_advertisement_discarded);
      EXPECT_EQ(d.u32(80), 1u);
      EXPECT_FALSE(d.str(84).empty());
      EXPECT_EQ(d.str(104), c.reason);
    }
  }
}

// The version is the high half of the first message byte, so 0x31 is reported as 3, not as 0x31.
TEST_F(VrrpEngineChecks, TheEventsNameTheVersionAndTheVrid) {
  Adv a;
  a.versionType = 0x31;
  n.deliver(kIf, a.bytes());
  // The version is made valid again so that the second packet fails for its VRID alone.
  a.versionType = 0x21;
  a.vrid = 9;
  n.deliver(kIf, a.bytes());
  EXPECT_EQ(w.last(vrrpevt_invalid_version).u32(80), 3u);
  EXPECT_EQ(w.last(vrrpevt_unknown_vrid).u32(80), 9u);
}

// Each address of the packet is looked up in the router's list, whatever
// its order in the packet and however often it is there.
TEST_F(VrrpEngineChecks, EachAddressIsLookedUpInTheRoutersList) {
  // With kVip these are three neighbouring addresses, so kVip - 1 and c + 1 in the rows lie just
  // outside both ends of the list.
  const uint32_t b = kVip + 1, c = kVip + 2;
  n.in([&] { r->modifyIpAddresses({c, kVip, b}); });
  // Each row has three addresses, as the router has, so the count always fits and only the lookup
  // decides. {b, b, kVip} passes although c is missing, since each entry by itself is found.
  struct {
    std::vector<uint32_t> addrs;
    bool accepted;
  } cases[] = {{{kVip, b, c}, true},  {{c, kVip, b}, true},  {{b, b, kVip}, true},
               {{kVip, b, c + 1}, false}, {{kVip - 1, b, c}, false}, {{c, b, kVip - 1}, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::PrintToString(k.addrs));
    // Cleared for each row; otherwise the address stored by an earlier accepted packet would make
    // a rejected one look accepted.
    r->masterIpAddr = 0;
    const uint32_t errors = r->addressListErrors;
    Adv a;
    a.addrs = k.addrs;
    n.deliver(kIf, a.bytes());
    EXPECT_EQ(r->masterIpAddr, k.accepted ? a.src : 0u);
    EXPECT_EQ(r->addressListErrors - errors, k.accepted ? 0u : 1u);
  }
}

// A packet on another interface finds no router of that VRID there.
TEST_F(VrrpEngineChecks, TheRouterIsLookedUpOnTheReceivingInterface) {
  // The second interface exists but has no router. The default VRID does match the router on kIf,
  // so a lookup by VRID alone would wrongly succeed.
  n.host.iface(kIf2, {0x0A000101});
  n.deliver(kIf2, Adv{}.bytes());
  EXPECT_EQ(n.v->vrIdErrors, 1u);
  EXPECT_EQ(r->advertiseRcvd, 0u);
}

// Whatever arrives, the PDU is freed and the call says it was taken.
TEST_F(VrrpEngineChecks, ShortAndEmptyPacketsAreCountedAsChecksumErrors) {
  // 0, 10 and 19 bytes do not hold an IP header, 20 is a header without a message, and 21 adds a
  // single message byte.
  for (size_t len : {0u, 10u, 19u, 20u, 21u}) {
    SCOPED_TRACE(len);
    std::vector<uint8_t> ip = Adv{}.bytes();
    ip.resize(len);
    n.deliver(kIf, ip);
  }
  // The total is checked once after the loop: five packets, five errors, and none of them reaches
  // the router.
  EXPECT_EQ(n.v->checksumErrors, 5u);
  EXPECT_EQ(r->advertiseRcvd, 0u);
}

// ---- a backup's and a master's answers ----------------------------------------------------

struct VrrpEngineAnswers : ::testing::Test {
  // No router is made here, because the tests need different priorities and preempt settings; only
  // the interface is ready.
  World w;
  Node& n = w.node();
  void SetUp() override { n.host.iface(kIf, {kOwn}); }
  // A foreign master's advertisements, one a second for `secs` seconds.
  void lowerMaster(uint8_t prio, int secs) {
    // Time moves on after each packet, so on return the last one is already 1000 ms old. Callers
    // subtract that second when they work out when a timer is due.
    for (int i = 0; i < secs; ++i) {
      Adv a;
      a.src = kPeer;
      a.priority = prio;
      n.deliver(kIf, a.bytes());
      w.advance(1000);
    }
  }
};

// Advertisements come at 0, 1000 and 2000 ms and the clock then stands at 3000. None restarts the
// timer, so it still ends 3218 ms after the start, made up of three intervals of 1000 plus a skew
// of (256 - 200) * 1000 / 256 = 218.
TEST_F(VrrpEngineAnswers, WithPreemptAHigherBackupIgnoresALowerMasterUntilItsTimerTakesOver) {
  VrrpVirtRouter* r = n.router(kIf, 1, {kVip}, 200, kTrue);
  ASSERT_EQ(r->masterDownInterval, 3218u);
  lowerMaster(100, 3);
  EXPECT_EQ(r->state, kBackup);
  // An ignored master is not recorded either, so the address stays 0.
  EXPECT_EQ(r->masterIpAddr, 0u);
  w.advance(218);  // 3218 ms after the start
  EXPECT_EQ(r->state, kMaster);
  EXPECT_EQ(r->becomeMaster, 1u);
}

// Ten seconds is about three master-down intervals, so the router can still be a backup only if
// the packets keep restarting its timer.
TEST_F(VrrpEngineAnswers, WithoutPreemptEachAdvertisementRestartsTheBackupsTimer) {
  VrrpVirtRouter* r = n.router(kIf, 1, {kVip}, 200, kFalse);
  lowerMaster(100, 10);
  EXPECT_EQ(r->state, kBackup);
  EXPECT_EQ(r->masterIpAddr, kPeer);
  // Silence: the master-down interval after the last one.
  w.advance(3218 - 1000 - 1);
  EXPECT_EQ(r->state, kBackup);
  // The last packet came at 9000 ms, so the timer ends at 12218. The step before reached 12217;
  // this one reaches the exact millisecond.
  w.advance(1);
  EXPECT_EQ(r->state, kMaster);
}

TEST_F(VrrpEngineAnswers, ABackupTakesOverASkewTimeAfterPriorityZero) {
  VrrpVirtRouter* r = n.router(kIf, 1, {kVip});
  // Makes the peer the known master first, with the long timer running, so that the zero has
  // something to shorten.
  lowerMaster(100, 1);
  Adv a;
  a.src = kPeer;
  a.priority = 0;
  n.deliver(kIf, a.bytes());
  EXPECT_EQ(r->priorityZeroRcvd, 1u);
  // At priority 100 the skew is 609 ms. Waiting one millisecond less and then one more shows that
  // the timer was replaced, as the full interval would take 3609 ms.
  w.advance(r->skewTime - 1);
  EXPECT_EQ(r->state, kBackup);
  w.advance(1);
  EXPECT_EQ(r->state, kMaster);
}

TEST_F(VrrpEngineAnswers, AMasterAnswersPriorityZeroAtOnceAndRestartsItsInterval) {
  VrrpVirtRouter* r = n.router(kIf, 1, {kOwn}, 255);
  ASSERT_EQ(r->state, kMaster);
  // Stops in the middle of an interval, so that an answer at once can be told from the regular
  // advertisement due at 2000 ms.
  w.advance(1500);  // adverts at 0 and 1000
  n.host.clear();
  Adv a;
  a.src = kPeer;
  a.priority = 0;
  // Matches the router's own list, so the packet passes the address check and only its priority
  // matters.
  a.addrs = {kOwn};
  n.deliver(kIf, a.bytes());
  auto sent = n.host.sent();
  ASSERT_EQ(sent.size(), 1u);
  // Compared in microseconds: the answer leaves with no time passing, and with the router's own
  // 255 instead of the 0 it received.
  EXPECT_EQ(sent[0].atUs, w.k.now_us());
  EXPECT_EQ(sent[0].bytes[20 + adv::kPriority], 255);
  EXPECT_EQ(r->priorityZeroRcvd, 1u);
  // The next one a whole interval later, not at 2000.
  w.advance(999);
  // The clock stands at 2499 ms, beyond the old due time of 2000, and still only the answer has
  // gone out. The next is due at 1500 + 1000 = 2500.
  EXPECT_EQ(n.host.sent().size(), 1u);
  w.advance(1);
  EXPECT_EQ(n.host.sent().size(), 2u);
  EXPECT_EQ(r->state, kMaster);
}

// While the redundancy state is active the boosted priority is the one
// compared: 100 + 10 beats an advertised 105, unboosted it does not.
TEST_F(VrrpEngineAnswers, AdvertisementsAreComparedWithTheBoostedPriority) {
  for (bool active : {true, false}) {
    SCOPED_TRACE(active ? "active" : "standby");
    // The monitor's fields are set directly, which avoids going through the peers' signals. Both
    // are in place before the router starts.
    n.v->monitor.redundancyState = active ? kRedActive : kRedStandby;
    n.v->monitor.boost = 10;
    // A backup with preempt ignores a lower master, and keeps its timer.
    VrrpVirtRouter* r = n.router(kIf, 1, {kVip}, 100, kTrue);
    // The clock ends at 4000 ms. Active, 110 beats 105, the packets are ignored and the timer runs
    // out before then. Standby, 100 loses to 105 and each packet restarts it.
    lowerMaster(105, 4);
    EXPECT_EQ(r->state, active ? kMaster : kBackup);
    // A master gives way only to a better one.
    if (r->state == kBackup) w.advance(3609);
    ASSERT_EQ(r->state, kMaster);
    // The same packet now meets a master: 110 keeps its place and 100 gives way. The second that
    // follows is too short for a new takeover.
    lowerMaster(105, 1);
    EXPECT_EQ(r->state, active ? kMaster : kBackup);
    // The next pass uses VRID 1 on kIf again, so the router has to be gone by then.
    n.in([&] {
      n.v->stopVirtualRouter(*r);
      n.v->deleteVirtualRouter(kIf, 1);
    });
  }
}

// Priority is compared first and the source address only settles a tie: 99 loses from a high
// address, 101 wins from a low one, and 100 wins only from an address above kOwn.
TEST_F(VrrpEngineAnswers, AMasterGivesWayOnlyToABetterAdvertisement) {
  struct Row {
    uint8_t prio;
    uint32_t src;
    bool givesWay;
  } rows[] = {{99, 0x0A0000FE, false}, {100, kOwn - 1, false}, {100, kPeer, true}, {101, kOwn - 1, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.prio);
    VrrpVirtRouter* r = n.router(kIf, 1, {kVip}, 100);
    w.advance(3609);
    ASSERT_EQ(r->state, kMaster);
    Adv a;
    a.src = row.src;
    a.priority = row.prio;
    n.deliver(kIf, a.bytes());
    EXPECT_EQ(r->state, row.givesWay ? kBackup : kMaster);
    // A router that stays master names its own address as the master's, so the field is never left
    // at 0 here.
    EXPECT_EQ(r->masterIpAddr, row.givesWay ? row.src : kOwn);
    n.in([&] {
      n.v->stopVirtualRouter(*r);
      n.v->deleteVirtualRouter(kIf, 1);
    });
  }
}

// Both have equal priority, so both timers end at 3609 ms and each sends one advertisement. The
// node at kOwn yields to the greater kPeer, and the other ignores what it hears.
TEST(VrrpEngine, OfTwoEqualRoutersTheGreaterPrimaryAddressStaysMaster) {
  World w;
  Node& a = w.node("ip.1");
  Node& b = w.node("ip.2");
  a.host.iface(kIf, {kOwn});
  b.host.iface(kIf, {kPeer});
  // Links the two interfaces, so that what one node sends the other receives; without it both
  // would stay master.
  World::join(a, kIf, b, kIf);
  VrrpVirtRouter* ra = nullptr;
  VrrpVirtRouter* rb = nullptr;
  ra = a.router(kIf, 1, {kVip});
  rb = b.router(kIf, 1, {kVip});
  // Both become master at the same instant and hear each other.
  w.advance(3609);
  EXPECT_EQ(ra->becomeMaster, 1u);
  EXPECT_EQ(rb->becomeMaster, 1u);
  EXPECT_EQ(ra->state, kBackup);
  EXPECT_EQ(ra->masterIpAddr, kPeer);
  EXPECT_EQ(rb->state, kMaster);
  w.advance(10000);
  EXPECT_EQ(ra->state, kBackup);
  EXPECT_EQ(rb->state, kMaster);
  EXPECT_EQ(ra->becomeMaster, 1u);
  // One packet only: the other node spoke once as master and has been silent since it gave way.
  EXPECT_EQ(rb->advertiseRcvd, 1u);
  EXPECT_GE(ra->advertiseRcvd, 10u);
}

// ---- timers ----------------------------------------------------------------------------------

struct VrrpEngineTimers : ::testing::Test {
  // Tests here catch a timer signal between its return and its handling, change the router
  // meanwhile, and then let the signal through.
  World w;
  Node& n = w.node();
  void SetUp() override { n.host.iface(kIf, {kOwn}); }
  std::vector<std::string> debug() { return w.debugTexts(n.pid); }
  // The timer signal that comes back within ms, kept from the engine.
  void holdTimerFor(uint32_t ms) {
    // While the flag is set, returning timer signals collect in n.held and the engine does not see
    // them; n.release() hands them over later.
    n.holdTimers = true;
    w.advance(ms);
    n.holdTimers = false;
    // Exactly one must have come back. With none, or with a second, the rest of the test would
    // examine the wrong signal.
    ASSERT_EQ(n.held.size(), 1u);
  }
};

// A master-down signal already on its way when the router re-arms is not
// cancelled: the router arms a new one, and the old one, once back, changes nothing.
TEST_F(VrrpEngineTimers, ASignalOnItsWayWhenTheTimerRestartsIsStale) {
  VrrpVirtRouter* r = n.router(kIf, 1, {kVip});
  // At 3609 ms the master-down signal has come back, but the router has not seen it and is still a
  // backup.
  holdTimerFor(3609);
  Adv a;
  a.src = kPeer;
  n.deliver(kIf, a.bytes());  // restarts the master-down timer
  ASSERT_NE(r->timer.armed, nullptr);
  w.clearEvents();
  // No time has passed since the restart, so the new timer still has its full 3609 ms to run, as
  // the two steps below confirm.
  n.release();
  EXPECT_EQ(r->state, kBackup);
  EXPECT_EQ(debug(), std::vector<std::string>{"Received master down timeout but can't find associated virtual router"});
  // The new timer still runs.
  w.advance(3608);
  EXPECT_EQ(r->state, kBackup);
  w.advance(1);
  EXPECT_EQ(r->state, kMaster);
}

TEST_F(VrrpEngineTimers, AMasterDownTimerAfterBecomingMasterChangesNothing) {
  VrrpVirtRouter* r = n.router(kIf, 1, {kVip});
  holdTimerFor(3609);
  // Forces the transition directly, since the timer that would normally cause it is being held.
  n.in([&] { VrrpStt::executeTransition(*r, VrrpStt::kBecomeMaster); });
  ASSERT_EQ(r->state, kMaster);
  n.host.clear();
  w.clearEvents();
  n.release();
  EXPECT_EQ(r->state, kMaster);
  // Unlike the restarted timer's, this signal still finds its router; it is the router's state
  // that turns it away.
  EXPECT_EQ(debug(), std::vector<std::string>{"Received master down timeout but not in backup state"});
  EXPECT_TRUE(n.host.calls.empty());
  // Its advertisement timer goes on.
  w.advance(1000);
  // One advertisement after one interval shows that the late signal neither stopped nor doubled
  // the timer of the new master.
  EXPECT_EQ(n.host.sent().size(), 1u);
}

// Priority 100 waits as a backup for 3609 ms, and 255 is master at once with a signal after 1000
// ms, so both kinds of timer are covered.
TEST_F(VrrpEngineTimers, TheSignalOfARemovedRouterOnlyRaisesItsDebugEvent) {
  struct Row {
    uint8_t prio;
    uint32_t at;
    const char* text;
  } rows[] = {{100, 3609, "Received master down timeout but can't find associated virtual router"},
              {255, 1000, "Received advertisement interval timeout but can't find associated virtual router"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.prio);
    n.router(kIf, 1, {kOwn}, row.prio);
    holdTimerFor(row.at);
    // The router goes while its signal is held. The signal carries an interface and a VRID, and
    // the later lookup by these finds nothing.
    n.in([&] {
      n.v->stopVirtualRouter(kIf, 1);
      n.v->deleteVirtualRouter(kIf, 1);
    });
    ASSERT_EQ(n.v->findVirtualRouter(kIf, 1), nullptr);
    n.host.clear();
    w.clearEvents();
    n.release();
    EXPECT_EQ(debug(), std::vector<std::string>{row.text});
    EXPECT_TRUE(n.host.calls.empty());
  }
}

// A removed router's running timer goes with it: nothing comes back.
TEST_F(VrrpEngineTimers, RemovingARouterCancelsItsTimer) {
  // One master and one backup, so both an advertisement timer and a master-down timer are running
  // when the routers go.
  n.router(kIf, 1, {kOwn}, 255);
  n.router(kIf, 2, {kVip});
  n.in([&] {
    for (uint8_t id : {1, 2}) {
      n.v->stopVirtualRouter(kIf, id);
      n.v->deleteVirtualRouter(kIf, id);
    }
  });
  n.host.clear();
  w.clearEvents();
  // Longer than either timer. A signal that did come back would raise a debug event for its
  // missing router, so the empty list shows that none did.
  w.advance(10000);
  EXPECT_TRUE(debug().empty());
  EXPECT_TRUE(n.host.calls.empty());
}

// The engine goes with the IP layer: no timer of its routers comes back after.
TEST_F(VrrpEngineTimers, DestroyingTheEngineCancelsEveryTimer) {
  // A master, a backup and a router that is not started, so the engine goes with two timers
  // running and one router without any.
  n.router(kIf, 1, {kOwn}, 255);
  n.router(kIf, 2, {kVip});
  n.router(kIf, 3, {kVip}, 100, kTrue, 0, false, false);
  w.advance(500);
  n.in([&] {
    vrrp_destroy(n.v);
    // The engine is gone, so the node must not keep a pointer to it.
    n.v = nullptr;
  });
  // There is no engine left to receive signals, so any late one is caught in n.held, where the
  // test can see it.
  n.holdTimers = true;
  w.advance(10000);
  EXPECT_TRUE(n.held.empty());
}

// The return value tells who owns the signal: true means that the engine keeps the buffer, false
// that the caller still has to free it.
TEST_F(VrrpEngineTimers, OnlyARearmedAdvertisementTimerStaysWithTheEngine) {
  VrrpVirtRouter* r = n.router(kIf, 1, {kOwn}, 255);
  holdTimerFor(1000);
  ose::SIGNAL* s = n.held[0];
  // The signal is now passed by hand, so it must leave the list or it would have two holders.
  n.held.clear();
  bool kept = false;
  n.in([&] { kept = vrrp_handleTimeout(n.v, s); });
  EXPECT_TRUE(kept);
  // The advertisement timer is armed again with the very buffer that came back, which is why the
  // caller may not free it.
  EXPECT_EQ(r->timer.armed, s);
  // Forged: the kinds it does not know, and a signal too short for its fields.
  for (uint32_t kind : {2u, 0xFFFFFFFFu}) {
    n.in([&] {
      ose::SIGNAL* f = ose::alloc(sig::kTimerSize, sig::kTimer);
      // Interface and VRID name the live router, so the unknown kind is the only ground for
      // refusal.
      ose::wire::put32(f, sig::kTimerIf, kIf);
      ose::wire::put8(f, sig::kTimerVrid, 1);
      ose::wire::put32(f, sig::kTimerKind, kind);
      EXPECT_FALSE(vrrp_handleTimeout(n.v, f));
      ose::free_buf(&f);
      // Eight bytes end before the fields, so the length has to be checked before any of them is
      // read.
      ose::SIGNAL* t = ose::alloc(8, sig::kTimer);
      EXPECT_FALSE(vrrp_handleTimeout(n.v, t));
      ose::free_buf(&t);
    });
  }
  EXPECT_EQ(r->state, kMaster);
}

// ---- what is sent --------------------------------------------------------------------------

TEST(VrrpEngine, TheAdvertisementAsSent) {
  // Each row makes an owner of priority 255, which is master at once and sends its first
  // advertisement without any time passing.
  World w;
  Node& n = w.node();
  // Two addresses let the rows differ: the first skips kOwn because it is virtual, the second uses
  // the configured kPeer although kOwn is free, and the third takes kOwn.
  n.host.iface(kIf, {kOwn, kPeer});
  struct Row {
    std::list<uint32_t> addrs;
    uint32_t primary, src;
  } rows[] = {
      {{0x0A000066, kOwn, 0x0A000065}, 0, kPeer},  // its lowest address not virtual
      {{0x0A000066}, kPeer, kPeer},                // configured
      {{}, 0, kOwn},
  };
  uint8_t id = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(id);
    // Routers of earlier rows still exist under their own VRIDs, so their recorded calls are
    // dropped before the next is made.
    n.host.clear();
    VrrpVirtRouter* r = n.router(kIf, id, row.addrs, 255, kTrue, row.primary, false, true, 3);
    auto sent = n.host.sent();
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<uint8_t>& b = sent[0].bytes;
    const size_t nAddr = row.addrs.size();
    // The length is 20 bytes of IP header, 16 fixed bytes of message and 4 for each address: 48
    // for three addresses and 36 for none.
    EXPECT_EQ(n.host.allocLen, 36 + 4 * nAddr);
    EXPECT_EQ(n.host.allocHeadroom, 40u);
    ASSERT_EQ(b.size(), 36 + 4 * nAddr);
    EXPECT_EQ(sent[0].value & pdu::kViaSrcIf, pdu::kViaSrcIf);
    EXPECT_EQ(b[0], 0x45);
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(get16(b.data(), 2), 36 + 4 * nAddr);
    EXPECT_EQ(get32(b.data(), 4), 0u);  // identification, fragment field
    EXPECT_EQ(b[8], 255);
    EXPECT_EQ(b[9], 112);
    EXPECT_EQ(get32(b.data(), 12), row.src);
    EXPECT_EQ(get32(b.data(), 16), 0xE0000012u);
    const uint8_t* a = b.data() + 20;
    EXPECT_EQ(a[0], 0x21);
    EXPECT_EQ(a[1], id);
    EXPECT_EQ(a[2], 255);
    EXPECT_EQ(a[3], nAddr);
    EXPECT_EQ(a[4], 0);
    EXPECT_EQ(a[5], 3);
    // Summed with its checksum in place, a correct message gives 0.
    EXPECT_EQ(inetChecksum(a, 16 + 4 * nAddr), 0);
    std::vector<uint32_t> got;
    for (size_t i = 0; i < nAddr; ++i) got.push_back(get32(a, 8 + 4 * i));
    std::vector<uint32_t> want(r->ipAddrs.begin(), r->ipAddrs.end());
    EXPECT_EQ(got, want);
    // The first row's addresses are given out of order, so this shows that the router's list, and
    // with it the packet, is sorted.
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    // The 8 bytes after the last address belong to the fixed 16 and stay zero; with one address
    // they are bytes 12 to 19.
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(a[8 + 4 * nAddr + i], 0);
    ++id;
  }
}

TEST(VrrpEngine, NoPduOrARefusalSendsNothing) {
  World w;
  Node& n = w.node();
  n.host.iface(kIf, {kOwn});
  // Made without being started, so the only advertisements are those the test asks for by name.
  VrrpVirtRouter* r = n.router(kIf, 1, {kOwn}, 255, kTrue, 0, false, false);
  bool ok = true;
  n.host.noPdu = true;
  n.in([&] { ok = n.v->sendAdvertisement(*r, false); });
  EXPECT_FALSE(ok);
  n.host.noPdu = false;
  // Now a PDU is handed out but the send is refused, which is the path where the engine has to
  // free the PDU itself.
  n.host.refuseSend = true;
  n.in([&] { ok = n.v->sendAdvertisement(*r, true); });
  EXPECT_FALSE(ok);
  EXPECT_TRUE(n.host.sent().empty());
  n.host.refuseSend = false;
  n.in([&] { ok = n.v->sendAdvertisement(*r, true); });
  EXPECT_TRUE(ok);
  ASSERT_EQ(n.host.sent().size(), 1u);
  // Giving up sends 0 in place of the router's own 255.
  EXPECT_EQ(n.host.sent()[0].bytes[20 + adv::kPriority], 0);
}

TEST(VrrpEngine, ReportsGoOnlyToAnAttachedRedundancyService) {
  World w;
  Node& n = w.node();
  n.host.iface(kIf, {kOwn});
  VrrpVirtRouter* r = n.router(kIf, 7, {kVip});
  // Enough for the 3609 ms timer, so the router has changed state with no service attached, and
  // nothing was reported.
  w.advance(4000);
  ASSERT_EQ(r->state, kMaster);
  EXPECT_TRUE(w.vsrp.got.empty());
  n.host.vsrp = w.vsrp.pid;
  n.host.inst = 0x1234;  // the low 12 bits go
  n.in([&] { n.v->stopVirtualRouter(*r); });
  n.in([&] { n.v->deleteVirtualRouter(kIf, 7); });
  // Stopping and deleting report separately, in that order; the first also tells that the router
  // was master when it stopped.
  ASSERT_EQ(w.vsrp.got.size(), 2u);
  const uint32_t states[] = {kMasterStopped, kRouterDeleted};
  for (size_t i = 0; i < 2; ++i) {
    const auto& g = w.vsrp.got[i];
    // The layout in 24 bytes: signal number at 0, zeros from 4, interface at 12, VRID at 16, a
    // zero at 17, instance at 18 and state at 20.
    ASSERT_EQ(g.size(), 24u);
    EXPECT_EQ(get32(g.data(), 0), 0x3C20u);
    EXPECT_EQ(get32(g.data(), 4), 0u);
    EXPECT_EQ(get32(g.data(), 8), 0u);
    EXPECT_EQ(get32(g.data(), 12), kIf);
    EXPECT_EQ(g[16], 7);
    EXPECT_EQ(g[17], 0);
    EXPECT_EQ(get16(g.data(), 18), 0x234);
    EXPECT_EQ(get32(g.data(), 20), states[i]);
  }
}

TEST(VrrpEngine, TheIpLayerIsToldTheStateAndTheVirtualAddresses) {
  World w;
  Node& n = w.node();
  n.host.iface(kIf, {kOwn});
  // Not started, so the engine makes no calls of its own between the ones below.
  VrrpVirtRouter* r = n.router(kIf, 4, {kVip}, 100, kTrue, 0, true, false);
  n.host.clear();
  n.in([&] {
    n.v->notifyIpLayer(*r, VRRP_STATE_MASTER);
    r->icmpEnabled = false;
    n.v->notifyIpLayer(*r, VRRP_STATE_MASTER);
    n.v->ipAddressUpdate(*r, {kVip}, {kVip + 1});
  });
  const auto& c = n.host.calls;
  // The first notice makes two calls, state and then ICMP. With ICMP disabled the second makes
  // one, and the address update is the fourth.
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0].kind, HostCall::RouterState);
  EXPECT_EQ(c[0].value, VRRP_STATE_MASTER);
  EXPECT_EQ(c[1].kind, HostCall::IcmpState);
  EXPECT_EQ(c[1].vrid, 4);
  EXPECT_EQ(c[1].value, 1u);
  EXPECT_EQ(c[2].kind, HostCall::RouterState);
  EXPECT_EQ(c[3].kind, HostCall::AddressUpdate);
  // The virtual MAC ends in the VRID, here 4.
  const uint8_t mac[6] = {0x00, 0x00, 0x5E, 0x00, 0x01, 4};
  EXPECT_EQ(memcmp(c[3].mac, mac, 6), 0);
  EXPECT_EQ(c[3].added, std::vector<uint32_t>{kVip});
  EXPECT_EQ(c[3].removed, std::vector<uint32_t>{kVip + 1});
}

// ---- the map and the interface events ---------------------------------------------------------

TEST(VrrpEngine, TheMapIsOrderedByInterfaceThenVrid) {
  World w;
  Node& n = w.node();
  n.host.iface(kIf, {kOwn});
  n.host.iface(kIf2, {0x0A000101});
  // Added in neither interface nor VRID order, so an ordered walk can only come from the map.
  n.router(kIf2, 1, {}, 100, kTrue, 0, false, false);
  n.router(kIf, 7, {}, 100, kTrue, 0, false, false);
  n.router(kIf, 5, {}, 100, kTrue, 0, false, false);
  // A missing router becomes {0, 0}, so a failed lookup shows as a mismatch instead of a null
  // access.
  auto key = [](VrrpVirtRouter* r) { return r ? std::pair<uint32_t, int>{r->ifIndex, r->vrId} : std::pair<uint32_t, int>{0, 0}; };
  // The search gives the first key greater than the one passed, so (0, 0) starts a walk and the
  // key itself need not exist, as with VRID 6 below.
  EXPECT_EQ(key(n.v->findNextVirtualRouter(0, 0)), (std::pair<uint32_t, int>{kIf, 5}));
  EXPECT_EQ(key(n.v->findNextVirtualRouter(kIf, 5)), (std::pair<uint32_t, int>{kIf, 7}));
  EXPECT_EQ(key(n.v->findNextVirtualRouter(kIf, 6)), (std::pair<uint32_t, int>{kIf, 7}));
  EXPECT_EQ(key(n.v->findNextVirtualRouter(kIf, 7)), (std::pair<uint32_t, int>{kIf2, 1}));
  EXPECT_EQ(n.v->findNextVirtualRouter(kIf2, 1), nullptr);
  EXPECT_EQ(n.v->findVirtualRouter(kIf, 6), nullptr);
  EXPECT_EQ(key(n.v->findVirtualRouter(kIf, 7)), (std::pair<uint32_t, int>{kIf, 7}));
  EXPECT_TRUE(n.v->findInterface(kIf2));
  EXPECT_FALSE(n.v->findInterface(0x20000009));
  // Deleting one that is not there changes nothing.
  n.in([&] { n.v->deleteVirtualRouter(kIf, 6); });
  EXPECT_EQ(n.v->routers.size(), 3u);
}

// A primary address has to be the interface's own, while virtual ones need only lie in its subnet.
// An empty virtual list passes, one bad address fails the whole list, and an unknown interface
// fails too.
TEST(VrrpEngine, AddressChecksAskTheIpLayer) {
  World w;
  Node& n = w.node();
  n.host.iface(kIf, {kOwn});
  EXPECT_TRUE(n.v->primaryIpOk(kOwn, kIf));
  EXPECT_FALSE(n.v->primaryIpOk(0x0B000001, kIf));
  // Advertisements come from an address the interface owns, not merely
  // one of its subnet as a virtual address may be.
  EXPECT_FALSE(n.v->primaryIpOk(kVip, kIf));
  EXPECT_TRUE(n.v->virtualRouterIpsOk(kIf, {}));
  EXPECT_TRUE(n.v->virtualRouterIpsOk(kIf, {kVip, kPeer}));
  EXPECT_FALSE(n.v->virtualRouterIpsOk(kIf, {kVip, 0x0B000001}));
  EXPECT_FALSE(n.v->virtualRouterIpsOk(kIf2, {kVip}));
}

TEST(VrrpEngine, InterfaceDownUpAndDeleted) {
  World w;
  Node& n = w.node();
  n.host.iface(kIf, {kOwn});
  n.host.iface(kIf2, {0x0A000101});
  n.host.vsrp = w.vsrp.pid;
  VrrpVirtRouter* m = n.router(kIf, 1, {kOwn}, 255);
  VrrpVirtRouter* b = n.router(kIf, 2, {kVip});
  // Its VRID is 1 as well but on kIf2, so it shows that the events act on one interface only.
  VrrpVirtRouter* other = n.router(kIf2, 1, {0x0A000101}, 255);
  ASSERT_EQ(m->state, kMaster);
  ASSERT_EQ(b->state, kBackup);
  // The fake IP layer is brought in line before the event, so that anything the engine asks agrees
  // with what it is told.
  n.host.ifs[kIf].up = false;
  n.in([&] { vrrp_handleIfDown(n.v, kIf); });
  EXPECT_EQ(m->state, kInitialize);
  EXPECT_EQ(b->state, kInitialize);
  EXPECT_EQ(other->state, kMaster);
  n.host.ifs[kIf].up = true;
  w.clearEvents();
  n.in([&] { vrrp_handleIfUp(n.v, kIf); });
  EXPECT_EQ(m->state, kMaster);
  EXPECT_EQ(b->state, kBackup);
  EXPECT_TRUE(w.debugTexts().empty());
  // Up again while running: only the debug event, once per router.
  n.in([&] { vrrp_handleIfUp(n.v, kIf); });
  EXPECT_EQ(w.debugTexts(),
            (std::vector<std::string>(
                2, "Virtual router not in the initialize state and received an interface up notification")));
  // Drops the reports of the earlier down and up, leaving only those caused by the deletion.
  w.vsrp.got.clear();
  n.in([&] { vrrp_handleIfDeleted(n.v, kIf); });
  EXPECT_EQ(n.v->findVirtualRouter(kIf, 1), nullptr);
  EXPECT_EQ(n.v->findVirtualRouter(kIf, 2), nullptr);
  EXPECT_EQ(n.v->routers.size(), 1u);
  std::vector<uint32_t> states;
  for (const auto& g : w.vsrp.got) states.push_back(get32(g.data(), 20));
  // Each router is stopped and then deleted before the next one's turn, VRID 1 first. The stop
  // report differs for a master and a backup.
  EXPECT_EQ(states, (std::vector<uint32_t>{kMasterStopped, kRouterDeleted, kBackupStopped, kRouterDeleted}));
  // Nothing of the deleted routers comes back.
  n.host.clear();
  w.clearEvents();
  w.advance(5000);
  EXPECT_TRUE(w.debugTexts().empty());
  for (const HostCall& c : n.host.sent()) EXPECT_EQ(c.bytes[20 + adv::kVrid], 1);
}

TEST(VrrpEngine, TheFirstRouterHoldingAnAddressDecidesWhetherItIsActive) {
  World w;
  Node& n = w.node();
  n.host.iface(kIf, {kOwn});
  n.host.iface(kIf2, {0x0A000101});
  // Both routers hold kVip with ICMP enabled. This one waits as a backup while the other is master
  // at once.
  VrrpVirtRouter* first = n.router(kIf, 1, {kVip}, 100, kTrue, 0, true);
  VrrpVirtRouter* second = n.router(kIf2, 1, {kVip}, 255, kTrue, 0, true);
  ASSERT_EQ(first->state, kBackup);
  ASSERT_EQ(second->state, kMaster);
  // The search ends at the first holder: it is a backup, so the answer is false even though the
  // second is master. kPeer has no holder at all.
  EXPECT_FALSE(vrrp_ipAddressActive(n.v, kVip));
  EXPECT_FALSE(vrrp_ipAddressActive(n.v, kPeer));
  w.advance(3609);
  ASSERT_EQ(first->state, kMaster);
  EXPECT_TRUE(vrrp_ipAddressActive(n.v, kVip));
  // Being master is not enough; with ICMP off the address is not active, and the second router is
  // still not consulted.
  first->icmpEnabled = false;
  EXPECT_FALSE(vrrp_ipAddressActive(n.v, kVip));
}

// The answer follows every change of the routers' lists and of the map.
TEST(VrrpEngine, WhichRouterDecidesFollowsTheListsAndTheMap) {
  World w;
  Node& n = w.node();
  n.host.iface(kIf, {kOwn});
  n.host.iface(kIf2, {0x0A000101});
  const uint32_t other = kVip + 5;
  // ICMP is off here and on for the second router, so the answer is true only when the second one
  // decides.
  VrrpVirtRouter* first = n.router(kIf, 1, {kVip}, 100, kTrue, 0, false);  // backup
  VrrpVirtRouter* second = n.router(kIf2, 1, {kVip}, 255, kTrue, 0, true);  // master
  ASSERT_EQ(first->state, kBackup);
  EXPECT_FALSE(vrrp_ipAddressActive(n.v, kVip));
  n.in([&] { first->removeIpAddr(kVip); });
  EXPECT_TRUE(vrrp_ipAddressActive(n.v, kVip));
  n.in([&] { first->addIpAddr(kVip); });
  EXPECT_FALSE(vrrp_ipAddressActive(n.v, kVip));
  // Replacing the list moves this router from kVip to the other address, so the second router now
  // decides kVip and this one, a backup, decides the other.
  n.in([&] { first->modifyIpAddresses({other}); });
  EXPECT_TRUE(vrrp_ipAddressActive(n.v, kVip));
  EXPECT_FALSE(vrrp_ipAddressActive(n.v, other));
  n.in([&] { second->modifyIpAddresses({kVip, other}); });
  EXPECT_FALSE(vrrp_ipAddressActive(n.v, other));  // the first still decides
  // With the first router gone the second is the only holder of both addresses, so the other
  // address becomes active.
  n.in([&] {
    n.v->stopVirtualRouter(*first);
    n.v->deleteVirtualRouter(kIf, 1);
  });
  EXPECT_TRUE(vrrp_ipAddressActive(n.v, other));
  n.in([&] {
    n.v->stopVirtualRouter(*second);
    n.v->deleteVirtualRouter(kIf2, 1);
  });
  EXPECT_FALSE(vrrp_ipAddressActive(n.v, kVip));
  EXPECT_FALSE(vrrp_ipAddressActive(n.v, other));
  // A router added again is found again.
  VrrpVirtRouter* again = n.router(kIf2, 1, {kVip}, 255, kTrue, 0, true);
  ASSERT_EQ(again->state, kMaster);
  EXPECT_TRUE(vrrp_ipAddressActive(n.v, kVip));
}

}  // namespace

namespace {

// The peers' entry points reach the monitor as its own events, and leave
// the signals with the IP layer.
TEST(VrrpEngine, ThePeersEntryPointsGoToTheMonitor) {
  using Entry = void (*)(Vrrp*);
  // Each row is a sequence of entry points and the monitor state it must end in. One peer alone
  // leaves that peer's state, both start the registration, and a death falls back to the peer that
  // remains.
  struct Row {
    const char* name;
    std::vector<Entry> calls;
    uint32_t state;
  } rows[] = {
      {"event manager", {vrrp_handleEvtMgrAttached}, VsrpMonitor::kEvtMgrUp},
      {"redundancy service", {vrrp_handleVsrpAttached}, VsrpMonitor::kVsrpUp},
      {"both", {vrrp_handleEvtMgrAttached, vrrp_handleVsrpAttached}, VsrpMonitor::kRegistering},
      {"event manager died", {vrrp_handleEvtMgrAttached, vrrp_handleVsrpAttached, vrrp_handleEvtMgrDied},
       VsrpMonitor::kVsrpUp},
      {"service died", {vrrp_handleEvtMgrAttached, vrrp_handleVsrpAttached, vrrp_handleVsrpDied},
       VsrpMonitor::kEvtMgrUp},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new world for each row, so that the monitor starts from its first state.
    World w;
    Node& n = w.node();
    // The process ids are set before the calls, so the host can already name both peers when the
    // monitor reacts.
    n.host.evtMgr = w.evtMgr.pid;
    n.host.vsrp = w.vsrp.pid;
    n.in([&] {
      for (Entry e : row.calls) e(n.v);
    });
    EXPECT_EQ(n.v->monitor.state, row.state);
  }
  World w;
  Node& n = w.node();
  n.in([&] {
    using SigEntry = bool (*)(Vrrp*, void*);
    // A false return leaves the signal with the caller, which is why it is freed here. Eight bytes
    // also serve as a signal too short to carry the usual fields.
    for (SigEntry e : {vrrp_handleEvtMgrAck, vrrp_handleEvent, vrrp_handleVsrpRsp}) {
      ose::SIGNAL* s = ose::alloc(8, 0x502);
      EXPECT_FALSE(e(n.v, s));
      ose::free_buf(&s);
    }
  });
}

}  // namespace
