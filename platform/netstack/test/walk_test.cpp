// The management side's view of the stack: the ordered walks and exact gets
// of TCP connections and UDP sockets, and the TCP statistics export.
#include "inet_fixture.h"
#include "tcp_pair.h"
#include "netstack/tcp.h"

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>

namespace netstack::test {
namespace {

constexpr uint32_t kOther = 0xC0A80101;  // 192.168.1.1, a second address of eth

using Key2 = std::pair<uint32_t, uint32_t>;
using Key4 = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;

class WalkTest : public Net {
 protected:
  void SetUp() override {
    Net::SetUp();
    ASSERT_EQ(st.in.in_control(SIOCALIFADDR, kOther, &eth), 0);
  }
  // Every row of the UDP walk, from its start.
  std::vector<Key2> udpWalk() {
    std::vector<Key2> rows;
    udpconn c{};
    for (const udpconn* r = udp_getnextconn(st, &c, 0, 0); r && rows.size() < 10000;
         r = udp_getnextconn(st, &c, r->laddr, r->lport))
      rows.emplace_back(r->laddr, r->lport);
    return rows;
  }
  std::vector<Key4> tcpWalk(std::vector<int>* states = nullptr) {
    std::vector<Key4> rows;
    tcpconn c{};
    for (const tcpconn* r = st.tcp.tcp_getnextconn(&c, 0, 0, 0, 0); r && rows.size() < 10000;
         r = st.tcp.tcp_getnextconn(&c, r->laddr, r->lport, r->faddr, r->fport)) {
      rows.emplace_back(r->laddr, r->lport, r->faddr, r->fport);
      if (states) states->push_back(r->state);
    }
    return rows;
  }
  int tcpSocket(uint32_t addr = INADDR_ANY, uint16_t port = 0, bool listen = false) {
    int fd = -1;
    EXPECT_EQ(st.so.sys_socket(&pr, AF_INET, SOCK_STREAM, 0, &fd), 0);
    if (addr || port) {
      EXPECT_EQ(bind(fd, addr, port), 0);
    }
    if (listen) {
      EXPECT_EQ(st.so.sys_listen(&pr, fd, 5), 0);
    }
    return fd;
  }
  int close(int fd) { return st.so.sys_close(&pr, fd); }
};

TEST_F(WalkTest, TheKeyOrdersCompareTheirWordsTheirOwnWay) {
  struct Row {
    std::vector<uint32_t> a, b;
    int tcp, udp;  // tcp_compare over 4 words, udp_compare over the first 2
  } rows[] = {
      {{1, 2, 3, 4}, {1, 2, 3, 4}, 0, 0},
      {{kOther, 1, 0, 0}, {kEthAddr, 1, 0, 0}, 1, -1},  // 192.168.1.1 is negative signed
      {{kEthAddr, 1, 0, 0}, {kOther, 1, 0, 0}, -1, 1},
      {{0, 80, 0, 0}, {kOther, 80, 0, 0}, -1, 1},
      {{kEthAddr, 80, 0, 0}, {kEthAddr, 81, 0, 0}, -1, -1},
      {{kEthAddr, 0x80000000u, 0, 0}, {kEthAddr, 1, 0, 0}, 1, -1},
      {{kEthAddr, 80, kPeer, 5}, {kEthAddr, 80, kPeer, 4}, 1, 0},  // UDP keys end at the port
      {{kEthAddr, 80, kOther, 0}, {kEthAddr, 80, kPeer, 9}, 1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.a) + " vs " + testing::PrintToString(r.b));
    EXPECT_EQ(Tcp::tcp_compare(r.a.data(), r.b.data()), r.tcp);
    EXPECT_EQ(udp_compare(r.a.data(), r.b.data()), r.udp);
    EXPECT_EQ(Tcp::tcp_compare(r.b.data(), r.a.data()), -r.tcp);
    EXPECT_EQ(udp_compare(r.b.data(), r.a.data()), -r.udp);
  }
}

TEST_F(WalkTest, UdpWalksHighAddressesFirstAndTcpLowFirst) {
  for (uint32_t a : {kEthAddr, kOther}) {
    udpSocket(a, 7);
    tcpSocket(a, 7, true);
  }
  udpSocket(INADDR_ANY, 9);
  tcpSocket(INADDR_ANY, 9, true);
  // The UDP walk starts before every signed key, so it reaches 192.168.1.1.
  EXPECT_EQ(udpWalk(), (std::vector<Key2>{{kOther, 7}, {0, 9}, {kEthAddr, 7}}));
  std::vector<int> states;
  EXPECT_EQ(tcpWalk(&states),
            (std::vector<Key4>{{0, 9, 0, 0}, {kEthAddr, 7, 0, 0}, {kOther, 7, 0, 0}}));
  EXPECT_EQ(states, (std::vector<int>{TCPS_LISTEN, TCPS_LISTEN, TCPS_LISTEN}));
  // After the last row there is none; nor after keys past every row.
  udpconn u{};
  tcpconn t{};
  EXPECT_EQ(udp_getnextconn(st, &u, kEthAddr, 7), nullptr);
  EXPECT_EQ(udp_getnextconn(st, &u, 0x7FFFFFFF, 0xFFFFFFFF), nullptr);
  EXPECT_EQ(st.tcp.tcp_getnextconn(&t, kOther, 7, 0, 0), nullptr);
  EXPECT_EQ(st.tcp.tcp_getnextconn(&t, 0xFFFFFFFF, 0, 0, 0), nullptr);
  // A key between rows gives the next one.
  ASSERT_NE(udp_getnextconn(st, &u, 0, 8), nullptr);
  EXPECT_EQ(u.lport, 9u);
  ASSERT_NE(st.tcp.tcp_getnextconn(&t, kEthAddr, 6, 0xFFFFFFFF, 0xFFFFFFFF), nullptr);
  EXPECT_EQ(t.laddr, kEthAddr);
}

TEST_F(WalkTest, SocketsSharingALocalEndAreOneRowAndUnboundOnesNone) {
  udpSocket(INADDR_ANY, 0);  // created, never bound
  tcpSocket();
  EXPECT_TRUE(udpWalk().empty());
  EXPECT_TRUE(tcpWalk().empty());
  int a = udpSocket(kEthAddr, 53, SO_REUSEPORT);
  int b = udpSocket(kEthAddr, 53, SO_REUSEPORT);
  int c = udpSocket(kEthAddr, 54);
  EXPECT_EQ(udpWalk(), (std::vector<Key2>{{kEthAddr, 53}, {kEthAddr, 54}}));
  close(a);
  EXPECT_EQ(udpWalk(), (std::vector<Key2>{{kEthAddr, 53}, {kEthAddr, 54}}));
  close(b);
  close(c);
  EXPECT_TRUE(udpWalk().empty());
}

TEST_F(WalkTest, AConnectedUdpSocketIsWalkedButNotGot) {
  int bound = udpSocket(kEthAddr, 5000);
  int conn = udpSocket(kEthAddr, 5001);
  ASSERT_EQ(connect(conn, kPeer, 53), 0);
  EXPECT_EQ(udpWalk(), (std::vector<Key2>{{kEthAddr, 5000}, {kEthAddr, 5001}}));
  struct Row {
    uint32_t laddr, lport;
    bool found;
  } rows[] = {
      {kEthAddr, 5000, true},
      {kEthAddr, 5001, false},          // connected: no row to get
      {kEthAddr, 5000 + 0x10000, false},  // no port of 16 bits
      {INADDR_ANY, 5000, false},
      {kOther, 5000, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.lport);
    udpconn u{};
    const udpconn* got = udp_getconn(st, &u, r.laddr, r.lport);
    EXPECT_EQ(got != nullptr, r.found);
    if (got) {
      EXPECT_EQ(std::make_pair(got->laddr, got->lport), std::make_pair(r.laddr, r.lport));
    }
  }
  // Dissolving the association makes it a row to get again, under its new key.
  sockaddr_in none{};
  none.sin_family = AF_UNSPEC;
  ASSERT_EQ(st.so.sys_connect(&pr, conn, reinterpret_cast<const sockaddr*>(&none), sizeof none, 0), 0);
  EXPECT_EQ(udpWalk(), (std::vector<Key2>{{0, 5001}, {kEthAddr, 5000}}));
  udpconn u{};
  EXPECT_NE(udp_getconn(st, &u, 0, 5001), nullptr);
  close(bound);
}

TEST_F(WalkTest, AListenersGetNeedsNoRemoteEnd) {
  tcpSocket(kEthAddr, 80, true);
  int connecting = tcpSocket(kEthAddr, 0);
  int on = 1;
  ASSERT_EQ(st.so.sys_ioctl(&pr, connecting, FIONBIO, &on), 0);
  ASSERT_EQ(connect(connecting, kPeer, 443), err::INPROGRESS);
  const inpcb* inp = pcbOf(connecting);
  const uint32_t cport = inp->inp_lport;
  struct Row {
    const char* what;
    uint32_t laddr, lport, faddr, fport;
    int state;  // -1: no row
  } rows[] = {
      {"listener", kEthAddr, 80, 0, 0, TCPS_LISTEN},
      {"listener with a remote end", kEthAddr, 80, kPeer, 443, -1},
      {"listener on another address", INADDR_ANY, 80, 0, 0, -1},
      {"port past 16 bits", kEthAddr, 80 + 0x10000, 0, 0, -1},
      {"connecting", kEthAddr, cport, kPeer, 443, TCPS_SYN_SENT},
      {"connecting, other remote port", kEthAddr, cport, kPeer, 444, -1},
      {"connecting, remote port past 16 bits", kEthAddr, cport, kPeer, 443 + 0x10000, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    tcpconn c{};
    const tcpconn* got = st.tcp.tcp_getconn(&c, r.laddr, r.lport, r.faddr, r.fport);
    ASSERT_EQ(got != nullptr, r.state >= 0);
    if (!got) continue;
    EXPECT_EQ(Key4(got->laddr, got->lport, got->faddr, got->fport), Key4(r.laddr, r.lport, r.faddr, r.fport));
    EXPECT_EQ(got->state, r.state);
  }
}

TEST_F(WalkTest, TheFirstStatisticsHaveTheDefaultsAndEachCountsTheEstablished) {
  tcpstat s{};
  st.tcp.tcp_getstats(&s);
  EXPECT_EQ(s.tcps_rtoalgorithm, 4);
  EXPECT_EQ(s.tcps_rtomin, 10u);
  EXPECT_EQ(s.tcps_rtomax, 640u);
  EXPECT_EQ(s.tcps_maxconn, -1);
  EXPECT_EQ(s.tcps_currestab, 0);
  // One socket in each state: established and close-wait are counted.
  std::vector<int> fds;
  for (int state = 0; state < TCP_NSTATES; ++state) {
    fds.push_back(tcpSocket(kEthAddr, static_cast<uint16_t>(100 + state)));
    intotcpcb(pcbOf(fds.back()))->t_state = state;
  }
  st.tcp.tcpstat_.tcps_rcvtotal = 11;
  st.tcp.tcpstat_.tcps_sndtotal = 12;
  st.tcp.tcpstat_.tcps_sndrexmitpack = 13;
  st.tcp.tcpstat_.tcps_rtomin = 77;  // set once: later gets keep it
  st.tcp.tcp_getstats(&s);
  EXPECT_EQ(s.tcps_currestab, 2);
  EXPECT_EQ(s.tcps_insegs, 11u);
  EXPECT_EQ(s.tcps_outsegs, 12u);
  EXPECT_EQ(s.tcps_retranssegs, 13u);
  EXPECT_EQ(s.tcps_rtomin, 77u);
  EXPECT_EQ(tcpWalk().size(), static_cast<size_t>(TCP_NSTATES));
  // Closed again so that their close sends nothing.
  for (int fd : fds) intotcpcb(pcbOf(fd))->t_state = TCPS_CLOSED;
  for (int fd : fds) close(fd);
  st.tcp.tcp_getstats(&s);
  EXPECT_EQ(s.tcps_currestab, 0);
  EXPECT_TRUE(tcpWalk().empty());
}

// Random binds, connects, disconnects and closes; after each, the walks
// list exactly the distinct keys the live blocks have now, in order.
TEST_F(WalkTest, TheWalksFollowEveryChangeOfTheBlocks) {
  std::mt19937 rng(53);
  const uint32_t addrs[] = {INADDR_ANY, kEthAddr, kOther};
  const uint16_t ports[] = {0, 7, 53, 80, 0x8000, 0xFFFF};
  std::map<int, bool> open;  // descriptor: is it TCP
  auto pick = [&](auto& v) { return v[rng() % std::size(v)]; };
  auto modelUdp = [&] {
    std::set<Key2, bool (*)(const Key2&, const Key2&)> keys([](const Key2& a, const Key2& b) {
      const uint32_t x[2] = {a.first, a.second}, y[2] = {b.first, b.second};
      return udp_compare(x, y) < 0;
    });
    for (const inpcb* inp = st.in.udbinfo.listhead; inp; inp = inp->inp_list)
      if (inp->inp_lport) keys.emplace(inp->inp_laddr, inp->inp_lport);
    return std::vector<Key2>(keys.begin(), keys.end());
  };
  auto modelTcp = [&] {
    std::set<Key4> keys;  // tuple order is the unsigned order
    for (const inpcb* inp = st.tcp.tcbinfo.listhead; inp; inp = inp->inp_list)
      if (inp->inp_lport && intotcpcb(inp)) keys.emplace(inp->inp_laddr, inp->inp_lport, inp->inp_faddr, inp->inp_fport);
    return std::vector<Key4>(keys.begin(), keys.end());
  };
  int on = 1;
  size_t udpRows = 0, tcpRows = 0;
  for (int step = 0; step < 1500; ++step) {
    SCOPED_TRACE(step);
    const int op = static_cast<int>(rng() % 8);
    if (open.empty() || op < 3) {
      const bool tcp = rng() % 2;
      int fd = tcp ? tcpSocket() : udpSocket();
      if (fd < 0) continue;
      st.so.sys_setsockopt(&pr, fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
      st.so.sys_ioctl(&pr, fd, FIONBIO, &on);
      open[fd] = tcp;
    } else {
      auto it = open.begin();
      std::advance(it, static_cast<long>(rng() % open.size()));
      const int fd = it->first;
      const bool tcp = it->second;
      switch (op) {
        case 3:
        case 4:
          bind(fd, pick(addrs), pick(ports));
          break;
        case 5:
          connect(fd, rng() % 2 ? kPeer : kOther, pick(ports));
          break;
        case 6:
          if (tcp) {
            st.so.sys_listen(&pr, fd, 5);
          } else {
            sockaddr_in none{};
            none.sin_family = AF_UNSPEC;
            st.so.sys_connect(&pr, fd, reinterpret_cast<const sockaddr*>(&none), sizeof none, 0);
          }
          break;
        default:
          close(fd);
          open.erase(it);
          break;
      }
    }
    // The count's pass leaves the index as it found it.
    tcpstat ts{};
    st.tcp.tcp_getstats(&ts);
    int32_t est = 0;
    for (const inpcb* inp = st.tcp.tcbinfo.listhead; inp; inp = inp->inp_list)
      est += inp->inp_lport && intotcpcb(inp) && (intotcpcb(inp)->t_state == TCPS_ESTABLISHED ||
                                                  intotcpcb(inp)->t_state == TCPS_CLOSE_WAIT);
    ASSERT_EQ(ts.tcps_currestab, est);
    ASSERT_EQ(udpWalk(), modelUdp());
    ASSERT_EQ(tcpWalk(), modelTcp());
    udpRows = std::max(udpRows, udpWalk().size());
    tcpRows = std::max(tcpRows, tcpWalk().size());
  }
  // The sequence grew real indexes, not only a few rows.
  EXPECT_GT(udpRows, 20u);
  EXPECT_GT(tcpRows, 20u);
  for (auto& [fd, tcp] : open) close(fd);
  EXPECT_TRUE(udpWalk().empty());
  EXPECT_EQ(st.in.udbinfo.ipi_oroot, nullptr);
}


// ---- over a wire: two stacks with real connections

std::vector<tcpconn> connsOf(PairSide& side) {
  std::vector<tcpconn> rows;
  tcpconn c{};
  for (const tcpconn* r = side.tcp().tcp_getnextconn(&c, 0, 0, 0, 0); r && rows.size() < 100;
       r = side.tcp().tcp_getnextconn(&c, r->laddr, r->lport, r->faddr, r->fport))
    rows.push_back(*r);
  return rows;
}
int32_t established(PairSide& side) {
  tcpstat s{};
  side.tcp().tcp_getstats(&s);
  return s.tcps_currestab;
}

// An accepted connection is walked under the segment's ends, counted while
// established or in close-wait; a closed socket stays in the stack, and in
// the walk, until its connection is done.
TEST(WalkOverAWire, ConnectionsAreWalkedFromAcceptToTheEndOfTimeWait) {
  TcpPair p;
  TcpPair::Conn c = p.open(80);
  ASSERT_GE(c.server, 0);
  const uint32_t cport = p.tcb(p.a, c.client)->t_inpcb->inp_lport;
  std::vector<tcpconn> rows = connsOf(p.b);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Key4(rows[0].laddr, rows[0].lport, rows[0].faddr, rows[0].fport), Key4(0, 80, 0, 0));
  EXPECT_EQ(rows[0].state, TCPS_LISTEN);
  EXPECT_EQ(Key4(rows[1].laddr, rows[1].lport, rows[1].faddr, rows[1].fport), Key4(kAddrB, 80, kAddrA, cport));
  EXPECT_EQ(rows[1].state, TCPS_ESTABLISHED);
  tcpconn got{};
  ASSERT_NE(p.b.tcp().tcp_getconn(&got, kAddrB, 80, kAddrA, cport), nullptr);
  EXPECT_EQ(got.state, TCPS_ESTABLISHED);
  EXPECT_EQ(established(p.a), 1);
  EXPECT_EQ(established(p.b), 1);

  // A closes: B is in close-wait (still counted), A's socket lingers.
  const int before = p.a.s().so.nsockets;
  ASSERT_EQ(p.close(p.a, c.client), 0);
  ASSERT_TRUE(p.runUntil([&] { return p.state(p.b, c.server) == TCPS_CLOSE_WAIT; }, 100)) << p.dump();
  EXPECT_EQ(established(p.b), 1);
  EXPECT_EQ(established(p.a), 0);
  EXPECT_EQ(p.a.s().so.nsockets, before);
  ASSERT_EQ(p.close(p.b, c.server), 0);
  ASSERT_TRUE(p.runUntil([&] { return connsOf(p.b).size() == 1; }, 100)) << p.dump();
  rows = connsOf(p.a);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, TCPS_TIME_WAIT);
  EXPECT_EQ(p.a.s().so.nsockets, before);
  ASSERT_TRUE(p.runUntil([&] { return connsOf(p.a).empty(); }, 2 * p.a.tcp().tcp_msl + 10));
  EXPECT_EQ(p.a.s().so.nsockets, before - 1);
  EXPECT_EQ(established(p.a), 0);
  EXPECT_EQ(established(p.b), 0);
}

// A non-blocking connect is writable once it is up, or once it failed; the
// failure is read once from the socket's error.
TEST(WalkOverAWire, ANonBlockingConnectIsWritableWhenItEnds) {
  TcpPair p;
  int lfd = p.listener(p.b, 80);
  struct Row {
    uint16_t port;
    int error;
  } rows[] = {{80, 0}, {81, kEconnrefused}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.port);
    int fd = p.socket(p.a);
    ASSERT_EQ(p.connect(p.a, fd, kAddrB, r.port), kEinprogress);
    EXPECT_EQ(p.connect(p.a, fd, kAddrB, r.port), err::ALREADY);
    auto writable = [&] {
      fd_set ou{};
      ou.fds_bits[fd / 32] = 1u << (fd % 32);
      timeval now{0, 0};
      int n = -1;
      EXPECT_EQ(p.a.s().so.sys_select(&p.a.pr, fd + 1, nullptr, &ou, nullptr, &now, &n), 0);
      return n == 1;
    };
    EXPECT_FALSE(writable());
    ASSERT_TRUE(p.runUntil(writable, 100)) << p.dump();
    EXPECT_EQ(p.soError(p.a, fd), r.error);
    EXPECT_EQ(p.soError(p.a, fd), 0);
    EXPECT_EQ(p.connected(p.a, fd), r.error == 0);
  }
  p.close(p.b, lfd);
}

// A connection reset while it waits for accept is aborted there; writes
// after the end of sending, or after a reset, are refused with EPIPE.
TEST(WalkOverAWire, AResetBeforeAcceptAbortsItAndEndedStreamsRefuseWrites) {
  TcpPair p;
  int lfd = p.listener(p.b, 80);
  int fd = p.socket(p.a);
  ASSERT_EQ(p.connect(p.a, fd, kAddrB, 80), kEinprogress);
  ASSERT_TRUE(p.runUntil([&] { return p.connected(p.a, fd) && p.sock(p.b, lfd)->so_qlen == 1; }, 100));
  linger hard{1, 0};
  ASSERT_EQ(p.a.s().so.sys_setsockopt(&p.a.pr, fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
  ASSERT_EQ(p.close(p.a, fd), 0);  // a reset
  ASSERT_TRUE(p.runUntil([&] { return !p.sock(p.b, lfd)->so_comp->so_pcb; }, 100)) << p.dump();
  int nfd = -1;
  EXPECT_EQ(p.accept(p.b, lfd, &nfd), err::CONNABORTED);
  EXPECT_EQ(p.accept(p.b, lfd, &nfd), kEwouldblock);

  TcpPair::Conn c = p.open(90);
  const Bytes big = pattern(40000);
  int n = p.send(p.a, c.client, big);
  EXPECT_GT(n, 0);  // non-blocking: the part that fits
  EXPECT_LE(n, static_cast<int>(tcp_sendspace));
  ASSERT_EQ(p.shutdown(p.a, c.client, SHUT_WR), 0);
  EXPECT_EQ(p.send(p.a, c.client, big), -err::PIPE);
  // The server resets its end: its peer's next write fails the same way,
  // and a read gives the reset once, then the end.
  ASSERT_EQ(p.b.s().so.sys_setsockopt(&p.b.pr, c.server, SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
  ASSERT_EQ(p.close(p.b, c.server), 0);
  ASSERT_TRUE(p.runUntil([&] { return p.state(p.a, c.client) < 0; }, 100)) << p.dump();
  Bytes got;
  EXPECT_EQ(p.recv(p.a, c.client, &got), -kEconnreset);
  EXPECT_EQ(p.recv(p.a, c.client, &got), 0);
  EXPECT_EQ(p.send(p.a, c.client, big), -err::PIPE);
}

}  // namespace
}  // namespace netstack::test
