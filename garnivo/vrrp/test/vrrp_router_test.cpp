// The virtual router and its state table on the virtual clock: the timers'
// lengths and edges, the boosted priority, starts and stops in each state
// with what the IP layer and the redundancy service are told, address-list
// changes, the interface name of the events, and the status in initialize.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "embmgt/embmgt_events.h"
#include "ose/zorl_pool_info.h"
#include "vrrp_fake_host.h"

namespace vrrp::test {
namespace {

// Drives real VrrpVirtRouter objects on a simulated node and compares what they hand to the fake
// host, the redundancy peer and the event log with exact expected lists. A fixture sets up one
// VLAN interface with two addresses and a switchable signal pool; a test then adds a router,
// starts or stops it, and moves the clock by hand. Timer edges are checked in pairs: one step to
// the last millisecond before expiry, then one more. Host calls, events and redundancy reports are
// kept in separate logs, so a test clears the ones whose earlier entries would spoil its counts.
constexpr LayerIfIndex kVlan10 = lii_make(lid_make(LT_VLAN, 10), 0);
constexpr uint32_t kOwn = 0x0A000001, kOwn2 = 0x0A000002;        // 10.0.0.1, 10.0.0.2
constexpr uint32_t kVipA = 0x0A000064, kVipB = 0x0A000065, kVipC = 0x0A000066, kVipD = 0x0A000067;

// Member order matters: n refers to a node inside w, so w has to be built first. The pool hook
// reads starveTimers through this, and because the flag is declared ahead of w it outlives the
// world that holds the hook.
struct VrrpRouter : ::testing::Test {
  bool starveTimers = false;  // the reserve pool refuses timer signals
  World w;
  Node& n = w.node();

  VrrpRouter() {
    n.host.iface(kVlan10, {kOwn, kOwn2});
    n.host.vsrp = w.vsrp.pid;
    // The reserve pool: signals from the kernel's pool unless refused here.
    w.k.bios_install(ZORL_POOL_INFO_SERVICE, [this](uintptr_t a0, uintptr_t, uintptr_t) -> uint32_t {
      // The first argument is the address of the request block, passed as an integer; the answer
      // goes back through that block, so the hook returns 0 for a refusal as well.
      auto* rq = reinterpret_cast<ZORL_POOL_INFO*>(a0);
      // Refusal goes by size alone: a request of exactly kTimerSize bytes fails while the flag is
      // set, and requests of other sizes still get a buffer. The flag is read at each request, so
      // a test can switch it midway.
      const bool refuse = starveTimers && rq->size == sig::kTimerSize;
      rq->buffer = refuse ? nullptr : ose::alloc(rq->size, 0);
      rq->result = refuse ? 0 : 1;
      return 0u;
    });
  }

  // Builds a router with id 1 and gives it to the node without starting it. The returned pointer
  // does not own the router, so don't use it after deleteVirtualRouter. Since the id is fixed, a
  // loop deletes its router before adding the next, and tests that want a second router beside the
  // first build one with id 2 themselves. A primary of 0 leaves the choice of source address to
  // the router.
  VrrpVirtRouter* add(uint8_t prio, std::list<uint32_t> addrs = {kVipA}, uint32_t primary = 0, bool icmp = false,
                      uint16_t interval = 1, LayerIfIndex lower = kVlan10) {
    VrrpVirtRouter* r = nullptr;
    n.in([&] {
      auto u = std::make_unique<VrrpVirtRouter>(*n.v, lower, 1, addrs, primary, prio, interval, kTrue, icmp);
      // Taken before the move, which leaves u empty.
      r = u.get();
      n.v->addVirtualRouter(std::move(u));
    });
    return r;
  }
  void start(VrrpVirtRouter* r) {
    n.in([&] { n.v->startVirtualRouter(r); });
  }
  void stop(VrrpVirtRouter* r) {
    n.in([&] { n.v->stopVirtualRouter(*r); });
  }
  // Writes the monitor's fields directly, so no router is told of the change; the values count
  // when a priority is next worked out. Call it before start to influence the starting state.
  void boost(uint32_t redundancy, uint8_t by) {
    n.v->monitor.redundancyState = redundancy;
    n.v->monitor.boost = by;
  }
  // The states of the redundancy reports, in order.
  std::vector<uint32_t> reports() const {
    // Covers the whole test: neither n.host.clear() nor w.clearEvents() empties this log. Tests
    // that care only about the latest report therefore look at back().
    std::vector<uint32_t> out;
    for (const auto& b : w.vsrp.got)
      if (ose::wire::get32(b.data(), 0) == sig::kVsrpReport)
        out.push_back(ose::wire::get32(b.data(), sig::kReportState));
    return out;
  }
  // The priorities of the advertisements sent.
  std::vector<uint8_t> priorities() const {
    std::vector<uint8_t> out;
    // Recorded packets begin with the IPv4 header, 20 bytes without options, so the
    // advertisement's fields are counted from there. at() throws on a packet too short to hold a
    // priority instead of reading past its end.
    for (const HostCall& c : n.host.sent()) out.push_back(c.bytes.at(20 + adv::kPriority));
    return out;
  }
  // "old>new" of each state change raised.
  std::vector<std::string> changes() {
    // Offsets 104 and 112 are where the event record holds the old and the new state name.
    // w.clearEvents() starts this list afresh.
    std::vector<std::string> out;
    for (const RaisedEvent& e : w.events(vrrpevt_state_change)) out.push_back(e.str(104) + ">" + e.str(112));
    return out;
  }
};

// ---- the router as built --------------------------------------------------------------------

TEST_F(VrrpRouter, SkewAndMasterDownIntervalFollowPriorityAndIntervalAlsoWhenSet) {
  // Expected values are in milliseconds. Skew is (256 - priority) * 1000 / 256 rounded down: for
  // 100, 156000 / 256 = 609.375, so 609. The down interval is three advertisement intervals plus
  // skew: 200 with interval 3 gives 9000 + 218 = 9218.
  struct Case {
    uint8_t prio;
    uint16_t interval;
    uint16_t skew;
    uint32_t down;
  } const cases[] = {{100, 1, 609, 3609}, {255, 1, 3, 3003}, {1, 1, 996, 3996}, {200, 3, 218, 9218}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.prio) + "/" + std::to_string(c.interval));
    VrrpVirtRouter* r = add(c.prio, {kVipA}, 0, false, c.interval);
    EXPECT_EQ(r->skewTime, c.skew);
    EXPECT_EQ(r->masterDownInterval, c.down);
    // Frees id 1 on this interface for the next case.
    n.in([&] { n.v->deleteVirtualRouter(kVlan10, 1); });
  }
  // Setting either one computes what depends on it again.
  VrrpVirtRouter* r = add(100);
  // Checks both dependencies. A new priority changes skew and the down interval; a new
  // advertisement interval keeps skew, so 2 s at priority 255 gives 6000 + 3 = 6003. Priority 1
  // then raises skew to 996, giving 6996 with the 2 s interval kept.
  r->setPriority(255);
  EXPECT_EQ(r->skewTime, 3);
  EXPECT_EQ(r->masterDownInterval, 3003u);
  r->setAdvInterval(2);
  EXPECT_EQ(r->masterDownInterval, 6003u);
  r->setPriority(1);
  EXPECT_EQ(r->masterDownInterval, 6996u);
}

TEST_F(VrrpRouter, ABuiltRouterWaitsInInitializeWithItsSortedAddressesAndVirtualMac) {
  // Passed out of order on purpose, so the sorted list expected below can't come from insertion
  // order.
  VrrpVirtRouter* r = add(100, {kVipC, kVipA, kVipB});
  EXPECT_EQ(r->state, kInitialize);
  EXPECT_EQ(r->adminState, 2u);
  EXPECT_EQ(r->ipAddrs, (std::list<uint32_t>{kVipA, kVipB, kVipC}));
  uint8_t mac[6];
  r->getMacAddr(mac);
  // The standard IPv4 VRRP address 00-00-5E-00-01 followed by the router id, here 1.
  const uint8_t want[6] = {0x00, 0x00, 0x5E, 0x00, 0x01, 0x01};
  EXPECT_EQ(0, memcmp(mac, want, 6));
  // Walks the list the way a get-next does: 0 asks for the first address, each address leads to
  // the next higher one, and 0 comes back after the last.
  EXPECT_EQ(r->findNextIpAddr(0), kVipA);
  EXPECT_EQ(r->findNextIpAddr(kVipA), kVipB);
  EXPECT_EQ(r->findNextIpAddr(kVipB), kVipC);
  EXPECT_EQ(r->findNextIpAddr(kVipC), 0u);
  EXPECT_TRUE(r->ipAddrInList(kVipB));
  EXPECT_FALSE(r->ipAddrInList(kVipD));
  // The IP layer learns of it as not forwarding.
  auto st = n.host.of(HostCall::RouterState);
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0].value, VRRP_STATE_BACKUP);
  EXPECT_EQ(st[0].vrid, 1);
  EXPECT_EQ(st[0].lower, kVlan10);
  // The status of a router in initialize: no up time, no master.
  const std::tm zero{};
  EXPECT_EQ(0, memcmp(&r->upTime, &zero, sizeof zero));
  EXPECT_EQ(r->masterIpAddr, 0u);
}

// ---- starting -------------------------------------------------------------------------------

TEST_F(VrrpRouter, ABackupTakesOverWhenItsMasterDownIntervalEnds) {
  VrrpVirtRouter* r = add(100);
  start(r);
  EXPECT_EQ(r->state, kBackup);
  EXPECT_TRUE(n.host.sent().empty());
  // Priority 100 with a 1 s interval waits 3000 + 609 = 3609 ms, so the router has to be a backup
  // still at 3608 and master one millisecond later.
  w.advance(3608);
  EXPECT_EQ(r->state, kBackup);
  w.advance(1);
  EXPECT_EQ(r->state, kMaster);
  EXPECT_EQ(priorities(), std::vector<uint8_t>{100});
  EXPECT_EQ(r->becomeMaster, 1u);
  // It chose the interface's lowest address, which is not a virtual one.
  EXPECT_EQ(r->masterIpAddr, kOwn);
  EXPECT_EQ(changes(), (std::vector<std::string>{"initial>backup", "backup>master"}));
  EXPECT_EQ(reports(), (std::vector<uint32_t>{kLeftInitialize, kBecameMaster}));
  // Then an advertisement every interval.
  w.advance(3000);
  // One advertisement at takeover and three more in the 3000 ms after it.
  EXPECT_EQ(priorities().size(), 4u);
}

TEST_F(VrrpRouter, AnOwnerIsMasterAtOnceAndReportsThatBeforeLeavingInitialize) {
  VrrpVirtRouter* r = add(255, {kOwn2});
  // Building the router already recorded a RouterState call; dropping it lets the exact count and
  // order of calls below describe the start alone.
  n.host.clear();
  start(r);
  EXPECT_EQ(r->state, kMaster);
  EXPECT_EQ(priorities(), std::vector<uint8_t>{255});
  // The reverse of a backup's order, where leaving initialize is reported first. Here the step to
  // master happens within the start, so its report goes out before the start's own.
  EXPECT_EQ(reports(), (std::vector<uint32_t>{kBecameMaster, kLeftInitialize}));
  EXPECT_EQ(changes(), std::vector<std::string>{"initial>master"});
  // Its own address is virtual: it speaks from the interface's other one.
  EXPECT_EQ(r->masterIpAddr, kOwn);
  // Sent, forwarding, then its addresses.
  ASSERT_EQ(n.host.calls.size(), 3u);
  EXPECT_EQ(n.host.calls[0].kind, HostCall::Sent);
  EXPECT_EQ(n.host.calls[1].kind, HostCall::RouterState);
  EXPECT_EQ(n.host.calls[1].value, VRRP_STATE_MASTER);
  EXPECT_EQ(n.host.calls[2].kind, HostCall::AddressUpdate);
  EXPECT_EQ(n.host.calls[2].added, std::vector<uint32_t>{kOwn2});
  EXPECT_TRUE(n.host.calls[2].removed.empty());
}

TEST_F(VrrpRouter, AConfiguredPrimaryAddressIsTheMastersAddressAndICMPIsTurnedOn) {
  // kOwn2 is not the address the router would choose by itself, which is the lower kOwn, so the
  // check below shows that the configured primary wins.
  VrrpVirtRouter* r = add(255, {kVipA}, kOwn2, true);
  n.host.clear();
  start(r);
  EXPECT_EQ(r->masterIpAddr, kOwn2);
  auto icmp = n.host.of(HostCall::IcmpState);
  ASSERT_EQ(icmp.size(), 1u);
  EXPECT_EQ(icmp[0].value, 1u);
}

TEST_F(VrrpRouter, WithRedundancyActiveTheBoostIsCappedAt254SoAnOwnerStartsAsBackup) {
  // With redundancy active the sum is limited to 254: 250 + 10 becomes 254, and 100 + 200 = 300
  // becomes 254 as well, where a plain 8-bit sum would wrap to 44. The cap holds even with a boost
  // of 0, so 255 becomes 254. In the other two redundancy states the configured priority stands.
  struct Case {
    uint32_t redundancy;
    uint8_t boostBy, prio, actual;
  } const cases[] = {{kRedActive, 10, 250, 254},  {kRedActive, 10, 255, 254}, {kRedActive, 10, 100, 110},
                     {kRedActive, 0, 255, 254},   {kRedStandby, 10, 255, 255}, {kRedUnknown, 10, 100, 100},
                     {kRedActive, 200, 100, 254}};
  VrrpVirtRouter* r = add(100);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.redundancy) + "/" + std::to_string(c.boostBy) + "/" + std::to_string(c.prio));
    boost(c.redundancy, c.boostBy);
    // Set directly, not through setPriority: only the priority calculation is under test, and the
    // router has not been started.
    r->priority = c.prio;
    EXPECT_EQ(r->getActualPriority(), c.actual);
  }
  n.in([&] { n.v->deleteVirtualRouter(kVlan10, 1); });

  boost(kRedActive, 10);
  VrrpVirtRouter* owner = add(255);
  start(owner);
  EXPECT_EQ(owner->state, kBackup);
  // The wait still follows the configured priority: 3003 ms is the interval for 255, whereas 254
  // would give a skew of 7 and 3007 ms. Only the priority used for the start decision and the
  // advertisement is the capped 254.
  w.advance(3002);
  EXPECT_EQ(owner->state, kBackup);
  w.advance(1);
  EXPECT_EQ(owner->state, kMaster);
  EXPECT_EQ(priorities(), std::vector<uint8_t>{254});
}

TEST_F(VrrpRouter, AStartOnADownInterfaceOrAdminDownStaysInInitializeUntilTheInterfaceComesUp) {
  n.host.ifs[kVlan10].up = false;
  VrrpVirtRouter* r = add(100);
  n.host.clear();
  start(r);
  EXPECT_EQ(r->state, kInitialize);
  // The start is remembered as admin up although the state does not move; that is what lets the
  // later interface-up event start the router without another start call.
  EXPECT_EQ(r->adminState, 1u);
  w.advance(10000);
  EXPECT_EQ(r->state, kInitialize);
  EXPECT_TRUE(n.host.calls.empty());
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(r->masterIpAddr, 0u);
  n.host.ifs[kVlan10].up = true;
  n.in([&] { vrrp_handleIfUp(n.v, kVlan10); });
  EXPECT_EQ(r->state, kBackup);
  EXPECT_EQ(reports(), std::vector<uint32_t>{kLeftInitialize});
  w.advance(3609);
  EXPECT_EQ(r->state, kMaster);

  // Interface up without admin up starts nothing.
  VrrpVirtRouter* idle = nullptr;
  // Added but not started, so its adminState stays as built. The interface-up event reaches both
  // routers on the VLAN and has to pass this one over.
  n.in([&] {
    auto u = std::make_unique<VrrpVirtRouter>(*n.v, kVlan10, 2, std::list<uint32_t>{kVipB}, 0, 100, 1, kTrue, false);
    idle = u.get();
    n.v->addVirtualRouter(std::move(u));
    vrrp_handleIfUp(n.v, kVlan10);
  });
  w.advance(10000);
  EXPECT_EQ(idle->state, kInitialize);
}

TEST_F(VrrpRouter, ASecondStartIsUnexpectedAndChangesNothing) {
  VrrpVirtRouter* backup = add(100);
  start(backup);
  w.advance(1000);
  n.host.clear();
  w.clearEvents();
  start(backup);
  EXPECT_EQ(backup->state, kBackup);
  // The record holds the state before at offset 96, the event at 97 and the state after at 98; for
  // a refused transition the first and last are equal.
  ASSERT_EQ(w.count(vrrpevt_unexpected_state_transition), 1u);
  RaisedEvent e = w.last(vrrpevt_unexpected_state_transition);
  EXPECT_EQ(e.str(80), "vrrp");
  EXPECT_EQ(e.u8(96), kBackup);
  EXPECT_EQ(e.u8(97), VrrpStt::kStart);
  EXPECT_EQ(e.u8(98), kBackup);
  EXPECT_TRUE(n.host.calls.empty());
  EXPECT_EQ(reports(), std::vector<uint32_t>{kLeftInitialize});
  // Its timer runs from the first start.
  w.advance(2608);
  EXPECT_EQ(backup->state, kBackup);
  w.advance(1);
  EXPECT_EQ(backup->state, kMaster);

  // And of a master: still master, advertising once a second.
  const size_t sent = n.host.sent().size();
  start(backup);
  EXPECT_EQ(backup->state, kMaster);
  EXPECT_EQ(w.count(vrrpevt_unexpected_state_transition), 2u);
  EXPECT_EQ(w.last(vrrpevt_unexpected_state_transition).u8(96), kMaster);
  EXPECT_EQ(n.host.sent().size(), sent);
  // Exactly one more advertisement shows that the extra start neither stopped the timer nor left a
  // second one running beside it.
  w.advance(1000);
  EXPECT_EQ(n.host.sent().size(), sent + 1);
}

TEST_F(VrrpRouter, EveryCellOfTheStateTableEndsInItsStateWithItsEvent) {
  using E = VrrpStt::event_t;
  // One row for each pairing of the three states with the four events. Rows go straight to
  // executeTransition, so the target is decided by the table and not by the checks in
  // startVirtualRouter.
  struct Case {
    uint32_t from;
    E ev;
    uint32_t to;
    const char* change;  // "" none; "unexpected" the unexpected-transition event
  } const cases[] = {
      {kInitialize, VrrpStt::kStop, kInitialize, ""},
      {kInitialize, VrrpStt::kStart, kBackup, "initial>backup"},
      {kInitialize, VrrpStt::kBecomeMaster, kMaster, "initial>master"},
      {kInitialize, VrrpStt::kBecomeBackup, kBackup, "initial>backup"},
      {kBackup, VrrpStt::kStop, kInitialize, "backup>initial"},
      {kBackup, VrrpStt::kStart, kBackup, "unexpected"},
      {kBackup, VrrpStt::kBecomeMaster, kMaster, "backup>master"},
      {kBackup, VrrpStt::kBecomeBackup, kBackup, "unexpected"},
      {kMaster, VrrpStt::kStop, kInitialize, "master>initial"},
      {kMaster, VrrpStt::kStart, kMaster, "unexpected"},
      {kMaster, VrrpStt::kBecomeMaster, kMaster, "unexpected"},
      {kMaster, VrrpStt::kBecomeBackup, kBackup, "master>backup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " on " + std::to_string(c.ev));
    // Reached as a router gets there: built (admin up), started, or an owner started.
    VrrpVirtRouter* r = add(c.from == kMaster ? 255 : 100);
    // Rows from initialize skip start, so admin up is set by hand to give them the condition a
    // started router would have.
    r->adminState = 1;
    if (c.from != kInitialize) start(r);
    ASSERT_EQ(r->state, c.from);
    w.clearEvents();
    n.in([&] { VrrpStt::executeTransition(*r, c.ev); });
    EXPECT_EQ(r->state, c.to);
    // Compared as a string because != or == on two char pointers would compare addresses.
    const bool unexpected = std::string(c.change) == "unexpected";
    EXPECT_EQ(w.count(vrrpevt_unexpected_state_transition), unexpected ? 1u : 0u);
    if (unexpected) {
      EXPECT_TRUE(changes().empty());
      RaisedEvent e = w.last(vrrpevt_unexpected_state_transition);
      EXPECT_EQ(e.u8(96), c.from);
      EXPECT_EQ(e.u8(97), c.ev);
      EXPECT_EQ(e.u8(98), c.to);
    } else {
      // An empty change means a silent transition: the list of state changes has to be empty, as
      // with a stop in initialize.
      EXPECT_EQ(changes(), *c.change ? std::vector<std::string>{c.change} : std::vector<std::string>{});
    }
    // Leaves whichever state the row ended in, so that the router has no timer running when it is
    // deleted.
    stop(r);
    n.in([&] { n.v->deleteVirtualRouter(kVlan10, 1); });
  }
}

// ---- stopping -------------------------------------------------------------------------------

TEST_F(VrrpRouter, AStoppedMasterSendsOnePriorityZeroAdvertisementAndWithdrawsItsAddresses) {
  VrrpVirtRouter* r = add(255, {kVipA, kVipB});
  start(r);
  ASSERT_EQ(r->state, kMaster);
  // Runs past the advertisements at 0, 1000 and 2000 ms; they are cleared next, so the one packet
  // counted below is the farewell with priority 0, which tells backups not to wait out their full
  // interval.
  w.advance(2500);
  n.host.clear();
  stop(r);
  EXPECT_EQ(r->state, kInitialize);
  EXPECT_EQ(priorities(), std::vector<uint8_t>{0});
  EXPECT_EQ(r->priorityZeroSent, 1u);
  // Not forwarding and its addresses withdrawn before it gives up.
  ASSERT_EQ(n.host.calls.size(), 3u);
  EXPECT_EQ(n.host.calls[0].kind, HostCall::RouterState);
  EXPECT_EQ(n.host.calls[1].kind, HostCall::AddressUpdate);
  EXPECT_EQ(n.host.calls[2].kind, HostCall::Sent);
  auto st = n.host.of(HostCall::RouterState);
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0].value, VRRP_STATE_NONE);
  auto upd = n.host.of(HostCall::AddressUpdate);
  ASSERT_EQ(upd.size(), 1u);
  EXPECT_EQ(upd[0].removed, (std::vector<uint32_t>{kVipA, kVipB}));
  EXPECT_TRUE(upd[0].added.empty());
  EXPECT_EQ(reports().back(), kMasterStopped);
  EXPECT_EQ(changes().back(), "master>initial");
  const std::tm zero{};
  EXPECT_EQ(0, memcmp(&r->upTime, &zero, sizeof zero));
  EXPECT_EQ(r->masterIpAddr, 0u);
  // Its advertisement timer is gone.
  w.advance(5000);
  // The single packet is still the priority 0 one; a timer left running would have added about
  // five in this time.
  EXPECT_EQ(n.host.sent().size(), 1u);
  EXPECT_TRUE(w.debugTexts().empty());
}

TEST_F(VrrpRouter, AStoppedBackupSendsNothingAndItsTimerIsGone) {
  VrrpVirtRouter* r = add(100);
  start(r);
  w.advance(2000);
  n.host.clear();
  stop(r);
  EXPECT_EQ(r->state, kInitialize);
  EXPECT_TRUE(n.host.sent().empty());
  EXPECT_TRUE(n.host.of(HostCall::AddressUpdate).empty());
  auto st = n.host.of(HostCall::RouterState);
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0].value, VRRP_STATE_NONE);
  EXPECT_EQ(reports(), (std::vector<uint32_t>{kLeftInitialize, kBackupStopped}));
  EXPECT_EQ(changes().back(), "backup>initial");
  // Well beyond the 1609 ms that were left, so a timer that survived the stop would have made the
  // router master by now.
  w.advance(10000);
  EXPECT_EQ(r->state, kInitialize);
  EXPECT_TRUE(n.host.sent().empty());
  EXPECT_TRUE(w.debugTexts().empty());
  // A stop in initialize does nothing at all.
  n.host.clear();
  w.clearEvents();
  stop(r);
  EXPECT_TRUE(n.host.calls.empty());
  EXPECT_EQ(w.count(vrrpevt_state_change), 0u);
  EXPECT_EQ(w.count(vrrpevt_unexpected_state_transition), 0u);
}

TEST_F(VrrpRouter, AStartAfterAStopRunsAFreshMasterDownInterval) {
  VrrpVirtRouter* r = add(100);
  start(r);
  w.advance(3000);
  stop(r);
  start(r);
  // The first start's timer had 609 ms left at the stop. Staying backup for 3608 ms more shows
  // that the old timer was cancelled and a full interval begun.
  w.advance(3608);
  EXPECT_EQ(r->state, kBackup);
  w.advance(1);
  EXPECT_EQ(r->state, kMaster);
}

// ---- no timer signal -------------------------------------------------------------------------

TEST_F(VrrpRouter, WithoutATimerSignalARouterGoesOnWithoutThatTimer) {
  // Set before the router starts, since the timer signal is requested when a timer is set up.
  starveTimers = true;
  // A backup without its master-down timer: no event, and it stays backup.
  VrrpVirtRouter* backup = add(100);
  start(backup);
  EXPECT_EQ(backup->state, kBackup);
  EXPECT_TRUE(w.debugTexts().empty());
  // Without the timer nothing prompts a takeover, so the router stays backup far past 3609 ms.
  w.advance(10000);
  EXPECT_EQ(backup->state, kBackup);
  stop(backup);
  n.in([&] { n.v->deleteVirtualRouter(kVlan10, 1); });

  // A master without its advertisement timer advertises once.
  VrrpVirtRouter* owner = add(255);
  start(owner);
  EXPECT_EQ(owner->state, kMaster);
  EXPECT_EQ(w.debugTexts(), std::vector<std::string>{"Resource failure. Advertisment timer not setup."});
  w.advance(5000);
  EXPECT_EQ(priorities(), std::vector<uint8_t>{255});

  // Nor has it a signal for the master-down timer when it gives way.
  w.clearEvents();
  Adv better;
  better.priority = 255;
  better.src = 0x0A000009;
  n.deliver(kVlan10, better.bytes());
  EXPECT_EQ(owner->state, kBackup);
  EXPECT_EQ(w.debugTexts(),
            std::vector<std::string>{"Signal allocation failed in handleAdvertisement() with state = MASTER."});
  // Signals again: the next start runs its timers.
  starveTimers = false;
  // The router is a backup here, so this stop sends no priority 0 packet and the list below holds
  // only 255s: one from the starved start, then two from this one.
  stop(owner);
  start(owner);
  w.advance(1000);
  EXPECT_EQ(priorities(), (std::vector<uint8_t>{255, 255, 255}));  // then at once and a second later
}

// ---- a better master --------------------------------------------------------------------------

TEST_F(VrrpRouter, AMasterThatHearsABetterOneBecomesBackupWithdrawsItsAddressesAndWaitsAgain) {
  VrrpVirtRouter* r = add(100, {kVipA});
  start(r);
  w.advance(3609);
  ASSERT_EQ(r->state, kMaster);
  n.host.clear();
  Adv better;
  better.priority = 200;
  better.src = 0x0A000009;
  better.addrs = {kVipA};
  // Priority 200 beats 100 outright, so the addresses of the two routers play no part.
  n.deliver(kVlan10, better.bytes());
  EXPECT_EQ(r->state, kBackup);
  EXPECT_EQ(r->masterIpAddr, 0x0A000009u);
  auto st = n.host.of(HostCall::RouterState);
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0].value, VRRP_STATE_BACKUP);
  auto upd = n.host.of(HostCall::AddressUpdate);
  ASSERT_EQ(upd.size(), 1u);
  EXPECT_EQ(upd[0].removed, std::vector<uint32_t>{kVipA});
  EXPECT_EQ(reports().back(), kMasterToBackup);
  EXPECT_EQ(changes().back(), "master>backup");
  // No more advertisements; its master-down timer takes over.
  w.advance(3608);
  EXPECT_TRUE(n.host.sent().empty());
  EXPECT_EQ(r->state, kBackup);
  w.advance(1);
  EXPECT_EQ(r->state, kMaster);
  EXPECT_EQ(r->becomeMaster, 2u);
}

// ---- the new-master trap --------------------------------------------------------------------------

TEST_F(VrrpRouter, TheNewMasterTrapCarriesTheMasterAddressOnlyWhenNotificationsAreOn) {
  // 1 turns the trap on and 2 turns it off. The router reaches master in both rounds, so only the
  // trap differs.
  for (int32_t cntl : {1, 2}) {
    SCOPED_TRACE(cntl);
    w.clearEvents();
    n.v->notificationCntl = cntl;
    VrrpVirtRouter* r = add(255, {kVipA}, kOwn2);
    start(r);
    ASSERT_EQ(r->state, kMaster);
    EXPECT_EQ(w.count(rfc_trap_vrrp_new_master), cntl == 1 ? 1u : 0u);
    if (cntl == 1) {
      EXPECT_EQ(w.last(rfc_trap_vrrp_new_master).u32(80), kOwn2);
    }
    stop(r);
    n.in([&] { n.v->deleteVirtualRouter(kVlan10, 1); });
  }
}

// ---- addresses ------------------------------------------------------------------------------

TEST_F(VrrpRouter, AnAddressListModifyTellsAMasterExactlyWhatChangedAndABackupNothing) {
  VrrpVirtRouter* r = add(255, {kVipA, kVipB, kVipC});
  start(r);
  ASSERT_EQ(r->state, kMaster);
  n.host.clear();
  // The new list is given unsorted and shares two addresses with the old one. Comparing {A, B, C}
  // with {B, C, D} leaves D added and A removed, sent in a single update; B and C must not appear
  // in it.
  n.in([&] { r->modifyIpAddresses({kVipD, kVipC, kVipB}); });
  EXPECT_EQ(r->ipAddrs, (std::list<uint32_t>{kVipB, kVipC, kVipD}));
  auto upd = n.host.of(HostCall::AddressUpdate);
  ASSERT_EQ(upd.size(), 1u);
  EXPECT_EQ(upd[0].added, std::vector<uint32_t>{kVipD});
  EXPECT_EQ(upd[0].removed, std::vector<uint32_t>{kVipA});
  EXPECT_EQ(upd[0].lower, kVlan10);
  // The last byte of the virtual MAC is the router id.
  EXPECT_EQ(upd[0].mac[5], 1);
  // Its next advertisement carries the new list.
  w.advance(1000);
  auto sent = n.host.sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().bytes.at(20 + adv::kCount), 3);
  EXPECT_EQ(ose::wire::get32(sent.back().bytes.data(), 20 + adv::kAddrs), kVipB);

  VrrpVirtRouter* b = nullptr;
  // Built by hand with id 2, because the first router still holds id 1 on this interface.
  n.in([&] {
    auto u = std::make_unique<VrrpVirtRouter>(*n.v, kVlan10, 2, std::list<uint32_t>{kVipA}, 0, 100, 1, kTrue, false);
    b = u.get();
    n.v->addVirtualRouter(std::move(u));
    n.v->startVirtualRouter(b);
  });
  ASSERT_EQ(b->state, kBackup);
  n.host.clear();
  n.in([&] { b->modifyIpAddresses({kVipB}); });
  EXPECT_EQ(b->ipAddrs, std::list<uint32_t>{kVipB});
  EXPECT_TRUE(n.host.of(HostCall::AddressUpdate).empty());
}

// The IP layer holds a router's virtual addresses only while it is master:
// an address added to a backup reaches it once, when it takes over.
TEST_F(VrrpRouter, AnAddressAddedOrRemovedReachesTheIpLayerOnlyWhileMaster) {
  VrrpVirtRouter* r = add(100, {kVipA});
  start(r);
  n.host.clear();
  n.in([&] {
    // Added in descending order, so the sorted result shows that addIpAddr inserts by value and
    // does not append.
    r->addIpAddr(kVipC);
    r->addIpAddr(kVipB);
    r->removeIpAddr(kVipA);
  });
  EXPECT_EQ(r->ipAddrs, (std::list<uint32_t>{kVipB, kVipC}));
  EXPECT_TRUE(n.host.of(HostCall::AddressUpdate).empty());
  // The list changes did not restart the master-down timer: no time passed since the start, and
  // the usual 3609 ms still bring the takeover. Its one update carries the list as it stands then,
  // without the removed address.
  w.advance(3609);
  ASSERT_EQ(r->state, kMaster);
  auto upd = n.host.of(HostCall::AddressUpdate);
  ASSERT_EQ(upd.size(), 1u);
  EXPECT_EQ(upd[0].added, (std::vector<uint32_t>{kVipB, kVipC}));

  n.host.clear();
  n.in([&] {
    r->addIpAddr(kVipD);
    r->addIpAddr(kVipD);  // twice; a remove takes both
    r->removeIpAddr(kVipB);
  });
  upd = n.host.of(HostCall::AddressUpdate);
  // Unlike a list modify, each add or remove sends its own update. The repeated add is reported
  // too, so the removal of kVipB is the third entry.
  ASSERT_EQ(upd.size(), 3u);
  EXPECT_EQ(upd[0].added, std::vector<uint32_t>{kVipD});
  EXPECT_EQ(upd[2].removed, std::vector<uint32_t>{kVipB});
  n.in([&] { r->removeIpAddr(kVipD); });
  EXPECT_EQ(r->ipAddrs, std::list<uint32_t>{kVipC});
}

// ---- up time and names ------------------------------------------------------------------------

// The process's time zone for one scope: five hours east of UTC.
struct EastOfUtc {
  EastOfUtc() {
    const char* tz = getenv("TZ");
    // Copied before setenv, which may invalidate the pointer getenv returned. had tells an unset
    // TZ from an empty one, so each is restored as it was.
    if (tz) old = tz;
    had = tz != nullptr;
    // POSIX writes the offset as hours to add to reach UTC, so minus 5 means east. tzset makes the
    // C library take up the change.
    setenv("TZ", "XST-5", 1);
    tzset();
  }
  ~EastOfUtc() {
    if (had) setenv("TZ", old.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::string old;
  bool had = false;
};

TEST_F(VrrpRouter, UpTimeIsTheUtcCalendarTimeOfLeavingInitializeAndZeroAgainAfterAStop) {
  EastOfUtc zone;  // local time would say 06:02:03
  // The clock starts at midnight UTC on that day; 3723 s later it reads 01:02:03.
  w.advance((1 * 3600 + 2 * 60 + 3) * 1000);  // 2027-01-01 01:02:03, a Friday
  VrrpVirtRouter* r = add(100);
  start(r);
  // struct tm counts years from 1900 and months and days of the year from 0, so 2027 is 127, and
  // January 1 has month 0 and year day 0. Weekdays count from Sunday as 0, which makes Friday 5.
  EXPECT_EQ(r->upTime.tm_year, 127);
  EXPECT_EQ(r->upTime.tm_mon, 0);
  EXPECT_EQ(r->upTime.tm_mday, 1);
  EXPECT_EQ(r->upTime.tm_hour, 1);
  EXPECT_EQ(r->upTime.tm_min, 2);
  EXPECT_EQ(r->upTime.tm_sec, 3);
  EXPECT_EQ(r->upTime.tm_wday, 5);
  EXPECT_EQ(r->upTime.tm_yday, 0);
  EXPECT_EQ(r->upTime.tm_isdst, 0);
  // Becoming master keeps the time it left initialize.
  w.advance(5000);
  ASSERT_EQ(r->state, kMaster);
  EXPECT_EQ(r->upTime.tm_sec, 3);
  stop(r);
  const std::tm zero{};
  EXPECT_EQ(0, memcmp(&r->upTime, &zero, sizeof zero));
}

TEST_F(VrrpRouter, EventsNameTheInterfaceAsGetIfNameDoesOrByItsIndexInHex) {
  // An index of no layer type has no name; a VLAN's is named where the
  // process has a heap, which this fake one has not.
  for (LayerIfIndex lower : {LayerIfIndex{0xB0000001}, kVlan10}) {
    SCOPED_TRACE(lower);
    // The first index is not one the fixture set up, so the interface has to exist before a router
    // is started on it.
    n.host.iface(lower, {kOwn});
    w.clearEvents();
    VrrpVirtRouter* r = add(100, {kVipA}, 0, false, 1, lower);
    start(r);
    char buf[24];
    // Only the first index has a fixed expected text. For the VLAN the test asks that the event
    // and getIfName agree, whatever the name is.
    const std::string name = r->getIfName(buf, sizeof buf);
    if (lower == 0xB0000001) {
      EXPECT_EQ(name, "b0000001");
    }
    RaisedEvent e = w.last(vrrpevt_state_change);
    EXPECT_EQ(e.u32(80), 1u);
    EXPECT_EQ(e.str(84), name);
    EXPECT_EQ(e.str(104), "initial");  // the record keeps 7 characters
    EXPECT_EQ(e.str(112), "backup");
    stop(r);
    n.in([&] { n.v->deleteVirtualRouter(lower, 1); });
  }
}

}  // namespace
}  // namespace vrrp::test
