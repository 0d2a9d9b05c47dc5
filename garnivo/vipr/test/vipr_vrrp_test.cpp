// The router's side of VRRP and its service hooks, driven in the process of a
// Vipr of router 2 on a hardware board whose HAL agent takes what the router
// sends: VRRP entries with their state, virtual addresses and ICMP setting,
// gratuitous ARP for service addresses and virtual addresses (down to the
// frame at the hardware's port), ARP answers and sending for them, the
// redirect address, the HAL's registration reply, the watch on the event
// manager and the redundancy service, and the two packet helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ose/wire.h"
#include "vipr/vipr.h"
#include "vipr/vipr_pdu.h"
#include "vipr/vipr_rttbl.h"
#include "vipr/vipr_services.h"
#include "vipr_board.h"
#include "vipr_rt_router.h"
#include "vrrp/vrrp.h"
#include "vsa_peer.h"

namespace {

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::get8;
using ose::wire::put16;
using ose::wire::put32;
using ose::wire::put8;
using viprtest::ip4;
using viprtest::kVr;
using viprtest::RtRouter;
using Bytes = std::vector<uint8_t>;
namespace pdu = vipr::pdu;

constexpr uint32_t kMask16 = 0xFFFF0000, kHost32 = 0xFFFFFFFF;
// Interface 1 on VLAN 1, 10.1.0.1/16, runs the virtual routers; interface 2
// on VLAN 2, 10.2.0.1/16; interface 3 on a service-address layer holds
// service addresses, one in interface 1's subnet and one in none.
constexpr uint32_t kOwn1 = ip4(10, 1, 0, 1), kOwn2 = ip4(10, 2, 0, 1), kHost1 = ip4(10, 1, 0, 7),
                   kVirtual = ip4(10, 1, 0, 100), kVirtual2 = ip4(10, 1, 0, 101), kService = ip4(10, 1, 5, 5),
                   kServiceAway = ip4(10, 7, 0, 1), kRemote = ip4(10, 2, 0, 9);
constexpr uint8_t kVrid = 7;
constexpr uint8_t kIcmp = 1, kUdp = 17, kVrrpProto = 112;
constexpr uint16_t kHalPort = 9;
const LayerIfIndex kVsaLower = lii_make(lid_make(LT_VSA, 1), 0);

std::array<uint8_t, 6> virtualMac(uint8_t vrid) { return {0x00, 0x00, 0x5E, 0x00, 0x01, vrid}; }

// The route table's router with interfaces 1 and 2 up and connected to
// Ethernet peers, the service-address interface 3, and the HAL
// initialised towards the board's agent unless `hal` is false.
struct VrrpRouter : viprtest::RtRouter {
  explicit VrrpRouter(bool hal = true) : RtRouter(hal) {
    run([this, hal](Vipr& r) {
      r.halInited = hal;
      // The policy service takes the virtual addresses' redirect rules.
      r.vipr_policyPid = b.hal.pid("HALAGENT_POLICY") ? b.hal.pid("HALAGENT_POLICY") : b.hal.pid();
      if1 = addIf(r, 1, kOwn1, kMask16);
      if2 = addIf(r, 2, kOwn2, kMask16);
      vsa = addIf(r, 3, kService, kHost32, kVsaLower);
      IpIfAddr away;
      away.address = kServiceAway;
      away.mask = kHost32;
      vsa->vdl_ifAddrs.push_back(away);
      r.vipr_addrIndexed(kServiceAway, vsa);
    });
  }
  void run(const viprtest::Job& job) {
    RtRouter::run(job);
    b.k.run_for(50);
  }
  static ViprDnlink* addIf(Vipr& r, uint16_t n, uint32_t addr, uint32_t mask, LayerIfIndex lower = 0) {
    ViprDnlink* d = RtRouter::addIf(r, n, addr, mask, lower);
    d->lif_connState = LCS_CONNECTED;
    d->lif_connFlags |= LIF_ETHER_PEER;
    d->lif_remState = LS_UP;
    return d;
  }
  // Virtual router kVrid on interface 1 in `state`, with the virtual addresses.
  static void virtualRouter(Vipr& r, VrrpFwdState state, const std::vector<uint32_t>& addrs, bool icmp = false) {
    const LayerIfIndex lower = RtRouter::vlan(1);
    r.vipr_vrrpRouterState(kVrid, lower, VRRP_STATE_BACKUP);
    if (icmp) r.vipr_vrrpIcmpState(kVrid, lower, true);
    r.vipr_vrrpAddressUpdate(lower, virtualMac(kVrid).data(), addrs.data(), addrs.size(), nullptr, 0);
    if (state != VRRP_STATE_BACKUP) r.vipr_vrrpRouterState(kVrid, lower, state);
  }
  // VRRP's virtual router kVrid on that lower interface, started: priority
  // 255 makes it master at once, any other backup.
  static vrrp::VrrpVirtRouter* engineRouter(Vipr& r, LayerIfIndex lower, uint8_t priority,
                                            const std::list<uint32_t>& addrs, bool icmp = false) {
    r.vrrp->addVirtualRouter(std::make_unique<vrrp::VrrpVirtRouter>(*r.vrrp, lower, kVrid, addrs, 0, priority, 1,
                                                                    vrrp::kTrue, icmp));
    vrrp::VrrpVirtRouter* vr = r.vrrp->findVirtualRouter(lower, kVrid);
    r.vrrp->startVirtualRouter(vr);
    return vr;
  }
  // An advertisement of kVrid as a peer of priority 50 sends it: one address, interval 1.
  static Bytes advertisement(uint32_t addr) {
    Bytes a(20, 0);
    a[0] = 0x21;
    a[1] = kVrid;
    a[2] = 50;
    a[3] = 1;
    a[5] = 1;
    put32(a.data(), 8, addr);
    put16(a.data(), 6, vrrp::inetChecksum(a.data(), a.size()));
    return a;
  }
  // The announcements interface d made since `from`, oldest first.
  static std::vector<ArpCache::Gratuitous> announced(const ViprDnlink* d, uint64_t from = 0) {
    std::vector<ArpCache::Gratuitous> out;
    for (uint64_t i = from; i < d->arpCache->gratuitousCount; ++i)
      out.push_back(d->arpCache->gratuitous[i % ArpCache::kGratuitousKept]);
    return out;
  }
  // The hardware's forwarding flag of the virtual router on interface 1; none.
  std::optional<uint8_t> hwVrid(uint8_t vrid) const {
    const auto& v = b.hal.state().vrids;
    auto it = v.find({kVr, RtRouter::vlan(1), vrid});
    if (it == v.end()) return std::nullopt;
    return it->second;
  }

  ViprDnlink* if1 = nullptr;
  ViprDnlink* if2 = nullptr;
  ViprDnlink* vsa = nullptr;
};

// A signal of that number, zeroed, as the router's process takes it from
// `from`, by default itself (the HAL's replies come from the agent or,
// faked, from the process).
void takeReply(Vipr& r, ose::SIGSELECT no, uint32_t size, const std::function<void(ose::SIGNAL*)>& fill,
               ose::PROCESS from = 0) {
  ose::SIGNAL* s = ose::alloc(size, no);
  std::memset(ose::bytes(s) + 4, 0, size - 4);
  fill(s);
  ose::send_w_s(&s, from ? from : ose::current_process(), ose::current_process());
  const ose::SIGSELECT sel[] = {1, no};
  if (ose::SIGNAL* in = ose::receive_w_tmo(0, sel)) r.l_rxCtl(in);
}

// An IPv4 packet of the router: a sound 20-byte header, then the body.
PduSig* packet(Vipr& r, uint32_t src, uint32_t dst, uint8_t proto, Bytes body = Bytes(8, 0), uint8_t ttl = 64) {
  const uint32_t len = 20 + static_cast<uint32_t>(body.size());
  PduSig* p = r.l_allocPdu(static_cast<uint16_t>(len), 16);
  uint8_t* h = pdu::data(p) + 16;
  std::memset(h, 0, len);
  put8(h, 0, 0x45);
  put16(h, 2, static_cast<uint16_t>(len));
  put8(h, 8, ttl);
  put8(h, 9, proto);
  put32(h, 12, src);
  put32(h, 16, dst);
  std::memcpy(h + 20, body.data(), body.size());
  put16(h, 10, Vipr::vipr_cksum(h, 10));
  put32(p, pdu::kFlags, pdu::kIpFrame);
  return p;
}

// ---- forwarding state ----------------------------------------------------------------------

// The hardware learns a virtual router's turns into and out of master; one
// it cannot be told of (no agent, or the agent refuses) answers 0x50000 and
// the entry keeps its state. State 0 takes the entry and its addresses away.
TEST(ViprVrrp, AStateChangeTheHardwareRefusesLeavesTheEntryAsItWas) {
  struct Case {
    const char* what;
    bool agent;
    uint8_t halStatus;
  } cases[] = {
      {"the hardware is down", false, 0},
      {"the hardware refuses", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VrrpRouter v;
    if (c.agent) v.b.hal.set_status(0x1158, c.halStatus);
    v.run([&](Vipr& r) {
      ViprDnlink* d = v.if1;
      EXPECT_EQ(d->vdl_updateVrrpState(kVrid, VRRP_STATE_BACKUP), vipr::kOk);
      EXPECT_EQ(d->vdl_getVrrpState(kVrid), VRRP_STATE_BACKUP);
      if (!c.agent) r.halPid = 0;
      EXPECT_EQ(d->vdl_updateVrrpState(kVrid, VRRP_STATE_MASTER), vipr::kNotSent);
      EXPECT_EQ(d->vdl_getVrrpState(kVrid), VRRP_STATE_BACKUP);
      ASSERT_EQ(d->vdl_vrrpEntries.size(), 1u);
      // Through VRRP's call, the service address of its subnet is not announced either.
      const uint32_t addrs[] = {kVirtual};
      r.vipr_vrrpAddressUpdate(RtRouter::vlan(1), virtualMac(kVrid).data(), addrs, 1, nullptr, 0);
      const uint64_t from = d->arpCache->gratuitousCount;
      EXPECT_EQ(r.vipr_vrrpRouterState(kVrid, RtRouter::vlan(1), VRRP_STATE_MASTER), vipr::kNotSent);
      EXPECT_EQ(d->arpCache->gratuitousCount, from);
    });
    EXPECT_FALSE(v.hwVrid(kVrid).has_value());
  }
  // With the hardware there: master, then back to none.
  VrrpRouter v;
  v.run([&](Vipr&) {
    EXPECT_EQ(v.if1->vdl_updateVrrpState(kVrid, VRRP_STATE_NONE), vipr::kOk);
    EXPECT_TRUE(v.if1->vdl_vrrpEntries.empty()) << "state 0 makes no entry";
    EXPECT_EQ(v.if1->vdl_updateVrrpState(kVrid, VRRP_STATE_MASTER), vipr::kOk);
    EXPECT_EQ(v.if1->vdl_getVrrpState(kVrid), VRRP_STATE_MASTER);
  });
  EXPECT_EQ(v.hwVrid(kVrid), uint8_t{1});
  v.run([&](Vipr&) {
    EXPECT_EQ(v.if1->vdl_updateVrrpState(kVrid, VRRP_STATE_NONE), vipr::kOk);
    EXPECT_TRUE(v.if1->vdl_vrrpEntries.empty());
  });
  EXPECT_EQ(v.hwVrid(kVrid), uint8_t{0});
}

// ---- virtual addresses ---------------------------------------------------------------------

// With ICMP on, virtual addresses are /32 system addresses of the interface
// with a redirect rule each; turning ICMP off, removing the address or
// ending the virtual router takes them away, but never an address that was
// configured on the interface before.
TEST(ViprVrrp, VirtualAddressesAreSystemAddressesWhileIcmpIsOn) {
  VrrpRouter v;
  const uint32_t configured = ip4(10, 1, 0, 102);
  v.run([&](Vipr& r) {
    IpIfAddr own;
    own.address = configured;
    own.mask = kHost32;
    v.if1->vdl_addIfAddr(own, false, false);
    VrrpRouter::virtualRouter(r, VRRP_STATE_BACKUP, {kVirtual, kVirtual2}, true);
    const LayerIfIndex lower = RtRouter::vlan(1);
    EXPECT_EQ(v.if1->vdl_addVrrpAddr(configured, kVrid, virtualMac(kVrid).data()), vipr::kExists);
    // What the interface's if_stat row tells of it.
    EXPECT_EQ(v.if1->vdl_vrrpDescribe(), "; VRRP vrid 7 backup virtual 10.1.0.100 10.1.0.101 10.1.0.102 ICMP on");
    EXPECT_EQ(v.if2->vdl_vrrpDescribe(), "");
    for (uint32_t a : {kVirtual, kVirtual2}) {
      IpIfAddr* rec = v.if1->vdl_findIfSubnet(a, kHost32);
      ASSERT_NE(rec, nullptr);
      EXPECT_EQ(rec->flags, kIpAddrSystem);
      EXPECT_EQ(r.vipr_findIfAddr(a), v.if1);
    }
    // They are no addresses of the interface's own: VRRP would take one as
    // another virtual router's advertisement source.
    std::vector<uint32_t> own_addrs;
    for (uint32_t a = 0; (a = r.vipr_getNextIfAddr(lower, a)) != 0;) own_addrs.push_back(a);
    EXPECT_TRUE(std::find(own_addrs.begin(), own_addrs.end(), configured) != own_addrs.end());
    EXPECT_TRUE(std::find(own_addrs.begin(), own_addrs.end(), kVirtual) == own_addrs.end());
    EXPECT_TRUE(std::find(own_addrs.begin(), own_addrs.end(), kVirtual2) == own_addrs.end());
    EXPECT_EQ(r.vipr_vrrpIcmpState(kVrid, lower, true), vipr::kOk) << "no change";
    EXPECT_EQ(r.vipr_vrrpIcmpState(kVrid, lower, false), vipr::kOk);
    for (uint32_t a : {kVirtual, kVirtual2}) EXPECT_EQ(v.if1->vdl_findIfSubnet(a, kHost32), nullptr);
    EXPECT_NE(v.if1->vdl_findIfAddr(configured), nullptr) << "the configured address stays";
    EXPECT_NE(v.if1->vdl_myVrrpAddr(kVirtual), nullptr) << "still virtual addresses";
    EXPECT_NE(v.if1->vdl_myVrrpAddr(kVirtual2), nullptr);
    // On again, then each way out: removing one address, ending the virtual router.
    EXPECT_EQ(r.vipr_vrrpIcmpState(kVrid, lower, true), vipr::kExists) << "stops at the configured address";
    EXPECT_NE(v.if1->vdl_findIfSubnet(kVirtual, kHost32), nullptr);
    EXPECT_EQ(v.if1->vdl_rmVrrpAddr(kVirtual, kVrid), vipr::kOk);
    EXPECT_EQ(v.if1->vdl_findIfSubnet(kVirtual, kHost32), nullptr);
    EXPECT_EQ(v.if1->vdl_myVrrpAddr(kVirtual), nullptr);
    EXPECT_EQ(v.if1->vdl_rmVrrpAddr(kVirtual, kVrid), vipr::kNotFound) << "gone already";
    EXPECT_EQ(v.if1->vdl_rmVrrpAddr(kVirtual, kVrid + 1), vipr::kNotFound) << "no such virtual router";
    EXPECT_EQ(r.vipr_vrrpRouterState(kVrid, lower, VRRP_STATE_NONE), vipr::kOk);
    EXPECT_TRUE(v.if1->vdl_vrrpEntries.empty());
    EXPECT_NE(v.if1->vdl_findIfAddr(configured), nullptr);
    EXPECT_EQ(v.if1->vdl_findIfSubnet(kVirtual2, kHost32), nullptr);
    EXPECT_EQ(v.if1->vdl_addVrrpAddr(kVirtual, kVrid, virtualMac(kVrid).data()), vipr::kNotFound);
  });
  // Each /32 asked the hardware for its redirect rule.
  EXPECT_GE(v.b.hal.count(0x12E0), 3u);
}

// VRRP names interfaces by their lower index: one without an IP interface
// changes nothing and answers 0 (false).
TEST(ViprVrrp, AnInterfaceVrrpNamesThatIsNotThereAnswersNothing) {
  VrrpRouter v;
  v.run([&](Vipr& r) {
    const LayerIfIndex none = RtRouter::vlan(40);
    const uint32_t addrs[] = {kVirtual};
    EXPECT_EQ(r.vipr_vrrpRouterState(kVrid, none, VRRP_STATE_MASTER), 0u);
    EXPECT_EQ(r.vipr_vrrpIcmpState(kVrid, none, true), 0u);
    r.vipr_vrrpAddressUpdate(none, virtualMac(kVrid).data(), addrs, 1, nullptr, 0);
    EXPECT_FALSE(r.vipr_vrrpIsIfUp(none));
    EXPECT_EQ(r.vipr_matchVrrpAddr(kVirtual), nullptr);
    EXPECT_TRUE(r.vipr_vrrpIsIfUp(RtRouter::vlan(1)));
    v.if1->lif_state = LS_DOWN;
    EXPECT_FALSE(r.vipr_vrrpIsIfUp(RtRouter::vlan(1)));
  });
}

// ---- gratuitous ARP ------------------------------------------------------------------------

// A transition announces, on the VRRP interface, the service addresses that
// lie in a subnet holding a virtual address of that VRID: the master with
// the virtual MAC, state 0 with the interface's MAC; a backup, or another
// VRID, announces nothing. Service addresses outside the subnets never go.
TEST(ViprVrrp, AMasterAnnouncesTheServiceAddressesOfItsSubnetsWithTheVirtualMac) {
  struct Case {
    const char* what;
    uint8_t vrid;
    VrrpFwdState state;
    bool announces;
    bool virtualMac;
  } cases[] = {
      {"master", kVrid, VRRP_STATE_MASTER, true, true},
      {"backup", kVrid, VRRP_STATE_BACKUP, false, false},
      {"master of a VRID without a virtual address there", kVrid + 1, VRRP_STATE_MASTER, false, false},
      {"no VRRP state", 0, VRRP_STATE_NONE, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VrrpRouter v;
    v.run([&](Vipr& r) {
      VrrpRouter::virtualRouter(r, VRRP_STATE_BACKUP, {kVirtual});
      const uint64_t from = v.if1->arpCache->gratuitousCount;
      const uint64_t from2 = v.if2->arpCache->gratuitousCount;
      r.vipr_sendGratuitousArpVIP(c.vrid, c.state, v.if1);
      const auto sent = VrrpRouter::announced(v.if1, from);
      if (!c.announces) {
        EXPECT_TRUE(sent.empty());
        return;
      }
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].addr, kService);
      const std::array<uint8_t, 6> want = c.virtualMac ? virtualMac(c.vrid) : std::to_array(v.if1->lif_mac3);
      EXPECT_EQ(std::memcmp(sent[0].mac, want.data(), 6), 0);
      EXPECT_TRUE(sent[0].sent);
      EXPECT_EQ(v.if2->arpCache->gratuitousCount, from2) << "only on the interface given";
    });
  }
}

// Through VRRP's calls: a backup announces neither its virtual address nor
// the service address; the master transition announces the service address;
// the announcing after every change announces per entry.
TEST(ViprVrrp, VrrpsCallsAnnounceVirtualAndServiceAddresses) {
  VrrpRouter v;
  v.run([&](Vipr& r) {
    VrrpRouter::virtualRouter(r, VRRP_STATE_BACKUP, {kVirtual});
    auto sent = VrrpRouter::announced(v.if1);
    EXPECT_TRUE(sent.empty()) << "nothing from a backup";
    uint64_t from = v.if1->arpCache->gratuitousCount;
    EXPECT_EQ(r.vipr_vrrpRouterState(kVrid, RtRouter::vlan(1), VRRP_STATE_MASTER), vipr::kOk);
    sent = VrrpRouter::announced(v.if1, from);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].addr, kService);
    from = v.if1->arpCache->gratuitousCount;
    const uint64_t from2 = v.if2->arpCache->gratuitousCount;
    r.vipr_sendGratuitousArpVIP();
    sent = VrrpRouter::announced(v.if1, from);
    ASSERT_EQ(sent.size(), 1u) << "once for the one entry";
    EXPECT_EQ(std::memcmp(sent[0].mac, virtualMac(kVrid).data(), 6), 0);
    // Interface 2 has no entry and no subnet of the service addresses.
    EXPECT_EQ(v.if2->arpCache->gratuitousCount, from2);
    EXPECT_EQ(v.vsa->arpCache->gratuitousCount, 0u) << "the service-address interface announces nothing";
    // VRRP takes the address away again; a new one comes in the same call.
    const uint32_t gone[] = {kVirtual}, added[] = {kVirtual2};
    r.vipr_vrrpAddressUpdate(RtRouter::vlan(1), virtualMac(kVrid).data(), added, 1, gone, 1);
    EXPECT_EQ(r.vipr_matchVrrpAddr(kVirtual), nullptr);
    EXPECT_EQ(r.vipr_matchVrrpAddr(kVirtual2), v.if1);
  });
}

// A virtual address VRRP adds is announced only while its VRID is master: a
// backup announcing it would draw the LAN's traffic to a router that does
// not forward. Added again, it is held once (and a master announces it again).
TEST(ViprVrrp, OnlyAMasterAnnouncesAnAddedVirtualAddressAndHoldsItOnce) {
  for (VrrpFwdState state : {VRRP_STATE_BACKUP, VRRP_STATE_MASTER}) {
    const bool master = state == VRRP_STATE_MASTER;
    SCOPED_TRACE(master ? "master" : "backup");
    VrrpRouter v;
    v.run([&](Vipr& r) {
      const LayerIfIndex lower = RtRouter::vlan(1);
      const uint32_t addrs[] = {kVirtual};
      EXPECT_EQ(r.vipr_vrrpRouterState(kVrid, lower, state), vipr::kOk);
      auto announcedVirtual = [&](uint64_t from) {
        size_t n = 0;
        for (const ArpCache::Gratuitous& g : VrrpRouter::announced(v.if1, from)) {
          if (g.addr != kVirtual) continue;
          EXPECT_EQ(std::memcmp(g.mac, virtualMac(kVrid).data(), 6), 0);
          ++n;
        }
        return n;
      };
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "added" : "added again");
        const uint64_t from = v.if1->arpCache->gratuitousCount;
        r.vipr_vrrpAddressUpdate(lower, virtualMac(kVrid).data(), addrs, 1, nullptr, 0);
        EXPECT_EQ(announcedVirtual(from), master ? 1u : 0u);
        EXPECT_EQ(v.if1->vdl_vrrpDescribe(), std::string("; VRRP vrid 7 ") + (master ? "master" : "backup") +
                                                 " virtual 10.1.0.100 ICMP off");
      }
      r.vipr_vrrpAddressUpdate(lower, virtualMac(kVrid).data(), nullptr, 0, addrs, 1);
      EXPECT_EQ(r.vipr_matchVrrpAddr(kVirtual), nullptr);
    });
  }
}

// The gratuitous ARP leaves by the hardware's port: broadcast, from the
// virtual MAC, an ARP request from the address to the interface's first.
TEST(ViprVrrp, AGratuitousArpFrameLeavesByTheHardwaresPort) {
  VrrpRouter v;
  peers::HalState& hw = v.b.hal.state();
  ASSERT_GE(hw.ports.size(), kHalPort);
  // The port registered for VLAN 1, as its process would.
  hw.ports[kHalPort - 1].ifIndex = RtRouter::vlan(1);
  hw.ports[kHalPort - 1].enabled = true;
  hw.portOfIf[RtRouter::vlan(1)] = kHalPort;
  std::vector<Bytes> frames;
  v.b.hal.watch_frames([&](uint32_t port, peers::HalAgent::FrameDir dir, const uint8_t* f, size_t n) {
    if (port == kHalPort && dir == peers::HalAgent::FrameDir::Sent) frames.emplace_back(f, f + n);
  });
  v.run([&](Vipr& r) {
    const uint32_t addrs[] = {kVirtual};
    r.vipr_vrrpRouterState(kVrid, RtRouter::vlan(1), VRRP_STATE_MASTER);
    r.vipr_vrrpAddressUpdate(RtRouter::vlan(1), virtualMac(kVrid).data(), addrs, 1, nullptr, 0);
  });
  // The virtual address, then the service address of its subnet.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(get32(frames[1].data(), 14 + 14), kService);
  const Bytes& f = frames[0];
  ASSERT_EQ(f.size(), 42u);
  const auto mac = virtualMac(kVrid);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), Bytes(6, 0xFF));
  EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 12), Bytes(mac.begin(), mac.end()));
  EXPECT_EQ(get16(f.data(), 12), 0x0806);
  const uint8_t* a = f.data() + 14;
  EXPECT_EQ(get16(a, 0), 1);
  EXPECT_EQ(get16(a, 2), 0x0800);
  EXPECT_EQ(a[4], 6);
  EXPECT_EQ(a[5], 4);
  EXPECT_EQ(get16(a, 6), 1) << "a request";
  EXPECT_EQ(Bytes(a + 8, a + 14), Bytes(mac.begin(), mac.end()));
  EXPECT_EQ(get32(a, 14), kVirtual);
  EXPECT_EQ(Bytes(a + 18, a + 24), Bytes(6, 0));
  EXPECT_EQ(get32(a, 24), kOwn1);
}

// ---- ARP answers and sending ---------------------------------------------------------------

// A virtual address is answered by its master alone, with the virtual MAC;
// a service address asked from a host of a virtual router's subnet is
// answered with that virtual MAC by the master and not at all by a backup.
TEST(ViprVrrp, ArpForVirtualAndServiceAddressesFollowsTheVirtualRoutersState) {
  struct Case {
    const char* what;
    VrrpFwdState state;
    uint32_t target;
    uint32_t answer;
    bool virtualMac;
  } cases[] = {
      {"virtual address, master", VRRP_STATE_MASTER, kVirtual, 1, true},
      {"virtual address, backup", VRRP_STATE_BACKUP, kVirtual, 0, false},
      {"service address, master", VRRP_STATE_MASTER, kService, 1, true},
      {"service address, backup", VRRP_STATE_BACKUP, kService, 0, false},
      {"own address, backup", VRRP_STATE_BACKUP, kOwn1, 1, false},
      {"another interface's address, backup", VRRP_STATE_BACKUP, kOwn2, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VrrpRouter v;
    v.run([&](Vipr& r) {
      VrrpRouter::virtualRouter(r, c.state, {kVirtual}, true);
      const uint8_t* mac = nullptr;
      EXPECT_EQ(v.if1->vdl_arpReply(c.target, kHost1, &mac), c.answer);
      if (c.virtualMac) {
        ASSERT_NE(mac, nullptr);
        EXPECT_EQ(std::memcmp(mac, virtualMac(kVrid).data(), 6), 0);
      } else {
        EXPECT_EQ(mac, nullptr);
      }
    });
  }
}

// A packet from a service address leaves the virtual router's interface from
// the virtual MAC while it is master; a backup holds it back and frees it.
TEST(ViprVrrp, APacketFromAServiceAddressLeavesFromTheVirtualMacOfItsMaster) {
  for (VrrpFwdState state : {VRRP_STATE_MASTER, VRRP_STATE_BACKUP}) {
    SCOPED_TRACE(state == VRRP_STATE_MASTER ? "master" : "backup");
    VrrpRouter v;
    v.run([&](Vipr& r) {
      VrrpRouter::virtualRouter(r, state, {kVirtual});
      static const uint8_t hostMac[6] = {0, 1, 2, 3, 4, 5};
      v.if1->arpCache->arp_setEntry(kHost1, hostMac);
      PduSig* p = packet(r, kService, kHost1, kUdp);
      EXPECT_EQ(v.if1->vdl_sendPdu(p, kService, kHost1, kHost1), 1u);
    });
    // The gratuitous ARP of the virtual address went before.
    std::vector<Bytes> ip;
    for (const auto& q : v.b.hal.requests())
      if (q.number == 0xD00 && get32(q.bytes.data(), pdu::kFlags) == pdu::kIpFrame) ip.push_back(q.bytes);
    if (state == VRRP_STATE_BACKUP) {
      EXPECT_TRUE(ip.empty());
      continue;
    }
    ASSERT_EQ(ip.size(), 1u);
    const uint8_t* link = ip[0].data() + pdu::kData + get8(ip[0].data(), pdu::kLinkOff);
    EXPECT_EQ(std::memcmp(link + pdu::kEthSrc, virtualMac(kVrid).data(), 6), 0);
  }
}

// ---- the packet path -----------------------------------------------------------------------

// A ping to a virtual address is the router's only while VRRP has the
// address active (its virtual router master, with ICMP on); otherwise it,
// like anything else to the address, is forwarded as to any host. An
// advertisement to the group reaches VRRP with its interface's lower index.
TEST(ViprVrrp, ThePacketPathDeliversPingsOfActiveVirtualAddressesAndAdvertisements) {
  struct Case {
    const char* what;
    uint8_t priority;
    bool icmp;
    bool answered;
  } cases[] = {
      {"master, ICMP on", 255, true, true},
      {"master, ICMP off", 255, false, false},
      {"backup, ICMP on", 100, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VrrpRouter v;
    v.run([&](Vipr& r) {
      vrrp::VrrpVirtRouter* vr = VrrpRouter::engineRouter(r, RtRouter::vlan(1), c.priority, {kVirtual}, c.icmp);
      ASSERT_NE(vr, nullptr);
      EXPECT_EQ(vr->state, c.priority == 255 ? vrrp::kMaster : vrrp::kBackup);
      EXPECT_EQ(r.vipr_matchVrrpAddr(kVirtual) != nullptr, c.priority == 255) << "a backup holds no address";
      EXPECT_EQ(r.l_rxDnlinkPdu(v.if2, packet(r, kRemote, kVirtual, kIcmp, {8, 0, 0xF7, 0xFD, 0, 1, 0, 1})), 1);
      EXPECT_EQ(r.icmp->lastIn.dst, c.answered ? kVirtual : 0u);
      EXPECT_EQ(v.if1->arpCache->arp_queued(kVirtual), c.answered ? 0u : 1u) << "forwarded, waiting for ARP";
      r.icmp->lastIn = {};
      if (!c.answered) return;
      EXPECT_EQ(r.l_rxDnlinkPdu(v.if2, packet(r, kRemote, kVirtual, kUdp)), 1);
      EXPECT_EQ(r.icmp->lastIn.dst, 0u);
      // A sound advertisement of the VRID: its router's on interface 1, no router's on interface 2.
      const uint32_t got = vr->advertiseRcvd, unknown = r.vrrp->vrIdErrors;
      const Bytes adv = VrrpRouter::advertisement(kVirtual);
      EXPECT_EQ(r.l_rxDnlinkPdu(v.if1, packet(r, kHost1, ip4(224, 0, 0, 18), kVrrpProto, adv, 255)), 1);
      EXPECT_EQ(vr->advertiseRcvd, got + 1);
      EXPECT_EQ(r.vrrp->vrIdErrors, unknown);
      EXPECT_EQ(r.l_rxDnlinkPdu(v.if2, packet(r, kRemote, ip4(224, 0, 0, 18), kVrrpProto, adv, 255)), 1);
      EXPECT_EQ(vr->advertiseRcvd, got + 1);
      EXPECT_EQ(r.vrrp->vrIdErrors, unknown + 1);
      EXPECT_EQ(r.vrrp->checksumErrors, 0u);
    });
  }
}

TEST(ViprVrrp, TheRouterListensToSixGroups) {
  VrrpRouter v;
  v.run([](Vipr& r) {
    for (uint32_t last : {1u, 2u, 5u, 6u, 9u, 18u}) EXPECT_TRUE(r.vipr_localMulticast(ip4(224, 0, 0, last))) << last;
    for (uint32_t g : {ip4(224, 0, 0, 3), ip4(224, 0, 0, 0), ip4(224, 0, 1, 18), ip4(225, 0, 0, 18), ip4(10, 0, 0, 18)})
      EXPECT_FALSE(r.vipr_localMulticast(g)) << std::hex << g;
  });
}

// The option walk stays inside its area: an option whose length byte is
// below 2, or lies past the area, ends it.
TEST(ViprVrrp, TheOptionSearchWalksOnlyTheArea) {
  struct Case {
    const char* what;
    Bytes options;
    uint8_t type;
    bool found;
  } cases[] = {
      {"found behind two no-ops and an option", {1, 1, 7, 3, 0x55, 0}, 7, true},
      {"stopped at the end of options", {1, 1, 7, 3, 0x55, 0}, 68, false},
      {"an option of length 3 skipped", {0x83, 3, 0, 0x44}, 0x44, true},
      {"a length below 2 ends the walk", {0x83, 1, 0x44}, 0x44, false},
      {"a length of 0 ends the walk", {0x83, 0, 0x44}, 0x44, false},
      {"a length running past the area", {0x83, 9, 0x44}, 0x44, false},
      {"a length byte past the area", {1, 1, 0x83}, 0x44, false},
      {"an empty area", {}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Exactly the area: a read past it is a read past the buffer.
    std::vector<uint8_t> area(c.options);
    EXPECT_EQ(Vipr::vipr_optionSet(area.empty() ? nullptr : area.data(), c.type,
                                   static_cast<uint32_t>(area.size())),
              c.found);
  }
}

// ---- the redirect address ------------------------------------------------------------------

// The lowest configured address of the up interfaces, a flagged one first;
// system addresses and those of service-address or loopback interfaces
// never; none once no interface is up.
TEST(ViprVrrp, TheRedirectAddressFollowsInterfacesAndFlags) {
  VrrpRouter v;
  v.run([&](Vipr& r) {
    // 10.1.0.1 and 10.0.0.9 configured; 10.0.0.1 a system address.
    v.if2->vdl_ifAddrs.front().address = ip4(10, 0, 0, 9);
    IpIfAddr sys;
    sys.address = ip4(10, 0, 0, 1);
    sys.mask = kHost32;
    sys.flags = kIpAddrSystem;
    v.if1->vdl_ifAddrs.push_back(sys);
    auto flag = [&](bool on) {
      IpIfAddr& a = v.if1->vdl_ifAddrs.front();
      a.flags = on ? a.flags | kIpAddrRedirect : a.flags & ~kIpAddrRedirect;
    };
    struct Step {
      const char* what;
      std::function<void()> change;
      uint32_t redirect;
    } steps[] = {
        {"both up, no flag", [] {}, ip4(10, 0, 0, 9)},
        {"10.1.0.1 flagged", [&] { flag(true); }, kOwn1},
        {"its interface down", [&] { v.if1->lif_state = LS_DOWN; }, ip4(10, 0, 0, 9)},
        {"none up", [&] { v.if2->lif_state = LS_DOWN; }, 0},
        {"again", [] {}, 0},
        {"the flagged one up", [&] { v.if1->lif_state = LS_UP; }, kOwn1},
        {"flag off, both up", [&] {
           flag(false);
           v.if2->lif_state = LS_UP;
         },
         ip4(10, 0, 0, 9)},
    };
    v.vsa->vdl_ifAddrs.front().address = ip4(1, 0, 0, 1);  // lower than all, never chosen
    for (const Step& s : steps) {
      SCOPED_TRACE(s.what);
      s.change();
      r.vipr_updateRedirectTraffic();
      EXPECT_EQ(r.vipr_redirectAddr, s.redirect);
    }
  });
}

// ---- the HAL's registration reply ----------------------------------------------------------

// A registration the hardware refused leaves the interface down and
// unregistered, so that its next self-test registers it again; a reply for
// no interface changes nothing.
TEST(ViprVrrp, ARefusedRegistrationIsSentAgainAtTheNextSelfTest) {
  VrrpRouter v;
  auto reply = [&](Vipr& r, uint32_t own, uint8_t status) {
    takeReply(r, vipr::kHalAddIfRsp, 56, [&](ose::SIGNAL* s) {
      put8(s, vipr::kHalRspStatus, status);
      put32(s, 24, own);
    });
  };
  v.run([&](Vipr& r) {
    ViprDnlink* d = v.if1;
    d->vdl_ipIfCfgInited = true;
    reply(r, 0x0DEAD, 1);
    EXPECT_EQ(d->vdl_halIfIndex, RtRouter::vlan(1)) << "not this interface's";
    reply(r, d->lif_ifIndex, 1);
    EXPECT_EQ(d->vdl_halIfIndex, 0u);
    EXPECT_TRUE(d->vdl_halRegRetry);
    EXPECT_EQ(d->lif_state, LS_DOWN);
  });
  const size_t sent = v.b.hal.count(0x1140);
  v.run([&](Vipr&) { v.if1->lif_updateState(v.if1->lif_selfTest()); });
  EXPECT_EQ(v.b.hal.count(0x1140), sent + 1);
  v.run([&](Vipr&) {
    EXPECT_FALSE(v.if1->vdl_halRegRetry);
    EXPECT_EQ(v.if1->vdl_halIfIndex, RtRouter::vlan(1));
  });
}

// ---- the global statistics reply -----------------------------------------------------------

// A reply whose key no request waits for changes nothing; the waiting one
// takes its own.
TEST(ViprVrrp, AStatisticsReplyWithoutAWaitingRequestChangesNothing) {
  VrrpRouter v;
  v.run([&](Vipr& r) {
    r.vipr_halRqsts[5] = ViprHalRequest{1, nullptr};
    for (uint32_t key : {9u, 5u}) {
      takeReply(r, vipr::kHalGlobalStatsRsp, 264, [key](ose::SIGNAL* s) { put32(s, 24, key); });
      EXPECT_EQ(r.vipr_halRqsts.count(5), key == 9 ? 1u : 0u) << key;
    }
  });
}

// ---- what VRRP is told ---------------------------------------------------------------------

// The event manager's and the redundancy service's comings and goings reach
// VRRP's monitor, each moving it on; a removed service name is taken as a
// death, but its process stays known (and watched). Never both peers at
// once: nothing is sent to these made-up processes.
TEST(ViprVrrp, VrrpHearsOfTheEventManagerAndTheRedundancyService) {
  VrrpRouter v;
  v.run([&](Vipr& r) {
    using M = vrrp::VsrpMonitor;
    struct Case {
      const char* what;
      void (Vipr::*hook)();
      uint32_t monitor;
      bool evtMgrKept, vsrpKept;
    } cases[] = {
        {"event manager attached", &Vipr::l_evtMgrAttached, M::kEvtMgrUp, true, true},
        {"event manager died", &Vipr::l_evtMgrDied, M::kIdle, false, true},
        {"redundancy service attached", &Vipr::l_vsrpAttached, M::kVsrpUp, true, true},
        {"redundancy service removed", &Vipr::l_vsrpServiceRemoved, M::kIdle, true, true},
        {"redundancy service attached again", &Vipr::l_vsrpAttached, M::kVsrpUp, true, true},
        {"redundancy service died", &Vipr::l_vsrpDied, M::kIdle, true, false},
    };
    EXPECT_EQ(r.vrrp->monitor.state, M::kIdle);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      r.evtMgrPid = 0x111;
      r.vsrpPid = 0x222;
      (r.*c.hook)();
      EXPECT_EQ(r.vrrp->monitor.state, c.monitor);
      EXPECT_EQ(r.evtMgrPid, c.evtMgrKept ? 0x111u : 0u);
      EXPECT_EQ(r.vsrpPid, c.vsrpKept ? 0x222u : 0u);
    }
    r.evtMgrPid = 0;
    r.vsrpPid = 0;
  });
}

// An interface going down stops the virtual routers on its lower index, and
// coming up starts them again; those of another interface stay as they are.
TEST(ViprVrrp, VrrpHearsOfInterfacesByTheirLowerIndex) {
  VrrpRouter v;
  v.run([&](Vipr& r) {
    vrrp::VrrpVirtRouter* on2 = VrrpRouter::engineRouter(r, RtRouter::vlan(2), 255, {ip4(10, 2, 0, 100)});
    vrrp::VrrpVirtRouter* on1 = VrrpRouter::engineRouter(r, RtRouter::vlan(1), 255, {kVirtual});
    ASSERT_TRUE(on1 && on2);
    EXPECT_EQ(on2->state, vrrp::kMaster);
    v.if2->lif_state = LS_DOWN;
    v.if2->lif_stateChanged();
    EXPECT_EQ(on2->state, vrrp::kInitialize);
    EXPECT_EQ(on1->state, vrrp::kMaster);
    v.if2->lif_state = LS_UP;
    v.if2->lif_stateChanged();
    EXPECT_EQ(on2->state, vrrp::kMaster);
    EXPECT_EQ(on1->state, vrrp::kMaster);
  });
}

// ---- VRRP's signals -----------------------------------------------------------------------

// The peers' signals reach VRRP only from those peers: an acknowledgement or
// an event from the event manager, the state reply from the redundancy
// service; from any other process they move nothing. So does a timer signal
// that is not the process's own.
TEST(ViprVrrp, VrrpTakesItsPeersSignalsOnlyFromThem) {
  constexpr ose::PROCESS kEvtMgr = 0x111, kVsrp = 0x222, kStranger = 0x333;
  using M = vrrp::VsrpMonitor;
  struct Case {
    const char* what;
    ose::SIGSELECT no;
    uint32_t size;
    uint32_t monitorState;  // the state it is taken in
    std::function<void(ose::SIGNAL*)> fill;
    ose::PROCESS from;
    bool taken;
  };
  auto ack = [](ose::SIGNAL* s) { put32(s, vrrp::mon::kAckId, vrrp::mon::kSysActive); };
  auto event = [](ose::SIGNAL* s) { put32(s, vrrp::mon::kEventId, vrrp::mon::kSysActive); };
  auto reply = [](ose::SIGNAL* s) { put16(s, vrrp::mon::kStateRspState, vrrp::mon::kStateActive); };
  const Case cases[] = {
      {"acknowledgement from the event manager", 0x502, 12, M::kWaitingAcks, ack, kEvtMgr, true},
      {"refusal from the event manager", 0x504, 12, M::kWaitingAcks, ack, kEvtMgr, true},
      {"acknowledgement from another process", 0x502, 12, M::kWaitingAcks, ack, kStranger, false},
      {"acknowledgement from the redundancy service", 0x502, 12, M::kWaitingAcks, ack, kVsrp, false},
      {"refusal from the process itself", 0x504, 12, M::kWaitingAcks, ack, 0, false},
      {"event from the event manager", 0x505, 16, M::kFollowing, event, kEvtMgr, true},
      {"event from another process", 0x505, 16, M::kFollowing, event, kStranger, false},
      {"state reply from the redundancy service", 0x3C17, 16, M::kStateRequested, reply, kVsrp, true},
      {"state reply from another process", 0x3C17, 16, M::kStateRequested, reply, kStranger, false},
      {"state reply from the event manager", 0x3C17, 16, M::kStateRequested, reply, kEvtMgr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VrrpRouter v;
    v.run([&](Vipr& r) {
      r.evtMgrPid = kEvtMgr;
      // An acknowledgement taken asks the redundancy service for the state:
      // there is none to send it to then.
      r.vsrpPid = c.no == 0x3C17 ? kVsrp : 0;
      M& m = r.vrrp->monitor;
      m.state = c.monitorState;
      m.pending = {vrrp::mon::kSysActive};
      takeReply(r, c.no, c.size, c.fill, c.from);
      EXPECT_EQ(m.state != c.monitorState || m.redundancyState != vrrp::kRedUnknown, c.taken)
          << "state " << m.state << " redundancy " << m.redundancyState;
      r.evtMgrPid = 0;
      r.vsrpPid = 0;
    });
  }
  // A master-down timer of a backup, not from the time-out service of the
  // router's own process.
  VrrpRouter v;
  v.run([&](Vipr& r) {
    vrrp::VrrpVirtRouter* vr = VrrpRouter::engineRouter(r, RtRouter::vlan(1), 100, {kVirtual});
    ASSERT_EQ(vr->state, vrrp::kBackup);
    takeReply(r, vrrp::sig::kTimer, vrrp::sig::kTimerSize, [](ose::SIGNAL* s) {
      put32(s, vrrp::sig::kTimerIf, RtRouter::vlan(1));
      put8(s, vrrp::sig::kTimerVrid, kVrid);
      put32(s, vrrp::sig::kTimerKind, vrrp::sig::kMasterDown);
    }, kStranger);
    EXPECT_EQ(vr->state, vrrp::kBackup);
  });
}

// ---- on the board --------------------------------------------------------------------------

// Router 2 of a hardware board with an IP interface 10.5.0.1/16 on port 7
// and one on the service-address layer vsa.1, and the frames the port sends.
struct VsaPortRouter : viprtest::ViprBoard {
  static constexpr uint32_t kPort = 7;
  LayerIfIndex lower = port(kPort);
  viprtest::VsaPeer vsa{b, 2};
  std::vector<Bytes> sent;
  VsaPortRouter() : ViprBoard(2, viprtest::kHardware) {
    EXPECT_EQ(addIf(lower).error, 0u);
    EXPECT_EQ(addAddr(lower, ip4(10, 5, 0, 1), kMask16).error, 0u);
    EXPECT_TRUE(b.hal.link_event(kPort, true));
    b.k.run_until([&] { return hwIpIf(lower) != nullptr; }, 5000);
    EXPECT_EQ(addIf(vsa.index()).error, 0u);
    b.k.run_for(1000);
    b.hal.watch_frames([this](uint32_t p, peers::HalAgent::FrameDir dir, const uint8_t* f, size_t n) {
      if (p == kPort && dir == peers::HalAgent::FrameDir::Sent) sent.emplace_back(f, f + n);
    });
  }
};

// Without VRRP, an interface announces the service addresses of its subnets
// from its own MAC as they come: the policies the service-address layer puts
// on its interface leave the port as gratuitous ARP, those of no subnet there not.
TEST(ViprVrrp, ServiceAddressesOfAPortsSubnetAreAnnouncedFromItsMac) {
  VsaPortRouter v;
  ASSERT_NE(v.vsa.dnlink(), nullptr);
  const uint32_t inSubnet = ip4(10, 5, 1, 1), away = ip4(10, 9, 0, 1);
  v.vsa.send(viprtest::VsaPeer::setMsg({{1, inSubnet, kHost32}, {2, away, kHost32}}));
  v.b.k.run_for(500);
  const peers::HalPort* port = v.b.hal.state().port_of(v.lower);
  ASSERT_NE(port, nullptr);
  size_t announced = 0;
  for (const Bytes& f : v.sent) {
    if (f.size() < 42 || get16(f.data(), 12) != 0x0806) continue;
    const uint8_t* a = f.data() + 14;
    EXPECT_NE(get32(a, 14), away);
    if (get32(a, 14) != inSubnet) continue;
    ++announced;
    EXPECT_EQ(get32(a, 24), ip4(10, 5, 0, 1)) << "asked of the interface's address";
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), Bytes(6, 0xFF));
    EXPECT_TRUE(std::equal(f.begin() + 6, f.begin() + 12, port->config.begin() + 16)) << "the router's MAC";
    EXPECT_TRUE(std::equal(a + 8, a + 14, port->config.begin() + 16));
  }
  EXPECT_GE(announced, 1u);
}

}  // namespace
