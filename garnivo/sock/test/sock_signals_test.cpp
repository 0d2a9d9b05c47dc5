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

// A delivered packet is read only when the signal holds its header and what
// its lengths count; the port only from a first fragment that carries it.
TEST(SockSignals, ADeliveredPacketIsReadOnlyWithinItsLengths) {
  // A 0xD00 with the IP header at network offset 2 and `data` bytes of data.
  auto pdu = [](uint8_t first, uint16_t total, uint16_t frag, uint8_t proto, uint32_t data) {
    Bytes b(sock::kPduData + data + 4, 0);
    ose::wire::put32(b.data(), 0, 0xD00);
    b[sock::kPduNet] = 2;
    ose::wire::put32(b.data(), sock::kPduEnd, data);
    uint8_t* ip = b.data() + sock::kPduData + 2;
    if (data >= 22) {
      ip[0] = first;
      ose::wire::put16(ip, 2, total);
      ose::wire::put16(ip, 6, frag);
      ip[9] = proto;
      ose::wire::put32(ip, 12, 0x0A010107);
      ose::wire::put32(ip, 16, 0x0A010101);
    }
    if (data >= 26) ose::wire::put16(ip, 22, 80);
    return b;
  };
  struct Case {
    const char* what;
    Bytes bytes;
    bool read;
    uint8_t proto;
    uint16_t port;
  } cases[] = {
      {"TCP with its ports", pdu(0x45, 40, 0, 6, 42), true, 6, 80},
      {"UDP with its ports", pdu(0x45, 28, 0, 17, 30), true, 17, 80},
      {"TCP whose length leaves out the ports", pdu(0x45, 22, 0, 6, 42), true, 6, 0},
      {"a later fragment", pdu(0x45, 40, 0x0010, 6, 42), true, 6, 0},
      {"ICMP", pdu(0x45, 28, 0, 1, 30), true, 1, 0},
      {"fewer bytes than a header", pdu(0x45, 20, 0, 6, 19), false, 0, 0},
      {"length past the data", pdu(0x45, 60, 0, 6, 42), false, 0, 0},
      {"length below the header", pdu(0x45, 19, 0, 6, 42), false, 0, 0},
      {"IHL 4", pdu(0x44, 40, 0, 6, 42), false, 0, 0},
      {"version 6", pdu(0x65, 40, 0, 6, 42), false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sock::Packet k;
    ASSERT_EQ(sock::readPacket(c.bytes.data(), c.bytes.size(), &k), c.read);
    if (!c.read) continue;
    EXPECT_EQ(k.proto, c.proto);
    EXPECT_EQ(k.dstPort, c.port);
    EXPECT_EQ(k.src, 0x0A010107u);
  }
  // An end past the signal.
  Bytes b = pdu(0x45, 40, 0, 6, 42);
  ose::wire::put32(b.data(), sock::kPduEnd, 1000);
  sock::Packet k;
  EXPECT_FALSE(sock::readPacket(b.data(), b.size(), &k));
}

}  // namespace

namespace {

// A socket-API request comes back refused, only when it holds the common
// header; a burst-mode send gets no reply, a burst-mode receive does.
TEST(SockSignals, ASocketRequestIsRefusedAsNetworkUnreachable) {
  struct Case {
    const char* name;
    uint32_t no;
    size_t size;
    uint8_t noReply;
    bool replied;
  };
  const Case cases[] = {
      {"connect", 0x1706, 76, 0, true},         {"socket", 0x1702, 52, 0, true},
      {"sendmsg", 0x1718, 84, 0, true},         {"burst-mode recv", 0x1712, 104, 1, true},
      {"burst-mode send", 0x170F, 104, 1, false}, {"burst-mode write", 0x1711, 60, 1, false},
      {"shorter than the header", 0x170E, 27, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b(c.size, 0x5A);
    ose::wire::put32(b.data(), 0, c.no);
    if (c.size > sock::kApiNoReply) b[sock::kApiNoReply] = c.noReply;
    Bytes before = b;
    EXPECT_TRUE(sock::isApiRequest(c.no));
    EXPECT_EQ(sock::refuseApiRequest(b.data(), b.size()), c.replied);
    if (c.size < sock::kApiHeaderSize) {
      EXPECT_EQ(b, before);
      continue;
    }
    EXPECT_EQ(ose::wire::get32(b.data(), 12), 0xFFFFFFFFu);
    EXPECT_EQ(ose::wire::get32(b.data(), 16), 51u);
    for (size_t i = 0; i < b.size(); ++i) {
      if (i >= 12 && i < 20) continue;  // result and error number
      EXPECT_EQ(b[i], before[i]) << "byte " << i;
    }
  }
  EXPECT_FALSE(sock::isApiRequest(0x1701));
  EXPECT_FALSE(sock::isApiRequest(0x1719));
}

}  // namespace
