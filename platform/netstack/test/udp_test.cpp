// UDP: input checks as a table, a datagram over lo, binding and connecting
// control blocks, delivery to many, and what output hands the layer below.
// The stack's headers first: some of their names are the C library's macros.
#include "inet_fixture.h"

#include <gtest/gtest.h>

namespace netstack::test {
namespace {

class Udp : public Net {};

constexpr uint16_t kPort = 7000;

struct InputRow {
  const char* name;
  void (*edit)(Bytes&);
  uint32_t udpstat::*counter;
  size_t delivered;  // bytes read back, or SIZE_MAX for none
};

void keep(Bytes&) {}
void zeroSum(Bytes& b) { put16(&b[IP_HDRLEN + UDP_SUM], 0); }
void badSum(Bytes& b) { b.back() ^= 0x55; }
void shortUlen(Bytes& b) {
  put16(&b[IP_HDRLEN + UDP_ULEN], 7);
  put16(&b[IP_HDRLEN + UDP_SUM], 0);
}
void longUlen(Bytes& b) {
  put16(&b[IP_HDRLEN + UDP_ULEN], static_cast<uint32_t>(b.size() - IP_HDRLEN + 1));
  put16(&b[IP_HDRLEN + UDP_SUM], 0);
}
// The UDP length shorter than the IP payload: the rest is not the datagram's.
void trailing(Bytes& b) {
  b.insert(b.end(), {0xEE, 0xEE, 0xEE});
  put16(&b[IP_LEN], static_cast<uint32_t>(b.size()));
  ipSum(b);
}
void truncated(Bytes& b) {
  b.resize(IP_HDRLEN + 5);
  put16(&b[IP_LEN], static_cast<uint32_t>(b.size()));
  ipSum(b);
}
void otherPort(Bytes& b) {
  put16(&b[IP_HDRLEN + UDP_DPORT], kPort + 1);
  put16(&b[IP_HDRLEN + UDP_SUM], 0);
  put16(&b[IP_HDRLEN + UDP_SUM], udpSum(b));
}

TEST_F(Udp, InputChecksAsATable) {
  const InputRow rows[] = {
      {"good", keep, &udpstat::udps_ipackets, 11},
      {"checksum 0 is not checked", zeroSum, &udpstat::udps_nosum, 11},
      {"bad checksum", badSum, &udpstat::udps_badsum, SIZE_MAX},
      {"UDP length below 8", shortUlen, &udpstat::udps_badlen, SIZE_MAX},
      {"UDP length past the payload", longUlen, &udpstat::udps_badlen, SIZE_MAX},
      {"bytes past the UDP length are cut", trailing, &udpstat::udps_ipackets, 11},
      {"truncated header", truncated, &udpstat::udps_hdrops, SIZE_MAX},
      {"no socket on the port", otherPort, &udpstat::udps_noport, SIZE_MAX},
  };
  int fd = udpSocket(INADDR_ANY, kPort);
  for (const InputRow& r : rows) {
    SCOPED_TRACE(r.name);
    Bytes b = udpPacket(kPeer, 53, kEthAddr, kPort, pattern(11));
    r.edit(b);
    udpstat before = st.in.udpstat_;
    input(b);
    EXPECT_EQ(st.in.udpstat_.*r.counter, before.*r.counter + 1);
    Bytes got;
    sockaddr_in from{};
    if (r.delivered == SIZE_MAX) {
      EXPECT_EQ(recv(fd, &got), kEwouldblock);
    } else {
      ASSERT_EQ(recv(fd, &got, &from), 0);
      EXPECT_EQ(got, pattern(11));
      EXPECT_EQ(sin_addr_of(from), kPeer);
      EXPECT_EQ(sin_port_of(from), 53);
    }
  }
}

// An odd length is checked with the pad byte added in arithmetic: the byte
// that happens to lie behind the datagram is not part of the sum.
TEST_F(Udp, OddLengthDatagramIsCheckedWithAZeroPad) {
  int fd = udpSocket(INADDR_ANY, kPort);
  Bytes b = udpPacket(kPeer, 53, kEthAddr, kPort, pattern(13));
  b.push_back(0xAB);  // link padding behind the datagram, cut by IP
  input(b);
  Bytes got;
  ASSERT_EQ(recv(fd, &got), 0);
  EXPECT_EQ(got, pattern(13));
  EXPECT_EQ(st.in.udpstat_.udps_badsum, 0u);
}

TEST_F(Udp, AFullReceiveBufferDropsAndCounts) {
  int fd = udpSocket(INADDR_ANY, kPort);
  Bytes big = pattern(1400);
  int fits = 0;
  for (; fits < 100 && st.in.udpstat_.udps_fullsock == 0; ++fits) input(udpPacket(kPeer, 53, kEthAddr, kPort, big));
  ASSERT_EQ(st.in.udpstat_.udps_fullsock, 1u);
  Bytes got;
  for (int i = 0; i + 1 < fits; ++i) ASSERT_EQ(recv(fd, &got), 0) << i;
  EXPECT_EQ(recv(fd, &got), kEwouldblock);
  // Room again once read.
  input(udpPacket(kPeer, 53, kEthAddr, kPort, big));
  EXPECT_EQ(recv(fd, &got), 0);
}

TEST_F(Udp, DatagramOverLoopback) {
  int fd = udpSocket(INADDR_LOOPBACK, kPort);
  ASSERT_EQ(sendto(fd, pattern(300), INADDR_LOOPBACK, kPort), 0);
  Bytes got;
  sockaddr_in from{};
  ASSERT_EQ(recv(fd, &got, &from), 0);
  EXPECT_EQ(got, pattern(300));
  EXPECT_EQ(sin_addr_of(from), INADDR_LOOPBACK);
  EXPECT_EQ(sin_port_of(from), kPort);
  // The host's checksum went out and was checked on the way in.
  EXPECT_EQ(h.cksumCalls, 1);
  EXPECT_EQ(st.in.udpstat_.udps_nosum, 0u);
  EXPECT_EQ(st.in.udpstat_.udps_badsum, 0u);
  EXPECT_EQ(st.in.udpstat_.udps_opackets, 1u);
  EXPECT_EQ(st.in.ipstat_.ips_delivered, 1u);
  EXPECT_TRUE(sent.empty());
}

// What output gives the layer below: the header fields, the checksum as
// the host computed it over the whole datagram (or 0 when it cannot), and
// the socket's route word.
TEST_F(Udp, OutputFieldsChecksumAndRouteWord) {
  struct Row {
    const char* name;
    bool hostHasNoSum;
    size_t len;
  } rows[] = {{"even", false, 100},
              {"odd", false, 101},
              {"no checksum from the host", true, 100},
              {"as large as the MTU allows", false, 1472}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    sent.clear();
    h.noCksum = r.hostHasNoSum;
    int fd = udpSocket();
    ASSERT_EQ(sendto(fd, pattern(r.len), kPeer, 53, 0xC0FFEE), 0);
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& b = sent[0].bytes;
    ASSERT_EQ(b.size(), r.len + 28);
    EXPECT_EQ(b[IP_VHL], 0x45);
    EXPECT_EQ(b[IP_P], IPPROTO_UDP);
    EXPECT_EQ(b[IP_TTL], IPDEFTTL);
    EXPECT_EQ(get16(&b[IP_LEN]), r.len + 28);
    EXPECT_EQ(get32(&b[IP_SRC]), h.src);
    EXPECT_EQ(get32(&b[IP_DST]), kPeer);
    EXPECT_EQ(in_cksum(b.data(), IP_HDRLEN), 0);
    EXPECT_EQ(get16(&b[IP_HDRLEN + UDP_DPORT]), 53);
    EXPECT_EQ(get16(&b[IP_HDRLEN + UDP_ULEN]), r.len + 8);
    Bytes unsummed = b;
    put16(&unsummed[IP_HDRLEN + UDP_SUM], 0);
    EXPECT_EQ(get16(&b[IP_HDRLEN + UDP_SUM]), r.hostHasNoSum ? 0 : udpSum(unsummed));
    // The host was lent the whole datagram.
    EXPECT_EQ(h.lent.size(), b.size());
    EXPECT_EQ(Bytes(h.lent.begin() + 28, h.lent.end()), pattern(r.len));
    EXPECT_EQ(sent[0].route, 0xC0FFEEu);
    EXPECT_EQ(sent[0].nexthop, kPeer);
    st.so.sys_close(&pr, fd);
  }
}

TEST_F(Udp, DatagramTooLargeForIp) {
  int fd = udpSocket();
  socket* so = st.kern.getfile(&pr, fd)->f_data;
  sockaddr_in to = make_sin(kPeer, 53);
  for (int len : {IP_MAXPACKET - 28, IP_MAXPACKET - 27}) {
    SCOPED_TRACE(len);
    Bytes data = pattern(static_cast<size_t>(len));
    mbuf* m = st.mb.m_gethdr(M_DONTWAIT, MT_DATA);
    ASSERT_NE(m, nullptr);
    m->m_len = 0;
    m->MH.MH_pkthdr.len = 0;
    ASSERT_TRUE(st.mb.m_copyback(m, 0, len, data.data()));
    int error = so->so_proto->pr_usrreqs->pru_send(st, so, 0, m, &to, nullptr, &pr);
    // The largest fits IP's length field (and goes out in fragments).
    EXPECT_EQ(error, len == IP_MAXPACKET - 28 ? 0 : kEmsgsize);
  }
}

struct BindRow {
  const char* name;
  int firstOptions, secondOptions;
  uint32_t firstAddr, secondAddr;
  int expect;
};

TEST_F(Udp, BindConflictsAsATable) {
  const BindRow rows[] = {
      {"same port, no sharing", 0, 0, INADDR_ANY, INADDR_ANY, kEaddrinuse},
      {"wildcard then specific, no sharing", 0, 0, INADDR_ANY, kEthAddr, kEaddrinuse},
      {"specific then wildcard, no sharing", 0, 0, kEthAddr, INADDR_ANY, kEaddrinuse},
      {"different addresses", 0, 0, kEthAddr, INADDR_LOOPBACK, 0},
      {"reuseaddr: specific beside wildcard", 0, SO_REUSEADDR, INADDR_ANY, kEthAddr, 0},
      {"reuseaddr alone does not share one address", SO_REUSEADDR, SO_REUSEADDR, INADDR_ANY, INADDR_ANY, kEaddrinuse},
      {"reuseport on both", SO_REUSEPORT, SO_REUSEPORT, INADDR_ANY, INADDR_ANY, 0},
      {"reuseport on the second only", 0, SO_REUSEPORT, INADDR_ANY, INADDR_ANY, kEaddrinuse},
      {"an address no interface has", -1, 0, 0, 0x0A090909, kEaddrnotavail},
  };
  for (const BindRow& r : rows) {
    SCOPED_TRACE(r.name);
    int a = -1;
    if (r.firstOptions >= 0) a = udpSocket(r.firstAddr, kPort, r.firstOptions);
    int b = udpSocket(INADDR_ANY, 0, r.secondOptions);
    EXPECT_EQ(bind(b, r.secondAddr, kPort), r.expect);
    st.so.sys_close(&pr, b);
    if (a >= 0) st.so.sys_close(&pr, a);
  }
}

TEST_F(Udp, EphemeralPortsSkipThoseInUseAndBindTwiceIsRefused) {
  int fixed = udpSocket(INADDR_ANY, IPPORT_FIRSTAUTO + 2);
  int a = udpSocket(), b = udpSocket();
  ASSERT_EQ(bind(a, INADDR_ANY, 0), 0);
  ASSERT_EQ(bind(b, INADDR_ANY, 0), 0);
  EXPECT_EQ(pcbOf(a)->inp_lport, IPPORT_FIRSTAUTO + 1);
  EXPECT_EQ(pcbOf(b)->inp_lport, IPPORT_FIRSTAUTO + 3);
  EXPECT_EQ(bind(a, INADDR_ANY, 9999), kEinval);
  EXPECT_EQ(pcbOf(fixed)->inp_lport, IPPORT_FIRSTAUTO + 2);
  // The range wraps back to its start.
  st.in.udbinfo.lastport = IPPORT_LASTAUTO;
  int c = udpSocket();
  ASSERT_EQ(bind(c, INADDR_ANY, 0), 0);
  EXPECT_EQ(pcbOf(c)->inp_lport, IPPORT_FIRSTAUTO);
}

TEST_F(Udp, ConnectTakesTheSourceFromTheHost) {
  int fd = udpSocket();
  h.src = 0x0A000001;
  ASSERT_EQ(connect(fd, kPeer, 53), 0);
  inpcb* inp = pcbOf(fd);
  EXPECT_EQ(inp->inp_laddr, 0x0A000001u);
  EXPECT_GE(inp->inp_lport, IPPORT_FIRSTAUTO);
  EXPECT_EQ(inp->inp_faddr, kPeer);
  // A reply from the peer finds it by the exact lookup.
  input(udpPacket(kPeer, 53, kEthAddr, inp->inp_lport, pattern(4)));
  Bytes got;
  EXPECT_EQ(recv(fd, &got), 0);
  EXPECT_EQ(st.in.udpstat_.udps_pcbhashmiss, 0u);
  // Connected again elsewhere, on the same port, it hears the first peer no more.
  uint16_t port = inp->inp_lport;
  ASSERT_EQ(connect(fd, kPeer, 54), 0);
  EXPECT_EQ(inp->inp_lport, port);
  input(udpPacket(kPeer, 53, kEthAddr, port, pattern(4)));
  EXPECT_EQ(recv(fd, &got), kEwouldblock);
  EXPECT_EQ(st.in.udpstat_.udps_noport, 1u);

  // No source toward the peer: 51, and the block stays unbound.
  int other = udpSocket();
  h.src = 0;
  EXPECT_EQ(connect(other, kPeer, 53), kEnetunreach);
  EXPECT_EQ(pcbOf(other)->inp_lport, 0);
  EXPECT_EQ(pcbOf(other)->inp_laddr, INADDR_ANY);
  EXPECT_EQ(sendto(other, pattern(4), kPeer, 53), kEnetunreach);
}

TEST_F(Udp, SameFourTupleIsRefused) {
  int a = udpSocket(INADDR_ANY, kPort, SO_REUSEPORT);
  int b = udpSocket(INADDR_ANY, kPort, SO_REUSEPORT);
  ASSERT_EQ(connect(a, kPeer, 53), 0);
  EXPECT_EQ(connect(b, kPeer, 53), kEaddrinuse);
  EXPECT_EQ(connect(b, kPeer, 54), 0);
  // Each connected block gets only its own peer's datagrams.
  input(udpPacket(kPeer, 54, kEthAddr, kPort, pattern(5)));
  Bytes got;
  EXPECT_EQ(recv(a, &got), kEwouldblock);
  EXPECT_EQ(recv(b, &got), 0);
}

TEST_F(Udp, UnconnectedSendtoBindsAPortAndStaysUnconnected) {
  int fd = udpSocket();
  ASSERT_EQ(sendto(fd, pattern(8), kPeer, 53), 0);
  inpcb* inp = pcbOf(fd);
  uint16_t port = inp->inp_lport;
  EXPECT_NE(port, 0);
  EXPECT_EQ(inp->inp_faddr, INADDR_ANY);
  EXPECT_EQ(inp->inp_laddr, INADDR_ANY);
  ASSERT_EQ(sendto(fd, pattern(8), kPeer + 1, 53), 0);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(get16(&sent[1].bytes[IP_HDRLEN + UDP_SPORT]), port);
  // Another sender reaches it on that port.
  input(udpPacket(kPeer + 7, 99, kEthAddr, port, pattern(3)));
  Bytes got;
  EXPECT_EQ(recv(fd, &got), 0);
}

// A unicast datagram goes to the connected block of its four addresses,
// else to the block bound to its destination, else to the wildcard one.
TEST_F(Udp, UnicastPrefersTheMostSpecificBlock) {
  int wild = udpSocket(INADDR_ANY, kPort, SO_REUSEADDR);
  int bound = udpSocket(kEthAddr, kPort, SO_REUSEADDR | SO_REUSEPORT);
  int conn = udpSocket(INADDR_ANY, 0, SO_REUSEADDR | SO_REUSEPORT);
  ASSERT_EQ(bind(conn, kEthAddr, kPort), 0);
  ASSERT_EQ(connect(conn, kPeer, 53), 0);
  struct Row {
    const char* name;
    uint32_t src;
    uint16_t sport;
    uint32_t dst;
    ifnet* ifp;
    int want;
  } rows[] = {
      {"the connected peer", kPeer, 53, kEthAddr, &eth, conn},
      {"another port of the peer", kPeer, 54, kEthAddr, &eth, bound},
      {"another sender", kPeer + 1, 53, kEthAddr, &eth, bound},
      {"another local address", INADDR_LOOPBACK, 53, INADDR_LOOPBACK, lo, wild},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    input(udpPacket(r.src, r.sport, r.dst, kPort, pattern(5)), r.ifp);
    Bytes got;
    for (int fd : {wild, bound, conn}) {
      EXPECT_EQ(recv(fd, &got), fd == r.want ? 0 : kEwouldblock) << fd;
    }
  }
}

// A broadcast goes to every socket sharing the port, and to none bound
// elsewhere; with nobody on the port it is counted.
TEST_F(Udp, BroadcastReachesEverySharingSocket) {
  int a = udpSocket(INADDR_ANY, kPort, SO_REUSEPORT);
  int b = udpSocket(INADDR_ANY, kPort, SO_REUSEPORT);
  int elsewhere = udpSocket(INADDR_ANY, kPort + 1);
  input(udpPacket(kPeer, 53, INADDR_BROADCAST, kPort, pattern(6)));
  Bytes got;
  EXPECT_EQ(recv(a, &got), 0);
  EXPECT_EQ(got, pattern(6));
  EXPECT_EQ(recv(b, &got), 0);
  EXPECT_EQ(got, pattern(6));
  EXPECT_EQ(recv(elsewhere, &got), kEwouldblock);
  // A group's datagram goes the same way.
  input(udpPacket(kPeer, 53, 0xE0000009, kPort, pattern(7)));
  EXPECT_EQ(recv(a, &got), 0);
  EXPECT_EQ(recv(b, &got), 0);
  EXPECT_EQ(got, pattern(7));
  input(udpPacket(kPeer, 53, INADDR_BROADCAST, kPort + 2, pattern(6)));
  EXPECT_EQ(st.in.udpstat_.udps_noportbcast, 1u);
}

// The 4.4BSD shorthand: a connect to 0.0.0.0 reaches the primary address
// (the loopback's, the first added).
TEST_F(Udp, ConnectToTheAnyAddressMeansThePrimaryAddress) {
  int fd = udpSocket();
  ASSERT_EQ(connect(fd, INADDR_ANY, kPort), 0);
  EXPECT_EQ(pcbOf(fd)->inp_faddr, INADDR_LOOPBACK);
}

TEST_F(Udp, DisconnectAndCloseLeaveNoBlockBehind) {
  int fd = udpSocket();
  ASSERT_EQ(connect(fd, kPeer, 53), 0);
  EXPECT_EQ(st.in.udbinfo.ipi_count, 1u);
  st.so.sys_close(&pr, fd);
  EXPECT_EQ(st.in.udbinfo.ipi_count, 0u);
  // The port is free again.
  int again = udpSocket(INADDR_ANY, kPort);
  EXPECT_EQ(st.in.udbinfo.ipi_count, 1u);
  EXPECT_EQ(pcbOf(again)->inp_lport, kPort);
}

// Input may come from a process outside any stack call: delivery runs
// inside the stack's splnet section, which ends with the input.
TEST_F(Udp, InputDeliversAtSplnet) {
  int fd = udpSocket(INADDR_ANY, kPort);
  socket* so = st.kern.getfile(&pr, fd)->f_data;
  struct Probe {
    InetHost* h;
    int level;
  } probe{&h, -1};
  so->so_upcallarg = &probe;
  so->so_upcall = [](socket*, void* arg, int) {
    auto* p = static_cast<Probe*>(arg);
    p->level = p->h->held;
  };
  ASSERT_EQ(h.held, 0);
  input(udpPacket(kPeer, 53, kEthAddr, kPort, pattern(4)));
  EXPECT_GE(probe.level, 3);
  EXPECT_EQ(h.held, 0);
  so->so_upcall = nullptr;
}

// A broadcast leaves only from a socket that asked for it.
TEST_F(Udp, BroadcastSendNeedsSoBroadcast) {
  constexpr int kEacces = 13;
  int fd = udpSocket();
  EXPECT_EQ(sendto(fd, pattern(4), INADDR_BROADCAST, 53), kEacces);
  EXPECT_TRUE(sent.empty());
  int on = 1;
  ASSERT_EQ(st.so.sys_setsockopt(&pr, fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on), 0);
  ASSERT_EQ(sendto(fd, pattern(4), INADDR_BROADCAST, 53), 0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].flags & M_BCAST);
  EXPECT_EQ(get32(&sent[0].bytes[IP_DST]), INADDR_BROADCAST);
}

}  // namespace
}  // namespace netstack::test
