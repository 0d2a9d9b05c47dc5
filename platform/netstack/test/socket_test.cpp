/*
 * Drives the socket layer through its C++ entry points, with the fixture's test protocol standing
 * where UDP or TCP would be. A send runs through sosend into that protocol's send hook, which
 * queues the data on the peer named in its control block or, while output is held, on the sender's
 * own buffer; soreceive then takes it from the peer. Blocking is played on one thread: when a call
 * sleeps, the fake host runs onPend, and the test does there what should wake the sleeper. The
 * tests therefore set peer, holdOutput and onPend before the call they examine. Tables of rows
 * mostly use fresh sockets per row, so that one row's state does not reach the next.
 */
#include "socket_fixture.h"

#include <cstring>
#include <string>

namespace netstack::test {
namespace {

class SocketTest : public SocketFixture {
 protected:
  // Receives into a buffer of len bytes; the bytes, the sender and the flags come back.
  struct Got {
    int error = 0, n = 0, flags = 0;
    std::vector<uint8_t> data;
    sockaddr_in from{};
  };
  Got recv(socket* so, int len, int flags = 0) {
    Got g;
    // One byte more than asked, so that data() points at real storage even when len is 0.
    g.data.resize(static_cast<size_t>(len) + 1);
    // The flags go both ways: the request's flags go in, and what soreceive reports, such as
    // MSG_TRUNC, comes back in the same word.
    g.flags = flags;
    g.error = st.so.soreceive(so, &g.from, g.data.data(), len, &g.flags, &g.n);
    // Cut to the count returned, so comparing data with an expected vector checks the length as
    // well as the bytes.
    g.data.resize(static_cast<size_t>(g.n));
    return g;
  }
  // Byte i of a ramp depends on i alone, so the first n bytes of a longer ramp equal ramp(n). n
  // must not exceed of, or resize would pad with zeros.
  static std::vector<uint8_t> prefix(int n, int of) {
    std::vector<uint8_t> v = ramp(of);
    v.resize(static_cast<size_t>(n));
    return v;
  }
  int setInt(socket* so, int name, int32_t v, int len = 4) { return st.so.sosetopt(so, SOL_SOCKET, name, &v, len); }
  int32_t getInt(socket* so, int name) {
    // Starts at a value the tests never expect, so an option that reports success without writing
    // its value shows up.
    int32_t v = -1;
    int len = 4;
    EXPECT_EQ(st.so.sogetopt(so, SOL_SOCKET, name, &v, &len), 0);
    return v;
  }
};

// Results are compared by address, which tells the entries apart even though they share one set of
// handlers. The raw entry of protocol 0 catches raw lookups with no exact match: TEST_PROTO is
// listed, but as a datagram protocol, so asking for it as SOCK_RAW yields P[3]. Other types have
// no such fallback.
TEST_F(SocketTest, ProtocolLookupFindsExactEntriesAndTheRawWildcard) {
  const protosw* P = testproto::protosws;
  struct Row {
    const char* what;
    // Chooses the lookup: pffindtype takes family and type only, so proto is not used in those
    // rows.
    bool byType;
    int family, proto, type;
    const protosw* want;
  } rows[] = {
      {"type of the domain", true, AF_TEST, 0, SOCK_DGRAM, &P[0]},
      {"type the domain lacks", true, AF_TEST, 0, 5, nullptr},
      {"stream type", true, AF_TEST, 0, SOCK_STREAM, &P[1]},
      {"type in an unknown family", true, 99, 0, SOCK_DGRAM, nullptr},
      {"exact protocol and type", false, AF_TEST, TEST_PROTO, SOCK_DGRAM, &P[0]},
      {"raw of a listed protocol", false, AF_TEST, 5, SOCK_RAW, &P[2]},
      {"raw of an unlisted protocol: the wildcard", false, AF_TEST, 9, SOCK_RAW, &P[3]},
      {"raw of a datagram protocol: the wildcard", false, AF_TEST, TEST_PROTO, SOCK_RAW, &P[3]},
      {"datagram of an unlisted protocol", false, AF_TEST, 9, SOCK_DGRAM, nullptr},
      {"unspecified family", false, AF_UNSPEC, TEST_PROTO, SOCK_DGRAM, nullptr},
  };
  for (const Row& r : rows) {
    const protosw* got = r.byType ? st.so.pffindtype(r.family, r.type) : st.so.pffindproto(r.family, r.proto, r.type);
    EXPECT_EQ(got, r.want) << r.what;
  }
}

TEST_F(SocketTest, ADomainAddedTwiceIsListedOnce) {
  // SetUp has already added this domain, so this is the second time.
  st.so.domainAdd(&testDomain);
  int n = 0, total = 0;
  // The bound of 100 matters: linking a node into the list twice can make it point back at itself,
  // and an unbounded walk would then never end.
  for (domain* d = st.so.domains; d && total < 100; d = d->dom_next, ++total) n += d->dom_family == AF_TEST;
  EXPECT_EQ(n, 1);
  EXPECT_LT(total, 100);
}

// The init hooks are plain function pointers and cannot capture, so they reach the running test's
// log through this pointer. It must be set before domaininit runs.
std::vector<std::string>* initLog = nullptr;
void logDom(Stack&) { initLog->push_back("domain"); }
void logPr1(Stack&) { initLog->push_back("pr1"); }
void logPr2(Stack&) { initLog->push_back("pr2"); }

TEST_F(SocketTest, DomainStartRunsEachDomainThenItsProtocolsInOrder) {
  std::vector<std::string> log;
  initLog = &log;
  static const protosw prs[] = {
      {SOCK_DGRAM, nullptr, 1, PR_ATOMIC, nullptr, nullptr, logPr1, nullptr, nullptr, &testproto::usrreqs},
      {SOCK_RAW, nullptr, 2, PR_ATOMIC, nullptr, nullptr, logPr2, nullptr, nullptr, &testproto::usrreqs},
  };
  domain d{AF_TEST + 1, "logged", logDom, prs, prs + 2, nullptr};
  // Empties the list that SetUp filled, so that only the logged domain's hooks run.
  st.so.domainClear();
  st.so.domainAdd(&d);
  st.so.domaininit();
  EXPECT_EQ(log, (std::vector<std::string>{"domain", "pr1", "pr2"}));
  // d and log are locals; the stack must not keep a pointer to the domain once the test returns.
  st.so.domainClear();
  initLog = nullptr;
}

TEST_F(SocketTest, SocketCreationRefusalsNameWhatIsMissingAndMakeNothing) {
  struct Row {
    const char* what;
    int family, type, proto, error;
  } rows[] = {
      {"unknown family", 99, SOCK_DGRAM, 0, err::AFNOSUPPORT},
      {"type the family lacks", AF_TEST, 5, 0, err::SOCKTNOSUPPORT},
      {"unknown protocol", AF_TEST, SOCK_DGRAM, 9, err::PROTONOSUPPORT},
      {"protocol of another type", AF_TEST, SOCK_STREAM, TEST_PROTO, err::PROTONOSUPPORT},
  };
  const int before = st.so.nsockets;
  for (const Row& r : rows) {
    // A non-null junk value, so the check below proves that a failed socreate writes null to the
    // caller's pointer and does not merely leave it alone.
    socket* so = reinterpret_cast<socket*>(1);
    EXPECT_EQ(st.so.socreate(r.family, &so, r.type, r.proto, &tp.p), r.error) << r.what;
    EXPECT_EQ(so, nullptr) << r.what;
    EXPECT_EQ(st.so.nsockets, before) << r.what;
  }
  // With valid arguments but no memory, creation must fail with NOBUFS and leave the count as it
  // was. The switch goes back off at the end so that later allocations work.
  host.failMalloc = true;
  socket* so = nullptr;
  EXPECT_EQ(st.so.socreate(AF_TEST, &so, SOCK_DGRAM, 0, &tp.p), err::NOBUFS);
  EXPECT_EQ(so, nullptr);
  EXPECT_EQ(st.so.nsockets, before);
  host.failMalloc = false;
}

TEST_F(SocketTest, ASocketCarriesItsCreatorsCredentialAndItsProtocolsBuffers) {
  socket* so = nullptr;
  ASSERT_EQ(st.so.socreate(AF_TEST, &so, SOCK_DGRAM, TEST_PROTO, &tp.p), 0);
  EXPECT_EQ(so->so_uid, 0x10023u);
  EXPECT_EQ(so->so_proto, &testproto::protosws[0]);
  EXPECT_EQ(so->so_type, SOCK_DGRAM);
  // The high-water marks are the sizes the protocol's attach passes to soreserve. Attach names no
  // low-water marks; those come from the socket layer.
  EXPECT_EQ(so->so_snd.sb_hiwat, test_sndspace);
  EXPECT_EQ(so->so_rcv.sb_hiwat, test_rcvspace);
  EXPECT_EQ(so->so_rcv.sb_lowat, 1);
  EXPECT_EQ(so->so_snd.sb_lowat, static_cast<int32_t>(MCLBYTES));
  EXPECT_EQ(st.so.soclose(so), 0);
}

// The send buffer holds 4096 bytes and an atomic protocol cannot split a datagram, so 4097 bytes
// could never fit: the send fails with MSGSIZE at once instead of waiting for room. Nothing is
// queued then, which is why that row receives with MSG_DONTWAIT. The flags column applies to the
// receive, not to the send.
TEST_F(SocketTest, DatagramsGoThroughWholeOrTruncated) {
  struct Row {
    const char* what;
    int send, recvLen, flags;
    int sendError, recvError, got;
    bool trunc;
    int left;  // records still queued
  } rows[] = {
      {"fits", 100, 200, 0, 0, 0, 100, false, 0},
      {"exactly the send buffer", 4096, 4096, 0, 0, 0, 4096, false, 0},
      {"past the send buffer", 4097, 4097, MSG_DONTWAIT, err::MSGSIZE, err::WOULDBLOCK, 0, false, 0},
      {"short buffer drops the rest", 100, 40, 0, 0, 0, 40, true, 0},
      {"short buffer of a clustered datagram", 3000, 2500, 0, 0, 0, 2500, true, 0},
      {"peek of a short buffer keeps it", 100, 40, MSG_PEEK, 0, 0, 40, true, 1},
      {"peek keeps it", 100, 200, MSG_PEEK, 0, 0, 100, false, 1},
      {"empty datagram", 0, 10, 0, 0, 0, 0, false, 0},
      {"empty buffer takes the datagram", 10, 0, 0, 0, 0, 0, true, 0},
  };
  for (const Row& r : rows) {
    socket* a = make(1);
    socket* b = make(2);
    pcbOf(a)->peer = b;
    EXPECT_EQ(sendRamp(a, r.send), r.sendError) << r.what;
    Got g = recv(b, r.recvLen, r.flags);
    EXPECT_EQ(g.error, r.recvError) << r.what;
    EXPECT_EQ(g.n, r.got) << r.what;
    EXPECT_EQ(g.data, prefix(r.got, r.got)) << r.what;
    EXPECT_EQ((g.flags & MSG_TRUNC) != 0, r.trunc) << r.what;
    // A failed receive has no sender to check. The empty datagram skips the check too, since it
    // has neither bytes nor truncation.
    if (r.got || r.trunc) {
      EXPECT_EQ(g.from.sin_len, sizeof(sockaddr_in)) << r.what;
      EXPECT_EQ(sin_addr_of(g.from), 0x0A000001u) << r.what;
      EXPECT_EQ(sin_port_of(g.from), 1001) << r.what;
    }
    EXPECT_EQ(records(b->so_rcv), r.left) << r.what;
    // After a peek, the same datagram must still come out whole and from its first byte: the 40
    // bytes already seen are read again as part of the 100.
    if (r.left) {
      Got again = recv(b, r.send);
      EXPECT_EQ(again.n, r.send) << r.what;
      EXPECT_EQ(again.data, ramp(r.send)) << r.what;
    }
    // Both counters and the chain must be back to nothing, also after a truncated read: the unread
    // tail and the address mbuf have to be released along with the bytes that were copied.
    EXPECT_EQ(b->so_rcv.sb_cc, 0u) << r.what;
    EXPECT_EQ(b->so_rcv.sb_mbcnt, 0u) << r.what;
    EXPECT_EQ(b->so_rcv.sb_mb, nullptr) << r.what;
    st.so.soclose(a);
    st.so.soclose(b);
  }
  EXPECT_EQ(host.pends, 0);
}

TEST_F(SocketTest, DatagramsQueueInOrderUntilTheReceiveBufferIsFull) {
  socket* a = make(1);
  socket* b = make(2);
  pcbOf(a)->peer = b;
  // Each takes its 4000 bytes and the 16 of its sender's address.
  EXPECT_EQ(sendRamp(a, 4000), 0);
  EXPECT_EQ(sendRamp(a, 3000), 0);
  // The receive buffer holds 8192. The first two use 4016 + 3016 = 7032, and another 4016 would
  // make 11048, so the datagram is refused whole and the queue stays as it was.
  EXPECT_EQ(sendRamp(a, 4000), err::NOBUFS);
  EXPECT_EQ(records(b->so_rcv), 2);
  EXPECT_EQ(b->so_rcv.sb_cc, 7032u);
  EXPECT_EQ(recv(b, 5000).n, 4000);
  // Reading the first datagram leaves 3016 bytes, so 4016 more fit again (7032).
  EXPECT_EQ(sendRamp(a, 4000), 0);
  EXPECT_EQ(recv(b, 5000).n, 3000);
  EXPECT_EQ(recv(b, 5000).n, 4000);
  EXPECT_EQ(b->so_rcv.sb_cc, 0u);
}

TEST_F(SocketTest, NonBlockingCallsReturnWouldBlockWithoutSleeping) {
  struct Row {
    const char* what;
    bool sending, nbio;
    int flags;
  } rows[] = {
      {"receive, non-blocking socket", false, true, 0},
      {"receive, don't-wait flag", false, false, MSG_DONTWAIT},
      {"send without room, non-blocking socket", true, true, 0},
      {"send without room, don't-wait flag", true, false, MSG_DONTWAIT},
  };
  for (const Row& r : rows) {
    socket* a = make(1);
    socket* b = make(2);
    pcbOf(a)->peer = b;
    // Held output stays in a's send buffer and never reaches b. One full-size send thus sets up
    // both cases: a has no room left and b has nothing to read.
    pcbOf(a)->holdOutput = true;
    ASSERT_EQ(sendRamp(a, 4096), 0);  // the send buffer is full
    if (r.nbio) {
      a->so_state |= SS_NBIO;
      b->so_state |= SS_NBIO;
    }
    if (r.sending) {
      EXPECT_EQ(sendRamp(a, 1, r.flags), err::WOULDBLOCK) << r.what;
      // Still only the filling datagram: the refused one left nothing behind.
      EXPECT_EQ(records(a->so_snd), 1) << r.what;
    } else {
      Got g = recv(b, 100, r.flags);
      EXPECT_EQ(g.error, err::WOULDBLOCK) << r.what;
      EXPECT_EQ(g.n, 0) << r.what;
    }
    EXPECT_EQ(host.pends, 0) << r.what;
    st.so.soclose(a);
    st.so.soclose(b);
  }
}

TEST_F(SocketTest, ABlockingReceiveSleepsUntilTheDatagramArrives) {
  socket* a = make(1);
  socket* b = make(2);
  pcbOf(a)->peer = b;
  // Replaces the fixture's guard. The send happens while the receiver sleeps, and its sorwakeup
  // must clear p_wchan before the callback returns. Data goes out on the first sleep only, so a
  // second sleep would fail the check.
  host.onPend = [&](proc* p) {
    if (host.pends == 1) sendRamp(a, 50);
    EXPECT_EQ(p->p_wchan, nullptr) << "the arrival did not wake the receiver";
  };
  Got g = recv(b, 100);
  EXPECT_EQ(g.error, 0);
  EXPECT_EQ(g.n, 50);
  EXPECT_EQ(g.data, ramp(50));
  EXPECT_EQ(host.pends, 1);
  // The flag that marks a waiter must not outlive the wait.
  EXPECT_EQ(b->so_rcv.sb_flags & SB_WAIT, 0);
}

TEST_F(SocketTest, ABlockingSendSleepsUntilTheBufferHasRoom) {
  socket* a = make(1);
  pcbOf(a)->holdOutput = true;
  // Leaves 96 of 4096 bytes free, too few for the 200-byte datagram below, which has to go in
  // whole.
  ASSERT_EQ(sendRamp(a, 4000), 0);
  host.onPend = [&](proc* p) {
    // Freeing space alone wakes nobody; the protocol's side has to call sowwakeup after dropping
    // the record.
    st.so.sbdroprecord(&a->so_snd);
    st.so.sowwakeup(a);
    EXPECT_EQ(p->p_wchan, nullptr) << "the room did not wake the sender";
  };
  EXPECT_EQ(sendRamp(a, 200), 0);
  EXPECT_EQ(host.pends, 1);
  // Only the second datagram remains, as the first was dropped to make room; the protocol saw two
  // sends.
  EXPECT_EQ(a->so_snd.sb_cc, 200u);
  EXPECT_EQ(pcbOf(a)->sends, 2);
}

TEST_F(SocketTest, AReceiveTimeOutEndsTheWaitAfterItsTicks) {
  socket* b = make(2);
  timeval tv{0, 300000};
  ASSERT_EQ(st.so.sosetopt(b, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
  // A tick is 100 ms, so 300000 microseconds are 3 ticks.
  EXPECT_EQ(b->so_rcv.sb_timeo, 3);
  // The clock runs while the process is blocked.
  host.onPend = [&](proc* p) {
    while (p->p_wchan && st.kern.ticks < 100) st.kern.softclock(1);
  };
  Got g = recv(b, 100);
  EXPECT_EQ(g.error, err::WOULDBLOCK);
  EXPECT_EQ(g.n, 0);
  EXPECT_EQ(st.kern.ticks, 3u);
  EXPECT_EQ(host.pends, 1);
}

// Intervals round up to whole 100 ms ticks: 1.05 s is 10.5 ticks, stored as 11 and read back as
// 1.1 s. Rounding up also keeps a tiny interval from becoming 0, the value for no time-out. A
// microsecond part of a full second or a negative interval is refused.
TEST_F(SocketTest, SocketTimeOutsAreTicksOfTheirInterval) {
  struct Row {
    timeval set;
    int error, ticks;
    timeval back;
  } rows[] = {
      {{0, 0}, 0, 0, {0, 0}},
      {{0, 1}, 0, 1, {0, 100000}},
      {{0, 300000}, 0, 3, {0, 300000}},
      {{1, 50000}, 0, 11, {1, 100000}},
      {{0, 1000000}, 33, 7, {0, 700000}},
      {{-1, 0}, 33, 7, {0, 700000}},
  };
  socket* so = make(1);
  for (const Row& r : rows) {
    for (int name : {SO_SNDTIMEO, SO_RCVTIMEO}) {
      sockbuf& sb = name == SO_SNDTIMEO ? so->so_snd : so->so_rcv;
      // A known old value: the refused rows must leave these 7 ticks in place, which read back as
      // 700000 microseconds.
      sb.sb_timeo = 7;
      EXPECT_EQ(st.so.sosetopt(so, SOL_SOCKET, name, &r.set, sizeof r.set), r.error) << r.set.tv_usec;
      EXPECT_EQ(sb.sb_timeo, r.ticks) << r.set.tv_usec;
      timeval back{-1, -1};
      int len = sizeof back;
      EXPECT_EQ(st.so.sogetopt(so, SOL_SOCKET, name, &back, &len), 0);
      EXPECT_EQ(len, static_cast<int>(sizeof back));
      EXPECT_EQ(back.tv_sec, r.back.tv_sec) << r.set.tv_usec;
      EXPECT_EQ(back.tv_usec, r.back.tv_usec) << r.set.tv_usec;
    }
  }
}

TEST_F(SocketTest, SendingFollowsTheConnectionState) {
  struct Row {
    const char* what;
    bool connected, shut;
    uint16_t soError;
    bool withAddr;
    int error;
  } rows[] = {
      {"unconnected without an address", false, false, 0, false, err::DESTADDRREQ},
      {"unconnected with an address", false, false, 0, true, 0},
      {"connected with an address", true, false, 0, true, err::ISCONN},
      {"connected without an address", true, false, 0, false, 0},
      {"after shutdown of sending", true, true, 0, false, err::PIPE},
      {"a pending error is reported", true, false, err::CONNREFUSED, false, err::CONNREFUSED},
  };
  const sockaddr_in dst = make_sin(0x0A000002, 1002);
  for (const Row& r : rows) {
    socket* a = make(1);
    if (r.connected) {
      ASSERT_EQ(st.so.soconnect(a, &dst, &tp.p), 0);
    }
    if (r.shut) {
      ASSERT_EQ(st.so.soshutdown(a, SHUT_WR), 0);
    }
    // Set after connecting and shutting down, so that the send is the first call to meet the
    // pending error.
    a->so_error = r.soError;
    EXPECT_EQ(sendRamp(a, 10, 0, r.withAddr ? &dst : nullptr), r.error) << r.what;
    // A refusal has to come before the protocol is called, so its send count stays 0.
    EXPECT_EQ(pcbOf(a)->sends, r.error ? 0 : 1) << r.what;
    // Reporting the pending error also clears it, so it is delivered once.
    EXPECT_EQ(a->so_error, 0) << r.what;
    st.so.soclose(a);
  }
}

TEST_F(SocketTest, AConnectedDatagramSocketMayConnectAgain) {
  socket* a = make(1);
  const sockaddr_in x = make_sin(0x0A000002, 1002), y = make_sin(0x0A000003, 1003);
  ASSERT_EQ(st.so.soconnect(a, &x, &tp.p), 0);
  // For a datagram socket a second connect replaces the peer; a stream socket gets ISCONN instead,
  // as AStreamNeedsItsConnection checks.
  EXPECT_EQ(st.so.soconnect(a, &y, &tp.p), 0);
  EXPECT_EQ(sin_addr_of(pcbOf(a)->remote), 0x0A000003u);
  EXPECT_TRUE(a->so_state & SS_ISCONNECTED);
  EXPECT_EQ(st.so.sodisconnect(a), 0);
  EXPECT_EQ(st.so.sodisconnect(a), err::NOTCONN);
}

TEST_F(SocketTest, ConnectionStateChangesSetTheStateAndWakeTheWaiters) {
  using Change = void (Sockets::*)(socket*);
  struct Row {
    const char* what;
    Change change;
    // Bits that must be on and bits that must be off after the change.
    int set, clear;
    bool endsReceive;  // a blocked receive returns with nothing
  } rows[] = {
      {"connecting", &Sockets::soisconnecting, SS_ISCONNECTING, SS_ISCONNECTED | SS_ISDISCONNECTING, false},
      {"connected", &Sockets::soisconnected, SS_ISCONNECTED, SS_ISCONNECTING | SS_ISDISCONNECTING, false},
      {"disconnecting", &Sockets::soisdisconnecting, SS_ISDISCONNECTING | SS_CANTRCVMORE | SS_CANTSENDMORE,
       SS_ISCONNECTING, true},
      {"disconnected", &Sockets::soisdisconnected, SS_CANTRCVMORE | SS_CANTSENDMORE,
       SS_ISCONNECTED | SS_ISCONNECTING | SS_ISDISCONNECTING, true},
      {"can't send more", &Sockets::socantsendmore, SS_CANTSENDMORE, 0, false},
      {"can't receive more", &Sockets::socantrcvmore, SS_CANTRCVMORE, 0, true},
  };
  for (const Row& r : rows) {
    socket* so = make(1);
    // Turns on the bits the change should clear; on a fresh socket the later check would pass
    // without the change doing anything.
    so->so_state |= r.clear;
    // Only changes that end input can be tried under a blocked receive; after the others the
    // receiver would go on sleeping.
    if (r.endsReceive) {
      // The change comes while a receive is blocked.
      host.onPend = [&](proc* p) {
        (st.so.*r.change)(so);
        EXPECT_EQ(p->p_wchan, nullptr) << r.what << ": the receiver was not woken";
      };
      Got g = recv(so, 100);
      EXPECT_EQ(g.error, 0) << r.what;
      EXPECT_EQ(g.n, 0) << r.what;
    } else {
      (st.so.*r.change)(so);
    }
    EXPECT_EQ(so->so_state & r.set, r.set) << r.what;
    EXPECT_EQ(so->so_state & r.clear, 0) << r.what;
    // Sending must fail with PIPE exactly when SS_CANTSENDMORE is set. The other states may give
    // another result, such as ISCONN for the address sendRamp passes, but not PIPE.
    EXPECT_EQ((so->so_state & SS_CANTSENDMORE) != 0, sendRamp(so, 4) == err::PIPE) << r.what;
    // The connection bits were set by hand here, so they are removed to let soclose treat the
    // socket as unconnected.
    so->so_state &= ~(SS_ISCONNECTED | SS_ISCONNECTING);
    st.so.soclose(so);
  }
}

TEST_F(SocketTest, ShuttingReceptionDropsWhatIsQueuedAndEndsInput) {
  socket* a = make(1);
  socket* b = make(2);
  pcbOf(a)->peer = b;
  ASSERT_EQ(sendRamp(a, 100), 0);
  // 3 is not one of the shutdown modes; the call is refused and the queued datagram stays.
  EXPECT_EQ(st.so.soshutdown(b, 3), err::INVAL);
  EXPECT_EQ(records(b->so_rcv), 1);
  EXPECT_EQ(st.so.soshutdown(b, SHUT_RD), 0);
  EXPECT_EQ(b->so_rcv.sb_cc, 0u);
  // End of input counts as readable: a receive would return at once, with no error and 0 bytes.
  EXPECT_TRUE(st.so.soreadable(b));
  Got g = recv(b, 100);
  EXPECT_EQ(g.error, 0);
  EXPECT_EQ(g.n, 0);
  // Nothing queues behind the end.
  EXPECT_EQ(sendRamp(a, 10), err::NOBUFS);
  EXPECT_EQ(records(b->so_rcv), 0);
  EXPECT_EQ(host.pends, 0);
}

// Each row starts from a new socket, so a refused option reads back as the default, 8192 for
// receiving and 4096 for sending. A low-water mark above the buffer is accepted but cut to the
// buffer's size: 100000 becomes 8192. Flags read back as their own bit, whatever non-zero value
// set them.
TEST_F(SocketTest, SocketOptionsSetWhatTheyNameAndRefuseTheRest) {
  struct Row {
    const char* what;
    int level, name;
    int32_t value;
    int len, error;
    // Separate from name because an unknown option cannot be read back; those rows read SO_DEBUG
    // instead, which must still be 0.
    int getName;
    int32_t want;  // read back after
  } rows[] = {
      {"receive buffer of sb_max", SOL_SOCKET, SO_RCVBUF, 262144, 4, 0, SO_RCVBUF, 262144},
      {"receive buffer past sb_max", SOL_SOCKET, SO_RCVBUF, 262145, 4, err::NOBUFS, SO_RCVBUF, 8192},
      {"send buffer", SOL_SOCKET, SO_SNDBUF, 1000, 4, 0, SO_SNDBUF, 1000},
      {"send buffer of zero", SOL_SOCKET, SO_SNDBUF, 0, 4, err::INVAL, SO_SNDBUF, 4096},
      {"short value", SOL_SOCKET, SO_SNDBUF, 1000, 2, err::INVAL, SO_SNDBUF, 4096},
      {"low-water mark above the buffer", SOL_SOCKET, SO_RCVLOWAT, 100000, 4, 0, SO_RCVLOWAT, 8192},
      {"send low-water mark", SOL_SOCKET, SO_SNDLOWAT, 512, 4, 0, SO_SNDLOWAT, 512},
      {"flag on", SOL_SOCKET, SO_REUSEADDR, 1, 4, 0, SO_REUSEADDR, SO_REUSEADDR},
      {"flag on with any value", SOL_SOCKET, SO_BROADCAST, 77, 4, 0, SO_BROADCAST, SO_BROADCAST},
      {"flag off", SOL_SOCKET, SO_KEEPALIVE, 0, 4, 0, SO_KEEPALIVE, 0},
      {"type is read-only", SOL_SOCKET, SO_TYPE, 1, 4, err::NOPROTOOPT, SO_TYPE, SOCK_DGRAM},
      {"unknown option", SOL_SOCKET, 0x1234, 1, 4, err::NOPROTOOPT, SO_DEBUG, 0},
      {"protocol level without its handler", IPPROTO_IP, 1, 1, 4, err::NOPROTOOPT, SO_DEBUG, 0},
  };
  for (const Row& r : rows) {
    socket* so = make(1);
    EXPECT_EQ(st.so.sosetopt(so, r.level, r.name, &r.value, r.len), r.error) << r.what;
    EXPECT_EQ(getInt(so, r.getName), r.want) << r.what;
    st.so.soclose(so);
  }
}

TEST_F(SocketTest, TheSocketErrorIsReadOnceAndLingerRoundTrips) {
  socket* so = make(1);
  so->so_error = err::CONNRESET;
  EXPECT_EQ(getInt(so, SO_ERROR), err::CONNRESET);
  // Reading SO_ERROR clears it, so the second read finds nothing.
  EXPECT_EQ(getInt(so, SO_ERROR), 0);
  linger l{1, 30};
  ASSERT_EQ(st.so.sosetopt(so, SOL_SOCKET, SO_LINGER, &l, sizeof l), 0);
  linger back{};
  int len = sizeof back;
  ASSERT_EQ(st.so.sogetopt(so, SOL_SOCKET, SO_LINGER, &back, &len), 0);
  // Only non-zero is required, since a flag may read back as its option bit instead of the 1 that
  // was set.
  EXPECT_NE(back.l_onoff, 0);
  EXPECT_EQ(back.l_linger, 30);
  // A length that does not cover the whole structure is refused.
  EXPECT_EQ(st.so.sosetopt(so, SOL_SOCKET, SO_LINGER, &l, 4), err::INVAL);
}

// ---- a stream protocol: bytes without records or addresses

class StreamTest : public SocketTest {
 protected:
  // Two stream sockets, a sending to b.
  void SetUp() override {
    // Must come first: it starts the stack and registers the domain and process that socreate
    // needs.
    SocketTest::SetUp();
    ASSERT_EQ(st.so.socreate(AF_TEST, &a, SOCK_STREAM, 0, &tp.p), 0);
    ASSERT_EQ(st.so.socreate(AF_TEST, &b, SOCK_STREAM, 0, &tp.p), 0);
    // Data follows this pointer, not the address connected to below. The connects are there
    // because the stream entry has PR_CONNREQUIRED, without which neither end could send or
    // receive.
    pcbOf(a)->peer = b;
    const sockaddr_in far = make_sin(0x0A000002, 80);
    ASSERT_EQ(st.so.soconnect(a, &far, &tp.p), 0);
    ASSERT_EQ(st.so.soconnect(b, &far, &tp.p), 0);
  }
  int send(const std::vector<uint8_t>& d, int* done) {
    return st.so.sosend(a, nullptr, d.data(), static_cast<int>(d.size()), 0, &tp.p, done);
  }
  socket* a = nullptr;
  socket* b = nullptr;
};

TEST_F(StreamTest, AReadTakesWhatIsThereAndLeavesTheRest) {
  std::vector<uint8_t> d = ramp(300);
  int done = 0;
  // Two sends of 100 and 200 bytes form one run of 300, with no boundary kept between them.
  ASSERT_EQ(send({d.begin(), d.begin() + 100}, &done), 0);
  ASSERT_EQ(send({d.begin() + 100, d.end()}, &done), 0);
  struct Row {
    // from is the offset in the ramp where the read must start, left the bytes queued afterwards.
    // The peek at 40 moves nothing, so the next read starts at 40 again and takes bytes 40 to 139,
    // across the seam between the two sends at 100.
    int len, flags, got, from, left;
  } rows[] = {
      {40, 0, 40, 0, 260},
      {30, MSG_PEEK, 30, 40, 260},
      {100, 0, 100, 40, 160},
      {1000, 0, 160, 140, 0},
  };
  for (const Row& r : rows) {
    Got g = recv(b, r.len, r.flags);
    EXPECT_EQ(g.error, 0);
    EXPECT_EQ(g.n, r.got);
    EXPECT_EQ(g.data, std::vector<uint8_t>(d.begin() + r.from, d.begin() + r.from + r.got));
    EXPECT_EQ(g.from.sin_len, 0);  // no address in a stream
    EXPECT_EQ(b->so_rcv.sb_cc, static_cast<uint32_t>(r.left));
  }
  EXPECT_EQ(b->so_rcv.sb_mbcnt, 0u);
  EXPECT_EQ(pcbOf(b)->rcvds, 3);  // every read but the peek
}

TEST_F(StreamTest, AStreamNeedsItsConnection) {
  socket* c = nullptr;
  ASSERT_EQ(st.so.socreate(AF_TEST, &c, SOCK_STREAM, 0, &tp.p), 0);
  // If a call waited instead of refusing, it would return WOULDBLOCK and fail the check rather
  // than sleep.
  c->so_state |= SS_NBIO;
  EXPECT_EQ(sendRamp(c, 10, 0, nullptr), err::NOTCONN);
  EXPECT_EQ(recv(c, 10).error, err::NOTCONN);
  const sockaddr_in other = make_sin(0x0A000003, 80);
  EXPECT_EQ(st.so.soconnect(a, &other, &tp.p), err::ISCONN);
  // The refused connect must not have touched the peer's address.
  EXPECT_EQ(sin_addr_of(pcbOf(a)->remote), 0x0A000002u);
}

TEST_F(StreamTest, AWaitAllReadSleepsUntilItHasEverything) {
  std::vector<uint8_t> d = ramp(100);
  int done = 0;
  ASSERT_EQ(send({d.begin(), d.begin() + 30}, &done), 0);
  host.onPend = [&](proc* p) {
    int n = 0;
    // The remaining 70 bytes arrive during the first sleep. Without MSG_WAITALL the read would
    // have returned the 30 already there.
    if (host.pends == 1) send({d.begin() + 30, d.end()}, &n);
    EXPECT_EQ(p->p_wchan, nullptr);
  };
  Got g = recv(b, 100, MSG_WAITALL);
  EXPECT_EQ(g.error, 0);
  EXPECT_EQ(g.data, d);
  EXPECT_EQ(host.pends, 1);
}

TEST_F(StreamTest, ASendPastTheBufferGoesInPiecesAsRoomComes) {
  pcbOf(a)->holdOutput = true;
  host.onPend = [&](proc* p) {
    // A stream buffer has no records, so room is made by dropping bytes, here all that are queued.
    st.so.sbdrop(&a->so_snd, static_cast<int>(a->so_snd.sb_cc));
    st.so.sowwakeup(a);
    EXPECT_EQ(p->p_wchan, nullptr);
  };
  std::vector<uint8_t> d = ramp(6000);
  int done = 0;
  EXPECT_EQ(send(d, &done), 0);
  EXPECT_EQ(done, 6000);
  // The first piece fills the buffer with 4096 bytes; after one sleep the remaining 1904 follow,
  // and they are what is still queued.
  EXPECT_EQ(pcbOf(a)->sends, 2);
  EXPECT_EQ(a->so_snd.sb_cc, 6000u - test_sndspace);
  EXPECT_EQ(host.pends, 1);
  // Non-blocking, what fits goes and the rest would block (the system
  // call reports the part that went).
  a->so_state |= SS_NBIO;
  host.onPend = nullptr;
  EXPECT_EQ(send(ramp(4000), &done), err::WOULDBLOCK);
  // With 1904 bytes queued there is room for 2192 of the 4000. done reports that part although the
  // call returns an error, so a caller has to look at both. The buffer is then full and the next
  // send moves nothing.
  EXPECT_EQ(done, static_cast<int>(test_sndspace) - (6000 - static_cast<int>(test_sndspace)));
  EXPECT_EQ(send(ramp(10), &done), err::WOULDBLOCK);
  EXPECT_EQ(done, 0);
}

TEST(SocketTeardown, TheStacksEndDetachesAndFreesEverySocketStillOpen) {
  FakeHost h;
  int detaches = 0;
  {
    // The process and the domain are declared before the stack so that they are destroyed after
    // it: the stack's end still detaches sockets through the domain's protocol table. The counter
    // sits outside the block because the detaches write to it.
    TestProc tp(5);
    domain d{AF_TEST, "test", nullptr, testproto::protosws,
             testproto::protosws + std::size(testproto::protosws), nullptr};
    Stack s{h};
    ASSERT_TRUE(s.init());
    s.so.domainAdd(&d);
    s.kern.procInsert(&tp.p);
    h.current = &tp.p;
    for (int i = 0; i < 2; ++i) {
      int fd;
      ASSERT_EQ(s.so.sys_socket(&tp.p, AF_TEST, SOCK_DGRAM, 0, &fd), 0);
      pcbOf(s.kern.getfile(&tp.p, fd)->f_data)->detaches = &detaches;
    }
    // This socket has no descriptor, so closing descriptors alone would not reach it.
    socket* bare = nullptr;
    ASSERT_EQ(s.so.socreate(AF_TEST, &bare, SOCK_DGRAM, 0, &tp.p), 0);
    pcbOf(bare)->detaches = &detaches;
    EXPECT_EQ(s.so.nsockets, 3);
    s.kern.procRemove(&tp.p);
  }
  // Checked after the block, since the stack's destructor runs at its closing brace: two sockets
  // with descriptors and one without.
  EXPECT_EQ(detaches, 3);
}

}  // namespace
}  // namespace netstack::test
