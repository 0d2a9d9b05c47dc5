// The Ethernet module and its front ports on the test board: registration
// with the port agents, the first configuration, an upper layer's link, the
// death and return of an agent, the port's control signals, and a port
// backed by a TAP.
#include <linux/if_packet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "embmgt/embmgt_events.h"
#include "eth/eth_port.h"
#include "layer/layer_if.h"
#include "ose/wire.h"
#include "ifTable_vext.h"
#include "own_namespace.h"
#include "peers/frame_io.h"
#include "peers/mgmt_app.h"
#include "eth_board.h"
#include "testboard/board.h"

namespace {

using namespace ethtest;
using ose::wire::get32;
using tboard::Board;
using tboard::BoardLayer;

TEST(EthModule, RegistersEveryPortAndSendsItsFirstFullConfiguration) {
  EthBoard e;
  ASSERT_NE(e.eth, 0u);
  for (const peers::HalPort& p : e.b.hal.state().ports) {
    SCOPED_TRACE(p.number);
    EXPECT_EQ(p.ifIndex, e.index(p.number));
    ASSERT_TRUE(p.configured);
    EXPECT_EQ(get32(p.config.data(), ethcfg::kMask), ethcfg::kUserFields);
    EXPECT_EQ(get32(p.config.data(), ethcfg::kDefaultVlan), 0xFFFu);
    bool fast = p.number >= 5;
    EXPECT_EQ(p.config[ethcfg::kPhySpeed], fast ? 1 : 2);
    EXPECT_EQ(p.config[ethcfg::kPhyDuplex], fast ? 0 : 1);
    EXPECT_FALSE(p.enabled);  // no upper layer yet
  }
  // Each network processor's agent registered its own ports.
  EXPECT_EQ(e.b.hal.agent_of_port(25), "HALAGENT_PORT_NP:3");
  EXPECT_EQ(e.hw(25).owner, e.eth);
}

TEST(EthModule, AnUpperLayerGetsTheLinkTheAgentRaises) {
  EthBoard e;
  uint32_t result = 0;
  ose::PROCESS ip = e.stackIp(5, &result);
  EXPECT_TRUE(lstk_ok(result)) << std::hex << result;
  EXPECT_EQ(e.downlink(ip).connState, LCS_CONNECTED);
  EXPECT_TRUE(e.hw(5).enabled);  // a user enables the port
  // The user's virtual switch got its policer on the port: full rates of a 10/100 port.
  auto policer = e.b.hal.state().policers.find({e.index(5), 0});
  ASSERT_NE(policer, e.b.hal.state().policers.end());
  const uint32_t params[] = {2, 76000, 98800, 65534, 65535};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(get32(policer->second.data(), 4 * i), params[i]) << i;
  EXPECT_EQ(e.b.hal.count(0x1264), 1u);
  EXPECT_EQ(e.downlink(ip).remState, LS_DOWN);
  e.b.evm.clear();
  ASSERT_TRUE(e.b.hal.link_event(5, true, 1, 1));
  e.b.k.run_for(100);
  auto down = e.downlink(ip);
  EXPECT_EQ(down.remState, LS_UP);
  EXPECT_EQ(down.speed, 100u);
  // The port's MAC is the platform's plus one plus the port number; the router MAC the module's.
  EXPECT_EQ(mac_text(down.mac), "00:1a:5c:10:00:06");
  EXPECT_EQ(mac_text(down.mac3), "00:1a:5c:10:00:01");
  EXPECT_EQ(e.traps(rfc_trap_link_up, e.index(5)), 1u);
  EXPECT_EQ(e.events(eth_evt_link_up.id), 1u);
  // The same link again: nothing new.
  ASSERT_TRUE(e.b.hal.link_event(5, true, 1, 1));
  e.b.k.run_for(100);
  EXPECT_EQ(e.traps(rfc_trap_link_up, e.index(5)), 1u);
  EXPECT_EQ(e.events(eth_evt_link_up.id), 1u);
  ASSERT_TRUE(e.b.hal.link_event(5, false));
  e.b.k.run_for(100);
  EXPECT_EQ(e.downlink(ip).remState, LS_DOWN);
  EXPECT_EQ(e.traps(rfc_trap_link_down, e.index(5)), 1u);
  EXPECT_EQ(e.events(eth_evt_link_down.id), 1u);
}

// One network processor's agent dies: only its ports go down; back, it
// registers them again and they come up with their link.
TEST(EthModule, AnAgentsDeathDownsOnlyItsPortsAndItsReturnRegistersThemAgain) {
  EthBoard e;
  ose::PROCESS ip = e.stackIp(5);
  e.stackIp(25);
  ASSERT_TRUE(e.b.hal.link_event(5, true));
  ASSERT_TRUE(e.b.hal.link_event(25, true));
  e.b.k.run_for(100);
  ASSERT_EQ(e.portState(5), LS_UP);
  ASSERT_EQ(e.portState(25), LS_UP);
  e.b.hal.kill("HALAGENT_PORT_NP:2");
  e.b.k.run_for(100);
  EXPECT_EQ(e.portState(5), LS_DOWN);
  EXPECT_EQ(e.portState(1), LS_DOWN);
  EXPECT_EQ(e.portState(25), LS_UP);  // the other processor's
  EXPECT_EQ(e.downlink(ip, 5).remState, LS_DOWN);
  EXPECT_EQ(e.downlink(ip, 25).remState, LS_UP);
  size_t regs = e.b.hal.count(0x1182), configs = e.b.hal.count(0x1186);
  e.b.hal.restart("HALAGENT_PORT_NP:2");
  e.b.k.run_for(1000);
  EXPECT_EQ(e.b.hal.count(0x1182) - regs, 22u);    // ports 1, 2 and 5 to 24
  EXPECT_GE(e.b.hal.count(0x1186) - configs, 22u);  // each a first configuration again
  EXPECT_TRUE(e.hw(5).enabled);
  ASSERT_TRUE(e.b.hal.link_event(5, true));
  e.b.k.run_for(100);
  EXPECT_EQ(e.portState(5), LS_UP);
  EXPECT_EQ(e.downlink(ip, 5).remState, LS_UP);
  // The agent asks for a port's registration again: that port alone.
  regs = e.b.hal.count(0x1182);
  ASSERT_TRUE(e.b.hal.register_again(6));
  e.b.k.run_for(100);
  EXPECT_EQ(e.b.hal.count(0x1182) - regs, 1u);
  EXPECT_EQ(e.b.hal.requests().back().agent, "HALAGENT_PORT_NP:2");
}

// What a port list says decides which ports register; a count beyond the
// entries it carries reads none that are not there.
TEST(EthModule, PortListFailuresRegisterNothingBeyondWhatTheListHolds) {
  struct Case {
    const char* what;
    std::function<void(peers::HalAgent&)> setup;
    size_t registered;  // of NP 0's 22 ports
  } cases[] = {
      {"status", [](peers::HalAgent& h) { h.set_status(0x1180, 1); }, 0},
      {"count 0", [](peers::HalAgent& h) { h.set_reply_bytes(0x1180, 28, {0, 0, 0, 0}); }, 0},
      {"count 3", [](peers::HalAgent& h) { h.set_reply_bytes(0x1180, 28, {0, 0, 0, 3}); }, 3},
      {"count past the entries", [](peers::HalAgent& h) { h.set_reply_bytes(0x1180, 28, {0, 0, 1, 0}); }, 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EthBoard e(1, [&](Board& b) { c.setup(b.hal); });
    size_t n = 0;
    for (uint32_t port : {1u, 2u, 5u, 6u, 7u, 24u}) n += e.hw(port).ifIndex != 0;
    size_t all = 0;
    for (const peers::HalPort& p : e.b.hal.state().ports) all += p.ifIndex != 0;
    EXPECT_EQ(all, 2 * c.registered);  // both agents answer alike
    EXPECT_EQ(n, std::min<size_t>(c.registered, 6));
    if (c.registered == 3) {
      EXPECT_NE(e.hw(5).ifIndex, 0u);  // 1, 2, then 5
    }
  }
}

TEST(EthModule, UpperLayersAreAdmittedByWhatAlreadyUsesThePort) {
  struct Case {
    const char* what;
    const char* first;
    const char* second;
    uint32_t result;
  } cases[] = {
      {"a VLAN beside an IP layer", "tbip", "tbvlan", LSTK_IN_USE_IP},
      {"an IP layer beside a VLAN", "tbvlan", "tbip", LSTK_IN_USE_VLAN},
      {"a second IP layer", "tbip", "tbip", LSTK_IN_USE_IP},
      {"a second VLAN", "tbvlan", "tbvlan", LSTK_DONE},
      {"a LAG beside an IP layer", "tbip", "tblag", LSTK_IN_USE_IP},
      {"a LAG beside a VLAN", "tbvlan", "tblag", LSTK_IN_USE_VLAN},
      {"an IP layer beside a LAG", "tblag", "tbip", LSTK_IN_USE_LAG},
      {"a VLAN beside a LAG", "tblag", "tbvlan", LSTK_IN_USE_LAG},
      {"a second LAG", "tblag", "tblag", LSTK_IN_USE_LAG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EthBoard e;
    EXPECT_TRUE(lstk_ok(e.stack(c.first, 2, 7)));
    EXPECT_EQ(e.stack(c.second, 3, 7), c.result);
  }
  // A port the board does not have refuses the connect.
  EthBoard e;
  EXPECT_EQ(e.stack("tbip", 2, 50), LSTK_NO_PEER_DESCR);
}

// A copper transceiver that runs at fixed speed turns auto-negotiation off,
// one that negotiates turns it on again; the hardware gets both.
TEST(EthModule, TransceiverChangesRewriteTheAutoSpeedOfCopper) {
  EthBoard e;
  struct Step {
    uint8_t media, fixed;
    uint8_t autoNeg;       // in the hardware afterwards; the row says auto (3) or 1000M (2)
    size_t speedChanges;   // events so far
    size_t inserts, removes;
  } steps[] = {
      {2, 0, 1, 0, 1, 0},  // copper, negotiating as the port already does
      {2, 1, 0, 1, 1, 0},  // fixed 1000M: auto-negotiation off
      {2, 1, 0, 1, 1, 0},  // the same again: nothing
      {2, 0, 1, 2, 1, 0},  // negotiating again
      {1, 0, 1, 2, 2, 0},  // fiber
      {0, 0, 1, 2, 2, 1},  // removed
  };
  e.b.evm.clear();
  for (const Step& s : steps) {
    SCOPED_TRACE(int{s.media} * 10 + s.fixed);
    ASSERT_TRUE(e.b.hal.media_change(1, s.media, s.fixed));
    e.b.k.run_for(100);
    EXPECT_EQ(e.hw(1).config[ethcfg::kAutoNeg], s.autoNeg);
    EXPECT_EQ(e.hw(1).config[ethcfg::kPhySpeed], 2);
    auto speed = e.stored("dot3PortConfig", 1, 0x102);
    ASSERT_EQ(speed.size(), 4u);
    EXPECT_EQ(get32(speed.data(), 0), s.autoNeg ? 3u : 2u);
    EXPECT_EQ(e.events(eth_evt_physpeed_change.id), s.speedChanges);
    EXPECT_EQ(e.events(eth_evt_transceiver_insert.id), s.inserts);
    EXPECT_EQ(e.events(eth_evt_transceiver_remove.id), s.removes);
  }
  EXPECT_EQ(get32(e.hw(1).config.data(), ethcfg::kMask), ethcfg::kPhySettings);
}

// Sends an Ethernet control signal from the test layer's process to the port,
// from the downlink it stacked there.
void sendControl(EthBoard& e, ose::PROCESS from, const std::vector<uint8_t>& body, ose::SIGSELECT no) {
  e.b.run_in(from, [&](BoardLayer& l) {
    LayerIf* down = l.downlinks.empty() ? nullptr : l.downlinks.begin()->second;
    ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(16 + body.size()), no);
    ose::wire::put32(s, 4, 0);
    ose::wire::put32(s, 8, down ? down->lif_remIf : e.index(7));
    ose::wire::put32(s, 12, down ? down->lif_ifIndex : l.ifIndex);
    if (!body.empty()) memcpy(ose::bytes(s) + 16, body.data(), body.size());
    ose::send(&s, e.eth);
  });
  e.b.k.run_for(100);
}

std::vector<uint8_t> defVlanBody(uint32_t id, const std::string& name) {
  std::vector<uint8_t> b(68, 0);
  ose::wire::put32(b.data(), 0, id);
  memcpy(b.data() + 4, name.data(), std::min<size_t>(name.size(), 63));
  return b;
}

TEST(EthModule, AVlanChangesThePortsDefaultVlanAndOnlyAConnectedOne) {
  EthBoard e;
  ose::PROCESS vlan = 0, ip = e.b.start("tbip", 2);
  ASSERT_TRUE(lstk_ok(e.stack("tbvlan", 2, 7, &vlan)));
  struct Case {
    uint32_t id;
    bool fromVlan;
    uint32_t inHardware;
  } cases[] = {
      {100, true, 100},
      {0xFFF, true, 0xFFF},   // untagged frames discarded
      {200, false, 0xFFF},    // the IP layer is not stacked on the port: refused
      {0xFFF, true, 0xFFF},   // the same id again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    sendControl(e, c.fromVlan ? vlan : ip, defVlanBody(c.id, "v"), ethlcm::kChangeDefVlan);
    EXPECT_EQ(get32(e.hw(7).config.data(), ethcfg::kDefaultVlan), c.inHardware);
    // The row names the discard VLAN by its name, another by its id.
    auto row = e.stored("dot3PortConfig", 7, 0x107);
    std::string text(row.begin(), row.end());
    EXPECT_EQ(text.find("discard") != std::string::npos, c.inHardware == 0xFFF) << text;
  }
  EXPECT_EQ(get32(e.hw(7).config.data(), ethcfg::kMask), ethcfg::kDefVlan);
}

// The LAG's default VLAN name of a set-configuration is taken up to a VLAN
// name's length; a longer or unterminated one refuses the signal.
TEST(EthModule, ASetConfigurationWithAnOverlongVlanNameIsRefused) {
  struct Case {
    size_t nameLength;
    bool terminated;
    bool applied;
  } cases[] = {{10, true, true}, {64, true, true}, {65, true, false}, {20, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nameLength);
    EthBoard e;
    ose::PROCESS vlan = 0;
    ASSERT_TRUE(lstk_ok(e.stack("tbvlan", 2, 7, &vlan)));
    std::vector<uint8_t> body(12 + c.nameLength + (c.terminated ? 1 : 0), 0);
    body[22 - 16] = 1;                        // jumbo frames
    body[23 - 16] = 1;                        // brouter
    ose::wire::put16(body.data(), 26 - 16, 300);
    memset(body.data() + 12, 'n', c.nameLength);
    size_t configs = e.b.hal.count(0x1186);
    sendControl(e, vlan, body, ethlcm::kSetCfg);
    EXPECT_EQ(e.b.hal.count(0x1186) > configs, c.applied);
    if (c.applied) {
      EXPECT_EQ(get32(e.hw(7).config.data(), ethcfg::kMask), ethcfg::kLagSettings);
      EXPECT_EQ(get32(e.hw(7).config.data(), ethcfg::kDefaultVlan), 300u);
      EXPECT_EQ(e.hw(7).config[ethcfg::kJumbo], 1);
    }
  }
}

TEST(EthModule, AZeroPlatformMacGivesTheModuleAMacOfItsOwn) {
  peers::BoardRecord board = Board::record(1);
  board.mac = {};
  EthBoard e(board, {});
  const uint8_t* mac = e.hw(5).config.data() + ethcfg::kPortMac;
  EXPECT_EQ(mac[0], 0x02);
  EXPECT_EQ(mac[1], 0x45);
  EXPECT_EQ(mac[2], 0x54);
  EXPECT_EQ(mac[3], 0);
  // The tick byte and its complement, plus the port number.
  EXPECT_EQ(static_cast<uint8_t>(mac[4] + static_cast<uint8_t>(~mac[4])), 0xFF);
  EXPECT_EQ(e.events(eth_evt_no_base_mac.id), 1u);
}

// A port's router MAC comes from its row: a unicast one goes to the hardware
// (the enabled port disabled around it) and up to its users; the row's
// removal restores the module's.
TEST(EthModule, APortsRouterMacComesFromItsRow) {
  EthBoard e;
  ose::PROCESS ip = e.stackIp(5);
  peers::MgmtApp app(e.b.k, "tester");
  std::vector<uint8_t> key(4);
  ose::wire::put32(key.data(), 0, e.index(5));
  struct Case {
    const char* what;
    ose::SIGSELECT op;
    std::vector<uint8_t> mac;
    uint32_t error;
    const char* inHardware;
    size_t configs;  // sent by the request
  } cases[] = {
      {"a group MAC", peers::smfw::kCreate, {0x01, 0x00, 0x5e, 0, 0, 1}, 35, "00:1a:5c:10:00:01", 0},
      {"a unicast MAC", peers::smfw::kCreate, {0x02, 0, 0, 0, 0, 7}, 0, "02:00:00:00:00:07", 1},
      {"the same again", peers::smfw::kModify, {0x02, 0, 0, 0, 0, 7}, 0, "02:00:00:00:00:07", 0},
      {"removed", peers::smfw::kDelete, {}, 0, "00:1a:5c:10:00:01", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peers::MgmtRequest r;
    r.op = c.op;
    r.table = "PortRtrMACConfig";
    r.fields = {{0x100, key}};
    if (!c.mac.empty()) r.fields.push_back({0x101, c.mac});
    size_t configs = e.b.hal.count(0x1186), disables = e.b.hal.count(0x118A);
    auto a = app.request(r);
    e.b.k.run_for(100);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->error, c.error);
    EXPECT_EQ(mac_text(e.hw(5).config.data() + ethcfg::kRouterMac), c.inHardware);
    EXPECT_EQ(e.b.hal.count(0x1186) - configs, c.configs);
    EXPECT_EQ(e.b.hal.count(0x118A) - disables, c.configs);
    EXPECT_TRUE(e.hw(5).enabled);
    EXPECT_EQ(mac_text(e.downlink(ip).mac3), c.inHardware);
  }
}

// The port's administrative state, set through its interfaces-table row,
// disables and enables it in the hardware.
TEST(EthModule, TheAdminStateOfAPortReachesTheHardware) {
  EthBoard e;
  ose::PROCESS ip = e.stackIp(5);
  ASSERT_TRUE(e.b.hal.link_event(5, true));
  e.b.k.run_for(100);
  ASSERT_EQ(e.portState(5), LS_UP);
  peers::MgmtApp app(e.b.k, "tester");
  std::vector<uint8_t> key(4);
  ose::wire::put32(key.data(), 0, e.index(5));
  struct Case {
    uint8_t admin;
    bool enabled;
    LayerState state;
  } cases[] = {{0, false, LS_DOWN}, {1, true, LS_UP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.admin});
    peers::MgmtRequest r;
    r.op = peers::smfw::kModify;
    r.table = "if_cfg";
    r.fields = {{0x100, key}, {0x101, {c.admin}}};
    auto a = app.request(r);
    e.b.k.run_for(100);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->error, 0u);
    EXPECT_EQ(e.hw(5).enabled, c.enabled);
    EXPECT_EQ(e.portState(5), c.state);
    EXPECT_EQ(e.downlink(ip).remState, c.state);
  }
  // A port without users is down either way: its new administrative state
  // still reaches the layer manager.
  ose::wire::put32(key.data(), 0, e.index(6));
  for (uint8_t admin : {0, 1}) {
    SCOPED_TRACE(int{admin});
    peers::MgmtRequest r;
    r.op = peers::smfw::kModify;
    r.table = "if_cfg";
    r.fields = {{0x100, key}, {0x101, {admin}}};
    auto a = app.request(r);
    e.b.k.run_for(100);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->error, 0u);
    EXPECT_FALSE(e.hw(6).enabled);
    auto seen = e.b.layerMgr.layer(e.index(6));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->layer.admin, admin);
    EXPECT_EQ(seen->layer.state, LS_DOWN);
  }
}

// The simulated board registers no mirror tables: its ports wait for no
// mirror replay and leave the uninitialised state.
TEST(EthModule, PortsOfTheSimulatedBoardWaitForNoMirrorReplay) {
  EthBoard e(3);
  EXPECT_EQ(e.portState(2), LS_DOWN);
  EXPECT_EQ(e.portState(5), LS_DOWN);
  EXPECT_EQ(e.portState(3), 0xFFu);  // no such port there
  ose::PROCESS ip = e.stackIp(5);
  EXPECT_EQ(e.downlink(ip).connState, LCS_CONNECTED);
}

// The default board on the real clock (the TAP's frames and links are host
// events) with port 5 backed by TAP "tap5" in a namespace of the test's own,
// every frame in a pcap file, and the test IP layer of router 0 (the process
// the hardware hands ARP up to) stacked on the port.
struct EthTap : ::testing::Test {
  peers_test::OwnNamespace ns;
  std::unique_ptr<EthBoard> e;
  std::unique_ptr<peers::PcapFile> pcap;
  std::unique_ptr<peers::TapPort> tap;
  std::string path = ::testing::TempDir() + "/eth_tap" + std::to_string(getpid()) + ".pcap";
  int raw = -1;  // the Linux side of the TAP
  ose::PROCESS ip = 0;

  void SetUp() override {
    if (!ns.why.empty()) GTEST_SKIP() << "TAP tests skipped: " << ns.why;
    e = std::make_unique<EthBoard>(Board::record(1), nullptr, ose::Clock::Real);
    pcap = std::make_unique<peers::PcapFile>(e->b.hal, path);
    ASSERT_TRUE(pcap->ok()) << pcap->error();
    tap = std::make_unique<peers::TapPort>(e->b.k, e->b.hal, 5, "tap5");
    if (!tap->ok()) {
      std::string why = tap->error();
      tap.reset();
      GTEST_SKIP() << "TAP tests skipped: " << why;
    }
    raw = ns.packet_socket(tap->ifindex());
    ASSERT_GE(raw, 0) << strerror(errno);
    uint32_t result = 0;
    ip = e->b.start("tbip", 0);
    ASSERT_NE(ip, 0u);
    ASSERT_TRUE(lstk_ok(result = e->stack("tbip", 0, 5))) << std::hex << result;
  }
  void TearDown() override {
    if (raw >= 0) close(raw);
    tap.reset();
    pcap.reset();
    e.reset();
    std::remove(path.c_str());
  }
  // Runs the board until `done` holds, for at most about five seconds.
  bool until(const std::function<bool()>& done) {
    for (int i = 0; i < 100 && !done(); ++i) e->b.k.run_for(50);
    return done();
  }
  bool tapLink(bool up) {
    EXPECT_EQ(ns.ip(std::string("link set tap5 ") + (up ? "up" : "down")), 0);
    bool seen = until([&] { return e->portState(5) == (up ? LS_UP : LS_DOWN) && e->downlink(ip).remState == e->portState(5); });
    // The packet socket was bound while the device was down: that error waits on it.
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(raw, SOL_SOCKET, SO_ERROR, &err, &len);
    return seen;
  }
};

// The TAP's carrier is the port's link as the eth process sees it, with the
// traps and events; a frame written to the TAP reaches the port's upper
// layer; the run's pcap file decodes cleanly.
TEST_F(EthTap, TheTapsLinkAndFramesReachThePortsUpperLayer) {
  EXPECT_TRUE(e->hw(5).enabled);
  EXPECT_EQ(e->portState(5), LS_DOWN);
  e->b.evm.clear();
  ASSERT_TRUE(tapLink(true));
  EXPECT_EQ(e->downlink(ip).speed, 100u);  // a 10/100 port
  ASSERT_TRUE(until([&] { return e->traps(rfc_trap_link_up, e->index(5)) == 1; }));
  EXPECT_EQ(e->events(eth_evt_link_up.id), 1u);
  ASSERT_TRUE(tapLink(false));
  ASSERT_TRUE(until([&] { return e->traps(rfc_trap_link_down, e->index(5)) == 1; }));
  EXPECT_EQ(e->events(eth_evt_link_down.id), 1u);
  ASSERT_TRUE(tapLink(true));
  ASSERT_TRUE(until([&] { return e->traps(rfc_trap_link_up, e->index(5)) == 2; }));
  EXPECT_EQ(e->events(eth_evt_link_up.id), 2u);

  std::vector<uint8_t> arp = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0, 0, 1, 0x08, 0x06,  // Ethernet
                              0, 1, 8, 0, 6, 4, 0, 1, 0x02, 0, 0, 0, 0, 1, 192, 0, 2, 2,           // who has
                              0, 0, 0, 0, 0, 0, 192, 0, 2, 1};                                     // 192.0.2.1
  arp.resize(60, 0);
  ASSERT_EQ(send(raw, arp.data(), arp.size(), 0), static_cast<ssize_t>(arp.size())) << strerror(errno);
  std::vector<BoardLayer::HandedUp> up;
  ASSERT_TRUE(until([&] {
    e->b.run_in(ip, [&](BoardLayer& l) { up = l.handedUp; });
    return !up.empty();
  }));
  // Linux's own frames (IPv6 neighbour discovery) are no ARP: the hardware keeps them.
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].port, 5u);
  EXPECT_EQ(up[0].frame, arp);

  uint64_t frames = pcap->frames();
  EXPECT_GE(frames, 1u);
  pcap.reset();
  if (!peers_test::have_tshark()) GTEST_SKIP() << "tshark is not installed (scripts/setup.sh)";
  std::string s = peers_test::tshark_protocols(path);
  EXPECT_EQ(static_cast<uint64_t>(std::count(s.begin(), s.end(), '\n')), frames) << s;
  EXPECT_NE(s.find("eth:ethertype:arp"), std::string::npos) << s;
}

// What the Linux side of the TAP carried, as a capture on it counts it: the
// frames Linux sent (the port's received ones) by address class and size,
// and those the port sent.
struct Capture {
  uint64_t in = 0, inBytes = 0, unicast = 0, multicast = 0, broadcast = 0, tooLong = 0, out = 0, outBytes = 0;
  bool operator==(const Capture&) const = default;
};

// After frames both ways through a TAP, with some too long for the port, the
// statistics rows agree with the hardware's counters and with the capture.
TEST_F(EthTap, TheRowsAgreeWithWhatTheTapCarried) {
  ASSERT_EQ(ns.ip("link set tap5 mtu 9000"), 0);
  // The capture's own socket, there before the link: it sees every frame,
  // what the test's socket sends too.
  ns.enter();
  int capture = ns.packet_socket(tap->ifindex());
  ASSERT_GE(capture, 0) << strerror(errno);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{capture};
  ASSERT_TRUE(tapLink(true));
  int err = 0;
  socklen_t errLen = sizeof err;
  getsockopt(capture, SOL_SOCKET, SO_ERROR, &err, &errLen);
  Capture cap;
  auto drain = [&] {
    std::vector<uint8_t> buf(65536);
    for (;;) {
      sockaddr_ll from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(capture, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) return;
      auto size = static_cast<uint64_t>(n);
      if (from.sll_pkttype != PACKET_OUTGOING) {
        ++cap.out;
        cap.outBytes += size;
        continue;
      }
      ++cap.in;
      cap.inBytes += size;
      bool tagged = n >= 14 && buf[12] == 0x81 && buf[13] == 0x00;
      if (size > 1514u + (tagged ? 4 : 0))
        ++cap.tooLong;
      else if (std::all_of(buf.begin(), buf.begin() + 6, [](uint8_t b) { return b == 0xFF; }))
        ++cap.broadcast;
      else if (buf[0] & 1)
        ++cap.multicast;
      else
        ++cap.unicast;
    }
  };
  auto frame = [](uint8_t first, size_t size) {
    std::vector<uint8_t> f(size, 0x5A);
    std::fill(f.begin(), f.begin() + 6, first == 0xFF ? 0xFF : 0);
    f[0] = first;
    f[6] = 0x02, f[7] = 0, f[8] = 0, f[9] = 0, f[10] = 0, f[11] = 7;
    f[12] = 0x88, f[13] = 0xB5;
    return f;
  };
  struct Burst {
    uint8_t first;
    size_t size, count;
  } bursts[] = {{0x02, 100, 7}, {0x01, 80, 13}, {0xFF, 60, 4}, {0x02, 1600, 2}};
  for (const Burst& b : bursts)
    for (size_t i = 0; i < b.count; ++i) {
      std::vector<uint8_t> f = frame(b.first, b.size);
      ASSERT_EQ(send(raw, f.data(), f.size(), 0), static_cast<ssize_t>(f.size())) << strerror(errno);
    }
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(e->b.hal.send_frame(5, frame(0x01, 70).data(), 70));
  ASSERT_TRUE(until([&] {
    drain();
    return e->hw(5).framesIn >= 26 && cap.out >= 3;
  }));
  using I = if_statBaseTable;
  using R = etherRXStatsBaseTable;
  using T = etherTXStatsBaseTable;
  using D = dot3StatsBaseTable;
  auto row = [&](const char* table) {
    std::map<uint32_t, uint64_t> out;
    auto a = e->request(peers::smfw::kGet, table, {{0x100, e->key(5)}});
    EXPECT_EQ(a.error, 0u) << table;
    for (const peers::smfw::Entry& f : a.entries) {
      if (f.value.size() == 4) out[f.tag] = get32(f.value.data(), 0);
      if (f.value.size() == 8) out[f.tag] = ose::wire::get64(f.value.data(), 0);
    }
    return out;
  };
  // Linux may send frames of its own meanwhile: the rows are read again until
  // the capture holds still across a reading.
  for (int round = 0; round < 10; ++round) {
    Capture before = cap;
    auto ifRow = row("if_stat"), rx = row("etherRXStats"), tx = row("etherTXStats"), dot3 = row("dot3Stats");
    e->b.k.run_for(100);
    drain();
    if (!(cap == before)) continue;
    const peers::HalPort& hw = e->hw(5);
    EXPECT_EQ(hw.framesIn, cap.in);
    EXPECT_EQ(hw.bytesIn, cap.inBytes);
    EXPECT_EQ(hw.framesOut, cap.out);
    EXPECT_EQ(hw.bytesOut, cap.outBytes);
    EXPECT_EQ(ifRow[0x100 + I::f_inOctets64], cap.inBytes);
    EXPECT_EQ(ifRow[0x100 + I::f_outOctets64], cap.outBytes);
    EXPECT_EQ(ifRow[0x100 + I::f_inUcastPkts64], cap.unicast);
    EXPECT_EQ(ifRow[0x100 + I::f_inMcastPkts64], cap.multicast);
    EXPECT_EQ(ifRow[0x100 + I::f_inBcastPkts64], cap.broadcast);
    EXPECT_EQ(ifRow[0x100 + I::f_inMcastPkts], cap.multicast);
    EXPECT_EQ(ifRow[0x100 + I::f_outMcastPkts64], cap.out);
    EXPECT_EQ(ifRow[0x100 + I::f_inErrors], cap.tooLong);
    EXPECT_EQ(ifRow[0x100 + I::f_inDiscards], cap.tooLong);
    EXPECT_EQ(rx[0x100 + R::f_r_total], cap.in);
    EXPECT_EQ(rx[0x100 + R::f_r_long], cap.tooLong);
    EXPECT_EQ(rx[0x100 + R::f_r_multicast], cap.multicast);
    EXPECT_EQ(rx[0x100 + R::f_r_octet], cap.inBytes + 4 * cap.in);  // with the FCS
    EXPECT_EQ(tx[0x100 + T::f_x_multicast], cap.out);
    EXPECT_EQ(tx[0x100 + T::f_x_octet], cap.outBytes + 4 * cap.out);
    EXPECT_EQ(dot3[0x100 + D::f_RXframes], cap.in);
    EXPECT_EQ(dot3[0x100 + D::f_TXframes], cap.out);
    EXPECT_EQ(dot3[0x100 + D::f_frametoolongs], cap.tooLong);
    EXPECT_EQ(cap.tooLong, 2u);
    EXPECT_GE(cap.multicast, 13u);
    return;
  }
  FAIL() << "the TAP never held still";
}

}  // namespace
