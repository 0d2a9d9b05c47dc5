// The tests' layer types linked beside a real layer class of one of their
// types: the real descriptor stays the type's, and the layers run over it.
#include <gtest/gtest.h>

#include "board.h"

namespace {

const LayerType realUp[] = {LT_IP, 0};
const LayerType realDn[] = {LT_ETH, LT_ETHMGMT, LT_LAG, 0};
void real_main(int, char**) {}
LayerDescr realVlan(LT_VLAN, "vlan", 2, true, false, true, realUp, realDn, real_main, "a real VLAN class");

using RealDescriptor = Board;

TEST_F(RealDescriptor, IsKeptAndTheTestLayersRunOverIt) {
  EXPECT_EQ(&testVlanDescr(), &realVlan);
  EXPECT_EQ(LayerDescr::ld_find("vlan"), &realVlan);
  // The type without a real class gets the stand-in, which finds the real peer.
  EXPECT_STREQ(testIpDescr().info, "upper layer of the tests");
  EXPECT_TRUE(testIpDescr().ld_isAllowedDn(LT_VLAN, LIF_UPLINK));
  ose::PROCESS lower = start("lower");
  ASSERT_NE(lower, 0u);
  const LayerDescr* ran = nullptr;
  ASSERT_TRUE(run_in(lower, [&](TestLayer& l) { ran = l.descr; }));
  EXPECT_EQ(ran, &realVlan);
}

}  // namespace
