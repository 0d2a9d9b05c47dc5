// LAG processes on the test board, beside the Ethernet module: the LAG
// manager starts one per lagId row, lagAddPort rows stack it on ports, a VLAN
// on it brings it up in the hardware, a member's link moves the flood port,
// and the row's removal tells the VLAN and ends the process.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "eth/eth_port.h"
#include "ethLag/eth_lag.h"
#include "ose/wire.h"
#include "peers/lag_manager.h"
#include "peers/app_manager.h"
#include "peers/mgmt_app.h"
#include "peers/recorder.h"
#include "peers/smf_wire.h"
#include "testboard/board.h"

namespace {

using ose::wire::get32;
using peers::smfw::Entry;
using tboard::Board;
using tboard::BoardLayer;

constexpr uint32_t kLag1 = 0x60010000;  // lag.1

Entry u32Entry(uint32_t tag, uint32_t v) {
  std::vector<uint8_t> b(4);
  ose::wire::put32(b.data(), 0, v);
  return {tag, b};
}
Entry named(uint32_t tag, uint32_t index, const std::string& name) {
  Entry e = u32Entry(tag, index);
  e.value.insert(e.value.end(), name.begin(), name.end());
  e.value.push_back(0);
  return e;
}

struct LagBoard {
  Board b;
  peers::MgmtApp app;
  ose::PROCESS eth = 0;
  uint32_t slot = 0;

  LagBoard() : b(1), app(b.k, "tester") {
    eth = b.start("eth");
    b.k.run_for(3000);
    slot = static_cast<uint32_t>(std::stoul(b.k.name_of(eth).substr(4)));
  }
  uint32_t port(uint32_t n) const { return (8u << 28) | (slot << 24) | (n << 16); }
  std::string portName(uint32_t n) const { return "eth." + std::to_string(slot) + "." + std::to_string(n); }

  peers::MgmtAnswer request(ose::SIGSELECT op, const char* table, std::vector<Entry> fields) {
    std::optional<peers::MgmtAnswer> a = app.request({op, table, 0, std::move(fields)});
    b.k.run_for(200);
    return a ? *a : peers::MgmtAnswer{0xFFFFFFFF};
  }
  peers::MgmtAnswer createLag(uint32_t id, const std::string& name) {
    return request(peers::smfw::kCreate, "lagId", {named(0x100, id, name)});
  }
  peers::MgmtAnswer addPort(uint32_t n, uint32_t id = 1, const std::string& name = "foo") {
    return request(peers::smfw::kCreate, "lagAddPort", {named(0x100, id, name), u32Entry(0x101, port(n))});
  }
  static uint32_t word(const peers::MgmtAnswer& a, uint32_t tag) {
    const Entry* e = a.find(tag);
    return e && e->value.size() >= 4 ? get32(e->value.data(), 0) : 0xFFFFFFFF;
  }
  // Stacks a test VLAN of the realm on the lower layer; its process.
  ose::PROCESS stackVlan(uint8_t realm, const std::string& lower) {
    ose::PROCESS p = b.start("tbvlan", realm);
    std::string upper = "vlan." + std::to_string(realm);
    b.run_in(p, [&](BoardLayer& l) { l.l_stack(upper.c_str(), lower.c_str(), false, false, nullptr, nullptr); });
    b.k.run_for(1000);
    return p;
  }
  const peers::HalLag* group() const {
    auto it = b.hal.state().lags.find(kLag1);
    return it == b.hal.state().lags.end() ? nullptr : &it->second;
  }
  // A stored row's field of a table keyed by LAG and port.
  std::vector<uint8_t> stored(const char* table, uint32_t n, uint32_t tag) {
    for (const auto& row : b.broker.rows(table)) {
      bool mine = false;
      for (const auto& f : row) mine |= f.tag == 0x101 && f.value.size() == 4 && get32(f.value.data(), 0) == port(n);
      for (const auto& f : row)
        if (mine && f.tag == tag) return f.value;
    }
    return {};
  }
};

TEST(LagProcess, StartsOnItsRowStacksOnPortsComesUpUnderAVlanAndEndsWithItsRow) {
  LagBoard t;
  ASSERT_EQ(t.createLag(1, "foo").error, 0u);
  ose::PROCESS lag = t.b.pid_of("lag.1");
  ASSERT_NE(lag, 0u);
  ASSERT_NE(t.group(), nullptr);  // the hardware group, still disabled
  EXPECT_FALSE(t.group()->enabled);

  // Each port is answered once the member's own row is in: the row is stored by then.
  for (uint32_t n : {5u, 6u}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(t.addPort(n).error, 0u);
    EXPECT_EQ(t.stored("lagIfCfg", n, 0x103).size(), 4u);
  }
  EXPECT_EQ(t.addPort(5).error, 38u);  // already a member

  // A gigabit link weighs 1000 and is preferred as flood port; a 100M one weighs 100.
  ASSERT_TRUE(t.b.hal.link_event(5, true, 1, 2));
  ASSERT_TRUE(t.b.hal.link_event(6, true, 1, 1));
  t.b.k.run_for(500);
  // Members up without an upper layer: the LAG stays down.
  EXPECT_FALSE(t.group()->enabled);

  ose::PROCESS vlan = t.stackVlan(2, "lag.1");
  const peers::HalLag* g = t.group();
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->enabled);
  ASSERT_EQ(g->members.size(), 2u);
  EXPECT_EQ(g->members.at(t.port(5)).weight, 1000);
  EXPECT_TRUE(g->members.at(t.port(5)).flood);
  EXPECT_EQ(g->members.at(t.port(6)).weight, 100);
  EXPECT_FALSE(g->members.at(t.port(6)).flood);
  // Both ports took the LAG's configuration (0xE04): the flood port's MAC and the VLAN mode.
  const auto& hw5 = t.b.hal.state().ports.at(4);
  const auto& hw6 = t.b.hal.state().ports.at(5);
  EXPECT_EQ(memcmp(hw6.config.data() + ethcfg::kPortMac, hw5.config.data() + ethcfg::kPortMac, 6), 0);
  EXPECT_EQ(hw6.config[ethcfg::kBrouter], 1);
  EXPECT_TRUE(hw5.enabled && hw6.enabled);

  auto status = t.request(peers::smfw::kGet, "lagStatus", {named(0x100, 1, "foo")});
  EXPECT_EQ(status.error, 0u);
  EXPECT_EQ(LagBoard::word(status, 0x101), kLag1);
  EXPECT_EQ(LagBoard::word(status, 0x103), t.port(5));
  auto ifStatus = t.request(peers::smfw::kGet, "lagIfStatus", {named(0x100, 1, "foo"), u32Entry(0x101, t.port(5))});
  EXPECT_EQ(LagBoard::word(ifStatus, 0x103), 91u);  // 1000 of 1100

  // A preferred member becomes the flood port; the hardware floods through it alone.
  EXPECT_EQ(t.request(peers::smfw::kModify, "lagIfCfg",
                      {named(0x100, 1, "foo"), u32Entry(0x101, t.port(6)), u32Entry(0x102, 1)})
                .error,
            0u);
  EXPECT_TRUE(g->members.at(t.port(6)).flood);
  EXPECT_FALSE(g->members.at(t.port(5)).flood);
  status = t.request(peers::smfw::kGet, "lagStatus", {named(0x100, 1, "foo")});
  EXPECT_EQ(LagBoard::word(status, 0x103), t.port(6));

  // The flood port's link goes: the other member floods, alone in the group.
  ASSERT_TRUE(t.b.hal.link_event(6, false));
  t.b.k.run_for(500);
  ASSERT_EQ(g->members.size(), 1u);
  EXPECT_TRUE(g->members.at(t.port(5)).flood);
  EXPECT_TRUE(g->enabled);
  status = t.request(peers::smfw::kGet, "lagStatus", {named(0x100, 1, "foo")});
  EXPECT_EQ(LagBoard::word(status, 0x103), t.port(5));
  ifStatus = t.request(peers::smfw::kGet, "lagIfStatus", {named(0x100, 1, "foo"), u32Entry(0x101, t.port(5))});
  EXPECT_EQ(LagBoard::word(ifStatus, 0x103), 100u);

  // A shutdown from a process other than the LAG's managers is not taken.
  t.b.run_in(vlan, [&](BoardLayer&) {
    ose::SIGNAL* s = ose::alloc(12, lagsig::kShutdown);
    ose::send(&s, lag);
  });
  t.b.k.run_for(500);
  EXPECT_EQ(t.b.pid_of("lag.1"), lag);

  // The row's removal: the VLAN is told to drop its downlink, the members go, the process ends.
  EXPECT_EQ(t.request(peers::smfw::kDelete, "lagId", {named(0x100, 1, "foo")}).error, 0u);
  t.b.k.run_for(1000);
  std::vector<BoardLayer::Received> got;
  t.b.run_in(vlan, [&](BoardLayer& l) { got = l.received; });
  LayerIfIndex vlanDown = 0, lagUp = 0;
  t.b.run_in(vlan, [&](BoardLayer& l) {
    for (auto& [id, lif] : l.downlinks) {
      vlanDown = lif->lif_ifIndex;
      lagUp = lif->lif_remIf;
    }
  });
  size_t removals = 0;
  for (const auto& r : got)
    if (r.no == lagsig::kVlanRemoveDnlink && r.bytes.size() == 16) {
      ++removals;
      EXPECT_EQ(get32(r.bytes.data(), 8), vlanDown);
      EXPECT_EQ(get32(r.bytes.data(), 12), lagUp);
    }
  EXPECT_EQ(removals, 1u);
  EXPECT_EQ(t.b.pid_of("lag.1"), 0u);
  EXPECT_EQ(t.group(), nullptr);
  EXPECT_TRUE(t.stored("lagAddPort", 5, 0x101).empty());
  EXPECT_TRUE(t.stored("lagIfCfg", 6, 0x103).empty());
  // The ports are free again.
  EXPECT_TRUE(t.stackVlan(4, t.portName(5)) != 0);
  bool connected = false;
  t.b.run_in(t.b.pid_of("vlan.4"), [&](BoardLayer& l) {
    for (auto& [id, lif] : l.downlinks) connected |= lif->lif_connState == LCS_CONNECTED;
  });
  EXPECT_TRUE(connected);
}

TEST(LagProcess, RefusesWhatTheTablesDoNotAllow) {
  LagBoard t;
  ASSERT_EQ(t.createLag(1, "foo").error, 0u);
  // A port that a VLAN uses.
  t.stackVlan(3, t.portName(40));
  auto inVlan = t.addPort(40);
  EXPECT_EQ(inVlan.error, 35u);
  EXPECT_EQ(LagBoard::word(inVlan, peers::smfw::kMessageTag), 6u);
  EXPECT_EQ(LagBoard::word(inVlan, peers::smfw::kFieldErrorTag), 1u);
  // The Ethernet module itself is no port.
  auto module = t.request(peers::smfw::kCreate, "lagAddPort", {named(0x100, 1, "foo"), u32Entry(0x101, t.port(0))});
  EXPECT_EQ(module.error, 35u);
  // Sixteen ports, and not a seventeenth.
  for (uint32_t n = 5; n < 21; ++n) ASSERT_EQ(t.addPort(n).error, 0u) << n;
  auto seventeenth = t.addPort(21);
  EXPECT_EQ(seventeenth.error, 35u);
  EXPECT_EQ(LagBoard::word(seventeenth, peers::smfw::kMessageTag), 10u);
  EXPECT_EQ(LagBoard::word(seventeenth, peers::smfw::kFieldErrorTag), 1u);
  // Default VLAN 4096 is none; "discard" (-1) is.
  auto v4096 = t.request(peers::smfw::kModify, "lagCfg", {named(0x100, 1, "foo"), named(0x102, 0x1000, "v4096")});
  EXPECT_EQ(v4096.error, 35u);
  EXPECT_EQ(LagBoard::word(v4096, peers::smfw::kFieldErrorTag), 2u);
  EXPECT_EQ(t.request(peers::smfw::kModify, "lagCfg", {named(0x100, 1, "foo"), named(0x102, 0xFFFFFFFF, "discard")})
                .error,
            0u);
  // A row of another LAG does not reach this one.
  EXPECT_EQ(t.addPort(22, 2, "bar").error, 37u);
  // A member's configuration row is not removed while the member is there.
  EXPECT_EQ(t.request(peers::smfw::kDelete, "lagIfCfg", {named(0x100, 1, "foo"), u32Entry(0x101, t.port(5))}).error,
            36u);
}

}  // namespace

namespace {

// The LAG reports its slowest member's speed upward, and takes a new MAC when
// the member whose MAC it uses leaves.
TEST(LagProcess, ReportsTheSlowestSpeedAndTakesANewMacWithItsOwner) {
  LagBoard t;
  ASSERT_EQ(t.createLag(1, "foo").error, 0u);
  const uint8_t codes[] = {2, 1, 0};  // 1000, 100 and 10 Mbps
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(t.addPort(5 + i).error, 0u);
    ASSERT_TRUE(t.b.hal.link_event(5 + i, true, 1, codes[i]));
  }
  ose::PROCESS vlan = t.stackVlan(2, "lag.1");
  auto vlanSpeed = [&] {
    uint32_t speed = 0;
    t.b.run_in(vlan, [&](BoardLayer& l) {
      for (auto& [id, lif] : l.downlinks) speed = lif->lif_speed;
    });
    return speed;
  };
  EXPECT_EQ(vlanSpeed(), 10u);
  auto mac = [&] {
    peers::MgmtAnswer a = t.request(peers::smfw::kGet, "lagStatus", {named(0x100, 1, "foo")});
    const Entry* e = a.find(0x102);
    return e ? e->value : std::vector<uint8_t>{};
  };
  std::vector<uint8_t> first = mac();
  ASSERT_EQ(first.size(), 6u);
  // The gigabit member floods and gave its MAC; without it the LAG comes back with the next one's.
  EXPECT_EQ(LagBoard::word(t.request(peers::smfw::kGet, "lagStatus", {named(0x100, 1, "foo")}), 0x103), t.port(5));
  EXPECT_EQ(t.request(peers::smfw::kDelete, "lagAddPort", {named(0x100, 1, "foo"), u32Entry(0x101, t.port(5))}).error,
            0u);
  std::vector<uint8_t> second = mac();
  ASSERT_EQ(second.size(), 6u);
  EXPECT_NE(second, first);
  EXPECT_NE(second, std::vector<uint8_t>(6, 0));
  EXPECT_EQ(LagBoard::word(t.request(peers::smfw::kGet, "lagStatus", {named(0x100, 1, "foo")}), 0x103), t.port(6));
  EXPECT_TRUE(t.group()->enabled);
  EXPECT_EQ(t.group()->members.count(t.port(5)), 0u);
  // The 10 Mbps member left too: 100.
  EXPECT_EQ(t.request(peers::smfw::kDelete, "lagAddPort", {named(0x100, 1, "foo"), u32Entry(0x101, t.port(7))}).error,
            0u);
  EXPECT_EQ(vlanSpeed(), 100u);
}

// The LAG manager runs 22 LAGs at most, each under its own id and name.
TEST(LagManager, StartsTwentyTwoLagsAndNoMore) {
  LagBoard t;
  for (uint32_t id = 1; id <= peers::LagManager::kMaxLags; ++id)
    ASSERT_EQ(t.createLag(id, "lag" + std::to_string(id)).error, 0u) << id;
  EXPECT_NE(t.b.pid_of("lag.22"), 0u);
  auto more = t.createLag(23, "lag23");
  EXPECT_EQ(more.error, 35u);
  EXPECT_EQ(LagBoard::word(more, peers::smfw::kMessageTag), 3u);  // "Only 22 ethLags can be created."
  EXPECT_EQ(t.b.pid_of("lag.23"), 0u);
  EXPECT_EQ(t.request(peers::smfw::kDelete, "lagId", {named(0x100, 22, "lag22")}).error, 0u);
  t.b.k.run_for(1000);
  EXPECT_EQ(t.b.pid_of("lag.22"), 0u);
  // A name beyond 256 characters, or an id taken by another name, is refused.
  EXPECT_EQ(t.createLag(24, std::string(257, 'x')).error, 35u);
  EXPECT_EQ(t.createLag(3, "other").error, 35u);
  EXPECT_EQ(t.createLag(23, "lag23").error, 0u);
  EXPECT_NE(t.b.pid_of("lag.23"), 0u);
  EXPECT_EQ(t.b.lagMgr.lags().size(), peers::LagManager::kMaxLags);
}

// An unnumbered lagId row takes the lowest id no LAG holds.
TEST(LagManager, AnUnnumberedRowTakesTheLowestFreeId) {
  LagBoard t;
  ASSERT_EQ(t.createLag(1, "a").error, 0u);
  ASSERT_EQ(t.createLag(3, "c").error, 0u);
  for (const char* name : {"b", "d"}) ASSERT_EQ(t.createLag(0xFFFFFFFF, name).error, 0u) << name;
  std::map<uint32_t, std::string> ids;
  for (const auto& [id, lag] : t.b.lagMgr.lags()) ids[id] = lag.name;
  EXPECT_EQ(ids, (std::map<uint32_t, std::string>{{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}}));
  EXPECT_NE(t.b.pid_of("lag.2"), 0u);
}

// The manager takes rows from the broker alone, and the start of a LAG's
// process from the module's management process alone.
TEST(LagManager, TakesRowsAndStartsOnlyFromTheirOwnSenders) {
  LagBoard t;
  peers::Recorder forger(t.b.k, "forger");
  // A create sent straight to the manager, as the broker would send it.
  std::vector<uint8_t> fields = peers::smfw::encode({named(0x100, 7, "forged")});
  std::vector<uint8_t> create = peers::smfw::make_signal(peers::smfw::kCreate, fields);
  forger.send(t.b.lagMgr.pid(), create);
  t.b.k.run_for(500);
  EXPECT_TRUE(t.b.lagMgr.lags().empty());
  EXPECT_EQ(t.b.pid_of("lag.7"), 0u);
  // A start reply from another process while the module's is held back.
  ose::PROCESS mgmt = t.b.pid_of("GarnivoMgmt");
  ASSERT_NE(mgmt, 0u);
  ose::stop(mgmt);
  uint32_t id = t.app.send({peers::smfw::kCreate, "lagId", 0, {named(0x100, 5, "five")}});
  t.b.k.run_for(200);
  std::vector<uint8_t> reply(64, 0);
  ose::wire::put32(reply.data(), 0, peers::am::kStartReply);
  ose::wire::put32(reply.data(), peers::am::kPid, 0x1234);
  ose::wire::put32(reply.data(), peers::am::kReplyReference, 5);
  forger.send(t.b.lagMgr.pid(), reply);
  t.b.k.run_for(200);
  ose::start(mgmt);
  ASSERT_TRUE(t.app.answer(id, 5000));
  t.b.k.run_for(200);
  auto lags = t.b.lagMgr.lags();
  ASSERT_EQ(lags.count(5), 1u);
  EXPECT_NE(lags.at(5).pid, 0x1234u);
  EXPECT_EQ(lags.at(5).pid, t.b.pid_of("lag.5"));
}

// A LAG process takes its id from its first argument: decimal and a layer
// instance, or it runs no LAG.
TEST(LagProcess, RunsNoLagWithoutADecimalIdArgument) {
  for (const char* arg : {"abc", "4096", "", "12x", "-1", "9"}) {
    SCOPED_TRACE(arg);
    LagBoard t;
    t.b.start("lag", 0, {arg, "bar"});
    t.b.k.run_for(500);
    bool good = std::string(arg) == "9";
    EXPECT_EQ(t.b.hal.state().lags.size(), good ? 1u : 0u);
    if (good) {
      EXPECT_EQ(t.b.hal.state().lags.count(0x60090000), 1u);
    }
  }
}

// A LAG serves one IP interface or any number of VLANs.
TEST(LagProcess, TakesVlansOrOneIpInterface) {
  LagBoard t;
  ASSERT_EQ(t.createLag(1, "foo").error, 0u);
  ASSERT_EQ(t.addPort(5).error, 0u);
  static uint32_t final;
  auto stackOn = [&](const char* cls, uint8_t realm, const char* upper) {
    ose::PROCESS p = t.b.start(cls, realm);
    final = 0xFFFFFFFF;
    uint32_t r = 0;
    t.b.run_in(p, [&](BoardLayer& l) {
      r = l.l_stack(upper, "lag.1", false, false, [](LayerIf*, uint32_t res, void*) { final = res; }, nullptr);
    });
    t.b.k.run_for(1000);
    return lstk_class(r) == 1 && final != 0xFFFFFFFF ? final : r;
  };
  EXPECT_TRUE(lstk_ok(stackOn("tbvlan", 2, "vlan.2")));
  EXPECT_TRUE(lstk_ok(stackOn("tbvlan", 3, "vlan.3")));
  EXPECT_EQ(stackOn("tbip", 4, "ip.4"), LSTK_IN_USE_VLAN);
}

// The default VLAN is named: its id follows the system VLAN of that name, and
// the members' ports take it.
TEST(LagProcess, TheDefaultVlanFollowsTheSystemVlanOfItsName) {
  LagBoard t;
  ASSERT_EQ(t.createLag(1, "foo").error, 0u);
  ASSERT_EQ(t.addPort(5).error, 0u);
  ASSERT_TRUE(t.b.hal.link_event(5, true, 1, 1));
  t.stackVlan(2, "lag.1");
  ASSERT_NE(t.group(), nullptr);
  ASSERT_TRUE(t.group()->enabled);
  auto vlanOf = [&] { return get32(t.b.hal.state().ports.at(4).config.data(), ethcfg::kDefaultVlan); };
  EXPECT_EQ(vlanOf(), ethcfg::kDiscardVlan);
  ASSERT_EQ(t.request(peers::smfw::kModify, "lagCfg", {named(0x100, 1, "foo"), named(0x102, 0xFFFFFFFF, "blue")}).error,
            0u);
  t.b.broker.owner_change("systemVlan", peers::smfw::kCreate, {named(0x100, 10, "blue"), u32Entry(0x101, 10)});
  t.b.k.run_for(500);
  EXPECT_EQ(vlanOf(), 10u);
  EXPECT_TRUE(t.group()->enabled);  // down and up again around the change
  // Another VLAN's name changes nothing; the named one's removal discards.
  t.b.broker.owner_change("systemVlan", peers::smfw::kCreate, {named(0x100, 11, "red"), u32Entry(0x101, 11)});
  t.b.k.run_for(500);
  EXPECT_EQ(vlanOf(), 10u);
  t.b.broker.owner_change("systemVlan", peers::smfw::kDelete, {named(0x100, 10, "blue")});
  t.b.k.run_for(500);
  EXPECT_EQ(vlanOf(), ethcfg::kDiscardVlan);
}

// A VLAN stacked on the LAG sets its default VLAN (0xE0E); the same signal
// from a process that is no VLAN of the LAG changes nothing.
TEST(LagProcess, OnlyAVlanOnTheLagSetsItsDefaultVlan) {
  LagBoard t;
  ASSERT_EQ(t.createLag(1, "foo").error, 0u);
  ASSERT_EQ(t.addPort(5).error, 0u);
  ASSERT_TRUE(t.b.hal.link_event(5, true, 1, 1));
  ose::PROCESS vlan = t.stackVlan(2, "lag.1");
  ose::PROCESS other = t.stackVlan(3, t.portName(9));
  ose::PROCESS lag = t.b.pid_of("lag.1");
  auto vlanOf = [&] { return get32(t.b.hal.state().ports.at(4).config.data(), ethcfg::kDefaultVlan); };
  ASSERT_EQ(vlanOf(), ethcfg::kDiscardVlan);
  for (ose::PROCESS from : {other, vlan}) {
    SCOPED_TRACE(from == vlan ? "the VLAN on the LAG" : "a VLAN elsewhere");
    t.b.run_in(from, [&](BoardLayer&) {
      ose::SIGNAL* s = ose::alloc(ethlcm::kDefVlanSize, ethlcm::kChangeDefVlan);
      memset(ose::bytes(s) + 4, 0, ethlcm::kDefVlanSize - 4);
      ose::wire::put32(s, 8, kLag1);
      ose::wire::put32(s, ethlcm::kDefVlanId, 20);
      memcpy(ose::bytes(s) + ethlcm::kDefVlanName, "green", 6);
      ose::send(&s, lag);
    });
    t.b.k.run_for(500);
    EXPECT_EQ(vlanOf(), from == vlan ? 20u : ethcfg::kDiscardVlan);
  }
}

// A LAG that ends while its agent holds an address purge back does not wait
// for it: the process ends and the hardware group goes.
TEST(LagProcess, AnEndingLagWaitsOnNoAddressPurge) {
  LagBoard t;
  ASSERT_EQ(t.createLag(1, "foo").error, 0u);
  ASSERT_EQ(t.addPort(5).error, 0u);
  ASSERT_TRUE(t.b.hal.link_event(5, true, 1, 1));
  t.stackVlan(2, "lag.1");
  ASSERT_TRUE(t.group() && t.group()->enabled);
  t.b.hal.no_reply(0x12A6);
  // Its manager ends it with its member and its VLAN still on it.
  ose::PROCESS lag = t.b.pid_of("lag.1"), manager = t.b.pid_of(kLagMgrName);
  ASSERT_NE(manager, 0u);
  t.b.run_in(t.b.pid_of("vlan.2"), [&](BoardLayer&) {
    ose::SIGNAL* s = ose::alloc(lagsig::kShutdownAckSize, lagsig::kShutdown);
    memset(ose::bytes(s) + 4, 0, lagsig::kShutdownAckSize - 4);
    ose::send_w_s(&s, manager, lag);
  });
  t.b.k.run_for(1000);
  EXPECT_EQ(t.b.pid_of("lag.1"), 0u);
  EXPECT_EQ(t.group(), nullptr);
}

// The end of a LAG process, even a killed one: the Ethernet module lives on
// and the port is free for another user.
TEST(LagProcess, APortOutlivesItsLagProcess) {
  LagBoard t;
  ASSERT_EQ(t.createLag(1, "foo").error, 0u);
  ASSERT_EQ(t.addPort(5).error, 0u);
  ose::PROCESS lag = t.b.pid_of("lag.1");
  ose::PROCESS other = t.stackVlan(2, t.portName(9));
  t.b.run_in(other, [&](BoardLayer&) { ose::kill_proc(lag); });
  t.b.k.run_for(3000);
  ASSERT_TRUE(t.b.k.alive(t.eth));
  ose::PROCESS vlan = t.stackVlan(3, t.portName(5));
  bool connected = false;
  t.b.run_in(vlan, [&](BoardLayer& l) {
    for (auto& [id, lif] : l.downlinks) connected |= lif->lif_connState == LCS_CONNECTED;
  });
  EXPECT_TRUE(connected);
}

}  // namespace
