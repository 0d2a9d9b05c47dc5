// The routes of the router's own interface addresses, made by the router
// itself whether a routing daemon runs or not: the host route of the
// address to the control processor and the subnet's route through the
// interface (with its broadcast entries), in the hardware while the address
// stands, gone with it.
#include <gtest/gtest.h>

#include <optional>
#include <tuple>
#include <vector>

#include "ose/wire.h"
#include "vipr_board.h"

namespace {

using viprtest::ip4;
using viprtest::ViprBoard;

// The HAL interface a forwarding entry of the router leaves by (0: the
// control processor); none without the entry.
std::optional<uint32_t> hwEntry(const ViprBoard& v, uint32_t dest, uint32_t len) {
  const auto& routes = v.b.hal.state().routes;
  auto it = routes.find({uint32_t{v.vr}, dest, len});
  if (it == routes.end()) return std::nullopt;
  return ose::wire::get32(it->second.data(), 12);
}

TEST(ViprIfRoutes, AnAddressBringsItsHostAndSubnetRoutesAndTakesThemAway) {
  struct Entry {
    uint32_t dest, len;
    bool throughIf;  // else to the control processor
  };
  struct Case {
    uint32_t addr, mask;
    bool forwarding;
    std::vector<Entry> entries;  // with forwarding off, those through the interface are not there
  } cases[] = {
      {ip4(10, 1, 1, 1), 0xFFFFFF00, true,
       {{ip4(10, 1, 1, 1), 32, false},
        {ip4(10, 1, 1, 0), 24, true},
        {ip4(10, 1, 1, 255), 32, false},
        {ip4(10, 1, 1, 0), 32, false}}},
      // Off from the start: the router's own host entries reach the hardware all the same.
      {ip4(10, 1, 1, 1), 0xFFFFFF00, false,
       {{ip4(10, 1, 1, 1), 32, false},
        {ip4(10, 1, 1, 0), 24, true},
        {ip4(10, 1, 1, 255), 32, false},
        {ip4(10, 1, 1, 0), 32, false}}},
      // A /31 has no broadcast addresses.
      {ip4(192, 168, 7, 0), 0xFFFFFFFE, true,
       {{ip4(192, 168, 7, 0), 32, false}, {ip4(192, 168, 7, 0), 31, true}}},
  };
  for (const Case& c : cases) {
    ViprBoard v(1, viprtest::kHardware);
    const LayerIfIndex lower = ViprBoard::vlanIndex(10);
    ASSERT_EQ(v.request(peers::smfw::kModify, "ipCfg", {{0x100, viprtest::Bytes{c.forwarding}}}).error, 0u);
    ASSERT_EQ(v.makeVlan(10, 5).error, 0u);
    ASSERT_EQ(v.addIf(lower).error, 0u);
    ASSERT_EQ(v.addAddr(lower, c.addr, c.mask).error, 0u);
    ASSERT_TRUE(v.waitUp());
    // The hardware's copy: the routes are active without any daemon route.
    for (const Entry& e : c.entries) {
      const bool held = !e.throughIf || c.forwarding;
      EXPECT_EQ(hwEntry(v, e.dest, e.len), held ? std::optional<uint32_t>(e.throughIf ? lower : 0u) : std::nullopt)
          << std::hex << c.addr << ": " << e.dest << "/" << std::dec << e.len << " forwarding " << c.forwarding;
    }
    ASSERT_EQ(v.rmAddr(lower, c.addr).error, 0u);
    v.b.k.run_for(500);
    for (const Entry& e : c.entries)
      EXPECT_FALSE(hwEntry(v, e.dest, e.len)) << std::hex << c.addr << ": " << e.dest << "/" << std::dec << e.len;
  }
}

// Switching forwarding off and on again takes the subnet's entry through
// the interface out of the hardware and puts it back; the entries to the
// control processor stay throughout.
TEST(ViprIfRoutes, ForwardingSwitchedReprogramsTheAddressRoutes) {
  ViprBoard v(1, viprtest::kHardware);
  const LayerIfIndex lower = ViprBoard::vlanIndex(10);
  ASSERT_EQ(v.makeVlan(10, 5).error, 0u);
  ASSERT_EQ(v.addIf(lower).error, 0u);
  ASSERT_EQ(v.addAddr(lower, ip4(10, 1, 1, 1), 0xFFFFFF00).error, 0u);
  ASSERT_TRUE(v.waitUp());
  struct Step {
    uint8_t forwarding;
    std::optional<uint32_t> subnet;
  } steps[] = {{0, std::nullopt}, {1, lower}, {0, std::nullopt}};
  for (const Step& s : steps) {
    ASSERT_EQ(v.request(peers::smfw::kModify, "ipCfg", {{0x100, viprtest::Bytes{s.forwarding}}}).error, 0u);
    v.b.k.run_for(500);
    EXPECT_EQ(hwEntry(v, ip4(10, 1, 1, 0), 24), s.subnet) << int(s.forwarding);
    EXPECT_EQ(hwEntry(v, ip4(10, 1, 1, 1), 32), std::optional<uint32_t>(0u)) << int(s.forwarding);
    EXPECT_EQ(hwEntry(v, ip4(10, 1, 1, 255), 32), std::optional<uint32_t>(0u)) << int(s.forwarding);
  }
}

}  // namespace
