// The test board boots Garnivo and the test layer types; a test layer finds
// the hardware by its service name.
#include "testboard/board.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using tboard::Board;
using tboard::BoardLayer;

TEST(TestBoard, ATestLayerFindsTheL2L3AgentByItsServiceName) {
  struct Case {
    uint32_t type;
    size_t ports;
    const char* portAgent;
  } cases[] = {{1, 44, "HALAGENT_PORT_NP:3"}, {5, 12, "HALAGENT_PORT_NP:4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Board b(c.type);
    EXPECT_EQ(b.hal.state().ports.size(), c.ports);
    EXPECT_NE(b.hal.pid(c.portAgent), 0u);
    ose::PROCESS vlan = b.start("tbvlan", 2);
    ASSERT_NE(vlan, 0u);
    EXPECT_EQ(vlan, b.pid_of("vlan.2"));
    b.k.run_for(1000);
    ose::PROCESS agent = 0;
    LayerState state = LS_TESTING;
    uint32_t inits = 0;
    ASSERT_TRUE(b.run_in(vlan, [&](BoardLayer& l) {
      agent = l.halPid;
      state = l.state;
      inits = l.halInits;
    }));
    EXPECT_EQ(agent, b.hal.pid("HALAGENT_L2L3"));
    EXPECT_EQ(inits, 1u);
    EXPECT_EQ(state, LS_UP);
    auto seen = b.layerMgr.layer(0x50020000);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->layer.state, LS_UP);
  }
}

TEST(TestBoard, GarnivoClassesStartByName) {
  Board b;
  ose::PROCESS eth = b.start("eth");
  EXPECT_NE(eth, 0u);
  EXPECT_EQ(b.k.name_of(eth).rfind("eth.", 0), 0u);  // with the card's slot
  ose::PROCESS vlan = b.start("vlanMod", 3);
  EXPECT_NE(vlan, 0u);
  EXPECT_EQ(b.pid_of("vlan.3"), vlan);
  EXPECT_EQ(b.start("nosuchclass"), 0u);
}

// Test layers stack on each other with the descriptors of their types: the
// module's own where it registers one (a stand-in only until then).
TEST(TestBoard, TestLayersStackOnEachOther) {
  Board b;
  ASSERT_NE(LayerDescr::ld_find(LT_IP), nullptr);
  EXPECT_EQ(tboard::layer_descr(LT_IP), LayerDescr::ld_find(LT_IP));
  ASSERT_NE(LayerDescr::ld_find(LT_ETH), nullptr);
  EXPECT_EQ(tboard::layer_descr(LT_ETH), LayerDescr::ld_find(LT_ETH));
  ose::PROCESS vlan = b.start("tbvlan", 2), ip = b.start("tbip", 2);
  ASSERT_NE(vlan, 0u);
  ASSERT_NE(ip, 0u);
  uint32_t result = 0;
  b.run_in(ip, [&](BoardLayer& l) { result = l.l_stack("ip.2", "vlan.2", false, false, nullptr, nullptr); });
  b.k.run_for(1000);
  EXPECT_EQ(result >> 16, 1u);  // pending, then connected
  LayerState state = LS_TESTING;
  uint32_t connected = 0;
  b.run_in(ip, [&](BoardLayer& l) {
    state = l.state;
    connected = l.l_numIfs(LIF_DNLINK, LCS_CONNECTED);
  });
  EXPECT_EQ(connected, 1u);
  EXPECT_EQ(state, LS_UP);
}

}  // namespace
