// The ARP cache's packets, driven in the process of a Vipr of router 2 on a
// hardware board: received requests and replies with their sender checks,
// the replies built from them down to the frame at the hardware's port (or
// the management port's lower process), learning, and the requests and
// gratuitous announcements the cache sends.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ose/wire.h"
#include "peers/recorder.h"
#include "vipr/vipr.h"
#include "vipr/vipr_arp.h"
#include "vipr/vipr_events.h"
#include "vipr/vipr_pdu.h"
#include "vipr_rt_router.h"

namespace {

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::put16;
using ose::wire::put32;
using viprtest::ip4;
using viprtest::RtRouter;
using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;
namespace pdu = vipr::pdu;

constexpr uint32_t kMask24 = 0xFFFFFF00;
// Interface 1 on VLAN 1 with 10.0.0.1/24 and 10.1.0.1/24; interface 2 on
// VLAN 2 with 10.2.0.1/24; interface 3 on the management port with
// 192.168.1.1/24; interface 4 on VLAN 4 without an address.
constexpr uint32_t kOwn1 = ip4(10, 0, 0, 1), kSecond1 = ip4(10, 1, 0, 1), kOwn2 = ip4(10, 2, 0, 1),
                   kOwn3 = ip4(192, 168, 1, 1), kHost = ip4(10, 0, 0, 9), kMgmtHost = ip4(192, 168, 1, 9);
constexpr Mac kHostMac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
// Interface n's local MAC is 02:00:00:00:0n:01, its router MAC 02:00:00:00:0n:03.
Mac localMac(uint8_t n) { return {0x02, 0, 0, 0, n, 0x01}; }
Mac routerMac(uint8_t n) { return {0x02, 0, 0, 0, n, 0x03}; }
const LayerIfIndex kMgmtLower = LayerIfIndex{LT_ETHMGMT} << 28 | 1u << 24;
// The HAL ports that carry VLANs 1, 2 and 4.
constexpr uint32_t kFirstPort = 9;

// An ARP packet's fields.
struct Arp {
  uint16_t hwType = 1, proto = 0x0800;
  uint8_t hwLen = 6, protoLen = 4;
  uint16_t op = 1;
  Mac senderMac = kHostMac;
  uint32_t senderIp = kHost;
  Mac targetMac{};
  uint32_t targetIp = kOwn1;

  Bytes bytes() const {
    Bytes a(28, 0);
    put16(a.data(), 0, hwType);
    put16(a.data(), 2, proto);
    a[4] = hwLen;
    a[5] = protoLen;
    put16(a.data(), 6, op);
    std::memcpy(a.data() + 8, senderMac.data(), 6);
    put32(a.data(), 14, senderIp);
    std::memcpy(a.data() + 18, targetMac.data(), 6);
    put32(a.data(), 24, targetIp);
    return a;
  }
  static Arp of(const uint8_t* a) {
    Arp r;
    r.hwType = get16(a, 0);
    r.proto = get16(a, 2);
    r.hwLen = a[4];
    r.protoLen = a[5];
    r.op = get16(a, 6);
    std::memcpy(r.senderMac.data(), a + 8, 6);
    r.senderIp = get32(a, 14);
    std::memcpy(r.targetMac.data(), a + 18, 6);
    r.targetIp = get32(a, 24);
    return r;
  }
};

// A frame as it left: its Ethernet header and the ARP fields behind it.
struct Frame {
  Mac dst{}, src{};
  uint16_t type = 0;
  Arp arp;
};
std::optional<Frame> frameOf(const uint8_t* f, size_t n) {
  if (n < 42) return std::nullopt;
  Frame r;
  std::memcpy(r.dst.data(), f, 6);
  std::memcpy(r.src.data(), f + 6, 6);
  r.type = get16(f, 12);
  r.arp = Arp::of(f + 14);
  return r;
}

// The packet side's counts of a cache.
struct Counts {
  uint32_t inTotal = 0, inRequests = 0, inReplies = 0, inDiscards = 0, inLearned = 0, outRequests = 0;
  static Counts of(const ArpCache& c) {
    return {c.inTotal, c.inRequests, c.inReplies, c.inDiscards, c.inLearned, c.outRequests};
  }
  Counts operator-(const Counts& o) const {
    return {inTotal - o.inTotal,       inRequests - o.inRequests, inReplies - o.inReplies,
            inDiscards - o.inDiscards, inLearned - o.inLearned,   outRequests - o.outRequests};
  }
  bool operator==(const Counts&) const = default;
};
void PrintTo(const Counts& c, std::ostream* os) {
  *os << "{total " << c.inTotal << ", requests " << c.inRequests << ", replies " << c.inReplies << ", discards "
      << c.inDiscards << ", learned " << c.inLearned << ", out " << c.outRequests << "}";
}

// A board whose host process runs, for each job, a router of its own
// (router 2) with the four interfaces up: the VLANs' frames are watched at
// their HAL ports, the management port's lower process is a recorder, and
// the router's events reach the board's event manager.
struct ArpBoard {
  tboard::Board b{viprtest::kHardware};
  ose::PROCESS host = b.start("tbip", 4);
  peers::Recorder mgmtLower{b.k, "mgmt"};
  std::vector<Bytes> frames;  // left by the HAL ports, in order

  ArpBoard() {
    peers::HalState& hw = b.hal.state();
    const uint16_t vlans[] = {1, 2, 4};
    for (uint32_t i = 0; i < 3; ++i) {
      hw.ports[kFirstPort - 1 + i].ifIndex = RtRouter::vlan(vlans[i]);
      hw.ports[kFirstPort - 1 + i].enabled = true;
      hw.portOfIf[RtRouter::vlan(vlans[i])] = kFirstPort + i;
    }
    b.hal.watch_frames([this](uint32_t port, peers::HalAgent::FrameDir dir, const uint8_t* f, size_t n) {
      if (port >= kFirstPort && port < kFirstPort + 3 && dir == peers::HalAgent::FrameDir::Sent)
        frames.emplace_back(f, f + n);
    });
  }
  // The job on a new router; what it sent has left once this returns.
  void run(const std::function<void(Vipr&)>& job) {
    EXPECT_TRUE(b.run_in(host, [&](tboard::BoardLayer&) {
      Vipr r(0, 2);
      r.halPid = b.hal.pid();
      r.halInited = true;
      ViprDnlink* d1 = addIf(r, 1, kOwn1, kMask24);
      IpIfAddr second;
      second.address = kSecond1;
      second.mask = kMask24;
      d1->vdl_ifAddrs.push_back(second);
      r.vipr_addrIndexed(kSecond1, d1);
      addIf(r, 2, kOwn2, kMask24);
      ViprDnlink* d3 = addIf(r, 3, kOwn3, kMask24, kMgmtLower);
      d3->lif_remPid = mgmtLower.pid();
      auto* d4 = static_cast<ViprDnlink*>(r.l_addIf(lifid_make(LIF_DNLINK, 4)));
      d4->lif_remIf = RtRouter::vlan(4);
      d4->vdl_halIfIndex = d4->lif_remIf;
      d4->lif_state = LS_UP;
      connect(d4, 4);
      job(r);
      // The interfaces made by hand leave their routes before they go.
      for (ViprDnlink* d = r.firstIf(); d; d = r.nextIf(d)) r.vipr_rtTbl->rtIfDown(d);
    }));
    b.k.run_for(100);
  }
  static ViprDnlink* addIf(Vipr& r, uint16_t n, uint32_t addr, uint32_t mask, LayerIfIndex lower = 0) {
    ViprDnlink* d = RtRouter::addIf(r, n, addr, mask, lower);
    connect(d, static_cast<uint8_t>(n));
    return d;
  }
  // Connected to an Ethernet peer that is up, with interface n's MACs.
  static void connect(ViprDnlink* d, uint8_t n) {
    d->lif_connState = LCS_CONNECTED;
    d->lif_connFlags |= LIF_ETHER_PEER;
    d->lif_remState = LS_UP;
    d->lif_logLevel = 6;  // the configured default: the warnings pass
    std::memcpy(d->lif_mac, localMac(n).data(), 6);
    std::memcpy(d->lif_mac3, routerMac(n).data(), 6);
  }
  // An ARP packet of `size` bytes from the network header on (the fields cut
  // or padded with zeros), behind an Ethernet header from the sender, as
  // the interface's lower layer hands it in.
  static PduSig* packet(Vipr& r, ViprDnlink* d, const Arp& a, size_t size = 28) {
    Bytes body = a.bytes();
    body.resize(size, 0);
    PduSig* p = r.l_allocPdu(static_cast<uint16_t>(size), pdu::kEthHdr);
    uint8_t* f = pdu::data(p);
    std::memset(f, 0xFF, 6);
    std::memcpy(f + 6, a.senderMac.data(), 6);
    put16(f, 12, 0x0806);
    std::memcpy(f + pdu::kEthHdr, body.data(), size);
    put32(p, pdu::kSource, d->lif_remIf);
    put32(p, pdu::kFlags, pdu::kArpFrame);
    ose::wire::put8(p, pdu::kLinkLen, pdu::kEthHdr);
    return p;
  }
  static ViprDnlink* dn(Vipr& r, uint16_t n) { return static_cast<ViprDnlink*>(r.downlinks.at(n)); }
  // The frames interface 3 handed its lower process, and those of the HAL
  // ports, since the last call.
  std::vector<Frame> mgmtFrames() {
    std::vector<Frame> out;
    for (const peers::Reply& s : mgmtLower.log()) {
      const uint8_t* raw = s.bytes.data();
      if (s.bytes.size() < pdu::kData) continue;
      const uint32_t off = ose::wire::get8(raw, pdu::kLinkOff), end = get32(raw, pdu::kEnd);
      if (off > end || pdu::kData + end > s.bytes.size()) continue;
      if (auto f = frameOf(raw + pdu::kData + off, end - off)) out.push_back(*f);
    }
    mgmtLower.clear();
    return out;
  }
  std::vector<Frame> halFrames() {
    std::vector<Frame> out;
    for (const Bytes& f : frames)
      if (auto fr = frameOf(f.data(), f.size())) out.push_back(*fr);
    frames.clear();
    return out;
  }
  // Events of the record the event manager took.
  size_t events(const EventRecord& rec) const {
    size_t n = 0;
    for (const peers::Reply& e : b.evm.events()) n += e.u32(peers::evtmgr::kId) == rec.id;
    return n;
  }
};

// ---- receive -------------------------------------------------------------------------------

// What a received packet does: the counts it raises, whether it is
// answered and from which MAC, whether its sender ends up with an entry,
// and the conflict events it raises.
TEST(ViprArpPkt, AReceivedPacketIsCheckedAnsweredAndLearnedFrom) {
  enum Answer { None, FromRouterMac, FromLocalMac, FromVirtualMac };
  struct Case {
    const char* what;
    uint16_t ifId;
    Arp arp;
    Counts counts;
    Answer answer = None;
    bool entry = false;
    bool dupMacCheck = true;
    size_t macConflicts = 0, ipConflicts = 0;
    size_t size = 28;
  };
  auto rqst = [](uint32_t sender, uint32_t target, Mac mac = kHostMac) {
    Arp a;
    a.senderIp = sender;
    a.targetIp = target;
    a.senderMac = mac;
    return a;
  };
  auto rply = [](uint32_t sender, Mac mac = kHostMac) {
    Arp a;
    a.op = 2;
    a.senderIp = sender;
    a.senderMac = mac;
    a.targetIp = kOwn1;
    a.targetMac = routerMac(1);
    return a;
  };
  Arp hw6 = rqst(kHost, kOwn1);
  hw6.hwType = 6;
  Arp op3 = rqst(kHost, kOwn1);
  op3.op = 3;
  Arp ipv6 = rqst(kHost, kOwn1);
  ipv6.proto = 0x86DD;
  Arp hwLen8 = rqst(kHost, kOwn1);
  hwLen8.hwLen = 8;
  const Case cases[] = {
      {"a request for the interface's address", 1, rqst(kHost, kOwn1), {1, 1, 0, 0, 1, 0}, FromRouterMac, true},
      {"a request for its second address", 1, rqst(ip4(10, 1, 0, 7), kSecond1), {1, 1, 0, 0, 1, 0},
       FromRouterMac, true},
      {"hardware type 6 taken as Ethernet", 1, hw6, {1, 1, 0, 0, 1, 0}, FromRouterMac, true},
      {"a request for another address still learns its sender", 1, rqst(kHost, ip4(10, 0, 0, 77)),
       {1, 1, 0, 0, 1, 0}, None, true},
      {"a probe from 0.0.0.0 is not answered", 1, rqst(0, kOwn1), {1, 1, 0, 1, 0, 0}},
      {"a request from outside the subnets", 1, rqst(ip4(10, 9, 9, 9), kOwn1), {1, 1, 0, 1, 0, 0}},
      {"a request from the directed broadcast", 1, rqst(ip4(10, 0, 0, 255), kOwn1), {1, 1, 0, 1, 0, 0}},
      {"a request from a group MAC", 1, rqst(kHost, kOwn1, {0x01, 0, 0x5E, 0, 0, 1}), {1, 1, 0, 1, 0, 0}},
      {"a request from an all-zero MAC", 1, rqst(kHost, kOwn1, Mac{}), {1, 1, 0, 1, 0, 0}},
      {"the management port answers with its local MAC", 3, rqst(kMgmtHost, kOwn3), {1, 1, 0, 0, 1, 0},
       FromLocalMac, true},
      {"an unsolicited reply makes an entry, not a learned one", 1, rply(kHost), {1, 0, 1, 0, 0, 0}, None, true},
      {"a reply from another interface's router MAC, check on", 1, rply(kHost, routerMac(2)),
       {1, 0, 1, 1, 0, 0}, None, false, true, 1},
      {"a reply from another interface's local MAC, check on", 1, rply(kHost, localMac(3)), {1, 0, 1, 1, 0, 0},
       None, false, true, 1},
      {"a reply from another interface's router MAC, check off", 1, rply(kHost, routerMac(2)),
       {1, 0, 1, 0, 0, 0}, None, true, false},
      {"a reply claiming the interface's address", 1, rply(kOwn1), {1, 0, 1, 1, 0, 0}, None, false, true, 0, 1},
      {"a reply claiming it, check off", 1, rply(kOwn1), {1, 0, 1, 1, 0, 0}, None, false, false, 0, 1},
      {"a request from a host claiming our address: learned from twice, dropped", 1, rqst(kOwn1, kOwn1),
       {1, 1, 0, 1, 0, 0}, None, false, true, 0, 2},
      {"an unknown operation", 1, op3, {1, 0, 0, 1, 0, 0}},
      {"a protocol other than IPv4", 1, ipv6, {1, 0, 0, 1, 0, 0}},
      {"a hardware address length of 8", 1, hwLen8, {1, 0, 0, 1, 0, 0}},
      {"27 bytes of a request", 1, rqst(kHost, kOwn1), {1, 0, 0, 1, 0, 0}, None, false, true, 0, 0, 27},
      {"8 bytes of a request", 1, rqst(kHost, kOwn1), {1, 0, 0, 1, 0, 0}, None, false, true, 0, 0, 8},
      {"no bytes at all", 1, rqst(kHost, kOwn1), {1, 0, 0, 1, 0, 0}, None, false, true, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArpBoard v;
    const size_t macBefore = v.events(vipr_evt_mac_addr_conflict), ipBefore = v.events(vipr_evt_ip_addr_conflict);
    Counts counts;
    bool entry = false;
    uint32_t entries = 0;
    v.run([&](Vipr& r) {
      ViprDnlink* d = ArpBoard::dn(r, c.ifId);
      r.arpDupMacCheck = c.dupMacCheck;
      d->arpCache->checkForDuplicateMacs = c.dupMacCheck;
      const Counts before = Counts::of(*d->arpCache);
      const uint32_t entriesBefore = d->arpCache->entries;
      EXPECT_EQ(d->lif_rxPdu(ArpBoard::packet(r, d, c.arp, c.size)), 1);
      counts = Counts::of(*d->arpCache) - before;
      entries = d->arpCache->entries - entriesBefore;
      entry = d->arpCache->arp_lookup(c.arp.senderIp) != nullptr;
    });
    EXPECT_EQ(counts, c.counts);
    EXPECT_EQ(entry, c.entry);
    EXPECT_EQ(entries, c.entry ? 1u : 0u);
    EXPECT_EQ(v.events(vipr_evt_mac_addr_conflict) - macBefore, c.macConflicts);
    EXPECT_EQ(v.events(vipr_evt_ip_addr_conflict) - ipBefore, c.ipConflicts);
    std::vector<Frame> replies = c.ifId == 3 ? v.mgmtFrames() : v.halFrames();
    std::erase_if(replies, [](const Frame& f) { return f.arp.op != 2; });
    if (c.answer == None) {
      EXPECT_TRUE(replies.empty());
      continue;
    }
    ASSERT_EQ(replies.size(), 1u);
    const Frame& f = replies[0];
    const Mac own = c.answer == FromLocalMac ? localMac(3) : routerMac(1);
    EXPECT_EQ(f.dst, c.arp.senderMac);
    EXPECT_EQ(f.src, own);
    EXPECT_EQ(f.type, 0x0806);
    EXPECT_EQ(f.arp.hwType, c.arp.hwType) << "the rest of the request stays";
    EXPECT_EQ(f.arp.proto, 0x0800);
    EXPECT_EQ(f.arp.senderMac, own);
    EXPECT_EQ(f.arp.senderIp, c.arp.targetIp);
    EXPECT_EQ(f.arp.targetMac, c.arp.senderMac);
    EXPECT_EQ(f.arp.targetIp, c.arp.senderIp);
  }
}

// A reply to a request for a VRRP virtual address the router is master of
// leaves from the virtual MAC that the interface names.
TEST(ViprArpPkt, AVirtualAddressIsAnsweredWithTheMacTheInterfaceNames) {
  ArpBoard v;
  const uint32_t virt = ip4(10, 0, 0, 100);
  const Mac vmac{0x00, 0x00, 0x5E, 0x00, 0x01, 7};
  v.run([&](Vipr& r) {
    const LayerIfIndex lower = RtRouter::vlan(1);
    r.vipr_vrrpRouterState(7, lower, VRRP_STATE_BACKUP);
    r.vipr_vrrpAddressUpdate(lower, vmac.data(), &virt, 1, nullptr, 0);
    r.vipr_vrrpRouterState(7, lower, VRRP_STATE_MASTER);
    ViprDnlink* d = ArpBoard::dn(r, 1);
    Arp a;
    a.targetIp = virt;
    d->lif_rxPdu(ArpBoard::packet(r, d, a));
  });
  std::vector<Frame> replies = v.halFrames();
  std::erase_if(replies, [](const Frame& f) { return f.arp.op != 2; });
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].src, vmac);
  EXPECT_EQ(replies[0].arp.senderMac, vmac);
  EXPECT_EQ(replies[0].arp.senderIp, virt);
}

// A reply from a host with a new MAC moves its entry to that MAC; a
// request from it does the same.
TEST(ViprArpPkt, AKnownSenderIsUpdatedWithTheMacItNowSends) {
  ArpBoard v;
  const Mac moved{0x00, 0x11, 0x22, 0x33, 0x44, 0x66}, again{0x00, 0x11, 0x22, 0x33, 0x44, 0x77};
  v.run([&](Vipr& r) {
    ViprDnlink* d = ArpBoard::dn(r, 1);
    Arp a;
    a.op = 2;
    d->lif_rxPdu(ArpBoard::packet(r, d, a));
    a.senderMac = moved;
    d->lif_rxPdu(ArpBoard::packet(r, d, a));
    const uint8_t* mac = d->arpCache->arp_lookup(kHost);
    ASSERT_NE(mac, nullptr);
    EXPECT_EQ(std::memcmp(mac, moved.data(), 6), 0);
    Arp q;
    q.senderMac = again;
    q.targetIp = ip4(10, 0, 0, 77);
    d->lif_rxPdu(ArpBoard::packet(r, d, q));
    mac = d->arpCache->arp_lookup(kHost);
    ASSERT_NE(mac, nullptr);
    EXPECT_EQ(std::memcmp(mac, again.data(), 6), 0);
    EXPECT_EQ(d->arpCache->inLearned, 0u) << "updated, not learned";
  });
}

// With the interface's packet trace on, each kind of packet is reported by
// its event; with it off, by none. A reply that cannot leave (the lower
// interface went down) is reported whatever the trace.
TEST(ViprArpPkt, TracedPacketsAreReportedByTheirEvents) {
  Arp op7, badLen, request, reply;
  op7.op = 7;
  badLen.protoLen = 16;
  reply.op = 2;
  struct Case {
    const char* what;
    Arp arp;
    bool down;
    const EventRecord& event;
    bool traced;  // raised only with the trace on
  } cases[] = {
      {"a malformed packet", badLen, false, vipr_evt_arp_bad_pdu, true},
      {"an unknown operation", op7, false, vipr_evt_arp_bad_oper, true},
      {"a request answered", request, false, vipr_evt_arp_rcv_rqst, true},
      {"a reply", reply, false, vipr_evt_arp_rcv_rply, true},
      {"a reply that cannot leave", request, true, vipr_evt_arp_bad_reply, false},
  };
  for (const Case& c : cases) {
    for (const bool trace : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (trace ? ", traced" : ", not traced"));
      ArpBoard v;
      const size_t before = v.events(c.event);
      v.run([&](Vipr& r) {
        ViprDnlink* d = ArpBoard::dn(r, 1);
        d->lif_trace = trace;
        if (c.down) d->lif_remState = LS_DOWN;
        d->lif_rxPdu(ArpBoard::packet(r, d, c.arp));
      });
      EXPECT_EQ(v.events(c.event) - before, trace || !c.traced ? 1u : 0u);
    }
  }
}

// ---- sending -------------------------------------------------------------------------------

// A request asks from the interface's address in the target's subnet, else
// from its first; without an address nothing goes and 2 is the result; an
// interface that is down does not take it (6).
TEST(ViprArpPkt, ARequestAsksFromTheAddressOfTheTargetsSubnet) {
  struct Case {
    const char* what;
    uint16_t ifId;
    uint32_t target;
    bool down;
    uint32_t result;
    uint32_t source;
    const EventRecord* event;
  } cases[] = {
      {"a host of the first subnet", 1, ip4(10, 0, 0, 7), false, 0, kOwn1, nullptr},
      {"a host of the second subnet", 1, ip4(10, 1, 0, 7), false, 0, kSecond1, nullptr},
      {"a host of no subnet", 1, ip4(10, 7, 7, 7), false, 0, kOwn1, nullptr},
      {"an interface without addresses", 4, ip4(10, 0, 0, 7), false, 2, 0, &vipr_evt_arp_not_local},
      {"an interface that is down", 1, ip4(10, 0, 0, 7), true, 6, 0, &vipr_evt_arp_rqst_failed_if_down},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArpBoard v;
    const size_t before = c.event ? v.events(*c.event) : 0;
    uint32_t result = 99, sent = 0;
    v.run([&](Vipr& r) {
      ViprDnlink* d = ArpBoard::dn(r, c.ifId);
      if (c.down) d->lif_state = LS_DOWN;
      result = d->arpCache->arp_sendRqst(c.target);
      sent = d->arpCache->outRequests;
    });
    EXPECT_EQ(result, c.result);
    const std::vector<Frame> frames = v.halFrames();
    if (c.event) {
      EXPECT_EQ(v.events(*c.event) - before, 1u);
    }
    if (c.result != 0) {
      EXPECT_TRUE(frames.empty());
      EXPECT_EQ(sent, 0u);
      continue;
    }
    EXPECT_EQ(sent, 1u);
    ASSERT_EQ(frames.size(), 1u);
    const Frame& f = frames[0];
    EXPECT_EQ(f.dst, (Mac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(f.src, routerMac(c.ifId));
    EXPECT_EQ(f.type, 0x0806);
    EXPECT_EQ(f.arp.hwType, 1);
    EXPECT_EQ(f.arp.proto, 0x0800);
    EXPECT_EQ(f.arp.hwLen, 6);
    EXPECT_EQ(f.arp.protoLen, 4);
    EXPECT_EQ(f.arp.op, 1);
    EXPECT_EQ(f.arp.senderMac, routerMac(c.ifId));
    EXPECT_EQ(f.arp.senderIp, c.source);
    EXPECT_EQ(f.arp.targetMac, Mac{});
    EXPECT_EQ(f.arp.targetIp, c.target);
  }
}

// A gratuitous announcement carries the announced address and MAC as its
// sender and asks for the interface's first address; an interface without
// addresses sends nothing.
TEST(ViprArpPkt, AGratuitousAnnouncementAsksForTheInterfacesFirstAddress) {
  struct Case {
    const char* what;
    uint16_t ifId;
    bool sent;
  } cases[] = {
      {"10.0.0.100 on the interface of 10.0.0.1", 1, true},
      {"on an interface without addresses", 4, false},
  };
  const uint32_t announced = ip4(10, 0, 0, 100);
  const Mac vmac{0x00, 0x00, 0x5E, 0x00, 0x01, 9};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArpBoard v;
    const size_t notLocal = v.events(vipr_evt_arp_not_local);
    uint32_t out = 99;
    v.run([&](Vipr& r) {
      ArpCache& cache = *ArpBoard::dn(r, c.ifId)->arpCache;
      EXPECT_EQ(cache.arp_sendGratuitous(announced, vmac.data()), 0u);
      out = cache.outRequests;
    });
    const std::vector<Frame> frames = v.halFrames();
    EXPECT_EQ(out, c.sent ? 1u : 0u);
    EXPECT_EQ(v.events(vipr_evt_arp_not_local) - notLocal, c.sent ? 0u : 1u);
    if (!c.sent) {
      EXPECT_TRUE(frames.empty());
      continue;
    }
    ASSERT_EQ(frames.size(), 1u);
    const Frame& f = frames[0];
    EXPECT_EQ(f.dst, (Mac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(f.src, vmac);
    EXPECT_EQ(f.arp.op, 1);
    EXPECT_EQ(f.arp.senderMac, vmac);
    EXPECT_EQ(f.arp.senderIp, announced);
    EXPECT_EQ(f.arp.targetMac, Mac{});
    EXPECT_EQ(f.arp.targetIp, kOwn1);
  }
}

// A burst of announcements gives way to the other ready processes of the
// router's priority at the 1st, 21st and 41st: a process made ready before
// the burst, which makes itself ready again each time it runs, sees the
// count at those three points and no others.
TEST(ViprArpPkt, ABurstOfAnnouncementsGivesWayEveryTwentieth) {
  ArpBoard v;
  ose::OSPRIORITY pri = 0;
  ASSERT_TRUE(v.b.run_in(v.host, [&](tboard::BoardLayer&) { pri = ose::get_pri(ose::current_process()); }));
  const uint64_t* count = nullptr;
  std::vector<uint64_t> seen;
  const ose::PROCESS peer = v.b.k.spawn("peer", [&] {
    static const ose::SIGSELECT any[] = {0};
    for (int i = 0; i < 3; ++i) {
      ose::SIGNAL* s = ose::receive(any);
      ose::free_buf(&s);
      seen.push_back(count ? *count : 0);
      ose::SIGNAL* again = ose::alloc(4, 1);
      ose::send(&again, ose::current_process());
      ose::set_pri(ose::get_pri(ose::current_process()));
    }
  }, pri);
  v.b.k.run();
  v.run([&](Vipr& r) {
    // Interface 4 has no address: nothing is sent and nothing else waits.
    ViprDnlink* d = ArpBoard::dn(r, 4);
    d->lif_logLevel = 0;
    count = &d->arpCache->gratuitousCount;
    ose::SIGNAL* wake = ose::alloc(4, 1);
    ose::send(&wake, peer);
    const uint8_t mac[6] = {0x00, 0x00, 0x5E, 0x00, 0x01, 9};
    for (uint32_t i = 0; i < 45; ++i) d->arpCache->arp_sendGratuitous(ip4(10, 0, 0, 100), mac);
    count = nullptr;
  });
  EXPECT_EQ(seen, (std::vector<uint64_t>{1, 21, 41}));
}

}  // namespace
