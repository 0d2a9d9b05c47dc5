// The VLAN tables through the broker on the test board: a VLAN created from
// its row reaches the hardware, a port joins it through a vlanIfAdd row and
// becomes its member once up, and the refusals a user meets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vlan/vlan.h"
#include "vlan_rows.h"

namespace {

using peers::smfw::Entry;
using vlantest::Answer;
using vlantest::named;
using vlantest::u32;
using VlanBoard = vlantest::VlanRows;

TEST(VlanTables, AVlanCreatedFromItsRowGetsAPortThatBecomesAMemberOnceUp) {
  VlanBoard v;
  ASSERT_EQ(v.createVlan("blue", 10).error, 0u);
  v.b.k.run_for(1000);
  const peers::HalVlan* hw = v.hwVlan(10);
  ASSERT_NE(hw, nullptr);
  EXPECT_EQ(hw->vlanId, 10u);
  EXPECT_TRUE(hw->members.empty());

  // The answer comes once the interface has replayed its rows.
  Answer add = v.addPort("blue", v.port(5));
  EXPECT_EQ(add.error, 0u);
  EXPECT_EQ(add.message, 0u);
  EXPECT_EQ(v.hwVlan(10)->members.count(v.port(5)), 0u);  // the port is not up
  ASSERT_TRUE(v.b.hal.link_event(5, true));
  v.b.k.run_for(1000);
  hw = v.hwVlan(10);
  ASSERT_NE(hw, nullptr);
  EXPECT_EQ(hw->members.count(v.port(5)), 1u);

  Answer status = v.request(peers::smfw::kGet, "vlanIfStatus", {{0x100, named("blue")}, {0x101, u32(v.port(5))}});
  EXPECT_EQ(status.error, 0u);
}

TEST(VlanTables, RefusalsNameTheirMessageAndField) {
  VlanBoard v;
  ASSERT_EQ(v.createVlan("blue", 10).error, 0u);
  ASSERT_EQ(v.addPort("blue", v.port(5)).error, 0u);
  struct Case {
    const char* what;
    ose::SIGSELECT op;
    const char* table;
    std::vector<Entry> fields;
    uint32_t error;
    uint32_t message;
    std::vector<uint32_t> inError;
  } cases[] = {
      {"a VLAN id in use", peers::smfw::kCreate, "vlanId", {{0x100, named("red")}, {0x101, u32(10)}}, 35, 7, {1}},
      {"VLAN id 0", peers::smfw::kCreate, "vlanId", {{0x100, named("red")}, {0x101, u32(0)}}, 35, 8, {1}},
      {"VLAN id 4096", peers::smfw::kCreate, "vlanId", {{0x100, named("red")}, {0x101, u32(4096)}}, 35, 8, {1}},
      {"a port that is a member", peers::smfw::kCreate, "vlanIfAdd",
       {{0x100, named("blue")}, {0x101, u32(v.port(5))}}, 38, 0, {}},
      {"port number 0", peers::smfw::kCreate, "vlanIfAdd",
       {{0x100, named("blue")}, {0x101, u32(v.port(0))}}, 35, 0, {1}},
      {"the interface's configuration row", peers::smfw::kDelete, "vlanIfCfg",
       {{0x100, named("blue")}, {0x101, u32(v.port(5))}}, 42, 0, {}},
      {"the VLAN's configuration row", peers::smfw::kDelete, "vlanCfg", {{0x100, u32(10)}}, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a = v.request(c.op, c.table, c.fields);
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(a.message, c.message);
    EXPECT_EQ(a.inError, c.inError);
  }
  // Nothing of the VLAN changed.
  const peers::HalVlan* hw = v.hwVlan(10);
  ASSERT_NE(hw, nullptr);
  Answer status = v.request(peers::smfw::kGet, "vlanStatus", {{0x100, u32(10)}});
  EXPECT_EQ(status.error, 0u);
}

}  // namespace

namespace {

// The limits: 512 VLANs a process, 5,632 VLAN interfaces in the module,
// whichever virtual router the next one would be in.
TEST(VlanTables, A513thVlanAndA5633rdInterfaceAreRefused) {
  VlanBoard v(2);  // realms 0 and 1 stand for every realm at the broker
  // A second router, with a VLAN of its own before the first one's rows
  // exist (the simulated broker replays every stored row to each owner).
  ose::PROCESS other = v.b.start("vlanMod", 3);
  ASSERT_NE(other, 0u);
  v.settle(other);
  ASSERT_EQ(v.createVlan("w1", 600, 3).error, 0u);

  ASSERT_EQ(v.createVlans(vlan::kMaxVlans), vlan::kMaxVlans);
  Answer more = v.createVlan("v513", 513);
  EXPECT_EQ(more.error, 35u);
  EXPECT_EQ(more.message, 11u);  // "Only 512 VLANS per vSwitch can be created."
  EXPECT_EQ(more.inError, std::vector<uint32_t>{1});

  ASSERT_EQ(v.addPorts(vlan::kMaxVlans, 11), vlan::kMaxVlanIfs);
  struct Case {
    const char* vlan;
    uint32_t port;
    uint32_t subRealm;
  } cases[] = {{"v1", 12, 2}, {"w1", 1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vlan);
    Answer a = v.addPort(c.vlan, v.port(c.port), c.subRealm);
    EXPECT_EQ(a.error, 35u);
    EXPECT_EQ(a.message, 11u);  // "Only 5632 VLAN Interfaces per vSwitch can be created."
    EXPECT_EQ(a.inError, std::vector<uint32_t>{1});
  }
}

}  // namespace
