#include <gtest/gtest.h>

#include <vector>

#include "ose/wire.h"
#include "sock/sock_signals.h"

namespace {

using sock::Verdict;
using Bytes = std::vector<uint8_t>;

constexpr LayerIfIndex kOwn = 0x30001001, kPeer = 0x40002001;

Bytes signal(uint32_t no, size_t size, LayerIfIndex dest = kOwn, LayerIfIndex source = kPeer) {
  Bytes b(size, 0);
  ose::wire::put32(b.data(), 0, no);
  if (size >= 16) ose::wire::put32(b.data(), 12, dest);
  if (size >= 20) ose::wire::put32(b.data(), 16, source);
  return b;
}

Bytes addrs(uint32_t no, std::vector<uint32_t> list, size_t extra = 0) {
  Bytes b = signal(no, 24 + 4 * list.size() + extra);
  ose::wire::put16(b.data(), 20, static_cast<uint16_t>(list.size()));
  for (size_t i = 0; i < list.size(); ++i) ose::wire::put32(b.data(), 24 + 4 * i, list[i]);
  return b;
}

// Every check of a notice before a byte of its body is read: its size, the
// count of addresses against the size, the destination, the sender.
TEST(SockSignals, ANoticeIsTakenOnlyWholeForTheDownlinkFromItsPeer) {
  sock::Receiver peer{kOwn, kPeer, true};
  Bytes countsTwoHoldsOne = addrs(sock::kAddAddr, {0x0A010101});
  ose::wire::put16(countsTwoHoldsOne.data(), 20, 2);
  struct Case {
    const char* what;
    Bytes bytes;
    sock::Receiver r;
    Verdict expected;
  } cases[] = {
      {"registration answer", [] { Bytes b = signal(sock::kProtoReged, 24); b[20] = 1; return b; }(), peer, Verdict::Ok},
      {"registration answer without its flag", signal(sock::kProtoReged, 20), peer, Verdict::Short},
      {"shorter than the header", signal(sock::kProtoReged, 19), peer, Verdict::Short},
      {"an address", addrs(sock::kAddAddr, {0x0A010101}), peer, Verdict::Ok},
      {"two addresses removed", addrs(sock::kRemAddr, {1, 2}), peer, Verdict::Ok},
      {"no address", addrs(sock::kAddAddr, {}), peer, Verdict::Ok},
      {"without its count", signal(sock::kAddAddr, 22), peer, Verdict::Short},
      {"counts more than it holds", countsTwoHoldsOne, peer, Verdict::Short},
      {"for another interface", signal(sock::kProtoReged, 24, kOwn + 1), peer, Verdict::NotForUs},
      {"for another layer", signal(sock::kAddAddr, 28, 0x30011001), peer, Verdict::NotForUs},
      {"from another interface", signal(sock::kAddAddr, 28, kOwn, kPeer + 1), peer, Verdict::NotFromPeer},
      {"from another process", addrs(sock::kAddAddr, {1}), {kOwn, kPeer, false}, Verdict::NotFromPeer},
      {"a registration sent back", signal(sock::kProtoReg, 56), peer, Verdict::Unknown},
      {"a routing-daemon request", signal(0xF0B, 24), peer, Verdict::Unknown},
  };
  for (const Case& c : cases) {
    sock::Notice n;
    EXPECT_EQ(sock::readNotice(c.bytes.data(), c.bytes.size(), c.r, &n), c.expected) << c.what;
  }
}

TEST(SockSignals, NoticesReadTheirFlagAndAddresses) {
  sock::Receiver peer{kOwn, kPeer, true};
  sock::Notice n;
  Bytes reged = signal(sock::kProtoReged, 24);
  ASSERT_EQ(sock::readNotice(reged.data(), reged.size(), peer, &n), Verdict::Ok);
  EXPECT_FALSE(n.registered);
  reged[20] = 1;
  ASSERT_EQ(sock::readNotice(reged.data(), reged.size(), peer, &n), Verdict::Ok);
  EXPECT_TRUE(n.registered);
  // The IP layer sends one address in 28 bytes; longer signals may carry more.
  Bytes two = addrs(sock::kAddAddr, {0x0A010101, 0xC0A80001}, 3);
  ASSERT_EQ(sock::readNotice(two.data(), two.size(), peer, &n), Verdict::Ok);
  ASSERT_EQ(n.count, 2);
  EXPECT_EQ(n.addr(0), 0x0A010101u);
  EXPECT_EQ(n.addr(1), 0xC0A80001u);
}

// The list holds an address once, keeps the order of the others when one
// goes, and refuses beyond its room; what it refuses is counted.
TEST(SockSignals, TheAddressListHoldsEachAddressOnceWithinItsRoom) {
  sock::AddrList list;
  uint32_t refused = 0;
  sock::Receiver peer{kOwn, kPeer, true};
  auto apply = [&](const Bytes& b) {
    sock::Notice n;
    ASSERT_EQ(sock::readNotice(b.data(), b.size(), peer, &n), Verdict::Ok);
    sock::applyNotice(n, list, &refused);
  };
  apply(addrs(sock::kAddAddr, {1, 2, 3, 2}));
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(refused, 1u);
  apply(addrs(sock::kRemAddr, {2, 9}));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.at(0), 1u);
  EXPECT_EQ(list.at(1), 3u);
  EXPECT_EQ(refused, 2u);
  for (uint32_t a = 100; list.size() < sock::kMaxAddrs; ++a) ASSERT_TRUE(list.add(a));
  EXPECT_FALSE(list.add(99));
  EXPECT_TRUE(list.remove(1));
  EXPECT_TRUE(list.add(99));
}

TEST(SockSignals, TheRegistrationAndTheTokenAreWrittenAsTheIpLayerReadsThem) {
  Bytes reg(sock::kProtoRegSize, 0xA5);
  sock::writeProtoReg(reg.data(), kPeer, kOwn);
  EXPECT_EQ(ose::wire::get32(reg.data(), 0), sock::kProtoReg);
  EXPECT_EQ(ose::wire::get32(reg.data(), 8), 0u);
  EXPECT_EQ(ose::wire::get32(reg.data(), 12), kPeer);
  EXPECT_EQ(ose::wire::get32(reg.data(), 16), kOwn);
  EXPECT_EQ(ose::wire::get16(reg.data(), 20), 2u);
  EXPECT_EQ(ose::wire::get16(reg.data(), 32), 17u);
  EXPECT_EQ(ose::wire::get16(reg.data(), 48), 6u);
  Bytes token(sock::kPktTokenSize, 0xA5);
  sock::writePktToken(token.data(), 20);
  EXPECT_EQ(ose::wire::get32(token.data(), 0), sock::kPktToken);
  EXPECT_EQ(ose::wire::get32(token.data(), 12), 20u);
}

}  // namespace
