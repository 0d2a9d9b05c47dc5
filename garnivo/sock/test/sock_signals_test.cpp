#include <gtest/gtest.h>

#include <vector>

#include "ose/kernel.h"
#include "ose/wire.h"
#include "sock/sock.h"
#include "sock/sock_addrs.h"
#include "sock/sock_signals.h"
#include "utils/sllhdl.h"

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
      {"for another interface", signal(sock::kProtoReged, 24, kOwn + 1), peer, Verdict::NotForIf},
      {"addresses for another interface", addrs(sock::kRemAddr, {1}), {kOwn + 1, kPeer, true}, Verdict::NotForIf},
      {"for another layer", signal(sock::kAddAddr, 28, 0x30011001), peer, Verdict::NotForLayer},
      {"an unknown number for another layer", signal(0xF0B, 24, 0x30011001), peer, Verdict::NotForLayer},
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

// The address rules: an address is listed once in the order added, the
// first while none is active becomes active, removing the active one makes
// the oldest remaining active (none when it was the last), removing one that
// is not listed is refused with the list's text, the 501st is refused full.
TEST(SockSignals, TheAddressBookListsEachAddressOnceAndKeepsOneActive) {
  using O = sock::AddrBook::Outcome;
  ose::Kernel k;  // the elements are the process heap's
  sock::AddrBook book;
  ASSERT_TRUE(book.init());
  struct Step {
    const char* what;
    bool add;
    uint32_t addr;
    O outcome;
    uint32_t active;
    std::vector<uint32_t> listed;
  } steps[] = {
      {"the first, none active", true, 1, O::Activated, 1, {1}},
      {"a second", true, 2, O::Added, 1, {1, 2}},
      {"a third", true, 3, O::Added, 1, {1, 2, 3}},
      {"one listed already", true, 2, O::Held, 1, {1, 2, 3}},
      {"one not listed", false, 9, O::NotFound, 1, {1, 2, 3}},
      {"one not active", false, 2, O::Removed, 1, {1, 3}},
      {"the active one", false, 1, O::Deactivated, 3, {3}},
      {"a new one with another active", true, 4, O::Added, 3, {3, 4}},
      {"the active one again", false, 3, O::Deactivated, 4, {4}},
      {"the last", false, 4, O::Deactivated, 0, {}},
      {"one after the last went", true, 5, O::Activated, 5, {5}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    sock::AddrBook::Result r = s.add ? book.add(s.addr) : book.remove(s.addr);
    EXPECT_EQ(r.outcome, s.outcome);
    if (r.outcome == O::NotFound) {
      EXPECT_STREQ(sllHdlError(r.code), "List Table Remove Operation failed - Could not find entry");
    }
    EXPECT_EQ(book.active(), s.active);
    std::vector<uint32_t> listed;
    for (uint32_t i = 0; i < book.size(); ++i) listed.push_back(book.at(i));
    EXPECT_EQ(listed, s.listed);
  }
  for (uint32_t a = 100; book.size() < sock::kMaxAddrs; ++a) ASSERT_EQ(book.add(a).outcome, O::Added);
  sock::AddrBook::Result full = book.add(99);
  EXPECT_EQ(full.outcome, O::Refused);
  EXPECT_STREQ(sllHdlError(full.code), "List Add Operation failed - List Full");
  EXPECT_FALSE(book.holds(99));
  EXPECT_EQ(book.remove(5).outcome, O::Deactivated);
  EXPECT_EQ(book.active(), 100u);
  EXPECT_EQ(book.add(99).outcome, O::Added);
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
  Bytes lookup(sock::kSaSize, 0xA5);
  sock::writeSaLookup(lookup.data(), 0x0A020304, 7);
  EXPECT_EQ(lookup, (Bytes{0, 0, 0x50, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 10, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 7}));
}

// A delivered packet is read only when the signal holds its header and what
// its lengths count; the ports (the first two words behind the header) only
// from a first fragment that carries them.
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
      {"ICMP: the words behind the header all the same", pdu(0x45, 28, 0, 1, 30), true, 1, 80},
      {"fewer bytes than a header", pdu(0x45, 20, 0, 6, 19), false, 0, 0},
      {"length past the data", pdu(0x45, 60, 0, 6, 42), false, 0, 0},
      {"length below the header", pdu(0x45, 19, 0, 6, 42), false, 0, 0},
      {"IHL 4", pdu(0x44, 40, 0, 6, 42), false, 0, 0},
      {"version 6", pdu(0x65, 40, 0, 6, 42), false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sock::SockHdr k;
    Bytes bytes = c.bytes;
    ASSERT_EQ(sock::readPacket(bytes.data(), bytes.size(), &k), c.read);
    if (!c.read) continue;
    EXPECT_EQ(k.proto, c.proto);
    EXPECT_EQ(k.dstPort, c.port);
    EXPECT_EQ(k.src, 0x0A010107u);
    EXPECT_EQ(k.ip, bytes.data() + sock::kPduData + 2);
  }
  // An end past the signal.
  Bytes b = pdu(0x45, 40, 0, 6, 42);
  ose::wire::put32(b.data(), sock::kPduEnd, 1000);
  sock::SockHdr k;
  EXPECT_FALSE(sock::readPacket(b.data(), b.size(), &k));
}

// An IPv4 packet of protocol `proto` with `len` bytes of segment (a UDP
// datagram carries len in its length field), its checksum stored as the
// pseudo-header and the segment padded with a zero byte give it, and `behind`
// bytes of 0xEE after it.
Bytes segment(uint8_t proto, uint16_t len, size_t behind) {
  Bytes b(20 + len + behind, 0xEE);
  const uint8_t hdr[20] = {0x45, 0, 0, 0, 0, 1, 0, 0, 64, proto, 0, 0, 10, 1, 0, 7, 10, 1, 0, 1};
  std::copy(std::begin(hdr), std::end(hdr), b.begin());
  ose::wire::put16(b.data(), 2, static_cast<uint16_t>(20 + len));
  for (uint16_t i = 0; i < len; ++i) b[20 + i] = static_cast<uint8_t>(3 * i + 1);
  const size_t field = proto == sock::kUdp ? 6 : 16;
  if (proto == sock::kUdp) ose::wire::put16(b.data(), 24, len);
  ose::wire::put16(b.data(), 20 + field, 0);
  Bytes padded(b.begin() + 20, b.begin() + 20 + len);
  if (len & 1) padded.push_back(0);
  uint32_t sum = 0x0A01 + 0x0007 + 0x0A01 + 0x0001 + proto + len;
  for (size_t i = 0; i < padded.size(); i += 2) sum += ose::wire::get16(padded.data(), i);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  ose::wire::put16(b.data(), 20 + field, static_cast<uint16_t>(~sum));
  return b;
}

// The checksums of even and odd segments hold with a zero pad, whatever
// lies behind an odd one, and nothing behind it is written; a changed byte
// breaks them.
TEST(SockChecksums, SegmentsOfEitherLengthAreSummedWithAZeroPadAndNothingWrittenBehind) {
  struct Case {
    const char* what;
    uint8_t proto;
    uint16_t len;
  } cases[] = {
      {"UDP, even", sock::kUdp, 28}, {"UDP, odd", sock::kUdp, 13}, {"UDP, header only", sock::kUdp, 8},
      {"TCP, even", sock::kTcp, 40}, {"TCP, odd", sock::kTcp, 41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = segment(c.proto, c.len, 4);
    const Bytes before = b;
    auto sum = [&] { return c.proto == sock::kUdp ? Sock::udp_cksum(b.data()) : Sock::tcp_cksum(b.data()); };
    EXPECT_EQ(sum(), 0u);
    EXPECT_EQ(b, before);
    b[20 + c.len - 1] ^= 0x40;
    EXPECT_NE(sum(), 0u);
  }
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
