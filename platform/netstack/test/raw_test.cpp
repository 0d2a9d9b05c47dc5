// Raw IP: what reaches which raw socket (protocol, addresses, and the
// probe filter that gives a health-check reply only to its prober's
// sockets), what the stack counts, and the header raw output builds.
#include "icmp_fixture.h"

#include <gtest/gtest.h>

namespace netstack::test {
namespace {

class RawIp : public IcmpNet {};

// Two applications' proxies each have a raw ICMP socket; pr's socket is a
// third, of another owner. Each row says who gets the packet.
TEST_F(RawIp, ProbeRepliesReachOnlyTheirProbersSockets) {
  struct Row {
    const char* name;
    Bytes packet;
    int toA, toB, toOther;  // copies each gets
    bool unknown;           // counted as an unknown protocol, not delivered
  };
  Bytes unmarked = icmpPacket(kPeer, kEthAddr, ICMP_ECHOREPLY, 0, pattern(56));
  Bytes longA = probeReply(kProberA, 40, 300);
  Bytes lateMarker = probeReply(kProberB, 120, 200);
  Bytes cut = probeReply(kProberA, 40, 83);
  Bytes otherMark = probeReply(kProberA);
  otherMark[IP_HDRLEN + ICMP_MINLEN + 20] ^= 0x20;  // one letter of the marker changed
  put16(&otherMark[IP_HDRLEN + ICMP_CKSUM], 0);
  put16(&otherMark[IP_HDRLEN + ICMP_CKSUM],
        in_cksum(&otherMark[IP_HDRLEN], static_cast<int>(otherMark.size()) - IP_HDRLEN));
  const Row rows[] = {
      {"A's reply", probeReply(kProberA), 1, 0, 0, false},
      {"B's reply", probeReply(kProberB), 0, 1, 0, false},
      {"a longer reply of A's", longA, 1, 0, 0, false},
      {"the marker found past offset 40", lateMarker, 0, 1, 0, false},
      {"a reply of a prober with no socket", probeReply(0x10099), 0, 0, 0, true},
      {"83 bytes: no probe reply", cut, 1, 1, 1, false},
      {"a changed marker: no probe reply", otherMark, 1, 1, 1, false},
      {"an unmarked reply reaches all", unmarked, 1, 1, 1, false},
  };
  int fa = rawSocket(&a.p, IPPROTO_ICMP), fb = rawSocket(&b.p, IPPROTO_ICMP), fo = rawSocket(&pr, IPPROTO_ICMP);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ipstat before = st.in.ipstat_;
    input(r.packet);
    std::vector<Bytes> got;
    EXPECT_EQ(drain(&a.p, fa, &got), r.toA);
    EXPECT_EQ(drain(&b.p, fb, &got), r.toB);
    EXPECT_EQ(drain(&pr, fo, &got), r.toOther);
    for (const Bytes& g : got) EXPECT_EQ(g, r.packet);  // whole, IP header first
    EXPECT_EQ(st.in.ipstat_.ips_noproto - before.ips_noproto, r.unknown ? 1u : 0u);
    EXPECT_EQ(st.in.ipstat_.ips_delivered - before.ips_delivered, r.unknown ? 0u : 1u);
  }
}

// A probe reply spread over two mbufs, split inside the marker, is found.
TEST_F(RawIp, TheMarkerIsFoundAcrossMbufs) {
  Bytes b = probeReply(kProberB, 40, 120);
  for (int split : {30, 38, 41, 60, 83, 100}) {
    SCOPED_TRACE(split);
    mbuf* m = st.mb.m_devget(b.data(), split, &eth);
    mbuf* n = st.mb.m_get(M_DONTWAIT, MT_DATA);
    ASSERT_TRUE(m && n);
    n->m_len = static_cast<int>(b.size()) - split;
    std::memcpy(n->m_data, b.data() + split, static_cast<size_t>(n->m_len));
    m->m_next = n;
    m->MH.MH_pkthdr.len = static_cast<int>(b.size());
    EXPECT_EQ(Inet::isBrimtollProbePacket(m), kProberB);
    st.mb.m_freem(m);
  }
}

// Protocol, local and foreign address must match where the socket set them.
TEST_F(RawIp, SocketsMatchProtocolAndAddresses) {
  constexpr uint32_t kSecond = 0x0A000002, kOtherPeer = 0x0A000064;
  ASSERT_EQ(st.in.in_control(SIOCALIFADDR, kSecond, &eth), 0);
  int icmp = rawSocket(&pr, IPPROTO_ICMP);
  int any = rawSocket(&pr, 0);
  int ospf = rawSocket(&pr, 89);
  int bound = rawSocket(&pr, IPPROTO_ICMP);
  ASSERT_EQ(bind(bound, kSecond, 0), 0);
  int conn = rawSocket(&pr, IPPROTO_ICMP);
  ASSERT_EQ(connect(conn, kOtherPeer, 0), 0);
  struct Row {
    const char* name;
    Bytes packet;
    int icmp, any, ospf, bound, conn;
  };
  Bytes echo = pattern(20);
  const Row rows[] = {
      {"ICMP to the first address", icmpPacket(kPeer, kEthAddr, ICMP_ECHOREPLY, 0, echo), 1, 1, 0, 0, 0},
      {"ICMP to the second address", icmpPacket(kPeer, kSecond, ICMP_ECHOREPLY, 0, echo), 1, 1, 0, 1, 0},
      {"ICMP from the connected peer", icmpPacket(kOtherPeer, kEthAddr, ICMP_ECHOREPLY, 0, echo), 1, 1, 0, 0, 1},
      {"protocol 89", ipPacket(kPeer, kEthAddr, 89, echo), 0, 1, 1, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    input(r.packet);
    EXPECT_EQ(drain(&pr, icmp), r.icmp);
    EXPECT_EQ(drain(&pr, any), r.any);
    EXPECT_EQ(drain(&pr, ospf), r.ospf);
    EXPECT_EQ(drain(&pr, bound), r.bound);
    EXPECT_EQ(drain(&pr, conn), r.conn);
  }
  EXPECT_EQ(bind(rawSocket(&pr, 1), 0x0A0000FE, 0), kEaddrnotavail);
}

// A protocol with no raw socket is an unknown protocol, not a delivery.
TEST_F(RawIp, AProtocolNobodyListensToIsCountedUnknown) {
  ipstat before = st.in.ipstat_;
  input(ipPacket(kPeer, kEthAddr, 89, pattern(30)));
  EXPECT_EQ(st.in.ipstat_.ips_noproto - before.ips_noproto, 1u);
  EXPECT_EQ(st.in.ipstat_.ips_delivered, before.ips_delivered);
}

TEST_F(RawIp, ReceiveSpaceAndAFullBuffer) {
  int fd = rawSocket(&pr, IPPROTO_ICMP);
  int32_t v = 0;
  int len = sizeof v;
  ASSERT_EQ(st.so.sys_getsockopt(&pr, fd, SOL_SOCKET, SO_RCVBUF, &v, &len), 0);
  EXPECT_EQ(v, 131072);
  // Full: what does not fit is dropped and the queue keeps what it had.
  Bytes big = icmpPacket(kPeer, kEthAddr, ICMP_ECHOREPLY, 0, pattern(1400));
  int fits = 0;
  for (int i = 0; i < 200; ++i) input(big);
  fits = drain(&pr, fd);
  EXPECT_GT(fits, 40);
  EXPECT_LT(fits, 200);
}

// Output: the stack's header in front of the caller's message, with the
// socket's protocol and route word.
TEST_F(RawIp, OutputBuildsTheHeader) {
  for (int proto : {IPPROTO_ICMP, 89}) {
    SCOPED_TRACE(proto);
    int fd = rawSocket(&pr, proto);
    sent.clear();
    Bytes echo = icmpPacket(0, 0, ICMP_ECHO, 0, pattern(12));
    Bytes msg(echo.begin() + IP_HDRLEN, echo.end());
    ASSERT_EQ(sendto(fd, msg, kPeer, 0, 0x55), 0);
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& o = sent[0].bytes;
    ASSERT_EQ(o.size(), IP_HDRLEN + msg.size());
    EXPECT_EQ(o[IP_VHL], 0x45);
    EXPECT_EQ(o[IP_P], proto);
    EXPECT_EQ(o[IP_TTL], IPDEFTTL);
    EXPECT_EQ(get32(&o[IP_SRC]), kEthAddr);
    EXPECT_EQ(get32(&o[IP_DST]), kPeer);
    EXPECT_EQ(get16(&o[IP_LEN]), o.size());
    EXPECT_EQ(in_cksum(o.data(), IP_HDRLEN), 0);
    EXPECT_EQ(Bytes(o.begin() + IP_HDRLEN, o.end()), msg);
    EXPECT_EQ(sent[0].route, 0x55u);
    EXPECT_EQ(sent[0].flags & M_SRCIF, 0);
    st.so.sys_close(&pr, fd);
  }
}

TEST_F(RawIp, ConnectedSocketsSendToTheirPeerOnly) {
  int fd = rawSocket(&pr, IPPROTO_ICMP);
  Bytes msg = pattern(16);
  int n = 0;
  EXPECT_EQ(st.so.sys_write(&pr, fd, msg.data(), static_cast<int>(msg.size()), &n), err::DESTADDRREQ);
  ASSERT_EQ(connect(fd, kPeer, 0), 0);
  EXPECT_EQ(sendto(fd, msg, kPeer, 0), kEisconn);
  ASSERT_EQ(st.so.sys_write(&pr, fd, msg.data(), static_cast<int>(msg.size()), &n), 0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(get32(&sent[0].bytes[IP_DST]), kPeer);
}

}  // namespace
}  // namespace netstack::test

namespace netstack::test {
namespace {

class IpOptions : public IcmpNet {};

// Both kinds of socket that take IP-level options send with them: a TTL
// (the low byte of an int) and a fixed source, which also asks the layer
// below for the source's interface; UDP's checksum covers that source.
TEST_F(IpOptions, TtlAndFixedSourceForUdpAndRaw) {
  constexpr uint32_t kFixed = 0x0A000002;
  struct Row {
    const char* name;
    int type;
    int32_t ttl;      // 0: not set
    uint32_t source;  // 0: not set
    uint8_t wantTtl;
    uint32_t wantSrc;
  };
  const Row rows[] = {
      {"UDP defaults", SOCK_DGRAM, 0, 0, 64, kEthAddr},
      {"UDP TTL 3", SOCK_DGRAM, 0x203, 0, 3, kEthAddr},
      {"UDP fixed source", SOCK_DGRAM, 0, kFixed, 64, kFixed},
      {"raw TTL and fixed source", SOCK_RAW, 9, kFixed, 9, kFixed},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    int fd = -1;
    ASSERT_EQ(st.so.sys_socket(&pr, AF_INET, r.type, r.type == SOCK_RAW ? IPPROTO_ICMP : 0, &fd), 0);
    if (r.ttl) {
      ASSERT_EQ(setIpOpt(&pr, fd, IP_TTL_OPT, &r.ttl, sizeof r.ttl), 0);
      int32_t back = 0;
      int len = sizeof back;
      ASSERT_EQ(st.so.sys_getsockopt(&pr, fd, IPPROTO_IP, IP_TTL_OPT, &back, &len), 0);
      EXPECT_EQ(back, r.wantTtl);
    }
    if (r.source) {
      uint8_t a4[4];
      put32(a4, r.source);
      ASSERT_EQ(setIpOpt(&pr, fd, IP_SRCADDR, a4, 4), 0);
    }
    sent.clear();
    ASSERT_EQ(sendto(fd, pattern(9), kPeer, 4000), 0);
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& o = sent[0].bytes;
    EXPECT_EQ(o[IP_TTL], r.wantTtl);
    EXPECT_EQ(get32(&o[IP_SRC]), r.wantSrc);
    EXPECT_EQ((sent[0].flags & M_SRCIF) != 0, r.source != 0);
    if (r.type == SOCK_DGRAM) {
      Bytes z = o;
      put16(&z[IP_HDRLEN + UDP_SUM], 0);
      EXPECT_EQ(get16(&o[IP_HDRLEN + UDP_SUM]), udpSum(z));
    }
    st.so.sys_close(&pr, fd);
  }
}

TEST_F(IpOptions, BadOptionsAreRefused) {
  int fd = udpSocket();
  int32_t v = 5;
  EXPECT_EQ(setIpOpt(&pr, fd, IP_TTL_OPT, &v, 2), kEinval);
  EXPECT_EQ(setIpOpt(&pr, fd, IP_SRCADDR, &v, 3), kEinval);
  EXPECT_EQ(setIpOpt(&pr, fd, 3, &v, 4), err::NOPROTOOPT);
  EXPECT_EQ(st.so.sys_setsockopt(&pr, fd, IPPROTO_UDP, IP_TTL_OPT, &v, 4), err::NOPROTOOPT);
  int len = 4;
  EXPECT_EQ(st.so.sys_getsockopt(&pr, fd, IPPROTO_IP, IP_SRCADDR, &v, &len), 0);
  EXPECT_EQ(v, 0);  // none set
}

}  // namespace
}  // namespace netstack::test
