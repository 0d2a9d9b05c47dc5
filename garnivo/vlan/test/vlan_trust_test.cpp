// What the VLAN process takes as given: a VLAN's name is its own, a HAL
// reply counts only from the agent, and a member purges what it learned only
// when it loses a link it had.
#include <gtest/gtest.h>

#include <vector>

#include "layer/layer_if.h"
#include "ose/wire.h"
#include "peers/recorder.h"
#include "vlan_board.h"

namespace {

using vlantest::VlanBoard;

// Two VLANs under one name could not be told apart by their rows.
TEST(VlanTrust, ANameInUseIsRefusedAndTheFirstVlanKeepsIt) {
  VlanBoard e;
  ASSERT_EQ(e.create(10, "blue"), SMF_OK);
  EXPECT_EQ(e.create(20, "blue"), SMF_ERROR);
  uint32_t count = 0;
  uint16_t id = 0;
  e.in_vlan([&](VlanMod& m) {
    count = m.vlanCount();
    Vlan* v = m.get_vlan("blue");
    id = v ? v->vlanId() : 0;
  });
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(id, 10u);
  EXPECT_EQ(e.hw_vlan(20), nullptr);
}

// A refusal of the member's registration from any process but the agent
// would take a live member out of the hardware.
TEST(VlanTrust, AHalReplyFromAnotherProcessIsNotTaken) {
  VlanBoard e;
  ASSERT_EQ(e.create(10, "v10"), SMF_OK);
  ASSERT_TRUE(lstk_ok(e.add_port(10, 5)));
  ASSERT_TRUE(e.b.hal.link_event(5, true));
  e.b.k.run_for(1000);
  peers::Recorder forger(e.b.k, "forger");
  std::vector<uint8_t> reply(vlan::kAddIfPort + 4, 0);
  ose::wire::put32(reply.data(), 0, vlan::kHalAddIfRsp);
  ose::wire::put8(reply.data(), vlan::kRspStatus, 1);
  ose::wire::put32(reply.data(), vlan::kRspHandle, e.vlan_index(10));
  ose::wire::put32(reply.data(), vlan::kAddIfPort, e.port_index(5));
  forger.send(e.vlan, reply);
  e.b.k.run_for(500);
  LayerIfState state = 0xFF;
  e.in_vlan([&](VlanMod& m) { state = m.get_vlan(10)->memberOn(e.port_index(5))->lif_state; });
  EXPECT_EQ(state, LS_UP);
  EXPECT_EQ(e.hw_vlan(10)->members.count(e.port_index(5)), 1u);
}

// Nothing to purge on a port that never came up in the VLAN; a link lost
// after it had one purges.
TEST(VlanTrust, AMemberPurgesOnlyALinkItHad) {
  VlanBoard e;
  ASSERT_EQ(e.create(10, "v10"), SMF_OK);
  ASSERT_TRUE(lstk_ok(e.add_port(10, 5)));
  e.b.k.run_for(1000);
  EXPECT_EQ(e.b.hal.count(0x12A6), 0u);
  ASSERT_TRUE(e.b.hal.link_event(5, true));
  e.b.k.run_for(1000);
  ASSERT_TRUE(e.b.hal.link_event(5, false));
  e.b.k.run_for(1000);
  EXPECT_GE(e.b.hal.count(0x12A6), 1u);
}

}  // namespace
