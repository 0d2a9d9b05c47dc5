// The IP interfaces of a virtual router on the test board: their state from
// connection, replay and addresses, their registration and redirect rules in
// the hardware, the management port's stored address, the loopback layer and
// the addresses the socket layer hears of.
#include <gtest/gtest.h>

#include <cstring>

#include "ose/wire.h"
#include "vipr/vipr.h"
#include "vipr_board.h"

namespace {

using viprtest::Answer;
using viprtest::ip4;
using viprtest::u32;
using viprtest::ViprBoard;

constexpr uint32_t kMask24 = 0xFFFFFF00;
// The router's first interface is its downlink 1.
constexpr uint16_t kFirstIf = lifid_make(LIF_DNLINK, 1);

LayerIfIndex loopbackIndex(uint8_t vr) { return lii_make(lid_make(LT_LOOPBACK, vr), 0); }

// VLAN 10 ("blue") with port 5 as its member, the port's link up.
void blueVlan(ViprBoard& v) {
  ASSERT_EQ(v.createVlan("blue", 10).error, 0u);
  ASSERT_EQ(v.addPort("blue", v.port(5)).error, 0u);
  ASSERT_TRUE(v.b.hal.link_event(5, true));
  v.b.k.run_for(1000);
}

// The state a layer of the router's process reports when asked: the layer's
// own (id 0) or an interface's; none without an answer.
std::optional<uint32_t> stateNow(ViprBoard& v, LayerIfIndex layer, uint16_t id = 0) {
  v.b.layerMgr.request(v.ip, layer | 0xFFFF);
  v.b.k.run_for(100);
  auto seen = v.b.layerMgr.layer(layer);
  if (!seen) return std::nullopt;
  if (id == 0) return seen->layer.state;
  auto it = seen->interfaces.find(id);
  if (it == seen->interfaces.end()) return std::nullopt;
  return it->second.state;
}
std::optional<uint32_t> firstIfState(ViprBoard& v) { return stateNow(v, v.layerIndex(), kFirstIf); }

TEST(ViprInterface, OnAVlanIsUpOnlyWhileConnectedToAnUpVlanAndAddressed) {
  ViprBoard v(2, viprtest::kHardware);
  blueVlan(v);
  const LayerIfIndex vlan = ViprBoard::vlanIndex(10);
  const uint32_t addr = ip4(10, 1, 1, 1);
  ASSERT_EQ(v.addIf(vlan).error, 0u);
  v.b.k.run_for(1000);
  // Connected and replayed, without an address: down, and not in the hardware.
  EXPECT_EQ(firstIfState(v), std::optional<uint32_t>(LS_DOWN));
  EXPECT_EQ(v.hwIpIf(vlan), nullptr);

  ASSERT_EQ(v.addAddr(vlan, addr, kMask24).error, 0u);
  v.b.k.run_for(1000);
  EXPECT_EQ(firstIfState(v), std::optional<uint32_t>(LS_UP));
  const peers::HalIpIf* hw = v.hwIpIf(vlan);
  ASSERT_NE(hw, nullptr);
  EXPECT_EQ(hw->ifIndex, lii_make(v.layerIndex() >> 16, kFirstIf));
  EXPECT_EQ(hw->mtu, 1500u);
  EXPECT_EQ(v.rulesFor(addr), 1u);

  // The VLAN going down takes the interface out of the hardware; back up, in again.
  ASSERT_TRUE(v.b.hal.link_event(5, false));
  v.b.k.run_for(1000);
  EXPECT_EQ(firstIfState(v), std::optional<uint32_t>(LS_DOWN));
  EXPECT_EQ(v.hwIpIf(vlan), nullptr);
  ASSERT_TRUE(v.b.hal.link_event(5, true));
  v.b.k.run_for(1000);
  EXPECT_EQ(firstIfState(v), std::optional<uint32_t>(LS_UP));
  EXPECT_NE(v.hwIpIf(vlan), nullptr);

  // Its last address removed, the interface is down and the address's rule gone.
  ASSERT_EQ(v.rmAddr(vlan, addr).error, 0u);
  v.b.k.run_for(1000);
  EXPECT_EQ(firstIfState(v), std::optional<uint32_t>(LS_DOWN));
  EXPECT_EQ(v.hwIpIf(vlan), nullptr);
  EXPECT_EQ(v.rulesFor(addr), 0u);
}

}  // namespace
