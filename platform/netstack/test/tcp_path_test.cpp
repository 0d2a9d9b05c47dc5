// TCP between two stacks over a wire that loses, duplicates, delays and
// reorders, on the virtual clock.
#include "tcp_pair.h"

#include <algorithm>

namespace netstack::test {
namespace {

// ---- the wire itself, with datagrams: what each impairment does ------------

struct WireCase {
  const char* name;
  std::function<void(Impair&)> set;
  std::vector<int> arrived;  // datagram numbers B reads, in order
  int ticks;                 // when the last one is readable at the earliest
  friend void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }
};

class Wire : public ::testing::TestWithParam<WireCase> {};

TEST_P(Wire, DeliversAsSet) {
  const WireCase& c = GetParam();
  TcpPair p;
  c.set(p.wire[kAtoB]);
  int rx = -1, tx = -1;
  ASSERT_EQ(p.b.st->so.sys_socket(&p.b.pr, AF_INET, SOCK_DGRAM, 0, &rx), 0);
  sockaddr_in sin = make_sin(INADDR_ANY, 9000);
  ASSERT_EQ(p.b.st->so.sys_bind(&p.b.pr, rx, reinterpret_cast<const sockaddr*>(&sin), sizeof sin), 0);
  ASSERT_EQ(p.a.st->so.sys_socket(&p.a.pr, AF_INET, SOCK_DGRAM, 0, &tx), 0);
  sockaddr_in to = make_sin(kAddrB, 9000);
  for (uint8_t i = 1; i <= 6; ++i) {
    int n = 0;
    ASSERT_EQ(p.a.st->so.sys_sendto(&p.a.pr, tx, &i, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to, 0,
                                    &n),
              0);
  }
  std::vector<int> got;
  auto readAll = [&] {
    uint8_t v = 0;
    int n = 0;
    while (p.b.st->so.sys_recvfrom(&p.b.pr, rx, &v, 1, MSG_DONTWAIT, nullptr, nullptr, &n) == 0 && n == 1)
      got.push_back(v);
    return got.size() >= c.arrived.size();
  };
  if (c.ticks > 0) {
    p.run(c.ticks - 1);
    readAll();
    EXPECT_LT(got.size(), c.arrived.size()) << "arrived too early";
  }
  EXPECT_TRUE(p.runUntil(readAll, 50));
  p.run(20);
  readAll();
  EXPECT_EQ(got, c.arrived);
  ASSERT_EQ(p.log.size(), 6u);
  EXPECT_EQ(p.log[0].proto, IPPROTO_UDP);
  EXPECT_EQ(p.inFlight(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Impairments, Wire,
    ::testing::Values(
        WireCase{"clean", [](Impair&) {}, {1, 2, 3, 4, 5, 6}, 1},
        WireCase{"dropNth", [](Impair& w) { w.dropNth = {2, 5}; }, {1, 3, 4, 6}, 1},
        WireCase{"dropEvery3", [](Impair& w) { w.dropEvery = 3; }, {1, 2, 4, 5}, 1},
        WireCase{"dropIf", [](Impair& w) { w.dropIf = [](const WireSeg& s) { return s.n > 4; }; }, {1, 2, 3, 4}, 1},
        WireCase{"cut", [](Impair& w) { w.cut = true; }, {}, 0},
        WireCase{"dupEvery2", [](Impair& w) { w.dupEvery = 2; }, {1, 2, 2, 3, 4, 4, 5, 6, 6}, 1},
        WireCase{"delay7", [](Impair& w) { w.delay = 7; }, {1, 2, 3, 4, 5, 6}, 7},
        WireCase{"reorderEvery2", [](Impair& w) { w.reorderEvery = 2; }, {1, 3, 2, 5, 4, 6}, 1},
        WireCase{"reorderLast", [](Impair& w) { w.reorderEvery = 6; w.holdMax = 4; }, {1, 2, 3, 4, 5, 6}, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Wire, SeededLossRepeats) {
  auto pattern = [](uint32_t seed) {
    TcpPair p;
    p.seed(seed);
    p.wire[kAtoB].lossPercent = 30;
    int tx = -1;
    EXPECT_EQ(p.a.st->so.sys_socket(&p.a.pr, AF_INET, SOCK_DGRAM, 0, &tx), 0);
    sockaddr_in to = make_sin(kAddrB, 9000);
    uint8_t v = 0;
    int n = 0;
    for (int i = 0; i < 100; ++i)
      p.a.st->so.sys_sendto(&p.a.pr, tx, &v, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to, 0, &n);
    std::vector<bool> lost;
    for (const WireSeg& s : p.log) lost.push_back(s.dropped);
    return lost;
  };
  std::vector<bool> one = pattern(7), again = pattern(7), other = pattern(8);
  EXPECT_EQ(one, again);
  EXPECT_NE(one, other);
  long n = std::count(one.begin(), one.end(), true);
  EXPECT_GT(n, 15);
  EXPECT_LT(n, 45);
}


// ---- TCP over the pair ------------------------------------------------------

// The state of the connection with local port lport on side p (looked up in
// the control-block list, so it is found after its socket is gone); -1 none.
int pcbState(PairSide& p, uint16_t lport, uint16_t fport) {
  for (inpcb* inp = p.tcp().tcbinfo.listhead; inp; inp = inp->inp_list)
    if (inp->inp_lport == lport && inp->inp_fport == fport) return inp->inp_ppcb ? intotcpcb(inp)->t_state : -1;
  return -1;
}
uint16_t localPort(TcpPair& p, PairSide& s, int fd) {
  tcpcb* tp = p.tcb(s, fd);
  return tp ? tp->t_inpcb->inp_lport : 0;
}
// The gaps between successive times.
std::vector<int> gaps(const std::vector<uint32_t>& t) {
  std::vector<int> g;
  for (size_t i = 1; i < t.size(); ++i) g.push_back(static_cast<int>(t[i] - t[i - 1]));
  return g;
}

// Bytes both ways over a path that loses, duplicates, reorders and delays:
// the same bytes arrive, each side sees the other's end, and the wire shows
// the recovery it needed.
struct PathCase {
  const char* name;
  int lossPercent, dupPercent, reorderPercent, delay;
  uint32_t seed;
  uint32_t tcpstat::*evidence;  // a counter of either side that must have moved (null none)
  friend void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }
};

class Transfer : public ::testing::TestWithParam<PathCase> {};

// What the receiver of dir advertised: its right window edge (ack + window)
// never moves left, and the sender never sends past the edge it has heard
// of (but for a one-byte probe).
void expectWindowKept(const TcpPair& p, int dir, int delay) {
  bool any = false;
  tcp_seq edge = 0;
  for (const WireSeg& s : p.segs(dir ^ 1, [](const WireSeg& s) { return s.has(TH_ACK) && !s.rst(); })) {
    tcp_seq e = s.ack + s.win;
    if (any) {
      EXPECT_TRUE(SEQ_GEQ(e, edge)) << "window shrank: " << s.str();
    }
    edge = any ? SEQ_MAX(edge, e) : e;
    any = true;
  }
  for (const WireSeg& s : p.segs(dir, [](const WireSeg& s) { return s.len > 0; })) {
    bool known = false;
    tcp_seq heard = 0;
    for (const WireSeg& r : p.segs(dir ^ 1, [&](const WireSeg& r) {
           return r.has(TH_ACK) && !r.rst() && !r.dropped && r.t + static_cast<uint32_t>(delay) <= s.t;
         })) {
      heard = known ? SEQ_MAX(heard, r.ack + r.win) : r.ack + r.win;
      known = true;
    }
    ASSERT_TRUE(known) << "data before any window: " << s.str();
    EXPECT_TRUE(SEQ_LEQ(s.seq + static_cast<tcp_seq>(s.len), heard + 1)) << "past the window: " << s.str();
  }
}

TEST_P(Transfer, SameBytesBothWays) {
  const PathCase& c = GetParam();
  TcpPair p;
  p.seed(c.seed);
  // The whole life of the connection on the bad path: opening, data, close.
  for (Impair& w : p.wire) {
    w.lossPercent = c.lossPercent;
    w.dupPercent = c.dupPercent;
    w.reorderPercent = c.reorderPercent;
    w.delay = c.delay;
  }
  TcpPair::Conn k = p.open(7001, 2000, 0xA1);
  ASSERT_GE(k.server, 0);
  constexpr size_t kBytes = 300 * 1024;
  Bytes up = pattern(kBytes), down(kBytes);
  for (size_t i = 0; i < kBytes; ++i) down[i] = static_cast<uint8_t>(i * 13 + i / 251);
  TcpPair::Flow ab = p.flow(p.a, k.client, p.b, k.server, up, true);
  TcpPair::Flow ba = p.flow(p.b, k.server, p.a, k.client, down, true);
  ASSERT_TRUE(p.pump({&ab, &ba}, 60000)) << "A>B " << ab.got.size() << " B>A " << ba.got.size() << " at t=" << p.now;
  EXPECT_EQ(ab.error, 0);
  EXPECT_EQ(ba.error, 0);
  EXPECT_TRUE(ab.got == up) << "A>B bytes differ";
  EXPECT_TRUE(ba.got == down) << "B>A bytes differ";
  // Segments fit the MSS both announced (1500 - 40); A's carry its socket's route word.
  for (const WireSeg& s : p.log) {
    EXPECT_LE(s.len, 1460) << s.str();
    if (s.syn()) {
      EXPECT_EQ(s.mss, 1460) << s.str();
    }
    if (s.dir == kAtoB) {
      EXPECT_EQ(s.route, 0xA1u) << s.str();
    }
  }
  expectWindowKept(p, kAtoB, c.delay);
  expectWindowKept(p, kBtoA, c.delay);
  if (c.evidence) {
    EXPECT_GT(p.a.stats().*c.evidence + p.b.stats().*c.evidence, 0u);
  }
  // Both ends close, still on the bad path; the connections leave (an
  // active closer through TIME_WAIT).
  uint16_t pa = localPort(p, p.a, k.client), pb = localPort(p, p.b, k.server);
  p.close(p.a, k.client);
  p.close(p.b, k.server);
  EXPECT_TRUE(p.runUntil([&] { return pcbState(p.a, pa, pb) == -1 && pcbState(p.b, pb, pa) == -1; }, 3000))
      << "A " << pcbState(p.a, pa, pb) << " B " << pcbState(p.b, pb, pa);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Transfer,
    ::testing::Values(PathCase{"clean", 0, 0, 0, 1, 1, nullptr},
                      PathCase{"loss5", 5, 0, 0, 1, 11, &tcpstat::tcps_sndrexmitpack},
                      PathCase{"loss5other", 5, 0, 0, 2, 12345, &tcpstat::tcps_sndrexmitpack},
                      PathCase{"duplicated", 0, 10, 0, 1, 3, &tcpstat::tcps_rcvduppack},
                      PathCase{"reordered", 0, 0, 10, 1, 4, &tcpstat::tcps_rcvoopack},
                      PathCase{"allOfIt", 5, 5, 5, 3, 5, &tcpstat::tcps_sndrexmitpack}),
    [](const auto& info) { return std::string(info.param.name); });

// A lost SYN or FIN is sent again with the time-out doubling each time; the
// connection then comes up or closes as if nothing had been lost.
struct LossCase {
  const char* name;
  uint8_t flag;     // TH_SYN or TH_FIN of A
  int lost;         // how many of them the wire loses
  int firstGap;     // ticks to the first retransmission; 0: the estimate's (at least TCPTV_MIN)
  friend void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }
};

class Retransmit : public ::testing::TestWithParam<LossCase> {};

TEST_P(Retransmit, BacksOff) {
  const LossCase& c = GetParam();
  TcpPair p;
  int lost = 0;
  p.wire[kAtoB].dropIf = [&](const WireSeg& s) { return (s.flags & c.flag) && !s.rst() && lost++ < c.lost; };
  int lfd = p.listener(p.b, 7002);
  int cfd = p.socket(p.a), sfd = -1;
  ASSERT_GE(lfd, 0);
  ASSERT_GE(cfd, 0);
  uint32_t t0 = p.now;
  EXPECT_EQ(p.connect(p.a, cfd, kAddrB, 7002), kEinprogress);
  ASSERT_TRUE(p.runUntil([&] { return p.accept(p.b, lfd, &sfd) == 0 && p.connected(p.a, cfd); }, 3000))
      << p.dump();
  if (c.flag == TH_FIN) {
    t0 = p.now;
    ASSERT_EQ(p.shutdown(p.a, cfd, SHUT_WR), 0);
    Bytes got;
    ASSERT_TRUE(p.runUntil([&] { return p.recv(p.b, sfd, &got) == 0; }, 3000)) << "B never saw the FIN\n" << p.dump();
    ASSERT_TRUE(p.runUntil([&] { return p.state(p.a, cfd) == TCPS_FIN_WAIT_2; }, 100)) << p.state(p.a, cfd);
  }
  std::vector<uint32_t> sent;
  for (const WireSeg& s : p.segs(kAtoB, [&](const WireSeg& s) { return (s.flags & c.flag) && !s.rst(); }))
    sent.push_back(s.t);
  ASSERT_EQ(sent.size(), static_cast<size_t>(c.lost + 1)) << p.dump();
  EXPECT_LE(sent[0] - t0, 1u) << "the first leaves at once";
  std::vector<int> g = gaps(sent);
  if (c.firstGap) {
    EXPECT_EQ(g[0], c.firstGap) << p.dump();
  } else {
    EXPECT_GE(g[0], TCPTV_MIN);
  }
  for (size_t i = 1; i < g.size(); ++i) EXPECT_EQ(g[i], 2 * g[i - 1]) << "gap " << i << "\n" << p.dump();
  EXPECT_GE(p.a.stats().tcps_rexmttimeo, static_cast<uint32_t>(c.lost));
}

INSTANTIATE_TEST_SUITE_P(Segments, Retransmit,
                         ::testing::Values(LossCase{"oneSyn", TH_SYN, 1, TCPTV_RTOBASE},
                                           LossCase{"threeSyns", TH_SYN, 3, TCPTV_RTOBASE},
                                           LossCase{"oneFin", TH_FIN, 1, 0},
                                           LossCase{"threeFins", TH_FIN, 3, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A connect that fails: the error it gives, when, and the SYNs it sent.
struct FailCase {
  const char* name;
  bool cut;          // nothing comes back
  bool listening;    // B listens on the port
  int error;
  uint32_t at;       // ticks after the connect when it has failed, at the latest
  std::vector<uint32_t> syns;  // the SYNs' times after the connect
  friend void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }
};

class ConnectFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(ConnectFails, WithItsError) {
  const FailCase& c = GetParam();
  TcpPair p;
  if (c.cut) p.wire[kBtoA].cut = true;
  if (c.listening) p.listener(p.b, 7003);
  int fd = p.socket(p.a);
  ASSERT_GE(fd, 0);
  uint32_t t0 = p.now;
  EXPECT_EQ(p.connect(p.a, fd, kAddrB, 7003, 0x5A5A), kEinprogress);
  netstack::socket* so = p.sock(p.a, fd);
  ASSERT_TRUE(p.runUntil([&] { return so->so_error != 0; }, static_cast<int>(c.at) + 2)) << p.dump();
  EXPECT_GE(p.now - t0, c.at - 1);
  EXPECT_EQ(p.soError(p.a, fd), c.error);
  EXPECT_FALSE(so->so_state & (SS_ISCONNECTED | SS_ISCONNECTING));
  std::vector<uint32_t> syns;
  for (uint32_t t : p.times(kAtoB, TH_SYN)) syns.push_back(t - t0);
  EXPECT_EQ(syns, c.syns) << p.dump();
  EXPECT_EQ(p.a.stats().tcps_attemptfails, 1u);
  p.run(c.at);  // nothing more goes out for it
  EXPECT_EQ(p.times(kAtoB, TH_SYN).size(), c.syns.size());
  for (const WireSeg& s : p.segs(kAtoB)) EXPECT_EQ(s.route, 0x5A5Au) << s.str();
  if (!c.cut && !c.listening) {
    // B answered with a RST of no socket: counted, and without a route word.
    EXPECT_EQ(p.b.stats().tcps_noport, 1u);
    EXPECT_EQ(p.b.stats().tcps_outrsts, 1u);
    std::vector<WireSeg> rst = p.segs(kBtoA, [](const WireSeg& s) { return s.rst(); });
    ASSERT_EQ(rst.size(), 1u);
    EXPECT_EQ(rst[0].route, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Connects, ConnectFails,
    ::testing::Values(FailCase{"noAnswer", true, true, kEtimedout, TCPTV_KEEP_INIT, {0, 30, 90, 210, 450}},
                      FailCase{"refused", false, false, kEconnrefused, 2, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

// A RST from the peer ends the connection in the states it can reach us
// in, with the error the reader gets.
struct ResetCase {
  const char* name;
  bool peerShutFirst;  // B shut its sending side first: A is in CLOSE_WAIT
  int stateBefore;
  friend void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }
};

class PeerReset : public ::testing::TestWithParam<ResetCase> {};

TEST_P(PeerReset, EndsTheConnection) {
  const ResetCase& c = GetParam();
  TcpPair p;
  TcpPair::Conn k = p.open(7004);
  ASSERT_GE(k.server, 0);
  Bytes got;
  if (c.peerShutFirst) {
    ASSERT_EQ(p.shutdown(p.b, k.server, SHUT_WR), 0);
    ASSERT_TRUE(p.runUntil([&] { return p.recv(p.a, k.client, &got) == 0; }, 50));
  }
  // Nothing in flight either: B's reset is the last segment it sends.
  ASSERT_TRUE(p.runUntil([&] { return p.state(p.a, k.client) == c.stateBefore && !p.inFlight(); }, 50))
      << p.state(p.a, k.client);
  // A linger of 0 makes B's close a RST.
  linger l{1, 0};
  ASSERT_EQ(p.b.st->so.sys_setsockopt(&p.b.pr, k.server, SOL_SOCKET, SO_LINGER, &l, sizeof l), 0);
  ASSERT_EQ(p.close(p.b, k.server), 0);
  ASSERT_TRUE(p.runUntil([&] { return p.state(p.a, k.client) == -1; }, 50)) << p.dump();
  EXPECT_EQ(p.segs(kBtoA, [](const WireSeg& s) { return s.rst(); }).size(), 1u) << p.dump();
  netstack::socket* so = p.sock(p.a, k.client);
  EXPECT_EQ(so->so_error, kEconnreset);
  EXPECT_FALSE(so->so_state & SS_ISCONNECTED);
  EXPECT_EQ(p.a.stats().tcps_estabresets, 1u);
  EXPECT_LT(p.send(p.a, k.client, pattern(10)), 0);
}

INSTANTIATE_TEST_SUITE_P(States, PeerReset,
                         ::testing::Values(ResetCase{"established", false, TCPS_ESTABLISHED},
                                           ResetCase{"closeWait", true, TCPS_CLOSE_WAIT}),
                         [](const auto& info) { return std::string(info.param.name); });

// Closes: who closes first decides who waits in TIME_WAIT, for 2 * MSL,
// after which the control block is gone; closing at once both wait.
struct CloseCase {
  const char* name;
  bool aFirst, bFirst;  // both: a simultaneous close
  bool aWaits, bWaits;
  bool loseLastAck;  // A's ACK of B's FIN lost once: B sends its FIN again
  friend void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }
};

class Close : public ::testing::TestWithParam<CloseCase> {};

TEST_P(Close, TimeWaitLastsTwiceTheSegmentLifetime) {
  const CloseCase& c = GetParam();
  TcpPair p;
  p.delay(3);  // FINs cross on the wire when both close at once
  TcpPair::Conn k = p.open(7005);
  ASSERT_GE(k.server, 0);
  uint16_t pa = localPort(p, p.a, k.client), pb = localPort(p, p.b, k.server);
  int acks = 0;  // A's segments after B's close; the first is lost when the case says so
  bool armed = false;
  p.wire[kAtoB].dropIf = [&](const WireSeg& s) { return armed && c.loseLastAck && !s.fin() && acks++ == 0; };
  if (c.aFirst) p.close(p.a, k.client);
  if (c.bFirst) p.close(p.b, k.server);
  if (!c.bFirst) {
    Bytes got;
    ASSERT_TRUE(p.runUntil([&] { return p.recv(p.b, k.server, &got) == 0; }, 50));
    armed = true;
    p.close(p.b, k.server);
  }
  if (!c.aFirst) {
    Bytes got;
    ASSERT_TRUE(p.runUntil([&] { return p.recv(p.a, k.client, &got) == 0; }, 50));
    p.close(p.a, k.client);
  }
  auto waiting = [&](PairSide& s, uint16_t l, uint16_t f) { return pcbState(s, l, f) == TCPS_TIME_WAIT; };
  ASSERT_TRUE(p.runUntil([&] { return waiting(p.a, pa, pb) == c.aWaits && waiting(p.b, pb, pa) == c.bWaits; }, 50))
      << "A " << pcbState(p.a, pa, pb) << " B " << pcbState(p.b, pb, pa) << "\n" << p.dump();
  if (!c.aWaits) {
    EXPECT_TRUE(p.runUntil([&] { return pcbState(p.a, pa, pb) == -1; }, 20));
  }
  if (!c.bWaits) {
    EXPECT_TRUE(p.runUntil([&] { return pcbState(p.b, pb, pa) == -1; }, 100)) << p.dump();
  }
  if (c.loseLastAck) {
    // B's FIN came twice; TIME_WAIT started again with the second.
    EXPECT_EQ(acks, 2) << "A acknowledged each FIN";
    EXPECT_EQ(p.segs(kBtoA, [](const WireSeg& s) { return s.fin(); }).size(), 2u) << p.dump();
  }
  uint32_t t0 = p.now;
  const int twoMsl = 2 * p.a.tcp().tcp_msl;
  ASSERT_EQ(twoMsl, 600);
  tcpconn row{};
  if (c.aWaits) {
    EXPECT_NE(p.a.tcp().tcp_getconn(&row, kAddrA, pa, kAddrB, pb), nullptr);
  }
  p.run(twoMsl - 8);
  EXPECT_EQ(waiting(p.a, pa, pb), c.aWaits);
  EXPECT_EQ(waiting(p.b, pb, pa), c.bWaits);
  ASSERT_TRUE(p.runUntil([&] { return pcbState(p.a, pa, pb) == -1 && pcbState(p.b, pb, pa) == -1; }, 10));
  EXPECT_GE(p.now - t0, static_cast<uint32_t>(twoMsl - 8));
  EXPECT_EQ(p.a.tcp().tcp_getconn(&row, kAddrA, pa, kAddrB, pb), nullptr);
  EXPECT_EQ(p.inFlight(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Orders, Close,
                         ::testing::Values(CloseCase{"aFirst", true, false, true, false, false},
                                           CloseCase{"bFirst", false, true, false, true, false},
                                           CloseCase{"simultaneous", true, true, true, true, false},
                                           CloseCase{"lastAckLost", true, false, true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A receiver that stops reading closes its window; the sender probes it
// with the persist timer, backing off, and goes on once the window opens,
// also when the window update itself is lost.
struct PersistCase {
  const char* name;
  bool loseUpdate;
  friend void PrintTo(const PersistCase& c, std::ostream* os) { *os << c.name; }
};

class ZeroWindow : public ::testing::TestWithParam<PersistCase> {};

TEST_P(ZeroWindow, ProbedUntilItOpens) {
  const PersistCase& c = GetParam();
  TcpPair p;
  TcpPair::Conn k = p.open(7006);
  ASSERT_GE(k.server, 0);
  constexpr size_t kBytes = 64 * 1024;
  TcpPair::Flow f = p.flow(p.a, k.client, p.b, k.server, pattern(kBytes));
  f.reading = false;
  // B's buffer fills; A then has only probes to send.
  ASSERT_TRUE(p.runUntil(
      [&] {
        f.step();
        return !p.segs(kBtoA, [](const WireSeg& s) { return s.win == 0 && (s.flags & TH_ACK); }).empty();
      },
      500));
  uint32_t closedAt = p.now;
  p.run(900);
  f.step();
  std::vector<WireSeg> probes = p.segs(kAtoB, [&](const WireSeg& s) { return s.t > closedAt + 2; });
  ASSERT_GE(probes.size(), 4u) << p.dump();
  std::vector<uint32_t> at;
  for (const WireSeg& s : probes) {
    EXPECT_LE(s.len, 1) << s.str();
    at.push_back(s.t);
  }
  std::vector<int> g = gaps(at);
  for (size_t i = 0; i < g.size(); ++i) {
    EXPECT_GE(g[i], TCPTV_PERSMIN) << i << "\n" << p.dump();
    EXPECT_LE(g[i], TCPTV_PERSMAX);
    if (i) {
      EXPECT_GE(g[i], g[i - 1]);
    }
  }
  EXPECT_GT(g.back(), g.front()) << "the probes back off";
  EXPECT_GE(p.a.stats().tcps_persisttimeo, 4u);
  int lost = 0;
  if (c.loseUpdate) {
    p.wire[kBtoA].dropIf = [&](const WireSeg& s) { return s.win > 0 && lost++ == 0; };
  }
  f.reading = true;
  ASSERT_TRUE(p.pump({&f}, 2000)) << f.got.size() << "\n" << p.dump();
  EXPECT_TRUE(f.got == f.data);
  EXPECT_EQ(p.state(p.a, k.client), TCPS_ESTABLISHED);
}

INSTANTIATE_TEST_SUITE_P(Updates, ZeroWindow,
                         ::testing::Values(PersistCase{"updateArrives", false}, PersistCase{"updateLost", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Keepalive on an idle connection: answered probes keep it; a peer that
// stopped answering is dropped with 60 after the idle time and the probes.
struct KeepCase {
  const char* name;
  bool cut;     // the wire goes dead
  bool forget;  // B loses the connection without a word (as after a restart)
  int error;    // A's, 0 none
  friend void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }
};

class Keepalive : public ::testing::TestWithParam<KeepCase> {};

TEST_P(Keepalive, ProbesAnIdlePeer) {
  const KeepCase& c = GetParam();
  TcpPair p;
  constexpr int kIdle = 50, kIntvl = 10;
  p.a.tcp().tcp_keepidle = kIdle;
  p.a.tcp().tcp_keepintvl = kIntvl;
  TcpPair::Conn k = p.open(7007);
  ASSERT_GE(k.server, 0);
  ASSERT_EQ(p.setopt(p.a, k.client, SOL_SOCKET, SO_KEEPALIVE, 1), 0);
  p.run(5);
  uint32_t t0 = p.now, heard = p.segs(kBtoA).back().t + 1;  // A's last segment in
  if (c.cut) p.cut();
  if (c.forget) p.b.tcp().tcp_close(p.tcb(p.b, k.server));
  netstack::socket* so = p.sock(p.a, k.client);
  constexpr int kDropBy = kIdle + TCPTV_KEEPCNT * kIntvl + 5;
  bool dropped = p.runUntil([&] { return so->so_error != 0; }, kDropBy * 2);
  std::vector<WireSeg> probes = p.segs(kAtoB, [&](const WireSeg& s) { return s.t > t0; });
  ASSERT_FALSE(probes.empty()) << p.dump();
  // The first probe goes once A has heard nothing for the idle time.
  EXPECT_NEAR(static_cast<int>(probes[0].t - heard), kIdle, 1) << p.dump();
  if (c.error) {
    ASSERT_TRUE(dropped) << p.dump();
    EXPECT_EQ(p.soError(p.a, k.client), c.error);
    EXPECT_EQ(p.state(p.a, k.client), -1);
  }
  if (c.cut) {
    EXPECT_LE(p.now - t0, static_cast<uint32_t>(kDropBy));
    EXPECT_GE(p.now - t0, static_cast<uint32_t>(kIdle + (TCPTV_KEEPCNT - 1) * kIntvl - 5));
    EXPECT_EQ(p.a.stats().tcps_keepdrops, 1u);
    EXPECT_GE(probes.size(), static_cast<size_t>(TCPTV_KEEPCNT)) << p.dump();
  } else if (c.forget) {
    // The first probe draws B's RST, which the probe's numbers make acceptable.
    EXPECT_EQ(probes.size(), 1u) << p.dump();
    EXPECT_EQ(p.segs(kBtoA, [](const WireSeg& s) { return s.rst(); }).size(), 1u) << p.dump();
    EXPECT_EQ(p.a.stats().tcps_keepdrops, 0u);
  } else {
    EXPECT_FALSE(dropped) << p.dump();
    EXPECT_EQ(p.state(p.a, k.client), TCPS_ESTABLISHED);
    EXPECT_EQ(p.a.stats().tcps_keepdrops, 0u);
    EXPECT_GE(p.a.stats().tcps_keepprobe, 2u);
    EXPECT_GE(probes.size(), 2u);
    // B answers each probe, so the connection carries data afterwards.
    TcpPair::Flow f = p.flow(p.a, k.client, p.b, k.server, pattern(1000));
    EXPECT_TRUE(p.pump({&f}, 100));
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, Keepalive,
                         ::testing::Values(KeepCase{"answers", false, false, 0},
                                           KeepCase{"stoppedAnswering", true, false, kEtimedout},
                                           KeepCase{"forgotTheConnection", false, true, kEconnreset}),
                         [](const auto& info) { return std::string(info.param.name); });

// A listener of backlog 1 that is not accepting: SYNs past its queues are
// dropped and counted; the connects complete, retrying, as it accepts.
TEST(ListenQueue, FullQueueDropsSynsUntilAccepted) {
  TcpPair p;
  int lfd = p.listener(p.b, 7008, 1);
  ASSERT_GE(lfd, 0);
  int cfd[3];
  for (int& fd : cfd) {
    fd = p.socket(p.a);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(p.connect(p.a, fd, kAddrB, 7008), kEinprogress);
  }
  p.run(20);
  EXPECT_GE(p.b.stats().tcps_listendrop, 1u);
  EXPECT_TRUE(p.segs(kBtoA, [](const WireSeg& s) { return s.rst(); }).empty()) << "dropped silently";
  int up = 0;
  for (int fd : cfd) up += p.connected(p.a, fd);
  EXPECT_LT(up, 3);
  std::vector<int> sfd;
  ASSERT_TRUE(p.runUntil(
      [&] {
        int fd = -1;
        if (p.accept(p.b, lfd, &fd) == 0) sfd.push_back(fd);
        return sfd.size() == 3;
      },
      1000))
      << p.dump();
  for (int fd : cfd) EXPECT_TRUE(p.connected(p.a, fd));
  EXPECT_GE(p.times(kAtoB, TH_SYN).size(), 4u) << "a dropped SYN came again";
  // Each accepted socket is its own connection: a byte from each client
  // arrives on exactly one of them.
  for (int i = 0; i < 3; ++i) {
    uint8_t v = static_cast<uint8_t>(0x41 + i);
    EXPECT_EQ(p.send(p.a, cfd[i], &v, 1), 1);
  }
  std::vector<uint8_t> seen;
  ASSERT_TRUE(p.runUntil(
      [&] {
        for (int fd : sfd) {
          Bytes got;
          if (p.recv(p.b, fd, &got) > 0) seen.insert(seen.end(), got.begin(), got.end());
        }
        return seen.size() == 3;
      },
      100));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<uint8_t>{0x41, 0x42, 0x43}));
}

// Closing a listener with connections still queued resets them: the
// clients hear of it, and nothing of them stays behind in the listener's stack.
TEST(ListenQueue, ClosingTheListenerResetsWhatItQueued) {
  TcpPair p;
  int lfd = p.listener(p.b, 7010, 5);
  ASSERT_GE(lfd, 0);
  int cfd[2];
  for (int& fd : cfd) {
    fd = p.socket(p.a);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(p.connect(p.a, fd, kAddrB, 7010), kEinprogress);
  }
  ASSERT_TRUE(p.runUntil([&] { return p.connected(p.a, cfd[0]) && p.connected(p.a, cfd[1]) && !p.inFlight(); }, 50));
  ASSERT_EQ(p.close(p.b, lfd), 0);
  ASSERT_TRUE(p.runUntil([&] { return p.state(p.a, cfd[0]) == -1 && p.state(p.a, cfd[1]) == -1; }, 20)) << p.dump();
  for (int fd : cfd) EXPECT_EQ(p.soError(p.a, fd), kEconnreset);
  EXPECT_EQ(p.b.tcp().tcbinfo.listhead, nullptr);
  EXPECT_EQ(p.b.s().so.nsockets, 0);
}

// A path that goes dead under unacknowledged data: the segment is sent
// again with the time-out doubling up to the back-off table's top (and at
// most TCPTV_REXMTMAX), TCP_MAXRXTSHIFT times, then the connection is
// dropped with 60.
struct DeadCase {
  const char* name;
  int delay;
  friend void PrintTo(const DeadCase& c, std::ostream* os) { *os << c.name; }
};

class DeadPath : public ::testing::TestWithParam<DeadCase> {};

TEST_P(DeadPath, RetransmitsThenTimesOut) {
  const DeadCase& c = GetParam();
  TcpPair p;
  p.delay(c.delay);
  TcpPair::Conn k = p.open(7011, 500);
  ASSERT_GE(k.server, 0);
  // A little data first, so the estimate knows the path.
  TcpPair::Flow f = p.flow(p.a, k.client, p.b, k.server, pattern(20000));
  ASSERT_TRUE(p.pump({&f}, 1000));
  tcpcb* tp = p.tcb(p.a, k.client);
  ASSERT_TRUE(p.runUntil([&] { return tp->snd_una == tp->snd_max && !p.inFlight(); }, 100));
  p.cut();
  tcp_seq una = tp->snd_una;
  uint32_t t0 = p.now;
  ASSERT_EQ(p.send(p.a, k.client, pattern(3000)), 3000);
  netstack::socket* so = p.sock(p.a, k.client);
  ASSERT_TRUE(p.runUntil([&] { return so->so_error != 0; }, 20000)) << p.dump();
  EXPECT_EQ(p.soError(p.a, k.client), kEtimedout);
  EXPECT_EQ(p.a.stats().tcps_timeoutdrop, 1u);
  std::vector<uint32_t> at;
  for (const WireSeg& s : p.segs(kAtoB, [&](const WireSeg& s) { return s.t >= t0 && s.seq == una && s.len; }))
    at.push_back(s.t);
  at.push_back(p.now);  // the last time-out, which drops
  ASSERT_EQ(at.size(), static_cast<size_t>(TCP_MAXRXTSHIFT + 2)) << p.dump();
  std::vector<int> g = gaps(at);
  EXPECT_GE(g[0], TCPTV_MIN);
  for (size_t i = 1; i < g.size(); ++i)
    EXPECT_EQ(g[i], std::min(g[0] * tcp_backoff[i], TCPTV_REXMTMAX)) << "gap " << i;
  EXPECT_EQ(g.back(), std::min(g[0] * 64, TCPTV_REXMTMAX)) << "the table's top";
}

INSTANTIATE_TEST_SUITE_P(Delays, DeadPath,
                         ::testing::Values(DeadCase{"short", 1}, DeadCase{"longToTheCap", 20}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both ends connect to each other at once: the SYNs cross, each answers
// with SYN|ACK, and one connection carries bytes both ways.
TEST(Open, SimultaneousOpen) {
  TcpPair p;
  p.delay(3);
  int fa = p.socket(p.a), fb = p.socket(p.b);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  ASSERT_EQ(p.bind(p.a, fa, INADDR_ANY, 6000), 0);
  ASSERT_EQ(p.bind(p.b, fb, INADDR_ANY, 6001), 0);
  EXPECT_EQ(p.connect(p.a, fa, kAddrB, 6001), kEinprogress);
  EXPECT_EQ(p.connect(p.b, fb, kAddrA, 6000), kEinprogress);
  ASSERT_TRUE(p.runUntil([&] { return p.connected(p.a, fa) && p.connected(p.b, fb); }, 50)) << p.dump();
  for (int dir : {kAtoB, kBtoA}) {
    EXPECT_EQ(p.segs(dir, [](const WireSeg& s) { return s.syn(); }).size(), 2u) << p.dump();
    EXPECT_TRUE(p.segs(dir, [](const WireSeg& s) { return s.rst(); }).empty());
  }
  TcpPair::Flow ab = p.flow(p.a, fa, p.b, fb, pattern(30000), true);
  TcpPair::Flow ba = p.flow(p.b, fb, p.a, fa, pattern(20000), true);
  EXPECT_TRUE(p.pump({&ab, &ba}, 500));
  EXPECT_TRUE(ab.got == ab.data && ba.got == ba.data);
}

// The smoothed round-trip time follows the path's delay as it changes.
TEST(RoundTrip, EstimateFollowsTheDelay) {
  TcpPair p;
  TcpPair::Conn k = p.open(7009);
  ASSERT_GE(k.server, 0);
  tcpcb* tp = p.tcb(p.a, k.client);
  ASSERT_NE(tp, nullptr);
  std::vector<int> srtt;
  for (int d : {1, 5, 1}) {
    p.delay(d);
    TcpPair::Flow f = p.flow(p.a, k.client, p.b, k.server, pattern(512 * 1024));
    ASSERT_TRUE(p.pump({&f}, 5000)) << "delay " << d;
    int s = tp->t_srtt >> TCP_RTT_SHIFT;
    EXPECT_GE(s, 2 * d - 1) << "delay " << d;
    EXPECT_LE(s, 2 * d + 2) << "delay " << d;
    EXPECT_GE(tp->t_rxtcur, TCPTV_MIN);
    srtt.push_back(s);
  }
  EXPECT_GT(srtt[1], srtt[0]);
  EXPECT_LT(srtt[2], srtt[1]);
  EXPECT_GT(p.a.stats().tcps_rttupdated, 10u);
}

// On a path whose delay never changes nothing is lost, so nothing may be
// sent twice: the time-out must stay above the round trip it measured,
// also where that is many ticks (the clock's granularity counts).
struct SteadyCase {
  const char* name;
  int delay;
  friend void PrintTo(const SteadyCase& c, std::ostream* os) { *os << c.name; }
};

class SteadyPath : public ::testing::TestWithParam<SteadyCase> {};

TEST_P(SteadyPath, NoRetransmissionWithoutLoss) {
  const SteadyCase& c = GetParam();
  TcpPair p;
  p.delay(c.delay);
  TcpPair::Conn k = p.open(7012, 2000);
  ASSERT_GE(k.server, 0);
  TcpPair::Flow ab = p.flow(p.a, k.client, p.b, k.server, pattern(300 * 1024), true);
  TcpPair::Flow ba = p.flow(p.b, k.server, p.a, k.client, pattern(100 * 1024), true);
  ASSERT_TRUE(p.pump({&ab, &ba}, 100000));
  tcpcb* tp = p.tcb(p.a, k.client);
  EXPECT_GT(tp->t_rxtcur, 2 * c.delay) << "srtt " << tp->t_srtt << " rttvar " << tp->t_rttvar;
  for (PairSide* s : {&p.a, &p.b}) {
    EXPECT_EQ(s->stats().tcps_rexmttimeo, 0u) << (s == &p.a ? "A" : "B");
    EXPECT_EQ(s->stats().tcps_sndrexmitpack, 0u) << (s == &p.a ? "A" : "B");
  }
}

INSTANTIATE_TEST_SUITE_P(Delays, SteadyPath,
                         ::testing::Values(SteadyCase{"tick", 1}, SteadyCase{"twoTicks", 2}, SteadyCase{"threeTicks", 3},
                                           SteadyCase{"halfSecond", 5},
                                           SteadyCase{"second", 10}, SteadyCase{"longer", 14}),
                         [](const auto& info) { return std::string(info.param.name); });

// Segments lost inside one window are recovered by fast retransmit and
// NewReno's partial acknowledgements: each sent once more, no time-out.
struct RecoveryCase {
  const char* name;
  std::vector<int> lost;  // A's data segments (numbered from 1) the wire loses
  int delay;
  friend void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }
};

class FastRecovery : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(FastRecovery, EachLossSentOnceMoreWithoutTimeOut) {
  const RecoveryCase& c = GetParam();
  TcpPair p;
  p.delay(c.delay);
  TcpPair::Conn k = p.open(7013);
  ASSERT_GE(k.server, 0);
  int data = 0;
  p.wire[kAtoB].dropIf = [&](const WireSeg& s) {
    return s.len > 0 && std::count(c.lost.begin(), c.lost.end(), ++data) > 0;
  };
  TcpPair::Flow f = p.flow(p.a, k.client, p.b, k.server, pattern(200000), true);
  ASSERT_TRUE(p.pump({&f}, 5000));
  EXPECT_TRUE(f.got == f.data);
  EXPECT_EQ(p.a.stats().tcps_rexmttimeo, 0u) << p.dump();
  EXPECT_EQ(p.a.stats().tcps_sndrexmitpack, c.lost.size()) << p.dump();
  EXPECT_GE(p.a.stats().tcps_rcvdupack, static_cast<uint32_t>(TCP_REXMTTHRESH));
}

INSTANTIATE_TEST_SUITE_P(Losses, FastRecovery,
                         ::testing::Values(RecoveryCase{"one", {40}, 1}, RecoveryCase{"oneSlower", {40}, 2},
                                           RecoveryCase{"twoApart", {40, 43}, 1},
                                           RecoveryCase{"twoAdjacent", {40, 41}, 2},
                                           RecoveryCase{"three", {40, 42, 44}, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace netstack::test
