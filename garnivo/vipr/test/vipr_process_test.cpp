// The IP process of a virtual router on the test board: its start-up against
// the hardware agent and the broker, its configuration and statistics, and
// the control signals it drops.
#include <gtest/gtest.h>

#include "vipr/vipr.h"
#include "vipr_board.h"

namespace {

using viprtest::ViprBoard;

TEST(ViprProcess, AddsItsRealmAndLeavesUninitialisedOnceItsConfigurationIsIn) {
  ViprBoard v(2);
  // No interface is up: the router is down, no longer uninitialised.
  EXPECT_EQ(v.layerState(), std::optional<uint32_t>(LS_DOWN));
  const peers::HalRealm* realm = v.hwRealm();
  ASSERT_NE(realm, nullptr);
  EXPECT_EQ(realm->ifIndex, v.layerIndex());
  EXPECT_EQ(realm->owner, v.ip);
  EXPECT_EQ(realm->value, vipr::kAddRealmArg);
}

}  // namespace
