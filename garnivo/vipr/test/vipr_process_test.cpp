// The IP process of a virtual router on the test board: its start-up against
// the hardware agent and the broker, its configuration and statistics, and
// the control signals it drops.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ose/wire.h"
#include "peers/recorder.h"
#include "vipr/vipr.h"
#include "vipr_board.h"

namespace {

using peers::smfw::Entry;
using viprtest::Answer;
using viprtest::ip4;
using viprtest::u32;
using viprtest::ViprBoard;

constexpr uint32_t k24 = 0xFFFFFF00;

// Whether `want` appears in `got` in its order (other entries between).
bool inOrder(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  auto at = got.begin();
  for (const std::string& w : want) {
    at = std::find(at, got.end(), w);
    if (at == got.end()) return false;
    ++at;
  }
  return true;
}

TEST(ViprProcess, AddsItsRealmRegistersItsTablesInOrderAndLeavesUninitialisedOnceItsConfigurationIsIn) {
  ViprBoard v(2);
  // No interface is up: the router is down, no longer uninitialised.
  EXPECT_EQ(v.layerState(), std::optional<uint32_t>(LS_DOWN));
  const peers::HalRealm* realm = v.hwRealm();
  ASSERT_NE(realm, nullptr);
  EXPECT_EQ(realm->ifIndex, v.layerIndex());
  EXPECT_EQ(realm->owner, v.ip);
  EXPECT_EQ(realm->value, vipr::kAddRealmArg);
  const std::vector<std::string> tables = v.registeredTables();
  EXPECT_TRUE(inOrder(tables, {"ipCfg", "ipStatus", "ipCtrs", "ipDosAttackCtrs", "ipIfAdd", "ipIfAddr",
                               "ipRedirectTraffic", "ipAddrMib", "ipPing", "webIpPing", "ipTraceRt", "webIpTraceRt"}));
  // Created but not registered.
  EXPECT_EQ(std::count(tables.begin(), tables.end(), "ipIfCfg"), 0);
  EXPECT_EQ(std::count(tables.begin(), tables.end(), "ipIfStatus"), 0);
}

// The stored interface and address come back with the replay; the router is
// up once its configuration is in and its interface is up.
TEST(ViprProcess, StoredInterfaceAndAddressReplayIntoTheHardwareAndTheRouterGoesUp) {
  // A hardware board, whose ports come up.
  ViprBoard v(2, viprtest::kHardware, false);
  ASSERT_EQ(v.makeVlan(10, 5).error, 0u);
  const LayerIfIndex vlan10 = ViprBoard::vlanIndex(10);
  ASSERT_TRUE(v.b.broker.store_row("ipIfAdd", {{0x100, u32(vlan10)}}, v.realm));
  ASSERT_TRUE(
      v.b.broker.store_row("ipIfAddr", ViprBoard::addrFields(vlan10, ip4(10, 1, 1, 1), k24), v.realm));
  v.startIp();
  ASSERT_TRUE(v.waitUp());
  const peers::HalIpIf* hw = v.hwIpIf(vlan10);
  ASSERT_NE(hw, nullptr);
  // Up only after the configuration: never up before it was in.
  std::vector<uint32_t> states;
  for (const peers::LayerReport& r : v.b.layerMgr.reports())
    if (r.ifIndex == v.layerIndex()) states.push_back(r.state);
  ASSERT_FALSE(states.empty());
  EXPECT_NE(states.front(), LS_UP);
}

// A refused realm leaves the router without its hardware: it stays uninitialised.
TEST(ViprProcess, ARealmTheHardwareRefusesKeepsTheRouterUninitialised) {
  ViprBoard v(2, viprtest::kSimulated, false);
  v.b.hal.set_status(0x1154, 1);
  v.ip = v.b.start("ip", v.vr);
  v.b.k.run_for(5000);
  EXPECT_EQ(v.layerState().value_or(LS_UNINIT), LS_UNINIT);
  // Its configuration is in all the same.
  EXPECT_EQ(v.request(peers::smfw::kModify, "ipCfg", {{0x101, u32(30)}}).error, 0u);
}

// Only the hardware agent completes the realm: the same reply from anyone else changes nothing.
TEST(ViprProcess, AnAddRealmReplyFromAnotherProcessIsIgnored) {
  ViprBoard v(2, viprtest::kSimulated, false);
  v.b.hal.no_reply(0x1154);
  v.ip = v.b.start("ip", v.vr);
  v.b.k.run_for(5000);
  ASSERT_EQ(v.layerState().value_or(LS_UNINIT), LS_UNINIT);
  peers::Recorder forger(v.b.k, "forger");
  std::vector<uint8_t> reply(48, 0);
  ose::wire::put32(reply.data(), 0, vipr::kHalAddRealmRsp);
  forger.send(v.ip, reply);
  v.b.k.run_for(1000);
  EXPECT_EQ(v.layerState().value_or(LS_UNINIT), LS_UNINIT);
}

// The router's own row of the interfaces table names it an IP layer without a connector.
TEST(ViprProcess, TheRoutersInterfacesRowIsOfTypeIp) {
  ViprBoard v(2);
  auto row = v.fetch(peers::smfw::kGet, "if_stat", {{0x100, u32(v.layerIndex())}});
  ASSERT_TRUE(row.has_value());
  ASSERT_EQ(row->error, 0u);
  EXPECT_EQ(ViprBoard::number(*row, 0x102), std::optional<uint64_t>(126));
  EXPECT_EQ(ViprBoard::number(*row, 0x122), std::optional<uint64_t>(2));
}

// A router rebuilt from its stored rows has its interface (downlink 1) back
// whole: up, its ipIfCfg and ipIfStatus rows registered, its address on it
// with the address's one redirect rule in the hardware.
void expectRebuilt(ViprBoard& v, uint32_t addr) {
  v.b.k.run_for(1000);
  v.b.layerMgr.request(v.ip, v.layerIndex() | 0xFFFF);
  v.b.k.run_for(100);
  auto seen = v.b.layerMgr.layer(v.layerIndex());
  ASSERT_TRUE(seen.has_value());
  auto first = seen->interfaces.find(lifid_make(LIF_DNLINK, 1));
  ASSERT_NE(first, seen->interfaces.end());
  EXPECT_EQ(first->second.state, LS_UP);
  const std::vector<std::string> tables = v.registeredTables();
  EXPECT_EQ(std::count(tables.begin(), tables.end(), "ipIfCfg"), 1);
  EXPECT_EQ(std::count(tables.begin(), tables.end(), "ipIfStatus"), 1);
  auto mib = v.fetch(peers::smfw::kGet, "ipAddrMib", {{0x100, u32(addr)}});
  ASSERT_TRUE(mib.has_value());
  EXPECT_EQ(mib->error, 0u);
  EXPECT_EQ(v.rulesFor(addr), 1u);
}

// The process ends and starts again: its stored rows rebuild the router as it
// was, each taken, and the hardware holds the interface again.
TEST(ViprProcess, ARestartedRouterComesBackFromItsStoredRows) {
  ViprBoard v(2, viprtest::kHardware);
  const LayerIfIndex vlan10 = ViprBoard::vlanIndex(10);
  ASSERT_EQ(v.makeVlan(10, 5).error, 0u);
  ASSERT_EQ(v.addIf(vlan10).error, 0u);
  ASSERT_EQ(v.addAddr(vlan10, ip4(10, 1, 1, 1), k24).error, 0u);
  ASSERT_EQ(v.request(peers::smfw::kModify, "ipCfg", {{0x101, u32(9)}}).error, 0u);
  ASSERT_TRUE(v.waitUp());
  // The stored rows as text, field by field.
  auto text = [&](const char* table) {
    std::string out;
    for (const auto& row : v.stored(table)) {
      for (const Entry& e : row) {
        out += std::to_string(e.tag) + "=";
        for (uint8_t b : e.value) out += std::to_string(b) + ".";
        out += " ";
      }
      out += "\n";
    }
    return out;
  };
  const std::string ifRows = text("ipIfAdd"), addrRows = text("ipIfAddr"), cfgRows = text("ipCfg");

  ose::kill_proc(v.ip);
  v.b.k.run_for(1000);
  v.ip = v.b.pid_of("ip.2");
  ASSERT_NE(v.ip, 0u);
  ASSERT_TRUE(v.waitUp());
  for (const auto& r : v.b.broker.refused_rows()) ADD_FAILURE() << r.table << " refused " << r.error;
  EXPECT_EQ(text("ipIfAdd"), ifRows);
  EXPECT_EQ(text("ipIfAddr"), addrRows);
  EXPECT_EQ(text("ipCfg"), cfgRows);
  EXPECT_NE(v.hwIpIf(vlan10), nullptr);
  EXPECT_EQ(v.hwRealm()->owner, v.ip);
  expectRebuilt(v, ip4(10, 1, 1, 1));
}

// A board that starts with the stacking pairs and the interface and address
// rows of a router already stored builds the interface as it was.
TEST(ViprProcess, ABoardStartedWithARoutersStoredPairsAndRowsBuildsItsInterfaceWhole) {
  const LayerIfIndex vlan10 = ViprBoard::vlanIndex(10);
  const char* const tables[] = {"if_stack_cfg", "if_cfg", "ipIfAdd", "ipIfAddr"};
  std::vector<std::vector<std::vector<Entry>>> saved;
  {
    ViprBoard first(2, viprtest::kHardware);
    ASSERT_EQ(first.makeVlan(10, 5).error, 0u);
    ASSERT_EQ(first.addIf(vlan10).error, 0u);
    ASSERT_EQ(first.addAddr(vlan10, ip4(10, 1, 1, 1), k24).error, 0u);
    ASSERT_TRUE(first.waitUp());
    for (const char* t : tables) saved.push_back(first.stored(t));
  }
  ViprBoard v(2, viprtest::kHardware, false);
  ASSERT_EQ(v.makeVlan(10, 5).error, 0u);
  for (size_t t = 0; t < saved.size(); ++t)
    for (const auto& row : saved[t]) ASSERT_TRUE(v.b.broker.store_row(tables[t], row, v.realm)) << tables[t];
  v.startIp();
  ASSERT_TRUE(v.waitUp());
  for (const auto& r : v.b.broker.refused_rows()) ADD_FAILURE() << r.table << " refused " << r.error;
  EXPECT_NE(v.hwIpIf(vlan10), nullptr);
  expectRebuilt(v, ip4(10, 1, 1, 1));
}

// Started alone on a bare board the router waits for no other process: its
// tables are in and its configuration replayed (after the module's first read
// of the configuration file, which waits 30 s for a flash volume the test
// board does not have), and the management port's process, started later,
// gets the default interface stacked on it.
TEST(ViprProcess, AloneOnABareBoardTheRouterStartsAndTakesTheManagementPortWhenItComes) {
  tboard::Board b(viprtest::kHardware);
  ViprBoard::knowDocument(b, ip_vext_document);
  const ose::PROCESS ip = b.start("ip", 0);
  const LayerIfIndex layer = lii_make(lid_make(LT_IP, 0), 0);
  ASSERT_TRUE(b.k.run_until(
      [&] {
        auto seen = b.layerMgr.layer(layer);
        return seen && seen->layer.state != LS_UNINIT;
      },
      60000));
  size_t tables = 0;
  for (const peers::BrokerRegistration& r : b.broker.registrations()) tables += r.pid == ip && r.table == "ipCfg";
  EXPECT_EQ(tables, 1u);
  const ose::PROCESS mgmt = b.start("ethMgmt");
  // The default interface's peer, as the router reports it.
  auto peer = [&]() -> ose::PROCESS {
    b.layerMgr.request(ip, layer | 0xFFFF);
    b.k.run_for(500);
    auto seen = b.layerMgr.layer(layer);
    if (!seen) return 0;
    auto it = seen->interfaces.find(lifid_make(LIF_DNLINK, 1));
    return it == seen->interfaces.end() ? 0 : it->second.peerPid;
  };
  ose::PROCESS seen = 0;
  for (int i = 0; i < 40 && seen != mgmt; ++i) seen = peer();
  EXPECT_EQ(seen, mgmt);
  EXPECT_TRUE(b.k.alive(ip));
}

struct RouterCase {
  uint8_t vr;
  bool forwarding;
  bool defaultIf;  // an ipIfAdd row on the slot's management port after the first replay
};

TEST(ViprProcess, RouterZeroForwardsNothingAndGetsItsDefaultInterfaceOnTheManagementPort) {
  for (const RouterCase& c : {RouterCase{0, false, true}, RouterCase{3, true, false}}) {
    SCOPED_TRACE("vRouter " + std::to_string(c.vr));
    ViprBoard v(c.vr);
    auto status = v.fetch(peers::smfw::kGet, "ipStatus");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->error, 0u);
    EXPECT_EQ(ViprBoard::number(*status, 0x101), std::optional<uint64_t>(c.forwarding ? 1 : 0));
    EXPECT_EQ(ViprBoard::number(*status, 0x100), std::optional<uint64_t>(v.layerIndex()));
    bool onMgmt = false;
    for (const auto& row : v.stored("ipIfAdd")) onMgmt |= ViprBoard::word(row, 0x100) == v.mgmtIndex();
    EXPECT_EQ(onMgmt, c.defaultIf);
  }
}

TEST(ViprProcess, ARouterZeroWithAStoredInterfaceGetsNoDefaultOne) {
  ViprBoard v(0, viprtest::kSimulated, false);
  ASSERT_EQ(v.makeVlan(10, 5).error, 0u);
  ASSERT_TRUE(v.b.broker.store_row("ipIfAdd", {{0x100, u32(ViprBoard::vlanIndex(10))}}, v.realm));
  v.startIp();
  v.b.k.run_for(2000);
  for (const auto& row : v.stored("ipIfAdd")) EXPECT_NE(ViprBoard::word(row, 0x100), v.mgmtIndex());
}

TEST(ViprProcess, IpCfgTakesATtlOfOneToTwoHundredFiftyFiveAndRefusesTheRest) {
  ViprBoard v(2);
  struct Case {
    uint32_t ttl;
    uint32_t error;
    std::vector<uint32_t> inError;
  } cases[] = {{0, 35, {1}}, {256, 35, {1}}, {1, 0, {}}, {255, 0, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE("ttl " + std::to_string(c.ttl));
    Answer a = v.request(peers::smfw::kModify, "ipCfg", {{0x101, u32(c.ttl)}});
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(a.inError, c.inError);
  }
  // A refused ttl changed nothing: the last one taken is stored.
  auto rows = v.stored("ipCfg");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(ViprBoard::word(rows[0], 0x101), std::optional<uint32_t>(255));
}

// A stored configuration without forwarding is completed with the router's
// own setting while it replays, and stored so.
TEST(ViprProcess, AReplayedConfigurationIsCompletedAndStoredBack) {
  ViprBoard v(2, viprtest::kSimulated, false);
  ASSERT_TRUE(v.b.broker.store_row("ipCfg", {{0x101, u32(30)}}, v.realm));
  v.startIp();
  auto rows = v.stored("ipCfg");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(ViprBoard::word(rows[0], 0x101), std::optional<uint32_t>(30));
  bool forwarding = false;
  for (const Entry& e : rows[0]) forwarding |= e.tag == 0x100 && e.value == std::vector<uint8_t>{1};
  EXPECT_TRUE(forwarding);
}

// Enabling forwarding asks only on a router with both management-port and
// in-band interfaces, and a "y" applies it.
TEST(ViprProcess, EnablingForwardingAsksOnlyWhenBothKindsOfInterfacesExist) {
  ViprBoard v(2);
  v.b.start("ethMgmt");
  v.b.k.run_for(2000);
  ASSERT_EQ(v.makeVlan(10, 5).error, 0u);
  ASSERT_EQ(v.addIf(ViprBoard::vlanIndex(10)).error, 0u);
  const std::vector<Entry> enable{{0x100, {1}}};
  // In-band only: no question.
  EXPECT_EQ(v.ask(peers::smfw::kModify, "ipCfg", enable).error, 0u);
  // Both kinds (the interface on the management port is confirmed itself).
  Answer mgmt = v.ask(peers::smfw::kCreate, "ipIfAdd", {{0x100, u32(v.mgmtIndex())}}, std::string("y"));
  ASSERT_EQ(mgmt.error, 0u);
  EXPECT_EQ(v.ask(peers::smfw::kModify, "ipCfg", enable).error, 1u);  // unanswered
  EXPECT_NE(v.ask(peers::smfw::kModify, "ipCfg", enable, std::string("n")).error, 0u);
  EXPECT_EQ(v.ask(peers::smfw::kModify, "ipCfg", enable, std::string("y")).error, 0u);
}

// Every counter of the HAL's reply is 1: each total gains the words that feed it.
TEST(ViprProcess, HalStatisticsReplyAddsEachWordToItsTotals) {
  ViprBoard v(2);
  peers::HalIpStats ones;
  ones.words.fill(1);
  ones.longs.fill(1);
  v.b.hal.state().ipStats[v.vr] = ones;
  // The reassembly counters lie past what the agent fills.
  std::vector<uint8_t> tail(32, 0);
  for (size_t i = 0; i < 4; ++i) tail[8 * i + 7] = 1;
  v.b.hal.set_reply_bytes(0x1150, 192, tail);

  auto ctrs = v.fetch(peers::smfw::kGet, "ipCtrs");
  ASSERT_TRUE(ctrs.has_value());
  ASSERT_EQ(ctrs->error, 0u);
  struct Want {
    const char* name;
    uint32_t tag;
    uint64_t value;
  } want[] = {{"inReceives", 0x100, 13}, {"inHdrErrors", 0x101, 5}, {"inAddrErrors", 0x102, 3},
              {"forwDatagrams", 0x103, 2}, {"inDiscards", 0x105, 1}, {"outNoRoutes", 0x109, 1},
              {"reasmTimeout", 0x10A, 1}, {"reasmOKs", 0x10C, 1},   {"reasmFails", 0x10D, 2},
              {"fragOKs", 0x10E, 1},     {"fragFails", 0x10F, 3},   {"fragCreates", 0x110, 1},
              {"optionsSet", 0x114, 1},  {"unknownProts", 0x104, 0}, {"routingDiscards", 0x113, 0}};
  for (const Want& w : want) EXPECT_EQ(ViprBoard::number(*ctrs, w.tag), std::optional<uint64_t>(w.value)) << w.name;

  auto dos = v.fetch(peers::smfw::kGet, "ipDosAttackCtrs");
  ASSERT_TRUE(dos.has_value());
  ASSERT_EQ(dos->error, 0u);
  for (uint32_t f = 0; f < vipr::IPD_COUNT; ++f)
    EXPECT_EQ(ViprBoard::number(*dos, 0x100 + f), std::optional<uint64_t>(1)) << "DoS field " << f;

  // A failed reply answers 37 and leaves the counters as they were.
  v.b.hal.set_status(0x1150, 1);
  EXPECT_EQ(v.request(peers::smfw::kGet, "ipCtrs", {}).error, 37u);
  EXPECT_EQ(v.events(vipr_evt_bad_hal_ipstats), 1u);
  v.b.hal.set_status(0x1150, 0);
  ctrs = v.fetch(peers::smfw::kGet, "ipCtrs");
  ASSERT_TRUE(ctrs.has_value());
  EXPECT_EQ(ViprBoard::number(*ctrs, 0x100), std::optional<uint64_t>(13));
}

// IP-layer control signals the router does not take are dropped, each with its event.
TEST(ViprProcess, ControlSignalsForAnotherLayerOrOfAnUnknownNumberAreDroppedWithTheirEvent) {
  ViprBoard v(2);
  peers::Recorder peer(v.b.k, "ipPeer");
  auto lcmSignal = [&](ose::SIGSELECT no, LayerIfIndex dest, size_t size) {
    std::vector<uint8_t> b(size, 0);
    ose::wire::put32(b.data(), 0, no);
    ose::wire::put32(b.data(), vipr::kLcmDest, dest);
    ose::wire::put32(b.data(), vipr::kLcmSource, 0x30020000);
    return b;
  };
  const LayerIfIndex other = lii_make(lid_make(LT_IP, 7), 0);
  struct Case {
    const char* what;
    std::vector<uint8_t> signal;
    const EventRecord& event;
  } cases[] = {
      {"another router's layer id", lcmSignal(vipr::kRmPolRts, other, 32), vipr_evt_bad_lcm},
      {"a reply the router never takes", lcmSignal(vipr::kProtoReged, v.layerIndex(), 24), vipr_evt_unknown_lcm},
      {"past the family's numbers", lcmSignal(0xF1E, v.layerIndex(), 24), vipr_evt_unknown_lcm},
      {"a registration not for the uplink", lcmSignal(vipr::kProtoReg, v.layerIndex() | 0x1001, 56),
       vipr_evt_bad_protoreg_lcm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t before = v.events(c.event);
    peer.send(v.ip, c.signal);
    v.b.k.run_for(200);
    EXPECT_EQ(v.events(c.event), before + 1);
  }
  // Nothing of them is answered, and the router still runs.
  v.b.k.run_for(500);
  EXPECT_TRUE(peer.log().empty());
  EXPECT_TRUE(v.b.k.alive(v.ip));
}

// The loopback layer lives in the router's process: its control signals reach it there.
TEST(ViprProcess, ControlSignalsForTheLoopbackLayerReachIt) {
  ViprBoard v(2);
  const LayerIfIndex loopback = lii_make(lid_make(LT_LOOPBACK, v.vr), 0);
  v.b.layerMgr.request(v.ip, loopback);
  v.b.k.run_for(500);
  auto view = v.b.layerMgr.layer(loopback);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->layer.from, v.ip);
}

// A lower interface the layer framework refuses at once is answered at once.
TEST(ViprProcess, AnInterfaceOnALayerTypeTheRouterCannotStackOnIsRefusedWithTheLowerLayerInError) {
  ViprBoard v(2);
  const LayerIfIndex sock = lii_make(lid_make(LT_SOCK, 2), 0);
  Answer a = v.addIf(sock);
  EXPECT_EQ(a.error, 35u);
  EXPECT_EQ(a.inError, std::vector<uint32_t>{0});
  EXPECT_EQ(v.hwIpIfCount(), 0u);
}

}  // namespace
