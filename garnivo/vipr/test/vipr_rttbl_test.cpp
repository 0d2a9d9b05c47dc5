// The route table: its checks of daemon routes, attachment to interfaces
// and their state, the forwarding entries it programs into the simulated
// hardware (also when the hardware refuses them), the walk order and the
// longest-prefix index against a plain walk.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <tuple>

#include "hal/halapi.h"
#include "peers/gated_core.h"
#include "ose/wire.h"
#include "vipr/vipr.h"
#include "vipr/vipr_services.h"
#include "vipr_board.h"
#include "vipr_rt_router.h"

namespace {

using viprtest::ip4;
constexpr uint32_t kMask8 = 0xFF000000, kMask16 = 0xFFFF0000, kMask24 = 0xFFFFFF00, kHost = 0xFFFFFFFF;

TEST(ViprRtTbl, MaskLenCountsLeadingOnes) {
  const std::pair<uint32_t, uint16_t> cases[] = {
      {0, 0}, {kMask24, 24}, {kHost, 32}, {ip4(255, 0, 255, 0), 8}, {0x80000000, 1}, {0xFFFFFFFE, 31}};
  for (auto [mask, len] : cases) EXPECT_EQ(ipMaskLen(mask), len) << std::hex << mask;
}

// ---- the index alone -----------------------------------------------------------------------

// Random prefixes in and out of the index, every lookup against a walk over
// those present: the longest holding the address wins.
TEST(ViprRtTbl, LongestPrefixIndexAgreesWithAWalk) {
  std::mt19937 rng(7);
  ViprLpm<int> lpm;
  std::map<std::pair<uint32_t, uint32_t>, int> present;  // {dest, len}
  int values[4096];
  // Few top octets, so that prefixes nest and share their /16s.
  auto randomAddr = [&] { return ip4(10 + rng() % 3, rng() % 4, rng() % 256, rng() % 256); };
  auto walk = [&](uint32_t addr) -> int* {
    const std::pair<const std::pair<uint32_t, uint32_t>, int>* best = nullptr;
    for (const auto& e : present)
      if ((addr & ipLenMask(e.first.second)) == e.first.first && (!best || e.first.second > best->first.second))
        best = &e;
    return best ? &values[best->second] : nullptr;
  };
  for (int step = 0; step < 4000; ++step) {
    const uint32_t len = rng() % 5 == 0 ? rng() % 17 : 8 + rng() % 25;
    const uint32_t dest = randomAddr() & ipLenMask(len);
    auto it = present.find({dest, len});
    if (it == present.end()) {
      const int v = step % 4096;
      ASSERT_TRUE(lpm.insert(dest, len, &values[v]));
      present[{dest, len}] = v;
    } else if (rng() % 2) {
      ASSERT_TRUE(lpm.erase(dest, len));
      present.erase(it);
    } else {
      EXPECT_FALSE(lpm.insert(dest, len, &values[0]));
    }
    for (int q = 0; q < 8; ++q) {
      const uint32_t addr = q == 0 ? dest : randomAddr();
      ASSERT_EQ(lpm.find(addr), walk(addr)) << std::hex << addr << " step " << std::dec << step;
    }
  }
  EXPECT_EQ(lpm.size(), present.size());
}

// ---- a router in a process of the board ----------------------------------------------------

using viprtest::RtRouter;

// Interfaces 1 (10.0.0.1/24 on VLAN 1) and 2 (10.9.0.1/24 on VLAN 2).
struct TwoIfs : RtRouter {
  TwoIfs() {
    run([](Vipr& r) {
      addIf(r, 1, ip4(10, 0, 0, 1), kMask24);
      addIf(r, 2, ip4(10, 9, 0, 1), kMask24);
    });
  }
};

TEST(ViprRtTbl, DaemonRoutesAreCheckedAndRefusedOnesComeBackChanged) {
  TwoIfs v;
  struct Case {
    const char* what;
    IpRtCfg in;
    uint32_t rc;
    std::function<bool(const IpRtCfg&)> back;
  };
  const uint32_t gw1 = ip4(10, 0, 0, 9);
  const Case cases[] = {
      {"host bits outside the mask", RtRouter::cfg(ip4(10, 1, 1, 0), kMask16, gw1), vipr::kInvalid,
       [](const IpRtCfg& c) { return c.mask == ip4(255, 255, 1, 0); }},
      {"gateway 0, interface 0", RtRouter::cfg(ip4(20, 0, 0, 0), kMask8, 0), vipr::kInvalid,
       [](const IpRtCfg& c) { return c.gateway == kHost; }},
      {"multicast gateway", RtRouter::cfg(ip4(20, 0, 0, 0), kMask8, ip4(224, 0, 0, 5)), vipr::kInvalid,
       [](const IpRtCfg& c) { return c.gateway == kHost; }},
      {"loopback gateway", RtRouter::cfg(ip4(20, 0, 0, 0), kMask8, ip4(127, 0, 0, 1)), vipr::kInvalid,
       [](const IpRtCfg& c) { return c.gateway == kHost; }},
      {"word at 8 not 0",
       [&] {
         IpRtCfg c = RtRouter::cfg(ip4(20, 0, 0, 0), kMask8, gw1);
         c.zero = 5;
         return c;
       }(),
       vipr::kInvalid, [](const IpRtCfg& c) { return c.zero == 0; }},
      {"no interface of that index", RtRouter::cfg(ip4(20, 0, 0, 0), kMask8, 0, 0x12345678), vipr::kInvalid,
       [](const IpRtCfg& c) { return c.interface == 0; }},
  };
  v.run([&](Vipr& r) {
    ViprRtTbl& t = *r.vipr_rtTbl;
    const size_t before = t.size();
    for (const Case& c : cases) {
      IpRtCfg in = c.in;
      EXPECT_EQ(t.addIpRt(in, 9, false), c.rc) << c.what;
      EXPECT_TRUE(c.back(in)) << c.what;
      EXPECT_EQ(t.size(), before) << c.what;
    }
    // A good one, checked only, then added; another gateway for it is a duplicate.
    IpRtCfg ok = RtRouter::cfg(ip4(20, 0, 0, 0), kMask8, gw1);
    EXPECT_EQ(t.addIpRt(ok, 9, true), vipr::kOk);
    EXPECT_EQ(t.getRt(ok), nullptr);
    EXPECT_EQ(t.addIpRt(ok, 9, false), vipr::kOk);
    ViprRt* rt = t.getRt(ok);
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(rt->state, viprrt::kActive);
    EXPECT_EQ(rt->rtIf, RtRouter::dn(r, 1));
    EXPECT_EQ(rt->proto, 9u);
    IpRtCfg other = RtRouter::cfg(ip4(20, 0, 0, 0), kMask8, ip4(10, 9, 0, 7));
    EXPECT_EQ(t.addIpRt(other, 9, false), vipr::kExists);
    EXPECT_EQ(t.getRt(ok), rt);
    EXPECT_EQ(t.rmIpRt(other), vipr::kNotFound);
    EXPECT_EQ(t.rmIpRt(ok), vipr::kOk);
    EXPECT_EQ(t.getRt(ok), nullptr);
    EXPECT_EQ(t.rmIpRt(ok), vipr::kNotFound);
  });
  EXPECT_FALSE(v.hw(ip4(20, 0, 0, 0), 8));
}

TEST(ViprRtTbl, LookupTakesTheLongestActivePrefixAsInterfacesComeAndGo) {
  TwoIfs v;
  const uint32_t addr = ip4(10, 1, 2, 3);
  v.run([&](Vipr& r) {
    ViprRtTbl& t = *r.vipr_rtTbl;
    IpRtCfg r8 = RtRouter::cfg(ip4(10, 0, 0, 0), kMask8, ip4(10, 0, 0, 9));
    IpRtCfg r16 = RtRouter::cfg(ip4(10, 1, 0, 0), kMask16, ip4(10, 9, 0, 9));
    IpRtCfg host = RtRouter::cfg(addr, kHost, 0, RtRouter::dn(r, 2)->lif_ifIndex);
    ASSERT_EQ(t.addIpRt(r8, 9, false), vipr::kOk);
    ASSERT_EQ(t.addIpRt(r16, 9, false), vipr::kOk);
    EXPECT_EQ(t.findBestRt(addr), t.getRt(r16));
    ASSERT_EQ(t.addIpRt(host, 9, false), vipr::kOk);
    EXPECT_EQ(t.findBestRt(addr), t.getRt(host));
    EXPECT_EQ(t.findBestRt(ip4(10, 1, 2, 4)), t.getRt(r16));
    // Interface 2 down: its /16 and the exact host route are out of the answers.
    RtRouter::setUp(r, RtRouter::dn(r, 2), false);
    EXPECT_EQ(t.getRt(host)->state, viprrt::kInactive);
    EXPECT_EQ(t.getRt(host)->rtIf, nullptr);
    EXPECT_EQ(t.findBestRt(addr), t.getRt(r8));
    EXPECT_EQ(t.findBestRt(ip4(11, 0, 0, 1)), nullptr);
    // Up again, both are attached again.
    RtRouter::setUp(r, RtRouter::dn(r, 2), true);
    EXPECT_EQ(t.getRt(r16)->state, viprrt::kActive);
    EXPECT_EQ(t.findBestRt(addr), t.getRt(host));
  });
  EXPECT_EQ(v.hw(ip4(10, 1, 0, 0), 16), std::optional<uint32_t>(RtRouter::vlan(2)));
  EXPECT_EQ(v.hw(addr, 32), std::optional<uint32_t>(RtRouter::vlan(2)));
  EXPECT_EQ(v.hw(ip4(10, 0, 0, 0), 8), std::optional<uint32_t>(RtRouter::vlan(1)));
}

// A route whose gateway no interface holds waits unattached until an
// interface with that subnet comes up.
TEST(ViprRtTbl, AnUnattachedRouteIsAttachedByTheInterfaceItsGatewayLiesOn) {
  TwoIfs v;
  v.run([&](Vipr& r) {
    ViprRtTbl& t = *r.vipr_rtTbl;
    IpRtCfg c = RtRouter::cfg(ip4(30, 0, 0, 0), kMask8, ip4(192, 168, 5, 2));
    ASSERT_EQ(t.addIpRt(c, 9, false), vipr::kOk);
    EXPECT_EQ(t.getRt(c)->rtIf, nullptr);
    EXPECT_EQ(t.getRt(c)->state, viprrt::kInactive);
    RtRouter::addIf(r, 3, ip4(192, 168, 5, 1), kMask24);
    EXPECT_EQ(t.getRt(c)->rtIf, RtRouter::dn(r, 3));
    EXPECT_EQ(t.getRt(c)->state, viprrt::kActive);
    EXPECT_EQ(t.findBestRt(ip4(30, 1, 1, 1)), t.getRt(c));
  });
}

// The hardware entries of routes of interface addresses: a /24 takes three
// (a /31 has no broadcast addresses: one), all of them go with the address;
// with forwarding off only the entries to the control processor are programmed.
TEST(ViprRtTbl, InterfaceAddressRoutesProgramTheirEntriesAndTakeThemAway) {
  struct Case {
    uint32_t addr, mask;
    bool forwarding;
    std::vector<std::pair<uint32_t, uint32_t>> entries;  // {dest, len} with their HAL index
    std::vector<uint32_t> index;
  };
  const uint32_t lan = ip4(192, 168, 1, 0);
  const Case cases[] = {
      {ip4(192, 168, 1, 1), kMask24, true,
       {{lan, 24}, {ip4(192, 168, 1, 255), 32}, {lan, 32}, {ip4(192, 168, 1, 1), 32}},
       {RtRouter::vlan(3), 0, 0, 0}},
      {ip4(192, 168, 1, 1), kMask24, false, {{ip4(192, 168, 1, 255), 32}, {lan, 32}, {ip4(192, 168, 1, 1), 32}}, {0, 0, 0}},
      {ip4(192, 168, 1, 1), 0xFFFFFFFE, true, {{lan, 31}, {ip4(192, 168, 1, 1), 32}}, {RtRouter::vlan(3), 0}},
  };
  for (const Case& c : cases) {
    RtRouter v;
    const size_t before = v.hwCount();
    v.run([&](Vipr& r) {
      r.vipr_forwarding = c.forwarding;
      RtRouter::addIf(r, 3, c.addr, c.mask);
      EXPECT_EQ(r.vipr_rtTbl->size(), 2u);
    });
    EXPECT_EQ(v.hwCount(), before + c.entries.size()) << c.forwarding << std::hex << c.mask;
    for (size_t i = 0; i < c.entries.size(); ++i)
      EXPECT_EQ(v.hw(c.entries[i].first, c.entries[i].second), std::optional<uint32_t>(c.index[i]))
          << std::hex << c.entries[i].first << "/" << std::dec << c.entries[i].second;
    v.run([&](Vipr& r) {
      IpIfAddr a;
      a.address = c.addr;
      a.mask = c.mask;
      r.vipr_rtTbl->rmIntRt(a);
      EXPECT_EQ(r.vipr_rtTbl->size(), 0u);
    });
    EXPECT_EQ(v.hwCount(), before);
  }
}

// The hardware refusing entries: the routes are not programmed (and so never
// acknowledged active) and the retry timer programs them once the hardware
// takes them, a few at a time.
TEST(ViprRtTbl, ARefusedEntryLeavesTheRouteNotProgrammedUntilARetryTakes) {
  TwoIfs v;
  const uint32_t dest = ip4(20, 0, 0, 0), lan = ip4(192, 168, 1, 0);
  auto states = [&] {
    std::vector<uint32_t> out;
    v.run([&](Vipr& r) {
      IpRtCfg c = RtRouter::cfg(dest, kMask8, ip4(10, 0, 0, 9));
      IpRtCfg l = RtRouter::cfg(lan, kMask24, 0);
      out = {r.vipr_rtTbl->getRt(c)->state, r.vipr_rtTbl->getRt(l)->state,
             static_cast<uint32_t>(r.vipr_rtTbl->notProgrammed())};
    });
    return out;
  };
  v.b.hal.set_status(hal::kViprAddFwd, 1);
  v.run([&](Vipr& r) {
    IpRtCfg c = RtRouter::cfg(dest, kMask8, ip4(10, 0, 0, 9));
    ASSERT_EQ(r.vipr_rtTbl->addIpRt(c, 9, false), vipr::kOk);
    // The soft path still finds it: its interface is up.
    EXPECT_EQ(r.vipr_rtTbl->findBestRt(ip4(20, 1, 1, 1)), r.vipr_rtTbl->getRt(c));
    RtRouter::addIf(r, 3, ip4(192, 168, 1, 1), kMask24);  // its host and subnet routes
  });
  const uint32_t np = viprrt::kNotProgrammed, active = viprrt::kActive;
  EXPECT_EQ(states(), (std::vector<uint32_t>{np, np, 3}));
  EXPECT_FALSE(v.hw(dest, 8));
  // Still refused at the first retry.
  v.b.k.run_for(viprrt::kRetryMs + 100);
  EXPECT_EQ(states(), (std::vector<uint32_t>{np, np, 3}));
  // Taken again, but the next one refused: the /8 waits for the run after.
  v.b.hal.set_status(hal::kViprAddFwd, 0);
  v.b.hal.set_status_times(hal::kViprAddFwd, 1, 1);
  v.b.k.run_for(viprrt::kRetryMs + 100);
  EXPECT_EQ(states(), (std::vector<uint32_t>{np, active, 1}));
  EXPECT_EQ(v.hw(lan, 24), std::optional<uint32_t>(RtRouter::vlan(3)));
  EXPECT_EQ(v.hw(ip4(192, 168, 1, 255), 32), std::optional<uint32_t>(0));
  EXPECT_EQ(v.hw(lan, 32), std::optional<uint32_t>(0));
  EXPECT_FALSE(v.hw(dest, 8));
  v.b.k.run_for(viprrt::kRetryMs + 100);
  EXPECT_EQ(states(), (std::vector<uint32_t>{active, active, 0}));
  EXPECT_EQ(v.hw(dest, 8), std::optional<uint32_t>(RtRouter::vlan(1)));
  // Nothing is left to retry: no more requests go out.
  const size_t sent = v.b.hal.count(hal::kViprAddFwd);
  v.b.k.run_for(3 * viprrt::kRetryMs);
  EXPECT_EQ(v.b.hal.count(hal::kViprAddFwd), sent);
}

// A router with its daemon and one interface, 10.1.1.1/24 on VLAN 10 over an up port.
void routerOnVlan10(viprtest::ViprBoard& v, LayerIfIndex lower, peers::GatedCore** g) {
  ASSERT_EQ(v.createVlan("blue", 10).error, 0u);
  ASSERT_EQ(v.addPort("blue", v.port(5)).error, 0u);
  ASSERT_TRUE(v.b.hal.link_event(5, true));
  v.b.k.run_for(1000);
  v.startIp();
  *g = &v.startGated();
  ASSERT_EQ(v.addIf(lower).error, 0u);
  ASSERT_EQ(v.addAddr(lower, ip4(10, 1, 1, 1), kMask24).error, 0u);
  v.b.k.run_for(2000);
}

// The same through the router's process: the routing daemon's push of a
// route the hardware refuses is acknowledged not programmed, and the
// process's retry timer programs it once the hardware takes it.
TEST(ViprRtTbl, OnTheBoardARefusedPushIsAcknowledgedNotProgrammedAndProgrammedLater) {
  viprtest::ViprBoard v(2, viprtest::kHardware, false);
  const LayerIfIndex lower = viprtest::ViprBoard::vlanIndex(10);
  peers::GatedCore* gp = nullptr;
  ASSERT_NO_FATAL_FAILURE(routerOnVlan10(v, lower, &gp));
  peers::GatedCore& g = *gp;
  auto inHw = [&] { return v.b.hal.state().routes.count({uint32_t{viprtest::kVr}, ip4(20, 0, 0, 0), 8u}) != 0; };
  peers::GatedRoute rt;
  rt.destination = ip4(20, 0, 0, 0);
  rt.mask = kMask8;
  rt.gateway = ip4(10, 1, 1, 254);
  rt.ifIndex = lower;
  v.b.hal.set_status(hal::kViprAddFwd, 1);
  g.pushRoutes(v.ip, {rt}, true);
  v.b.k.run_for(1000);
  ASSERT_EQ(g.acks().size(), 1u);
  EXPECT_EQ(g.acks()[0].routes[0].add, viprrt::kNotProgrammed);
  EXPECT_FALSE(inHw());
  v.b.hal.set_status(hal::kViprAddFwd, 0);
  EXPECT_TRUE(v.b.k.run_until(inHw, 2 * viprrt::kRetryMs));
  // Pushed again, it is there already: acknowledged with its state now.
  g.pushRoutes(v.ip, {rt}, true);
  v.b.k.run_for(1000);
  ASSERT_EQ(g.acks().size(), 2u);
  EXPECT_EQ(g.acks()[1].routes[0].add, viprrt::kActive);
}

// A route outlives its interface: removed, the interface takes the route out
// of the hardware and leaves it unattached (its state acknowledged inactive);
// a new interface on the same VLAN with the gateway's subnet attaches it again.
TEST(ViprRtTbl, OnTheBoardARouteOutlivesItsRemovedInterfaceAndTakesTheNextOne) {
  viprtest::ViprBoard v(2, viprtest::kHardware, false);
  const LayerIfIndex lower = viprtest::ViprBoard::vlanIndex(10);
  peers::GatedCore* gp = nullptr;
  ASSERT_NO_FATAL_FAILURE(routerOnVlan10(v, lower, &gp));
  peers::GatedCore& g = *gp;
  peers::GatedRoute rt;
  rt.destination = ip4(20, 0, 0, 0);
  rt.mask = kMask8;
  rt.gateway = ip4(10, 1, 1, 254);
  rt.ifIndex = lower;
  g.pushRoutes(v.ip, {rt}, true);
  v.b.k.run_for(1000);
  EXPECT_EQ(g.acks().back().routes[0].add, viprrt::kActive);
  ASSERT_EQ(v.rmIf(lower).error, 0u);
  v.b.k.run_for(2000);
  EXPECT_EQ(v.b.hal.state().routes.count({uint32_t{viprtest::kVr}, ip4(20, 0, 0, 0), 8u}), 0u);
  rt.ifIndex = 0;  // asked again by its gateway: no interface stands on the VLAN now
  g.pushRoutes(v.ip, {rt}, true);
  v.b.k.run_for(1000);
  EXPECT_EQ(g.acks().back().routes[0].add, viprrt::kInactive);
  ASSERT_EQ(v.addIf(lower).error, 0u);
  ASSERT_EQ(v.addAddr(lower, ip4(10, 1, 1, 1), kMask24).error, 0u);
  v.b.k.run_for(2000);
  g.pushRoutes(v.ip, {rt}, true);
  v.b.k.run_for(1000);
  EXPECT_EQ(g.acks().back().routes[0].add, viprrt::kActive);
}

TEST(ViprRtTbl, NextRtWalksInDestinationMaskWordGatewayOrder) {
  TwoIfs v;
  v.run([&](Vipr& r) {
    ViprRtTbl& t = *r.vipr_rtTbl;
    const std::pair<uint32_t, uint32_t> more[] = {{ip4(30, 0, 0, 0), kMask8}, {ip4(30, 0, 0, 0), kMask16},
                                                  {ip4(5, 0, 0, 0), kMask8}, {ip4(30, 1, 0, 0), kMask16}};
    for (auto [d, m] : more) {
      IpRtCfg c = RtRouter::cfg(d, m, ip4(10, 0, 0, 9));
      ASSERT_EQ(t.addIpRt(c, 9, false), vipr::kOk);
    }
    std::vector<IpRtKey> walked;
    IpRtCfg at{};
    for (ViprRt* rt = t.nextRt(at); rt; rt = t.nextRt(at)) {
      walked.push_back(rt->key());
      at = rt->rtCfg;
    }
    std::vector<IpRtKey> expected;
    t.routes().forEach([&](const IpRtKey& k, ViprRt*) { expected.push_back(k); });
    EXPECT_EQ(walked, expected);
    ASSERT_EQ(walked.size(), 8u);  // with the interfaces' host and subnet routes
    EXPECT_EQ(walked.front(), (IpRtKey{ip4(5, 0, 0, 0), kMask8}));
    // The same destination and mask, a smaller gateway: that route is next.
    IpRtCfg below = RtRouter::cfg(ip4(30, 0, 0, 0), kMask8, ip4(10, 0, 0, 1));
    EXPECT_EQ(t.nextRt(below)->key(), (IpRtKey{ip4(30, 0, 0, 0), kMask8}));
  });
}

// Random daemon routes over three interfaces going up and down: every lookup
// against a walk over the table's active routes in map order.
TEST(ViprRtTbl, LookupsAgreeWithAWalkOverRandomRoutesAndInterfaceChanges) {
  RtRouter v;
  v.run([&](Vipr& r) {
    ViprRtTbl& t = *r.vipr_rtTbl;
    for (uint16_t n = 1; n <= 3; ++n) RtRouter::addIf(r, n, ip4(172, 16, n, 1), kMask24);
    std::mt19937 rng(11);
    auto walk = [&](uint32_t addr) -> ViprRt* {
      ViprRt* best = nullptr;
      t.routes().forEach([&](const IpRtKey& k, ViprRt* rt) {
        if (rt->usable() && (addr & k.mask) == k.destination && (!best || k.mask > best->rtCfg.mask)) best = rt;
      });
      return best;
    };
    for (int step = 0; step < 600; ++step) {
      const uint32_t len = 4 + rng() % 29, mask = ipLenMask(len);
      const uint32_t dest = ip4(10, rng() % 4, rng() % 256, rng() % 256) & mask;
      const auto n = static_cast<uint16_t>(1 + rng() % 3);
      IpRtCfg c = RtRouter::cfg(dest, mask, ip4(172, 16, n, 2 + rng() % 200));
      if (rng() % 7 == 0) {
        RtRouter::setUp(r, RtRouter::dn(r, n), RtRouter::dn(r, n)->lif_state != LS_UP);
      } else if (ViprRt* old = t.getRt(c); old && rng() % 2) {
        ASSERT_EQ(t.rmIpRt(c), vipr::kOk);
      } else if (!old) {
        t.addIpRt(c, 9, false);
      }
      for (int q = 0; q < 6; ++q) {
        const uint32_t addr = q == 0 ? dest : ip4(10, rng() % 4, rng() % 256, rng() % 256);
        ASSERT_EQ(t.findBestRt(addr), walk(addr)) << std::hex << addr << " step " << std::dec << step;
      }
    }
  });
}

// 100,000 daemon routes over one interface are active and in the hardware,
// and leave it with the interface.
TEST(ViprRtTbl, HundredThousandRoutesAreActiveAndInTheHardware) {
  RtRouter v;
  constexpr uint32_t kRoutes = 100000;
  const size_t before = v.hwCount();
  v.run([&](Vipr& r) {
    RtRouter::addIf(r, 1, ip4(172, 16, 0, 1), kMask16);
    for (uint32_t i = 0; i < kRoutes; ++i) {
      IpRtCfg c = RtRouter::cfg(ip4(10, 0, 0, 0) + (i << 8), kMask24, ip4(172, 16, 0, 2 + i % 200));
      ASSERT_EQ(r.vipr_rtTbl->addIpRt(c, 9, false), vipr::kOk) << i;
    }
    size_t active = 0;
    r.vipr_rtTbl->routes().forEach([&](const IpRtKey&, ViprRt* rt) { active += rt->state == viprrt::kActive; });
    EXPECT_EQ(active, kRoutes + 2);
  });
  EXPECT_EQ(v.hwCount(), before + kRoutes + 4);
  EXPECT_EQ(v.hw(ip4(10, 0, 0, 0) + ((kRoutes - 1) << 8), 24), std::optional<uint32_t>(RtRouter::vlan(1)));
  v.run([&](Vipr& r) { RtRouter::setUp(r, RtRouter::dn(r, 1), false); });
  EXPECT_EQ(v.hwCount(), before);
}

}  // namespace
