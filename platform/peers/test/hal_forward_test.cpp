// The simulated hardware's layer-2 switching: VLAN classification, learning,
// forwarding and flooding with tags, the members' learning and forwarding
// flags, aggregation groups, and what goes up to the control processor.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "hal_entries.h"
#include "handed_up.h"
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
constexpr uint32_t member_if(uint32_t id, uint32_t n) { return vlan_if(id) | 0x1000 | n; }
constexpr uint32_t kLag = 0x60010000;
constexpr int kUntagged = -1;

const Mac kBroadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kBpdu{0x01, 0x80, 0xC2, 0, 0, 0},
    kLacp{0x01, 0x80, 0xC2, 0, 0, 2}, kGroup{0x01, 0, 0x5E, 0, 0, 7}, kRouter{0x02, 0xAA, 0, 0, 0, 1},
    kVrrpGroup{0x01, 0, 0x5E, 0, 0, 0x12};
constexpr Mac virtual_mac(uint8_t vrid) { return {0, 0, 0x5E, 0, 1, vrid}; }

// A frame from `src` to `dst`, with an 802.1Q tag control word unless untagged.
Bytes eth(const Mac& dst, const Mac& src, int tci = kUntagged, uint16_t type = 0x88B5, size_t payload = 46) {
  Bytes f(dst.begin(), dst.end());
  f.insert(f.end(), src.begin(), src.end());
  auto put16 = [&](uint16_t v) {
    f.push_back(static_cast<uint8_t>(v >> 8));
    f.push_back(static_cast<uint8_t>(v));
  };
  if (tci != kUntagged) {
    put16(0x8100);
    put16(static_cast<uint16_t>(tci));
  }
  put16(type);
  for (size_t i = 0; i < payload; ++i) f.push_back(static_cast<uint8_t>(i));
  return f;
}

struct Member {
  uint32_t lower;
  bool tagged, learning, forwarding;
};

// Ports 1 to 8 running with their link up, each wired to a recorder of what it
// sends; VLANs and groups programmed into the hardware directly.
struct Switch {
  Kernel k{KernelConfig{.system_name = "rack_1", .echo_errors = false}};
  HalAgent hal{k, boards::talvern(), ""};
  Recorder vlan0{k, "vlan.0"}, ip0{k, "ip.0"}, vlan2{k, "vlan.2"}, ip2{k, "ip.2"};
  std::vector<std::pair<uint32_t, Bytes>> out;  // port, frame it sent

  Switch() {
    HalState& hw = hal.state();
    for (uint32_t n = 1; n <= 8; ++n) {
      HalPort& p = hw.ports[n - 1];
      p.ifIndex = if_of(n);
      p.enabled = true;
      p.link = 1;
      hw.portOfIf[p.ifIndex] = n;
      hal.set_wire(n, [this, n](const uint8_t* f, size_t size) { out.emplace_back(n, Bytes(f, f + size)); });
    }
  }
  void default_vlan(uint32_t port, uint32_t id, const Mac& routerMac = {}) {
    HalPort& p = hal.state().ports[port - 1];
    wire::put32(p.config.data(), 36, id);
    std::copy(routerMac.begin(), routerMac.end(), p.config.begin() + 16);
  }
  void add_vlan(uint32_t id, uint32_t vRouter, std::vector<Member> members) {
    HalVlan& v = hal.state().vlan_add(vlan_if(id), id);
    v.vRouter = vRouter;
    v.option1 = 1;  // learning
    uint32_t n = 1;
    for (const Member& m : members) {
      HalVlanMember* hm = hal.state().member_add(vlan_if(id), m.lower);
      hm->memberIfIndex = member_if(id, n++);
      hm->flag = !m.tagged;
      hm->learning = m.learning;
      hm->forwarding = m.forwarding;
    }
  }
  void add_lag(std::vector<std::pair<uint32_t, HalLagMember>> members) {
    hal.state().lag_add(kLag).enabled = true;
    for (auto [port, m] : members) ASSERT_TRUE(hal.state().lag_member_add(kLag, if_of(port), m));
  }
  // The ports a frame arriving at `port` leaves by, with what each sent.
  std::map<uint32_t, Bytes> arrive(uint32_t port, const Bytes& f) {
    out.clear();
    hal.receive(port, f.data(), f.size());
    k.run();
    std::map<uint32_t, Bytes> sent;
    for (auto& [p, frame] : out) EXPECT_TRUE(sent.emplace(p, frame).second) << "port " << p << " sent twice";
    return sent;
  }
  HalVlanMember& member(uint32_t id, uint32_t lower) { return hal.state().vlans.at(vlan_if(id)).members.at(lower); }
};

// VLAN 10: ports 1 and 2 untagged, 3 tagged, 4 tagged but blocking, the
// group of ports 6 and 7 untagged (6 its flood port); VLAN 20: port 3 tagged,
// port 5 untagged. Port 3's untagged frames are discarded.
struct TwoVlans : Switch {
  TwoVlans() {
    for (uint32_t p : {1u, 2u, 4u, 6u, 7u}) default_vlan(p, 10);
    default_vlan(3, 4095);
    default_vlan(5, 20);
    add_lag({{6, {1, true}}, {7, {1, false}}});
    add_vlan(10, 0,
             {{if_of(1), false, true, true}, {if_of(2), false, true, true}, {if_of(3), true, true, true},
              {if_of(4), true, false, false}, {kLag, false, true, true}});
    add_vlan(20, 2, {{if_of(3), true, true, true}, {if_of(5), false, true, true}});
  }
};

// A member the agent has just added neither learns nor forwards: its port
// takes part only once the VLAN process has set its learning and forwarding.
TEST(HalSwitching, AFreshMemberNeitherLearnsNorForwardsBeforeItIsSet) {
  Switch s;
  HalState& hw = s.hal.state();
  for (uint32_t p : {1u, 2u}) s.default_vlan(p, 10);
  hw.vlan_add(vlan_if(10), 10).option1 = 1;
  for (uint32_t p : {1u, 2u}) hw.member_add(vlan_if(10), if_of(p))->flag = 1;
  EXPECT_TRUE(s.arrive(1, eth(kBroadcast, host(1))).empty());
  EXPECT_EQ(hw.unicast.count(HalMac{host(1), 10}), 0u);
  for (uint32_t p : {1u, 2u}) {
    s.member(10, if_of(p)).learning = 1;
    s.member(10, if_of(p)).forwarding = 1;
  }
  EXPECT_EQ(s.arrive(1, eth(kBroadcast, host(1))).count(2), 1u);
  EXPECT_EQ(hw.unicast.count(HalMac{host(1), 10}), 1u);
}

// Frames in order (each case may rely on what the ones before it taught the
// table) and the ports they leave by, tagged with that control word or not.
TEST(HalSwitching, FramesGoToTheirVlansMembersTaggedAsEachMemberIs) {
  TwoVlans s;
  HalState& hw = s.hal.state();
  hw.unicast[HalMac{host(9), 10}] = HalMacEntry{0x8002, 0x8002, false};  // static, on port 2
  hw.multicast[HalMac{kGroup, 10}] = HalMacEntry{0x8003, 0x8003, false};
  struct Out {
    uint32_t port;
    int tci;
  };
  struct Case {
    const char* what;
    uint32_t port;
    Mac dst, src;
    int tci;
    std::vector<Out> out;
  };
  for (const Case& c : {
           Case{"an unknown destination floods the VLAN's other forwarding members", 1, host(2), host(1), kUntagged,
                {{2, kUntagged}, {3, 10}, {6, kUntagged}}},
           Case{"the answer goes to the port the source was learned on", 2, host(1), host(2), kUntagged,
                {{1, kUntagged}}},
           Case{"a tagged frame leaves an untagged member without its tag", 3, host(2), host(3), 10, {{2, kUntagged}}},
           Case{"and the way back gets the tag", 2, host(3), host(2), kUntagged, {{3, 10}}},
           Case{"a broadcast floods", 2, kBroadcast, host(2), kUntagged, {{1, kUntagged}, {3, 10}, {6, kUntagged}}},
           Case{"a priority-tagged frame joins the default VLAN and keeps its priority", 1, kBroadcast, host(1), 0xA000,
                {{2, kUntagged}, {3, 0xA00A}, {6, kUntagged}}},
           Case{"the priority stays on a tagged member", 3, kBroadcast, host(3), 0x600A,
                {{1, kUntagged}, {2, kUntagged}, {6, kUntagged}}},
           Case{"VLAN 20 reaches its own members only", 3, kBroadcast, host(3), 20, {{5, kUntagged}}},
           Case{"the same address is another station in another VLAN", 5, host(3), host(5), kUntagged, {{3, 20}}},
           Case{"untagged on a port whose default VLAN is the discard VLAN", 3, kBroadcast, host(3), kUntagged, {}},
           Case{"tagged for a VLAN the port is not in", 1, kBroadcast, host(1), 20, {}},
           Case{"tagged for a VLAN that does not exist", 3, kBroadcast, host(3), 30, {}},
           Case{"a member that does not forward takes nothing in", 4, kBroadcast, host(4), 10, {}},
           Case{"nor is its address learned", 1, host(4), host(1), kUntagged, {{2, kUntagged}, {3, 10}, {6, kUntagged}}},
           Case{"a destination on the port it came from stays there", 1, host(1), host(11), kUntagged, {}},
           Case{"a static address goes to its port", 1, host(9), host(1), kUntagged, {{2, kUntagged}}},
           Case{"and is not moved by a frame from it elsewhere", 1, kBroadcast, host(9), kUntagged,
                {{2, kUntagged}, {3, 10}, {6, kUntagged}}},
           Case{"so it still goes to its port", 3, host(9), host(3), 10, {{2, kUntagged}}},
           Case{"a static group address goes to its port", 1, kGroup, host(1), kUntagged, {{3, 10}}},
           Case{"an unknown group address floods", 1, {0x01, 0, 0x5E, 0, 0, 8}, host(1), kUntagged,
                {{2, kUntagged}, {3, 10}, {6, kUntagged}}},
           Case{"a frame to another bridge-reserved address is not forwarded", 1, kLacp, host(1), kUntagged, {}},
       }) {
    SCOPED_TRACE(c.what);
    std::map<uint32_t, Bytes> want;
    for (const Out& o : c.out) want[o.port] = eth(c.dst, c.src, o.tci);
    EXPECT_EQ(s.arrive(c.port, eth(c.dst, c.src, c.tci)), want);
  }
  // Learned on the receiving interface, in the frame's VLAN.
  const HalMacEntry& learned = hw.unicast.at(HalMac{host(3), 10});
  EXPECT_TRUE(learned.learned);
  EXPECT_EQ(learned.port, if_of(3));
  EXPECT_EQ(hw.unicast.at(HalMac{host(3), 20}).port, if_of(3));
  EXPECT_EQ(hw.unicast.count(HalMac{host(4), 10}), 0u);
  EXPECT_FALSE(hw.unicast.at(HalMac{host(9), 10}).learned);
  // Each member counts what it took in, sent out and refused.
  struct Count {
    uint32_t vlan, lower;
    uint64_t in, out, discards;
  };
  for (const Count& c : {Count{10, if_of(1), 8, 3, 1}, Count{10, if_of(3), 3, 8, 0}, Count{10, if_of(4), 0, 0, 1},
                         Count{10, kLag, 0, 7, 0}, Count{20, if_of(5), 1, 1, 0}}) {
    SCOPED_TRACE(c.lower);
    const HalVlanMember& m = s.member(c.vlan, c.lower);
    EXPECT_EQ(m.framesIn, c.in);
    EXPECT_EQ(m.framesOut, c.out);
    EXPECT_EQ(m.discards, c.discards);
  }
  // The console's view of the hardware shows them with the member's port or group.
  std::string vlans = s.hal.show("vlans");
  for (const char* line : {"vlan 10 ifIndex=0x500a0000 vSwitch=0 vRouter=0 options=1,0 members=5\n",
                           "  member lower=0x80010000 port=1 up ifIndex=0x500a1001 untagged forwarding in=8 out=3 "
                           "discards=1 tooLong=0\n",
                           "  member lower=0x80040000 port=4 up ifIndex=0x500a1004 tagged blocking in=0 out=0 "
                           "discards=1 tooLong=0\n",
                           "  member lower=0x60010000 group ifIndex=0x500a1005 untagged forwarding in=0 out=7 "
                           "discards=0 tooLong=0\n"})
    EXPECT_NE(vlans.find(line), std::string::npos) << line << vlans;
  EXPECT_NE(s.hal.show("macs").find("umac 02:00:00:00:00:03 vlan=20 value=0x8003 learned port=0x80030000\n"),
            std::string::npos);
  s.hal.state().ports[6].link = 0;
  EXPECT_EQ(s.hal.show("lags"),
            "lag ifIndex=0x60010000 enabled members=2\n  member ifIndex=0x80060000 port=6 up weight=1 flood\n"
            "  member ifIndex=0x80070000 port=7 down weight=1\n");
}

// A member's learning and forwarding follow its port state as the spanning
// tree programs it through the agent: blocking neither learns nor forwards,
// learning learns only, forwarding both.
TEST(HalSwitching, AMembersStateDecidesWhetherItLearnsAndForwards) {
  TwoVlans s;
  struct Case {
    const char* state;
    uint8_t learn, forward;
    bool learned;
    std::vector<uint32_t> flooded;  // by a frame from port 2
  };
  for (const Case& c : {Case{"blocking", 0, 0, false, {}}, Case{"learning", 1, 0, true, {}},
                        Case{"forwarding", 1, 1, true, {1, 3, 6}}}) {
    SCOPED_TRACE(c.state);
    s.hal.state().unicast.clear();
    Bytes set(40, 0);
    wire::put32(set.data(), 0, 0x1168);
    wire::put32(set.data(), 28, vlan_if(10));
    wire::put32(set.data(), 32, if_of(2));
    set[36] = c.learn;
    set[37] = c.forward;
    Recorder stp(s.k, "stp");
    stp.send(s.hal.pid(), set);
    ASSERT_TRUE(stp.wait_for(0x1169));
    std::vector<uint32_t> flooded;
    for (const auto& [port, f] : s.arrive(2, eth(kBroadcast, host(2)))) flooded.push_back(port);
    EXPECT_EQ(flooded, c.flooded);
    EXPECT_EQ(s.hal.state().unicast.count(HalMac{host(2), 10}), c.learned ? 1u : 0u);
    // Nothing reaches a member that does not forward either.
    std::vector<uint32_t> reached;
    for (const auto& [port, f] : s.arrive(1, eth(kBroadcast, host(1)))) reached.push_back(port);
    EXPECT_EQ(std::count(reached.begin(), reached.end(), 2u), c.forward);
  }
  // Learning off for the whole VLAN, or for the member, learns nothing.
  s.hal.state().unicast.clear();
  s.member(10, if_of(1)).learning = 0;
  s.arrive(1, eth(kBroadcast, host(1)));
  s.hal.state().vlans.at(vlan_if(20)).option1 = 0;
  s.arrive(5, eth(kBroadcast, host(5)));
  EXPECT_TRUE(s.hal.state().unicast.empty());
}

// What goes up instead of (or besides) being switched, and to which process
// and interface.
TEST(HalSwitching, ControlFramesGoUpToTheVlansProcesses) {
  TwoVlans s;
  s.default_vlan(1, 10, kRouter);
  HalState& hw = s.hal.state();
  hw.ipIfs[{0, vlan_if(10)}] = HalIpIf{0x40010001, 1, 1500, 0};
  hw.ipIfs[{2, vlan_if(20)}] = HalIpIf{0x40020001, 1, 1500, 0};
  hw.vrids[{0, vlan_if(10), 7}] = 1;
  hw.vrids[{0, vlan_if(10), 8}] = 0;
  hw.vrids[{0, vlan_if(20), 9}] = 1;  // a router without that VLAN's interface
  struct Case {
    const char* what;
    uint32_t port;
    Bytes f;
    Recorder* to;  // null: nothing goes up
    uint32_t dest, reason, flags;
    uint8_t link;
    size_t switched;  // ports it also leaves by
  };
  for (const Case& c : {
           Case{"a BPDU to its member's VLAN interface", 1, eth(kBpdu, host(1), kUntagged, 38), &s.vlan0,
                member_if(10, 1), 0, 0, 14, 0},
           Case{"a tagged BPDU to the tag's VLAN, of its virtual router", 3, eth(kBpdu, host(3), 20, 38), &s.vlan2,
                member_if(20, 1), 0, 0, 18, 0},
           Case{"a BPDU at a member that does not forward", 4, eth(kBpdu, host(4), 10, 38), &s.vlan0,
                member_if(10, 4), 0, 0, 18, 0},
           Case{"a BPDU of a VLAN the port is not in", 5, eth(kBpdu, host(5), 10, 38), nullptr, 0, 0, 0, 0, 0},
           Case{"a BPDU on the group's flood port is the group's", 6, eth(kBpdu, host(6), kUntagged, 38), &s.vlan0,
                member_if(10, 5), 0, 0, 14, 0},
           Case{"and on its other port too", 7, eth(kBpdu, host(7), kUntagged, 38), &s.vlan0, member_if(10, 5), 0, 0,
                14, 0},
           Case{"IPv4 for the router's address", 1, eth(kRouter, host(1), kUntagged, 0x0800), &s.ip0, 0x40010001, 11,
                halw::kPktIp, 14, 0},
           Case{"ARP for the router's address", 1, eth(kRouter, host(1), kUntagged, 0x0806), &s.ip0, 0x40010001, 0,
                halw::kPktArp, 14, 0},
           Case{"broadcast ARP goes up and is flooded", 1, eth(kBroadcast, host(1), kUntagged, 0x0806), &s.ip0,
                0x40010001, 0, halw::kPktArp, 14, 3},
           Case{"tagged broadcast ARP of virtual router 2", 3, eth(kBroadcast, host(3), 20, 0x0806), &s.ip2,
                0x40020001, 0, halw::kPktArp, 18, 1},
           Case{"IPv4 to another station is switched", 1, eth(host(2), host(1), kUntagged, 0x0800), nullptr, 0, 0, 0,
                0, 3},
           Case{"the router's address is the receiving port's", 2, eth(kRouter, host(2), kUntagged, 0x0800), nullptr,
                0, 0, 0, 0, 3},
           Case{"an advertisement to the virtual routers' group goes up and is flooded", 1,
                eth(kVrrpGroup, host(1), kUntagged, 0x0800), &s.ip0, 0x40010001, 11, halw::kPktIp, 14, 3},
           Case{"and tagged, to virtual router 2", 3, eth(kVrrpGroup, host(3), 20, 0x0800), &s.ip2, 0x40020001, 11,
                halw::kPktIp, 18, 1},
           Case{"IPv4 to the virtual MAC of a VRID the interface forwards for", 1,
                eth(virtual_mac(7), host(1), kUntagged, 0x0800), &s.ip0, 0x40010001, 11, halw::kPktIp, 14, 0},
           Case{"ARP to it", 2, eth(virtual_mac(7), host(2), kUntagged, 0x0806), &s.ip0, 0x40010001, 0, halw::kPktArp,
                14, 0},
           Case{"a VRID that does not forward: switched as unknown unicast", 1,
                eth(virtual_mac(8), host(1), kUntagged, 0x0800), nullptr, 0, 0, 0, 0, 3},
           Case{"a VRID the hardware was never told of", 1, eth(virtual_mac(9), host(1), kUntagged, 0x0800), nullptr,
                0, 0, 0, 0, 3},
           Case{"a forwarding VRID of another router's interface", 5, eth(virtual_mac(9), host(5), kUntagged, 0x0800),
                nullptr, 0, 0, 0, 0, 1},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(s.arrive(c.port, c.f).size(), c.switched);
    for (Recorder* r : {&s.vlan0, &s.ip0, &s.vlan2, &s.ip2}) {
      auto up = r->wait_for(halw::kPacket, 0);
      ASSERT_EQ(up.has_value(), r == c.to);
      if (up) peers_test::expect_handed_up(*up, c.dest, c.port, c.reason, c.flags, c.link, c.f);
    }
  }
}

// A group's frames spread over its members that are up by the flow, in
// proportion to the weights; its floods leave by the flood port only; what
// arrives at any member is the group's.
TEST(HalSwitching, AGroupSpreadsItsFramesByWeightAndFloodsThroughItsFloodPort) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, HalLagMember>> members;
    std::vector<uint32_t> down;            // members whose link is down
    std::map<uint32_t, unsigned> percent;  // of 4000 flows, within 3
    uint32_t floodPort;                    // 0: floods do not leave by the group
  };
  for (const Case& c : {
           Case{"3 to 1", {{6, {3, true}}, {7, {1, false}}}, {}, {{6, 75}, {7, 25}}, 6},
           Case{"equal thirds", {{6, {1, false}}, {7, {1, true}}, {8, {1, false}}}, {}, {{6, 33}, {7, 33}, {8, 33}}, 7},
           Case{"a zero weight takes nothing", {{6, {65535, true}}, {7, {0, false}}}, {}, {{6, 100}}, 6},
           Case{"a member that is down takes nothing", {{6, {1, false}}, {7, {1, true}}, {8, {2, false}}}, {8},
                {{6, 50}, {7, 50}}, 7},
           Case{"no flood port that is up: floods stay out", {{6, {1, true}}, {7, {1, false}}}, {6}, {{7, 100}}, 0},
       }) {
    SCOPED_TRACE(c.what);
    Switch s;
    for (uint32_t p : {1u, 6u, 7u, 8u}) s.default_vlan(p, 10);
    s.add_lag(c.members);
    s.add_vlan(10, 0, {{if_of(1), false, true, true}, {kLag, true, true, true}});
    for (uint32_t p : c.down) s.hal.state().ports[p - 1].link = 0;
    // The station behind the group is learned on the group, whichever member it used.
    uint32_t member = 0;
    for (auto [port, m] : c.members)
      if (std::find(c.down.begin(), c.down.end(), port) == c.down.end()) member = port;
    s.arrive(member, eth(kBroadcast, host(200), 10));
    ASSERT_EQ(s.hal.state().unicast.at(HalMac{host(200), 10}).port, kLag);
    EXPECT_EQ(s.member(10, kLag).framesIn, 1u);
    std::map<uint32_t, unsigned> flows;
    for (unsigned i = 0; i < 4000; ++i) {
      Mac src{0x02, 1, 0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
      auto sent = s.arrive(1, eth(host(200), src));
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent.begin()->second, eth(host(200), src, 10));
      ++flows[sent.begin()->first];
      // A flow keeps to its member.
      if (i % 500 == 0) {
        EXPECT_EQ(s.arrive(1, eth(host(200), src)).begin()->first, sent.begin()->first);
      }
    }
    for (auto [port, n] : flows) {
      EXPECT_NEAR(n / 40.0, c.percent.count(port) ? c.percent.at(port) : 0, 3) << "port " << port;
    }
    for (auto [port, pc] : c.percent) EXPECT_NE(flows.count(port), 0u) << "port " << port;
    auto flooded = s.arrive(1, eth(kBroadcast, host(1)));
    std::map<uint32_t, Bytes> want;
    if (c.floodPort) want[c.floodPort] = eth(kBroadcast, host(1), 10);
    EXPECT_EQ(flooded, want);
    // Nothing goes back into the group it came from.
    EXPECT_EQ(s.arrive(member, eth(kBroadcast, host(200), 10)).size(), 1u);
  }
}

// A disabled group neither sends nor takes in; a port is in one group at most.
TEST(HalSwitching, ADisabledGroupCarriesNothing) {
  Switch s;
  for (uint32_t p : {1u, 6u, 7u}) s.default_vlan(p, 10);
  s.add_lag({{6, {1, true}}, {7, {1, false}}});
  s.add_vlan(10, 0, {{if_of(1), false, true, true}, {kLag, false, true, true}});
  EXPECT_FALSE(s.hal.state().lag_member_add(0x60020000, if_of(6), {1, false}));  // no such group
  s.hal.state().lag_add(0x60020000);
  EXPECT_TRUE(s.hal.state().lag_member_add(0x60020000, if_of(6), {1, false}));  // leaves the first
  EXPECT_EQ(s.hal.state().lag_of(if_of(6)), 0x60020000u);
  EXPECT_EQ(s.hal.state().lags.at(kLag).members.count(if_of(6)), 0u);
  ASSERT_TRUE(s.hal.state().lag_member_add(kLag, if_of(6), {1, true}));
  EXPECT_TRUE(s.hal.state().lags.at(0x60020000).members.empty());
  EXPECT_EQ(s.arrive(6, eth(kBroadcast, host(6))).size(), 1u);
  s.hal.state().lags.at(kLag).enabled = false;
  EXPECT_TRUE(s.arrive(6, eth(kBroadcast, host(6))).empty());
  EXPECT_TRUE(s.arrive(1, eth(host(6), host(1))).empty());
  // Out of the group, the port is a plain member again once it joins the VLAN itself.
  s.hal.state().lag_member_remove(kLag, if_of(6));
  EXPECT_EQ(s.hal.state().lag_of(if_of(6)), 0u);
  EXPECT_TRUE(s.arrive(6, eth(kBroadcast, host(6))).empty());
  s.hal.state().member_add(vlan_if(10), if_of(6))->forwarding = 1;
  EXPECT_EQ(s.arrive(6, eth(kBroadcast, host(6))).size(), 1u);
}

// One size rule, the port's, for forwarding and for counting: a frame long
// for the port that takes it in goes nowhere and is counted as long and
// dropped there; one long for a member it leaves by (its tag added, or
// jumbo frames off there) is counted at that member and that port. Frames
// from a source no station has, or for a VLAN the port is not in, are
// dropped and counted. Ports 1 and 2 untagged, 3 tagged in VLAN 10 (and the
// group's flood port 6); jumbo frames on every port but 3 where a case says so.
TEST(HalSwitching, OneSizeRuleForwardsAndCountsEveryFrame) {
  const Mac kZero{}, kGroupSource{0x03, 0, 0, 0, 0, 1};
  struct Case {
    const char* what;
    bool jumbo;
    uint32_t at;
    Bytes f;
    std::map<uint32_t, size_t> sent;  // port, size
    uint32_t rxLong, rxJumbo, dropsIn;  // at the port it came in by
    uint32_t tooLong3;                  // member 3 and port 3
  } cases[] = {
      {"longest untagged", false, 1, eth(kBroadcast, host(1), kUntagged, 0x88B5, 1500), {{2, 1514}, {3, 1518}, {6, 1514}}, 0, 0, 0, 0},
      {"untagged one past", false, 1, eth(kBroadcast, host(1), kUntagged, 0x88B5, 1501), {}, 1, 0, 1, 0},
      {"untagged past the tagged limit", false, 1, eth(kBroadcast, host(1), kUntagged, 0x88B5, 1508), {}, 1, 0, 1, 0},
      {"longest tagged", false, 3, eth(kBroadcast, host(3), 10, 0x88B5, 1500), {{1, 1514}, {2, 1514}, {6, 1514}}, 0, 0, 0, 0},
      {"tagged one past", false, 3, eth(kBroadcast, host(3), 10, 0x88B5, 1501), {}, 1, 0, 1, 0},
      {"jumbo off: 1600", false, 1, eth(kBroadcast, host(1), kUntagged, 0x88B5, 1586), {}, 1, 0, 1, 0},
      {"jumbo on: 1600, too long for port 3", true, 1, eth(kBroadcast, host(1), kUntagged, 0x88B5, 1586), {{2, 1600}, {6, 1600}}, 0, 1, 0, 1},
      {"jumbo on: 9000", true, 1, eth(kBroadcast, host(1), kUntagged, 0x88B5, 8986), {{2, 9000}, {6, 9000}}, 0, 1, 0, 1},
      {"jumbo on: longest", true, 1, eth(kBroadcast, host(1), kUntagged, 0x88B5, 9000), {{2, 9014}, {6, 9014}}, 0, 1, 0, 1},
      {"jumbo on: one past", true, 1, eth(kBroadcast, host(1), kUntagged, 0x88B5, 9001), {}, 1, 0, 1, 0},
      {"broadcast source", false, 1, eth(host(2), kBroadcast), {}, 0, 0, 1, 0},
      {"group source", false, 1, eth(host(2), kGroupSource), {}, 0, 0, 1, 0},
      {"all-zero source", false, 1, eth(host(2), kZero), {}, 0, 0, 1, 0},
      {"untagged where the default VLAN discards", false, 3, eth(kBroadcast, host(3)), {}, 0, 0, 1, 0},
      {"tagged for a VLAN the port is not in", false, 1, eth(kBroadcast, host(1), 20), {}, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TwoVlans s;
    HalState& hw = s.hal.state();
    for (uint32_t p : {1u, 2u, 6u, 7u}) hw.ports[p - 1].config[halw::kJumboAt] = c.jumbo;
    std::map<uint32_t, size_t> sizes;
    for (auto& [port, f] : s.arrive(c.at, c.f)) sizes[port] = f.size();
    EXPECT_EQ(sizes, c.sent);
    const HalPort& in = hw.ports[c.at - 1];
    EXPECT_EQ(in.rxStats[halw::kRxLong], c.rxLong);
    EXPECT_EQ(in.rxStats[halw::kRxJumbo], c.rxJumbo);
    EXPECT_EQ(in.rxStats[halw::kRxDiscards], c.dropsIn);
    EXPECT_EQ(in.dropsIn, c.dropsIn);
    EXPECT_EQ(s.member(10, if_of(3)).tooLong, c.tooLong3);
    EXPECT_EQ(hw.ports[2].txStats[halw::kTxLong], c.tooLong3);
    EXPECT_EQ(hw.ports[2].dropsOut, c.tooLong3);
    if (c.jumbo && c.sent.count(2)) {
      EXPECT_EQ(hw.ports[1].txStats[halw::kTxJumbo], 1u);
    }
    // No source from a bad frame is learned.
    EXPECT_EQ(hw.unicast.size(), c.dropsIn ? 0u : 1u);
  }
}

// A loop of cables in a VLAN, which real wires would fill with copies,
// carries a frame round a bounded number of times.
TEST(HalSwitching, AFrameGoesRoundALoopOfCablesABoundedNumberOfTimes) {
  TwoVlans s;
  HalAgent::cable(s.hal, 1, s.hal, 2);
  size_t atPort3 = 0;
  s.hal.set_wire(3, [&](const uint8_t*, size_t) { ++atPort3; });
  uint64_t dropped = s.hal.frame_stats().dropped;
  Bytes f = eth(kBroadcast, host(3), 10);
  s.hal.receive(3, f.data(), f.size());
  EXPECT_GT(atPort3, 2u);
  EXPECT_LE(atPort3, 2u * 16 + 2);
  EXPECT_GT(s.hal.frame_stats().dropped, dropped);
}

// The hardware's table holds so many unicast addresses; sources beyond it are
// switched but not learned.
TEST(HalSwitching, LearningStopsWhenTheTableIsFull) {
  TwoVlans s;
  HalState& hw = s.hal.state();
  for (uint32_t i = 0; hw.unicast.size() < 16384; ++i)
    hw.unicast[HalMac{{0x02, 9, 0, static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}, 30}] = {};
  EXPECT_EQ(s.arrive(1, eth(kBroadcast, host(1))).size(), 3u);
  EXPECT_EQ(hw.unicast.count(HalMac{host(1), 10}), 0u);
}

// The VLANs through the agent's requests keep the indexes: a VLAN found by
// its id, removed with its members, an id moved to another VLAN.
TEST(HalSwitching, VlansProgrammedThroughTheAgentAreFoundByTheirIds) {
  Switch s;
  s.default_vlan(1, 10);
  s.default_vlan(2, 10);
  Recorder client(s.k, "vlanClient");
  auto ask = [&](SIGSELECT no, std::vector<std::pair<size_t, uint32_t>> words, std::vector<std::pair<size_t, uint8_t>> bytes = {}) {
    Bytes b(48, 0);
    wire::put32(b.data(), 0, no);
    for (auto [off, v] : words) wire::put32(b.data(), off, v);
    for (auto [off, v] : bytes) b[off] = v;
    client.send(s.hal.pid(), b);
    auto r = client.wait_for(no + 1);
    EXPECT_TRUE(r);
    return r ? r->u8(12) : 0xFF;
  };
  EXPECT_EQ(ask(0x1160, {{24, vlan_if(10)}, {36, vlan_if(10)}, {40, 10}}, {{44, 1}}), 0);
  for (uint32_t p : {1u, 2u}) {
    EXPECT_EQ(ask(0x1164, {{28, vlan_if(10)}, {32, if_of(p)}, {36, member_if(10, p)}}, {{40, 1}}), 0);
    EXPECT_EQ(ask(0x1168, {{28, vlan_if(10)}, {32, if_of(p)}}, {{36, 1}, {37, 1}}), 0);
  }
  EXPECT_EQ(s.arrive(1, eth(kBroadcast, host(1))).size(), 1u);
  // Given another id, the VLAN is no longer found under the old one.
  EXPECT_EQ(ask(0x1160, {{24, vlan_if(10)}, {36, vlan_if(10)}, {40, 11}}, {{44, 1}}), 0);
  EXPECT_TRUE(s.arrive(1, eth(kBroadcast, host(1))).empty());
  EXPECT_EQ(s.hal.state().vlans.at(vlan_if(10)).members.size(), 2u);
  s.default_vlan(1, 11);
  EXPECT_EQ(s.arrive(1, eth(kBroadcast, host(1))).size(), 1u);
  // Removed with its members: the ports are in no VLAN, so nothing is switched.
  EXPECT_EQ(ask(0x1162, {{28, vlan_if(10)}}), 0);
  EXPECT_EQ(s.hal.state().vlan_of_id(11), nullptr);
  EXPECT_FALSE(s.hal.state().in_vlan(if_of(1)));
  EXPECT_TRUE(s.arrive(1, eth(kBroadcast, host(1))).empty());
  EXPECT_EQ(ask(0x1164, {{28, vlan_if(10)}, {32, if_of(1)}}), 1);  // no such VLAN
}

// An IPv4 packet from `src` to `dst` with a valid header checksum and 8 bytes of data.
Bytes ipv4(uint32_t src, uint32_t dst, uint8_t ttl) {
  Bytes p(28, 0);
  p[0] = 0x45;
  wire::put16(p.data(), 2, 28);
  p[8] = ttl;
  p[9] = 1;
  wire::put32(p.data(), 12, src);
  wire::put32(p.data(), 16, dst);
  for (size_t i = 20; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i);
  uint32_t sum = 0;
  for (size_t i = 0; i < 20; i += 2) sum += wire::get16(p.data(), i);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  wire::put16(p.data(), 10, static_cast<uint16_t>(~sum));
  return p;
}
Bytes routed(const Mac& dst, const Mac& src, int tci, const Bytes& ip) {
  Bytes f = eth(dst, src, tci, 0x0800, 0);
  f.insert(f.end(), ip.begin(), ip.end());
  return f;
}

// Virtual router 0 on VLAN 10 (ports 1 and 2 untagged) and VLAN 20 (port 5
// untagged, port 3 tagged), the router MAC on every port, with the
// forwarding and ARP entries the router programs: its subnets through their
// VLANs, its own and broadcast addresses to the control processor, a
// network behind a gateway with an ARP entry, another behind one without;
// and the rule of its address on VLAN 20, which only a rule names.
struct Routed : Switch {
  static constexpr uint32_t kIp10 = 0x40010001, kIp20 = 0x40020001;
  Routed() {
    for (uint32_t p : {1u, 2u}) default_vlan(p, 10, kRouter);
    default_vlan(3, 4095, kRouter);
    default_vlan(5, 20, kRouter);
    add_vlan(10, 0, {{if_of(1), false, true, true}, {if_of(2), false, true, true}});
    add_vlan(20, 0, {{if_of(3), true, true, true}, {if_of(5), false, true, true}});
    HalState& hw = hal.state();
    hw.ipIfs[{0, vlan_if(10)}] = HalIpIf{kIp10, 1, 1500, 0};
    hw.ipIfs[{0, vlan_if(20)}] = HalIpIf{kIp20, 1, 1500, 0};
    route(ip4(10, 0, 10, 0), 24, 0, vlan_if(10));
    route(ip4(10, 0, 20, 0), 24, 0, vlan_if(20));
    route(ip4(10, 0, 0, 0), 8, ip4(10, 0, 20, 8), vlan_if(20));
    route(ip4(172, 16, 0, 0), 16, ip4(10, 0, 20, 9), vlan_if(20));
    route(ip4(10, 0, 10, 1), 32, 0, 0);
    route(ip4(10, 0, 10, 255), 32, 0, 0);
    arp(ip4(10, 0, 20, 5), vlan_if(20), host(5));
    arp(ip4(10, 0, 20, 9), vlan_if(20), host(9));
    arp(ip4(10, 0, 10, 2), vlan_if(10), host(2));
    hal.learn(host(5), 20, if_of(5));
    hal.learn(host(2), 10, if_of(2));
    rule(1, ip4(10, 0, 20, 1), 3);  // the router's address on VLAN 20, to the control processor
    rule(2, ip4(10, 0, 20, 5), 1);  // a rule of another action
  }
  void rule(uint32_t handle, uint32_t dst, uint32_t action) {
    HalRule r;
    wire::put32(r.rule.data(), 4, 0xFFFFFFFF);
    wire::put32(r.rule.data(), 8, dst);
    wire::put32(r.rule.data(), 12, dst);
    wire::put32(r.rule.data(), 32, action);
    r.rule[53] = 255;
    hal.state().rules.add(handle, r);
  }
  void route(uint32_t dst, uint32_t len, uint32_t nextHop, uint32_t out) {
    peers_test::program_route(hal.state(), 0, dst, len, nextHop, out);
  }
  void arp(uint32_t addr, uint32_t handle, const Mac& mac) { peers_test::program_arp(hal.state(), 0, addr, handle, mac); }
};

bool header_sums(const uint8_t* ip) {
  uint32_t sum = 0;
  for (size_t i = 0; i < 20; i += 2) sum += wire::get16(ip, i);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return sum == 0xFFFF;
}

// A packet to the router MAC is forwarded in hardware when its route's next
// hop has an ARP entry, else handed up with the reason the router acts on.
TEST(HalRouting, PacketsToTheRouterMacAreForwardedOrHandedUpWithTheirReason) {
  constexpr uint32_t kSrc = ip4(10, 0, 10, 7);
  struct Case {
    const char* what;
    uint32_t port;
    int tci;
    uint32_t dst;
    uint8_t ttl;
    std::map<uint32_t, int> out;  // port -> the tag it leaves with (kUntagged: none)
    Mac to;                       // the next hop's MAC, when forwarded
    uint32_t reason, dest, nextHop;  // when handed up
  };
  for (const Case& c : {
           Case{"to a host with an ARP entry: out of the port that holds it", 1, kUntagged, ip4(10, 0, 20, 5), 64,
                {{5, kUntagged}}, host(5), 0, 0, 0},
           Case{"the longest prefix wins over a shorter one without ARP", 2, kUntagged, ip4(10, 0, 20, 5), 2,
                {{5, kUntagged}}, host(5), 0, 0, 0},
           Case{"through a gateway whose MAC no port holds: flooded on its VLAN", 1, kUntagged, ip4(172, 16, 3, 4), 64,
                {{3, 20}, {5, kUntagged}}, host(9), 0, 0, 0},
           Case{"a tagged packet routed out untagged", 3, 20, ip4(10, 0, 10, 2), 64, {{2, kUntagged}}, host(2), 0, 0,
                0},
           Case{"a host without an ARP entry: reason 5 with the host as next hop", 1, kUntagged, ip4(10, 0, 20, 7), 64,
                {}, {}, 5, Routed::kIp20, ip4(10, 0, 20, 7)},
           Case{"a gateway without an ARP entry: reason 5 with the gateway", 1, kUntagged, ip4(10, 9, 9, 9), 64, {}, {},
                5, Routed::kIp20, ip4(10, 0, 20, 8)},
           Case{"TTL 1 is not forwarded: reason 10", 1, kUntagged, ip4(10, 0, 20, 5), 1, {}, {}, 10, Routed::kIp10, 0},
           Case{"nor TTL 0", 1, kUntagged, ip4(10, 0, 20, 7), 0, {}, {}, 10, Routed::kIp10, 0},
           Case{"no route: reason 7", 1, kUntagged, ip4(192, 0, 2, 1), 64, {}, {}, 7, Routed::kIp10, 0},
           Case{"the router's own address: reason 11, whatever its TTL", 1, kUntagged, ip4(10, 0, 10, 1), 1, {}, {}, 11,
                Routed::kIp10, 0},
           Case{"an address a rule sends to the control processor: reason 11", 1, kUntagged, ip4(10, 0, 20, 1), 1, {},
                {}, 11, Routed::kIp10, 0},
           Case{"its subnet's broadcast: reason 11", 2, kUntagged, ip4(10, 0, 10, 255), 64, {}, {}, 11, Routed::kIp10,
                0},
           Case{"arriving tagged on VLAN 20: up to that VLAN's interface", 3, 20, ip4(192, 0, 2, 1), 64, {}, {}, 7,
                Routed::kIp20, 0},
       }) {
    SCOPED_TRACE(c.what);
    Routed s;
    const Bytes ip = ipv4(kSrc, c.dst, c.ttl), f = routed(kRouter, host(7), c.tci, ip);
    auto sent = s.arrive(c.port, f);
    std::map<uint32_t, int> tags;
    for (auto& [port, frame] : sent) {
      const bool tagged = wire::get16(frame.data(), 12) == 0x8100;
      tags[port] = tagged ? wire::get16(frame.data(), 14) & 0xFFF : kUntagged;
      ASSERT_EQ(frame.size(), 14 + ip.size() + (tagged ? 4 : 0));
      EXPECT_TRUE(std::equal(c.to.begin(), c.to.end(), frame.begin()));
      EXPECT_TRUE(std::equal(kRouter.begin(), kRouter.end(), frame.begin() + 6));
      const uint8_t* out = frame.data() + (tagged ? 18 : 14);
      EXPECT_EQ(out[8], c.ttl - 1);
      EXPECT_TRUE(header_sums(out));
      EXPECT_TRUE(std::equal(ip.begin() + 12, ip.end(), out + 12));  // addresses and data as they came
    }
    EXPECT_EQ(tags, c.out);
    auto up = s.ip0.wait_for(halw::kPacket, 0);
    ASSERT_EQ(up.has_value(), c.out.empty());
    if (!up) continue;
    peers_test::expect_handed_up(*up, c.dest, c.port, c.reason, halw::kPktIp, c.tci == kUntagged ? 14 : 18, f);
    EXPECT_EQ(up->u32(12), c.nextHop);
  }
}

// A packet to a virtual router's MAC is routed only while the router's
// process has told the hardware that its interface forwards for the VRID;
// before and after, the MAC is a station's like any other.
TEST(HalRouting, AVirtualMacIsRoutedOnlyWhileItsVridForwards) {
  Routed s;
  Recorder ip{s.k, "vrrpClient"};
  auto forwarding = [&](uint8_t vrid, uint8_t on) {
    Bytes b(40, 0);
    wire::put32(b.data(), 0, 0x1158);
    wire::put32(b.data(), 32, vlan_if(10));
    b[36] = on;
    b[37] = vrid;
    ip.send(s.hal.pid(), b);
    ASSERT_TRUE(ip.wait_for(0x1159, 0));
  };
  const Bytes f = routed(virtual_mac(5), host(1), kUntagged, ipv4(ip4(10, 0, 10, 7), ip4(10, 0, 20, 5), 64));
  const std::vector<uint32_t> flooded{2}, routedOut{5};
  auto ports = [&] {
    std::vector<uint32_t> out;
    for (auto& [port, frame] : s.arrive(1, f)) out.push_back(port);
    return out;
  };
  EXPECT_EQ(ports(), flooded);
  forwarding(5, 1);
  forwarding(6, 0);
  EXPECT_EQ(ports(), routedOut);
  forwarding(5, 0);
  EXPECT_EQ(ports(), flooded);
  EXPECT_FALSE(s.ip0.wait_for(halw::kPacket, 0));
}

// What the control processor sends on a VLAN's interface leaves by the
// member that holds its destination, else by every member, tagged as each is.
TEST(HalRouting, PacketsSentOnAVlanInterfaceGoOutAsTheVlanSwitchesThem) {
  struct Case {
    const char* what;
    uint32_t dest;
    Mac to;
    std::map<uint32_t, int> out;
  };
  for (const Case& c : {
           Case{"to a learned host", vlan_if(20), host(5), {{5, kUntagged}}},
           Case{"a broadcast", vlan_if(20), kBroadcast, {{3, 20}, {5, kUntagged}}},
           Case{"to a host not learned", vlan_if(10), host(9), {{1, kUntagged}, {2, kUntagged}}},
           Case{"on an interface the hardware does not hold", vlan_if(30), kBroadcast, {}},
       }) {
    SCOPED_TRACE(c.what);
    Routed s;
    Recorder ip{s.k, "sender"};
    const Bytes f = routed(c.to, kRouter, kUntagged, ipv4(ip4(10, 0, 20, 1), ip4(10, 0, 20, 5), 64));
    Bytes pkt(halw::kPacketData + f.size() + 4, 0);
    wire::put32(pkt.data(), 0, halw::kPacket);
    wire::put32(pkt.data(), halw::kPktDest, c.dest);
    pkt[halw::kPktLinkLen] = 14;
    pkt[halw::kPktNet] = 14;
    wire::put32(pkt.data(), halw::kPktEnd, static_cast<uint32_t>(f.size()));
    std::copy(f.begin(), f.end(), pkt.begin() + halw::kPacketData);
    s.out.clear();
    ip.send(s.hal.pid(), pkt);
    s.k.run();
    std::map<uint32_t, int> tags;
    for (auto& [port, frame] : s.out) {
      const bool tagged = wire::get16(frame.data(), 12) == 0x8100;
      EXPECT_TRUE(tags.emplace(port, tagged ? wire::get16(frame.data(), 14) & 0xFFF : kUntagged).second);
      EXPECT_EQ(frame.size(), f.size() + (tagged ? 4 : 0));
    }
    EXPECT_EQ(tags, c.out);
  }
}

}  // namespace
