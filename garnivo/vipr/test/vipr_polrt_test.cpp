// Policy routes and the service-address layer's policies: the policy-route
// table's operations, driven on a router of its own; the policy step of the
// packet path; and the set, remove and change messages of a service-address
// layer that an IP interface of a booted router stacks on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ose/wire.h"
#include "utils/sysmem.h"
#include "vipr/vipr.h"
#include "vipr/vipr_pdu.h"
#include "vipr/vipr_polrt.h"
#include "vipr/vipr_services.h"
#include "vipr_board.h"
#include "vipr_rt_router.h"
#include "vsa_peer.h"

namespace {

using ose::wire::get16;
using ose::wire::get8;
using ose::wire::put16;
using ose::wire::put32;
using ose::wire::put8;
namespace pdu = vipr::pdu;
using viprtest::ip4;
using viprtest::RtRouter;

constexpr uint32_t kHost = 0xFFFFFFFF, kMask8 = 0xFF000000, kMask16 = 0xFFFF0000, kMask24 = 0xFFFFFF00;
constexpr uint8_t kTcp = 6, kUdp = 17;

// ---- the table ---------------------------------------------------------------------------

IpPolRtSel sel(uint32_t src, uint32_t srcMask, uint32_t dst, uint32_t dstMask, uint16_t proto, uint16_t sport = 0,
               uint16_t dport = 0, uint32_t inIf = 0) {
  // Addresses are passed on as given, host bits included, because addPolRt does the reducing. A
  // zero port or a zero inIf leaves that field out of the match, but a zero protocol does not: it
  // matches protocol 0 alone.
  IpPolRtSel s;
  s.inIf = inIf;
  s.srcAddr = src;
  s.srcMask = srcMask;
  s.dstAddr = dst;
  s.dstMask = dstMask;
  s.protocol = proto;
  s.srcPort = sport;
  s.dstPort = dport;
  return s;
}

// A header the table reads: 20 bytes and, for TCP and UDP, the two ports.
struct Header {
  // The 20 header bytes plus 8 for a UDP header. Whatever the constructor leaves unset stays zero,
  // the checksum among it.
  uint8_t bytes[28] = {};
  // The checked header over this object's bytes.
  ViprIp ip() {
    // The view points into this object, so it is valid only while the Header lives. A temporary
    // Header inside a bestPolRt call lasts until the end of that full expression, which is long
    // enough.
    ViprIp v;
    v.hdr = bytes;
    v.avail = v.total = 28;
    v.hl = 20;
    return v;
  }
  // 0x45 is version 4 with a header of five 32-bit words, the 20 bytes that ip() reports as hl.
  // The ports go to offsets 20 and 22, directly behind the header, and are written for other
  // protocols too.
  Header(uint32_t src, uint32_t dst, uint8_t proto, uint16_t sport = 0, uint16_t dport = 0) {
    put8(bytes, 0, 0x45);
    put16(bytes, 2, 28);
    put8(bytes, 8, 64);
    put8(bytes, 9, proto);
    put32(bytes, 12, src);
    put32(bytes, 16, dst);
    put16(bytes, 20, sport);
    put16(bytes, 22, dport);
  }
};

// Runs `job` on the table of a router in its own process.
struct TableRouter : RtRouter {
  TableRouter() : RtRouter(false) {}
  // The job gets the router along with its table, because some tests must add interfaces or change
  // the router's state between table operations.
  void table(const std::function<void(Vipr&, ViprPolRtTbl&)>& job) {
    run([&](Vipr& r) { job(r, *r.vipr_polRtTbl); });
  }
};

// A missing match becomes the text "none", so the case tables can expect it like a name. No route
// in these tests may therefore be called "none".
std::string nameOf(const ViprPolRt* rt) { return rt ? rt->name : "none"; }

TEST(ViprPolRtTbl, AddReducesToPrefixesRefusesNoPrefixAndUsedNamesAndListsByName) {
  TableRouter t;
  t.table([](Vipr&, ViprPolRtTbl& tbl) {
    IpPolRtDst to;
    // With both masks zero the selector names no prefix at all. The protocol and the non-zero
    // addresses do not save it from being refused.
    IpPolRtSel none = sel(ip4(10, 1, 2, 3), 0, ip4(10, 9, 9, 9), 0, kTcp);
    EXPECT_EQ(tbl.addPolRt("zero", none, to, false, false), vipr::kInvalid);
    EXPECT_TRUE(tbl.routes().empty());
    EXPECT_EQ(tbl.findPolRt("zero"), nullptr);

    // The names go in as b, a, c, so the listing below can only come out as a, b, c if the table
    // sorts them itself.
    for (const char* n : {"b", "a", "c"}) {
      IpPolRtSel s = sel(ip4(10, 1, 2, 3), kMask8, 0, 0, kTcp);
      EXPECT_EQ(tbl.addPolRt(n, s, to, false, false), vipr::kOk) << n;
      EXPECT_EQ(s.srcAddr, ip4(10, 0, 0, 0));
    }
    IpPolRtSel got;
    ASSERT_TRUE(tbl.getPolRt("a", got));
    EXPECT_EQ(got.srcAddr, ip4(10, 0, 0, 0));
    EXPECT_EQ(got.srcMask, kMask8);
    EXPECT_FALSE(tbl.getPolRt("d", got));
    std::vector<std::string> order;
    for (const auto& [name, rt] : tbl.routes()) order.emplace_back(rt->name);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));

    IpPolRtSel again = sel(ip4(11, 0, 0, 0), kMask8, 0, 0, kUdp);
    EXPECT_EQ(tbl.addPolRt("b", again, to, false, false), vipr::kExists);
    // With the last argument true the call gives the verdict an addition would get but installs
    // nothing, so "d" is still unknown afterwards.
    EXPECT_EQ(tbl.addPolRt("d", again, to, false, true), vipr::kOk);
    EXPECT_EQ(tbl.findPolRt("d"), nullptr);
    // The search by nextPolRt includes the name it is given: asked for "b", it returns "b" itself
    // and not "c".
    EXPECT_EQ(tbl.nextPolRt("b"), tbl.findPolRt("b"));
    // Adding a route does not activate it here; the state changes when rehash runs.
    EXPECT_EQ(tbl.findPolRt("b")->state, ViprPolRt::kInactive);
  });
}

TEST(ViprPolRtTbl, HostRoutesAreFoundByAddressAndLeaveTheirMapWithTheRoute) {
  TableRouter t;
  t.table([](Vipr&, ViprPolRtTbl& tbl) {
    IpPolRtDst to;
    // A full source mask puts this route in the map by source address. Its destination port of 80
    // is still compared after the address is found there.
    IpPolRtSel host = sel(ip4(10, 0, 0, 1), kHost, 0, 0, kTcp, 0, 80);
    IpPolRtSel net = sel(ip4(10, 0, 0, 0), kMask8, 0, 0, kTcp);
    // On the destination's host and more specific on its source than a
    // destination host route: found only by a walk of the list.
    IpPolRtSel toHost = sel(0, 0, ip4(20, 0, 0, 9), kHost, kTcp);
    IpPolRtSel srcNet = sel(ip4(10, 0, 0, 0), kMask16, 0, 0, kTcp);
    ASSERT_EQ(tbl.addPolRt("host", host, to, false, false), vipr::kOk);
    ASSERT_EQ(tbl.addPolRt("net", net, to, false, false), vipr::kOk);
    ASSERT_EQ(tbl.addPolRt("toHost", toHost, to, false, false), vipr::kOk);
    ASSERT_EQ(tbl.addPolRt("srcNet", srcNet, to, false, false), vipr::kOk);
    // Only "host" is keyed by source and only "toHost" by destination. The two prefix routes are
    // in neither map and are reached through the list.
    EXPECT_EQ(tbl.bySrc().size(), 1u);
    EXPECT_EQ(tbl.byDst().size(), 1u);

    struct Case {
      const char* name;
      Header h;
      const char* best;
    };
    const std::vector<Case> cases = {
        {"host route by the source's map", Header(ip4(10, 0, 0, 1), ip4(30, 0, 0, 1), kTcp, 1000, 80), "host"},
        {"host's port differs: the list's /16", Header(ip4(10, 0, 0, 1), ip4(30, 0, 0, 1), kTcp, 1000, 81),
         "srcNet"},
        {"another source: the list's /16", Header(ip4(10, 0, 0, 2), ip4(30, 0, 0, 1), kTcp, 1000, 80), "srcNet"},
        {"outside the /16: the list's /8", Header(ip4(10, 9, 0, 2), ip4(30, 0, 0, 1), kTcp), "net"},
        // The destination host route matches: the more specific /16 of the
        // list is not looked at.
        {"host route by the destination's map", Header(ip4(10, 0, 0, 2), ip4(20, 0, 0, 9), kTcp), "toHost"},
        {"UDP matches none", Header(ip4(10, 0, 0, 1), ip4(30, 0, 0, 1), kUdp, 1000, 80), "none"},
    };
    // Each case is copied because ip() is not const, and the view it returns points into the
    // copy's bytes.
    for (Case c : cases) EXPECT_EQ(nameOf(tbl.bestPolRt(c.h.ip())), c.best) << c.name;

    EXPECT_EQ(tbl.rmPolRt("host"), vipr::kOk);
    EXPECT_TRUE(tbl.bySrc().empty());
    EXPECT_EQ(tbl.rmPolRt("host"), vipr::kNotFound);
    EXPECT_EQ(tbl.rmPolRt("toHost"), vipr::kOk);
    EXPECT_TRUE(tbl.byDst().empty());
    // The packet that "host" took before now falls through both empty maps to the list's /16.
    EXPECT_EQ(nameOf(tbl.bestPolRt(Header(ip4(10, 0, 0, 1), ip4(30, 0, 0, 1), kTcp, 1000, 80).ip())), "srcNet");
  });
}

TEST(ViprPolRtTbl, SpecificityAndProtocolZero) {
  TableRouter t;
  t.table([](Vipr&, ViprPolRtTbl& tbl) {
    IpPolRtDst to;
    // Equal in everything: the one met later in name order wins.
    IpPolRtSel a = sel(ip4(10, 0, 0, 0), kMask8, 0, 0, kUdp), b = a;
    IpPolRtSel zero = sel(ip4(11, 0, 0, 0), kMask8, 0, 0, 0);
    ASSERT_EQ(tbl.addPolRt("a", a, to, false, false), vipr::kOk);
    ASSERT_EQ(tbl.addPolRt("b", b, to, false, false), vipr::kOk);
    ASSERT_EQ(tbl.addPolRt("zero", zero, to, false, false), vipr::kOk);
    EXPECT_EQ(nameOf(tbl.bestPolRt(Header(ip4(10, 1, 1, 1), ip4(30, 0, 0, 1), kUdp).ip())), "b");
    EXPECT_EQ(nameOf(tbl.bestPolRt(Header(ip4(11, 1, 1, 1), ip4(30, 0, 0, 1), 0).ip())), "zero");
    EXPECT_EQ(nameOf(tbl.bestPolRt(Header(ip4(11, 1, 1, 1), ip4(30, 0, 0, 1), kTcp).ip())), "none");

    // Each field in turn decides, the greater value the more specific.
    struct Decider {
      const char* name;
      IpPolRtSel more, less;
    };
    // Up to the last row, the less specific side has greater values in fields that come later, so
    // a comparison in the wrong order fails. In the first row a /16 source beats a /8 although the
    // other side has a host destination mask, protocol 255 and ports 9 and 9.
    const std::vector<Decider> deciders = {
        {"source mask", sel(0, kMask16, 0, 0, 0), sel(0, kMask8, 0, kHost, 255, 9, 9)},
        {"destination mask", sel(0, kMask8, 0, kMask24, 0), sel(0, kMask8, 0, kMask16, 255, 9, 9)},
        {"protocol", sel(0, kMask8, 0, 0, kUdp), sel(0, kMask8, 0, 0, kTcp, 9, 9)},
        {"source port", sel(0, kMask8, 0, 0, kUdp, 2), sel(0, kMask8, 0, 0, kUdp, 1, 9)},
        {"destination port", sel(0, kMask8, 0, 0, kUdp, 1, 2), sel(0, kMask8, 0, 0, kUdp, 1, 1)},
    };
    for (const Decider& s : deciders) {
      char more[] = "more", less[] = "less";
      // These two routes are built directly and never added to the table, so only moreSpec is
      // exercised. Five bytes hold a four-letter name and its terminating zero, and the names are
      // filled in after construction.
      ViprPolRt m(tbl, static_cast<char*>(sys::malloc(5)), s.more, to, false);
      ViprPolRt l(tbl, static_cast<char*>(sys::malloc(5)), s.less, to, false);
      std::memcpy(m.name, more, 5);
      std::memcpy(l.name, less, 5);
      // The question is put both ways round: when a field differs, the winner must not depend on
      // which route asks. Only between equal routes does the order of the walk decide.
      EXPECT_EQ(m.moreSpec(&l), &m) << s.name;
      EXPECT_EQ(l.moreSpec(&m), &m) << s.name;
    }
  });
}

TEST(ViprPolRtTbl, RehashFollowsTheRouterAndTheNamedInterfaces) {
  TableRouter t;
  t.table([](Vipr& r, ViprPolRtTbl& tbl) {
    ViprDnlink* d1 = RtRouter::addIf(r, 1, ip4(10, 1, 0, 1), kMask16);
    RtRouter::addIf(r, 2, ip4(10, 2, 0, 1), kMask16);
    // out1 has no next hop but names the lower interface, which ties its route to the state of
    // that one interface.
    IpPolRtDst none, out1{0, d1->lif_id};
    IpPolRtSel plain = sel(ip4(10, 0, 0, 0), kMask8, 0, 0, kUdp);
    IpPolRtSel in2 = sel(ip4(11, 0, 0, 0), kMask8, 0, 0, kUdp, 0, 0, 2);
    IpPolRtSel in9 = sel(ip4(12, 0, 0, 0), kMask8, 0, 0, kUdp, 0, 0, 9);
    IpPolRtSel via1 = sel(ip4(13, 0, 0, 0), kMask8, 0, 0, kUdp);
    ASSERT_EQ(tbl.addPolRt("plain", plain, none, false, false), vipr::kOk);
    ASSERT_EQ(tbl.addPolRt("in2", in2, none, false, false), vipr::kOk);
    ASSERT_EQ(tbl.addPolRt("in9", in9, none, false, false), vipr::kOk);
    ASSERT_EQ(tbl.addPolRt("via1", via1, out1, false, false), vipr::kOk);
    auto state = [&](const char* n) { return tbl.findPolRt(n)->state; };

    // The routes were added before the router came up, so all four are still inactive when the
    // first rehash runs.
    r.state = LS_UP;
    // rehash returns how many routes changed state, not how many are active. Four routes are
    // installed and "in9" stays inactive, which leaves three changes.
    EXPECT_EQ(tbl.rehash(), 3u);
    EXPECT_EQ(state("plain"), ViprPolRt::kActive);
    EXPECT_EQ(state("in2"), ViprPolRt::kActive);
    EXPECT_EQ(state("in9"), ViprPolRt::kInactive);  // no interface 9
    EXPECT_EQ(state("via1"), ViprPolRt::kActive);
    // Only "via1" depends on this interface, so taking it down and bringing it up again changes
    // one route each time.
    RtRouter::setUp(r, d1, false);
    EXPECT_EQ(tbl.rehash(), 1u);
    EXPECT_EQ(state("via1"), ViprPolRt::kInactive);
    RtRouter::setUp(r, d1, true);
    EXPECT_EQ(tbl.rehash(), 1u);

    r.state = LS_DOWN;
    // A router that is down deactivates every route whatever its interfaces do. "in9" was inactive
    // already, so the count is three and not four.
    EXPECT_EQ(tbl.rehash(), 3u);
    for (const char* n : {"plain", "in2", "in9", "via1"}) EXPECT_EQ(state(n), ViprPolRt::kInactive) << n;
    // With nothing changed since the last call there is no transition to count, so running rehash
    // again has no further effect.
    EXPECT_EQ(tbl.rehash(), 0u);
  });
}

TEST(ViprPolRtTbl, DescriptionsNameTheNextHopTheLowerInterfaceOrInternal) {
  TableRouter t;
  t.table([](Vipr& r, ViprPolRtTbl& tbl) {
    ViprDnlink* d1 = RtRouter::addIf(r, 1, ip4(10, 1, 0, 1), kMask16);
    ViprDnlink* d2 = RtRouter::addIf(r, 2, ip4(10, 2, 0, 1), kMask16);
    // Only the first interface is connected. That is the difference between "out", which prints
    // vlan.1, and "unconnected", which prints nothing after the next hop's colon.
    d1->lif_connState = LCS_CONNECTED;
    struct Case {
      const char* name;
      IpPolRtDst to;
      bool dynamic;
      std::string text;
    };
    const std::vector<Case> cases = {
        {"hop", {ip4(192, 0, 2, 1), 0}, false,
         "hop inIf:3 static src:10.0.0.0/8 dst:20.1.0.0/16\nproto:6 srcPort:7 dstPort:80 nexthop:192.0.2.1"},
        {"internal", {0, 0}, true,
         "internal inIf:3 dynamic src:10.0.0.0/8 dst:20.1.0.0/16\nproto:6 srcPort:7 dstPort:80 nexthop:<internal>"},
        {"out", {0, d1->lif_id}, false,
         "out inIf:3 static src:10.0.0.0/8 dst:20.1.0.0/16\nproto:6 srcPort:7 dstPort:80 nexthop:vlan.1"},
        {"gone", {0, lifid_make(LIF_DNLINK, 7)}, false,
         "gone inIf:3 static src:10.0.0.0/8 dst:20.1.0.0/16\nproto:6 srcPort:7 dstPort:80 nexthop:"},
        {"unconnected", {0, d2->lif_id}, false,
         "unconnected inIf:3 static src:10.0.0.0/8 dst:20.1.0.0/16\nproto:6 srcPort:7 dstPort:80 nexthop:"},
    };
    for (const Case& c : cases) {
      IpPolRtSel s = sel(ip4(10, 1, 1, 1), kMask8, ip4(20, 1, 2, 3), kMask16, kTcp, 7, 80, 3);
      IpPolRtDst to = c.to;
      ASSERT_EQ(tbl.addPolRt(c.name, s, to, c.dynamic, false), vipr::kOk);
      // allocDescr hands the text over to the caller, who must release it with sys::free. The
      // comparison is an EXPECT so that a mismatch still reaches the free.
      char* text = tbl.findPolRt(c.name)->allocDescr();
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::string(text), c.text) << c.name;
      sys::free(text);
    }
  });
}

// ---- the packet path ---------------------------------------------------------------------

constexpr uint32_t kOwn1 = ip4(10, 1, 0, 1), kOwn2 = ip4(10, 2, 0, 1), kHost1 = ip4(10, 1, 0, 7),
                   kHost2 = ip4(10, 2, 0, 9), kFar = ip4(20, 0, 0, 1);
// The room udp() leaves in front of the IP header, where a link header can be put without moving
// the packet.
constexpr size_t kNet = 16;

// Two interfaces on VLANs 1 and 2, up and connected, the second knowing
// its host's MAC; the HAL the board's agent.
struct PolRouter : RtRouter {
  PolRouter() {
    run([this](Vipr& r) {
      r.halInited = true;
      if1 = up(RtRouter::addIf(r, 1, kOwn1, kMask16));
      if2 = up(RtRouter::addIf(r, 2, kOwn2, kMask16));
      static const uint8_t mac[6] = {0, 1, 2, 3, 4, 5};
      // With the MAC known beforehand, a packet routed to host 2 can leave at once instead of
      // waiting for address resolution.
      if2->arpCache->arp_setEntry(kHost2, mac);
    });
  }
  // Marks both the connection and the remote side as up, and returns its argument so that the call
  // can wrap addIf.
  static ViprDnlink* up(ViprDnlink* d) {
    d->lif_connState = LCS_CONNECTED;
    d->lif_connFlags |= LIF_ETHER_PEER;
    d->lif_remState = LS_UP;
    return d;
  }
  // A UDP packet from host 1, its header sound.
  static PduSig* udp(Vipr& r, uint32_t dst, uint8_t ttl) {
    const uint32_t len = 28;
    PduSig* p = r.l_allocPdu(static_cast<uint16_t>(len), kNet);
    uint8_t* h = pdu::data(p) + kNet;
    std::fill(h, h + len, uint8_t{0});
    put8(h, 0, 0x45);
    put16(h, 2, static_cast<uint16_t>(len));
    put8(h, 8, ttl);
    put8(h, 9, kUdp);
    put32(h, 12, kHost1);
    put32(h, 16, dst);
    // The checksum must come after every other header field and while its own field is still zero.
    // It covers ten 16-bit words, the 20 header bytes, and nothing of the UDP part.
    put16(h, 10, Vipr::vipr_cksum(h, 10));
    put32(p, pdu::kFlags, pdu::kIpFrame);
    return p;
  }
  // Returns copies of all matching requests since the board started, so a caller compares the size
  // with an earlier count and takes the last element as its own packet.
  std::vector<std::vector<uint8_t>> halPackets() const {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& q : b.hal.requests())
      if (q.number == 0xD00) out.push_back(q.bytes);
    return out;
  }
  ViprDnlink* if1 = nullptr;
  ViprDnlink* if2 = nullptr;
};

// A policy route from host 1's network out of `out` to host 2: what becomes
// of a UDP packet from host 1 to a destination no route knows.
struct PolPktCase {
  const char* name;
  uint8_t ttl;
  int outIf;  // 2 interface 2, 0 none there, -1 the uplink
  bool sent;
  // The one counter that must rise, by exactly one; all others must stay as they were.
  vipr::IpCtr counter;
  // Zero means that no ICMP error is expected.
  uint8_t icmpType;
};

TEST(ViprPolRtPkt, APolicyRoutedPacketHasItsTtlLoweredAndItsChecksumAdjusted) {
  // An interface that cannot be used drops the packet as unroutable but asks for no ICMP error,
  // unlike a miss in the route table, which the next test shows asking for type 3. Type 11 is time
  // exceeded.
  const std::vector<PolPktCase> cases = {
      {"TTL 5 leaves with 4", 5, 2, true, vipr::IPC_FORW_DATAGRAMS, 0},
      {"TTL 2 leaves with 1", 2, 2, true, vipr::IPC_FORW_DATAGRAMS, 0},
      {"TTL 1 expires", 1, 2, false, vipr::IPC_OUT_DISCARDS, 11},
      {"TTL 0 expires", 0, 2, false, vipr::IPC_OUT_DISCARDS, 11},
      {"no such interface", 5, 0, false, vipr::IPC_OUT_NO_ROUTES, 0},
      {"the uplink is no interface to send by", 5, -1, false, vipr::IPC_OUT_NO_ROUTES, 0},
  };
  PolRouter t;
  for (const PolPktCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t sentBefore = t.halPackets().size();
    t.run([&](Vipr& r) {
      IpPolRtSel s = sel(kHost1, kMask16, 0, 0, kUdp);
      const LayerIfId id = c.outIf == 2    ? t.if2->lif_id
                           : c.outIf == -1 ? lifid_make(LIF_UPLINK, 1)
                                           : lifid_make(LIF_DNLINK, 9);
      IpPolRtDst to{kHost2, id};
      // Inside the lambda a failed ASSERT leaves only the lambda; the checks after run() still
      // execute.
      ASSERT_EQ(r.vipr_polRtTbl->addPolRt("p", s, to, false, false), vipr::kOk);
      // What ICMP is asked for is checked here, not its own send, whose counters would mix in.
      r.icmp->sendTimeExceeds = false;
      // Copies of all counters are taken before the packet, because the router is shared by the
      // cases and its counters keep growing.
      uint64_t before[vipr::IPC_COUNT];
      std::copy(std::begin(r.swCtrs), std::end(r.swCtrs), before);
      uint64_t errors[256];
      std::copy(std::begin(r.icmp->errorsByType), std::end(r.icmp->errorsByType), errors);
      // The result is 1 whether the packet is forwarded or dropped, so the outcome is read from
      // the counters and from the HAL's requests.
      EXPECT_EQ(r.l_rxDnlinkPdu(t.if1, PolRouter::udp(r, kFar, c.ttl)), 1);
      for (uint32_t i = 0; i < vipr::IPC_COUNT; ++i)
        EXPECT_EQ(r.swCtrs[i] - before[i], i == c.counter ? 1u : 0u) << "counter " << i;
      // The extra test on i keeps index 0 out, since a case uses 0 to say that no error is
      // expected.
      for (uint32_t i = 0; i < 256; ++i)
        EXPECT_EQ(r.icmp->errorsByType[i] - errors[i], i == c.icmpType && i ? 1u : 0u) << "ICMP type " << i;
      // The next case adds its own route under the same name and would get kExists if this one
      // stayed.
      r.vipr_polRtTbl->rmPolRt("p");
    });
    // The packet reaches the HAL agent only when the kernel runs, so the count is taken after
    // this.
    t.b.k.run_for(50);
    const auto sent = t.halPackets();
    ASSERT_EQ(sent.size(), sentBefore + (c.sent ? 1 : 0));
    if (!c.sent) continue;
    const std::vector<uint8_t>& out = sent.back();
    EXPECT_EQ(ose::wire::get32(out.data(), pdu::kDest), RtRouter::vlan(2));
    // The start of the IP header is read from the sent packet's own offset field instead of being
    // assumed to be kNet.
    const uint8_t* h = out.data() + pdu::kData + get8(out.data(), pdu::kNet);
    EXPECT_EQ(h[8], c.ttl - 1);
    // Summing a header together with its correct checksum gives zero. With the TTL lowered and the
    // checksum left alone this would not hold.
    EXPECT_EQ(Vipr::vipr_cksum(h, 10), 0);
    // The policy's next hop steers the packet on the link only; the destination address in the
    // header stays the original one.
    EXPECT_EQ(ose::wire::get32(h, 16), kFar);
  }
}

TEST(ViprPolRtPkt, WithoutAnInterfaceOrAMatchTheRouteTableDecides) {
  PolRouter t;
  t.run([&](Vipr& r) {
    // A route by next hop only, and one for another source: neither decides.
    IpPolRtSel s = sel(kHost1, kMask16, 0, 0, kUdp), other = sel(ip4(10, 9, 0, 0), kMask16, 0, 0, kUdp);
    // hopOnly gives a next hop but interface 0, and without an interface the policy step leaves
    // the packet to the route table even though the selector matches.
    IpPolRtDst hopOnly{kHost2, 0}, out2{kHost2, t.if2->lif_id};
    ASSERT_EQ(r.vipr_polRtTbl->addPolRt("hop", s, hopOnly, false, false), vipr::kOk);
    ASSERT_EQ(r.vipr_polRtTbl->addPolRt("other", other, out2, false, false), vipr::kOk);
    const uint64_t noRoutes = r.swCtrs[vipr::IPC_OUT_NO_ROUTES], fwd = r.swCtrs[vipr::IPC_FORW_DATAGRAMS];
    EXPECT_EQ(r.l_rxDnlinkPdu(t.if1, PolRouter::udp(r, kFar, 5)), 1);
    EXPECT_EQ(r.swCtrs[vipr::IPC_OUT_NO_ROUTES], noRoutes + 1);
    EXPECT_EQ(r.icmp->last.type, 3);
    // Host 2 is in the network of interface 2, so the route table forwards this one with no help
    // from a policy.
    EXPECT_EQ(r.l_rxDnlinkPdu(t.if1, PolRouter::udp(r, kHost2, 5)), 1);
    EXPECT_EQ(r.swCtrs[vipr::IPC_FORW_DATAGRAMS], fwd + 1);
  });
}

// ---- the service-address layer's policies ------------------------------------------------

using viprtest::VsaAckEntry;
using viprtest::VsaPeer;
using viprtest::VsaPolicy;

// Router 2 of a hardware board with an IP interface stacked on vsa.1, and
// the routing daemon, whose pulls show the router's addresses.
struct VsaRouter : viprtest::ViprBoard {
  VsaRouter() : ViprBoard(2, viprtest::kHardware), vsa(b, 2) {
    startGated();
    EXPECT_EQ(addIf(vsa.index()).error, 0u);
    b.k.run_for(1000);
  }
  // The addresses of the interface on the vsa layer as the daemon last pulled them.
  std::vector<std::pair<uint32_t, uint32_t>> addrs() {
    // The daemon pulls addresses while the kernel runs, so each call first lets time pass. Calling
    // addrs() therefore also completes whatever is still pending.
    b.k.run_for(1000);
    std::vector<std::pair<uint32_t, uint32_t>> out;
    // Only addresses whose lower interface is of the vsa type count; others the daemon knows are
    // left out. Sorting makes the result independent of the order of the pulls.
    for (const peers::GatedAddr& a : gated->addresses())
      if (lii_type(a.lower) == LT_VSA) out.emplace_back(a.address, a.flags);
    std::sort(out.begin(), out.end());
    return out;
  }
  VsaPeer vsa;
};

constexpr uint32_t kSys = kIpAddrSystem;

TEST(ViprVsaPolicies, ASetWithARepeatedSubnetOrARepeatedIdAcknowledgesEachAndInstallsOnce) {
  VsaRouter v;
  ASSERT_NE(v.vsa.dnlink(), nullptr);
  // The vsa downlink's remote index is the IP interface stacked on it, which is the sender to be
  // expected in each acknowledgement.
  const LayerIfIndex own = v.vsa.dnlink()->lif_remIf;
  v.vsa.send(VsaPeer::setMsg({{1, ip4(10, 5, 0, 1), kMask24}, {2, ip4(10, 6, 0, 1), kMask24, 6, 1}}));
  v.vsa.send(VsaPeer::setMsg({{3, ip4(10, 7, 0, 1), kMask24},
                              {4, ip4(10, 5, 0, 9), kMask24},  // the subnet of policy 1
                              {6, ip4(10, 8, 0, 1), kMask24}}));
  v.vsa.send(VsaPeer::setMsg({{5, ip4(10, 9, 0, 1), 0}}));  // no address: refused
  auto acks = v.vsa.acks();
  ASSERT_EQ(acks.size(), 3u);
  EXPECT_EQ(acks[1].to, v.vsa.dnlink()->lif_ifIndex);
  EXPECT_EQ(acks[1].from, own);
  // In these tests an entry answered with 4 was accepted and one with 0 refused. Policy 4 gets a 4
  // although its subnet is already there and nothing is installed under its id, as its removal
  // further down shows.
  EXPECT_EQ(acks[1].entries, (std::vector<VsaAckEntry>{{3, 4}, {4, 4}, {6, 4}}));
  EXPECT_EQ(acks[2].entries, (std::vector<VsaAckEntry>{{5, 0}}));
  // The daemon is not told of the standby address of policy 2.
  EXPECT_EQ(v.addrs(), (std::vector<std::pair<uint32_t, uint32_t>>{
                           {ip4(10, 5, 0, 1), kSys}, {ip4(10, 7, 0, 1), kSys}, {ip4(10, 8, 0, 1), kSys}}));
  // An installed id set again to its own address is applied; set to another
  // it is refused, since its first address could then never be removed.
  v.vsa.send(VsaPeer::setMsg({{1, ip4(10, 5, 0, 1), kMask24}, {1, ip4(10, 20, 0, 1), kMask24}}));
  acks = v.vsa.acks();
  ASSERT_EQ(acks.size(), 4u);
  // Entries of one message are judged one by one: the first is accepted and the second, with the
  // same id, refused, and the address stays 10.5.0.1.
  EXPECT_EQ(acks[3].entries, (std::vector<VsaAckEntry>{{1, 4}, {1, 0}}));
  EXPECT_EQ(v.addrs(), (std::vector<std::pair<uint32_t, uint32_t>>{
                           {ip4(10, 5, 0, 1), kSys}, {ip4(10, 7, 0, 1), kSys}, {ip4(10, 8, 0, 1), kSys}}));

  // Removing takes the addresses of known ids (policy 2's was there: applied);
  // the repeated subnet installed nothing under its id.
  v.vsa.send(VsaPeer::rmMsg({1, 2, 4, 99}));
  acks = v.vsa.acks();
  ASSERT_EQ(acks.size(), 5u);
  EXPECT_EQ(acks[4].entries, (std::vector<VsaAckEntry>{{1, 4}, {2, 4}, {4, 0}, {99, 0}}));
  // One event for each unknown id, 4 and 99; the two known ones raise none.
  EXPECT_EQ(v.events(vipr_evt_rmpolicy_id_not_present), 2u);
  EXPECT_EQ(v.addrs(),
            (std::vector<std::pair<uint32_t, uint32_t>>{{ip4(10, 7, 0, 1), kSys}, {ip4(10, 8, 0, 1), kSys}}));
}

TEST(ViprVsaPolicies, AChangeMovesItsIdsAddressAndAnUnknownIdIsRefused) {
  VsaRouter v;
  v.vsa.send(VsaPeer::setMsg({{7, ip4(10, 5, 0, 1), kMask24}}));
  v.vsa.send(VsaPeer::changeMsg({8, ip4(10, 9, 0, 1), kMask24}));
  auto acks = v.vsa.acks();
  // The first acknowledgement belongs to the set of policy 7, so the refused change is the second.
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_EQ(acks[1].entries, (std::vector<VsaAckEntry>{{8, 0}}));
  EXPECT_EQ(v.events(vipr_evt_chgpolicy_id_not_present), 1u);
  EXPECT_EQ(v.addrs(), (std::vector<std::pair<uint32_t, uint32_t>>{{ip4(10, 5, 0, 1), kSys}}));

  v.vsa.send(VsaPeer::changeMsg({7, ip4(10, 9, 0, 1), kMask24}));
  EXPECT_EQ(v.vsa.acks().back().entries, (std::vector<VsaAckEntry>{{7, 4}}));
  EXPECT_EQ(v.addrs(), (std::vector<std::pair<uint32_t, uint32_t>>{{ip4(10, 9, 0, 1), kSys}}));
  // The id now names the new address; a change to no address only removes it.
  v.vsa.send(VsaPeer::changeMsg({7, 0, 0}));
  EXPECT_EQ(v.vsa.acks().back().entries, (std::vector<VsaAckEntry>{{7, 4}}));
  EXPECT_TRUE(v.addrs().empty());
  v.vsa.send(VsaPeer::rmMsg({7}));
  // After the change to no address the id itself is forgotten, so removing it is refused like any
  // unknown id.
  EXPECT_EQ(v.vsa.acks().back().entries, (std::vector<VsaAckEntry>{{7, 0}}));
}

// Messages the router drops: unanswered, nothing installed, the event raised.
struct DropCase {
  const char* name;
  std::vector<uint8_t> msg;
  int to;    // 0 the IP interface, 1 the uplink, 2 an interface that is not there
  int from;  // 0 the vsa downlink, 1 another index
  const EventRecord* event;
};

TEST(ViprVsaPolicies, MessagesForNoInterfaceFromAnotherSenderOrShortOfTheirEntriesAreDropped) {
  std::vector<uint8_t> shortSet = VsaPeer::setMsg({{1, ip4(10, 5, 0, 1), kMask24}, {2, ip4(10, 6, 0, 1), kMask24}});
  // One byte less makes the second entry incomplete while the first is still whole. The message
  // must be dropped as a unit, so policy 1 must not be installed either.
  shortSet.resize(shortSet.size() - 1);
  std::vector<uint8_t> shortRm = VsaPeer::rmMsg({1, 2});
  shortRm.resize(shortRm.size() - 8);
  std::vector<uint8_t> shortChange = VsaPeer::changeMsg({1, ip4(10, 5, 0, 1), kMask24});
  shortChange.resize(shortChange.size() - 4);
  const std::vector<VsaPolicy> one = {{1, ip4(10, 5, 0, 1), kMask24}};
  // The event tells the reason: a destination that is no IP interface raises the lcm event of its
  // message, a wrong sender the msg event, and a message too short for its entries the common
  // vipr_evt_bad_lcm.
  const std::vector<DropCase> cases = {
      {"set to the uplink", VsaPeer::setMsg(one), 1, 0, &vipr_evt_bad_setpolrts_lcm},
      {"remove to no interface", VsaPeer::rmMsg({1}), 2, 0, &vipr_evt_bad_rmpolrts_lcm},
      {"change to the uplink", VsaPeer::changeMsg(one[0]), 1, 0, &vipr_evt_bad_change_polrts_lcm},
      {"set from another index", VsaPeer::setMsg(one), 0, 1, &vipr_evt_bad_setpolrts_msg},
      {"remove from another index", VsaPeer::rmMsg({1}), 0, 1, &vipr_evt_bad_rmpolrts_msg},
      {"change from another index", VsaPeer::changeMsg(one[0]), 0, 1, &vipr_evt_bad_change_polrts_msg},
      {"set short of its second entry", shortSet, 0, 0, &vipr_evt_bad_lcm},
      {"remove short of its second id", shortRm, 0, 0, &vipr_evt_bad_lcm},
      {"change short of its entry", shortChange, 0, 0, &vipr_evt_bad_lcm},
  };
  VsaRouter v;
  ASSERT_NE(v.vsa.dnlink(), nullptr);
  const LayerIfIndex own = v.vsa.dnlink()->lif_remIf, layer = v.layerIndex();
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.name);
    // One router serves all cases, so events and acknowledgements are compared with their counts
    // before each message.
    const size_t events = v.events(*c.event), acks = v.vsa.acks().size();
    // The wrong destinations keep the upper half of the layer's own index and change only the
    // interface part, so they differ from a good message in nothing but the interface.
    const LayerIfIndex to = c.to == 0 ? own : c.to == 1 ? lii_make(layer >> 16, lifid_make(LIF_UPLINK, 1))
                                                        : lii_make(layer >> 16, lifid_make(LIF_DNLINK, 99));
    v.vsa.send(c.msg, to, c.from ? v.vsa.dnlink()->lif_ifIndex + 1 : 0);
    EXPECT_EQ(v.events(*c.event), events + 1);
    EXPECT_EQ(v.vsa.acks().size(), acks);
    EXPECT_TRUE(v.addrs().empty());
  }
}

TEST(ViprVsaPolicies, APolicyFromAnotherProcessWithTheLowerIndexIsDropped) {
  VsaRouter v;
  ASSERT_NE(v.vsa.dnlink(), nullptr);
  std::vector<uint8_t> m = VsaPeer::setMsg({{1, ip4(10, 5, 0, 1), kMask24}});
  // Destination and source are exactly those of a good message, which leaves the sending process
  // as the only thing wrong.
  put32(m.data(), vipr::kLcmDest, v.vsa.dnlink()->lif_remIf);
  put32(m.data(), vipr::kLcmSource, v.vsa.dnlink()->lif_ifIndex);
  ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(m.size()), vipr::kSetPolRts);
  // The first four bytes of a signal hold its number, which alloc has already set, so the copy
  // starts behind them.
  std::copy(m.begin() + 4, m.end(), ose::bytes(s) + 4);
  // Sending gives the signal to the receiver, so it must not be touched or freed here afterwards.
  ose::send(&s, v.ip);
  v.b.k.run_for(100);
  // The same event as for a wrong source index: the router checks which process sent the message
  // as well as the index it claims.
  EXPECT_EQ(v.events(vipr_evt_bad_setpolrts_msg), 1u);
  EXPECT_TRUE(v.vsa.acks().empty());
  EXPECT_TRUE(v.addrs().empty());
}

}  // namespace
