// The router's packet path, driven in the process of a Vipr of router 2 on a
// board whose HAL agent takes what the router sends: the forwarding
// decision, local delivery, the receive credits, HAL packets that name no
// interface, the local send through the hardware or looped back, and the
// checksum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ose/wire.h"
#include "peers/gated_core.h"
#include "vipr/vipr.h"
#include "vipr/vipr_pdu.h"
#include "vipr/vipr_rttbl.h"
#include "vipr/vipr_services.h"
#include "vipr_board.h"
#include "vipr_rt_router.h"

namespace {

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::get8;
using ose::wire::put16;
using ose::wire::put32;
using ose::wire::put8;
namespace pdu = vipr::pdu;

using viprtest::ip4;
using viprtest::kVr;
constexpr uint32_t kOwn1 = ip4(10, 1, 0, 1), kOwn2 = ip4(10, 2, 0, 1), kHost1 = ip4(10, 1, 0, 7),
                   kHost2 = ip4(10, 2, 0, 9), kMask16 = 0xFFFF0000;
constexpr uint8_t kIcmp = 1, kIgmp = 2, kTcp = 6, kUdp = 17;
constexpr size_t kNet = 16;  // where the tests put the IP header in the data area

// An IPv4 packet as a test writes it; fields left at their defaults make a
// sound 20-byte header with its checksum.
struct Pkt {
  uint32_t src = kHost1, dst = kHost2;
  uint8_t proto = kUdp, ttl = 64;
  std::vector<uint8_t> body = std::vector<uint8_t>(8, 0);
  int ihl = 5;
  int total = -1;  // -1: the header and the body
  uint16_t frag = 0;
  uint32_t data = 0;  // bytes in the packet's data after the header; 0: the header and the body
};

// The route table's router (vipr_rt_router.h), its HAL initialised towards
// the board's agent unless `hal` is false, with two interfaces connected to
// VLANs 1 and 2 and the ARP entry of a host on the second.
struct PktRouter : viprtest::RtRouter {
  explicit PktRouter(bool hal = true) : RtRouter(hal) {
    run([this, hal](Vipr& r) {
      r.halInited = hal;
      if1 = addIf(r, 1, kOwn1);
      if2 = addIf(r, 2, kOwn2);
      static const uint8_t mac[6] = {0, 1, 2, 3, 4, 5};
      if2->arpCache->arp_setEntry(kHost2, mac);
    });
  }
  void run(const viprtest::Job& job) {
    RtRouter::run(job);
    b.k.run_for(50);
  }
  static ViprDnlink* addIf(Vipr& r, uint16_t n, uint32_t addr) {
    ViprDnlink* d = RtRouter::addIf(r, n, addr, kMask16);
    d->lif_connState = LCS_CONNECTED;
    d->lif_connFlags |= LIF_ETHER_PEER;
    d->lif_remState = LS_UP;
    return d;
  }
  // A packet the router sent itself, taken in as the layer takes it.
  static void takeOwn(Vipr& r) {
    static const ose::SIGSELECT pdus[] = {1, lcm::kPdu};
    if (ose::SIGNAL* s = ose::receive_w_tmo(0, pdus)) r.l_rxPdu(s);
  }

  // The packet in a PDU of the router, its header at kNet of the data.
  static PduSig* make(Vipr& r, const Pkt& k) {
    const uint32_t hl = 20, len = k.data ? k.data : hl + static_cast<uint32_t>(k.body.size());
    PduSig* p = r.l_allocPdu(static_cast<uint16_t>(len), kNet);
    uint8_t* h = pdu::data(p) + kNet;
    std::fill(h, h + len, uint8_t{0});
    put8(h, 0, static_cast<uint8_t>(0x40 | k.ihl));
    put16(h, 2, static_cast<uint16_t>(k.total >= 0 ? k.total : static_cast<int>(hl + k.body.size())));
    put16(h, 6, k.frag);
    put8(h, 8, k.ttl);
    put8(h, 9, k.proto);
    put32(h, 12, k.src);
    put32(h, 16, k.dst);
    for (size_t i = 0; i < k.body.size() && hl + i < len; ++i) h[hl + i] = k.body[i];
    put16(h, 10, Vipr::vipr_cksum(h, 10));
    put32(p, pdu::kFlags, pdu::kIpFrame);
    return p;
  }

  // What the router sent the HAL agent: its packets and its IP credits.
  std::vector<std::vector<uint8_t>> halPackets() const {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& q : b.hal.requests())
      if (q.number == 0xD00) out.push_back(q.bytes);
    return out;
  }
  uint32_t credits() const { return b.hal.state().ipCredits; }

  ViprDnlink* if1 = nullptr;
  ViprDnlink* if2 = nullptr;
};

// The IP header of a packet the HAL agent took.
const uint8_t* ipOf(const std::vector<uint8_t>& sent) { return sent.data() + pdu::kData + get8(sent.data(), pdu::kNet); }

// An echo request, identifier 1 and sequence 1, with its checksum.
std::vector<uint8_t> echo() { return {8, 0, 0xF7, 0xFD, 0, 1, 0, 1}; }
std::vector<uint8_t> udpTo(uint16_t port) { return {0, 9, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port), 0, 8, 0, 0}; }

// ---- the checksum ------------------------------------------------------------------------

TEST(ViprPkt, ChecksumOfTheExampleAndOverASoundHeader) {
  const uint8_t example[] = {0x45, 0x00, 0x00, 0x14};
  EXPECT_EQ(Vipr::vipr_cksum(example, 2), 0xBAEB);
  uint8_t h[20] = {0x45, 0, 0, 40, 0, 1, 0, 0, 64, 6, 0, 0, 10, 1, 0, 7, 10, 2, 0, 9};
  put16(h, 10, Vipr::vipr_cksum(h, 10));
  EXPECT_EQ(Vipr::vipr_cksum(h, 10), 0);
}

// ---- the forwarding decision -------------------------------------------------------------

// A packet from interface 1 and what becomes of it: the counter that moves,
// the ICMP error sent about it (type 0 none), whether it leaves through the
// hardware.
struct FwdCase {
  const char* name;
  Pkt pkt;
  vipr::IpCtr counter;
  uint8_t icmpType, icmpCode;
  bool sent;
  bool forwarding = true;
};

TEST(ViprPkt, ForwardingDecisionTable) {
  const std::vector<FwdCase> cases = {
      {"routed", {}, vipr::IPC_FORW_DATAGRAMS, 0, 0, true},
      {"TTL 2 leaves with 1", {.ttl = 2}, vipr::IPC_FORW_DATAGRAMS, 0, 0, true},
      {"TTL 1 expires", {.ttl = 1}, vipr::IPC_OUT_DISCARDS, 11, 0, false},
      {"TTL 0 expires", {.ttl = 0}, vipr::IPC_OUT_DISCARDS, 11, 0, false},
      {"no route", {.dst = ip4(20, 0, 0, 1)}, vipr::IPC_OUT_NO_ROUTES, 3, 0, false},
      {"source class A broadcast", {.src = ip4(10, 255, 255, 255)}, vipr::IPC_IN_DISCARDS, 0, 0, false},
      {"source class B network", {.src = ip4(172, 16, 0, 0)}, vipr::IPC_IN_DISCARDS, 0, 0, false},
      {"source 0", {.src = 0}, vipr::IPC_IN_DISCARDS, 0, 0, false},
      {"source loopback", {.src = ip4(127, 0, 0, 1)}, vipr::IPC_IN_DISCARDS, 0, 0, false},
      {"source all ones", {.src = 0xFFFFFFFF}, vipr::IPC_IN_DISCARDS, 0, 0, false},
      {"source past class C", {.src = ip4(224, 0, 0, 1)}, vipr::IPC_FORW_DATAGRAMS, 0, 0, true},
      {"IP length below the header", {.total = 19}, vipr::IPC_IN_DISCARDS, 0, 0, false},
      {"IHL 4", {.ihl = 4}, vipr::IPC_IN_DISCARDS, 0, 0, false},
      {"header past the data", {.ihl = 15, .total = 28}, vipr::IPC_IN_DISCARDS, 0, 0, false},
      {"IP length past the data", {.total = 200}, vipr::IPC_IN_DISCARDS, 0, 0, false},
      {"multicast destination", {.dst = ip4(239, 1, 1, 1)}, vipr::IPC_COUNT, 0, 0, false},
      {"forwarding off", {}, vipr::IPC_COUNT, 0, 0, false, false},
  };
  PktRouter t;
  for (const FwdCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t sentBefore = t.halPackets().size();
    t.run([&](Vipr& r) {
      // A multicast group has no route: it needs one to reach the multicast test.
      IpRtCfg mc;
      mc.destination = ip4(224, 0, 0, 0);
      mc.mask = 0xF0000000;
      mc.gateway = kHost2;
      mc.interface = t.if2->lif_ifIndex;
      mc.type = 4;
      if (!r.vipr_rtTbl->getRt(mc)) r.vipr_rtTbl->addIpRt(mc, 7, false);
      r.vipr_forwarding = c.forwarding;
      // What ICMP is asked for is checked here, not its own send, whose counters would mix in.
      r.icmp->sendTimeExceeds = false;
      uint64_t before[vipr::IPC_COUNT];
      std::copy(std::begin(r.swCtrs), std::end(r.swCtrs), before);
      const uint64_t errors = r.icmp->errorsByType[c.icmpType];
      EXPECT_EQ(r.l_rxDnlinkPdu(t.if1, PktRouter::make(r, c.pkt)), 1);
      for (uint32_t i = 0; i < vipr::IPC_COUNT; ++i)
        EXPECT_EQ(r.swCtrs[i] - before[i], i == c.counter ? 1u : 0u) << "counter " << i;
      if (c.icmpType) {
        EXPECT_EQ(r.icmp->errorsByType[c.icmpType], errors + 1);
        EXPECT_EQ(r.icmp->last.code, c.icmpCode);
        EXPECT_EQ(r.icmp->last.to, c.pkt.src);
      }
      r.vipr_forwarding = true;
    });
    const auto sent = t.halPackets();
    EXPECT_EQ(sent.size(), sentBefore + (c.sent ? 1 : 0));
    if (!c.sent || sent.size() == sentBefore) continue;
    // Out of interface 2 to the next hop's MAC, TTL one less, the header checksum right.
    const std::vector<uint8_t>& out = sent.back();
    EXPECT_EQ(get32(out.data(), pdu::kDest), PktRouter::vlan(2));
    const uint8_t* h = ipOf(out);
    EXPECT_EQ(h[8], c.pkt.ttl - 1);
    EXPECT_EQ(Vipr::vipr_cksum(h, 10), 0);
    EXPECT_EQ(get32(h, 16), c.pkt.dst);
  }
}

TEST(ViprPkt, TheTtlChecksumAdjustmentCarriesAroundAndNeverStoresAllOnes) {
  // Checksums whose raise by 0x100 carries out of 16 bits, and one that lands on 0xFFFF.
  PktRouter t;
  for (uint16_t ck : {uint16_t{0xFF00}, uint16_t{0xFFAB}, uint16_t{0xFEFF}, uint16_t{0x1234}}) {
    SCOPED_TRACE(ck);
    t.run([&](Vipr& r) {
      PduSig* p = PktRouter::make(r, {});
      put16(pdu::data(p) + kNet, 10, ck);
      r.l_rxDnlinkPdu(t.if1, p);
    });
    const auto sent = t.halPackets();
    ASSERT_FALSE(sent.empty());
    uint32_t want = ck + 0x100u;
    want = (want & 0xFFFF) + (want >> 16);
    if (want == 0xFFFF) want = 0;
    EXPECT_EQ(get16(ipOf(sent.back()), 10), want);
  }
}

// ---- local delivery ----------------------------------------------------------------------

// A packet to the router: taken (1) or left with the caller for the socket
// layer (0, none is connected here), the counter that moves, what ICMP got.
struct LocalCase {
  const char* name;
  Pkt pkt;
  int result;
  vipr::IpCtr counter;
  int icmpInType = -1;    // the type ICMP took in, -1 none
  uint8_t icmpError = 0;  // the error sent, 0 none
};

TEST(ViprPkt, LocalDeliveryTable) {
  const std::vector<LocalCase> cases = {
      {"echo to ICMP", {.dst = kOwn1, .proto = kIcmp, .body = echo()}, 1, vipr::IPC_IN_DELIVERS, 8},
      {"echo to the other interface's address", {.dst = kOwn2, .proto = kIcmp, .body = echo()}, 1,
       vipr::IPC_IN_DELIVERS, 8},
      {"echo reply passed up", {.dst = kOwn1, .proto = kIcmp, .body = {0, 0, 0xFF, 0xFF, 0, 0, 0, 0}}, 0,
       vipr::IPC_IN_DELIVERS, 0},
      {"ICMP without its header", {.dst = kOwn1, .proto = kIcmp, .body = {8, 0}}, 1, vipr::IPC_IN_DELIVERS},
      {"TCP passed up", {.dst = kOwn1, .proto = kTcp}, 0, vipr::IPC_IN_DELIVERS},
      {"UDP passed up", {.dst = kOwn1}, 0, vipr::IPC_IN_DELIVERS},
      {"IGMP unsupported", {.dst = kOwn1, .proto = kIgmp}, 1, vipr::IPC_UNKNOWN_PROTS, -1, 3},
      {"fragment", {.dst = kOwn1, .frag = 0x2000}, 1, vipr::IPC_REASM_FAILS},
      {"later fragment", {.dst = kOwn1, .frag = 0x0010}, 1, vipr::IPC_REASM_FAILS},
      {"limited broadcast TCP filtered", {.dst = 0xFFFFFFFF, .proto = kTcp}, 1, vipr::IPC_IN_DISCARDS},
      {"limited broadcast RIP passed up", {.dst = 0xFFFFFFFF, .body = udpTo(520)}, 0, vipr::IPC_IN_DELIVERS},
      {"limited broadcast to another port filtered", {.dst = 0xFFFFFFFF, .body = udpTo(53)}, 1,
       vipr::IPC_IN_DISCARDS},
      // Port 520 in the bytes after what the IP length counts.
      {"broadcast UDP too short for its port", {.dst = 0xFFFFFFFF, .body = {0, 9, 2, 8}, .total = 22}, 1,
       vipr::IPC_IN_DISCARDS},
      {"directed broadcast RIP passed up", {.dst = ip4(10, 1, 255, 255), .body = udpTo(520)}, 0,
       vipr::IPC_IN_DELIVERS},
      {"directed broadcast TCP filtered", {.dst = ip4(10, 1, 255, 255), .proto = kTcp}, 1, vipr::IPC_IN_DISCARDS},
      {"router solicitation broadcast to ICMP",
       {.dst = 0xFFFFFFFF, .proto = kIcmp, .body = {10, 0, 0xF5, 0xFF, 0, 0, 0, 0}},
       0,
       vipr::IPC_IN_DELIVERS, 10},
  };
  PktRouter t;
  for (const LocalCase& c : cases) {
    SCOPED_TRACE(c.name);
    t.run([&](Vipr& r) {
      uint64_t before[vipr::IPC_COUNT];
      std::copy(std::begin(r.swCtrs), std::end(r.swCtrs), before);
      const uint64_t in = c.icmpInType >= 0 ? r.icmp->inType[c.icmpInType] : 0;
      const uint64_t errors = c.icmpError ? r.icmp->errorsByType[c.icmpError] : 0;
      PduSig* p = PktRouter::make(r, c.pkt);
      const int taken = r.l_rxDnlinkPdu(t.if1, p);
      EXPECT_EQ(taken, c.result);
      if (!taken) ose::free_buf(&p);
      EXPECT_EQ(r.swCtrs[c.counter] - before[c.counter], 1u);
      if (c.counter != vipr::IPC_IN_DELIVERS) {
        EXPECT_EQ(r.swCtrs[vipr::IPC_IN_DELIVERS], before[vipr::IPC_IN_DELIVERS]);
      }
      if (c.icmpInType >= 0) {
        EXPECT_EQ(r.icmp->inType[c.icmpInType], in + 1);
      }
      if (c.icmpError) {
        EXPECT_EQ(r.icmp->errorsByType[c.icmpError], errors + 1);
        EXPECT_EQ(r.icmp->last.code, 2);
        EXPECT_EQ(r.icmp->last.source, c.pkt.dst);
      }
    });
  }
}

// ---- receive and credits -----------------------------------------------------------------

// A packet as the HAL agent hands it up for the interface `dest` (0 none).
PduSig* fromHal(Vipr& r, const Pkt& k, uint32_t reason, uint32_t dest, uint32_t nextHop = 0) {
  PduSig* p = PktRouter::make(r, k);
  put32(p, pdu::kSource, 0x00FF0001);
  put32(p, pdu::kReason, reason);
  put32(p, pdu::kDest, dest);
  put32(p, pdu::kNextHop, nextHop);
  return p;
}

TEST(ViprPkt, HalCreditsGoBack20AtATimeWhileTheSocketLayerKeepsUp) {
  PktRouter t;
  const Pkt ping{.dst = kOwn1, .proto = kIcmp, .body = echo()};
  auto handUp = [&](int n) {
    t.run([&](Vipr& r) {
      for (int i = 0; i < n; ++i) r.l_rxPdu(fromHal(r, ping, 11, t.if1->lif_ifIndex));
    });
  };
  handUp(19);
  EXPECT_EQ(t.credits(), 0u);
  handUp(1);
  EXPECT_EQ(t.credits(), 20u);
  uint64_t echoes = 0;
  t.run([&](Vipr& r) { echoes = r.icmp->inType[8]; });
  EXPECT_EQ(echoes, 20u);
  // 20 packets wait in the socket layer: none go back however many arrive.
  t.run([](Vipr& r) { r.vipr_sockPkts = 20; });
  handUp(45);
  EXPECT_EQ(t.credits(), 20u);
  // Its token brings them below 20: the credits due follow at once.
  t.run([](Vipr& r) {
    ose::SIGNAL* tok = ose::alloc(vipr::kPktTokenSize, vipr::kPktToken);
    put32(tok, vipr::kPktTokenCount, 20);
    r.vipr_handleUpLinkToken(tok);
    ose::free_buf(&tok);
    EXPECT_EQ(r.vipr_sockPkts, 0u);
  });
  EXPECT_EQ(t.credits(), 40u);
}

TEST(ViprPkt, HalPacketsNamingNoInterfaceFindOneByTheirReason) {
  PktRouter t;
  uint64_t echoes = 0;
  t.run([&](Vipr& r) {
    const Pkt ping{.dst = kOwn1, .proto = kIcmp, .body = echo()};
    // Policy packets go to the interface holding the destination; none holds this one.
    r.l_rxPdu(fromHal(r, ping, 12, 0));
    r.l_rxPdu(fromHal(r, Pkt{.dst = ip4(99, 0, 0, 1), .proto = kIcmp, .body = echo()}, 12, 0));
    // Reason 11 names its interface; without one it is not known.
    r.l_rxPdu(fromHal(r, ping, 11, 0));
    echoes = r.icmp->inType[8];
  });
  EXPECT_EQ(echoes, 1u);
  // An ARP miss goes out of the interface of its next hop once that resolves.
  const size_t before = t.halPackets().size();
  t.run([&](Vipr& r) {
    r.l_rxPdu(fromHal(r, {}, 5, 0, kHost2));
    r.l_rxPdu(fromHal(r, {}, 5, 0, ip4(30, 0, 0, 1)));
  });
  const auto sent = t.halPackets();
  ASSERT_EQ(sent.size(), before + 1);
  EXPECT_EQ(get32(sent.back().data(), pdu::kDest), PktRouter::vlan(2));
}

// ---- the local send ----------------------------------------------------------------------

TEST(ViprPkt, LocalSendThroughTheHardwareWithItsHeaderFilled) {
  // The hardware's forwarding table answers the lookups: an own address, and
  // a host route out of interface 2.
  const uint32_t far = ip4(30, 0, 0, 5);
  PktRouter t;
  t.run([&](Vipr& r) {
    IpRtCfg c;
    c.destination = far;
    c.mask = 0xFFFFFFFF;
    c.gateway = kHost2;
    c.interface = t.if2->lif_ifIndex;
    c.type = 4;
    EXPECT_EQ(r.vipr_rtTbl->addIpRt(c, 7, false), 0u);
  });
  for (uint32_t dst : {kOwn2, far}) {
    SCOPED_TRACE(dst);
    uint32_t taken = 0;
    t.run([&](Vipr& r) {
      PduSig* p = PktRouter::make(r, {.src = 0, .dst = dst, .ttl = 0});
      put16(pdu::data(p) + kNet, 10, 0);
      taken = r.vipr_sendPdu(p);
      if (!taken) ose::free_buf(&p);
    });
    ASSERT_EQ(taken, 1u);
    const auto sent = t.halPackets();
    ASSERT_FALSE(sent.empty());
    const uint8_t* h = ipOf(sent.back());
    // Forwarding is on: the hardware picks the port.
    EXPECT_EQ(get32(sent.back().data(), pdu::kDest), 0u);
    EXPECT_EQ(get32(h, 12), kOwn2);
    EXPECT_EQ(get32(h, 16), dst);
    EXPECT_EQ(h[8], 64);
    EXPECT_EQ(Vipr::vipr_cksum(h, 10), 0);
  }
}

// With forwarding off the router names the interface, and a packet built in
// a received frame's buffer (an echo reply) must not leave with that frame's
// Ethernet header: the hardware would send it as it stands.
TEST(ViprPkt, ALocalSendWithForwardingOffCarriesNoReceivedLinkHeader) {
  PktRouter t;
  uint32_t taken = 0;
  t.run([&](Vipr& r) {
    r.vipr_forwarding = false;
    PduSig* p = PktRouter::make(r, {.src = kOwn2, .dst = kHost2, .ttl = 64});
    put8(p, pdu::kLinkLen, pdu::kEthHdr);
    taken = r.vipr_sendPdu(p);
    if (!taken) ose::free_buf(&p);
  });
  ASSERT_EQ(taken, 1u);
  const auto sent = t.halPackets();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(get32(sent.back().data(), pdu::kDest), t.if2->vdl_halIfIndex);
  EXPECT_EQ(get8(sent.back().data(), pdu::kLinkLen), 0u);
}

// A TCP segment sent by the router carries its checksum: summed again over
// the pseudo-header and the segment (an odd length padded), all ones.
TEST(ViprPkt, LocalSendFillsTheTcpChecksum) {
  PktRouter t;
  for (size_t len : {size_t{20}, size_t{21}}) {
    SCOPED_TRACE(len);
    std::vector<uint8_t> seg(len);
    for (size_t i = 0; i < len; ++i) seg[i] = static_cast<uint8_t>(i * 7 + 1);
    uint32_t taken = 0;
    t.run([&](Vipr& r) {
      PduSig* p = PktRouter::make(r, {.src = kOwn2, .dst = kOwn2, .proto = kTcp, .body = seg});
      taken = r.vipr_sendPdu(p);
      if (!taken) ose::free_buf(&p);
    });
    ASSERT_EQ(taken, 1u);
    const auto sent = t.halPackets();
    const uint8_t* h = ipOf(sent.back());
    uint32_t sum = get16(h, 12) + get16(h, 14) + get16(h, 16) + get16(h, 18) + kTcp + static_cast<uint32_t>(len);
    for (size_t i = 0; i + 1 < len; i += 2) sum += get16(h + 20, i);
    if (len & 1) sum += uint32_t{h[20 + len - 1]} << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    EXPECT_EQ(sum, 0xFFFFu);
  }
}

TEST(ViprPkt, LocalSendRefusesWhatItCannotSend) {
  PktRouter t;
  t.run([&](Vipr& r) {
    const std::vector<Pkt> bad = {{.body = {}}, {.dst = 0}, {.proto = 0}, {.total = 400}};
    for (const Pkt& k : bad) {
      const uint64_t discards = r.swCtrs[vipr::IPC_OUT_DISCARDS];
      PduSig* p = PktRouter::make(r, k);
      EXPECT_EQ(r.vipr_sendPdu(p), 0u);
      ose::free_buf(&p);
      EXPECT_EQ(r.swCtrs[vipr::IPC_OUT_DISCARDS], discards + 1);
    }
    // No route: the hardware knows none for it.
    const uint64_t noRoutes = r.swCtrs[vipr::IPC_OUT_NO_ROUTES];
    PduSig* p = PktRouter::make(r, {.dst = ip4(40, 0, 0, 1)});
    EXPECT_EQ(r.vipr_sendPdu(p), 0u);
    ose::free_buf(&p);
    EXPECT_EQ(r.swCtrs[vipr::IPC_OUT_NO_ROUTES], noRoutes + 1);
  });
}

TEST(ViprPkt, LocalSendToAnOwnAddressLoopsBackWithoutTheHardware) {
  PktRouter t(false);
  peers::GatedCore gated(t.b.k, 0, kVr, lii_make(lid_make(LT_IP, kVr), 0));
  gated.setRoute(kOwn2, {0, PktRouter::vlan(2)});
  t.b.k.run_for(100);
  uint32_t taken = 0;
  t.run([&](Vipr& r) {
    PduSig* p = PktRouter::make(r, {.src = 0, .dst = kOwn2, .proto = kIcmp, .body = echo()});
    taken = r.vipr_sendPdu(p);
    if (!taken) ose::free_buf(&p);
    PktRouter::takeOwn(r);
  });
  ASSERT_EQ(taken, 1u);
  uint64_t echoes = 0, delivered = 0;
  uint32_t from = 0;
  t.run([&](Vipr& r) {
    echoes = r.icmp->inType[8];
    delivered = r.swCtrs[vipr::IPC_IN_DELIVERS];
    from = r.icmp->lastIn.src;
  });
  EXPECT_EQ(echoes, 1u);
  EXPECT_EQ(delivered, 1u);
  EXPECT_EQ(from, kOwn2);
  EXPECT_TRUE(t.halPackets().empty());
}

// What the uplink takes from the socket layer is sent by the router; a
// packet that names another sender is dropped before it is looked at.
TEST(ViprPkt, TheUplinkSendsOnlyWhatItsSocketLayerHandsDown) {
  PktRouter t;
  t.run([&](Vipr& r) {
    const LayerIfIndex sockIf = lii_make(lid_make(LT_SOCK, kVr), 0) | 0x1001;
    ASSERT_NE(r.uplink, nullptr);
    r.uplink->lif_remIf = sockIf;
    r.uplink->lif_connState = LCS_CONNECTED;
    r.uplink->lif_state = LS_UP;
    for (LayerIfIndex from : {sockIf + 1, sockIf}) {
      const uint64_t requests = r.swCtrs[vipr::IPC_OUT_REQUESTS];
      PduSig* p = PktRouter::make(r, {.src = 0, .dst = kOwn2, .proto = kIcmp, .body = echo()});
      put32(p, pdu::kSource, from);
      EXPECT_EQ(r.uplink->lif_rxPdu(p), 1);
      EXPECT_EQ(r.swCtrs[vipr::IPC_OUT_REQUESTS], requests + (from == sockIf ? 1 : 0));
    }
  });
}

// ---- up to the socket layer --------------------------------------------------------------

// The router of a board with the socket layer's stand-in above it: TCP for
// the router's address, handed up 20 packets at a time, reaches the stand-in,
// and the HAL agent's credits come back only as the stand-in's tokens
// release what it took: without them the second batch would find 20
// packets waiting in the socket layer and get none.
TEST(ViprPktBoard, TcpReachesTheSocketLayerAndCreditsFollowItsTokens) {
  viprtest::ViprBoard v(kVr, viprtest::kHardware);
  const LayerIfIndex vlan10 = viprtest::ViprBoard::vlanIndex(10);
  ASSERT_EQ(v.makeVlan(10, 5).error, 0u);
  ASSERT_EQ(v.addIf(vlan10).error, 0u);
  ASSERT_EQ(v.addAddr(vlan10, kOwn1, kMask16).error, 0u);
  ASSERT_TRUE(v.waitUp());
  v.b.start("sock", kVr);
  v.b.k.run_for(3000);
  const LayerIfIndex ipIf = v.layerIndex() | 0x1001;
  std::vector<uint8_t> tcp(40, 0);
  const uint8_t hdr[20] = {0x45, 0, 0, 40, 0, 1, 0, 0, 64, 6, 0, 0, 10, 1, 0, 7, 10, 1, 0, 1};
  std::copy(std::begin(hdr), std::end(hdr), tcp.begin());
  put16(tcp.data(), 10, Vipr::vipr_cksum(tcp.data(), 10));
  put16(tcp.data(), 20, 1234);
  put16(tcp.data(), 22, 80);
  const uint32_t before = v.b.hal.state().ipCredits;
  for (int batch = 1; batch <= 3; ++batch) {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(v.b.hal.hand_up_frame(v.ip, ipIf, 5, 11, tcp, 0, pdu::kIpFrame));
    v.b.k.run_for(500);
    EXPECT_EQ(v.b.hal.state().ipCredits - before, 20u * batch) << "batch " << batch;
  }
}

}  // namespace
