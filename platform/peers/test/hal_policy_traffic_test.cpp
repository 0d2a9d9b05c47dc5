// The simulated hardware's policy tables at work: packets routed between two
// VLAN interfaces, or handed up, against the rules the policy service holds
// for the interface they came in by and the one they leave by.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hal_entries.h"
#include "ose/wire.h"
#include "peers/hal_agent.h"
#include "peers/recorder.h"

using namespace ose;
using namespace peers;

namespace {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

using peers_test::host;
using peers_test::if_of;
using peers_test::ip4;
using peers_test::vlan_if;
const Mac kRouter{0x02, 0xAA, 0, 0, 0, 1};

constexpr uint32_t kH10 = ip4(10, 1, 10, 5), kH20 = ip4(10, 1, 20, 7), kGw20 = ip4(10, 1, 20, 9),
                   kRouter10 = ip4(10, 1, 10, 1);
// The IP interfaces' own indexes, as the router registers them on vlan.10 and vlan.20.
constexpr uint32_t kIp10 = 0x40010001, kIp20 = 0x40010002, kIpPort2 = 0x40010003;
constexpr uint8_t kIcmp = 1, kTcp = 6, kUdp = 17;

// A policy record, any packet by default; each call narrows or sets it.
struct Rule {
  std::array<uint8_t, 64> b{};
  Rule() {
    wire::put32(b.data(), 4, 0xFFFFFFFF);
    wire::put32(b.data(), 12, 0xFFFFFFFF);
    b[53] = 0xFF;
  }
  Rule& src(uint32_t low, uint32_t high) { return range(0, low, high); }
  Rule& dst(uint32_t low, uint32_t high) { return range(8, low, high); }
  Rule& in(uint32_t ifIndex) { return word(16, ifIndex); }
  Rule& out(uint32_t ifIndex) { return word(20, ifIndex); }
  Rule& deny() {
    b[36] = 1;
    return *this;
  }
  Rule& route(uint32_t nextHop) { return word(32, 2).word(36, nextHop); }
  Rule& kind(uint32_t k) { return word(48, k); }
  Rule& proto(uint8_t low, uint8_t high) {
    b[52] = low;
    b[53] = high;
    return *this;
  }
  // Protocol and the first two payload bytes under their masks.
  Rule& payload(uint8_t p, uint8_t mask1, uint8_t value1, uint8_t mask2 = 0, uint8_t value2 = 0) {
    proto(p, p).kind(1);
    b[54] = mask1;
    b[55] = value1;
    b[56] = mask2;
    b[57] = value2;
    return *this;
  }
  Rule& ports(bool tcp, uint16_t srcLow, uint16_t srcHigh, uint16_t dstLow, uint16_t dstHigh,
              bool established = false) {
    kind(tcp ? 3 : 2);
    b[24] = 0x11;
    for (auto [at, v] : {std::pair{52, srcLow}, {54, srcHigh}, {56, dstLow}, {58, dstHigh}})
      wire::put16(b.data(), at, v);
    b[60] = established;
    return *this;
  }
  Rule& range(size_t at, uint32_t low, uint32_t high) { return word(at, low).word(at + 4, high); }
  Rule& word(size_t at, uint32_t v) {
    wire::put32(b.data(), at, v);
    return *this;
  }
};
// The lab's three rules on vlan.10 inbound: deny ICMP from the VLAN 10 host to
// the VLAN 20 host, permit everything, and the list's last deny-everything.
Rule deny_pings() { return Rule().in(vlan_if(10)).src(kH10, kH10).dst(kH20, kH20).payload(kIcmp, 0, 0).deny(); }

// An IPv4 packet: the header (total length = header and transport part
// unless given), then the transport part; `frag` is the flags and offset word.
struct Packet {
  uint32_t src = kH10, dst = kH20;
  uint8_t proto = kIcmp;
  Bytes l4 = {8, 0, 0, 0, 0, 1, 0, 1};  // an echo request
  uint8_t ttl = 64, ihl = 5;
  int totalLength = -1;
  uint16_t frag = 0;
  Bytes bytes() const {
    Bytes p(20, 0);
    p[0] = static_cast<uint8_t>(0x40 | ihl);
    wire::put16(p.data(), 2, static_cast<uint16_t>(totalLength < 0 ? 20 + l4.size() : totalLength));
    wire::put16(p.data(), 6, frag);
    p[8] = ttl;
    p[9] = proto;
    wire::put32(p.data(), 12, src);
    wire::put32(p.data(), 16, dst);
    uint32_t sum = 0;
    for (size_t i = 0; i < 20; i += 2) sum += wire::get16(p.data(), i);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    wire::put16(p.data(), 10, static_cast<uint16_t>(~sum));
    p.insert(p.end(), l4.begin(), l4.end());
    return p;
  }
};
Packet ping(uint32_t dst = kH20) { return Packet{.dst = dst}; }
// UDP or TCP from port 40000 to `port`; TCP with these flags in a 20-byte header.
Packet udp(uint16_t port) {
  return Packet{.proto = kUdp, .l4 = {0x9C, 0x40, uint8_t(port >> 8), uint8_t(port), 0, 8, 0, 0}};
}
Packet tcp(uint16_t port, uint8_t flags = 0x02) {
  Bytes h(20, 0);
  wire::put16(h.data(), 0, 40000);
  wire::put16(h.data(), 2, port);
  h[12] = 0x50;
  h[13] = flags;
  return Packet{.proto = kTcp, .l4 = h};
}
constexpr uint8_t kSyn = 0x02, kAck = 0x10;

// What became of a packet: the port it left by and the MAC it went to, or
// the reason it went up with; neither: dropped.
struct Fate {
  uint32_t port = 0;
  Mac to{};
  uint32_t reason = 0;
  bool operator==(const Fate&) const = default;
};
const Fate kDropped{};
Fate forwarded(uint32_t port, const Mac& to) { return {port, to, 0}; }
Fate up(uint32_t reason) { return {0, {}, reason}; }
const Fate kToH20 = forwarded(5, host(7));
std::ostream& operator<<(std::ostream& o, const Fate& f) {
  return o << "port " << f.port << " mac ..." << int(f.to[5]) << " reason " << f.reason;
}

// Virtual router 0 on VLAN 10 (port 1, its host 10.1.10.5), VLAN 20 (port
// 5 with the host 10.1.20.7, port 6 with a gateway 10.1.20.9) and port 2 in
// no VLAN, whose packets the router routes itself; the
// router MAC on every port, the forwarding and ARP entries the router
// programs and the router's own address on VLAN 10; its rules go to the
// policy service as the router sends them.
struct PolicyTraffic : ::testing::Test {
  Kernel k{KernelConfig{.system_name = "rack_1", .echo_errors = false}};
  HalAgent hal{k, boards::talvern(), ""};
  Recorder ip0{k, "ip.0"}, router{k, "acl.0"};
  std::vector<std::pair<uint32_t, Bytes>> out;  // port, frame it sent

  PolicyTraffic() {
    HalState& hw = hal.state();
    for (uint32_t n : {1u, 2u, 5u, 6u}) {
      HalPort& p = hw.ports[n - 1];
      p.ifIndex = if_of(n);
      p.enabled = true;
      p.link = 1;
      hw.portOfIf[p.ifIndex] = n;
      wire::put32(p.config.data(), 36, n == 1 ? 10 : 20);
      std::copy(kRouter.begin(), kRouter.end(), p.config.begin() + 16);
      hal.set_wire(n, [this, n](const uint8_t* f, size_t size) { out.emplace_back(n, Bytes(f, f + size)); });
    }
    for (auto [id, ports] : {std::pair{10u, std::vector{1u}}, {20u, std::vector{5u, 6u}}}) {
      hw.vlan_add(vlan_if(id), id).option1 = 1;
      for (uint32_t n : ports) {
        HalVlanMember* m = hw.member_add(vlan_if(id), if_of(n));
        m->flag = 1;
        m->learning = m->forwarding = 1;
      }
    }
    hw.ipIfs[{0, vlan_if(10)}] = HalIpIf{kIp10, 1, 1500, 0};
    hw.ipIfs[{0, vlan_if(20)}] = HalIpIf{kIp20, 1, 1500, 0};
    hw.ipIfs[{0, if_of(2)}] = HalIpIf{kIpPort2, 1, 1500, 0};
    peers_test::program_route(hw, 0, ip4(10, 1, 10, 0), 24, 0, vlan_if(10));
    peers_test::program_route(hw, 0, ip4(10, 1, 20, 0), 24, 0, vlan_if(20));
    peers_test::program_route(hw, 0, kRouter10, 32, 0, 0);
    peers_test::program_arp(hw, 0, kH10, vlan_if(10), host(5));
    peers_test::program_arp(hw, 0, kH20, vlan_if(20), host(7));
    peers_test::program_arp(hw, 0, kGw20, vlan_if(20), host(9));
    hal.learn(host(7), 20, if_of(5));
    hal.learn(host(9), 20, if_of(6));
    hal.set_download_polls(0);
  }

  // A request to the policy agent from the router's process, or from another.
  std::optional<Reply> ask(SIGSELECT no, uint32_t size, const std::function<void(uint8_t*)>& fill) {
    return ask(router, no, size, fill);
  }
  std::optional<Reply> ask(Recorder& from, SIGSELECT no, uint32_t size, const std::function<void(uint8_t*)>& fill) {
    std::vector<uint8_t> b(size, 0);
    wire::put32(b.data(), 0, no);
    fill(b.data());
    from.send(hal.pid("HALAGENT_POLICY"), b);
    return from.wait_for(no + 1);
  }
  // The rule's handle, 0 when refused.
  uint32_t add(const Rule& r, Recorder* from = nullptr) {
    auto reply = ask(from ? *from : router, 0x12E0, 116, [&](uint8_t* b) { std::copy(r.b.begin(), r.b.end(), b + 36); });
    return reply && reply->u8(12) == 0 ? reply->u32(108) : 0;
  }
  std::vector<uint32_t> add(const std::vector<Rule>& rules, Recorder* from = nullptr) {
    std::vector<uint32_t> handles;
    for (const Rule& r : rules) handles.push_back(add(r, from));
    return handles;
  }
  void bracket(bool start, Recorder* from = nullptr) {
    ASSERT_TRUE(ask(from ? *from : router, 0x12E4, 40, [&](uint8_t* b) { b[halw::kDownloadStart] = start; }));
  }
  uint64_t query(uint32_t handle) {
    auto r = ask(0x12E6, 48, [&](uint8_t* b) { wire::put32(b, 28, handle); });
    return r && r->u8(12) == 0 ? (uint64_t{r->u32(40)} << 32) | r->u32(44) : ~uint64_t{0};
  }
  uint64_t hits(uint32_t handle) { return hal.state().rules.at(handle).hits(); }
  std::vector<uint64_t> hits(const std::vector<uint32_t>& handles) {
    std::vector<uint64_t> n;
    for (uint32_t h : handles) n.push_back(hits(h));
    return n;
  }

  // The packet from the VLAN 10 host to the router MAC, arriving at port 1
  // (cut to `cut` bytes when given), or at another port.
  Fate send(const Packet& p, size_t cut = 0, uint32_t port = 1) {
    const Mac from = host(5);
    Bytes f(14);
    std::copy(kRouter.begin(), kRouter.end(), f.begin());
    std::copy(from.begin(), from.end(), f.begin() + 6);
    wire::put16(f.data(), 12, 0x0800);
    const Bytes ip = p.bytes();
    f.insert(f.end(), ip.begin(), ip.end());
    if (cut) f.resize(14 + cut);
    out.clear();
    hal.receive(port, f.data(), f.size());
    k.run();
    Fate fate;
    if (auto u = ip0.wait_for(halw::kPacket, 0)) fate.reason = u->u32(24);
    EXPECT_LE(out.size(), 1u);
    if (!out.empty()) {
      fate.port = out[0].first;
      std::copy(out[0].second.begin(), out[0].second.begin() + 6, fate.to.begin());
    }
    return fate;
  }
};

// One rule, denying, on vlan.10 inbound: the packet is dropped exactly when
// the rule matches it, and the rule counts it.
TEST_F(PolicyTraffic, ADenyRuleDropsExactlyThePacketsItsFieldsMatch) {
  struct Case {
    const char* what;
    Rule rule;
    Packet packet;
    bool matches;
  };
  const Rule in10 = Rule().in(vlan_if(10)).deny();
  const Case cases[] = {
      {"any packet", in10, ping(), true},
      {"the interface named by its IP interface's index", Rule().in(kIp10).deny(), ping(), true},
      {"another interface's inbound rule", Rule(in10).in(vlan_if(20)), ping(), false},
      {"an inbound rule that names the interface it leaves by too", Rule(in10).out(vlan_if(20)), ping(), true},
      {"one that names another interface to leave by", Rule(in10).out(vlan_if(10)), ping(), false},
      {"the source in its range", Rule(in10).src(ip4(10, 1, 10, 0), kH10), ping(), true},
      {"the source past its range", Rule(in10).src(ip4(10, 1, 10, 6), ip4(10, 1, 10, 9)), ping(), false},
      {"the destination its single address", Rule(in10).dst(kH20, kH20), ping(), true},
      {"another destination", Rule(in10).dst(kH20 + 1, kH20 + 1), ping(), false},
      {"a protocol range holding ICMP", Rule(in10).proto(0, 1), ping(), true},
      {"a protocol range without it", Rule(in10).proto(2, 255), ping(), false},
      {"ICMP echo by its type", Rule(in10).payload(kIcmp, 0xFF, 8), ping(), true},
      {"an echo reply is not an echo", Rule(in10).payload(kIcmp, 0xFF, 8), Packet{.l4 = {0, 0, 0, 0}}, false},
      {"a code under its mask", Rule(in10).payload(kIcmp, 0xFF, 3, 0x0F, 3), Packet{.l4 = {3, 0x13, 0, 0}}, true},
      {"a code off its mask", Rule(in10).payload(kIcmp, 0xFF, 3, 0x0F, 3), Packet{.l4 = {3, 0x14, 0, 0}}, false},
      {"payload bytes of another protocol", Rule(in10).payload(kUdp, 0xFF, 8), ping(), false},
      {"UDP to its port", Rule(in10).ports(false, 0, 0xFFFF, 53, 53), udp(53), true},
      {"UDP to another port", Rule(in10).ports(false, 0, 0xFFFF, 53, 53), udp(54), false},
      {"TCP against a UDP rule", Rule(in10).ports(false, 0, 0xFFFF, 53, 53), tcp(53), false},
      {"UDP from a port below the source range", Rule(in10).ports(false, 40001, 0xFFFF, 0, 0xFFFF), udp(53), false},
      {"TCP in its port range", Rule(in10).ports(true, 40000, 40000, 1, 1023), tcp(80), true},
      {"established: a segment with ACK", Rule(in10).ports(true, 0, 0xFFFF, 80, 80, true), tcp(80, kAck), true},
      {"established: a bare SYN", Rule(in10).ports(true, 0, 0xFFFF, 80, 80, true), tcp(80, kSyn), false},
      {"a match kind the hardware does not know", Rule(in10).kind(9), ping(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t h = add(c.rule);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(send(c.packet), c.matches ? kDropped : kToH20);
    EXPECT_EQ(hits(h), c.matches ? 1u : 0u);
    hal.state().rules.erase(h);
  }
}

// A field the rule constrains is read only within the packet: its total
// length or the bytes that came, whichever ends first, and never behind the
// first fragment; a field the rule leaves open needs no bytes.
TEST_F(PolicyTraffic, ARuleNeverMatchesOnFieldsPastThePacketsEnd) {
  struct Case {
    const char* what;
    Rule rule;
    Packet packet;
    size_t cut;  // the IP bytes that arrive, 0: all
    Fate fate;
  };
  const Rule dns = Rule().in(vlan_if(10)).ports(false, 0, 0xFFFF, 53, 53).deny();
  Packet shortUdp = udp(53);
  shortUdp.totalLength = 22;  // the source port only; the destination's bytes follow as padding
  Packet fragment = udp(53);
  fragment.frag = 1;  // 8 bytes in
  Packet firstFragment = udp(53);
  firstFragment.frag = 0x2000;  // more fragments follow
  Packet bareEcho = ping();
  bareEcho.l4.clear();
  const Case cases[] = {
      {"the port within the total length", dns, udp(53), 0, kDropped},
      {"the port past the total length, in the padding", dns, shortUdp, 0, kToH20},
      {"the port past the bytes that came", dns, udp(53), 23, kToH20},
      {"the port behind the first fragment", dns, fragment, 0, kToH20},
      {"the first fragment", dns, firstFragment, 0, kDropped},
      {"an ICMP type without the ICMP header", Rule().in(vlan_if(10)).payload(kIcmp, 0xFF, 8).deny(), bareEcho, 0,
       kToH20},
      {"any ICMP without the ICMP header", Rule().in(vlan_if(10)).payload(kIcmp, 0, 0).deny(), bareEcho, 0, kDropped},
      {"a UDP rule of every port, a datagram without its header",
       Rule().in(vlan_if(10)).ports(false, 0, 0xFFFF, 0, 0xFFFF).deny(), Packet{.proto = kUdp, .l4 = {}}, 0, kDropped},
      {"established without the TCP flags", Rule().in(vlan_if(10)).ports(true, 0, 0xFFFF, 0, 0xFFFF, true).deny(),
       tcp(80, kAck), 20 + 13, kToH20},
      {"a header longer than the packet", Rule().in(vlan_if(10)).deny(), Packet{.ihl = 15}, 0, up(11)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t h = add(c.rule);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(send(c.packet, c.cut), c.fate);
    EXPECT_EQ(hits(h), c.fate == kDropped ? 1u : 0u);
    hal.state().rules.erase(h);
  }
}

// Tables of rules as the router installs them, each ending with its list's
// deny-everything rule: what becomes of each packet in turn, and the hits
// each rule counted.
TEST_F(PolicyTraffic, TheFirstMatchingRuleOfATableDecidesAndCountsTheHit) {
  const Rule permitAll = Rule().in(vlan_if(10)), denyAll = Rule().in(vlan_if(10)).deny();
  struct Case {
    const char* what;
    std::vector<Rule> rules;
    std::vector<std::pair<Packet, Fate>> packets;
    std::vector<uint64_t> hits;
    uint32_t port = 1;  // where the packets arrive
  };
  const Case cases[] = {
      {"denying pings from one VLAN's host to the other's, permitting the rest",
       {deny_pings(), permitAll, denyAll},
       {{ping(), kDropped}, {udp(53), kToH20}, {tcp(80), kToH20}, {ping(), kDropped}},
       {2, 2, 0}},
      {"a permit-everything rule ahead of the denial",
       {permitAll, deny_pings(), denyAll},
       {{ping(), kToH20}, {udp(53), kToH20}},
       {2, 0, 0}},
      {"the last rule alone: nothing passes, for the router's own address neither",
       {denyAll},
       {{ping(), kDropped}, {ping(kRouter10), kDropped}},
       {2}},
      {"a permitted packet for the router goes up", {deny_pings(), permitAll, denyAll}, {{ping(kRouter10), up(11)}},
       {0, 1, 0}},
      {"another interface's inbound table leaves it alone",
       {Rule().in(vlan_if(20)).deny()},
       {{ping(), kToH20}},
       {0}},
      {"the table of the interface it leaves by drops it there",
       {Rule().out(vlan_if(20)).payload(kIcmp, 0, 0).deny(), Rule().out(vlan_if(20))},
       {{ping(), kDropped}, {udp(53), kToH20}, {ping(kRouter10), up(11)}},
       {1, 1}},
      {"and before it asks the router for a next hop's address",
       {Rule().out(vlan_if(20)).deny()},
       {{ping(ip4(10, 1, 20, 8)), kDropped}},
       {1}},
      {"a route rule sends UDP to its next hop, the rest as routed",
       {Rule().in(vlan_if(10)).ports(false, 0, 0xFFFF, 0, 0xFFFF).route(kGw20), permitAll},
       {{udp(53), forwarded(6, host(9))}, {ping(), kToH20}},
       {1, 1}},
      {"a route rule without a next hop routes as the forwarding entries say",
       {Rule().in(vlan_if(10)).route(0)},
       {{udp(53), kToH20}},
       {1}},
      {"rules naming the interface by either index make one table, in add order",
       {Rule().in(kIp10), deny_pings(), Rule().in(kIp10).deny()},
       {{ping(), kToH20}},
       {1, 0, 0}},
      {"and the other way round",
       {Rule().in(vlan_if(10)).payload(kIcmp, 0, 0), Rule().in(kIp10).deny()},
       {{ping(), kToH20}, {udp(53), kDropped}},
       {1, 1}},
      {"a port's table drops what it denies before it goes up",
       {deny_pings().in(if_of(2)), Rule().in(if_of(2))},
       {{ping(), kDropped}, {udp(53), up(11)}},
       {1, 1},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> handles = add(c.rules);
    for (const auto& [packet, fate] : c.packets) EXPECT_EQ(send(packet, 0, c.port), fate);
    EXPECT_EQ(hits(handles), c.hits);
    for (uint32_t h : handles) hal.state().rules.erase(h);
  }
}

// Rules sent inside the router's download bracket wait for the download: a
// packet passes while they are held or being applied, and is dropped once
// they are applied; the rules of a failed download never act.
TEST_F(PolicyTraffic, RulesActOnlyOnceTheirDownloadIsApplied) {
  hal.set_download_polls(1);
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failed" : "applied");
    if (fails) hal.fail_downloads();
    bracket(true);
    add(std::vector<Rule>{deny_pings(), Rule().in(vlan_if(10)).deny()});
    EXPECT_EQ(send(ping()), kToH20);  // held
    bracket(false);
    EXPECT_EQ(send(ping()), kToH20);  // being applied
    ASSERT_TRUE(ask(0x12E8, halw::kLastFailed + 4, [](uint8_t*) {}));
    EXPECT_EQ(send(ping()), fails ? kToH20 : kDropped);
    hal.state().rules.clear();
  }
}

// However rules go - removed, their download failed, held when the policy
// agent died, or added by an ended process whose router another took over -
// they leave every table: the packets they met pass again, and rules added
// afterwards act.
TEST_F(PolicyTraffic, RulesGoneByAnyRoadNoLongerMeetPackets) {
  // Inbound by the IP interface's index, outbound by the VLAN's, and one
  // sending the packet to the control processor.
  const std::vector<Rule> rules = {Rule().in(kIp10).deny(), Rule().out(vlan_if(20)).deny(),
                                   Rule().dst(kH20, kH20).word(32, 3)};
  const std::vector<uint8_t> realm = [] {
    std::vector<uint8_t> b(48, 0);
    wire::put32(b.data(), 0, 0x1154);
    wire::put32(b.data(), 36, vlan_if(10));
    return b;
  }();
  auto take_realm = [&](Recorder& from) {
    from.send(hal.pid("HALAGENT_POLICY"), realm);
    auto r = from.wait_for(0x1155);
    ASSERT_TRUE(r && r->u8(12) == 0);
  };
  using Adder = std::unique_ptr<Recorder>;
  struct Road {
    const char* what;
    bool held;  // added inside the router's bracket
    std::function<void(Adder&, const std::vector<uint32_t>&)> remove;
  };
  const Road roads[] = {
      {"removed", false,
       [&](Adder& from, const std::vector<uint32_t>& handles) {
         for (uint32_t h : handles) {
           auto r = ask(*from, 0x12E2, 37, [&](uint8_t* b) { wire::put32(b, 32, h); });
           ASSERT_TRUE(r && r->u8(12) == 0);
         }
       }},
      {"their download failed", true,
       [&](Adder& from, const std::vector<uint32_t>&) {
         hal.fail_downloads();
         bracket(false, from.get());
       }},
      {"held when the policy agent died", true,
       [&](Adder&, const std::vector<uint32_t>&) {
         hal.kill("HALAGENT_POLICY");
         hal.restart("HALAGENT_POLICY");
         k.run();
       }},
      {"their process ended and another took the router over", false,
       [&](Adder& from, const std::vector<uint32_t>&) {
         from.reset();
         k.run();
         Recorder successor{k, "ip.9"};
         take_realm(successor);
       }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    Adder from = std::make_unique<Recorder>(k, "ip.8");
    take_realm(*from);
    if (road.held) bracket(true, from.get());
    const std::vector<uint32_t> handles = add(rules, from.get());
    ASSERT_EQ(hal.state().rules.size(), rules.size());
    if (!road.held) {
      EXPECT_EQ(send(ping()), kDropped);
    }
    road.remove(from, handles);
    EXPECT_TRUE(hal.state().rules.empty());
    EXPECT_TRUE(hal.state().policy_tables().empty());
    EXPECT_EQ(send(ping()), kToH20);
    // The tables fill again: each rule alone does what it says.
    for (auto [rule, fate] : {std::pair{rules[0], kDropped}, {rules[1], kDropped}, {rules[2], up(11)}}) {
      const uint32_t h = add(rule);
      EXPECT_EQ(send(ping()), fate);
      hal.state().rules.erase(h);
    }
    EXPECT_EQ(send(ping()), kToH20);
    hal.state().realms.clear();
  }
}

// The hits the traffic made are what the hit query answers and what the
// console shows in the interface's table, by the name of the interface the
// IP interface stands on.
TEST_F(PolicyTraffic, TheHitQueryAndTheConsoleShowTheCountsTrafficMade) {
  // The router names the interface by its IP interface's index.
  std::vector<uint32_t> h = add({deny_pings().in(kIp10), Rule().in(kIp10), Rule().in(kIp10).deny()});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(send(ping()), kDropped);
  EXPECT_EQ(send(udp(53)), kToH20);
  EXPECT_EQ(query(h[0]), 3u);
  EXPECT_EQ(query(h[1]), 1u);
  std::string text = hal.show("rules", [](uint32_t i) { return i == vlan_if(10) ? std::string("vlan.10") : "?"; });
  const std::string table = "table vlan.10 inbound\n";
  const size_t at = text.find(table);
  ASSERT_NE(at, std::string::npos) << text;
  const size_t deny = text.find(" deny payload 00/00 00/00 hits=3\n", at),
               permit = text.find(" permit hits=1\n", at), last = text.find(" deny hits=0\n", at);
  EXPECT_LT(deny, permit) << text;
  EXPECT_LT(permit, last) << text;
  EXPECT_NE(last, std::string::npos) << text;
  EXPECT_NE(text.find("src=10.1.10.5-10.1.10.5 dst=10.1.20.7-10.1.20.7 proto=1-1 "), std::string::npos) << text;
}

}  // namespace
