// The router and its routing daemon: the wake-ups and their answers, the
// daemon's paged pulls of interfaces and addresses and of the forwarding
// setting, the purge that completes a forwarding change, route pushes into
// the route table and the hardware, and route queries with their time-out.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "ose/wire.h"
#include "peers/gated_core.h"
#include "testboard/board.h"
#include "utils/sysalloc.h"
#include "vipr/vipr.h"
#include "vipr/vipr_gated.h"
#include "vipr/vipr_services.h"
#include "vipr_board.h"
#include "vipr_gated_router.h"

namespace {

using peers::GatedCore;
using peers::GatedRoute;
using viprtest::ip4;
using viprtest::GatedRouterBase;

constexpr uint8_t kVr = GatedRouterBase::kVr;
constexpr uint32_t kMask24 = GatedRouterBase::kMask24, kMask16 = 0xFFFF0000;
LayerIfIndex vlan(uint16_t n) { return GatedRouterBase::vlan(n); }
const LayerIfIndex kLayer = GatedRouterBase::layer();

// The router of the daemon's tests; a job it does not answer fails the test.
struct GatedRouter : viprtest::GatedRouterBase {
  void run(const Job& job) { ASSERT_TRUE(runJob(job)); }
  // Runs until the daemon has completed n pulls.
  bool pulled(uint32_t n) {
    return b.k.run_until([&] { return gated->pulls() >= n; }, 20000);
  }
  // The hardware's entry of a prefix: its HAL interface index; none when absent.
  std::optional<uint32_t> hw(uint32_t dest, uint32_t len) const {
    const auto& routes = b.hal.state().routes;
    auto it = routes.find({kVr, dest, len});
    if (it == routes.end()) return std::nullopt;
    return ose::wire::get32(it->second.data(), 12);
  }
  size_t events(const EventRecord& rec) const {
    size_t n = 0;
    for (const peers::Reply& e : b.evm.events()) n += e.u32(peers::evtmgr::kId) == rec.id;
    return n;
  }
  // The pages of one reply number the daemon took, in order.
  std::vector<const peers::GatedPage*> pages(const GatedCore& g, ose::SIGSELECT no) const {
    std::vector<const peers::GatedPage*> out;
    for (const peers::GatedPage& p : g.pages())
      if (p.no == no) out.push_back(&p);
    return out;
  }
};

GatedRoute route(uint32_t dest, uint32_t mask, uint32_t gw, uint32_t ifIndex, uint32_t add = 1) {
  GatedRoute r;
  r.destination = dest;
  r.mask = mask;
  r.gateway = gw;
  r.ifIndex = ifIndex;
  r.proto = 9;
  r.add = add;
  r.opaque[2] = 0xA5A5;
  return r;
}

// ---- wake-ups ------------------------------------------------------------------------------

TEST(ViprGated, WakeUpsWhileTheDaemonIsBusySendOneSignalAndOneMoreAfterItsAnswer) {
  GatedRouter v;
  // No daemon: nothing is sent and the state stays.
  v.run([](Vipr& r) {
    r.vipr_gatedWakeUp();
    EXPECT_EQ(r.vipr_gatedPid, 0u);
    EXPECT_EQ(r.vipr_gatedWakeState, 0u);
  });
  GatedCore& g = v.startGated();
  g.holdWakeAnswers(true);
  v.run([](Vipr& r) {
    for (int i = 0; i < 3; ++i) r.vipr_gatedWakeUp();
  });
  ASSERT_TRUE(v.pulled(1));
  EXPECT_EQ(g.wakes(), 1u);
  v.run([&](Vipr& r) {
    EXPECT_EQ(r.vipr_gatedPid, g.pid());
    EXPECT_EQ(r.vipr_gatedWakeState, 2u);
  });
  // Its answer after changes since: woken once more.
  g.answerWake();
  ASSERT_TRUE(v.pulled(2));
  EXPECT_EQ(g.wakes(), 2u);
  v.run([](Vipr& r) { EXPECT_EQ(r.vipr_gatedWakeState, 1u); });
  // The second answer leaves it idle.
  g.answerWake();
  v.b.k.run_for(1000);
  EXPECT_EQ(g.wakes(), 2u);
  v.run([](Vipr& r) { EXPECT_EQ(r.vipr_gatedWakeState, 0u); });

  // A signal 31 from another process is no answer of the daemon's.
  v.run([](Vipr& r) { r.vipr_gatedWakeUp(); });
  v.b.k.run_for(100);
  ose::SIGNAL* fake = ose::alloc(8, vipr::gated::kWake);
  ose::wire::put32(fake, 4, 0);
  ose::send(&fake, v.pid);
  v.b.k.run_for(100);
  v.run([](Vipr& r) { EXPECT_EQ(r.vipr_gatedWakeState, 1u); });
}

TEST(ViprGated, ADaemonThatDiesWhileWokenIsForgottenAndTheNextOneWokenAtOnce) {
  GatedRouter v;
  GatedCore& g = v.startGated();
  g.holdWakeAnswers(true);
  v.run([](Vipr& r) {
    r.vipr_gatedWakeUp();
    r.vipr_gatedWakeUp();
  });
  ASSERT_TRUE(v.pulled(1));
  g.kill();
  v.b.k.run_for(100);
  v.run([](Vipr& r) {
    EXPECT_EQ(r.vipr_gatedPid, 0u);
    EXPECT_EQ(r.vipr_gatedWakeState, 0u);
  });
  GatedCore& next = v.startGated();
  v.run([](Vipr& r) { r.vipr_gatedWakeUp(); });
  ASSERT_TRUE(v.pulled(1));
  EXPECT_EQ(next.wakes(), 1u);
  EXPECT_EQ(next.wakeAnswers(), 1u);
  v.run([&](Vipr& r) {
    EXPECT_EQ(r.vipr_gatedPid, next.pid());
    EXPECT_EQ(r.vipr_gatedWakeState, 0u);
  });
}

// ---- the daemon's queries ------------------------------------------------------------------

TEST(ViprGated, TwentyFiveInterfacesArePulledAsTenTenAndFiveWithTheRouterWaitingBetweenPages) {
  GatedRouter v;
  v.run([](Vipr& r) {
    for (uint16_t n = 1; n <= 25; ++n) GatedRouter::addIf(r, n, {GatedRouter::addr(ip4(10, 0, n, 1))}, n != 7);
    // Not connected: not reported.
    GatedRouter::addIf(r, 30, {GatedRouter::addr(ip4(10, 0, 30, 1))}, true, 0);
  });
  GatedCore& g = v.startGated();
  // Another requester asks while the daemon is slow to ask for the next page.
  GatedCore other(v.b.k, 0, 6, kLayer);
  g.continueAfter(300);
  v.run([](Vipr& r) { r.vipr_gatedWakeUp(); });
  v.b.k.run_for(100);
  other.ask(v.pid, vipr::kGblRqst, 0);
  ASSERT_TRUE(v.pulled(1));

  auto ifPages = v.pages(g, vipr::kIfRsp);
  ASSERT_EQ(ifPages.size(), 3u);
  EXPECT_EQ(std::make_tuple(ifPages[0]->count, ifPages[0]->last), std::make_tuple(10u, false));
  EXPECT_EQ(std::make_tuple(ifPages[1]->count, ifPages[1]->last), std::make_tuple(10u, false));
  EXPECT_EQ(std::make_tuple(ifPages[2]->count, ifPages[2]->last), std::make_tuple(5u, true));
  EXPECT_EQ(ifPages[0]->dest, peers::gatedw::kTag);
  ASSERT_EQ(g.interfaces().size(), 25u);
  for (uint16_t n = 1; n <= 25; ++n) {
    const peers::GatedIf& e = g.interfaces()[n - 1];
    EXPECT_EQ(e.lower, vlan(n));
    EXPECT_EQ(e.state, n == 7 ? LS_DOWN : LS_UP);
    EXPECT_EQ(e.mtu, 1400 + n);
    EXPECT_EQ(e.mac[5], n);
  }
  // 25 addresses: 10, 10 and 5 as well; the unconnected interface's is not among them.
  auto addrPages = v.pages(g, vipr::kAddrRsp);
  ASSERT_EQ(addrPages.size(), 3u);
  EXPECT_EQ(addrPages[2]->count, 5u);
  EXPECT_EQ(g.addresses().size(), 25u);
  EXPECT_EQ(g.forwarding(), 1);
  // The other requester was answered only after the walk.
  auto otherPages = v.pages(other, vipr::kGblRsp);
  ASSERT_EQ(otherPages.size(), 1u);
  EXPECT_GE(otherPages[0]->atMs, ifPages[2]->atMs);
}

TEST(ViprGated, AnInterfaceQueryForOneInterfaceAnswersOnePageWithItOrNothing) {
  GatedRouter v;
  v.run([](Vipr& r) {
    GatedRouter::addIf(r, 1, {});
    GatedRouter::addIf(r, 2, {}, true, 0);
  });
  GatedCore& g = v.startGated();
  auto own = [](uint16_t n) { return lii_make(kLayer >> 16, lifid_make(LIF_DNLINK, n)); };
  struct Case {
    LayerIfIndex asked;
    uint32_t count;
  };
  const Case cases[] = {{own(1), 1}, {own(2), 0}, {own(9), 0}, {kLayer, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    const size_t before = g.pages().size();
    g.ask(v.pid, vipr::kIfRqst, c.asked);
    v.b.k.run_for(1000);
    ASSERT_EQ(g.pages().size(), before + 1);
    EXPECT_EQ(g.pages()[before].count, c.count);
    EXPECT_TRUE(g.pages()[before].last);
  }
}

TEST(ViprGated, AddressQueriesReportAnInterfaceByItsLowerIndexWithoutStandbyAddresses) {
  GatedRouter v;
  v.run([](Vipr& r) {
    GatedRouter::addIf(r, 1, {GatedRouter::addr(ip4(10, 1, 0, 1)), GatedRouter::addr(ip4(10, 1, 1, 1), kMask24, kIpAddrStandby),
                              GatedRouter::addr(ip4(10, 1, 2, 1), 0xFFFFFFFF, kIpAddrSystem)});
    std::vector<IpIfAddr> many;
    for (uint32_t i = 0; i < 11; ++i) many.push_back(GatedRouter::addr(ip4(10, 2, i, 1)));
    GatedRouter::addIf(r, 2, many);
    GatedRouter::addIf(r, 3, {GatedRouter::addr(ip4(10, 3, 0, 1))}, true, 0);
  });
  GatedCore& g = v.startGated();
  const LayerIfIndex own1 = lii_make(kLayer >> 16, lifid_make(LIF_DNLINK, 1));
  struct Case {
    uint32_t asked;
    std::vector<std::pair<uint32_t, bool>> pages;  // count, last
    uint32_t first;                                 // the first address reported
  };
  const Case cases[] = {
      {vlan(1), {{2, true}}, ip4(10, 1, 0, 1)},                     // by its lower index
      {own1, {{2, true}}, ip4(10, 1, 0, 1)},                        // by its own index
      {vlan(2), {{10, false}, {1, true}}, ip4(10, 2, 0, 1)},       // ten a page
      {lii_make(kLayer >> 16, lifid_make(LIF_DNLINK, 3)), {{0, true}}, 0},  // not connected
      {lii_make(kLayer >> 16, lifid_make(LIF_DNLINK, 9)), {{0, true}}, 0},  // no such interface
      {kLayer, {{10, false}, {3, true}}, ip4(10, 1, 0, 1)},        // the router's: 2 + 11
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    const size_t before = g.pages().size();
    g.ask(v.pid, vipr::kAddrRqst, c.asked);
    v.b.k.run_for(1000);
    std::vector<std::pair<uint32_t, bool>> got;
    for (size_t i = before; i < g.pages().size(); ++i) got.emplace_back(g.pages()[i].count, g.pages()[i].last);
    EXPECT_EQ(got, c.pages);
  }
  // What a pull keeps: every address but the standby one and the unconnected interface's.
  v.run([](Vipr& r) { r.vipr_gatedWakeUp(); });
  ASSERT_TRUE(v.pulled(1));
  ASSERT_EQ(g.addresses().size(), 13u);
  EXPECT_EQ(g.addresses()[0].lower, vlan(1));
  EXPECT_EQ(g.addresses()[0].address, ip4(10, 1, 0, 1));
  EXPECT_EQ(g.addresses()[0].mask, kMask24);
  EXPECT_EQ(g.addresses()[1].address, ip4(10, 1, 2, 1));
  EXPECT_EQ(g.addresses()[1].flags, kIpAddrSystem);
  for (const peers::GatedAddr& a : g.addresses()) EXPECT_NE(a.address, ip4(10, 1, 1, 1));
}

// A requester's pages go to it alone; one that stops asking or dies no longer holds the router.
TEST(ViprGated, APagedQueryServesOnlyItsRequesterAndEndsWhenItDiesOrAfterItsWait) {
  struct Case {
    const char* what;
    bool dies;
    ose::OSTIME answeredBefore;  // the other requester's answer, after the first page
  };
  const Case cases[] = {{"dies", true, 100}, {"stops asking", false, vipr::gated::kPageWaitMs + 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GatedRouter v;
    v.run([](Vipr& r) {
      for (uint16_t n = 1; n <= 25; ++n) GatedRouter::addIf(r, n, {});
    });
    GatedCore& g = v.startGated();
    GatedCore other(v.b.k, 0, 6, kLayer);
    g.stopAfterPages(1);
    g.ask(v.pid, vipr::kIfRqst, kLayer);
    v.b.k.run_for(10);
    ASSERT_EQ(v.pages(g, vipr::kIfRsp).size(), 1u);
    const uint64_t firstPage = v.pages(g, vipr::kIfRsp)[0]->atMs;
    // Another requester's continuation is not taken as the first one's.
    other.stopAfterPages(1);
    other.ask(v.pid, vipr::kIfRqst, kLayer);
    v.b.k.run_for(10);
    EXPECT_EQ(v.pages(other, vipr::kIfRsp).size(), 0u);
    EXPECT_EQ(v.pages(g, vipr::kIfRsp).size(), 1u);
    if (c.dies) g.kill();
    ASSERT_TRUE(v.b.k.run_until([&] { return !v.pages(other, vipr::kIfRsp).empty(); }, 10000));
    EXPECT_LT(v.pages(other, vipr::kIfRsp)[0]->atMs, firstPage + c.answeredBefore);
    EXPECT_EQ(v.pages(other, vipr::kIfRsp)[0]->count, 10u);
    // The router is free again.
    other.ask(v.pid, vipr::kGblRqst, 0);
    v.b.k.run_for(vipr::gated::kPageWaitMs + 100);
    EXPECT_EQ(v.pages(other, vipr::kGblRsp).size(), 1u);
  }
}

// ---- forwarding and the purge --------------------------------------------------------------

TEST(ViprGated, AForwardingChangeTakesEffectWhenTheDaemonHasPurgedAtOnceWithoutOne) {
  GatedRouter v;
  // No daemon: at once.
  v.run([](Vipr& r) {
    ASSERT_TRUE(r.vipr_forwarding);
    r.vipr_forwardingCfg = false;
    EXPECT_EQ(r.vipr_gatedPurge(), 0u);
    EXPECT_FALSE(r.vipr_forwarding);
  });
  GatedCore& g = v.startGated();
  g.holdPurgeAnswers(true);
  v.run([](Vipr& r) {
    r.vipr_forwardingCfg = true;
    EXPECT_EQ(r.vipr_gatedPurge(), 1u);
    EXPECT_FALSE(r.vipr_forwarding);
  });
  v.b.k.run_for(100);
  EXPECT_EQ(g.purges(), 1u);
  // While the purge runs the global query reports the setting in effect.
  g.ask(v.pid, vipr::kGblRqst, 0);
  v.b.k.run_for(100);
  EXPECT_EQ(g.forwarding(), 0);
  // Its answer puts the change into effect and wakes the daemon.
  g.answerPurge();
  ASSERT_TRUE(v.pulled(1));
  EXPECT_EQ(g.forwarding(), 1);
  v.run([](Vipr& r) { EXPECT_TRUE(r.vipr_forwarding); });
}

TEST(ViprGated, AForwardingChangeWhoseDaemonDiesBeforeItsPurgeAnswerTakesEffect) {
  GatedRouter v;
  GatedCore& g = v.startGated();
  g.holdPurgeAnswers(true);
  v.run([](Vipr& r) {
    r.vipr_forwardingCfg = false;
    EXPECT_EQ(r.vipr_gatedPurge(), 1u);
  });
  v.b.k.run_for(100);
  g.kill();
  v.b.k.run_for(100);
  v.run([](Vipr& r) {
    EXPECT_EQ(r.vipr_gatedPid, 0u);
    EXPECT_FALSE(r.vipr_forwarding);
  });
}

// ---- route pushes --------------------------------------------------------------------------

TEST(ViprGated, PushedRoutesGoIntoTheTableAndTheHardwareWithTheirInterfaceAndAreAcknowledged) {
  GatedRouter v;
  v.run([](Vipr& r) {
    GatedRouter::addIf(r, 1, {GatedRouter::addr(ip4(10, 1, 0, 1))});
    GatedRouter::addIf(r, 2, {GatedRouter::addr(ip4(10, 2, 0, 1))}, false);
  });
  GatedCore& g = v.startGated();
  const std::vector<GatedRoute> routes = {
      route(ip4(20, 1, 0, 0), kMask16, ip4(10, 1, 0, 254), vlan(1)),  // on an up interface by its lower index
      route(ip4(20, 2, 0, 0), kMask16, ip4(10, 2, 0, 254), vlan(2)),  // its interface down
      route(ip4(20, 3, 0, 0), kMask16, 0, 0),                         // refused: no gateway, no interface
      route(ip4(20, 4, 0, 0), kMask16, ip4(10, 1, 0, 254), 0),        // by its gateway
  };
  g.pushRoutes(v.pid, routes, true);
  v.b.k.run_for(1000);
  ASSERT_EQ(g.acks().size(), 1u);
  const peers::GatedAck& ack = g.acks()[0];
  EXPECT_EQ(ack.dest, peers::gatedw::kTag);
  EXPECT_EQ(ack.source, kLayer);
  ASSERT_EQ(ack.routes.size(), 4u);
  EXPECT_EQ(ack.routes[0].add, viprrt::kActive);
  EXPECT_EQ(ack.routes[1].add, viprrt::kInactive);
  EXPECT_EQ(ack.routes[2].add, 0u);
  EXPECT_EQ(ack.routes[3].add, viprrt::kActive);
  // The interface words as sent; a refused route's changed fields come back.
  EXPECT_EQ(ack.routes[0].ifIndex, vlan(1));
  EXPECT_EQ(ack.routes[1].ifIndex, vlan(2));
  EXPECT_EQ(ack.routes[2].ifIndex, 0u);
  EXPECT_EQ(ack.routes[2].gateway, 0xFFFFFFFFu);
  EXPECT_EQ(ack.routes[0].opaque[2], 0xA5A5u);
  EXPECT_EQ(ack.routes[0].proto, 9u);
  EXPECT_EQ(v.hw(ip4(20, 1, 0, 0), 16), std::optional<uint32_t>(vlan(1)));
  EXPECT_EQ(v.hw(ip4(20, 2, 0, 0), 16), std::nullopt);
  EXPECT_EQ(v.hw(ip4(20, 4, 0, 0), 16), std::optional<uint32_t>(vlan(1)));
  v.run([](Vipr& r) {
    IpRtCfg c;
    c.destination = ip4(20, 1, 0, 0);
    c.mask = kMask16;
    c.gateway = ip4(10, 1, 0, 254);
    ViprRt* rt = r.vipr_rtTbl->getRt(c);
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(rt->rtIf, r.downlinks.at(1));
    EXPECT_EQ(rt->proto, 9u);
  });

  // The down interface comes up: its route goes active.
  v.run([](Vipr& r) {
    auto* d = static_cast<ViprDnlink*>(r.downlinks.at(2));
    d->lif_state = LS_UP;
    r.vipr_rtTbl->rtIfUp(d);
  });
  EXPECT_EQ(v.hw(ip4(20, 2, 0, 0), 16), std::optional<uint32_t>(vlan(2)));

  // Removed without an acknowledgement: out of the table and the hardware.
  g.pushRoutes(v.pid, {route(ip4(20, 1, 0, 0), kMask16, ip4(10, 1, 0, 254), vlan(1), 0)}, false);
  v.b.k.run_for(1000);
  EXPECT_EQ(g.acks().size(), 1u);
  EXPECT_EQ(v.hw(ip4(20, 1, 0, 0), 16), std::nullopt);
}

TEST(ViprGated, ARoutePushWhileTheRouterWaitsForTheNextPageIsInstalledAtOnce) {
  GatedRouter v;
  v.run([](Vipr& r) {
    for (uint16_t n = 1; n <= 25; ++n) GatedRouter::addIf(r, n, {GatedRouter::addr(ip4(10, 0, n, 1))});
  });
  GatedCore& g = v.startGated();
  g.continueAfter(500);
  g.ask(v.pid, vipr::kIfRqst, kLayer);
  v.b.k.run_for(100);
  ASSERT_EQ(v.pages(g, vipr::kIfRsp).size(), 1u);
  g.pushRoutes(v.pid, {route(ip4(20, 1, 0, 0), kMask16, ip4(10, 0, 1, 254), vlan(1))}, true);
  ASSERT_TRUE(v.b.k.run_until([&] { return !g.acks().empty(); }, 400));
  EXPECT_EQ(v.pages(g, vipr::kIfRsp).size(), 1u);
  EXPECT_EQ(g.acks()[0].routes[0].add, viprrt::kActive);
  EXPECT_EQ(v.hw(ip4(20, 1, 0, 0), 16), std::optional<uint32_t>(vlan(1)));
  ASSERT_TRUE(v.b.k.run_until([&] { return v.pages(g, vipr::kIfRsp).size() == 3; }, 5000));
}

// ---- route queries -------------------------------------------------------------------------

TEST(ViprGated, ARouteQueryTakesTheDaemonsAnswerOrGivesUpAfterHalfASecond) {
  GatedRouter v;
  struct Result {
    uint32_t answered = 9, nextHop = 0;
    LayerIfIndex lif = 0;
    uint64_t tookMs = 0;
  };
  auto query = [&](uint32_t dest) {
    Result res;
    v.run([&](Vipr& r) {
      const uint64_t t0 = ose::get_milliseconds();
      res.answered = r.vipr_gatedQueryRt(dest, res.nextHop, res.lif);
      res.tookMs = ose::get_milliseconds() - t0;
    });
    return res;
  };
  // No daemon: no answer, at once.
  Result none = query(ip4(30, 0, 0, 1));
  EXPECT_EQ(none.answered, 0u);
  EXPECT_EQ(none.tookMs, 0u);

  GatedCore& g = v.startGated();
  g.setRoute(ip4(30, 0, 0, 1), {ip4(10, 0, 0, 254), vlan(3), 0});
  g.setRoute(ip4(30, 0, 0, 2), {0, 0, 0});
  Result found = query(ip4(30, 0, 0, 1));
  EXPECT_EQ(found.answered, 1u);
  EXPECT_EQ(found.nextHop, ip4(10, 0, 0, 254));
  EXPECT_EQ(found.lif, vlan(3));
  Result noRoute = query(ip4(30, 0, 0, 2));
  EXPECT_EQ(noRoute.answered, 0u);
  EXPECT_EQ(noRoute.lif, 0u);
  Result silent = query(ip4(30, 0, 0, 3));
  EXPECT_EQ(silent.answered, 0u);
  EXPECT_EQ(silent.tookMs, vipr::gated::kRtQueryMs);
  EXPECT_EQ(g.queries().size(), 3u);
}

TEST(ViprGated, ARouteAnswerAfterItsQueryGaveUpIsNotTakenByTheNextQuery) {
  GatedRouter v;
  GatedCore& g = v.startGated();
  // The first answer comes 200 ms late, in the middle of the second query's wait.
  g.setRoute(ip4(30, 0, 0, 1), {ip4(10, 0, 0, 1), vlan(1), 700});
  g.setRoute(ip4(30, 0, 0, 2), {ip4(10, 0, 0, 2), vlan(2), 300});
  uint32_t first = 9, second = 9, nh = 0;
  LayerIfIndex lif = 0;
  v.run([&](Vipr& r) {
    first = r.vipr_gatedQueryRt(ip4(30, 0, 0, 1), nh, lif);
    second = r.vipr_gatedQueryRt(ip4(30, 0, 0, 2), nh, lif);
  });
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, 1u);
  EXPECT_EQ(nh, ip4(10, 0, 0, 2));
  EXPECT_EQ(lif, vlan(2));
}

TEST(ViprGated, ARouteQueryEndsWhenTheWokenDaemonDies) {
  GatedRouter v;
  GatedCore& g = v.startGated();
  v.run([](Vipr& r) { r.vipr_gatedWakeUp(); });
  v.b.k.run_for(100);
  ose::PROCESS killer = v.b.k.spawn("killer", [&] {
    ose::delay(100);
    g.kill();
  });
  (void)killer;
  uint64_t took = 0;
  v.run([&](Vipr& r) {
    uint32_t nh = 0;
    LayerIfIndex lif = 0;
    const uint64_t t0 = ose::get_milliseconds();
    EXPECT_EQ(r.vipr_gatedQueryRt(ip4(30, 0, 0, 3), nh, lif), 0u);
    took = ose::get_milliseconds() - t0;
    EXPECT_EQ(r.vipr_gatedPid, 0u);
  });
  EXPECT_LT(took, vipr::gated::kRtQueryMs);
}

// ---- on the board --------------------------------------------------------------------------

// Router 2 of a hardware board with VLAN 10, port 5 its member with its link
// up, an IP interface on it with 10.1.1.1/24, and its routing daemon.
struct BoardRouter : viprtest::ViprBoard {
  const LayerIfIndex lower = vlanIndex(10);
  GatedCore* g = nullptr;
  BoardRouter() : ViprBoard(2, viprtest::kHardware, false) {
    EXPECT_EQ(createVlan("blue", 10).error, 0u);
    EXPECT_EQ(addPort("blue", port(5)).error, 0u);
    EXPECT_TRUE(b.hal.link_event(5, true));
    b.k.run_for(1000);
    startIp();
    g = &startGated();
    EXPECT_EQ(addIf(lower).error, 0u);
    EXPECT_EQ(addAddr(lower, ip4(10, 1, 1, 1), kMask24).error, 0u);
    b.k.run_for(2000);
  }
  size_t hw(uint32_t dest, uint32_t len) const { return b.hal.state().routes.count({2, dest, len}); }
};

// The daemon is woken by the interface and its address coming and going; the
// routes it pushes follow their interface into the hardware.
TEST(ViprGated, OnTheBoardTheDaemonFollowsTheInterfacesAndItsRoutesReachTheHardware) {
  BoardRouter v;
  GatedCore& g = *v.g;
  ASSERT_GE(g.pulls(), 1u);
  ASSERT_EQ(g.interfaces().size(), 1u);
  EXPECT_EQ(g.interfaces()[0].lower, v.lower);
  EXPECT_EQ(g.interfaces()[0].state, LS_UP);
  ASSERT_EQ(g.addresses().size(), 1u);
  EXPECT_EQ(g.addresses()[0].address, ip4(10, 1, 1, 1));

  g.pushRoutes(v.ip, {route(ip4(20, 0, 0, 0), 0xFF000000, ip4(10, 1, 1, 254), v.lower)}, true);
  v.b.k.run_for(1000);
  ASSERT_EQ(g.acks().size(), 1u);
  EXPECT_EQ(g.acks()[0].routes[0].add, viprrt::kActive);
  EXPECT_EQ(v.hw(ip4(20, 0, 0, 0), 8), 1u);

  // The VLAN going down: the daemon is told, the route leaves the hardware; back up, in again.
  const uint32_t pulls = g.pulls();
  ASSERT_TRUE(v.b.hal.link_event(5, false));
  v.b.k.run_for(2000);
  EXPECT_GT(g.pulls(), pulls);
  EXPECT_EQ(g.interfaces()[0].state, LS_DOWN);
  EXPECT_EQ(v.hw(ip4(20, 0, 0, 0), 8), 0u);
  ASSERT_TRUE(v.b.hal.link_event(5, true));
  v.b.k.run_for(2000);
  EXPECT_EQ(v.hw(ip4(20, 0, 0, 0), 8), 1u);
  EXPECT_EQ(g.interfaces()[0].state, LS_UP);
  // The address removed: told again, and no address left to report.
  ASSERT_EQ(v.rmAddr(v.lower, ip4(10, 1, 1, 1)).error, 0u);
  v.b.k.run_for(2000);
  EXPECT_TRUE(g.addresses().empty());
  EXPECT_EQ(g.bad(), 0u);
}

// Entries the signal does not hold are never installed or written.
TEST(ViprGated, OnTheBoardARoutePushShorterThanItsCountOrNotFromTheDaemonIsDroppedWithTheBadSignalEvent) {
  BoardRouter v;
  GatedCore& g = *v.g;
  std::vector<uint8_t> push(vipr::gated::kRtsEntries + vipr::gated::kRtsEntry, 0);
  ose::wire::put32(push.data(), 0, vipr::kSetRts);
  ose::wire::put32(push.data(), vipr::kLcmDest, v.layerIndex());
  push[vipr::gated::kRtsAck] = 1;
  push[vipr::gated::kRtsCount] = 2;
  const size_t o = vipr::gated::kRtsEntries;
  ose::wire::put32(push.data(), o, ip4(20, 1, 0, 0));
  ose::wire::put32(push.data(), o + 4, kMask16);
  ose::wire::put32(push.data(), o + 12, ip4(10, 1, 1, 254));
  ose::wire::put32(push.data(), o + vipr::gated::kRtEntryAdd, 1);
  const size_t before = v.events(vipr_evt_bad_lcm);
  g.sendRaw(v.ip, push);
  v.b.k.run_for(1000);
  EXPECT_EQ(v.events(vipr_evt_bad_lcm), before + 1);
  EXPECT_TRUE(g.acks().empty());
  EXPECT_EQ(v.hw(ip4(20, 1, 0, 0), 16), 0u);
  // The same push counting what it holds is taken from the daemon only.
  push[vipr::gated::kRtsCount] = 1;
  ose::SIGNAL* forged = ose::alloc(static_cast<ose::OSBUFSIZE>(push.size()), vipr::kSetRts);
  std::memcpy(ose::bytes(forged) + 4, push.data() + 4, push.size() - 4);
  ose::send_w_s(&forged, v.b.hal.pid(), v.ip);
  v.b.k.run_for(1000);
  EXPECT_EQ(v.events(vipr_evt_bad_lcm), before + 2);
  EXPECT_EQ(v.hw(ip4(20, 1, 0, 0), 16), 0u);
  g.sendRaw(v.ip, push);
  v.b.k.run_for(1000);
  ASSERT_EQ(g.acks().size(), 1u);
  EXPECT_EQ(g.acks()[0].routes[0].add, viprrt::kActive);
  EXPECT_EQ(v.hw(ip4(20, 1, 0, 0), 16), 1u);
}

}  // namespace
