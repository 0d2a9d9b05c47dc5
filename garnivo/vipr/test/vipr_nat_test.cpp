// NAT ranges as host addresses of an interface, answered by ARP, and the
// application ARP entries that live with their owner: router 5 in a process
// of its own with its interfaces made by hand, the NAT sender and the
// applications as processes of the board.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "nat_peer.h"
#include "ose/wire.h"
#include "peers/recorder.h"
#include "vipr/vipr.h"
#include "vipr/vipr_services.h"
#include "vipr_board.h"
#include "vipr_gated_router.h"

namespace {

using viprtest::ArpApp;
using viprtest::AppArpOp;
using viprtest::ip4;
using viprtest::NatRangeEntry;
using viprtest::NatResult;
using viprtest::NatSender;

// The result that stands beside an entry's id in a NAT answer: 2 for a range taken in, 0 for one
// turned down.
constexpr uint32_t kAdded = 2, kRefused = 0;
// Interface n of the fixture sits on vlan(n), so an application entry installed on interface 2
// reads back as vlan(2).
LayerIfIndex vlan(uint16_t n) { return viprtest::GatedRouterBase::vlan(n); }
uint16_t ifId(uint16_t n) { return lifid_make(LIF_DNLINK, n); }

// Interfaces 1 (10.0.0.254/24) and 2 (10.0.1.254/24) up, 3 (20.0.0.254/24)
// down, each able to come up and go down as its lower interface allows.
struct NatRouter : viprtest::GatedRouterBase {
  // Built after the base class, because it needs the base's kernel and the router's layer index.
  NatSender nat{b.k, layer()};

  NatRouter() {
    // The interfaces are made inside the router's own process, like each later look at its state,
    // so nothing here touches the router from outside.
    run([](Vipr& r) {
      const uint32_t own[] = {ip4(10, 0, 0, 254), ip4(10, 0, 1, 254), ip4(20, 0, 0, 254)};
      for (uint16_t n = 1; n <= 3; ++n) {
        ViprDnlink* d = addIf(r, n, {addr(own[n - 1])}, n != 3);
        // No configuration or link state reaches an interface made by hand, so these three fields
        // say that both have come. setState depends on it to bring interface 3 up later.
        d->vdl_ipIfCfgInited = true;
        d->lif_cfgInited = true;
        d->lif_remState = LS_UP;
      }
    });
  }
  // A failed assertion here leaves only run(), not the test. The helpers below then return the
  // value their result started with, and the test goes on marked as failed.
  void run(const Job& job) { ASSERT_TRUE(runJob(job)); }
  // The system's host addresses on interface n, in order.
  std::vector<uint32_t> hosts(uint16_t n) {
    // Both conditions count: the full mask leaves out an interface's own /24 address, and the
    // system flag leaves out a /32 that was not added by the system. On a fresh fixture the list
    // is empty.
    std::vector<uint32_t> out;
    run([&](Vipr& r) {
      for (const IpIfAddr& a : dn(r, n)->vdl_ifAddrs)
        if (a.mask == 0xFFFFFFFF && (a.flags & kIpAddrSystem)) out.push_back(a.address);
    });
    return out;
  }
  // Whether interface n holds addr (any record).
  bool holds(uint16_t n, uint32_t addr) {
    bool yes = false;
    run([&](Vipr& r) { yes = dn(r, n)->vdl_myIfAddr(addr); });
    return yes;
  }
  // Asks for the router's ranges as a whole, not for one interface, and says nothing about who
  // holds the address. The two can differ: an address may be inside a range while hosts() no
  // longer lists it.
  bool within(uint32_t addr) {
    bool yes = false;
    run([&](Vipr& r) { yes = r.vipr_withinNatRange(addr); });
    return yes;
  }
  // The map is keyed by the plain number n, not by ifId(n), and at() throws for an interface that
  // does not exist.
  static ViprDnlink* dn(Vipr& r, uint16_t n) { return static_cast<ViprDnlink*>(r.downlinks.at(n)); }
  // Where the router has the entry installed (its lower index, 0 waiting);
  // none when it has no such entry.
  std::optional<LayerIfIndex> entry(uint32_t addr, ose::PROCESS owner) {
    // The key is address and owner together, so two applications can hold the same address as
    // separate entries. Callers must tell three results apart: no entry, an entry with 0
    // (waiting), and an entry with a lower index (installed).
    std::optional<LayerIfIndex> out;
    run([&](Vipr& r) {
      auto it = r.vipr_appArps.find({addr, owner});
      if (it != r.vipr_appArps.end()) out = it->second.lower;
    });
    return out;
  }
  // Whether interface n's ARP cache holds addr marked as an application's.
  bool marked(uint16_t n, uint32_t addr) {
    // The cache's view is kept apart from the router's table that entry() reads; the tests check
    // both, since an entry that moves or goes has to change both.
    bool yes = false;
    run([&](Vipr& r) { yes = dn(r, n)->arpCache->arp_isAppEntry(addr); });
    return yes;
  }
  // The owner's attach; none when the router does not know the owner.
  std::optional<ose::OSATTREF> attachOf(ose::PROCESS owner) {
    // The value is copied out, so a test can compare the attach before and after a request and see
    // whether it is still the same one.
    std::optional<ose::OSATTREF> out;
    run([&](Vipr& r) {
      auto it = r.vipr_appArpOwners.find(owner);
      if (it != r.vipr_appArpOwners.end()) out = it->second.attach;
    });
    return out;
  }
  void setState(uint16_t n, LayerIfState s) {
    // The state is read back at once, so an interface that does not take it fails here and not
    // later in a puzzling check of its entries.
    run([&](Vipr& r) {
      dn(r, n)->lif_updateState(s);
      ASSERT_EQ(dn(r, n)->lif_state, s);
    });
  }
};

// ---- NAT ranges ------------------------------------------------------------------------------

TEST(ViprNat, RangesAnswerPerEntryAddTheirHostAddressesOnceAndTellWhatLiesInside) {
  NatRouter v;
  // The second entry repeats id 1 with an address nobody uses, so only the id can be the reason
  // for its refusal. The third runs from .5 down to .4.
  auto got = v.nat.add(v.pid, ifId(1),
                       {{1, ip4(10, 0, 0, 1), ip4(10, 0, 0, 3)},
                        {1, ip4(10, 0, 0, 9), ip4(10, 0, 0, 9)},
                        {2, ip4(10, 0, 1, 5), ip4(10, 0, 1, 4)}});
  // The result is empty when no answer came, so it must be checked before it is dereferenced; the
  // same goes for the later requests.
  ASSERT_TRUE(got);
  // Each entry gets its own result in the order of the request: one refusal neither stops the
  // entries around it nor undoes them.
  EXPECT_EQ(*got, (std::vector<NatResult>{{1, kAdded}, {1, kRefused}, {2, kRefused}}));
  // The answer goes back with the request's ends swapped.
  EXPECT_EQ(v.nat.lastRsp.u32(vipr::kLcmDest), 0x7A000001u);
  EXPECT_EQ(v.nat.lastRsp.u32(vipr::kLcmSource), v.layer() | ifId(1));
  EXPECT_EQ(v.nat.lastRsp.sender, v.pid);
  EXPECT_EQ(v.hosts(1), (std::vector<uint32_t>{ip4(10, 0, 0, 1), ip4(10, 0, 0, 2), ip4(10, 0, 0, 3)}));
  // A later signal with a known id is refused too.
  got = v.nat.add(v.pid, ifId(1), {{1, ip4(10, 0, 0, 20), ip4(10, 0, 0, 21)}});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<NatResult>{{1, kRefused}}));
  // Still .1 to .3: the refused range left neither .20 nor .21 behind.
  EXPECT_EQ(v.hosts(1).size(), 3u);

  struct Case {
    uint32_t addr;
    bool inside;
  } cases[] = {{ip4(10, 0, 0, 0), false}, {ip4(10, 0, 0, 1), true},  {ip4(10, 0, 0, 2), true},
               {ip4(10, 0, 0, 3), true},  {ip4(10, 0, 0, 4), false}, {ip4(10, 0, 0, 9), false},
               {ip4(10, 0, 1, 4), false}, {ip4(10, 0, 1, 5), false}, {0, false},
               {0xFFFFFFFF, false}};
  for (const Case& c : cases) EXPECT_EQ(v.within(c.addr), c.inside) << std::hex << c.addr;
}

TEST(ViprNat, OverlappingRangesKeepWhatTheOthersCoverWhenOneGoes) {
  NatRouter v;
  // 3 overlaps 1 and 2 and touches nothing else; 4 is inside 3.
  auto got = v.nat.add(v.pid, ifId(1),
                       {{1, ip4(10, 0, 0, 10), ip4(10, 0, 0, 20)},
                        {2, ip4(10, 0, 0, 30), ip4(10, 0, 0, 40)},
                        {3, ip4(10, 0, 0, 15), ip4(10, 0, 0, 35)},
                        {4, ip4(10, 0, 0, 22), ip4(10, 0, 0, 24)}});
  ASSERT_TRUE(got);
  // From .10 to .40 inclusive are 31 addresses: range 1 brings 11, range 2 brings 11, range 3 only
  // the 9 from .21 to .29, and range 4 none.
  EXPECT_EQ(*got, (std::vector<NatResult>{{1, kAdded}, {2, kAdded}, {3, kAdded}, {4, kAdded}}));
  // An address already there is skipped: each once on the interface.
  EXPECT_EQ(v.hosts(1).size(), 31u);
  // Each step builds on the one before. Without 3, the gap between 1 and 2 opens except for .22 to
  // .24, which 4 still covers. Without 1, .10 to .20 go; without 4, the middle goes; without 2,
  // nothing is left.
  struct Step {
    uint32_t rm;
    std::vector<std::pair<uint8_t, bool>> inside;  // last octet of 10.0.0.x
  } steps[] = {
      {3, {{9, false}, {10, true}, {20, true}, {21, false}, {23, true}, {25, false}, {30, true}, {41, false}}},
      {1, {{10, false}, {20, false}, {23, true}, {30, true}, {40, true}}},
      {4, {{22, false}, {24, false}, {30, true}}},
      {2, {{30, false}, {35, false}, {40, false}}},
  };
  for (const Step& s : steps) {
    v.nat.rm(v.pid, ifId(1), {s.rm});
    // A removal has no answer to wait for, so the board has to run before its effect can be looked
    // at.
    v.b.k.run();
    for (auto [last, inside] : s.inside)
      EXPECT_EQ(v.within(ip4(10, 0, 0, last)), inside) << "after " << s.rm << " .x" << int{last};
  }
  // Starts at 1 so that a job that did not run cannot pass for an empty cover. The cover itself
  // has to be empty at the end, with no leftover piece that the sampled addresses would miss.
  size_t segments = 1;
  v.run([&](Vipr& r) { segments = r.vipr_natCover.size(); });
  EXPECT_EQ(segments, 0u);
}

TEST(ViprNat, ARangeEndingAtTheLastAddressAddsEachOnceAndItsRemovalEnds) {
  NatRouter v;
  // The end is the largest 32-bit value: a loop that counts up while the address is at most the
  // end would wrap to 0 and go on for ever. Range 8 is that last address alone, where start and
  // end are both at the limit.
  auto got = v.nat.add(v.pid, ifId(2), {{7, 0xFFFFFFFC, 0xFFFFFFFF}, {8, 0xFFFFFFFF, 0xFFFFFFFF}});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<NatResult>{{7, kAdded}, {8, kAdded}}));
  EXPECT_EQ(v.hosts(2), (std::vector<uint32_t>{0xFFFFFFFC, 0xFFFFFFFD, 0xFFFFFFFE, 0xFFFFFFFF}));
  EXPECT_TRUE(v.within(0xFFFFFFFF));
  // One past the end wraps to 0, so a cover that stores or compares end + 1 would show its mistake
  // at this address.
  EXPECT_FALSE(v.within(0));
  EXPECT_FALSE(v.within(0xFFFFFFFB));
  v.nat.rm(v.pid, ifId(2), {7});
  v.b.k.run();
  // Range 7 had put all four addresses on the interface, and range 8 added none because its one
  // was already there. Removing 7 therefore empties the list, although 8 still covers the last
  // address.
  EXPECT_TRUE(v.hosts(2).empty());
  // Range 8 still holds the last address; its own removal ends as well.
  EXPECT_TRUE(v.within(0xFFFFFFFF));
  EXPECT_FALSE(v.within(0xFFFFFFFE));
  v.nat.rm(v.pid, ifId(2), {8});
  v.b.k.run();
  EXPECT_FALSE(v.within(0xFFFFFFFF));
}

TEST(ViprNat, RemovalTakesAPresentRangesAddressesAndReportsAnAbsentId) {
  NatRouter v;
  auto got = v.nat.add(v.pid, ifId(1), {{5, ip4(10, 0, 0, 1), ip4(10, 0, 0, 3)}, {6, ip4(10, 0, 0, 7), ip4(10, 0, 0, 7)}});
  ASSERT_TRUE(got);
  // The unknown id 99 travels with the known id 5 and must not keep 5 from being removed; range 6,
  // not named, stays.
  v.nat.rm(v.pid, ifId(1), {5, 99});
  v.b.k.run();
  EXPECT_EQ(v.hosts(1), (std::vector<uint32_t>{ip4(10, 0, 0, 7)}));
  EXPECT_FALSE(v.within(ip4(10, 0, 0, 2)));
  EXPECT_TRUE(v.within(ip4(10, 0, 0, 7)));
  // The id is free again.
  got = v.nat.add(v.pid, ifId(1), {{5, ip4(10, 0, 0, 50), ip4(10, 0, 0, 50)}});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<NatResult>{{5, kAdded}}));
}

TEST(ViprNat, ARangeHoldingAnAddressTheRouterHasLeavesItWhereItIsWhenItGoes) {
  NatRouter v;
  // .254 is interface 1's own address; 10.0.1.254 is interface 2's.
  auto got = v.nat.add(v.pid, ifId(1),
                       {{1, ip4(10, 0, 0, 253), ip4(10, 0, 0, 254)}, {2, ip4(10, 0, 1, 254), ip4(10, 0, 1, 254)}});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<NatResult>{{1, kAdded}, {2, kAdded}}));
  // Only .253 is new. The .254 is already interface 1's own, and the whole of range 2 is an
  // address of interface 2, so neither gets a host address here.
  EXPECT_EQ(v.hosts(1), (std::vector<uint32_t>{ip4(10, 0, 0, 253)}));
  v.nat.rm(v.pid, ifId(1), {1, 2});
  v.b.k.run();
  EXPECT_TRUE(v.hosts(1).empty());
  // The removal covers both addresses by number, so it has to leave alone what the ranges did not
  // add; otherwise the interfaces would lose their own addresses.
  EXPECT_TRUE(v.holds(1, ip4(10, 0, 0, 254)));
  EXPECT_TRUE(v.holds(2, ip4(10, 0, 1, 254)));
  ViprDnlink* owner = nullptr;
  v.run([&](Vipr& r) { owner = r.vipr_findIfAddr(ip4(10, 0, 1, 254)); });
  ViprDnlink* two = nullptr;
  v.run([&](Vipr& r) { two = NatRouter::dn(r, 2); });
  // The pointers come out of the router's process only to be compared; they are not followed here.
  EXPECT_EQ(owner, two);
}

TEST(ViprNat, ARangeAboveTheCapIsRefusedAndOneAtTheCapAdded) {
  NatRouter v;
  // Both ends count, so base to base + max is one address too many, and base to base + max - 1 is
  // exactly the cap. The full range 0 to 0xFFFFFFFF has 2^32 addresses, a size that wraps to 0 in
  // 32 bits and would look small.
  const uint32_t base = ip4(30, 0, 0, 0);
  auto got = v.nat.add(v.pid, ifId(2),
                       {{1, base, base + Vipr::kNatRangeMax}, {2, 0, 0xFFFFFFFF}, {3, base, base + Vipr::kNatRangeMax - 1}},
                       60000);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<NatResult>{{1, kRefused}, {2, kRefused}, {3, kAdded}}));
  EXPECT_EQ(v.hosts(2).size(), size_t{Vipr::kNatRangeMax});
  EXPECT_TRUE(v.within(base + Vipr::kNatRangeMax - 1));
  EXPECT_FALSE(v.within(base + Vipr::kNatRangeMax));
}

TEST(ViprNat, TheRangesTogetherHoldAtMostTheirTotalAndAFreedShareIsTakenAgain) {
  NatRouter v;
  // Four full ranges over two interfaces, then one address more is refused.
  std::vector<NatRangeEntry> full;
  // Each range has its own 31.i.0.0 block, so none overlap and their sizes add up to exactly the
  // total.
  for (uint32_t i = 0; i < Vipr::kNatAddrsMax / Vipr::kNatRangeMax; ++i)
    full.push_back({i + 1, ip4(31, i, 0, 0), ip4(31, i, 0, 0) + Vipr::kNatRangeMax - 1});
  auto got = v.nat.add(v.pid, ifId(1), {full[0], full[1]}, 60000);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<NatResult>{{1, kAdded}, {2, kAdded}}));
  // The total is counted over the whole router: two full ranges on interface 1 and two on
  // interface 2 use it up, so a range of a single address is refused although it is far below the
  // cap for one range.
  got = v.nat.add(v.pid, ifId(2), {full[2], full[3], {9, ip4(32, 0, 0, 1), ip4(32, 0, 0, 1)}}, 60000);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<NatResult>{{3, kAdded}, {4, kAdded}, {9, kRefused}}));
  EXPECT_FALSE(v.within(ip4(32, 0, 0, 1)));
  // No run is needed in between: the removal and the next request go from the same sender to the
  // same process in order, so the share of range 1 is free when range 9 is judged.
  v.nat.rm(v.pid, ifId(1), {1});
  got = v.nat.add(v.pid, ifId(1), {{9, ip4(32, 0, 0, 1), ip4(32, 0, 0, 1)}});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<NatResult>{{9, kAdded}}));
  EXPECT_TRUE(v.within(ip4(32, 0, 0, 1)));
}

TEST(ViprNat, ToNoInterfaceEveryEntryIsRefusedAndAnEmptySignalAnsweredEmpty) {
  NatRouter v;
  // Interface 9 does not exist, yet the sender hears of each id, so it is not left waiting for an
  // answer.
  auto got = v.nat.add(v.pid, ifId(9), {{1, ip4(10, 0, 0, 1), ip4(10, 0, 0, 1)}, {2, ip4(10, 0, 0, 2), ip4(10, 0, 0, 2)}});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<NatResult>{{1, kRefused}, {2, kRefused}}));
  got = v.nat.add(v.pid, ifId(1), {});
  ASSERT_TRUE(got);
  // An answer without entries is different from no answer: the assertion before shows that one
  // came.
  EXPECT_TRUE(got->empty());
  EXPECT_FALSE(v.within(ip4(10, 0, 0, 1)));
}

TEST(ViprNat, AnInterfaceAnswersArpForAnAddressInsideARange) {
  NatRouter v;
  ASSERT_TRUE(v.nat.add(v.pid, ifId(1), {{1, ip4(10, 0, 0, 1), ip4(10, 0, 0, 3)}}));
  // The range's address leaves the interface some other way: ARP still answers for it.
  v.run([](Vipr& r) { NatRouter::dn(r, 1)->vdl_rmIfAddr(ip4(10, 0, 0, 2), true); });
  // The address .2 is only in the range, .3 is in the range and on the interface, .4 is in the
  // subnet but nobody's, and .254 is the interface's own.
  struct Case {
    uint32_t target;
    uint32_t answered;
  } cases[] = {{ip4(10, 0, 0, 2), 1}, {ip4(10, 0, 0, 3), 1}, {ip4(10, 0, 0, 4), 0}, {ip4(10, 0, 0, 254), 1}};
  for (const Case& c : cases) {
    // Starts at 9, which is neither of the expected results, so a job that did not run shows up.
    uint32_t r = 9;
    v.run([&](Vipr& router) { r = NatRouter::dn(router, 1)->vdl_arpReply(c.target, ip4(10, 0, 0, 100), nullptr); });
    EXPECT_EQ(r, c.answered) << std::hex << c.target;
  }
}

// ---- application ARP entries ---------------------------------------------------------------

TEST(ViprAppArp, AnApplicationIsAttachedOnceWhileItHasEntries) {
  NatRouter v;
  ArpApp app(v.b.k, "arpapp", v.layer());
  auto got = app.request(v.pid, {{true, ip4(10, 0, 0, 5)}, {true, ip4(10, 0, 1, 6)}});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(v.entry(ip4(10, 0, 0, 5), app.pid()), vlan(1));
  EXPECT_EQ(v.entry(ip4(10, 0, 1, 6), app.pid()), vlan(2));
  EXPECT_TRUE(v.marked(1, ip4(10, 0, 0, 5)));
  EXPECT_TRUE(v.marked(2, ip4(10, 0, 1, 6)));
  const std::optional<ose::OSATTREF> attach = v.attachOf(app.pid());
  ASSERT_TRUE(attach);
  EXPECT_NE(*attach, 0u);
  got = app.request(v.pid, {{false, ip4(10, 0, 0, 5)}});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<int32_t>{0}));
  // One entry is left, so the attach must be the very same one, neither dropped nor renewed. Only
  // deleting the last entry, below, makes the router forget the application.
  EXPECT_EQ(v.attachOf(app.pid()), attach);
  EXPECT_FALSE(v.marked(1, ip4(10, 0, 0, 5)));
  got = app.request(v.pid, {{false, ip4(10, 0, 1, 6)}});
  ASSERT_TRUE(got);
  EXPECT_FALSE(v.attachOf(app.pid()));
}

TEST(ViprAppArp, AnEntryWaitsForAnInterfaceOfItsSubnetAndWaitsAgainWhenItGoesDown) {
  NatRouter v;
  ArpApp app(v.b.k, "arpapp", v.layer());
  const uint32_t a = ip4(20, 0, 0, 5);
  auto got = app.request(v.pid, {{true, a}, {true, ip4(40, 0, 0, 1)}});
  ASSERT_TRUE(got);
  // Waiting is not a failure: both requests return 0, though interface 3 is still down and no
  // interface has a subnet for 40.0.0.1.
  EXPECT_EQ(*got, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(v.entry(a, app.pid()), 0u);
  v.setState(3, LS_UP);
  EXPECT_EQ(v.entry(a, app.pid()), vlan(3));
  EXPECT_TRUE(v.marked(3, a));
  v.setState(3, LS_DOWN);
  EXPECT_EQ(v.entry(a, app.pid()), 0u);
  EXPECT_FALSE(v.marked(3, a));
  v.setState(3, LS_UP);
  EXPECT_EQ(v.entry(a, app.pid()), vlan(3));
  // An address of no interface's subnet waits on, until a NAT range makes it
  // a host address of an interface.
  EXPECT_EQ(v.entry(ip4(40, 0, 0, 1), app.pid()), 0u);
  // The entry is older than the range, so adding the host addresses has to look through the
  // waiting entries again.
  ASSERT_TRUE(v.nat.add(v.pid, ifId(2), {{1, ip4(40, 0, 0, 1), ip4(40, 0, 0, 2)}}));
  EXPECT_EQ(v.entry(ip4(40, 0, 0, 1), app.pid()), vlan(2));
  EXPECT_TRUE(v.marked(2, ip4(40, 0, 0, 1)));
}

TEST(ViprAppArp, AnEntryAddedAgainOnItsInterfaceKeepsWhatTheCacheResolved) {
  NatRouter v;
  ArpApp app(v.b.k, "arpapp", v.layer());
  const uint32_t a = ip4(10, 0, 0, 5);
  ASSERT_TRUE(app.request(v.pid, {{true, a}}));
  // Puts in a MAC as if the neighbour had answered. Removing and adding the entry again would lose
  // it, and arp_lookup would then find nothing.
  v.run([&](Vipr& r) {
    const uint8_t mac[6] = {2, 0, 0, 0, 0, 5};
    NatRouter::dn(r, 1)->arpCache->arp_setEntry(a, mac);
  });
  // Named by its lower interface or found by its subnet: the same interface.
  for (LayerIfIndex lower : {vlan(1), LayerIfIndex{0}}) {
    auto got = app.request(v.pid, {{true, a, lower}});
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (std::vector<int32_t>{0}));
    bool resolved = false;
    v.run([&](Vipr& r) { resolved = NatRouter::dn(r, 1)->arpCache->arp_lookup(a) != nullptr; });
    EXPECT_TRUE(resolved) << lower;
    EXPECT_TRUE(v.marked(1, a)) << lower;
  }
  EXPECT_EQ(v.entry(a, app.pid()), vlan(1));
}

TEST(ViprAppArp, WhenItsOwnerDiesItsEntriesGoAndOthersStay) {
  NatRouter v;
  ArpApp one(v.b.k, "arpapp.1", v.layer()), two(v.b.k, "arpapp.2", v.layer());
  const uint32_t shared = ip4(10, 0, 0, 5);
  // The three entries are of different kinds: one address that the other application holds too,
  // one held alone, and one that waits because interface 3 is down. The death has to clear all
  // three.
  ASSERT_TRUE(one.request(v.pid, {{true, shared}, {true, ip4(10, 0, 0, 6)}, {true, ip4(20, 0, 0, 6)}}));
  ASSERT_TRUE(two.request(v.pid, {{true, shared}, {true, ip4(10, 0, 1, 7)}}));
  one.kill();
  // The router learns of the death by a signal from its attach, so the entries go a little after
  // the kill and the board runs until they have.
  ASSERT_TRUE(v.b.k.run_until([&] { return !v.entry(ip4(10, 0, 0, 6), one.pid()); }, 2000));
  EXPECT_FALSE(v.entry(shared, one.pid()));
  EXPECT_FALSE(v.entry(ip4(20, 0, 0, 6), one.pid()));
  EXPECT_FALSE(v.attachOf(one.pid()));
  EXPECT_FALSE(v.marked(1, ip4(10, 0, 0, 6)));
  EXPECT_EQ(v.entry(shared, two.pid()), vlan(1));
  EXPECT_EQ(v.entry(ip4(10, 0, 1, 7), two.pid()), vlan(2));
  // The address the other application holds stays marked in the cache.
  EXPECT_TRUE(v.marked(1, shared));
  // Now the last holder lets go of the address, so the cache's mark goes with it.
  ASSERT_TRUE(two.request(v.pid, {{false, shared}}));
  EXPECT_FALSE(v.marked(1, shared));
}


TEST(ViprAppArp, AnAttachSignalCountsOnlyFromTheWatchedOwnerWithItsAttachsKey) {
  NatRouter v;
  ArpApp app(v.b.k, "arpapp", v.layer());
  peers::Recorder stranger(v.b.k, "stranger");
  ASSERT_TRUE(app.request(v.pid, {{true, ip4(10, 0, 0, 5)}}));
  uint32_t key = 0;
  // The key belongs to this owner's attach and is read from the router's own record, so the first
  // case fails only because of its sender and the second only because of its key.
  v.run([&](Vipr& r) { key = r.vipr_appArpOwners.at(app.pid()).key; });
  struct Case {
    const char* what;
    ose::PROCESS from;
    uint32_t key;
  } cases[] = {
      {"from another process with the key", stranger.pid(), key},
      {"in the owner's name without the key", app.pid(), key + 1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> forged(20, 0);
    ose::wire::put32(forged.data(), 4, c.key);
    ose::wire::put32(forged.data(), vipr::kLcmDest, v.layer());
    ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(forged.size()), vipr::kAppArpAttach);
    // The first four bytes of a signal are its number, which alloc has already set, so the copy
    // starts behind them.
    std::memcpy(ose::bytes(s) + 4, forged.data() + 4, forged.size() - 4);
    ose::send_w_s(&s, c.from, v.pid);
    v.b.k.run();
    EXPECT_EQ(v.entry(ip4(10, 0, 0, 5), app.pid()), vlan(1)) << c.what;
    EXPECT_TRUE(v.attachOf(app.pid())) << c.what;
  }
  // The real signal still has to count after the forged ones: they must not have used up or
  // replaced the attach.
  app.kill();
  EXPECT_TRUE(v.b.k.run_until([&] { return !v.entry(ip4(10, 0, 0, 5), app.pid()); }, 2000));
}

// ---- on the board: what the refusals raise -------------------------------------------------

// Router 2's process on a hardware board, its interface on VLAN 10 (port 5)
// with 10.1.1.1/24: the events it raises reach the board's event manager.
struct BoardNat : viprtest::ViprBoard {
  const LayerIfIndex lower = vlanIndex(10);
  uint16_t ipIf = 0;
  // Optional because it is made only near the end of the constructor, when the router is already
  // running.
  std::optional<NatSender> nat;

  // The base is told not to start the IP process: the VLAN, its port and the link come first, so
  // the router finds its lower interface up.
  BoardNat() : ViprBoard(2, viprtest::kHardware, false) {
    EXPECT_EQ(createVlan("blue", 10).error, 0u);
    EXPECT_EQ(addPort("blue", port(5)).error, 0u);
    EXPECT_TRUE(b.hal.link_event(5, true));
    b.k.run_for(1000);
    startIp();
    EXPECT_EQ(addIf(lower).error, 0u);
    EXPECT_EQ(addAddr(lower, ip4(10, 1, 1, 1), 0xFFFFFF00).error, 0u);
    b.k.run_for(2000);
    nat.emplace(b.k, layerIndex());
    // The interface the router stacked on the VLAN (its peer the VLAN's uplink), as it reports it.
    for (const peers::LayerReport& r : b.layerMgr.reports())
      if (r.ifIndex == layerIndex())
        for (const peers::LayerIfReport& i : r.interfaces)
          if ((i.peerIf & 0xFFFF0000) == lower) ipIf = i.id;
    // Stays 0 when no reported interface has the VLAN as its peer; the requests of the tests would
    // then go to no interface.
    EXPECT_NE(ipIf, 0u);
  }
  // Events of the record the event manager took, once the router's have reached it.
  size_t events(const EventRecord& rec) {
    // The time lets signals already on their way be handled and their events arrive. The count
    // covers the board's whole life, so a test compares it before and after an action.
    b.k.run_for(200);
    size_t n = 0;
    for (const peers::Reply& e : b.evm.events()) n += e.u32(peers::evtmgr::kId) == rec.id;
    return n;
  }
  // Unlike events(), this does not run the board, so it sees only what has already arrived; null
  // when there was no such event.
  const peers::Reply* lastEvent(const EventRecord& rec) const {
    const peers::Reply* last = nullptr;
    for (const peers::Reply& e : b.evm.events())
      if (e.u32(peers::evtmgr::kId) == rec.id) last = &e;
    return last;
  }
  // A signal of those bytes to the router in the name of `from`.
  void sendAs(ose::PROCESS from, const std::vector<uint8_t>& bytes) {
    ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(bytes.size()), ose::wire::get32(bytes.data(), 0));
    std::memcpy(ose::bytes(s) + 4, bytes.data() + 4, bytes.size() - 4);
    ose::send_w_s(&s, from, ip);
  }
};

// Raises the count at `off` (u16 or u32) by one: the signal is one entry short.
std::vector<uint8_t> shortOf(std::vector<uint8_t> s, size_t off, bool wide) {
  // Only the count changes, not the length: a signal with one entry now claims two, and the second
  // would lie beyond its end.
  if (wide)
    ose::wire::put32(s.data(), off, ose::wire::get32(s.data(), off) + 1);
  else
    ose::wire::put16(s.data(), off, static_cast<uint16_t>(ose::wire::get16(s.data(), off) + 1));
  return s;
}

TEST(ViprNatBoard, EachRefusedRequestRaisesItsEventAndChangesNothing) {
  BoardNat v;
  NatSender& nat = *v.nat;
  ArpApp app(v.b.k, "arpapp.x", v.layerIndex());
  peers::Recorder stranger(v.b.k, "stranger");
  const uint16_t on = v.ipIf, none = lifid_make(LIF_DNLINK, 0x3FF);
  ASSERT_TRUE(nat.add(v.ip, on, {{1, ip4(10, 1, 1, 5), ip4(10, 1, 1, 5)}}));
  auto got = app.request(v.ip, {{true, ip4(10, 1, 1, 6)}});
  ASSERT_TRUE(got);
  ASSERT_EQ(*got, (std::vector<int32_t>{0}));
  // A complete attach signal with number and destination, but without the key of the application's
  // attach filled in.
  std::vector<uint8_t> attach(20, 0);
  ose::wire::put32(attach.data(), 0, vipr::kAppArpAttach);
  ose::wire::put32(attach.data(), vipr::kLcmDest, v.layerIndex());
  // Takes the answer out of the queue, so that none is left over for a later case or for the check
  // after the loop.
  auto natAnswer = [&](std::vector<NatResult> want) {
    auto a = nat.answer(2000);
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, want);
  };
  auto appAnswer = [&](const std::vector<AppArpOp>& ops, std::vector<int32_t> want) {
    auto a = app.request(v.ip, ops);
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, want);
  };
  struct Case {
    const char* what;
    const EventRecord& event;
    std::function<void()> act;
  };
  const Case cases[] = {
      {"duplicate id", vipr_evt_addnatrange_id_already_present,
       [&] {
         // The address .7 is free and the range is valid, so only the known id 1 can cause the
         // refusal.
         nat.send(v.ip, nat.addSignal(on, {{1, ip4(10, 1, 1, 7), ip4(10, 1, 1, 7)}}));
         natAnswer({{1, kRefused}});
       }},
      {"inverted", vipr_evt_addnatrange_start_greaterthan_end,
       [&] {
         nat.send(v.ip, nat.addSignal(on, {{2, ip4(10, 1, 1, 9), ip4(10, 1, 1, 8)}}));
         natAnswer({{2, kRefused}});
       }},
      {"above the cap", vipr_evt_info_msg,
       [&] {
         // One address more than the cap. This refusal has no event of its own, so the text of the
         // general message is checked after the loop.
         nat.send(v.ip, nat.addSignal(on, {{3, ip4(20, 0, 0, 0), ip4(20, 0, 0, 0) + Vipr::kNatRangeMax}}));
         natAnswer({{3, kRefused}});
       }},
      {"add to no interface", vipr_evt_bad_addnatrange_lcm,
       [&] {
         nat.send(v.ip, nat.addSignal(none, {{4, ip4(10, 1, 1, 9), ip4(10, 1, 1, 9)}}));
         natAnswer({{4, kRefused}});
       }},
      {"empty add", vipr_evt_empty_addnatrange_lcm,
       [&] {
         nat.send(v.ip, nat.addSignal(on, {}));
         natAnswer({});
       }},
      {"removal of an absent id", vipr_evt_rmnatrange_id_not_present, [&] { nat.rm(v.ip, on, {77}); }},
      {"removal to no interface", vipr_evt_bad_rmnatrange_lcm, [&] { nat.rm(v.ip, none, {1}); }},
      {"empty removal", vipr_evt_empty_rmnatrange_lcm, [&] { nat.rm(v.ip, on, {}); }},
      {"short add", vipr_evt_bad_lcm,
       [&] { nat.send(v.ip, shortOf(nat.addSignal(on, {{5, ip4(10, 1, 1, 10), ip4(10, 1, 1, 10)}}), 20, false)); }},
      {"short removal", vipr_evt_bad_lcm, [&] { nat.send(v.ip, shortOf(nat.rmSignal(on, {1}), 20, false)); }},
      {"short application request", vipr_evt_bad_lcm,
       [&] { app.rec.send(v.ip, shortOf(app.signal({{false, ip4(10, 1, 1, 6)}}), 20, true)); }},
      {"attach signal from another process", vipr_evt_bad_lcm, [&] { stranger.send(v.ip, attach); }},
      {"attach signal in the owner's name without its key", vipr_evt_bad_lcm, [&] { v.sendAs(app.pid(), attach); }},
      {"deleting a missing entry", vipr_evt_app_arp_delete_failed,
       [&] { appAnswer({{false, ip4(10, 1, 1, 99)}}, {-1}); }},
      {"an entry the cache refuses", vipr_evt_app_arp_add_failed,
       [&] { appAnswer({{true, ip4(30, 0, 0, 1), v.lower}}, {-1}); }},
  };
  // The cases share one router and run in order, so each also relies on the earlier ones having
  // changed nothing. Exactly one event more is expected; a second for the same request fails as
  // well.
  for (const Case& c : cases) {
    const size_t before = v.events(c.event);
    c.act();
    EXPECT_EQ(v.events(c.event), before + 1) << c.what;
  }
  EXPECT_FALSE(nat.answer(0)) << "a short add is not answered";
  EXPECT_FALSE(app.rec.wait_for(vipr::kAppArp, 0)) << "a short request does not come back";
  const peers::Reply* cap = v.lastEvent(vipr_evt_info_msg);
  ASSERT_NE(cap, nullptr);
  EXPECT_NE(cap->str(peers::evtmgr::kArgs).find("at most 4096"), std::string::npos) << cap->str(peers::evtmgr::kArgs);
  const peers::Reply* missing = v.lastEvent(vipr_evt_app_arp_delete_failed);
  ASSERT_NE(missing, nullptr);
  // The event's arguments lie one after the other: the address in 4 bytes, the name in 100, then
  // the process at 104 and the result at 108. The result is the -1 the application got, read as
  // unsigned.
  EXPECT_EQ(missing->u32(peers::evtmgr::kArgs), ip4(10, 1, 1, 99));
  EXPECT_EQ(missing->str(peers::evtmgr::kArgs + 4, 100), "arpapp.x");
  EXPECT_EQ(missing->u32(peers::evtmgr::kArgs + 104), app.pid());
  EXPECT_EQ(missing->u32(peers::evtmgr::kArgs + 108), 0xFFFFFFFFu);
  // The application's entry outlived the forged attach signals: deleting it works.
  appAnswer({{false, ip4(10, 1, 1, 6)}}, {0});
  // The refused entry waits; with it deleted the application has none and
  // is detached: its death brings the router nothing.
  appAnswer({{false, ip4(30, 0, 0, 1)}}, {0});
  // An attach still in place would send its signal at the death, and from an owner the router has
  // forgotten it would count as one more bad signal.
  const size_t before = v.events(vipr_evt_bad_lcm);
  app.kill();
  EXPECT_EQ(v.events(vipr_evt_bad_lcm), before);
}

}  // namespace
