// TCP input's answers to segments crafted byte by byte: resets in each
// state, closing from both ends at once, segments for nobody, listen-queue
// overflow, malformed headers, data outside the window or overlapping what
// arrived, and the round-trip estimate.
#include "tcp_seg.h"

#include <cmath>

namespace netstack::test {
namespace {

using TcpInput = TcpSeg;

// ---- RST --------------------------------------------------------------------------------

struct RstCase {
  const char* name;
  int state;          // SYN_SENT, ESTABLISHED or CLOSE_WAIT before it
  int32_t seqOff;     // the RST's number against the stack's rcv_nxt
  bool withAck;
  int error;          // so_error after, 0 none
  bool closes;
  bool challenged;    // the stack answers with an ACK instead
};

TEST_F(TcpInput, ResetsByState) {
  const RstCase cases[] = {
      {"syn-sent, acking our SYN: refused", TCPS_SYN_SENT, 0, true, err::CONNREFUSED, true, false},
      {"syn-sent, no ACK: ignored", TCPS_SYN_SENT, 0, false, 0, false, false},
      {"established, at rcv_nxt", TCPS_ESTABLISHED, 0, true, err::CONNRESET, true, false},
      {"established, inside the window but not at rcv_nxt", TCPS_ESTABLISHED, 100, true, 0, false, true},
      {"established, outside the window", TCPS_ESTABLISHED, 40000, true, 0, false, false},
      {"established, before rcv_nxt", TCPS_ESTABLISHED, -1, true, 0, false, false},
      {"close-wait, at rcv_nxt", TCPS_CLOSE_WAIT, 0, true, err::CONNRESET, true, false},
  };
  for (const RstCase& c : cases) {
    SCOPED_TRACE(c.name);
    tcpstat before = stats();
    Conn k;
    if (c.state == TCPS_SYN_SENT) {
      k.fd = stream();
      ASSERT_EQ(connect(k.fd, kPeer, 80), err::INPROGRESS);
      WireSeg syn = one();
      k.port = syn.sport;
      k.ours = syn.seq + 1;
      k.theirs = 0;
    } else {
      k = active();
      if (c.state == TCPS_CLOSE_WAIT) {
        send(k, TH_FIN | TH_ACK);
        ++k.theirs;
        take();
        ASSERT_EQ(state(k.fd), TCPS_CLOSE_WAIT);
      }
    }
    SegIn r;
    r.flags = static_cast<uint8_t>(TH_RST | (c.withAck ? TH_ACK : 0));
    r.seq = k.theirs + static_cast<uint32_t>(c.seqOff);
    r.ack = k.ours;
    r.sport = 80;
    send(r, k.port);
    std::vector<WireSeg> out = take();
    if (c.challenged) {
      ASSERT_EQ(out.size(), 1u) << dump(out);
      EXPECT_EQ(out[0].flags, TH_ACK);
      EXPECT_EQ(out[0].ack, k.theirs);
    } else {
      EXPECT_TRUE(out.empty()) << dump(out);
    }
    EXPECT_EQ(state(k.fd), c.closes ? -1 : c.state);
    EXPECT_EQ(soError(k.fd), c.error);
    bool estab = c.closes && c.state != TCPS_SYN_SENT;
    EXPECT_EQ(stats().tcps_estabresets - before.tcps_estabresets, estab ? 1u : 0u);
    EXPECT_EQ(stats().tcps_attemptfails - before.tcps_attemptfails, c.closes && !estab ? 1u : 0u);
    EXPECT_EQ(st.so.sys_close(&pr, k.fd), 0);
    take();
  }
}

// ---- closing ----------------------------------------------------------------------------

// Both ends send their FIN before seeing the other's: FIN-WAIT-1, CLOSING,
// TIME-WAIT for twice the segment lifetime. The peer's FIN may also carry
// the ACK of ours, which goes through FIN-WAIT-2 at once.
TEST_F(TcpInput, SimultaneousClose) {
  st.tcp.tcp_msl = 50;
  for (bool finAcksOurs : {false, true}) {
    SCOPED_TRACE(finAcksOurs ? "their FIN acks ours" : "FINs cross");
    Conn k = active();
    ASSERT_EQ(st.so.sys_shutdown(&pr, k.fd, SHUT_WR), 0);
    WireSeg fin = one();
    ASSERT_TRUE(fin.has(TH_FIN | TH_ACK));
    EXPECT_EQ(fin.seq, k.ours);
    EXPECT_EQ(state(k.fd), TCPS_FIN_WAIT_1);
    SegIn f;
    f.flags = TH_FIN | TH_ACK;
    f.seq = k.theirs;
    f.ack = finAcksOurs ? k.ours + 1 : k.ours;
    f.sport = 80;
    send(f, k.port);
    WireSeg ack = one();
    EXPECT_TRUE(ack.has(TH_ACK));  // in CLOSING our FIN goes with it again
    EXPECT_EQ(ack.ack, k.theirs + 1);
    if (!finAcksOurs) {
      EXPECT_EQ(state(k.fd), TCPS_CLOSING);
      f.flags = TH_ACK;
      f.seq = k.theirs + 1;
      f.ack = k.ours + 1;
      send(f, k.port);
      EXPECT_TRUE(take().empty());
    }
    EXPECT_EQ(state(k.fd), TCPS_TIME_WAIT);
    EXPECT_EQ(readAll(k.fd).size(), 0u);  // end of stream
    run(2 * st.tcp.tcp_msl - 1);
    EXPECT_EQ(state(k.fd), TCPS_TIME_WAIT);
    run(1);
    EXPECT_EQ(state(k.fd), -1);
    EXPECT_EQ(st.so.sys_close(&pr, k.fd), 0);
  }
}

// A FIN the peer sends again in TIME-WAIT is ACKed and starts the wait over.
TEST_F(TcpInput, TimeWaitRestartsOnFinAgain) {
  st.tcp.tcp_msl = 50;
  Conn k = active();
  ASSERT_EQ(st.so.sys_shutdown(&pr, k.fd, SHUT_WR), 0);
  take();
  SegIn f;
  f.flags = TH_FIN | TH_ACK;
  f.seq = k.theirs;
  f.ack = k.ours + 1;
  f.sport = 80;
  send(f, k.port);
  take();
  ASSERT_EQ(state(k.fd), TCPS_TIME_WAIT);
  run(60);
  send(f, k.port);
  WireSeg ack = one();
  EXPECT_EQ(ack.ack, k.theirs + 1);
  run(99);
  EXPECT_EQ(state(k.fd), TCPS_TIME_WAIT);
  run(1);
  EXPECT_EQ(state(k.fd), -1);
}

// Both ends send a SYN: ours goes again with the ACK of theirs, and the
// peer's SYN|ACK establishes the connection.
TEST_F(TcpInput, SimultaneousOpen) {
  int fd = stream();
  ASSERT_EQ(connect(fd, kPeer, 80), err::INPROGRESS);
  WireSeg syn = one();
  SegIn s;
  s.flags = TH_SYN;
  s.seq = kPeerIss;
  s.sport = 80;
  s.opts = mssOption(700);
  send(s, syn.sport);
  WireSeg synack = one();
  EXPECT_EQ(synack.flags, TH_SYN | TH_ACK);
  EXPECT_EQ(synack.seq, syn.seq);
  EXPECT_EQ(synack.ack, kPeerIss + 1);
  EXPECT_EQ(state(fd), TCPS_SYN_RECEIVED);
  EXPECT_EQ(tcb(fd)->t_maxseg, 700);
  s.flags = TH_SYN | TH_ACK;
  s.ack = syn.seq + 1;
  send(s, syn.sport);
  EXPECT_EQ(state(fd), TCPS_ESTABLISHED);
  EXPECT_TRUE(sock(fd)->so_state & SS_ISCONNECTED);
  EXPECT_EQ(tcb(fd)->snd_una, syn.seq + 1);
  // The SYN was a number, not a byte: the first data byte follows it.
  ASSERT_EQ(write(fd, pattern(10)), 10);
  std::vector<WireSeg> out = take();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back().seq, syn.seq + 1);
  EXPECT_EQ(out.back().len, 10);
}

// A new SYN on the four numbers of a connection in TIME_WAIT: one past the
// old numbers ends the wait and opens a new connection; an old one is
// only ACKed.
TEST_F(TcpInput, SynEndsTimeWaitWhenItsNumberIsNew) {
  for (bool fresh : {true, false}) {
    SCOPED_TRACE(fresh ? "new number" : "old number");
    int lfd = listener(7);
    Conn k = passive(lfd, 7);
    ASSERT_EQ(st.so.sys_close(&pr, k.fd), 0);
    ASSERT_TRUE(one().fin());
    send(k, TH_FIN | TH_ACK, {}, 0);
    ASSERT_EQ(tcbAt(7)->t_state, TCPS_CLOSING);
    SegIn a;
    a.flags = TH_ACK;
    a.seq = k.theirs + 1;
    a.ack = k.ours + 1;
    send(a, 7);
    take();
    ASSERT_EQ(tcbAt(7)->t_state, TCPS_TIME_WAIT);
    SegIn syn;
    syn.flags = TH_SYN;
    syn.seq = fresh ? k.theirs + 100000 : k.theirs - 5;
    send(syn, 7);
    WireSeg out = one();
    if (fresh) {
      EXPECT_EQ(out.flags, TH_SYN | TH_ACK);
      EXPECT_EQ(out.ack, syn.seq + 1);
      EXPECT_EQ(tcbAt(7)->t_state, TCPS_SYN_RECEIVED);
    } else {
      EXPECT_EQ(out.flags, TH_ACK);
      EXPECT_EQ(out.ack, k.theirs + 1);
      EXPECT_EQ(tcbAt(7)->t_state, TCPS_TIME_WAIT);
    }
    ASSERT_EQ(st.so.sys_close(&pr, lfd), 0);
    run(2 * st.tcp.tcp_msl);
    take();
  }
}

// ---- segments for nobody ----------------------------------------------------------------

struct NoPortCase {
  const char* name;
  uint8_t flags;
  int datalen;
  uint32_t dst;
  bool answered;
  uint8_t rstFlags;
  uint32_t rstSeq, rstAck;  // as sent, when answered
};

TEST_F(TcpInput, SegmentForNoSocketGetsReset) {
  constexpr uint32_t S = 5000, A = 777;
  const NoPortCase cases[] = {
      {"SYN", TH_SYN, 0, kEthAddr, true, TH_RST | TH_ACK, 0, S + 1},
      {"SYN with data", TH_SYN, 5, kEthAddr, true, TH_RST | TH_ACK, 0, S + 6},
      {"FIN, no ACK", TH_FIN, 3, kEthAddr, true, TH_RST | TH_ACK, 0, S + 4},
      {"ACK", TH_ACK, 10, kEthAddr, true, TH_RST, A, 0},
      {"RST", TH_RST | TH_ACK, 0, kEthAddr, false, 0, 0, 0},
      {"SYN to the limited broadcast", TH_SYN, 0, INADDR_BROADCAST, false, 0, 0, 0},
      {"SYN to a group", TH_SYN, 0, 0xE0000001, false, 0, 0, 0},
  };
  for (const NoPortCase& c : cases) {
    SCOPED_TRACE(c.name);
    tcpstat before = stats();
    SegIn s;
    s.flags = c.flags;
    s.seq = S;
    s.ack = A;
    s.data = pattern(static_cast<size_t>(c.datalen));
    s.dst = c.dst;
    send(s, 9);
    std::vector<WireSeg> out = take();
    EXPECT_EQ(stats().tcps_noport - before.tcps_noport, 1u);
    if (!c.answered) {
      EXPECT_TRUE(out.empty()) << dump(out);
      continue;
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].flags, c.rstFlags);
    EXPECT_EQ(out[0].seq, c.rstSeq);
    EXPECT_EQ(out[0].ack, c.rstAck);
    EXPECT_EQ(out[0].sport, 9);
    EXPECT_EQ(out[0].dport, kPeerPort);
    EXPECT_EQ(out[0].win, 0);
    EXPECT_EQ(out[0].route, 0u);
    EXPECT_EQ(stats().tcps_outrsts - before.tcps_outrsts, 1u);
  }
}

// ---- listen -----------------------------------------------------------------------------

// A listener takes SYNs while its queues hold no more than half again the
// backlog; the next is dropped unanswered and counted.
TEST_F(TcpInput, FullListenQueueDropsSyns) {
  listener(7, 2);  // 3 * 2 / 2 = 3: four embryonic connections fit
  for (uint16_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    SegIn s;
    s.flags = TH_SYN;
    s.seq = kPeerIss;
    s.sport = static_cast<uint16_t>(kPeerPort + i);
    send(s, 7);
    std::vector<WireSeg> out = take();
    bool fits = i < 4;
    ASSERT_EQ(out.size(), fits ? 1u : 0u) << dump(out);
    if (fits) {
      EXPECT_TRUE(out[0].has(TH_SYN | TH_ACK));
    }
    EXPECT_EQ(tcbAt(7, s.sport) != nullptr, fits);
  }
  EXPECT_EQ(stats().tcps_listendrop, 2u);
  EXPECT_EQ(stats().tcps_passiveopens, 4u);
}

// A SYN sent again (our SYN|ACK lost) is answered with the same SYN|ACK at once.
TEST_F(TcpInput, RepeatedSynGetsTheSynAckAgain) {
  listener(7);
  SegIn s;
  s.flags = TH_SYN;
  s.seq = kPeerIss;
  send(s, 7);
  WireSeg first = one();
  send(s, 7);
  WireSeg again = one();
  EXPECT_EQ(again.flags, TH_SYN | TH_ACK);
  EXPECT_EQ(again.seq, first.seq);
  EXPECT_EQ(again.ack, kPeerIss + 1);
  EXPECT_EQ(tcbAt(7)->t_state, TCPS_SYN_RECEIVED);
  EXPECT_EQ(stats().tcps_passiveopens, 1u);
}

// The accepted connection answers from the address the SYN came to, even one
// the stack does not list, and announces the interface's MSS.
TEST_F(TcpInput, AcceptedConnectionIsTheSegmentsDestination) {
  eth.if_hostonly = true;  // the layer below hands up only what is for this host
  int lfd = listener(8);
  constexpr uint32_t kOther = 0x0A000005;
  SegIn s;
  s.flags = TH_SYN;
  s.seq = kPeerIss;
  s.dst = kOther;
  s.opts = mssOption(1000);
  send(s, 8);
  Bytes b = sent.at(0).bytes;
  WireSeg synack = one();
  EXPECT_EQ(get32(&b[IP_SRC]), kOther);
  EXPECT_EQ(synack.mss, 1460);
  inpcb* inp = st.in.in_pcblookup_hash(&st.tcp.tcbinfo, kPeer, kPeerPort, kOther, 8, false);
  ASSERT_NE(inp, nullptr);
  EXPECT_EQ(intotcpcb(inp)->t_maxseg, 1000);
  EXPECT_EQ(intotcpcb(inp)->t_state, TCPS_SYN_RECEIVED);
  (void)lfd;
}

// ---- malformed segments ------------------------------------------------------------------

struct BadCase {
  const char* name;
  Bytes opts;
  int offWords;
  int tcpLen;  // the TCP bytes carried, -1 all (header, options)
  bool accepted;
  uint32_t tcpstat::*counter;
};

TEST_F(TcpInput, MalformedSegmentsAreDroppedAndCounted) {
  listener(9);
  const BadCase cases[] = {
      {"offset 4", {}, 4, -1, false, &tcpstat::tcps_rcvbadoff},
      {"offset past the packet", {}, 15, -1, false, &tcpstat::tcps_rcvbadoff},
      {"shorter than a header", {}, 5, 12, false, &tcpstat::tcps_rcvshort},
      {"option length 0", {8, 0, 0, 0}, -1, -1, false, &tcpstat::tcps_rcvbadoff},
      {"option length 1", {8, 1, 0, 0}, -1, -1, false, &tcpstat::tcps_rcvbadoff},
      {"option past the end", {1, 1, 8, 10}, -1, -1, false, &tcpstat::tcps_rcvbadoff},
      {"option kind last, no length", {1, 1, 1, 8}, -1, -1, false, &tcpstat::tcps_rcvbadoff},
      {"MSS of length 3", {2, 3, 5, 1}, -1, -1, false, &tcpstat::tcps_rcvbadoff},
      {"MSS of length 6", {2, 6, 5, 180, 0, 0, 1, 1}, -1, -1, false, &tcpstat::tcps_rcvbadoff},
      {"good: NOPs, MSS, EOL and padding", {1, 1, 2, 4, 5, 180, 0, 99}, -1, -1, true, nullptr},
  };
  uint16_t port = kPeerPort;
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    tcpstat before = stats();
    SegIn s;
    s.flags = TH_SYN;
    s.seq = kPeerIss;
    s.opts = c.opts;
    s.offWords = c.offWords;
    s.sport = ++port;
    s.dport = 9;
    Bytes b = tcpSegment(s);
    if (c.tcpLen >= 0) {
      b.resize(static_cast<size_t>(IP_HDRLEN + c.tcpLen));
      put16(&b[IP_LEN], static_cast<uint32_t>(b.size()));
      ipSum(b);
    }
    input(b);
    std::vector<WireSeg> out = take();
    EXPECT_EQ(stats().tcps_rcvtotal - before.tcps_rcvtotal, 1u);
    if (c.accepted) {
      ASSERT_EQ(out.size(), 1u);
      EXPECT_TRUE(out[0].has(TH_SYN | TH_ACK));
      EXPECT_EQ(tcbAt(9, port)->t_maxseg, 1460);
      EXPECT_EQ(stats().tcps_inerrs, before.tcps_inerrs);
    } else {
      EXPECT_TRUE(out.empty()) << dump(out);
      EXPECT_EQ(tcbAt(9, port), nullptr);
      EXPECT_EQ(stats().*c.counter - before.*c.counter, 1u);
      EXPECT_EQ(stats().tcps_inerrs - before.tcps_inerrs, 1u);
    }
  }
}

// ---- data against the window ------------------------------------------------------------

struct WindowCase {
  const char* name;
  int32_t seqOff;  // against rcv_nxt
  int len;
  uint32_t tcpstat::*counter;
};

// What lies wholly outside the window is ACKed with rcv_nxt and dropped.
TEST_F(TcpInput, OutOfWindowDataIsAckedAndDropped) {
  const WindowCase cases[] = {
      {"past the window", 20000, 100, &tcpstat::tcps_rcvpackafterwin},
      {"at the window's end", 16384, 10, &tcpstat::tcps_rcvpackafterwin},
      {"received already", -300, 200, &tcpstat::tcps_rcvduppack},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    Conn k = active();
    send(k, TH_ACK | TH_PUSH, pattern(300));
    k.theirs += 300;
    ASSERT_EQ(readAll(k.fd).size(), 300u);
    run(1);
    take();
    tcpstat before = stats();
    send(k, TH_ACK, pattern(static_cast<size_t>(c.len)), k.theirs + static_cast<uint32_t>(c.seqOff));
    WireSeg ack = one();
    EXPECT_EQ(ack.flags, TH_ACK);
    EXPECT_EQ(ack.ack, k.theirs);
    EXPECT_EQ(ack.seq, k.ours);
    EXPECT_EQ(readAll(k.fd).size(), 0u);
    EXPECT_EQ(stats().*c.counter - before.*c.counter, 1u);
    EXPECT_EQ(state(k.fd), TCPS_ESTABLISHED);
    st.so.sys_close(&pr, k.fd);
    take();
  }
}

// Segments overlapping what arrived, in order or waiting in the queue, give
// each byte once.
TEST_F(TcpInput, OverlappingSegmentsAreTrimmed) {
  struct Piece {
    int off, len;
  };
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
  };
  const Case cases[] = {
      {"in order, each overlapping the last", {{0, 100}, {50, 100}, {120, 80}}},
      {"queued out of order, then the front", {{100, 100}, {150, 50}, {50, 100}, {0, 60}}},
      {"one covering several queued", {{20, 10}, {40, 10}, {60, 10}, {0, 200}}},
      {"one over the tail of a queued one", {{50, 50}, {80, 70}, {0, 50}, {150, 50}}},
      {"queued with their neighbours overlapping", {{150, 50}, {60, 100}, {100, 20}, {0, 70}}},
      {"duplicates of queued and delivered", {{0, 50}, {100, 50}, {100, 50}, {0, 50}, {50, 150}}},
  };
  Bytes all = pattern(200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conn k = active();
    for (const Piece& p : c.pieces)
      send(k, TH_ACK, Bytes(all.begin() + p.off, all.begin() + p.off + p.len), k.theirs + static_cast<uint32_t>(p.off));
    EXPECT_EQ(readAll(k.fd), all);
    EXPECT_EQ(tcb(k.fd)->rcv_nxt, k.theirs + 200);
    EXPECT_EQ(tcb(k.fd)->t_segqlen, 0);
    EXPECT_EQ(tcb(k.fd)->t_segq, nullptr);
    st.so.sys_close(&pr, k.fd);
    take();
  }
}

// The queue of out-of-order segments is bounded: past it they are dropped
// and counted; once the hole fills, what was held goes up in order.
TEST_F(TcpInput, OutOfOrderQueueIsBounded) {
  Conn k = active();
  Bytes all = pattern(100);
  for (int i = 0; i < 40; ++i) {
    int off = 2 + 2 * i;  // one byte, one gap
    send(k, TH_ACK, Bytes(all.begin() + off, all.begin() + off + 1), k.theirs + static_cast<uint32_t>(off));
  }
  tcpcb* tp = tcb(k.fd);
  EXPECT_EQ(tp->t_segqlen, 32);
  EXPECT_EQ(stats().tcps_rcvmemdrop, 8u);
  EXPECT_EQ(stats().tcps_rcvoopack, 40u);
  send(k, TH_ACK, all);
  EXPECT_EQ(readAll(k.fd), all);
  EXPECT_EQ(tp->t_segqlen, 0);
}

// Data for a connection whose socket was closed has no reader: the
// connection is reset and closed.
TEST_F(TcpInput, DataAfterCloseResets) {
  Conn k = active();
  uint16_t port = k.port;
  ASSERT_EQ(st.so.sys_close(&pr, k.fd), 0);
  ASSERT_TRUE(one().fin());
  ASSERT_EQ(tcbAt(port, 80)->t_state, TCPS_FIN_WAIT_1);
  k.ours += 1;  // our FIN
  send(k, TH_ACK, pattern(10));
  std::vector<WireSeg> out = take();
  ASSERT_FALSE(out.empty());
  EXPECT_TRUE(out.back().rst());
  EXPECT_EQ(stats().tcps_rcvafterclose, 1u);
  EXPECT_EQ(tcbAt(port, 80), nullptr);
}

// A FIN waiting behind a hole ends the stream once the hole is filled.
TEST_F(TcpInput, QueuedFinEndsTheStreamWhenTheHoleFills) {
  Conn k = active();
  send(k, TH_ACK | TH_FIN, pattern(10), k.theirs + 10);
  EXPECT_EQ(state(k.fd), TCPS_ESTABLISHED);
  take();
  send(k, TH_ACK, pattern(10));
  EXPECT_EQ(state(k.fd), TCPS_CLOSE_WAIT);
  EXPECT_EQ(tcb(k.fd)->rcv_nxt, k.theirs + 21);
  EXPECT_EQ(readAll(k.fd).size(), 20u);
  EXPECT_EQ(readAll(k.fd).size(), 0u);
}

// ---- ACKs -------------------------------------------------------------------------------

// The second full segment is ACKed at once, a single one after the delayed-ACK tick.
TEST_F(TcpInput, DelayedAcks) {
  Conn k = active();
  send(k, TH_ACK, pattern(100));
  EXPECT_TRUE(take().empty());
  send(k, TH_ACK, pattern(100), k.theirs + 100);
  EXPECT_EQ(one().ack, k.theirs + 200);
  send(k, TH_ACK, pattern(100), k.theirs + 200);
  EXPECT_TRUE(take().empty());
  run(TCPTV_DELACK);
  EXPECT_EQ(one().ack, k.theirs + 300);
}

// Three duplicate ACKs retransmit the first unacknowledged segment and
// halve the window; a partial ACK retransmits the next hole; the ACK of
// everything ends the recovery with the window at ssthresh.
TEST_F(TcpInput, FastRetransmitAndNewRenoRecovery) {
  Conn k = active(100, 60000);
  ASSERT_EQ(tcb(k.fd)->t_maxseg, 100);
  ASSERT_EQ(tcb(k.fd)->snd_cwnd, 400u);
  ASSERT_EQ(write(k.fd, pattern(1000)), 1000);
  std::vector<WireSeg> out = take();
  ASSERT_EQ(out.size(), 4u) << dump(out);
  uint32_t base = k.ours;
  // The first segment is acked: slow start lets two more go.
  SegIn a;
  a.flags = TH_ACK;
  a.seq = k.theirs;
  a.ack = base + 100;
  a.win = 60000;
  a.sport = 80;
  send(a, k.port);
  out = take();
  ASSERT_EQ(out.size(), 2u) << dump(out);
  EXPECT_EQ(tcb(k.fd)->snd_cwnd, 500u);
  // The segment at base+100 is lost: three duplicates.
  tcpstat before = stats();
  send(a, k.port);
  send(a, k.port);
  EXPECT_TRUE(take().empty());
  send(a, k.port);
  out = take();
  ASSERT_GE(out.size(), 1u);
  EXPECT_EQ(out[0].seq, base + 100);
  EXPECT_EQ(out[0].len, 100);
  tcpcb* tp = tcb(k.fd);
  EXPECT_TRUE(tp->t_flags & TF_FASTRECOVERY);
  EXPECT_EQ(tp->snd_ssthresh, 250u);  // half of the 500 in flight
  EXPECT_EQ(tp->snd_cwnd, 250u + 3 * 100);
  EXPECT_EQ(tp->snd_recover, base + 600);
  EXPECT_EQ(stats().tcps_rcvdupack - before.tcps_rcvdupack, 3u);
  // A partial ACK (the hole at base+300 remains): that segment goes next.
  a.ack = base + 300;
  send(a, k.port);
  out = take();
  ASSERT_GE(out.size(), 1u) << dump(out);
  EXPECT_EQ(out[0].seq, base + 300);
  EXPECT_TRUE(tp->t_flags & TF_FASTRECOVERY);
  // Everything sent is acked: recovery ends.
  a.ack = tp->snd_max;
  send(a, k.port);
  EXPECT_FALSE(tp->t_flags & TF_FASTRECOVERY);
  EXPECT_LE(tp->snd_cwnd, tp->snd_ssthresh);
  EXPECT_EQ(tp->t_dupacks, 0);
}

// The acknowledged bytes leave the send buffer; a window update moves snd_wnd.
TEST_F(TcpInput, AckedBytesLeaveTheSendBuffer) {
  Conn k = active(1460, 1000);
  ASSERT_EQ(write(k.fd, pattern(600)), 600);
  take();
  SegIn a;
  a.flags = TH_ACK;
  a.seq = k.theirs;
  a.ack = k.ours + 250;
  a.win = 3000;
  a.sport = 80;
  send(a, k.port);
  EXPECT_EQ(sock(k.fd)->so_snd.sb_cc, 350u);
  EXPECT_EQ(tcb(k.fd)->snd_una, k.ours + 250);
  EXPECT_EQ(tcb(k.fd)->snd_wnd, 3000u);
  // An ACK of more than was sent is answered and changes nothing.
  tcpstat before = stats();
  a.ack = k.ours + 5000;
  send(a, k.port);
  EXPECT_EQ(one().ack, k.theirs);
  EXPECT_EQ(stats().tcps_rcvacktoomuch - before.tcps_rcvacktoomuch, 1u);
  EXPECT_EQ(sock(k.fd)->so_snd.sb_cc, 350u);
}

// ---- the round-trip estimate ------------------------------------------------------------

// The fixed-point estimate follows RFC 6298's (alpha 1/8, beta 1/4, RTO =
// SRTT + 4 RTTVAR) to within a tick, and the time-out stays within its bounds.
TEST_F(TcpInput, RoundTripEstimateFollowsRfc6298) {
  struct Series {
    const char* name;
    std::vector<int> samples;
  };
  const Series series[] = {
      {"steady", {10, 10, 10, 10, 10, 10}},
      {"rising", {2, 4, 8, 16, 32, 64}},
      {"jittery", {5, 20, 5, 20, 5, 20, 5}},
      {"sub-tick", {0, 0, 1, 0}},
      {"very long", {900, 1200}},
  };
  for (const Series& s : series) {
    SCOPED_TRACE(s.name);
    inpcb inp{};
    tcpcb* tp = st.tcp.tcp_newtcpcb(&inp);
    ASSERT_NE(tp, nullptr);
    EXPECT_EQ(st.tcp.tcp_rexmtval(tp), TCPTV_RTOBASE);
    double srtt = 0, rttvar = 0;
    bool first = true;
    for (int r : s.samples) {
      tp->t_rtttime = 1;
      tp->t_rxtshift = 3;
      st.tcp.tcp_xmit_timer(tp, r);
      if (first) {
        srtt = r;
        rttvar = r / 2.0;
        first = false;
      } else {
        rttvar = 0.75 * rttvar + 0.25 * std::fabs(srtt - r);
        srtt = 0.875 * srtt + 0.125 * r;
      }
      double rto = std::clamp(srtt + std::max(1.0, 4 * rttvar), double(TCPTV_MIN), double(TCPTV_REXMTMAX));
      EXPECT_NEAR(tp->t_srtt / double(1 << TCP_RTT_SHIFT), srtt, 1.0) << "sample " << r;
      EXPECT_NEAR(tp->t_rxtcur, rto, 2.0) << "sample " << r;
      EXPECT_EQ(tp->t_rxtshift, 0);
      EXPECT_EQ(tp->t_rtttime, 0u);
    }
    inp.inp_ppcb = nullptr;
    h.free(tp);
  }
}

// ---- ICMP -------------------------------------------------------------------------------

// The ICMP error quoting the packet p (its IP header and 8 bytes), from the peer.
Bytes icmpAbout(const Bytes& p, uint8_t type, uint8_t code) {
  Bytes icmp(ICMP_MINLEN + IP_HDRLEN + 8);
  icmp[ICMP_TYPE] = type;
  icmp[ICMP_CODE] = code;
  std::copy(p.begin(), p.begin() + IP_HDRLEN + 8, icmp.begin() + ICMP_MINLEN);
  put16(&icmp[ICMP_CKSUM], in_cksum(icmp.data(), static_cast<int>(icmp.size())));
  return ipPacket(kPeer, kEthAddr, IPPROTO_ICMP, icmp);
}

// On a working connection an ICMP error is kept as the soft error a later
// time-out reports, but a host unreachable (a route's hiccup) is not.
TEST_F(TcpInput, IcmpErrorsOnAnEstablishedConnectionAreSoft) {
  struct Case {
    const char* name;
    uint8_t type, code;
    int softerror;
  };
  const Case cases[] = {
      {"port unreachable", ICMP_UNREACH, ICMP_UNREACH_PORT, err::CONNREFUSED},
      {"host unreachable", ICMP_UNREACH, ICMP_UNREACH_HOST, 0},
      {"time exceeded (taken as host unreachable)", ICMP_TIMXCEED, 0, 0},
      {"parameter problem", ICMP_PARAMPROB, 0, err::NOPROTOOPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conn k = active();
    ASSERT_EQ(write(k.fd, pattern(10)), 10);
    Bytes data = sent.at(0).bytes;
    take();
    input(icmpAbout(data, c.type, c.code));
    EXPECT_EQ(state(k.fd), TCPS_ESTABLISHED);
    EXPECT_EQ(tcb(k.fd)->t_softerror, c.softerror);
    EXPECT_EQ(soError(k.fd), 0);
    st.so.sys_close(&pr, k.fd);
    take();
  }
}

// An ICMP unreachable quoting the SYN fails the connect; one quoting a
// number that was never sent is not believed.
TEST_F(TcpInput, IcmpUnreachableFailsAConnect) {
  struct Case {
    const char* name;
    uint8_t code;
    int32_t seqOff;  // the quoted number against our iss
    int error;       // 0: the connect goes on
  };
  const Case cases[] = {
      {"port unreachable", ICMP_UNREACH_PORT, 0, err::CONNREFUSED},
      {"host unreachable", ICMP_UNREACH_HOST, 0, err::HOSTUNREACH},
      {"a number never sent", ICMP_UNREACH_PORT, 5000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = stream();
    ASSERT_EQ(connect(fd, kPeer, 80), err::INPROGRESS);
    Bytes syn = sent.at(0).bytes;
    take();
    put32(&syn[IP_HDRLEN + TH_SEQ], get32(&syn[IP_HDRLEN + TH_SEQ]) + static_cast<uint32_t>(c.seqOff));
    input(icmpAbout(syn, ICMP_UNREACH, c.code));
    EXPECT_EQ(state(fd), c.error ? -1 : TCPS_SYN_SENT);
    EXPECT_EQ(soError(fd), c.error);
    st.so.sys_close(&pr, fd);
    take();
  }
}

}  // namespace
}  // namespace netstack::test

namespace netstack::test {
namespace {

// ---- over the loopback ------------------------------------------------------------------

// Client and listener in one stack over lo, where each segment's answer
// runs within the sender's output: the handshake, data both ways and the
// close from either end complete, and once TIME_WAIT is over every control
// block and its memory are gone.
TEST_F(TcpInput, LoopbackConnectionRunsWithinEachCall) {
  st.tcp.tcp_msl = 5;
  h.loopbackSrc = INADDR_LOOPBACK;  // both ends on lo
  for (bool clientFirst : {true, false}) {
    SCOPED_TRACE(clientFirst ? "client closes first" : "server closes first");
    int heapBefore = h.outstanding;
    int lfd = listener(5000);
    int cfd = stream();
    int error = connect(cfd, INADDR_LOOPBACK, 5000);
    ASSERT_TRUE(error == 0 || error == err::INPROGRESS) << error;
    int sfd = -1;
    sockaddr_in from{};
    int len = sizeof from;
    ASSERT_EQ(st.so.sys_accept(&pr, lfd, reinterpret_cast<sockaddr*>(&from), &len, &sfd), 0);
    EXPECT_EQ(state(cfd), TCPS_ESTABLISHED);
    EXPECT_EQ(state(sfd), TCPS_ESTABLISHED);
    Bytes ask = pattern(3000), answer = pattern(5000);
    ASSERT_EQ(write(cfd, ask), 3000);
    EXPECT_EQ(readAll(sfd), ask);
    ASSERT_EQ(write(sfd, answer), 5000);
    run(1);
    EXPECT_EQ(readAll(cfd), answer);
    int first = clientFirst ? cfd : sfd, second = clientFirst ? sfd : cfd;
    ASSERT_EQ(st.so.sys_close(&pr, first), 0);
    run(1);
    EXPECT_EQ(readAll(second).size(), 0u);  // end of stream
    EXPECT_EQ(state(second), TCPS_CLOSE_WAIT);
    ASSERT_EQ(st.so.sys_close(&pr, second), 0);
    ASSERT_EQ(st.so.sys_close(&pr, lfd), 0);
    EXPECT_EQ(st.tcp.tcbinfo.ipi_count, 1u);  // the first closer's TIME_WAIT
    run(2 * st.tcp.tcp_msl + 1);
    EXPECT_EQ(st.tcp.tcbinfo.ipi_count, 0u);
    EXPECT_EQ(h.outstanding, heapBefore);
    EXPECT_TRUE(sent.empty());
  }
}

}  // namespace
}  // namespace netstack::test
