/*
 * Checks the MAC address class's increment, comparison and assignment against plain six-byte
 * arrays, reading each result back through its copy-out method.
 */
#include <gtest/gtest.h>

#include <array>

#include "eth/eth_mac.h"

namespace {

using Mac = std::array<unsigned char, 6>;

Mac bytes_of(const EthMac& m) {
  Mac out{};
  m.cpy(out.data());
  return out;
}

// The step is one byte, so it carries at most 1 out of the low 16 bits: 0xFFFE + 3 leaves 0x0001
// there and adds 1 above.
TEST(EthMac, IncrementCarriesFromTheLowWordAndWrapsAt48Bits) {
  struct Case {
    Mac from;
    unsigned char n;
    Mac to;
  } cases[] = {
      {{0, 0, 0, 0, 0xFF, 0xFF}, 1, {0, 0, 0, 1, 0, 0}},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1, {0, 0, 0, 0, 0, 0}},
      {{0x02, 0, 0, 0, 0xFF, 0xFE}, 3, {0x02, 0, 0, 1, 0, 1}},
      {{0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 1, {0, 1, 0, 0, 0, 0}},
      {{0x00, 0x11, 0x22, 0x33, 0x44, 0x00}, 255, {0x00, 0x11, 0x22, 0x33, 0x44, 0xFF}},
      {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
  };
  for (const Case& c : cases) {
    EthMac m(c.from.data());
    m.incr(c.n);
    EXPECT_EQ(bytes_of(m), c.to) << int(c.n);
  }
}

TEST(EthMac, CompareTellsEqualFromDifferentBytewiseAndWordwise) {
  struct Case {
    Mac a, b;
    int sign;  // of a.cmp(b)
  } cases[] = {
      {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, 0},
      {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 7}, -1},  // only byte 5
      {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 4, 6}, 1},
      {{0x80, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 1},
      {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 0}, -1},
  };
  for (const Case& c : cases) {
    EthMac a(c.a.data());
    int bytewise = a.cmp(c.b.data());
    // Only the sign is compared, not the size of the difference; 0x80 against 0 must be positive,
    // so bytes count as unsigned.
    EXPECT_EQ((bytewise > 0) - (bytewise < 0), c.sign);
    // The word overload needs an aligned pointer, which a byte array does not promise; eight bytes
    // keep two whole words inside the buffer.
    alignas(4) unsigned char aligned[8] = {};
    std::copy(c.b.begin(), c.b.end(), aligned);
    int wordwise = a.cmp(reinterpret_cast<const unsigned int*>(aligned));
    // The word form is held only to equal or different, not to an order.
    EXPECT_EQ(wordwise == 0, c.sign == 0);
  }
}

TEST(EthMac, AssignsFromBytesAndFromBigEndianWords) {
  const Mac raw = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  EthMac m;
  EXPECT_EQ(bytes_of(m), (Mac{}));  // no MAC
  m = raw.data();
  EXPECT_EQ(bytes_of(m), raw);
  const unsigned short words[3] = {0xA0B1, 0xC2D3, 0xE4F5};
  m = words;
  EXPECT_EQ(bytes_of(m), (Mac{0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}));
  // The copy must keep its value when m is reassigned.
  EthMac copy = m;
  m = raw.data();
  EXPECT_EQ(bytes_of(copy), (Mac{0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}));
}

}  // namespace
