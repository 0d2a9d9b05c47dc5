// ICMP in the stack: messages checked and handed to raw sockets, requests
// left to the layer below, port unreachable for a closed UDP port under the
// rules of what an error may answer, errors reaching the sockets they quote,
// and the per-second limit of errors.
#include "icmp_fixture.h"

#include <gtest/gtest.h>

namespace netstack::test {
namespace {

class Icmp : public IcmpNet {};

constexpr uint16_t kPort = 7000;

TEST_F(Icmp, MessagesGoToRawSocketsAndRequestsAreLeftUnanswered) {
  struct Row {
    const char* name;
    Bytes packet;
    bool delivered;
    uint32_t icmpstat::*counter;  // counted there, or null
  };
  Bytes badSum = icmpPacket(kPeer, kEthAddr, ICMP_ECHO, 0, pattern(20));
  badSum.back() ^= 1;
  Bytes quoted = udpPacket(kEthAddr, kPort, kPeer, 53, pattern(4));
  Bytes tiny = ipPacket(kPeer, kEthAddr, IPPROTO_ICMP, Bytes{ICMP_ECHO, 0, 0xF7, 0xFF});
  const Row rows[] = {
      {"echo request", icmpPacket(kPeer, kEthAddr, ICMP_ECHO, 0, pattern(56)), true, nullptr},
      {"timestamp request", icmpPacket(kPeer, kEthAddr, ICMP_TSTAMP, 0, Bytes(12)), true, nullptr},
      {"mask request", icmpPacket(kPeer, kEthAddr, ICMP_MASKREQ, 0, Bytes(4)), true, nullptr},
      {"echo reply", icmpPacket(kPeer, kEthAddr, ICMP_ECHOREPLY, 0, pattern(8)), true, nullptr},
      {"bad checksum", badSum, false, &icmpstat::icps_checksum},
      {"shorter than 8 bytes", tiny, false, &icmpstat::icps_tooshort},
      {"an error quoting too little", icmpPacket(kPeer, kEthAddr, ICMP_UNREACH, 1, Bytes(20)), false,
       &icmpstat::icps_badlen},
      {"an error quoting a header and nothing behind it",
       icmpPacket(kPeer, kEthAddr, ICMP_UNREACH, 3, Bytes(quoted.begin(), quoted.begin() + IP_HDRLEN)), false,
       &icmpstat::icps_badlen},
  };
  int fd = rawSocket(&pr, IPPROTO_ICMP);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    icmpstat before = st.in.icmpstat_;
    sent.clear();
    input(r.packet);
    std::vector<Bytes> got;
    EXPECT_EQ(drain(&pr, fd, &got), r.delivered ? 1 : 0);
    if (r.delivered) {
      EXPECT_EQ(got[0], r.packet);
    }
    EXPECT_TRUE(sent.empty());  // nothing answered by the stack
    if (r.counter) {
      EXPECT_EQ(st.in.icmpstat_.*r.counter, before.*r.counter + 1);
    }
  }
}

// A datagram to a closed port is answered with port unreachable from the
// address it was sent to, quoting its header and first 8 bytes.
TEST_F(Icmp, PortUnreachableForAClosedPort) {
  constexpr uint32_t kSecond = 0x0A000002;
  ASSERT_EQ(st.in.in_control(SIOCALIFADDR, kSecond, &eth), 0);
  udpSocket(INADDR_ANY, kPort);
  for (uint32_t to : {kEthAddr, kSecond}) {
    SCOPED_TRACE(to);
    sent.clear();
    Bytes d = udpPacket(kPeer, 5353, to, kPort + 1, pattern(30));
    input(d);
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& o = sent[0].bytes;
    ASSERT_EQ(o.size(), IP_HDRLEN + ICMP_MINLEN + IP_HDRLEN + ICMP_QUOTELEN);
    EXPECT_EQ(o[IP_P], IPPROTO_ICMP);
    EXPECT_EQ(get32(&o[IP_SRC]), to);
    EXPECT_EQ(get32(&o[IP_DST]), kPeer);
    EXPECT_EQ(in_cksum(o.data(), IP_HDRLEN), 0);
    EXPECT_EQ(o[IP_HDRLEN + ICMP_TYPE], ICMP_UNREACH);
    EXPECT_EQ(o[IP_HDRLEN + ICMP_CODE], ICMP_UNREACH_PORT);
    EXPECT_EQ(in_cksum(&o[IP_HDRLEN], static_cast<int>(o.size()) - IP_HDRLEN), 0);
    EXPECT_EQ(Bytes(o.begin() + IP_HDRLEN + ICMP_MINLEN, o.end()), quoteOf(d));
  }
  EXPECT_EQ(h.lookups, 0);  // the source is known: no look-up to wait for
}

// What an error may not answer: nothing is sent, whatever reached the port.
TEST_F(Icmp, NoErrorWhereTheRulesForbidOne) {
  struct Row {
    const char* name;
    Bytes packet;
    bool sent;
  };
  auto fromSrc = [](uint32_t src) { return udpPacket(src, 5353, kEthAddr, kPort, pattern(10)); };
  const Row rows[] = {
      {"unicast from a host", fromSrc(kPeer), true},
      {"to the broadcast address", udpPacket(kPeer, 5353, INADDR_BROADCAST, kPort, pattern(10)), false},
      {"to a group", udpPacket(kPeer, 5353, 0xE0000005, kPort, pattern(10)), false},
      {"from 0.0.0.0", fromSrc(0), false},
      {"from a group", fromSrc(0xE0000001), false},
      {"from the broadcast address", fromSrc(INADDR_BROADCAST), false},
      {"from a class E address", fromSrc(0xF0000001), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    sent.clear();
    input(r.packet);
    EXPECT_EQ(sent.size(), r.sent ? 1u : 0u);
  }
}

// icmp_error itself: never about an ICMP error or a later fragment.
TEST_F(Icmp, ErrorsAnswerNoErrorAndNoLaterFragment) {
  struct Row {
    const char* name;
    Bytes packet;
    bool sent;
  };
  Bytes frag = udpPacket(kPeer, 5353, kEthAddr, kPort, pattern(10));
  put16(&frag[IP_OFF], 4);
  ipSum(frag);
  Bytes firstFrag = udpPacket(kPeer, 5353, kEthAddr, kPort, pattern(10));
  put16(&firstFrag[IP_OFF], IP_MF);
  ipSum(firstFrag);
  Bytes inner = udpPacket(kEthAddr, 1, kPeer, 2, {});
  const Row rows[] = {
      {"about an echo request", icmpPacket(kPeer, kEthAddr, ICMP_ECHO, 0, pattern(8)), true},
      {"about a port unreachable", icmpPacket(kPeer, kEthAddr, ICMP_UNREACH, 3, inner), false},
      {"about a time exceeded", icmpPacket(kPeer, kEthAddr, ICMP_TIMXCEED, 0, inner), false},
      {"about a first fragment", firstFrag, true},
      {"about a later fragment", frag, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    sent.clear();
    mbuf* m = st.mb.m_devget(r.packet.data(), static_cast<int>(r.packet.size()), &eth);
    ASSERT_NE(m, nullptr);
    st.in.icmp_error(m, ICMP_UNREACH, ICMP_UNREACH_PROTOCOL, 0);
    st.mb.m_freem(m);
    EXPECT_EQ(sent.size(), r.sent ? 1u : 0u);
  }
}

// An error quoting a connected socket's datagram is that socket's error.
TEST_F(Icmp, ErrorsReachTheConnectedSocketTheyQuote) {
  struct Row {
    const char* name;
    uint8_t type, code;
    bool samePort;
    int error;  // SO_ERROR afterwards
  };
  const Row rows[] = {
      {"port unreachable", ICMP_UNREACH, ICMP_UNREACH_PORT, true, err::CONNREFUSED},
      {"host unreachable", ICMP_UNREACH, ICMP_UNREACH_HOST, true, err::HOSTUNREACH},
      {"fragmentation needed", ICMP_UNREACH, ICMP_UNREACH_NEEDFRAG, true, err::MSGSIZE},
      {"TTL exceeded", ICMP_TIMXCEED, 0, true, err::HOSTUNREACH},
      {"source quench: nothing", ICMP_SOURCEQUENCH, 0, true, 0},
      {"another port's datagram", ICMP_UNREACH, ICMP_UNREACH_PORT, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    int fd = udpSocket(INADDR_ANY, kPort);
    int open = udpSocket(INADDR_ANY, kPort + 1);  // unconnected: hears of nothing
    ASSERT_EQ(connect(fd, kPeer, 53), 0);
    Bytes d = udpPacket(kEthAddr, kPort, kPeer, r.samePort ? 53 : 54, pattern(4));
    input(icmpPacket(kPeer, kEthAddr, r.type, r.code, quoteOf(d)));
    int32_t e = -1;
    int len = sizeof e;
    ASSERT_EQ(st.so.sys_getsockopt(&pr, fd, SOL_SOCKET, SO_ERROR, &e, &len), 0);
    EXPECT_EQ(e, r.error);
    ASSERT_EQ(st.so.sys_getsockopt(&pr, open, SOL_SOCKET, SO_ERROR, &e, &len), 0);
    EXPECT_EQ(e, 0);
    st.so.sys_close(&pr, fd);
    st.so.sys_close(&pr, open);
  }
}

// A refused datagram fails the connected socket's next receive.
TEST_F(Icmp, APortUnreachableEndsAWaitingReceive) {
  int fd = udpSocket(INADDR_ANY, kPort);
  ASSERT_EQ(connect(fd, kPeer, 53), 0);
  Bytes d = udpPacket(kEthAddr, kPort, kPeer, 53, pattern(4));
  input(icmpPacket(kPeer, kEthAddr, ICMP_UNREACH, ICMP_UNREACH_PORT, quoteOf(d)));
  Bytes got;
  EXPECT_EQ(recv(fd, &got), err::CONNREFUSED);
  EXPECT_EQ(recv(fd, &got), kEwouldblock);  // reported once
}

// Over the loopback the whole round runs in the sender's call: the error
// about its datagram comes back in and refuses its next receive.
TEST_F(Icmp, AClosedPortOverLoopbackRefusesTheConnectedSender) {
  int fd = udpSocket(INADDR_LOOPBACK, kPort);
  ASSERT_EQ(connect(fd, INADDR_LOOPBACK, kPort + 5), 0);
  int n = 0;
  Bytes d = pattern(12);
  ASSERT_EQ(st.so.sys_write(&pr, fd, d.data(), static_cast<int>(d.size()), &n), 0);
  EXPECT_EQ(st.in.icmpstat_.icps_outhist[ICMP_UNREACH], 1u);
  Bytes got;
  EXPECT_EQ(recv(fd, &got), err::CONNREFUSED);
  EXPECT_TRUE(sent.empty());
}

TEST_F(Icmp, ErrorsAreLimitedPerSecond) {
  Bytes d = udpPacket(kPeer, 5353, kEthAddr, kPort, pattern(4));
  for (uint32_t i = 0; i < ICMP_ERRLIMIT + 50; ++i) input(d);
  EXPECT_EQ(sent.size(), ICMP_ERRLIMIT);
  EXPECT_EQ(st.in.icmpstat_.icps_ratelimited, 50u);
  st.kern.softclock(hz);  // the next second
  input(d);
  EXPECT_EQ(sent.size(), ICMP_ERRLIMIT + 1);
}

}  // namespace
}  // namespace netstack::test
