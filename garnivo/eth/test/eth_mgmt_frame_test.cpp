// The management port's reading of a received frame: its bounds in the
// packet signal, its destination and its protocol, never past its end.
#include <gtest/gtest.h>

#include <vector>

#include "eth/eth_mgmt.h"
#include "ose/wire.h"

namespace {

// The "another MAC" case differs from this address in its last byte alone, so a match on fewer
// than all six bytes would fail there.
const uint8_t kOwn[6] = {0x00, 0x1a, 0x5c, 0x10, 0x00, 0x00};

std::vector<uint8_t> bytes(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The parentheses matter: braces would make a two-byte vector holding 6 and 0xFF.
const std::vector<uint8_t> kBcast(6, 0xFF), kSrc = {0x02, 0, 0, 0, 0, 9};

// Each buffer holds more bytes than the frame's length says; what lies past
// the end would make the frame IP or ARP if it were read.
TEST(EthMgmtFrames, ClassifiesFromTheFrameAloneNeverPastItsEnd) {
  struct Case {
    const char* what;
    std::vector<uint8_t> buffer;
    // What classify is told, which may be less than the buffer holds. The 802.1Q type sits at
    // bytes 16 and 17, so a length of 17 cuts it in half; the SNAP type sits at 20 and 21, so 21
    // does the same.
    size_t length;
    // Below the 14-byte header a frame is a runt, and even a broadcast destination then yields
    // neither forUs nor flags.
    bool runt, forUs;
    uint32_t flags;
    // Zero when no type can be read: a length in its place, LLC without SNAP, or a cut tag or SNAP
    // header. The destination is still judged in those cases.
    uint16_t protocol;
  } cases[] = {
      {"broadcast ARP", bytes({kBcast, kSrc, {0x08, 0x06}}), 14, false, true, ethmgmt::kBroadcast, 0x0806},
      {"multicast IP", bytes({{0x01, 0x00, 0x5e, 0, 0, 1}, kSrc, {0x08, 0x00}}), 14, false, true,
       ethmgmt::kMulticast, 0x0800},
      {"unicast IP to the port", bytes({{kOwn, kOwn + 6}, kSrc, {0x08, 0x00}}), 14, false, true, 0, 0x0800},
      {"unicast IP to another MAC", bytes({{0x00, 0x1a, 0x5c, 0x10, 0x00, 0x01}, kSrc, {0x08, 0x00}}), 14, false,
       false, 0, 0x0800},
      {"a type cut by the end", bytes({kBcast, kSrc, {0x08, 0x00}}), 13, true, false, 0, 0},
      {"six bytes", bytes({kBcast, kSrc, {0x08, 0x00}}), 6, true, false, 0, 0},
      {"802.1Q IP", bytes({kBcast, kSrc, {0x81, 0x00, 0x00, 0x05, 0x08, 0x00}}), 18, false, true,
       ethmgmt::kBroadcast, 0x0800},
      {"802.1Q with a length", bytes({kBcast, kSrc, {0x81, 0x00, 0x00, 0x05, 0x00, 0x2e}}), 18, false, true,
       ethmgmt::kBroadcast, 0},
      {"802.1Q cut before its type", bytes({kBcast, kSrc, {0x81, 0x00, 0x00, 0x05, 0x08, 0x00}}), 17, false, true,
       ethmgmt::kBroadcast, 0},
      {"LLC/SNAP ARP", bytes({kBcast, kSrc, {0x00, 0x26, 0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x06}}), 22, false, true,
       ethmgmt::kBroadcast, 0x0806},
      {"LLC/SNAP cut before its type", bytes({kBcast, kSrc, {0x00, 0x26, 0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x06}}),
       21, false, true, ethmgmt::kBroadcast, 0},
      {"LLC without SNAP", bytes({kBcast, kSrc, {0x00, 0x26, 0x42, 0x42, 0x03, 0, 0, 0, 0x08, 0x06}}), 22, false,
       true, ethmgmt::kBroadcast, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ethmgmt::Classified r = ethmgmt::classify(c.buffer.data(), c.length, kOwn);
    EXPECT_EQ(r.runt, c.runt);
    EXPECT_EQ(r.forUs, c.forUs);
    EXPECT_EQ(r.flags, c.flags);
    EXPECT_EQ(r.protocol, c.protocol);
  }
}

TEST(EthMgmtFrames, AFrameLiesInsideItsSignalOrIsNotRead) {
  struct Case {
    const char* what;
    size_t size;
    // Counted from byte 56, where the data begins, so 65 in a 120-byte signal is one too many.
    // 0xFFFFFFF0 plus 56 wraps to 40 in 32 bits and would pass a careless check.
    uint32_t end;
    // Moves the start but not the end: offset 4 with end 60 gives start 60 and length 56.
    uint8_t offset;
    bool ok;
    size_t start, length;
  } cases[] = {
      {"a 60-byte frame", 56 + 64, 60, 0, true, 56, 60},
      {"after a link-header offset", 56 + 64, 60, 4, true, 60, 56},
      {"an empty frame", 56, 0, 0, true, 56, 0},
      {"its end past the signal", 56 + 64, 65, 0, false, 0, 0},
      {"an end that wraps", 56 + 64, 0xFFFFFFF0, 0, false, 0, 0},
      {"its offset past its end", 56 + 64, 10, 11, false, 0, 0},
      {"no room for the header", 55, 0, 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // At least 56 bytes are allocated so that writing the end at 52 to 55 stays in bounds; the
    // 55-byte case still passes its own size below.
    std::vector<uint8_t> sig(std::max<size_t>(c.size, 56), 0);
    ose::wire::put32(sig.data(), 52, c.end);
    sig[ethmgmt::kLinkOffset] = c.offset;
    size_t start = 0, length = 0;
    EXPECT_EQ(ethmgmt::frameBounds(sig.data(), c.size, &start, &length), c.ok);
    // A refused signal has no bounds to compare, so the zeros in those rows go unchecked.
    if (!c.ok) continue;
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(length, c.length);
  }
}

}  // namespace
