// What TCP output sends: the MSS option and segment sizes, the source and
// route word of a connect, Nagle, the advertised window and its updates, the
// retransmission back-off and the persist probes; the TCP-level options.
// One stack with a scripted peer, or two stacks on a wire, on the virtual
// clock only.
#include "tcp_seg.h"

#include <functional>
#include <string>

namespace netstack::test {
namespace {

// ---- one stack, the peer scripted ---------------------------------------------------

class TcpOut : public TcpSeg {
 protected:
  int connectVia(int fd, uint32_t addr, uint16_t port, uint32_t route) {
    sockaddr_in sin = make_sin(addr, port);
    return st.so.sys_connect(&pr, fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin, route);
  }
};

// A connect's source is the layer below's choice toward the socket's route
// word when it has one, else toward the peer; none fails the connect with 51.
// An address the socket was bound to stays its own.
// The SYN leaves from that source, carries the word and announces eth's MTU
// less 40 with the window of the whole receive buffer.
struct SourceCase {
  const char* name;
  uint32_t src, loopbackSrc;  // the host's answers: toward any address, toward 127.0.0.1
  uint32_t route;             // the connect's route word (127.0.0.1 asks the loopback's answer)
  uint32_t bound;             // the address the socket was bound to, 0 none
  int error;
  uint32_t laddr;
  friend void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }
};

class ConnectSource : public TcpOut, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(ConnectSource, TakesTheLookedUpAddress) {
  const SourceCase& c = GetParam();
  h.src = c.src;
  h.loopbackSrc = c.loopbackSrc;
  int fd = stream();
  if (c.bound) {
    ASSERT_EQ(bind(fd, c.bound, 0), 0);
  }
  EXPECT_EQ(connectVia(fd, kPeer, 80, c.route), c.error ? c.error : err::INPROGRESS);
  Bytes syn = sent.empty() ? Bytes{} : sent[0].bytes;
  std::vector<WireSeg> out = take();
  if (c.error) {
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(st.tcp.tcpstat_.tcps_connattempt, 0u);
    return;
  }
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(get32(&syn[IP_SRC]), c.laddr);
  EXPECT_EQ(get32(&syn[IP_DST]), kPeer);
  EXPECT_EQ(out[0].flags, TH_SYN);
  EXPECT_EQ(out[0].route, c.route);
  EXPECT_EQ(out[0].mss, 1460);
  EXPECT_EQ(out[0].win, tcp_recvspace);
  EXPECT_EQ(get16(&syn[IP_HDRLEN + TH_SUM]), 0) << "the layer below fills the checksum";
  EXPECT_EQ(pcbOf(fd)->inp_laddr, c.laddr);
  EXPECT_EQ(st.tcp.tcpstat_.tcps_activeopens, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, ConnectSource,
    ::testing::Values(SourceCase{"towardThePeer", kEthAddr, 0, 0, 0, 0, kEthAddr},
                      SourceCase{"towardTheRouteWord", 0, 0x0A000005, INADDR_LOOPBACK, 0, 0, 0x0A000005},
                      SourceCase{"routeWordWithoutSource", kEthAddr, 0, INADDR_LOOPBACK, 0, err::NETUNREACH, 0},
                      SourceCase{"peerWithoutSource", 0, kEthAddr, 0, 0, err::NETUNREACH, 0},
                      SourceCase{"boundAddressStays", 0x0A000007, 0, 0, kEthAddr, 0, kEthAddr},
                      SourceCase{"boundStillNeedsASource", 0, 0, 0, kEthAddr, err::NETUNREACH, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Segments are as large as the smaller of the peer's MSS (536 when it sent
// none) and ours, never larger.
struct MssCase {
  const char* name;
  uint16_t offer;   // the peer's option, 0 none
  int maxseg;       // TCP_MAXSEG set once established, 0 not
  int expect;
  friend void PrintTo(const MssCase& c, std::ostream* os) { *os << c.name; }
};

class SegmentSize : public TcpOut, public ::testing::WithParamInterface<MssCase> {};

TEST_P(SegmentSize, IsTheSmallerMss) {
  const MssCase& c = GetParam();
  Conn k = active(c.offer, 65535);
  int fd = k.fd;
  if (c.maxseg) {
    int v = c.maxseg;
    ASSERT_EQ(st.so.sys_setsockopt(&pr, fd, IPPROTO_TCP, TCP_MAXSEG, &v, sizeof v), 0);
  }
  int v = 0, len = sizeof v;
  ASSERT_EQ(st.so.sys_getsockopt(&pr, fd, IPPROTO_TCP, TCP_MAXSEG, &v, &len), 0);
  EXPECT_EQ(v, c.expect);
  ASSERT_EQ(write(fd, pattern(3 * 1460)), 3 * 1460);
  std::vector<WireSeg> out = take();
  ASSERT_GE(out.size(), 2u);
  // The first flight: full segments, a shorter one only at its end.
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_LE(out[i].len, c.expect) << i;
    if (i + 1 < out.size()) {
      EXPECT_EQ(out[i].len, c.expect) << i;
    }
    EXPECT_EQ(out[i].mss, 0) << "options on SYNs only";
  }
}

INSTANTIATE_TEST_SUITE_P(Offers, SegmentSize,
                         ::testing::Values(MssCase{"noOption", 0, 0, 536}, MssCase{"offers536", 536, 0, 536},
                                           MssCase{"offersEthernet", 1460, 0, 1460},
                                           MssCase{"offersMoreThanOurs", 9000, 0, 1460},
                                           MssCase{"userSetsLess", 1460, 1000, 1000},
                                           MssCase{"userSetsMoreThanThePath", 536, 1000, 536}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each segment output sends is counted once, by what it carries.
TEST_F(TcpOut, CountsWhatEachSegmentCarries) {
  const tcpstat& t = stats();
  Conn k = active(1460, 65535);  // a SYN (control) and the handshake's ACK
  struct Step {
    const char* name;
    std::function<void()> act;
    // sndtotal, sndpack, sndbyte, sndrexmitpack, sndrexmitbyte, sndacks, sndctrl, delack
    std::vector<uint32_t> delta;
  };
  auto counters = [&] {
    return std::vector<uint32_t>{t.tcps_sndtotal,      t.tcps_sndpack, t.tcps_sndbyte, t.tcps_sndrexmitpack,
                                 t.tcps_sndrexmitbyte, t.tcps_sndacks, t.tcps_sndctrl, t.tcps_delack};
  };
  EXPECT_EQ(counters(), (std::vector<uint32_t>{2, 0, 0, 0, 0, 1, 1, 0}));
  const Step steps[] = {
      {"three data segments", [&] { write(k.fd, pattern(3000)); }, {3, 3, 3000, 0, 0, 0, 0, 0}},
      {"the time-out sends the first again", [&] { run(tcb(k.fd)->t_rxtcur); }, {1, 0, 0, 1, 1460, 0, 0, 0}},
      {"the peer's data gets a delayed ACK",
       [&] {
         send(k, TH_ACK | TH_PUSH, pattern(10));
         run(1);
       },
       {1, 0, 0, 0, 0, 1, 0, 1}},
      {"all acknowledged, the FIN goes alone",
       [&] {
         Conn acked = k;
         acked.ours += 3000;
         acked.theirs += 10;
         send(acked, TH_ACK);
         st.so.sys_shutdown(&pr, k.fd, SHUT_WR);
       },
       {1, 0, 0, 0, 0, 0, 1, 0}},
  };
  for (const Step& s : steps) {
    std::vector<uint32_t> before = counters();
    s.act();
    std::vector<uint32_t> after = counters(), d(after.size());
    for (size_t i = 0; i < d.size(); ++i) d[i] = after[i] - before[i];
    EXPECT_EQ(d, s.delta) << s.name;
  }
}

// TCP_MAXSEG set before the connect caps the segments once the peer's MSS
// is known.
TEST_F(TcpOut, MaxsegSetBeforeTheConnectHolds) {
  int fd = stream();
  int v = 1000;
  ASSERT_EQ(st.so.sys_setsockopt(&pr, fd, IPPROTO_TCP, TCP_MAXSEG, &v, sizeof v), 0);
  ASSERT_EQ(connect(fd, kPeer, 80), err::INPROGRESS);
  WireSeg syn = one();
  EXPECT_EQ(syn.mss, 1460) << "what we announce is the path's";
  SegIn s;
  s.flags = TH_SYN | TH_ACK;
  s.seq = kPeerIss;
  s.ack = syn.seq + 1;
  s.win = 65535;
  s.sport = 80;
  s.opts = mssOption(1460);
  send(s, syn.sport);
  ASSERT_EQ(state(fd), TCPS_ESTABLISHED);
  take();
  ASSERT_EQ(write(fd, pattern(3000)), 3000);
  std::vector<WireSeg> out = take();
  ASSERT_EQ(out.size(), 3u);
  for (const WireSeg& w : out) EXPECT_EQ(w.len, 1000);
}

// The TCP-level options: what they take and what they answer.
TEST_F(TcpOut, OptionsTakeIntsAndRefuseTheRest) {
  int fd = active().fd;
  struct Case {
    int level, name;
    int value, len;
    int error;
    int readBack;  // -1: not read
  };
  const Case cases[] = {
      {IPPROTO_TCP, TCP_NODELAY, 5, 4, 0, 1},         {IPPROTO_TCP, TCP_NODELAY, 0, 4, 0, 0},
      {IPPROTO_TCP, TCP_NODELAY, 1, 2, err::INVAL, 0},  {IPPROTO_TCP, TCP_MAXSEG, 9000, 4, 0, 1460},
      {IPPROTO_TCP, TCP_MAXSEG, 0, 4, err::INVAL, 1460}, {IPPROTO_TCP, TCP_MAXSEG, 65536, 4, err::INVAL, 1460},
      {IPPROTO_TCP, TCP_MAXSEG, 600, 4, 0, 600},
      {IPPROTO_TCP, 0x55, 1, 4, err::NOPROTOOPT, -1},   {IPPROTO_IP, IP_TTL_OPT, 9, 4, 0, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " name " << c.name << " value " << c.value);
    EXPECT_EQ(st.so.sys_setsockopt(&pr, fd, c.level, c.name, &c.value, c.len), c.error);
    if (c.readBack < 0) continue;
    int v = -7, len = sizeof v;
    EXPECT_EQ(st.so.sys_getsockopt(&pr, fd, c.level, c.name, &v, &len), 0);
    EXPECT_EQ(v, c.readBack);
    EXPECT_EQ(len, 4);
  }
}

// ---- two stacks on a wire --------------------------------------------------------

std::vector<int> gapsOf(const std::vector<uint32_t>& t) {
  std::vector<int> g;
  for (size_t i = 1; i < t.size(); ++i) g.push_back(static_cast<int>(t[i] - t[i - 1]));
  return g;
}

// The client sends to a server that reads nothing until the window is shut
// and the persist timer runs.
bool windowClosed(TcpPair& p, const TcpPair::Conn& k, TcpPair::Flow& f) {
  return p.runUntil(
      [&] {
        f.step();
        tcpcb* tp = p.tcb(p.a, k.client);
        return tp->snd_wnd == 0 && Kern::callout_pending(&tp->t_persist);
      },
      500);
}

// A small write behind unacknowledged data waits for the ACK (Nagle) unless
// TCP_NODELAY is set; a full segment never waits.
struct NagleCase {
  const char* name;
  bool nodelay;
  int first, second;  // the two writes' sizes
  bool waits;         // the second leaves only after the ACK of the first
  friend void PrintTo(const NagleCase& c, std::ostream* os) { *os << c.name; }
};

class Nagle : public ::testing::TestWithParam<NagleCase> {};

TEST_P(Nagle, HoldsASmallWriteUntilTheAck) {
  const NagleCase& c = GetParam();
  TcpPair p;
  p.delay(3);
  TcpPair::Conn k = p.open(7100);
  ASSERT_GE(k.server, 0);
  if (c.nodelay) {
    ASSERT_EQ(p.setopt(p.a, k.client, IPPROTO_TCP, TCP_NODELAY, 1), 0);
  }
  p.run(20);  // the handshake's last ACK is in
  uint32_t t0 = p.now;
  ASSERT_EQ(p.send(p.a, k.client, pattern(static_cast<size_t>(c.first))), c.first);
  ASSERT_EQ(p.send(p.a, k.client, pattern(static_cast<size_t>(c.second))), c.second);
  Bytes got;
  ASSERT_TRUE(p.runUntil(
      [&] {
        p.recv(p.b, k.server, &got);
        return got.size() == static_cast<size_t>(c.first + c.second);
      },
      100))
      << p.dump();
  std::vector<WireSeg> data = p.segs(kAtoB, [&](const WireSeg& s) { return s.len > 0 && s.t >= t0; });
  ASSERT_EQ(data.size(), 2u) << p.dump();
  EXPECT_EQ(data[0].t, t0);
  tcp_seq firstEnd = data[0].seq + static_cast<uint32_t>(data[0].len);
  std::vector<WireSeg> acks =
      p.segs(kBtoA, [&](const WireSeg& s) { return (s.flags & TH_ACK) && SEQ_GEQ(s.ack, firstEnd); });
  ASSERT_FALSE(acks.empty());
  if (c.waits) {
    // Sent when the ACK arrived (it is on the wire for the delay).
    EXPECT_EQ(data[1].t, acks[0].t + 3) << p.dump();
  } else {
    EXPECT_EQ(data[1].t, t0) << p.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(Writes, Nagle,
                         ::testing::Values(NagleCase{"smallAfterSmall", false, 10, 10, true},
                                           NagleCase{"smallAfterSmallNoDelay", true, 10, 10, false},
                                           NagleCase{"fullSegmentAfterSmall", false, 10, 1460, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The window B advertises follows its receive buffer: it closes as the
// buffer fills, opens again only by a worthwhile amount (no silly window),
// and a read that opens it that far sends the update at once.
TEST(Window, AdvertisedAndUpdatedAfterRead) {
  TcpPair p;
  TcpPair::Conn k = p.open(7101);
  ASSERT_GE(k.server, 0);
  std::vector<WireSeg> hs = p.segs(kBtoA, [](const WireSeg& s) { return s.syn(); });
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0].win, tcp_recvspace) << "the SYN|ACK offers the whole buffer";
  TcpPair::Flow f = p.flow(p.a, k.client, p.b, k.server, pattern(40000));
  f.reading = false;
  ASSERT_TRUE(p.runUntil(
      [&] {
        f.step();
        return p.sock(p.b, k.server)->so_rcv.sb_cc == tcp_recvspace;
      },
      500))
      << p.dump();
  p.run(5);
  ASSERT_EQ(p.segs(kBtoA).back().win, 0) << p.dump();

  struct Read {
    int bytes;
    bool update;    // B sends a segment in that tick
    uint16_t win;   // the window it advertises
  };
  // A read below a segment's worth leaves the window shut; the next opens
  // it by more than a segment; the rest opens it whole. The clock stands
  // still across each read: B answers it alone.
  // B takes A's probe byte into the room it has (it offered none).
  const Read reads[] = {{100, false, 0}, {2000, true, 2100 - 1}, {14284 + 1, true, tcp_recvspace}};
  for (const Read& r : reads) {
    SCOPED_TRACE(testing::Message() << "read " << r.bytes);
    size_t before = p.log.size();
    Bytes got;
    ASSERT_EQ(p.recv(p.b, k.server, &got, r.bytes), r.bytes);
    std::vector<WireSeg> now;
    for (size_t i = before; i < p.log.size(); ++i)
      if (p.log[i].dir == kBtoA) now.push_back(p.log[i]);
    if (!r.update) {
      EXPECT_TRUE(now.empty()) << p.dump();
      // Asked by A's probe, B still offers nothing: room under a quarter
      // of the buffer and under a segment is no window (receiver SWS).
      size_t mark = p.log.size();
      ASSERT_TRUE(p.runUntil(
          [&] {
            for (size_t i = mark; i < p.log.size(); ++i)
              if (p.log[i].dir == kBtoA) return true;
            return false;
          },
          2000));
      EXPECT_EQ(p.log.back().win, 0) << p.dump();
      continue;
    }
    ASSERT_EQ(now.size(), 1u) << p.dump();
    EXPECT_EQ(now[0].win, r.win);
    EXPECT_EQ(now[0].len, 0);
  }
  EXPECT_GE(p.b.stats().tcps_sndwinup, 2u);
}

// The time-out from the estimate: srtt + max(a tick, 4 rttvar), each
// rounded up to whole ticks, so that it stays above the round trip it
// measured; within 0.5 and 64 s.
TEST(RetransmitTimer, TimeoutFromTheEstimate) {
  struct Case {
    const char* name;
    int srtt, rttvar;  // in their fixed points
    int rto;
  };
  const Case cases[] = {
      {"noEstimateYet", TCPTV_SRTTBASE, (TCPTV_RTOBASE << TCP_RTTVAR_SHIFT) / 4, TCPTV_RTOBASE},
      {"steadyUnderTenTicks", 313, 3, 11},  // 9.8 ticks: 10, and a tick
      {"steadyTenTicks", 10 << TCP_RTT_SHIFT, 1, 11},
      {"varianceRoundsUp", 10 << TCP_RTT_SHIFT, 17, 15},  // 4 x 17/16 ticks: 4.25, so 5
      {"tinyRoundTrip", 1, 1, TCPTV_MIN},
      {"hugeRoundTrip", 1000 << TCP_RTT_SHIFT, 100 << TCP_RTTVAR_SHIFT, TCPTV_REXMTMAX},
  };
  TcpPair p;
  int fd = p.socket(p.a);
  tcpcb* tp = p.tcb(p.a, fd);
  ASSERT_NE(tp, nullptr);
  for (const Case& c : cases) {
    tp->t_srtt = c.srtt;
    tp->t_rttvar = c.rttvar;
    EXPECT_EQ(p.a.tcp().tcp_rexmtval(tp), c.rto) << c.name;
  }
}

// A SYN nobody answers goes again after 3 s, then 6, 12, 24 and 48 s, each
// an exact doubling; the connect fails with 60 at 75 s.
TEST(RetransmitTimer, SynBacksOffUntilTheConnectTimesOut) {
  TcpPair p;
  p.wire[kAtoB].cut = true;
  int fd = p.socket(p.a);
  ASSERT_GE(fd, 0);
  uint32_t t0 = p.now;
  ASSERT_EQ(p.connect(p.a, fd, kAddrB, 7102), kEinprogress);
  ASSERT_TRUE(p.runUntil([&] { return p.sock(p.a, fd)->so_error != 0; }, TCPTV_KEEP_INIT + 5));
  EXPECT_EQ(p.now - t0, static_cast<uint32_t>(TCPTV_KEEP_INIT));
  EXPECT_EQ(p.soError(p.a, fd), kEtimedout);
  std::vector<uint32_t> syns = p.times(kAtoB, TH_SYN);
  for (uint32_t& t : syns) t -= t0;
  EXPECT_EQ(syns, (std::vector<uint32_t>{0, 30, 90, 210, 450})) << p.dump();
  EXPECT_EQ(p.a.stats().tcps_rexmttimeo, 4u);
  EXPECT_EQ(p.a.stats().tcps_keepdrops, 1u);
}

// Data nobody acknowledges: one segment (the congestion window after a
// time-out) goes again at the estimate's time-out, doubling each time up to
// 64 s; after TCP_MAXRXTSHIFT time-outs the connection is dropped with 60.
TEST(RetransmitTimer, DataBacksOffWithOneSegmentUntilTheDrop) {
  TcpPair p;
  p.delay(2);
  TcpPair::Conn k = p.open(7103);
  ASSERT_GE(k.server, 0);
  // An estimate from a few exchanges.
  TcpPair::Flow warm = p.flow(p.a, k.client, p.b, k.server, pattern(5000));
  ASSERT_TRUE(p.pump({&warm}, 200));
  p.run(10);
  tcpcb* tp = p.tcb(p.a, k.client);
  const int rto = p.a.tcp().tcp_rexmtval(tp);
  ASSERT_GE(rto, TCPTV_MIN);
  p.wire[kAtoB].cut = true;
  uint32_t t0 = p.now;
  ASSERT_EQ(p.send(p.a, k.client, pattern(4 * 1460)), 4 * 1460);
  ASSERT_TRUE(p.runUntil([&] { return p.sock(p.a, k.client)->so_error != 0; }, 20000)) << p.dump();
  EXPECT_EQ(p.soError(p.a, k.client), kEtimedout);
  std::vector<WireSeg> out = p.segs(kAtoB, [&](const WireSeg& s) { return s.t >= t0 && s.len > 0; });
  ASSERT_GE(out.size(), static_cast<size_t>(TCP_MAXRXTSHIFT));
  // The retransmissions: the last TCP_MAXRXTSHIFT, all from snd_una.
  std::vector<WireSeg> re(out.end() - TCP_MAXRXTSHIFT, out.end());
  std::vector<uint32_t> at;
  for (const WireSeg& s : re) {
    EXPECT_EQ(s.seq, re[0].seq);
    EXPECT_EQ(s.len, 1460) << "one segment a time-out";
    at.push_back(s.t);
  }
  EXPECT_EQ(at[0] - out[0].t, static_cast<uint32_t>(rto)) << p.dump();
  std::vector<int> g = gapsOf(at);
  for (size_t i = 0; i < g.size(); ++i)
    EXPECT_EQ(g[i], std::min(rto * tcp_backoff[i + 1], TCPTV_REXMTMAX)) << "gap " << i << "\n" << p.dump();
  EXPECT_EQ(p.a.stats().tcps_timeoutdrop, 1u);
  EXPECT_EQ(p.a.stats().tcps_rexmttimeo, static_cast<uint32_t>(TCP_MAXRXTSHIFT));
}

// A peer that stops answering the probes of its closed window is given up
// with 60 once it has been silent for the idle limit and the probes are at
// their longest.
TEST(PersistTimer, SilentPeerIsDropped) {
  TcpPair p;
  TcpPair::Conn k = p.open(7107);
  ASSERT_GE(k.server, 0);
  TcpPair::Flow f = p.flow(p.a, k.client, p.b, k.server, pattern(40000));
  f.reading = false;
  ASSERT_TRUE(windowClosed(p, k, f));
  p.wire[kBtoA].cut = true;
  const uint32_t silentFrom = p.log.back().t;
  ASSERT_TRUE(p.runUntil([&] { return p.sock(p.a, k.client)->so_error != 0; }, 20000)) << p.dump();
  EXPECT_EQ(p.soError(p.a, k.client), kEtimedout);
  EXPECT_EQ(p.a.stats().tcps_persistdrop, 1u);
  EXPECT_GE(p.now - silentFrom, static_cast<uint32_t>(TCPTV_KEEPCNT * TCPTV_KEEPINTVL));
  EXPECT_LE(p.now - silentFrom, static_cast<uint32_t>(TCPTV_KEEPCNT * TCPTV_KEEPINTVL + TCPTV_PERSMAX + 2));
}

// A time-out whose retransmission finds no mbuf keeps the timer running:
// the data goes again once mbufs are back, and arrives.
TEST(RetransmitTimer, KeepsRunningWithoutMbufs) {
  TcpPair p;
  TcpPair::Conn k = p.open(7106);
  ASSERT_GE(k.server, 0);
  p.wire[kAtoB].cut = true;
  TcpPair::Flow f = p.flow(p.a, k.client, p.b, k.server, pattern(1000));
  f.step();
  tcpcb* tp = p.tcb(p.a, k.client);
  ASSERT_TRUE(Kern::callout_pending(&tp->t_rexmt));
  // Every mbuf of A taken, and no more to be had.
  Mbufs& mb = p.a.s().mb;
  mb.nmbufs = mb.stat.m_mbufs;
  std::vector<mbuf*> held;
  while (mbuf* m = mb.m_get(M_DONTWAIT, MT_DATA)) held.push_back(m);
  const size_t before = p.log.size();
  const uint32_t timeouts = p.a.stats().tcps_rexmttimeo;
  ASSERT_TRUE(p.runUntil([&] { return p.a.stats().tcps_rexmttimeo > timeouts; }, 200));
  EXPECT_EQ(p.log.size(), before) << "nothing could be built";
  EXPECT_TRUE(Kern::callout_pending(&tp->t_rexmt)) << "the timer brings output back";
  for (mbuf* m : held) mb.m_free(m);
  p.wire[kAtoB].cut = false;
  ASSERT_TRUE(p.pump({&f}, 2000)) << p.dump();
  EXPECT_TRUE(f.got == f.data);
}

// A closed window is probed with one byte (the same one each time) at the
// time-out backed off, within 5 and 60 s; the probes advance nothing.
TEST(PersistTimer, ProbesAtBackedOffIntervals) {
  TcpPair p;
  p.delay(2);
  TcpPair::Conn k = p.open(7104);
  ASSERT_GE(k.server, 0);
  TcpPair::Flow f = p.flow(p.a, k.client, p.b, k.server, pattern(40000));
  f.reading = false;
  ASSERT_TRUE(windowClosed(p, k, f)) << p.dump();
  tcpcb* tp = p.tcb(p.a, k.client);
  const int rto = p.a.tcp().tcp_rexmtval(tp);
  const uint32_t closedAt = p.now;
  const tcp_seq una = tp->snd_una;
  p.run(3000);
  std::vector<WireSeg> probes = p.segs(kAtoB, [&](const WireSeg& s) { return s.t >= closedAt && s.len > 0; });
  ASSERT_GE(probes.size(), 6u) << p.dump();
  std::vector<uint32_t> at{closedAt};
  for (const WireSeg& s : probes) {
    EXPECT_EQ(s.len, 1);
    EXPECT_EQ(s.seq, una);
    at.push_back(s.t);
  }
  std::vector<int> g = gapsOf(at);
  for (size_t i = 0; i < g.size(); ++i)
    EXPECT_EQ(g[i], std::clamp(rto * tcp_backoff[std::min<size_t>(i, TCP_MAXRXTSHIFT)], TCPTV_PERSMIN, TCPTV_PERSMAX))
        << "interval " << i << "\n" << p.dump();
  EXPECT_EQ(tp->snd_nxt, una);
  EXPECT_EQ(p.a.stats().tcps_sndprobe, probes.size());
  EXPECT_EQ(p.a.stats().tcps_persistdrop, 0u) << "a peer that answers is probed on";
  // The window opens: the data then flows whole.
  f.reading = true;
  ASSERT_TRUE(p.pump({&f}, 3000)) << p.dump();
  EXPECT_TRUE(f.got == f.data);
}

// How the user ends its side decides what A sends: a close or a shutdown
// queue a FIN behind the data (the shutdown's side still receives), a close
// lingering 0 drops the connection with a RST. A closed socket's
// connection does not wait for the peer's FIN for good.
struct EndCase {
  const char* name;
  int how;          // 0 close, 1 shutdown for writing, 2 close with SO_LINGER 0
  uint8_t flag;     // what A's last segment carries
  int peerRead;     // B's read once it arrived: 0 end of stream, or -error
  int stateAfter;   // A's connection once B acknowledged (-1: gone)
  int stateLater;   // and after the FIN_WAIT_2 idle limit
  friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class UserEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(UserEnds, SendsFinOrRst) {
  const EndCase& c = GetParam();
  TcpPair p;
  TcpPair::Conn k = p.open(7105);
  ASSERT_GE(k.server, 0);
  ASSERT_EQ(p.send(p.a, k.client, pattern(3000)), 3000);
  if (c.how == 2) {
    linger l{1, 0};
    ASSERT_EQ(p.a.s().so.sys_setsockopt(&p.a.pr, k.client, SOL_SOCKET, SO_LINGER, &l, sizeof l), 0);
  }
  if (c.how == 1) {
    ASSERT_EQ(p.shutdown(p.a, k.client, SHUT_WR), 0);
  } else {
    ASSERT_EQ(p.close(p.a, k.client), 0);
  }
  Bytes got;
  int n = 0;
  ASSERT_TRUE(p.runUntil(
      [&] {
        n = p.recv(p.b, k.server, &got);
        return n == 0 || (n < 0 && n != -kEwouldblock);
      },
      200))
      << p.dump();
  EXPECT_EQ(n, c.peerRead);
  std::vector<WireSeg> last = p.segs(kAtoB, [](const WireSeg& s) { return s.fin() || s.rst(); });
  ASSERT_FALSE(last.empty()) << p.dump();
  EXPECT_TRUE(last[0].has(c.flag)) << last[0].str();
  if (c.flag == TH_FIN) {
    EXPECT_EQ(got, pattern(3000)) << "the FIN comes behind the data";
    EXPECT_EQ(last[0].seq + static_cast<uint32_t>(last[0].len), p.segs(kAtoB).front().seq + 1 + 3000);
  }
  if (c.how == 1) {
    // Half closed: B's answer still reaches A.
    ASSERT_EQ(p.send(p.b, k.server, pattern(500)), 500);
    Bytes back;
    ASSERT_TRUE(p.runUntil([&] { return p.recv(p.a, k.client, &back) > 0 && back.size() == 500; }, 100));
  }
  p.run(10);
  // A's one connection, with its socket or without.
  inpcb* inp = p.a.tcp().tcbinfo.listhead;
  EXPECT_EQ(inp && intotcpcb(inp) ? intotcpcb(inp)->t_state : -1, c.stateAfter);
  // B never sends its FIN. A FIN_WAIT_2 whose socket can receive no more
  // ends once idle for the probes' time and one more interval; one that
  // still reads waits.
  const int limit = (TCPTV_KEEPCNT + 1) * TCPTV_KEEPINTVL;
  p.run(limit - 20);
  inp = p.a.tcp().tcbinfo.listhead;
  EXPECT_EQ(inp && intotcpcb(inp) ? intotcpcb(inp)->t_state : -1, c.stateAfter) << "not yet";
  p.run(40);
  inp = p.a.tcp().tcbinfo.listhead;
  EXPECT_EQ(inp && intotcpcb(inp) ? intotcpcb(inp)->t_state : -1, c.stateLater);
}

INSTANTIATE_TEST_SUITE_P(Ends, UserEnds,
                         ::testing::Values(EndCase{"close", 0, TH_FIN, 0, TCPS_FIN_WAIT_2, -1},
                                           EndCase{"shutdown", 1, TH_FIN, 0, TCPS_FIN_WAIT_2, TCPS_FIN_WAIT_2},
                                           EndCase{"closeLingeringZero", 2, TH_RST, -kEconnreset, -1, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace netstack::test
