// The spanning-tree tables through the broker on the test board: the
// refusals of the bridge's and the port's configuration rows, the walks of
// the state rows, and spanning tree turned on through a VLAN's row.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

#include "peers/hal_agent.h"
#include "stp/bridge.h"
#include "vlan_rows.h"

namespace {

using peers::smfw::Entry;
using vlantest::Answer;
using vlantest::Bytes;
using vlantest::named;
using vlantest::u32;
namespace smfw = peers::smfw;

// VLAN 10 with ports 5 and 6, their links up.
struct StpRows : ::testing::Test {
  vlantest::VlanRows v;
  void SetUp() override {
    ASSERT_EQ(v.createVlan("blue", 10).error, 0u);
    ASSERT_EQ(v.addPort("blue", v.port(5)).error, 0u);
    ASSERT_EQ(v.addPort("blue", v.port(6)).error, 0u);
    v.b.k.run_for(3000);  // every row registered
  }
  void linksUp() {
    ASSERT_TRUE(v.b.hal.link_event(5, true));
    ASSERT_TRUE(v.b.hal.link_event(6, true));
    v.b.k.run_for(1000);
  }
  std::vector<Entry> portKeys(uint32_t port) { return {{0x100, u32(10)}, {0x101, u32(v.port(port))}}; }
  // A row's fields by tag, none when it was not answered with 0.
  std::optional<std::map<uint32_t, Bytes>> row(ose::SIGSELECT op, const char* table, const std::vector<Entry>& keys) {
    peers::MgmtRequest r;
    r.op = op;
    r.table = table;
    r.fields = keys;
    r.sub_realm = v.realm;
    auto a = v.app.request(r);
    v.b.k.run_for(100);
    if (!a || a->error != 0) return std::nullopt;
    std::map<uint32_t, Bytes> out;
    for (const Entry& e : a->entries) out[e.tag] = e.value;
    return out;
  }
  uint32_t state(uint32_t port) {
    auto r = row(smfw::kGet, "VLANStpInterfaceOper", portKeys(port));
    return r && r->count(0x102) ? ose::wire::get32(r->at(0x102).data(), 0) : 0;
  }
};

TEST_F(StpRows, ConfigurationRowsKeepTheTimersAndGuardsInStep) {
  struct Case {
    const char* what;
    ose::SIGSELECT op;
    const char* table;
    std::vector<Entry> fields;
    uint32_t error, message;
    std::vector<uint32_t> inError;
  };
  const std::vector<Entry> vlan = {{0x100, u32(10)}};
  auto with = [](std::vector<Entry> keys, std::vector<Entry> more) {
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
  };
  const Case cases[] = {
      // The bridge's max age 20, hello time 2, forward delay 15.
      {"max age 20 with forward delay 10", smfw::kModify, "VLANStpConfig",
       with(vlan, {{0x103, u32(20)}, {0x105, u32(10)}}), 35, 1, {3}},
      {"hello time 10 alone under max age 20", smfw::kModify, "VLANStpConfig", with(vlan, {{0x104, u32(10)}}), 35, 2,
       {4}},
      {"max age 6 with hello time 3", smfw::kModify, "VLANStpConfig", with(vlan, {{0x103, u32(6)}, {0x104, u32(3)}}),
       35, 2, {3}},
      {"max age 6 with hello time 2", smfw::kModify, "VLANStpConfig", with(vlan, {{0x103, u32(6)}, {0x104, u32(2)}}),
       0, 0, {}},
      {"forward delay 4 under max age 6", smfw::kModify, "VLANStpConfig", with(vlan, {{0x105, u32(4)}}), 0, 0, {}},
      {"a one-byte admin state", smfw::kModify, "VLANStpConfig", with(vlan, {{0x101, Bytes{1}}}), 35, 0, {}},
      {"the bridge's row removed", smfw::kDelete, "VLANStpConfig", vlan, 36, 0, {}},
      {"BPDU guard without port-fast", smfw::kModify, "VLANStpInterfaceConfig", with(portKeys(5), {{0x107, u32(1)}}),
       35, 1, {7}},
      {"BPDU guard with port-fast", smfw::kModify, "VLANStpInterfaceConfig",
       with(portKeys(5), {{0x105, u32(1)}, {0x107, u32(1)}}), 0, 0, {}},
      {"port-fast off under BPDU guard", smfw::kModify, "VLANStpInterfaceConfig",
       with(portKeys(5), {{0x105, u32(0)}}), 35, 2, {5}},
      {"BPDU guard off, port-fast on", smfw::kModify, "VLANStpInterfaceConfig", with(portKeys(5), {{0x107, u32(0)}}),
       0, 3, {}},
      {"a port's row removed", smfw::kDelete, "VLANStpInterfaceConfig", portKeys(5), 36, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a = v.request(c.op, c.table, c.fields);
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(a.message, c.message);
    EXPECT_EQ(a.inError, c.inError);
  }
  // The bridge has what was accepted, and the row's default times elsewhere.
  auto oper = row(smfw::kGet, "VLANStpOper", vlan);
  ASSERT_TRUE(oper);
  EXPECT_EQ(ose::wire::get32(oper->at(0x106).data(), 0), 6u);  // max age: the bridge is root
  EXPECT_EQ(ose::wire::get32(oper->at(0x107).data(), 0), 2u);
  EXPECT_EQ(ose::wire::get32(oper->at(0x109).data(), 0), 4u);
  EXPECT_EQ(oper->at(0x103).size(), 8u);
}

TEST_F(StpRows, WalksListEachBridgeAndPortOnce) {
  linksUp();
  struct Case {
    const char* what;
    const char* table;
    std::vector<Entry> keys;
    std::optional<std::vector<Bytes>> answered;  // the keys of the row answered
  } cases[] = {
      // A walk starts from the lowest keys, as the console's does.
      {"the first bridge", "VLANStpOper", {{0x100, u32(0)}}, std::vector<Bytes>{u32(10)}},
      {"past the last bridge", "VLANStpOper", {{0x100, u32(10)}}, std::nullopt},
      {"the first port", "VLANStpInterfaceOper", {{0x100, u32(0)}, {0x101, u32(0)}},
       std::vector<Bytes>{u32(10), u32(v.port(5))}},
      {"the first port of VLAN 10", "VLANStpInterfaceOper", {{0x100, u32(10)}, {0x101, u32(0)}},
       std::vector<Bytes>{u32(10), u32(v.port(5))}},
      {"the port after port 5", "VLANStpInterfaceOper", portKeys(5), std::vector<Bytes>{u32(10), u32(v.port(6))}},
      {"past the last port", "VLANStpInterfaceOper", portKeys(6), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = row(smfw::kNext, c.table, c.keys);
    EXPECT_EQ(r.has_value(), c.answered.has_value());
    if (!r || !c.answered) continue;
    for (size_t k = 0; k < c.answered->size(); ++k) EXPECT_EQ(r->at(0x100 + k), c.answered->at(k));
  }
  auto p5 = row(smfw::kGet, "VLANStpInterfaceOper", portKeys(5));
  ASSERT_TRUE(p5);
  EXPECT_EQ(p5->at(0x105).size(), 8u);  // designated bridge
  EXPECT_EQ(p5->at(0x106), (Bytes{0x80, 0x01}));  // designated port: priority 128, port number 1
}

TEST_F(StpRows, SpanningTreeTurnedOnThroughItsRowBlocksOneOfTwoCabledPorts) {
  peers::HalAgent::cable(v.b.hal, 5, v.b.hal, 6);
  linksUp();
  // Off: the live ports forward.
  EXPECT_EQ(state(5), uint32_t{stp::Forwarding});
  EXPECT_EQ(state(6), uint32_t{stp::Forwarding});
  Answer on = v.request(smfw::kModify, "VLANStpConfig",
                        {{0x100, u32(10)}, {0x101, u32(1)}, {0x103, u32(6)}, {0x104, u32(1)}, {0x105, u32(4)}});
  ASSERT_EQ(on.error, 0u);
  v.b.k.run_for(10000);  // twice the forward delay and more
  std::vector<uint32_t> states = {state(5), state(6)};
  std::sort(states.begin(), states.end());
  EXPECT_EQ(states, (std::vector<uint32_t>{stp::Blocking, stp::Forwarding}));
  const peers::HalVlan* hw = v.hwVlan(10);
  ASSERT_NE(hw, nullptr);
  size_t forwarding = 0;
  for (const auto& [port, m] : hw->members) forwarding += m.forwarding;
  EXPECT_EQ(forwarding, 1u);
}

// The stored bridge row is the VLAN's: made with it, removed with it.
TEST_F(StpRows, AVlansRemovalRemovesItsStoredBridgeRow) {
  EXPECT_EQ(v.b.broker.rows("VLANStpConfig").size(), 1u);
  ASSERT_EQ(v.request(smfw::kDelete, "vlanId", {{0x100, named("blue")}}).error, 0u);
  v.b.k.run_for(2000);
  EXPECT_TRUE(v.b.broker.rows("VLANStpConfig").empty());
}

}  // namespace
