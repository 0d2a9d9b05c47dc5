#include "peers/hal_agent.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>
#include <vector>

#include "ose/wire.h"
#include "peers/name_server.h"
#include "peers/recorder.h"

using namespace ose;
using namespace peers;

namespace {

TEST(HalAgentBoards, PortsAndNamesFollowTheBoardType) {
  struct Case {
    BoardRecord board;
    uint32_t ports;
    std::vector<uint32_t> np;  // of ports 1, 3, 5, 9 where they exist
    std::vector<std::string> names;
  };
  for (const Case& c : {
           Case{boards::talvern(), 44, {0, 1, 0, 0}, {"HALAGENT_L2L3", "HALAGENT_POLICY", "HALAGENT_PORT_NP:2", "HALAGENT_PORT_NP:3"}},
           Case{boards::mirrox(), 12, {0, 0, 1, 2},
                {"HALAGENT_L2L3", "HALAGENT_POLICY", "HALAGENT_PORT_NP:2", "HALAGENT_PORT_NP:3", "HALAGENT_PORT_NP:4"}},
           Case{boards::vorsk(), 18, {0, 0, 0, 0}, {"HALAGENT_L2L3", "HALAGENT_POLICY", "HALAGENT_PORT_NP:3"}},
           Case{boards::quellan(), 4, {0, 0}, {"HALAGENT_L2L3", "HALAGENT_POLICY", "HALAGENT_PORT_NP:1"}},
           Case{boards::simulated(), 21, {0, 0, 0, 0}, {"HALAGENT_L2L3", "HALAGENT_POLICY", "HALAGENT_PORT_SERVICE:0"}},
       }) {
    SCOPED_TRACE(c.board.platform_type);
    EXPECT_EQ(hal_board_ports(c.board.platform_type), c.ports);
    const uint32_t ports[] = {1, 3, 5, 9};
    for (size_t i = 0; i < c.np.size(); ++i) EXPECT_EQ(hal_port_np(c.board.platform_type, ports[i]), c.np[i]);
    EXPECT_EQ(hal_agent_names(c.board), c.names);
  }
  BoardRecord other = boards::talvern();
  other.platform_type = 99;
  EXPECT_EQ(hal_board_ports(99), 0u);
  EXPECT_EQ(hal_agent_names(other), (std::vector<std::string>{"HALAGENT_L2L3", "HALAGENT_POLICY"}));
}

// The layers find the agent through the name service under the card's suffix.
TEST(HalAgentBoards, TheAgentPublishesItsNames) {
  Kernel k{KernelConfig{.system_name = "rack_1", .echo_errors = false}};
  PROCESS server = NameServer::start(k);
  Recorder watcher(k, "watcher");
  for (const char* path : {"HALAGENT_L2L3-rack", "HALAGENT_PORT_NP:3-rack"}) {
    std::vector<uint8_t> sub(ns::kPath + strlen(path) + 4, 0);
    wire::put32(sub.data(), 0, ns::kSubscribe);
    memcpy(sub.data() + ns::kPath, path, strlen(path));
    watcher.send(server, sub);
  }
  HalAgent agent(k, boards::talvern());
  k.run();
  std::vector<std::string> added;
  for (const Reply& r : watcher.log())
    if (r.number == ns::kAdded) added.push_back(r.str(ns::kStrings + r.u32(ns::kNameOffset)));
  EXPECT_EQ(added, (std::vector<std::string>{"HALAGENT_L2L3-rack", "HALAGENT_PORT_NP:3-rack"}));
  EXPECT_TRUE(agent.alive());
  EXPECT_EQ(agent.state().ports.size(), 44u);
  // One process per service name, under that name; the library's own is not published.
  EXPECT_EQ(agent.agents(), (std::vector<std::string>{"halagent", "HALAGENT_L2L3", "HALAGENT_POLICY", "HALAGENT_PORT_NP:2",
                                                      "HALAGENT_PORT_NP:3"}));
  for (const std::string& name : agent.agents()) {
    PROCESS p = 0;
    EXPECT_TRUE(hunt(name.c_str(), 0, &p, nullptr)) << name;
    EXPECT_EQ(p, agent.pid(name)) << name;
  }
  EXPECT_EQ(agent.pid(), agent.pid("halagent"));
  EXPECT_EQ(agent.agent_of_port(3), "HALAGENT_PORT_NP:3");
  EXPECT_EQ(agent.agent_of_port(5), "HALAGENT_PORT_NP:2");
}

// A board's hardware seen by one port driver: the port list of each agent,
// registration, the port events, and a port agent that dies and comes back.
struct HalHardware : ::testing::Test {
  Kernel k{KernelConfig{.system_name = "rack_1", .echo_errors = false}};
  PROCESS server = NameServer::start(k);
  HalAgent hal{k, boards::talvern()};
  Recorder port{k, "ethDriver"};

  std::vector<uint8_t> req(SIGSELECT no, uint32_t size, std::vector<std::pair<size_t, uint32_t>> words = {}) {
    std::vector<uint8_t> b(size, 0);
    wire::put32(b.data(), 0, no);
    for (auto [off, v] : words) wire::put32(b.data(), off, v);
    return b;
  }
  Reply ask(const std::string& agent, const std::vector<uint8_t>& b) {
    port.send(hal.pid(agent), b);
    auto r = port.wait_for(wire::get32(b.data(), 0) + 1);
    EXPECT_TRUE(r) << agent;
    return r.value_or(Reply{});
  }
};

TEST_F(HalHardware, EachPortAgentListsItsPortsAndRegistersThem) {
  Reply list = ask("HALAGENT_PORT_NP:3", req(0x1180, 44));
  ASSERT_EQ(list.u32(halw::kPortCount), 22u);  // 3, 4, 25 to 44
  ASSERT_GE(list.bytes.size(), halw::kPorts + 22 * halw::kPortEntry);
  auto entry = [&](const Reply& r, size_t i, size_t word) { return r.u32(halw::kPorts + halw::kPortEntry * i + 4 * word); };
  EXPECT_EQ(entry(list, 0, 0), halw::kHandleBase + 3);
  EXPECT_EQ(entry(list, 0, 1), 1u);
  EXPECT_EQ(entry(list, 0, 2), 3u);
  EXPECT_EQ(entry(list, 2, 2), 25u);
  EXPECT_EQ(ask("HALAGENT_PORT_NP:2", req(0x1180, 44)).u32(halw::kPortCount), 22u);
  EXPECT_EQ(ask("HALAGENT_L2L3", req(0x1180, 44)).u32(halw::kPortCount), 44u);

  // Registered by handle, with its own agent only.
  EXPECT_EQ(ask("HALAGENT_PORT_NP:2", req(0x1182, 36, {{24, 0x80030000}, {28, halw::kHandleBase + 3}, {32, 0x80030000}}))
                .u8(12),
            1);
  EXPECT_EQ(ask("HALAGENT_PORT_NP:3", req(0x1182, 36, {{24, 0x80030000}, {28, 3}, {32, 0x80030000}})).u8(12), 1);
  EXPECT_EQ(ask("HALAGENT_PORT_NP:3", req(0x1182, 36, {{24, 0x80030000}, {28, halw::kHandleBase + 3}, {32, 0x80030000}}))
                .u8(12),
            0);
  ASSERT_NE(hal.state().port_of(0x80030000), nullptr);
  EXPECT_EQ(hal.state().port_of(0x80030000)->owner, port.pid());
  EXPECT_FALSE(hal.link_event(4, true));  // not registered

  // The port's events come from its agent.
  PROCESS np3 = hal.pid("HALAGENT_PORT_NP:3");
  EXPECT_TRUE(hal.link_event(3, true, 1, 2));
  EXPECT_TRUE(hal.register_again(3));
  EXPECT_TRUE(hal.media_change(3, 2, 1));
  k.run();
  auto link = port.wait_for(halw::kLinkEvent, 0), again = port.wait_for(halw::kRegAgain, 0),
       media = port.wait_for(halw::kMediaChange, 0);
  ASSERT_TRUE(link && again && media);
  EXPECT_EQ(link->sender, np3);
  EXPECT_EQ(link->u32(24), 0x80030000u);
  EXPECT_EQ(link->u8(32), 1);
  EXPECT_EQ(link->u8(34), 2);
  EXPECT_EQ(again->u32(28), halw::kHandleBase + 3);
  EXPECT_EQ(media->u32(28), 0x80030000u);
  EXPECT_EQ(media->u8(32), 2);
  EXPECT_EQ(media->u8(33), 1);
  // The port state follows the link once the port is enabled.
  Reply st = ask("HALAGENT_PORT_NP:3", req(0x1192, 48, {{28, 0x80030000}}));
  EXPECT_EQ(st.u8(halw::kPortNegotiated), 1);
  EXPECT_EQ(st.u8(halw::kPortLink), 0);
  ask("HALAGENT_PORT_NP:3", req(0x1188, 32, {{24, 0x80030000}, {28, 0x80030000}}));
  EXPECT_EQ(ask("HALAGENT_PORT_NP:3", req(0x1192, 48, {{28, 0x80030000}})).u8(halw::kPortLink), 1);
  EXPECT_TRUE(port.wait_for(halw::kLinkEvent, 0));  // the enable on a live link tells it

  // The agent dies and comes back under its name, published again, with the
  // hardware as it was; its events come from the new process.
  Recorder watcher(k, "watcher");
  const char path[] = "HALAGENT_PORT_NP:3-rack";
  std::vector<uint8_t> sub(ns::kPath + sizeof path, 0);
  wire::put32(sub.data(), 0, ns::kSubscribe);
  memcpy(sub.data() + ns::kPath, path, sizeof path);
  watcher.send(server, sub);
  k.run();
  hal.kill("HALAGENT_PORT_NP:3");
  k.run();
  EXPECT_EQ(hal.pid("HALAGENT_PORT_NP:3"), 0u);
  EXPECT_FALSE(hal.link_event(3, false));
  EXPECT_TRUE(watcher.wait_for(ns::kRemoved, 0));
  hal.restart("HALAGENT_PORT_NP:3");
  k.run();
  EXPECT_NE(hal.pid("HALAGENT_PORT_NP:3"), 0u);
  EXPECT_NE(hal.pid("HALAGENT_PORT_NP:3"), np3);
  EXPECT_EQ(watcher.log().back().number, ns::kAdded);
  EXPECT_EQ(hal.state().port_of(0x80030000)->owner, port.pid());
  EXPECT_TRUE(hal.state().port_of(0x80030000)->enabled);
  EXPECT_TRUE(hal.link_event(3, false));
  k.run();
  auto down = port.wait_for(halw::kLinkEvent, 0);
  ASSERT_TRUE(down);
  EXPECT_EQ(down->sender, hal.pid("HALAGENT_PORT_NP:3"));
  EXPECT_EQ(down->u8(32), 0);
}

// A link that came before the port was registered is told after the enable's
// reply; a port enabled without a link hears nothing.
TEST_F(HalHardware, APortEnabledOnALinkHearsOfIt) {
  hal.carrier(5, true);
  hal.carrier(6, false);
  for (uint32_t p : {5u, 6u}) {
    uint32_t index = 0x82000000 | p << 16;
    ask("HALAGENT_PORT_NP:2", req(0x1182, 36, {{24, index}, {28, halw::kHandleBase + p}, {32, index}}));
    ask("HALAGENT_PORT_NP:2", req(0x1188, 32, {{24, index}, {28, index}}));
  }
  k.run();
  std::vector<std::pair<SIGSELECT, uint32_t>> seen;
  for (const Reply& r : port.log())
    if (r.number == 0x1189 || r.number == halw::kLinkEvent) seen.emplace_back(r.number, r.u32(24));
  EXPECT_EQ(seen, (std::vector<std::pair<SIGSELECT, uint32_t>>{
                      {0x1189, 0x82050000}, {halw::kLinkEvent, 0x82050000}, {0x1189, 0x82060000}}));
  auto link = port.wait_for(halw::kLinkEvent, 0);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->sender, hal.pid("HALAGENT_PORT_NP:2"));
  EXPECT_EQ(link->u8(32), 1);
}

// A configure request changes only the settings its mask names; the block
// keeps the rest as applied before.
TEST_F(HalHardware, AConfigurationAppliesTheSettingsItsMaskNames) {
  ask("HALAGENT_PORT_NP:2", req(0x1182, 36, {{24, 0x80050000}, {28, halw::kHandleBase + 5}, {32, 0x80050000}}));
  auto configure = [&](uint32_t mask, uint8_t fill) {
    std::vector<uint8_t> b = req(0x1186, 80, {{24, 0x80050000}, {28, 0x80050000}});
    std::memset(b.data() + 40, fill, 40);
    wire::put32(b.data(), 32, mask);
    ask("HALAGENT_PORT_NP:2", b);
  };
  configure(0x51FF, 0x11);
  const HalPort* p = hal.state().port_of(0x80050000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->config[25], 0x11);
  struct Case {
    uint32_t mask;
    std::vector<size_t> changed;  // bytes the mask governs
  } cases[] = {
      {0x0040, {25, 26}},              // speed and advertised speed
      {0x0061, {8, 9, 24, 25, 26}},    // with duplex and auto-negotiation
      {0x4000, {33, 36, 37, 38, 39}},  // default VLAN
      {0x4116, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 23, 29, 33, 36, 37, 38, 39}},
  };
  uint8_t fill = 0x20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    std::array<uint8_t, 48> before = p->config;
    configure(c.mask, ++fill);
    EXPECT_EQ(wire::get32(p->config.data(), 0), c.mask);
    for (size_t at = 8; at < 48; ++at) {
      bool governed = std::find(c.changed.begin(), c.changed.end(), at) != c.changed.end();
      EXPECT_EQ(p->config[at], governed ? fill : before[at]) << at;
    }
  }
}

// A router's realm and IP interfaces are held for the process that added the
// realm; a short request, or one from another process while that one runs,
// fails and changes nothing; removal forgets.
TEST_F(HalHardware, RealmsAndIpInterfacesBelongToTheirRouter) {
  constexpr uint32_t kVr = 2, kVlan = 0x6010000, kOwn = 0x8010000, kLayer = 0x8000002;
  // Each request whole, or cut to `size` bytes.
  auto cut = [](std::vector<uint8_t> b, uint32_t size) {
    b.resize(size);
    return b;
  };
  std::vector<uint8_t> wholeRealm = req(0x1154, 48, {{28, kVr}, {36, kLayer}, {40, 1}, {44, 120}});
  wholeRealm[32] = 3;  // virtual switch
  auto realm = [&](uint32_t size) { return cut(wholeRealm, size); };
  auto addIf = [&](uint32_t size) {
    return cut(req(0x1140, 56, {{24, kOwn}, {28, kVr}, {32, kVlan}, {36, 1}, {40, 1500}, {48, kOwn}}), size);
  };
  auto rmIf = [&](uint32_t size) { return cut(req(0x1142, 36, {{24, 1234}, {28, kVr}, {32, kVlan}}), size); };
  auto rmRealm = [&](uint32_t size) { return cut(req(0x1156, 32, {{24, 1234}, {28, kVr}}), size); };
  auto name = [](uint32_t i) {
    return i == kVlan ? std::string("vlan.10") : i == kOwn ? std::string("ip.2/vlan.10") : i == kLayer ? std::string("ip.2") : std::to_string(i);
  };
  // The reply's status; 0xFF when none came (a request too short for the header's fields).
  auto ask_from = [&](Recorder& from, const std::vector<uint8_t>& b) {
    from.send(hal.pid("HALAGENT_L2L3"), b);
    k.run_for(1000);
    auto r = from.wait_for(wire::get32(b.data(), 0) + 1, 0);
    return r ? r->u8(12) : 0xFF;
  };

  EXPECT_EQ(ask_from(port, realm(48)), 0);
  EXPECT_EQ(ask_from(port, addIf(56)), 0);
  const std::string held = "realm vRouter=2 vSwitch=3 ifIndex=ip.2\nipif vRouter=2 lower=vlan.10 ifIndex=ip.2/vlan.10 mode=1 mtu=1500\n";
  EXPECT_EQ(hal.show("ip", name), held);
  EXPECT_EQ(hal.state().realms.at(kVr).value, 120u);
  EXPECT_EQ(hal.state().realms.at(kVr).owner, port.pid());

  Recorder forger{k, "forger"};
  struct Case {
    const char* what;
    Recorder* from;
    std::vector<uint8_t> request;
    uint8_t status = 1;
  };
  const Case refused[] = {
      {"short add-realm", &port, realm(47)},       {"short add-if", &port, addIf(51)},
      {"short remove-if", &port, rmIf(35)},        {"short remove-realm", &port, rmRealm(31), 0xFF},
      {"forged add-realm", &forger, realm(48)},    {"forged add-if", &forger, addIf(56)},
      {"forged remove-if", &forger, rmIf(36)},     {"forged remove-realm", &forger, rmRealm(32)},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(ask_from(*c.from, c.request), c.status) << c.what;
    EXPECT_EQ(hal.show("ip", name), held) << c.what;
    EXPECT_EQ(hal.state().realms.at(kVr).owner, port.pid()) << c.what;
  }

  // Removal forgets, and removing again is no failure.
  EXPECT_EQ(ask_from(port, rmIf(36)), 0);
  EXPECT_EQ(hal.show("ip", name), "realm vRouter=2 vSwitch=3 ifIndex=ip.2\n");
  EXPECT_EQ(ask_from(port, rmRealm(32)), 0);
  EXPECT_EQ(hal.show("ip", name), "none\n");
  EXPECT_EQ(ask_from(port, rmRealm(32)), 0);

  // A router started again after its process ended takes its realm over.
  {
    Recorder old{k, "ip.2"};
    EXPECT_EQ(ask_from(old, realm(48)), 0);
  }
  k.run();
  EXPECT_EQ(ask_from(forger, realm(48)), 0);
  EXPECT_EQ(hal.state().realms.at(kVr).owner, forger.pid());
}

// A rule's handle lives only in the process that added it: the rules of a
// router whose process ended go when its successor takes the realm over;
// those of a running process, and of routers not taken over, stay.
TEST_F(HalHardware, ARealmTakenOverLosesTheRulesOfTheRoutersEndedProcesses) {
  constexpr uint32_t kVr = 2;
  const std::vector<uint8_t> realm = req(0x1154, 48, {{28, kVr}, {36, 0x40020000}, {40, 1}, {44, 120}});
  auto ask_from = [&](Recorder& from, const std::vector<uint8_t>& b) {
    from.send(hal.pid("HALAGENT_POLICY"), b);
    auto r = from.wait_for(wire::get32(b.data(), 0) + 1);
    return r ? r->u8(12) : 0xFF;
  };
  // A redirect rule of the router for the destination.
  auto rule = [&](uint32_t vRouter, uint32_t dst) { return req(0x12E0, 116, {{32, vRouter}, {44, dst}}); };
  auto destinations = [&] {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& [handle, r] : hal.state().rules) out.emplace_back(r.vRouter, wire::get32(r.rule.data(), 8));
    return out;
  };
  Recorder running{k, "acl"};
  {
    Recorder ended{k, "ip.2"};
    EXPECT_EQ(ask_from(ended, realm), 0);
    EXPECT_EQ(ask_from(ended, rule(kVr, 1)), 0);
    EXPECT_EQ(ask_from(ended, rule(3, 2)), 0);
    EXPECT_EQ(ask_from(running, rule(kVr, 3)), 0);
    // Added again by the same process, the realm keeps every rule.
    EXPECT_EQ(ask_from(ended, realm), 0);
    EXPECT_EQ(destinations().size(), 3u);
  }
  k.run();
  Recorder successor{k, "ip.2"};
  EXPECT_EQ(ask_from(successor, realm), 0);
  using Dest = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(destinations(), (std::vector<Dest>{{3, 2}, {kVr, 3}}));
  EXPECT_EQ(ask_from(successor, rule(kVr, 1)), 0);
  EXPECT_EQ(destinations(), (std::vector<Dest>{{3, 2}, {kVr, 3}, {kVr, 1}}));
}

// The global IP statistics reply gives the router's counters at their places.
TEST_F(HalHardware, GlobalIpStatisticsGiveTheRoutersCounters) {
  HalIpStats c;
  for (size_t i = 0; i < c.words.size(); ++i) c.words[i] = static_cast<uint32_t>(0x100 + i);
  for (size_t i = 0; i < c.longs.size(); ++i) c.longs[i] = (uint64_t{0x10 + i} << 32) | (0x200 + i);
  hal.state().ipStats[2] = c;

  Reply r = ask("HALAGENT_L2L3", req(0x1150, 264, {{24, 0x99}, {28, 2}}));
  EXPECT_EQ(r.u8(12), 0);
  EXPECT_EQ(r.u32(24), 0x99u);
  ASSERT_EQ(r.bytes.size(), 264u);
  for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(r.u32(40 + 4 * i), 0x100 + i) << i;
  for (size_t i = 0; i < c.longs.size(); ++i) {
    EXPECT_EQ(r.u32(104 + 8 * i), 0x10 + i) << i;
    EXPECT_EQ(r.u32(108 + 8 * i), 0x200 + i) << i;
  }
  // Another router counts nothing yet; a request too short for the counters fails.
  Reply other = ask("HALAGENT_L2L3", req(0x1150, 264, {{28, 3}}));
  EXPECT_EQ(other.u8(12), 0);
  EXPECT_EQ(other.u32(40), 0u);
  EXPECT_EQ(other.u32(180), 0u);
  EXPECT_EQ(ask("HALAGENT_L2L3", req(0x1150, 183, {{28, 2}})).u8(12), 1);
}

// The ARP entries of a router: the 16-byte record kept by its address and
// interface handle, answered with its status at +12; removed by the 8-byte key.
TEST_F(HalHardware, ArpEntriesAreKeptRefusedAndLostWithTheAgentAsATestSays) {
  constexpr uint32_t kVr = 2, kVlan = 0x6010000, kAddr = 0x0A000005;
  auto add = [&](uint32_t size, uint8_t macEnd = 5) {
    std::vector<uint8_t> b = req(0x114A, 52, {{28, kVr}, {32, 1u << 16}, {36, kAddr}, {40, kVlan}});
    b[44] = 0x02;
    b[49] = macEnd;
    b.resize(size);
    return b;
  };
  auto rm = [&](uint32_t size) {
    std::vector<uint8_t> b = req(0x114C, 44, {{28, kVr}, {32, 1u << 16}, {36, kAddr}, {40, kVlan}});
    b.resize(size);
    return b;
  };
  auto name = [](uint32_t i) { return i == kVlan ? std::string("vlan.10") : std::to_string(i); };
  const std::string none = "none\n", kept = "arp vRouter=2 10.0.0.5 if=vlan.10 mac=02:00:00:00:00:05\n",
                    moved = "arp vRouter=2 10.0.0.5 if=vlan.10 mac=02:00:00:00:00:06\n";
  struct Step {
    const char* what;
    std::vector<uint8_t> request;
    uint8_t refuse;  // the status a test makes the agent answer; 0: none
    uint8_t status;
    std::string shown;
  };
  for (const Step& c : {
           Step{"a short record is refused", add(51), 0, 1, none},
           Step{"a refusal a test asks for keeps nothing", add(52), 2, 2, none},
           Step{"a whole record is kept", add(52), 0, 0, kept},
           Step{"a new MAC replaces it", add(52, 6), 0, 0, moved},
           Step{"a short removal is refused", rm(43), 0, 1, moved},
           Step{"a refused removal keeps it", rm(44), 2, 2, moved},
           Step{"removed by its key", rm(44), 0, 0, none},
           Step{"removing again is no failure", rm(44), 0, 0, none},
       }) {
    SCOPED_TRACE(c.what);
    const SIGSELECT no = wire::get32(c.request.data(), 0);
    if (c.refuse) hal.set_status_times(no, c.refuse, 1);
    Reply r = ask("HALAGENT_L2L3", c.request);
    EXPECT_EQ(r.u8(12), c.status);
    EXPECT_EQ(r.u32(36), kAddr);  // the record comes back
    EXPECT_EQ(hal.show("arp", name), c.shown);
  }

  // An agent that dies on the request answers nothing and keeps nothing; the
  // hardware keeps what it held before.
  ask("HALAGENT_L2L3", add(52));
  hal.die_on(0x114A);
  port.send(hal.pid("HALAGENT_L2L3"), add(52, 6));
  k.run_for(1000);
  EXPECT_FALSE(port.wait_for(0x114B, 0));
  EXPECT_EQ(hal.pid("HALAGENT_L2L3"), 0u);
  hal.restart("HALAGENT_L2L3");
  EXPECT_EQ(hal.show("arp", name), kept);
}

// Whether an IP interface forwards for a VRID: kept by router, lower
// interface and VRID as the last request said; shown by the interface's name.
TEST_F(HalHardware, TheVridsAnInterfaceForwardsForAreKeptAsLastSaid) {
  constexpr uint32_t kVlan = 0x500A0000;
  auto vrid = [&](uint32_t vRouter, uint8_t id, uint8_t forwarding, uint32_t size = 40) {
    std::vector<uint8_t> b = req(0x1158, 40, {{24, 1234}, {28, vRouter}, {32, kVlan}});
    b[36] = forwarding;
    b[37] = id;
    b.resize(size);
    ask("HALAGENT_L2L3", b);
  };
  auto name = [](uint32_t i) { return i == kVlan ? std::string("vlan.10") : std::to_string(i); };
  vrid(0, 7, 1);
  vrid(0, 9, 1);
  vrid(2, 7, 0);
  vrid(0, 9, 0);
  vrid(0, 8, 1, 39);  // too short to name its VRID: nothing kept
  EXPECT_EQ(hal.show("vrids", name),
            "vrid vRouter=0 if=vlan.10 vrid=7 forwarding\n"
            "vrid vRouter=0 if=vlan.10 vrid=9 not forwarding\n"
            "vrid vRouter=2 if=vlan.10 vrid=7 not forwarding\n");
}

TEST_F(HalHardware, RepliesCanBeHeldDelayedAndCarryTheTryAgainWord) {
  // Statistics: the "try again" word and counters as a test sets them.
  hal.set_try_again(0x116A, 1);
  hal.set_reply_bytes(0x116A, 40, {0, 0, 0, 0, 0, 0, 0, 9});
  Reply q = ask("HALAGENT_L2L3", req(0x116A, 80, {{24, 0x77}}));
  EXPECT_EQ(q.u32(halw::kTryAgain), 1u);
  EXPECT_EQ(q.u32(44), 9u);
  EXPECT_EQ(q.u32(24), 0x77u);
  hal.set_try_again(0x116A, 0);
  EXPECT_EQ(ask("HALAGENT_L2L3", req(0x116A, 80)).u32(halw::kTryAgain), 0u);

  // No reply: taken, logged, never answered.
  hal.no_reply(0x1150);
  port.send(hal.pid("HALAGENT_L2L3"), req(0x1150, 264));
  k.run_for(1000);
  EXPECT_FALSE(port.wait_for(0x1151, 0));
  EXPECT_EQ(hal.count(0x1150), 1u);
  EXPECT_EQ(hal.requests().back().agent, "HALAGENT_L2L3");
  hal.no_reply(0x1150, false);
  EXPECT_TRUE(ask("HALAGENT_L2L3", req(0x1150, 264)).number);

  // Delayed: the reply comes after the time set, on the virtual clock.
  hal.delay(0x1152, 300);
  port.send(hal.pid("HALAGENT_L2L3"), req(0x1152, 120));
  k.run_for(299);
  EXPECT_FALSE(port.wait_for(0x1153, 0));
  k.run_for(2);
  EXPECT_TRUE(port.wait_for(0x1153, 0));
}

TEST_F(HalHardware, LearnedEntriesAreQueriedAndPurgedStaticOnesStay) {
  auto entry = [](uint8_t last, uint32_t vlan) {
    std::vector<uint8_t> e(20, 0);
    e[0] = 0x02;
    e[5] = last;
    wire::put32(e.data(), 8, vlan);
    wire::put16(e.data(), 12, 7);
    return e;
  };
  std::vector<uint8_t> add = req(0x12A0, 72, {{24, 1234}});
  wire::put16(add.data(), 28, 1);
  auto fixed = entry(1, 100);
  std::copy(fixed.begin(), fixed.end(), add.begin() + 32);
  ask("HALAGENT_L2L3", add);
  hal.learn({0x02, 0, 0, 0, 0, 2}, 100, 0x80050000);
  hal.learn({0x02, 0, 0, 0, 0, 3}, 100, 0x80060000);
  hal.learn({0x02, 0, 0, 0, 0, 4}, 200, 0x80050000);
  auto query = [&](uint8_t last, uint32_t vlan) {
    std::vector<uint8_t> b = req(0x12A4, 56, {{24, 5}});
    auto e = entry(last, vlan);
    std::copy(e.begin(), e.end(), b.begin() + 32);
    return ask("HALAGENT_L2L3", b);
  };
  Reply learned = query(2, 100);
  EXPECT_EQ(learned.u8(12), 0);
  EXPECT_EQ(learned.u32(44), 0x80050000u);
  EXPECT_EQ(learned.u32(48), halw::kLearned);
  EXPECT_EQ(query(1, 100).u32(48), halw::kPermanent);
  EXPECT_NE(hal.show("macs").find("umac 02:00:00:00:00:02 vlan=100 value=0x0000 learned port=0x80050000"),
            std::string::npos);
  // A purge of one port of VLAN 100: its learned entry goes.
  ask("HALAGENT_L2L3", req(0x12A6, 36, {{24, 1234}, {28, 100}, {32, 0x80050000}}));
  EXPECT_EQ(query(2, 100).u8(12), 1);
  EXPECT_EQ(query(3, 100).u8(12), 0);
  // Of the whole VLAN: the other learned one too; the static one and VLAN 200 stay.
  ask("HALAGENT_L2L3", req(0x12A6, 36, {{24, 1234}, {28, 100}, {32, 0}}));
  EXPECT_EQ(query(3, 100).u8(12), 1);
  EXPECT_EQ(query(1, 100).u8(12), 0);
  EXPECT_EQ(query(4, 200).u8(12), 0);
}

// Aggregation groups: members with their weight and flood flag, a port in one
// group at most, enable and disable, and requests for a group that is not there.
TEST_F(HalHardware, AggregationGroupsKeepTheirMembers) {
  constexpr uint32_t kA = 0x60010000, kB = 0x60020000, kPort = 0x80050000;
  auto member = [&](SIGSELECT no, uint32_t lag, uint32_t port, uint16_t weight, uint8_t flood) {
    std::vector<uint8_t> b = req(no, 44, {{28, lag}, {36, port}});
    wire::put16(b.data(), 40, weight);
    b[42] = flood;
    return ask("HALAGENT_L2L3", b);
  };
  EXPECT_EQ(member(0x1248, kA, kPort, 100, 1).u8(12), 1);  // no group yet
  ask("HALAGENT_L2L3", req(0x1240, 32, {{28, kA}}));
  ask("HALAGENT_L2L3", req(0x1240, 32, {{28, kB}}));
  EXPECT_EQ(member(0x1248, kA, kPort, 1000, 1).u8(12), 0);
  EXPECT_EQ(member(0x1248, kA, 0x80060000, 100, 0).u8(12), 0);
  ask("HALAGENT_L2L3", req(0x1244, 32, {{28, kA}}));
  EXPECT_EQ(hal.show("lags"), "lag ifIndex=0x60010000 enabled members=2\n  member ifIndex=0x80050000 weight=1000 flood\n"
                              "  member ifIndex=0x80060000 weight=100\n"
                              "lag ifIndex=0x60020000 disabled members=0\n");
  // The same port in another group leaves the first.
  member(0x1248, kB, kPort, 50, 1);
  EXPECT_EQ(hal.state().lags.at(kA).members.count(kPort), 0u);
  EXPECT_EQ(hal.state().lags.at(kB).members.at(kPort).weight, 50);
  EXPECT_EQ(member(0x124A, kB, kPort, 0, 0).u8(12), 0);
  EXPECT_TRUE(hal.state().lags.at(kB).members.empty());
  ask("HALAGENT_L2L3", req(0x1246, 32, {{28, kA}}));
  EXPECT_FALSE(hal.state().lags.at(kA).enabled);
  ask("HALAGENT_L2L3", req(0x1242, 32, {{28, kA}}));
  EXPECT_EQ(hal.state().lags.count(kA), 0u);
  EXPECT_EQ(member(0x124A, kA, 0x80060000, 0, 0).u8(12), 1);
}

TEST_F(HalHardware, PacketsAreHandedUpFromTheL2L3Agent) {
  Recorder ip(k, "ip.0");
  EXPECT_TRUE(hal.hand_up(ip.pid(), 0x00FF0005, 5, 3, {0x45, 0, 0, 20}, 1, 2));
  k.run();
  auto p = ip.wait_for(halw::kPacket, 0);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->sender, hal.pid("HALAGENT_L2L3"));
  EXPECT_EQ(p->bytes.size(), halw::kPacketRoom);
  EXPECT_EQ(p->u32(8), 0x00FF0005u);
  EXPECT_EQ(p->u32(20) >> 16, 0x00FFu);
  EXPECT_EQ(p->u32(24), 3u);
  EXPECT_EQ(p->u8(28), 1);
  EXPECT_EQ(p->u8(29), 2);
  EXPECT_EQ(p->u32(52), 4u);  // counted from the data area
  EXPECT_EQ(p->u32(halw::kPacketData + 4), halw::kPacketGuard);
  EXPECT_EQ(p->u8(halw::kPacketData), 0x45);
  EXPECT_FALSE(hal.hand_up(ip.pid(), 1, 5, 0, std::vector<uint8_t>(halw::kPacketRoom)));  // does not fit
}

// The frame path's statistics counters: a frame's size on the wire (with the
// FCS the simulated frames leave out) picks its bucket, its destination its
// address class, and long frames count in none; with jumbo frames on, those
// past the standard size count as jumbo.
TEST(HalCounters, FramesCountBySizeAddressAndBytes) {
  struct Case {
    size_t size;
    bool received, broadcast, tagged;
    std::vector<unsigned> counted;  // positions that went up by one
    bool jumbo = false;             // the port's setting
  } cases[] = {
      {59, true, false, false, {halw::kRxShort, halw::kRxUnicast, halw::kRxTotal}},
      {60, true, true, false, {halw::kRx64, halw::kRxBroadcast, halw::kRxTotal}},
      {61, false, false, false, {halw::kTx64 + 1, halw::kTxUnicast}},
      {1514, false, true, false, {halw::kTx64 + 5, halw::kTxBroadcast}},
      {1515, true, false, false, {halw::kRxLong, halw::kRxTotal}},
      {1518, true, false, true, {halw::kRx64 + 5, halw::kRxUnicast, halw::kRxTotal}},
      {1519, false, false, true, {halw::kTxLong}},
      {1515, true, false, false, {halw::kRxJumbo, halw::kRxUnicast, halw::kRxTotal}, true},
      {9014, false, true, false, {halw::kTxJumbo, halw::kTxBroadcast}, true},
      {9015, true, false, false, {halw::kRxLong, halw::kRxTotal}, true},
      {9018, true, false, true, {halw::kRxJumbo, halw::kRxUnicast, halw::kRxTotal}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    HalPort p;
    p.config[halw::kJumboAt] = c.jumbo;
    std::vector<uint8_t> f(c.size, 0);
    if (c.broadcast) std::fill(f.begin(), f.begin() + 6, 0xFF);
    if (c.tagged) wire::put16(f.data(), 12, 0x8100);
    hal_count_frame(p, c.received, f.data(), f.size());
    const auto& counters = c.received ? std::vector<uint32_t>(p.rxStats.begin(), p.rxStats.end())
                                      : std::vector<uint32_t>(p.txStats.begin(), p.txStats.end());
    unsigned octets = c.received ? halw::kRxOctets : halw::kTxOctets;
    for (unsigned i = 0; i < counters.size(); ++i) {
      bool up = std::find(c.counted.begin(), c.counted.end(), i) != c.counted.end();
      EXPECT_EQ(counters[i], i == octets ? c.size + 4 : up ? 1u : 0u) << i;
    }
  }
}

// Rule downloads: the end of a bracket gives an id; each process's
// statistics count as its downloads' polls and report its own last
// completed and failed ids; a download fails when a test asks; the console
// lists them.
TEST_F(HalHardware, DownloadsGetIdsAndCompleteOrFailAtThePollsOfTheirProcess) {
  Recorder other{k, "ip.3"};
  auto bracket = [&](Recorder& from, uint32_t vRouter, uint8_t start) {
    std::vector<uint8_t> b = req(0x12E4, 40, {{28, vRouter}});
    b[halw::kDownloadStart] = start;
    from.send(hal.pid("HALAGENT_POLICY"), b);
    auto r = from.wait_for(0x12E5);
    return r ? r->u32(halw::kDownloadId) : 0xFFFFFFFF;
  };
  auto stats = [&](Recorder& from) {
    from.send(hal.pid("HALAGENT_POLICY"), req(0x12E8, 112));
    auto r = from.wait_for(0x12E9);
    return r ? std::make_pair(r->u32(halw::kLastCompleted), r->u32(halw::kLastFailed)) : std::make_pair(~0u, ~0u);
  };
  using Ids = std::pair<uint32_t, uint32_t>;
  hal.set_download_polls(2);
  EXPECT_EQ(bracket(port, 2, 1), 0u);
  EXPECT_EQ(hal.state().downloading.count(2), 1u);
  EXPECT_EQ(bracket(port, 2, 0), 1u);
  EXPECT_TRUE(hal.state().downloading.empty());
  hal.fail_downloads(1);
  EXPECT_EQ(bracket(other, 3, 0), 2u);
  // The other process's polls do not advance this one's download.
  EXPECT_EQ(stats(other), (Ids{0, 0}));
  EXPECT_EQ(stats(port), (Ids{0, 0}));
  EXPECT_NE(hal.show("downloads").find("download 1 vRouter=2 applying polls=1"), std::string::npos);
  EXPECT_EQ(stats(port), (Ids{1, 0}));
  EXPECT_EQ(stats(other), (Ids{0, 2}));
  EXPECT_EQ(hal.state().downloads.at(1).state, HalDownload::State::Completed);
  EXPECT_NE(hal.show("downloads").find("download 2 vRouter=3 failed polls=2"), std::string::npos);
  // Decided at its end with polls 0; a short request fails.
  hal.set_download_polls(0);
  EXPECT_EQ(bracket(port, 2, 0), 3u);
  EXPECT_EQ(stats(port), (Ids{3, 0}));
  EXPECT_EQ(ask("HALAGENT_POLICY", req(0x12E8, 100)).u8(12), 1u);
}

}  // namespace
