/*
 * Checks the helper functions that turn layer and interface states into texts and MIB values and
 * that parse address ranges and subnets. Most tests walk a table of inputs and expected results,
 * so a new rule is usually one more row.
 */
#include "layer/layer_util.h"

#include <gtest/gtest.h>

namespace {

// Packs four octets with the first one on top, so ip(10, 1, 2, 3) is 0x0A010203. Nothing is
// masked: an octet above 255 would spill into its neighbour.
constexpr unsigned int ip(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

TEST(LayerUtil, Texts) {
  EXPECT_STREQ(ifDirStr(LIF_DNLINK), "downlink");
  EXPECT_STREQ(ifDirStr(LIF_UPLINK), "uplink");
  EXPECT_STREQ(ifDirStr(LIF_BOTH), "unknown");
  const char* conn[] = {"disconnected", "hunting", "connecting", "connected", "<invalid>"};
  for (uint32_t s = 0; s < 5; ++s) EXPECT_STREQ(ifConnStateStr(s), conn[s]) << s;
}

TEST(LayerUtil, MibStatusOfStates) {
  // The position in each table is the state passed in; the last two positions lie past the named
  // states and must share one value.
  const uint32_t oper[] = {5, 2, 3, 1, 4, 4};  // uninit, down, testing, up, others
  const uint32_t conn[] = {1, 4, 2, 3, 4, 4};  // disconnected, hunting, connecting, connected, others
  for (uint32_t s = 0; s < 6; ++s) {
    EXPECT_EQ(layerStateToMib(s), oper[s]) << s;
    EXPECT_EQ(ifStateToMib(s), oper[s]) << s;
    EXPECT_EQ(ifConnStateToMib(s), conn[s]) << s;
  }
}

struct RangeCase {
  const char* text;
  bool allowHost;
  bool ok;
  unsigned int lo, hi;
};

TEST(LayerUtil, AddressRangeAndSubnetParsing) {
  const RangeCase cases[] = {
      {"10.0.0.0/8", false, true, ip(10, 0, 0, 0), ip(10, 255, 255, 255)},
      {"10.0.0.1/8", false, false, 0, 0},  // host bits set
      {"10.0.0.0/7", false, false, 0, 0},  // prefix below 8
      {"10.0.0.0/abc", false, false, 0, 0},
      {"10.1.2.3/32", false, false, 0, 0},
      {"10.1.2.3/32", true, true, ip(10, 1, 2, 3), ip(10, 1, 2, 3)},
      {"10.1.2.3/255.255.255.255", false, false, 0, 0},
      {"10.1.2.3/255.255.255.255", true, true, ip(10, 1, 2, 3), ip(10, 1, 2, 3)},
      {"192.168.0.0/0.0.255.255", false, true, ip(192, 168, 0, 0), ip(192, 168, 255, 255)},
      {"192.168.0.0/16", false, true, ip(192, 168, 0, 0), ip(192, 168, 255, 255)},
      {"10.0.0.0/255.0.255.0", false, false, 0, 0},  // mask not contiguous
      {"1.2.3.4.5", false, true, ip(1, 2, 3, 4), ip(1, 2, 3, 4)},
      {"1.2.3.0255", false, true, ip(1, 2, 3, 255), ip(1, 2, 3, 255)},
      {"1.2.3.1234", false, false, 0, 0},
      {"1234.1.1.1", false, false, 0, 0},
      {"1.2.3", false, false, 0, 0},
      {" 1.2.3.4", false, false, 0, 0},
      {"5.5.5.5-1.1.1.1", false, true, ip(5, 5, 5, 5), ip(1, 1, 1, 1)},
      {"5.5.5.5-1.1.x.1", false, false, 0, 0},
      {"any", false, true, 0, 0xFFFFFFFFu},
      {"ANY", false, true, 0, 0xFFFFFFFFu},
      {"", false, false, 0, 0},
      {nullptr, false, false, 0, 0},
      {"010.010.010.010-010.010.010.010", false, true, ip(10, 10, 10, 10), ip(10, 10, 10, 10)},  // 31
      {"010.010.010.010-010.010.010.0100", false, false, 0, 0},                                  // 32
  };
  for (const RangeCase& c : cases) {
    // The starting values match no expected address, so a success that leaves an end unwritten is
    // noticed.
    unsigned int lo = 0xDEAD, hi = 0xBEEF;
    bool ok = parseIpAddrRange(c.text, lo, hi, c.allowHost);
    SCOPED_TRACE(c.text ? c.text : "(none)");
    EXPECT_EQ(ok, c.ok);
    if (ok && c.ok) {
      EXPECT_EQ(lo, c.lo);
      EXPECT_EQ(hi, c.hi);
    }
  }
}

TEST(LayerUtil, InvalidSubnetRulesInOrder) {
  struct Case {
    unsigned int addr, mask;
    bool allowHost, invalid;
  } cases[] = {
      {0, 0xFF000000u, false, true},
      {ip(10, 0, 0, 0), 0, false, true},
      {ip(10, 1, 2, 3), 0xFFFFFFFFu, false, true},
      {ip(10, 1, 2, 3), 0xFFFFFFFFu, true, false},
      {ip(10, 0, 0, 0), ip(255, 0, 255, 0), false, true},
      {ip(0, 0, 0, 5), 0xFF000000u, false, true},  // no network part
      {ip(10, 0, 0, 0), 0xFF000000u, false, false},
  };
  for (const Case& c : cases) EXPECT_EQ(invalidSubnet(c.addr, c.mask, c.allowHost), c.invalid) << std::hex << c.addr;
}

}  // namespace
