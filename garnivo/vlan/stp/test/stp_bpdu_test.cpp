// BPDUs on the wire: the frame layout, where a BPDU is found, the decoder's
// size and field checks; port identifiers and path costs.
#include <gtest/gtest.h>

#include <vector>

#include "stp/bpdu.h"
#include "stp/port.h"

namespace stp::bpdu {
namespace {

// The same six octets end the sample's bridge identifier, so they appear twice in an encoded
// configuration.
const uint8_t kSrc[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// Most octets within a field differ, so a swapped or shifted one shows. The times count 1/256
// seconds: 0x1400 is 20 seconds and 0x0F00 is 15.
Config sample() {
  Config c;
  c.flags = kFlagTc | kFlagTcAck;
  const uint8_t root[8] = {0x80, 0x00, 1, 2, 3, 4, 5, 6}, br[8] = {0x80, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  c.root = root;
  c.cost = 0x01020304;
  c.bridge = br;
  c.port = 0x8003;
  c.messageAge = 0x0100;
  c.maxAge = 0x1400;
  c.hello = 0x0200;
  c.forwardDelay = 0x0F00;
  return c;
}

TEST(BpduWire, ATaggedConfigurationBpduIsLaidOutByteForByte) {
  uint8_t f[kFrameLen];
  encodeConfig(f, kSrc, true, 0x123, sample());
  // VLAN 0x123 shows up as 01 23 in the tag. The length 0x26 is 38: 3 octets of LLC and 35 of
  // BPDU, without the tag or the padding.
  const std::vector<uint8_t> want = {
      0x01, 0x80, 0xC2, 0x00, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55,  // addresses
      0x81, 0x00, 0x01, 0x23, 0x00, 0x26, 0x42, 0x42, 0x03,                    // tag, length 38, LLC
      0x00, 0x00, 0x00, 0x00, 0x81,                                            // protocol, version, type, flags
      0x80, 0x00, 1, 2, 3, 4, 5, 6, 0x01, 0x02, 0x03, 0x04,                    // root, cost
      0x80, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x80, 0x03,              // bridge, port
      0x01, 0x00, 0x14, 0x00, 0x02, 0x00, 0x0F, 0x00};                         // times
  EXPECT_EQ(std::vector<uint8_t>(f, f + want.size()), want);
  // The buffer starts uninitialised, so this holds only if the encoder clears the padding itself.
  for (size_t i = want.size(); i < kFrameLen; ++i) EXPECT_EQ(f[i], 0) << i;
}

TEST(BpduWire, AnUntaggedTcnCarriesLengthSevenAndTypeEighty) {
  uint8_t f[kFrameLen];
  encodeTcn(f, kSrc, false, 10);
  // Length 7 is 3 octets of LLC and 4 of BPDU. VLAN 10 leaves no trace because the frame is
  // untagged.
  const std::vector<uint8_t> want = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55,
                                     0x00, 0x07, 0x42, 0x42, 0x03, 0x00, 0x00, 0x00, 0x80};
  EXPECT_EQ(std::vector<uint8_t>(f, f + want.size()), want);
}

TEST(BpduWire, EncodedFramesDecodeToTheirFields) {
  for (bool tagged : {false, true}) {
    uint8_t f[kFrameLen];
    encodeConfig(f, kSrc, tagged, 7, sample());
    Parsed p = parse(f, sizeof f);
    ASSERT_EQ(p.kind, Kind::Config) << tagged;
    // Twelve octets of addresses, two of length and three of LLC make 17; the tag adds four.
    EXPECT_EQ(p.offset, tagged ? 21u : 17u);
    Config c = p.config, s = sample();
    EXPECT_EQ(c.flags, s.flags);
    EXPECT_EQ(c.root, s.root);
    EXPECT_EQ(c.cost, s.cost);
    EXPECT_EQ(c.bridge, s.bridge);
    EXPECT_EQ(c.port, s.port);
    EXPECT_EQ(c.messageAge, s.messageAge);
    EXPECT_EQ(c.maxAge, s.maxAge);
    EXPECT_EQ(c.hello, s.hello);
    EXPECT_EQ(c.forwardDelay, s.forwardDelay);
  }
}

// Builds a zeroed frame and sets single octets by offset. The offsets are not checked, so they
// must lie below len.
std::vector<uint8_t> frameWith(std::initializer_list<std::pair<size_t, uint8_t>> bytes, size_t len = 64) {
  std::vector<uint8_t> f(len, 0);
  for (auto [o, v] : bytes) f[o] = v;
  return f;
}

// An offset of 0 means that no BPDU was found. Octets 12 and 13 decide: up to 1500 (05 DC) they
// are a length and LLC follows, from 1501 (05 DD) a type, with the BPDU at 14. A tag moves all
// this by four, so a tagged frame of 17 octets ends before its type is complete. SNAP adds five
// octets to LLC's 17, giving 22.
TEST(BpduWire, TheBpduIsFoundAfterEachKindOfHeader) {
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
    size_t offset;
  } cases[] = {
      {"Ethernet II", frameWith({{12, 0x88}, {13, 0x09}}), 14},
      {"tagged Ethernet II", frameWith({{12, 0x81}, {13, 0x00}, {16, 0x08}, {17, 0x00}}), 18},
      {"LLC with SNAP", frameWith({{13, 0x26}, {14, 0xAA}, {15, 0xAA}, {16, 0x03}}), 22},
      {"LLC", frameWith({{13, 0x26}, {14, 0x42}, {15, 0x42}, {16, 0x03}}), 17},
      {"tagged LLC", frameWith({{12, 0x81}, {16, 0x00}, {17, 0x26}, {18, 0x42}, {19, 0x42}}), 21},
      {"half a SNAP header", frameWith({{13, 0x26}, {14, 0xAA}, {15, 0x42}}), 0},
      {"SNAP without control 03", frameWith({{13, 0x26}, {14, 0xAA}, {15, 0xAA}, {16, 0x00}}), 0},
      {"tagged SNAP", frameWith({{12, 0x81}, {17, 0x26}, {18, 0xAA}, {19, 0xAA}}), 0},
      {"length 1500 is LLC", frameWith({{12, 0x05}, {13, 0xDC}}), 17},
      {"type 1501", frameWith({{12, 0x05}, {13, 0xDD}}), 14},
      {"too short for a header", frameWith({}, 13), 0},
      {"tag cut before its type", frameWith({{12, 0x81}}, 17), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(locate(c.frame.data(), c.frame.size()), c.offset) << c.what;
}

// Offsets given to this helper count from the start of the BPDU, after 17 octets of header. The
// length field says 38 in every case, so the short cases differ in the size of the frame alone.
TEST(BpduWire, TheDecoderChecksSizesAndFields) {
  auto llc = [](std::initializer_list<std::pair<size_t, uint8_t>> bpdu, size_t bpduLen) {
    std::vector<uint8_t> f(17 + bpduLen, 0);
    f[13] = 0x26;
    f[14] = f[15] = 0x42;
    f[16] = 0x03;
    for (auto [o, v] : bpdu) f[17 + o] = v;
    return f;
  };
  // In these cases guarded is false until protocol and version have passed, then true even for an
  // unknown type or a cut configuration. agesHeld needs a configuration of at least 31 octets,
  // because message age and max age occupy octets 27 to 30. The padded TCN has a value at octet
  // 29, yet its ages do not count. Of the flags only 0x01 and 0x80 are accepted, together as 0x81.
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
    Kind kind;
    bool guarded, agesHeld;
  } cases[] = {
      {"three BPDU bytes", llc({}, 3), Kind::Short, false, false},
      {"protocol 1", llc({{1, 0x01}}, 35), Kind::BadProtocol, false, false},
      {"version 2", llc({{2, 0x02}}, 35), Kind::BadVersion, false, false},
      {"type 2", llc({{3, 0x02}}, 35), Kind::BadType, true, false},
      {"a TCN of four bytes", llc({{3, 0x80}}, 4), Kind::Tcn, true, false},
      {"a TCN with padding", llc({{3, 0x80}, {29, 0x14}}, 43), Kind::Tcn, true, false},
      {"configuration cut at 34", llc({}, 34), Kind::ShortConfig, true, true},
      {"configuration cut at 30", llc({}, 30), Kind::ShortConfig, true, false},
      {"configuration cut at 31", llc({}, 31), Kind::ShortConfig, true, true},
      {"flags 0x81", llc({{4, 0x81}}, 35), Kind::Config, true, true},
      {"flags 0x02", llc({{4, 0x02}}, 35), Kind::BadFlags, true, true},
      {"flags 0x40", llc({{4, 0x40}}, 35), Kind::BadFlags, true, true},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.frame.data(), c.frame.size());
    EXPECT_EQ(p.kind, c.kind) << c.what;
    EXPECT_EQ(p.guarded, c.guarded) << c.what;
    EXPECT_EQ(p.agesHeld, c.agesHeld) << c.what;
  }
}

// The priority is the high octet and the number's low octet the other, so 3 and 259 (0x103) give
// the same identifier under one priority.
TEST(PortIds, PriorityOverTheNumbersLowByte) {
  struct Case {
    uint32_t priority;
    uint16_t number, id;
  } cases[] = {{16, 3, 0x1003}, {16, 259, 0x1003}, {128, 3, 0x8003}, {128, 259, 0x8003}, {0, 1, 0x0001},
               {255, 0xFFF, 0xFFFF}};
  for (const Case& c : cases) EXPECT_EQ(makePortId(c.priority, c.number), c.id) << c.priority << " " << c.number;
}

// Half duplex outweighs link aggregation: 10000 at half duplex in a group costs 19, as 1000 does
// alone. At full duplex a group is cheaper than a single link of the same speed for 10, 100 and
// 1000.
TEST(PathCosts, BySpeedDuplexAndLag) {
  struct Case {
    uint32_t speed;
    bool half, lag;
    uint32_t cost;
  } cases[] = {{10, true, false, 100}, {100, true, false, 19}, {1000, true, false, 19}, {10000, true, true, 19},
               {10, false, true, 90},  {100, false, true, 15},  {1000, false, true, 3},  {10000, false, true, 90},
               {10, false, false, 95}, {100, false, false, 18}, {1000, false, false, 4}, {10000, false, false, 18}};
  for (const Case& c : cases)
    EXPECT_EQ(defaultPathCost(c.speed, c.half, c.lag), c.cost) << c.speed << " " << c.half << " " << c.lag;
}

// The first differing octet decides: a is below b at octet 6 although its last octet is larger,
// and c's priority 0x10 beats 0x80 whatever follows. Setting priority 32768 (0x8000) is enough to
// make an identifier count as set, with its address still zero.
TEST(BridgeIds, CompareAsBigEndianNumbers) {
  const uint8_t a[8] = {0x80, 0, 0, 0, 0, 0, 0, 2}, b[8] = {0x80, 0, 0, 0, 0, 0, 1, 1}, c[8] = {0x10, 0xFF, 9, 9, 9, 9, 9, 9};
  BridgeId x(a), y(b), z(c);
  EXPECT_TRUE(x < y);
  EXPECT_TRUE(z < x);
  EXPECT_TRUE(y > z);
  EXPECT_TRUE(x != y);
  BridgeId n;
  EXPECT_TRUE(n.unset());
  n.setPriority(32768);
  EXPECT_FALSE(n.unset());
  EXPECT_EQ(n.bytes()[0], 0x80);
}

}  // namespace
}  // namespace stp::bpdu
