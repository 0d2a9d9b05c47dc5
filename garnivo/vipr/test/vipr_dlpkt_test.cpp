// An IP interface's packets: the HAL agent's reason codes, the checks of the
// lower layer's road, the management port's software ACL, the ARP cache's
// resolution and queue, and a packet leaving through the hardware with its
// Ethernet header.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "ose/wire.h"
#include "vipr/vipr.h"
#include "vipr/vipr_acllist.h"
#include "vipr/vipr_acltbl.h"
#include "vipr/vipr_pdu.h"
#include "vipr/vipr_services.h"
#include "vipr_board.h"

namespace {

using viprtest::ip4;
using viprtest::ViprBoard;
using Bytes = std::vector<uint8_t>;
namespace pdu = vipr::pdu;

constexpr uint32_t kMask24 = 0xFFFFFF00;
constexpr uint32_t kOwn = ip4(10, 1, 1, 1), kHost = ip4(10, 1, 1, 2), kFar = ip4(10, 9, 9, 9);
constexpr uint8_t kTcp = 6, kUdp = 17, kIcmp = 1;

// An IPv4 packet with a correct checksum: a header of ihl words (options
// zero-filled), then the payload; total length the header and the payload.
Bytes ipPacket(uint32_t src, uint32_t dst, uint8_t proto, const Bytes& payload = Bytes(8, 0), uint8_t ihl = 5) {
  Bytes b(ihl * 4u + payload.size(), 0);
  b[0] = static_cast<uint8_t>(0x40 | ihl);
  ose::wire::put16(b.data(), 2, static_cast<uint16_t>(b.size()));
  b[8] = 64;
  b[9] = proto;
  ose::wire::put32(b.data(), 12, src);
  ose::wire::put32(b.data(), 16, dst);
  ose::wire::put16(b.data(), 10, Vipr::vipr_cksum(b.data(), ihl * 2u));
  std::copy(payload.begin(), payload.end(), b.begin() + ihl * 4);
  return b;
}
// A TCP segment's first 14 bytes: ports and the flags octet.
Bytes tcp(uint16_t sport, uint16_t dport, uint8_t flags = 0) {
  Bytes t(20, 0);
  ose::wire::put16(t.data(), 0, sport);
  ose::wire::put16(t.data(), 2, dport);
  t[13] = flags;
  return t;
}
void recheck(Bytes& b) {
  ose::wire::put16(b.data(), 10, 0);
  ose::wire::put16(b.data(), 10, Vipr::vipr_cksum(b.data(), (b[0] & 0x0F) * 2u));
}

// The router whose packet path only counts what its interfaces pass it.
struct SeenRouter : Vipr {
  SeenRouter() : Vipr(0, 5) {}
  int l_rxDnlinkPdu(LayerIf*, PduSig* p) override {
    ++taken;
    ose::free_buf(&p);
    return 1;
  }
  uint32_t taken = 0;
};

// An interface of its own router inside a test layer's process, up and
// stacked on `lower` with 10.1.1.1/24, and packets to hand it.
struct IfInJob {
  SeenRouter router;
  ViprDnlink* lif = nullptr;
  uint64_t before[vipr::IPC_COUNT] = {};

  explicit IfInJob(LayerIfIndex lower) {
    lif = static_cast<ViprDnlink*>(router.l_addIf(lifid_make(LIF_DNLINK, 1)));
    lif->lif_remIf = lower;
    lif->lif_state = LS_UP;
    lif->lif_remState = LS_UP;
    lif->lif_connFlags |= LIF_ETHER_PEER;
    IpIfAddr rec;
    rec.address = kOwn;
    rec.mask = kMask24;
    lif->vdl_addIfAddr(rec, false, false);
  }
  // A packet as it arrives: from the HAL agent with the reason, or from the
  // lower layer's process; the IP bytes behind a 14-byte link header.
  PduSig* packet(const Bytes& ip, bool hal, uint32_t reason = 0, uint32_t flags = pdu::kIpFrame) {
    PduSig* p = router.l_allocPdu(static_cast<uint16_t>(ip.size()), 14);
    std::memcpy(pdu::data(p) + 14, ip.data(), ip.size());
    ose::wire::put32(p, pdu::kSource, hal ? pdu::kFromHal << 16 | 7 : lif->lif_remIf);
    ose::wire::put32(p, pdu::kReason, reason);
    ose::wire::put32(p, pdu::kFlags, flags);
    ose::wire::put8(p, pdu::kLinkLen, 14);
    return p;
  }
  // Hands the packet in; what the router took, counted from here.
  uint32_t rx(PduSig* p) {
    std::memcpy(before, router.swCtrs, sizeof before);
    router.icmp->last = {};
    router.taken = 0;
    EXPECT_EQ(lif->lif_rxPdu(p), 1);
    return router.taken;
  }
  // The counters that rose with the last packet, each by one.
  std::vector<uint32_t> rose() const {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < vipr::IPC_COUNT; ++i) {
      if (router.swCtrs[i] != before[i]) out.push_back(i);
      EXPECT_LE(router.swCtrs[i] - before[i], 1u) << "counter " << i;
    }
    return out;
  }
};

using Ctrs = std::vector<uint32_t>;

TEST(ViprDnlinkPkt, NamesTheHalReasonCodes) {
  const char* names[] = {"ARP",    "IP-RARP", "IP-RSVD-MCAST", "IP-ICMP", "IP-OPTIONS", "IP-ARP-MISS",     "UNKONOWN",
                         "IP-UCAST-MISS", "IP-MCAST", "IP-FRAG", "IP-TTL", "IP-IS-CP", "IP-POLICY-IS-CP", "UNKONOWN"};
  for (uint32_t code = 0; code < std::size(names); ++code) EXPECT_STREQ(halCodeStr(code), names[code]) << code;
  EXPECT_STREQ(halCodeStr(0xFFFFFFFF), "UNKONOWN");
}

// Every reason code of the HAL agent, with the counter it raises, the ICMP
// error it answers with and whether the router gets the packet.
TEST(ViprDnlinkPkt, AHandedUpPacketIsHandledByItsReasonCode) {
  tboard::Board b(viprtest::kHardware);
  ose::PROCESS host = b.start("tbip", 4);
  ASSERT_NE(host, 0u);
  ASSERT_TRUE(b.run_in(host, [](tboard::BoardLayer&) {
    struct Case {
      const char* what;
      uint32_t reason;
      Bytes ip;
      bool delivered;
      Ctrs ctrs;
      uint8_t icmpType = 0, icmpCode = 0;
    } cases[] = {
        {"1 RARP", 1, ipPacket(kHost, kOwn, kTcp), false, {vipr::IPC_IN_DISCARDS}},
        {"2 reserved group, not listened to", 2, ipPacket(kHost, ip4(224, 0, 0, 3), kUdp), false,
         {vipr::IPC_IN_ADDR_ERRORS}},
        {"2 reserved group listened to", 2, ipPacket(kHost, ip4(224, 0, 0, 5), kUdp), true, {}},
        {"3 ICMP comes as 11", 3, ipPacket(kHost, kOwn, kIcmp), false, {vipr::IPC_IN_DISCARDS}},
        {"4 options", 4, ipPacket(kHost, kOwn, kTcp, Bytes(8, 0), 6), false, {vipr::IPC_IN_HDR_ERRORS}, 12, 20},
        {"4 without options to refuse", 4, ipPacket(kHost, kOwn, kTcp), true, {}},
        {"7 no route", 7, ipPacket(kHost, kFar, kTcp), false, {vipr::IPC_OUT_NO_ROUTES}, 3, 0},
        {"8 multicast", 8, ipPacket(kHost, ip4(239, 1, 1, 1), kUdp), false, {vipr::IPC_IN_ADDR_ERRORS}},
        {"9 needs fragmenting", 9, ipPacket(kHost, kFar, kTcp), false, {vipr::IPC_FRAG_FAILS}, 3, 4},
        // The time exceeded goes back by the interface's subnet and waits
        // there for the host's ARP entry.
        {"10 TTL expired", 10, ipPacket(kHost, kFar, kTcp), false,
         {vipr::IPC_OUT_REQUESTS, vipr::IPC_OUT_DISCARDS, vipr::IPC_ARP_TOTAL_QUE}, 11, 0},
        {"11 for the router", 11, ipPacket(kHost, kOwn, kIcmp), true, {}},
        {"11 limited broadcast", 11, ipPacket(kHost, 0xFFFFFFFF, kUdp), true, {}},
        {"11 to 240.0.0.1", 11, ipPacket(kHost, ip4(240, 0, 0, 1), kUdp), false, {vipr::IPC_IN_ADDR_ERRORS}},
        {"11 to loopback", 11, ipPacket(kHost, ip4(127, 0, 0, 1), kUdp), false, {vipr::IPC_IN_ADDR_ERRORS}},
        {"11 to a group not listened to", 11, ipPacket(kHost, ip4(224, 0, 0, 4), kUdp), false,
         {vipr::IPC_IN_ADDR_ERRORS}},
        {"11 to a group listened to", 11, ipPacket(kHost, ip4(224, 0, 0, 18), kUdp), true, {}},
        {"12 policy", 12, ipPacket(kHost, kOwn, kTcp), true, {}},
        {"13 unknown", 13, ipPacket(kHost, kOwn, kTcp), false, {vipr::IPC_IN_DISCARDS}},
        {"200 unknown", 200, ipPacket(kHost, kOwn, kTcp), false, {vipr::IPC_IN_DISCARDS}},
    };
    IfInJob j(ViprBoard::vlanIndex(10));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(j.rx(j.packet(c.ip, true, c.reason)), c.delivered ? 1u : 0u);
      EXPECT_EQ(j.rose(), c.ctrs);
      EXPECT_EQ(j.router.icmp->last.type, c.icmpType);
      EXPECT_EQ(j.router.icmp->last.code, c.icmpCode);
      if (c.icmpType) {
        EXPECT_EQ(j.router.icmp->last.to, kHost);
      }
    }
  }));
}

// Reasons 0, 5 and 6 go to the ARP cache: an ARP frame is taken, a packet
// whose next hop is not resolved waits for it, a resolution only starts.
TEST(ViprDnlinkPkt, AHandedUpArpFrameOrArpMissGoesToTheArpCache) {
  tboard::Board b(viprtest::kHardware);
  ose::PROCESS host = b.start("tbip", 4);
  ASSERT_TRUE(b.run_in(host, [](tboard::BoardLayer&) {
    IfInJob j(ViprBoard::vlanIndex(10));
    // Reason 0 with the IP flag is still ARP: no counter, nothing for the router.
    EXPECT_EQ(j.rx(j.packet(ipPacket(kHost, kOwn, kTcp), true, 0)), 0u);
    EXPECT_EQ(j.rose(), Ctrs{});
    // An IP-ARP-MISS to a host of the subnet waits in the cache, up to its queue.
    for (size_t i = 0; i < ArpCache::kQueueMax; ++i) {
      PduSig* p = j.packet(ipPacket(kFar, kHost, kTcp), true, 5);
      ose::wire::put32(p, pdu::kNextHop, kHost);
      EXPECT_EQ(j.rx(p), 0u);
      EXPECT_EQ(j.rose(), Ctrs{vipr::IPC_ARP_TOTAL_QUE});
    }
    EXPECT_EQ(j.lif->arpCache->arp_queued(kHost), ArpCache::kQueueMax);
    PduSig* over = j.packet(ipPacket(kFar, kHost, kTcp), true, 5);
    ose::wire::put32(over, pdu::kNextHop, kHost);
    j.rx(over);
    // The one past the queue waits in place of the oldest.
    EXPECT_EQ(j.rose(), (Ctrs{vipr::IPC_ARP_TOTAL_QUE, vipr::IPC_ARP_TOTAL_QUE_OVERFLOW}));
    EXPECT_EQ(j.lif->arpCache->arp_queued(kHost), ArpCache::kQueueMax);
    // One whose TTL ran out is answered with time exceeded rather than held.
    Bytes expired = ipPacket(kFar, kHost, kTcp);
    expired[8] = 0;
    recheck(expired);
    PduSig* dead = j.packet(expired, true, 5);
    ose::wire::put32(dead, pdu::kNextHop, kHost);
    j.rx(dead);
    // The time exceeded sent finds no route back in this board.
    EXPECT_EQ(j.rose(), (Ctrs{vipr::IPC_OUT_REQUESTS, vipr::IPC_OUT_DISCARDS, vipr::IPC_OUT_NO_ROUTES}));
    EXPECT_EQ(j.router.icmp->last.type, 11u);
    // A next hop outside the interface's subnets is never resolved: dropped.
    PduSig* off = j.packet(ipPacket(kFar, kFar, kTcp), true, 5);
    ose::wire::put32(off, pdu::kNextHop, kFar);
    j.rx(off);
    EXPECT_EQ(j.lif->arpCache->arp_queued(kFar), 0u);
    // Reason 6 only starts resolving its next hop.
    PduSig* start = j.packet(ipPacket(kFar, ip4(10, 1, 1, 3), kTcp), true, 6);
    ose::wire::put32(start, pdu::kNextHop, ip4(10, 1, 1, 3));
    EXPECT_EQ(j.rx(start), 0u);
    EXPECT_EQ(j.rose(), Ctrs{});
    EXPECT_EQ(j.lif->arpCache->arp_queued(ip4(10, 1, 1, 3)), 0u);
    // Flushed, the waiting packets go with the entry.
    j.lif->arpCache->arp_flush(0);
    EXPECT_EQ(j.lif->arpCache->arp_queued(kHost), 0u);
  }));
}

// The lower layer's road checks version, lengths, options, checksum, source
// and destination before the router sees a packet.
TEST(ViprDnlinkPkt, APacketFromTheLowerLayerIsCheckedBeforeTheRouterTakesIt) {
  tboard::Board b(viprtest::kHardware);
  ose::PROCESS host = b.start("tbip", 4);
  ASSERT_TRUE(b.run_in(host, [](tboard::BoardLayer&) {
    auto with = [](Bytes ip, auto change) {
      change(ip);
      return ip;
    };
    const Bytes good = ipPacket(kHost, kOwn, kTcp, tcp(1024, 22));
    struct Case {
      const char* what;
      Bytes ip;
      bool delivered;
      Ctrs ctrs;
      uint8_t icmpType = 0, icmpCode = 0;
    } cases[] = {
        {"a good packet", good, true, {vipr::IPC_IN_RECEIVES}},
        {"to the limited broadcast", ipPacket(kHost, 0xFFFFFFFF, kUdp), true, {vipr::IPC_IN_RECEIVES}},
        {"version 6", with(good, [](Bytes& x) { x[0] = 0x65; recheck(x); }), false,
         {vipr::IPC_IN_RECEIVES, vipr::IPC_IN_HDR_ERRORS}},
        {"IHL 4", with(good, [](Bytes& x) { x[0] = 0x44; }), false, {vipr::IPC_IN_RECEIVES, vipr::IPC_IN_HDR_ERRORS}},
        {"options", ipPacket(kHost, kOwn, kTcp, tcp(1, 2), 6), false, {vipr::IPC_IN_RECEIVES, vipr::IPC_IN_HDR_ERRORS},
         12, 20},
        {"a wrong checksum", with(good, [](Bytes& x) { x[10] ^= 1; }), false,
         {vipr::IPC_IN_RECEIVES, vipr::IPC_IN_HDR_ERRORS}},
        {"from 0.0.0.0", ipPacket(0, kOwn, kUdp), false, {vipr::IPC_IN_RECEIVES}},
        {"from loopback", ipPacket(ip4(127, 0, 0, 1), kOwn, kUdp), false, {vipr::IPC_IN_RECEIVES}},
        {"from a group", ipPacket(ip4(224, 0, 0, 1), kOwn, kUdp), false, {vipr::IPC_IN_RECEIVES}},
        {"from 248.0.0.1", ipPacket(ip4(248, 0, 0, 1), kOwn, kUdp), false, {vipr::IPC_IN_RECEIVES}},
        {"to 240.0.0.1", ipPacket(kHost, ip4(240, 0, 0, 1), kUdp), false,
         {vipr::IPC_IN_RECEIVES, vipr::IPC_IN_ADDR_ERRORS}},
        {"to loopback", ipPacket(kHost, ip4(127, 1, 1, 1), kUdp), false,
         {vipr::IPC_IN_RECEIVES, vipr::IPC_IN_ADDR_ERRORS}},
        // Short packets: lengths that do not hold up.
        {"fewer than 20 bytes", Bytes(good.begin(), good.begin() + 12), false,
         {vipr::IPC_IN_RECEIVES, vipr::IPC_IN_HDR_ERRORS}},
        {"a header longer than the data", with(good, [](Bytes& x) { x[0] = 0x4F; }), false,
         {vipr::IPC_IN_RECEIVES, vipr::IPC_IN_HDR_ERRORS}},
        {"a total length short of the header",
         with(good, [](Bytes& x) { ose::wire::put16(x.data(), 2, 19); recheck(x); }), false,
         {vipr::IPC_IN_RECEIVES, vipr::IPC_IN_DISCARDS}},
        {"a total length past the data",
         with(good, [](Bytes& x) { ose::wire::put16(x.data(), 2, 200); recheck(x); }), false,
         {vipr::IPC_IN_RECEIVES, vipr::IPC_IN_HDR_ERRORS}},
    };
    IfInJob j(ViprBoard::vlanIndex(10));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(j.rx(j.packet(c.ip, false)), c.delivered ? 1u : 0u);
      EXPECT_EQ(j.rose(), c.ctrs);
      EXPECT_EQ(j.router.icmp->last.type, c.icmpType);
      EXPECT_EQ(j.router.icmp->last.code, c.icmpCode);
    }
    // The same short packets from the HAL agent, whatever their reason.
    const Bytes shorts[] = {Bytes(good.begin(), good.begin() + 12),
                            with(good, [](Bytes& x) { ose::wire::put16(x.data(), 2, 200); recheck(x); })};
    for (const Bytes& s : shorts)
      for (uint32_t reason : {4u, 9u, 11u}) {
        SCOPED_TRACE(reason);
        EXPECT_EQ(j.rx(j.packet(s, true, reason)), 0u);
        EXPECT_EQ(j.rose(), Ctrs{vipr::IPC_IN_HDR_ERRORS});
        EXPECT_EQ(j.router.icmp->last.type, 0u);
      }
    // A packet from another layer than the peer is refused before any check.
    PduSig* stray = j.packet(good, false);
    ose::wire::put32(stray, pdu::kSource, ViprBoard::vlanIndex(11));
    EXPECT_EQ(j.rx(stray), 0u);
    EXPECT_EQ(j.rose(), Ctrs{});
  }));
}

// On the management port a bound ACL passes what a permitting rule matches
// and denies everything else; without one, or disabled, everything passes.
TEST(ViprDnlinkPkt, TheManagementPortsAclDeniesWhatNoRulePermits) {
  tboard::Board b(viprtest::kHardware);
  ose::PROCESS host = b.start("tbip", 4);
  ASSERT_TRUE(b.run_in(host, [](tboard::BoardLayer&) {
    IfInJob j((uint32_t{LT_ETHMGMT} << 28) | (1u << 24));
    using vipr::acl::RuleRow;
    ASSERT_EQ(j.router.aclTable->addAcl("mgmt-in", nullptr, true), 0u);
    vipr::acl::Acl& acl = *j.router.aclTable->getAcl("mgmt-in");
    // A rule from its row's fields; the action permits unless it denies.
    struct Set {
      RuleRow::Field field;
      uint32_t RuleRow::*member;
      uint32_t value;
    };
    auto rule = [&](uint32_t index, std::initializer_list<Set> fields, const char* source = nullptr) {
      vipr::acl::RuleRequest rq;
      rq.index = index;
      for (const Set& f : fields) {
        rq.row.mark(f.field);
        rq.row.*f.member = f.value;
      }
      if (source) {
        rq.row.mark(RuleRow::SrcAddrs);
        rq.row.srcAddrs = source;
      }
      rq.row.tcpEstablished = rq.row.has(RuleRow::TcpEstablished);
      ASSERT_EQ(acl.addRule(rq), SMF_OK) << index;
    };
    const Set tcpRule{RuleRow::Proto, &RuleRow::proto, kTcp}, udpRule{RuleRow::Proto, &RuleRow::proto, kUdp};
    const Set established{RuleRow::TcpEstablished, &RuleRow::proto, kTcp};  // marks the flag, proto as it was
    const Set denies{RuleRow::Action, &RuleRow::action, vipr::acl::kRowDeny};
    auto tcpDst = [](uint32_t port) { return Set{RuleRow::TcpDstPort, &RuleRow::tcpDstPort, port}; };
    constexpr uint32_t kEcho = 6;  // the echo request's message: rule 30 takes echo requests
    auto passes = [&](const Bytes& ip) { return j.rx(j.packet(ip, false)) == 1; };
    const Bytes toSsh = ipPacket(kHost, kOwn, kTcp, tcp(1024, 22));
    // No ACL bound: everything passes.
    EXPECT_TRUE(passes(ipPacket(kFar, kOwn, kTcp, tcp(1024, 23))));
    ASSERT_EQ(acl.addIf(j.lif, true), SMF_OK);
    j.lif->vdl_inAcl = &acl;
    // Bound without rules: the implicit deny.
    EXPECT_FALSE(passes(toSsh));
    EXPECT_EQ(j.rose(), Ctrs{});  // filtered before it is counted as received
    rule(10, {tcpRule, tcpDst(22)}, "10.1.1.0/24");  // ssh from the subnet
    rule(20, {tcpRule, {RuleRow::TcpSrcPort, &RuleRow::tcpSrcPort, 80}, established});  // web replies
    rule(30, {{RuleRow::Proto, &RuleRow::proto, kIcmp}, {RuleRow::IcmpType, &RuleRow::icmpType, kEcho}});
    rule(40, {tcpRule, tcpDst(23)}, "10.1.1.0/24");  // telnet, overlapped: never applied
    acl.findRule(40)->shadowedBy = 10;
    rule(50, {udpRule, {RuleRow::UdpDstPort, &RuleRow::udpDstPort, 53}, denies});  // DNS denied
    rule(60, {udpRule});                                                         // other UDP
    Bytes laterFragment = toSsh;
    ose::wire::put16(laterFragment.data(), 6, 0x0010);  // offset 128: no TCP header in it
    recheck(laterFragment);
    // Its total length ends the packet within the source port: what follows is padding.
    Bytes cutShort = toSsh;
    ose::wire::put16(cutShort.data(), 2, 22);
    recheck(cutShort);
    struct Case {
      const char* what;
      Bytes ip;
      bool passes;
    } cases[] = {
        {"ssh from the subnet", toSsh, true},
        {"ssh from elsewhere", ipPacket(kFar, kOwn, kTcp, tcp(1024, 22)), false},
        {"telnet, its rule overlapped", ipPacket(kHost, kOwn, kTcp, tcp(1024, 23)), false},
        {"a reply from port 80 with ACK", ipPacket(kFar, kOwn, kTcp, tcp(80, 5000, 0x10)), true},
        {"a segment from port 80 without ACK", ipPacket(kFar, kOwn, kTcp, tcp(80, 5000, 0x02)), false},
        {"an echo request", ipPacket(kFar, kOwn, kIcmp, Bytes{8, 0, 0, 0}), true},
        {"an echo reply", ipPacket(kFar, kOwn, kIcmp, Bytes{0, 0, 0, 0}), false},
        {"DNS, denied", ipPacket(kFar, kOwn, kUdp, tcp(1024, 53)), false},
        {"other UDP", ipPacket(kFar, kOwn, kUdp, tcp(1024, 161)), true},
        {"a later fragment of ssh", laterFragment, false},
        {"ssh with its ports past the total length", cutShort, false},
    };
    for (const Case& c : cases) EXPECT_EQ(passes(c.ip), c.passes) << c.what;
    EXPECT_EQ(acl.findRule(10)->softHitsIn, 1u);
    EXPECT_EQ(acl.findRule(40)->softHitsIn, 0u);
    // Disabled, the ACL lets everything pass.
    EXPECT_EQ(acl.setMode(false), SMF_OK);
    EXPECT_TRUE(passes(ipPacket(kFar, kOwn, kTcp, tcp(1024, 23))));
    // Outbound the same: a packet no rule permits is not sent and stays the caller's.
    EXPECT_EQ(acl.setMode(true), SMF_OK);
    EXPECT_EQ(acl.remIf(j.lif, true, nullptr), SMF_OK);
    ASSERT_EQ(acl.addIf(j.lif, false), SMF_OK);
    j.lif->vdl_outAcl = &acl;
    PduSig* out = j.packet(ipPacket(kOwn, kFar, kTcp, tcp(22, 1024)), false);
    EXPECT_EQ(j.lif->vdl_sendPdu(out, kOwn, kFar, kHost), 0u);
    ose::free_buf(&out);
    // An interface on anything but the management port never filters.
    IfInJob vlan(ViprBoard::vlanIndex(10));
    vlan.lif->vdl_inAcl = &acl;
    EXPECT_EQ(vlan.rx(vlan.packet(ipPacket(kFar, kOwn, kTcp, tcp(1024, 23)), false)), 1u);
    vlan.lif->vdl_inAcl = nullptr;
    EXPECT_EQ(acl.remIf(j.lif, false, nullptr), SMF_OK);
  }));
}

// A packet to send: the IP bytes at the network offset `net` of a buffer
// with `tail` bytes of room behind the data's guard word.
PduSig* outgoing(const Bytes& ip, uint8_t net, uint32_t tail) {
  const uint32_t end = net + static_cast<uint32_t>(ip.size());
  PduSig* p = ose::alloc(pdu::kData + end + 4 + tail, lcm::kPdu);
  std::memset(ose::bytes(p) + 4, 0, pdu::kData - 4 + net);
  std::memcpy(pdu::data(p) + net, ip.data(), ip.size());
  ose::wire::put8(p, pdu::kNet, net);
  ose::wire::put32(p, pdu::kEnd, end);
  ose::wire::put32(p, pdu::kData + end, lcm::pdu::kGuard);
  return p;
}
// The frame a packet holds from its link header to its end.
Bytes frameOf(PduSig* p) {
  const uint32_t net = ose::wire::get8(p, pdu::kNet), link = ose::wire::get8(p, pdu::kLinkLen);
  const uint8_t* d = pdu::data(p);
  return Bytes(d + net - link, d + ose::wire::get32(p, pdu::kEnd));
}

// The software road out: the Ethernet header from the router's MAC to the
// next hop's or the group's, the next hop at +12, room made in front when
// the buffer has it; no header below another IP layer. The HAL is absent,
// so the packet comes back to the caller to be read.
TEST(ViprDnlinkPkt, ASentPacketGetsItsEthernetHeaderAndNextHop) {
  tboard::Board b(viprtest::kHardware);
  ose::PROCESS host = b.start("tbip", 4);
  ASSERT_TRUE(b.run_in(host, [](tboard::BoardLayer&) {
    IfInJob j(ViprBoard::vlanIndex(10));
    j.router.halInited = false;
    const Bytes rmac{0x02, 0xAA, 0, 0, 0, 1}, hmac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(j.lif->lif_mac3, rmac.data(), 6);
    j.lif->arpCache->arp_setEntry(kHost, hmac.data());
    auto ether = [&](const Bytes& dst) {
      Bytes h = dst;
      h.insert(h.end(), rmac.begin(), rmac.end());
      h.push_back(0x08);
      h.push_back(0x00);
      return h;
    };
    struct Case {
      const char* what;
      uint32_t dst;
      uint8_t net;
      uint32_t tail;
      bool etherPeer;
      Bytes link;  // the link header expected in front of the packet
    } cases[] = {
        {"to a resolved next hop", kFar, 14, 0, true, ether(hmac)},
        {"without room in front", kFar, 0, 14, true, ether(hmac)},
        {"to a group", ip4(224, 0, 0, 9), 14, 0, true, ether({0x01, 0x00, 0x5E, 0x00, 0x00, 0x09})},
        {"to a group, its 24th bit left out", ip4(239, 129, 2, 3), 14, 0, true,
         ether({0x01, 0x00, 0x5E, 0x01, 0x02, 0x03})},
        {"over another IP layer", kFar, 14, 0, false, {}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      j.lif->lif_connFlags = c.etherPeer ? LifConnFlags{LIF_ETHER_PEER} : 0u;
      const Bytes ip = ipPacket(kOwn, c.dst, kUdp);
      PduSig* p = outgoing(ip, c.net, c.tail);
      ASSERT_EQ(j.lif->vdl_sendPdu(p, kOwn, c.dst, kHost), 0u);  // no HAL: not sent
      Bytes want = c.link;
      want.insert(want.end(), ip.begin(), ip.end());
      EXPECT_EQ(frameOf(p), want);
      EXPECT_EQ(ose::wire::get32(p, pdu::kData + ose::wire::get32(p, pdu::kEnd)), lcm::pdu::kGuard);
      if (c.etherPeer) {
        EXPECT_EQ(ose::wire::get32(p, pdu::kNextHop), kHost);
      } else {
        EXPECT_EQ(ose::wire::get32(p, pdu::kFlags), pdu::kIpFrame);
      }
      ose::free_buf(&p);
    }
    j.lif->lif_connFlags = LIF_ETHER_PEER;
    // Without room anywhere the packet is not sent and stays as it was.
    const Bytes ip = ipPacket(kOwn, kFar, kUdp);
    PduSig* cramped = outgoing(ip, 0, 0);
    EXPECT_EQ(j.lif->vdl_sendPdu(cramped, kOwn, kFar, kHost), 0u);
    EXPECT_EQ(frameOf(cramped), ip);
    ose::free_buf(&cramped);
    // An unresolved next hop keeps the packet; one outside the subnets frees it.
    EXPECT_EQ(j.lif->vdl_sendPdu(outgoing(ip, 14, 0), kOwn, kFar, ip4(10, 1, 1, 3)), 1u);
    EXPECT_EQ(j.lif->arpCache->arp_queued(ip4(10, 1, 1, 3)), 1u);
    EXPECT_EQ(j.lif->vdl_sendPdu(outgoing(ip, 14, 0), kOwn, kFar, kFar), 1u);
    // Through the HAL a directed broadcast gets the broadcast MAC; no agent, not sent.
    const Bytes bcast = ipPacket(kOwn, ip4(10, 1, 1, 255), kUdp);
    PduSig* p = outgoing(bcast, 14, 0);
    EXPECT_EQ(j.lif->vdl_sendHalPdu(p, ip4(10, 1, 1, 255)), 0u);
    Bytes want = ether({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    want.insert(want.end(), bcast.begin(), bcast.end());
    EXPECT_EQ(frameOf(p), want);
    EXPECT_EQ(ose::wire::get32(p, pdu::kSource), j.lif->lif_ifIndex);
    ose::free_buf(&p);
  }));
}

// A frame that is neither ARP nor IP is dropped and reported with the type
// its link header gives: the type word, an 802.1Q tag's inner type, an
// 802.3 frame's SNAP type, or 0.
TEST(ViprDnlinkPkt, AFrameNeitherArpNorIpIsReportedWithItsLinkType) {
  tboard::Board b(viprtest::kHardware);
  ose::PROCESS host = b.start("tbip", 4);
  struct Case {
    const char* what;
    Bytes link;  // from byte 12 of the link header
    uint32_t type;
  } cases[] = {
      {"IPv6", {0x86, 0xDD}, 0x86DD},
      {"tagged, an unknown inner type", {0x81, 0x00, 0x00, 0x0A, 0x88, 0xCC}, 0x88CC},
      {"tagged, an inner length", {0x81, 0x00, 0x00, 0x0A, 0x00, 0x40}, 0},
      {"802.3 with SNAP", {0x00, 0x40, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x81, 0x37}, 0x8137},
      {"802.3 without SNAP", {0x00, 0x40, 0xF0, 0xF0, 0x03, 0x00, 0x00, 0x00, 0x81, 0x37}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t before = b.evm.events().size();
    ASSERT_TRUE(b.run_in(host, [&](tboard::BoardLayer&) {
      IfInJob j(ViprBoard::vlanIndex(10));
      j.lif->lif_logLevel = 7;
      PduSig* p = j.packet(Bytes(40, 0), false, 0, 0);
      std::memcpy(pdu::data(p) + 12, c.link.data(), c.link.size());
      EXPECT_EQ(j.rx(p), 0u);
      EXPECT_EQ(j.rose(), Ctrs{});
    }));
    b.k.run_for(100);
    std::vector<uint32_t> reported;
    for (size_t i = before; i < b.evm.events().size(); ++i) {
      const peers::Reply& e = b.evm.events()[i];
      if (e.u32(peers::evtmgr::kId) == vipr_evt_bad_proto.id)
        reported.push_back(uint32_t{e.u8(peers::evtmgr::kArgs + 12)} << 8 | e.u8(peers::evtmgr::kArgs + 13));
    }
    EXPECT_EQ(reported, std::vector<uint32_t>{c.type});
  }
}

// ---- on the board --------------------------------------------------------------------------

// Router 2 of a hardware board with an IP interface 10.1.1.1/24 on port 7,
// and the frames the port sends.
struct PortRouter : ViprBoard {
  static constexpr uint32_t kPort = 7;
  LayerIfIndex lower = port(kPort);
  std::vector<Bytes> sent;
  PortRouter() : ViprBoard(2, viprtest::kHardware) {
    EXPECT_EQ(addIf(lower).error, 0u);
    EXPECT_EQ(addAddr(lower, kOwn, kMask24).error, 0u);
    EXPECT_TRUE(b.hal.link_event(kPort, true));
    b.k.run_until([&] { return hwIpIf(lower) != nullptr; }, 5000);
    b.hal.watch_frames([this](uint32_t p, peers::HalAgent::FrameDir dir, const uint8_t* f, size_t n) {
      if (p == kPort && dir == peers::HalAgent::FrameDir::Sent) sent.emplace_back(f, f + n);
    });
  }
  uint32_t ownIndex() const { return hwIpIf(lower) ? hwIpIf(lower)->ifIndex : 0; }
  // A frame from a host handed up for the interface.
  bool handUp(uint32_t reason, const Bytes& payload, uint32_t flags, uint32_t nextHop = 0) {
    Bytes frame(14 + payload.size(), 0);
    std::memcpy(frame.data(), kRouterMacSeen.data(), 6);
    std::memcpy(frame.data() + 6, kHostMac.data(), 6);
    ose::wire::put16(frame.data(), 12, flags == peers::halw::kPktArp ? 0x0806 : 0x0800);
    std::copy(payload.begin(), payload.end(), frame.begin() + 14);
    bool ok = b.hal.hand_up_frame(ip, ownIndex(), kPort, reason, frame, 14, flags, nextHop);
    b.k.run_for(100);
    return ok;
  }
  static constexpr std::array<uint8_t, 6> kHostMac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  static constexpr std::array<uint8_t, 6> kRouterMacSeen{0x02, 0, 0, 0, 0, 1};
};

Bytes arpReply(uint32_t sender, const std::array<uint8_t, 6>& mac, uint32_t target) {
  Bytes a(28, 0);
  ose::wire::put16(a.data(), 0, 1);
  ose::wire::put16(a.data(), 2, 0x0800);
  a[4] = 6;
  a[5] = 4;
  ose::wire::put16(a.data(), 6, 2);
  std::memcpy(a.data() + 8, mac.data(), 6);
  ose::wire::put32(a.data(), 14, sender);
  ose::wire::put32(a.data(), 24, target);
  return a;
}

// An IP-ARP-MISS packet waits for its next hop; the host's ARP reply
// resolves it and the packet leaves the port behind an Ethernet header from
// the router's MAC to the host's; the next one leaves at once. A reply
// before any packet asked for it makes an entry all the same.
TEST(ViprDnlinkPkt, AnArpMissPacketLeavesThroughTheHardwareOnceItsNextHopIsResolved) {
  PortRouter v;
  ASSERT_NE(v.ownIndex(), 0u);
  const Bytes ip = ipPacket(kFar, kHost, kUdp, Bytes(30, 0xAB));
  // The IP frames the port sent (the ARP requests of the cache aside).
  auto ipSent = [&v] {
    std::vector<Bytes> out;
    for (const Bytes& f : v.sent)
      if (f.size() >= 14 && ose::wire::get16(f.data(), 12) == 0x0800) out.push_back(f);
    return out;
  };
  // A reply nobody asked for makes an entry: a packet for its sender leaves at once.
  const uint32_t other = ip4(10, 1, 1, 3);
  ASSERT_TRUE(v.handUp(0, arpReply(other, PortRouter::kHostMac, kOwn), peers::halw::kPktArp));
  ASSERT_TRUE(v.handUp(5, ipPacket(kFar, other, kUdp), peers::halw::kPktIp, other));
  EXPECT_EQ(ipSent().size(), 1u);
  ASSERT_TRUE(v.handUp(5, ip, peers::halw::kPktIp, kHost));
  EXPECT_EQ(ipSent().size(), 1u) << "waiting for its next hop";
  ASSERT_TRUE(v.handUp(0, arpReply(kHost, PortRouter::kHostMac, kOwn), peers::halw::kPktArp));
  ASSERT_TRUE(v.handUp(5, ip, peers::halw::kPktIp, kHost));
  std::vector<Bytes> frames = ipSent();
  ASSERT_EQ(frames.size(), 3u);
  frames.erase(frames.begin());
  const peers::HalPort* port = v.b.hal.state().port_of(v.lower);
  ASSERT_NE(port, nullptr);
  // Each leaves one hop on, its TTL one lower: the one that waited and the next.
  Bytes waited = ip;
  --waited[8];
  recheck(waited);
  const Bytes* want[] = {&waited, &waited};
  for (size_t i = 0; i < frames.size(); ++i) {
    const Bytes& f = frames[i];
    ASSERT_EQ(f.size(), 14 + ip.size());
    EXPECT_TRUE(std::equal(f.begin(), f.begin() + 6, PortRouter::kHostMac.begin()));
    EXPECT_EQ(ose::wire::get16(f.data(), 12), 0x0800);
    EXPECT_TRUE(std::equal(want[i]->begin(), want[i]->end(), f.begin() + 14));
    EXPECT_TRUE(std::equal(f.begin() + 6, f.begin() + 12, port->config.begin() + 16)) << "the router's MAC";
    EXPECT_TRUE(std::any_of(f.begin() + 6, f.begin() + 12, [](uint8_t x) { return x != 0; }));
  }
}

}  // namespace
