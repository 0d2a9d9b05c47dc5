// Listen queues and accept through a small connection protocol of the test's
// own (connections arrive when the test says so), and the stream paths of
// send and receive a connection protocol depends on.
#include "socket_fixture.h"

#include <cstring>

namespace netstack::test {
namespace {

// Names the test's own domain: SetUp registers it under this number and sys_socket asks for it.
constexpr int AF_CONN = 31;

// A connection's far end, as the protocol would learn it from the wire.
struct ConnPcb {
  sockaddr_in peer{};
  // Counts the socket layer's reports that a reader has taken data; the stream tests use it to see
  // when a report came.
  int rcvds = 0;
};
ConnPcb* connOf(socket* so) { return static_cast<ConnPcb*>(so->so_pcb); }

namespace connproto {
// Buffer sizes already set are kept, which is how a queued connection can retain its listener's
// sizes; only a socket without any gets the defaults.
int attach(Stack& st, socket* so, int, proc*) {
  if (!so->so_snd.sb_hiwat)
    if (int error = st.so.soreserve(so, test_sndspace, test_rcvspace)) return error;
  so->so_pcb = new ConnPcb;
  return 0;
}
// The pointer is cleared so that a later abort can tell that the connection was already dropped.
int detach(Stack&, socket* so) {
  delete connOf(so);
  so->so_pcb = nullptr;
  return 0;
}
int listen(Stack&, socket*, proc*) { return 0; }
int accept(Stack&, socket* so, sockaddr_in* nam) {
  *nam = connOf(so)->peer;
  return 0;
}
int rcvd(Stack&, socket* so, int) {
  ++connOf(so)->rcvds;
  return 0;
}
// Drops the connection and frees the socket once nobody holds it; one
// already dropped is no longer the protocol's.
int abort(Stack& st, socket* so) {
  if (!so->so_pcb) return err::INVAL;
  st.so.soisdisconnected(so);
  delete connOf(so);
  so->so_pcb = nullptr;
  // Comes last because the socket may be gone afterwards.
  st.so.sofree(so);
  return 0;
}
// Discards the data but still frees both chains, as the protocol owns what it is handed.
int send(Stack& st, socket*, int, mbuf* m, const sockaddr_in*, mbuf* control, proc*) {
  st.mb.m_freem(m);
  st.mb.m_freem(control);
  return 0;
}
// Filled by position. The null slots are bind, connect, disconnect, shutdown and the two address
// requests, so a test must not drive this protocol into them.
const pr_usrreqs usrreqs = {attach, detach, nullptr, nullptr, nullptr, listen, accept,
                            nullptr, rcvd,  send,   abort,   nullptr, nullptr};
// PR_WANTRCVD asks the socket layer to call rcvd after reads; without it the counts in ConnPcb
// would stay 0.
const protosw protosws[] = {{SOCK_STREAM, nullptr, TEST_STREAM_PROTO, PR_CONNREQUIRED | PR_WANTRCVD, nullptr,
                             nullptr, nullptr, nullptr, nullptr, &usrreqs}};
}  // namespace connproto

class AcceptTest : public SocketFixture {
 protected:
  void SetUp() override {
    SocketFixture::SetUp();
    connDomain.dom_family = AF_CONN;
    connDomain.dom_name = "conn";
    connDomain.dom_protosw = connproto::protosws;
    // One past the single entry.
    connDomain.dom_protoswNPROTOSW = connproto::protosws + 1;
    st.so.domainAdd(&connDomain);
  }
  // A listening descriptor with the given backlog.
  int listener(int backlog = 5) {
    int fd = -1;
    EXPECT_EQ(st.so.sys_socket(&tp.p, AF_CONN, SOCK_STREAM, 0, &fd), 0);
    EXPECT_EQ(st.so.sys_listen(&tp.p, fd, backlog), 0);
    return fd;
  }
  // A connection arriving from 10.0.0.<n>:<2000 + n>: incomplete, or completed at once.
  socket* arrive(socket* head, int n, bool completed) {
    socket* so = st.so.sonewconn(head, completed ? SS_ISCONNECTED : 0);
    if (so) connOf(so)->peer = make_sin(0x0A000000u + static_cast<uint32_t>(n), static_cast<uint16_t>(2000 + n));
    return so;
  }
  // Walks the links themselves, so that the result can be checked against the listener's own
  // counters.
  static int queued(const socket* first) {
    int n = 0;
    for (const socket* so = first; so; so = so->so_list) ++n;
    return n;
  }
  // The connection protocol's dropping of a connection (a reset from the peer).
  void reset(socket* so) {
    // The error is stored before the disconnect, so whoever that wakes can see it. Detach clears
    // the control block before sofree, and a socket still on a listener's queue outlives that
    // call.
    so->so_error = err::CONNRESET;
    st.so.soisdisconnected(so);
    connproto::detach(st, so);
    st.so.sofree(so);
  }
  int accept(int fd, int* newfd, sockaddr_in* peer = nullptr, int* len = nullptr) {
    return st.so.sys_accept(&tp.p, fd, reinterpret_cast<sockaddr*>(peer), len, newfd);
  }
  // The stack is given this object's address, so it is a member that lasts as long as the fixture.
  domain connDomain{};
};

TEST_F(AcceptTest, TheQueuesTakeHalfAgainTheBacklogCountingBothKinds) {
  struct Row {
    int backlog;
    int taken;  // arrivals before the first refusal
  } rows[] = {{0, 1}, {1, 2}, {2, 4}, {5, 8}, {-1, SOMAXCONN * 3 / 2 + 1}};
  // Arrivals are taken until the total exceeds backlog * 3 / 2 in integers: for 5 the limit is 7
  // and the eighth is the last one taken; for 0 one still gets in. A negative backlog counts as
  // SOMAXCONN.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.backlog);
    int fd = listener(r.backlog);
    socket* head = sockAt(fd);
    int taken = 0;
    // Alternate incomplete and completed ones: both count against the limit.
    while (taken < 1000 && arrive(head, taken, taken % 2 == 1)) ++taken;
    EXPECT_EQ(taken, r.taken);
    EXPECT_EQ(head->so_qlen + head->so_incqlen, r.taken);
    EXPECT_EQ(queued(head->so_comp), head->so_qlen);
    EXPECT_EQ(queued(head->so_incomp), head->so_incqlen);
    // Completing one moves it between the queues without making room.
    if (head->so_incomp) {
      st.so.soisconnected(head->so_incomp);
      EXPECT_EQ(arrive(head, 999, false), nullptr);
    }
    EXPECT_EQ(st.so.sys_close(&tp.p, fd), 0);
    // The close must also have freed the connections still queued, or they would show here and
    // upset the next row.
    EXPECT_EQ(st.so.nsockets, 0);
  }
}

TEST_F(AcceptTest, ANewConnectionIsTheListenersKindButBlockingAndWithoutADescriptor) {
  int fd = listener();
  socket* head = sockAt(fd);
  int on = 1;
  ASSERT_EQ(st.so.sys_setsockopt(&tp.p, fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on), 0);
  int big = 6000;
  ASSERT_EQ(st.so.sys_setsockopt(&tp.p, fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big), 0);
  ASSERT_EQ(st.so.sys_ioctl(&tp.p, fd, FIONBIO, &on), 0);
  // An arbitrary mark, used only to see that the new socket inherits it.
  head->so_route = 0x55;
  socket* so = arrive(head, 1, true);
  ASSERT_NE(so, nullptr);
  EXPECT_EQ(so->so_proto, head->so_proto);
  EXPECT_EQ(so->so_uid, tp.cred.cr_uid);
  // An exact comparison: the keepalive option is inherited, while the listener's mark of accepting
  // connections is not.
  EXPECT_EQ(so->so_options, SO_KEEPALIVE);
  EXPECT_EQ(so->so_rcv.sb_hiwat, 6000u);
  EXPECT_EQ(so->so_route, 0x55u);
  // Exact again, so a non-blocking flag copied from the listener would fail here. SS_NOFDREF stays
  // until accept gives the socket a descriptor.
  EXPECT_EQ(so->so_state, SS_NOFDREF | SS_ISCONNECTED);
  EXPECT_EQ(so->so_head, head);

  int nfd = -1;
  ASSERT_EQ(accept(fd, &nfd), 0);
  EXPECT_EQ(sockAt(nfd), so);
  EXPECT_EQ(so->so_state & (SS_NOFDREF | SS_NBIO), 0);
  EXPECT_EQ(so->so_head, nullptr);
  int fl = -1;
  ASSERT_EQ(st.so.sys_fcntl(&tp.p, nfd, F_GETFL, 0, &fl), 0);
  EXPECT_EQ(fl & O_NONBLOCK, 0);
  EXPECT_EQ(head->so_qlen, 0);
}

TEST_F(AcceptTest, AcceptRefusesWhatItCannotServe) {
  int plain = -1;
  ASSERT_EQ(st.so.sys_socket(&tp.p, AF_CONN, SOCK_STREAM, 0, &plain), 0);
  int fd = listener();
  socket* head = sockAt(fd);
  int on = 1;
  ASSERT_EQ(st.so.sys_ioctl(&tp.p, fd, FIONBIO, &on), 0);
  ASSERT_NE(arrive(head, 1, false), nullptr);  // incomplete: nothing to accept yet
  sockaddr_in peer{};
  int len = -1;
  struct Row {
    const char* what;
    int fd;
    sockaddr_in* name;
    int* len;
    int error;
  } rows[] = {
      {"not listening", plain, nullptr, nullptr, err::INVAL},
      {"no descriptor", 17, nullptr, nullptr, err::BADF},
      {"negative room", fd, &peer, &len, err::INVAL},
      {"non-blocking, only an incomplete one", fd, nullptr, nullptr, err::WOULDBLOCK},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Starts at a value no row expects, so the -1 below proves that each failure wrote it.
    int nfd = 7;
    EXPECT_EQ(accept(r.fd, &nfd, r.name, r.len), r.error);
    EXPECT_EQ(nfd, -1);
  }
  // No row may have slept, used up the incomplete connection or kept a file: the two open files
  // are the plain socket and the listener.
  EXPECT_EQ(host.pends, 0);
  EXPECT_EQ(head->so_incqlen, 1);
  EXPECT_EQ(st.kern.nfiles, 2);
}

TEST_F(AcceptTest, ABlockingAcceptSleepsUntilAConnectionCompletes) {
  int fd = listener();
  socket* head = sockAt(fd);
  socket* so = arrive(head, 4, false);
  ASSERT_NE(so, nullptr);
  // The hook runs where the process would sleep. Completing the connection there must clear the
  // wait channel, which shows that the wakeup reached this sleeper.
  host.onPend = [&](proc* p) {
    EXPECT_EQ(p->p_wchan, &head->so_timeo);
    st.so.soisconnected(so);
    EXPECT_EQ(p->p_wchan, nullptr);
  };
  int nfd = -1;
  sockaddr_in peer{};
  int len = sizeof peer;
  ASSERT_EQ(accept(fd, &nfd, &peer, &len), 0);
  EXPECT_EQ(host.pends, 1);
  EXPECT_EQ(sockAt(nfd), so);
  EXPECT_EQ(len, 16);
  EXPECT_EQ(sin_addr_of(peer), 0x0A000004u);
  EXPECT_EQ(sin_port_of(peer), 2004);
  EXPECT_EQ(head->so_incqlen + head->so_qlen, 0);
}

TEST_F(AcceptTest, ThePeersAddressIsCutToTheCallersRoom) {
  int fd = listener();
  socket* head = sockAt(fd);
  const sockaddr_in whole = make_sin(0x0A000009, 2009);
  // Covers an exact fit, two cuts, no room and more than enough. The length comes back as the
  // smaller of the room and 16, so room 40 returns 16 and room 8 returns 8.
  for (int room : {16, 8, 2, 0, 40}) {
    SCOPED_TRACE(room);
    ASSERT_NE(arrive(head, 9, true), nullptr);
    uint8_t buf[40];
    // The filler exposes any byte written past the reported length.
    std::memset(buf, 0xEE, sizeof buf);
    int len = room, nfd = -1;
    ASSERT_EQ(st.so.sys_accept(&tp.p, fd, reinterpret_cast<sockaddr*>(buf), &len, &nfd), 0);
    const int want = room < 16 ? room : 16;
    EXPECT_EQ(len, want);
    EXPECT_EQ(std::memcmp(buf, &whole, static_cast<size_t>(want)), 0);
    for (int i = want; i < 40; ++i) EXPECT_EQ(buf[i], 0xEE) << i;
  }
}

TEST_F(AcceptTest, AConnectionResetWhileQueuedIsAbortedAndFreed) {
  int fd = listener();
  socket* head = sockAt(fd);
  socket* gone = arrive(head, 1, true);
  socket* live = arrive(head, 2, true);
  ASSERT_NE(live, nullptr);
  reset(gone);
  // The listener and both connections.
  EXPECT_EQ(st.so.nsockets, 3);  // waits on the queue for accept to see it
  int nfd = -1;
  // Accept takes the oldest entry, finds it dropped and reports that. It must free the socket and
  // give back the descriptor, leaving one file, and the next call must reach the live connection.
  EXPECT_EQ(accept(fd, &nfd), err::CONNABORTED);
  EXPECT_EQ(nfd, -1);
  EXPECT_EQ(st.so.nsockets, 2);
  EXPECT_EQ(st.kern.nfiles, 1);
  ASSERT_EQ(accept(fd, &nfd), 0);
  EXPECT_EQ(sockAt(nfd), live);
}

TEST_F(AcceptTest, ClosingTheListenerFreesEveryQueuedConnection) {
  int fd = listener();
  socket* head = sockAt(fd);
  ASSERT_NE(arrive(head, 1, false), nullptr);
  ASSERT_NE(arrive(head, 2, true), nullptr);
  // This one has no control block left, so abort refuses it and the close has to free it all the
  // same.
  reset(arrive(head, 3, true));  // dropped by the protocol, still queued
  EXPECT_EQ(st.so.nsockets, 4);
  EXPECT_EQ(st.so.sys_close(&tp.p, fd), 0);
  EXPECT_EQ(st.so.nsockets, 0);
}

TEST_F(AcceptTest, AListenerShutForInputEndsAWaitingAccept) {
  int fd = listener();
  socket* head = sockAt(fd);
  // Shuts the listener while accept sleeps; the single pend shows that accept woke and gave up
  // instead of sleeping again.
  host.onPend = [&](proc*) { st.so.socantrcvmore(head); };
  int nfd = -1;
  EXPECT_EQ(accept(fd, &nfd), err::CONNABORTED);
  EXPECT_EQ(host.pends, 1);
  // An application that dies while its proxy waits in accept ends it too.
  host.onPend = [&](proc* p) { p->p_flag |= P_WEXIT; };
  int other = listener();
  EXPECT_EQ(accept(other, &nfd), err::INTR);
  // Cleared so that the process is not still marked as exiting when the fixture is torn down.
  tp.p.p_flag &= ~P_WEXIT;
}

// ---- the stream paths a connection protocol relies on

class StreamPaths : public AcceptTest {
 protected:
  // A connected socket of the connection protocol, bytes queued for reading.
  void SetUp() override {
    AcceptTest::SetUp();
    int fd = listener();
    ASSERT_NE(arrive(sockAt(fd), 1, true), nullptr);
    ASSERT_EQ(accept(fd, &cfd), 0);
    so = sockAt(cfd);
  }
  // Skips the first offset bytes of the ramp, so that successive deliveries join into one unbroken
  // pattern.
  void deliver(int n, int offset = 0) {
    std::vector<uint8_t> d = ramp(offset + n);
    mbuf* m = st.mb.m_devget(d.data() + offset, n, nullptr);
    ASSERT_NE(m, nullptr);
    st.so.sbappend(&so->so_rcv, m);
    st.so.sorwakeup(so);
  }
  // The vector is cut to the count received, so one comparison checks both length and contents.
  int read(std::vector<uint8_t>* out, int len, int flags) {
    out->assign(static_cast<size_t>(len), 0);
    int got = 0;
    int error = st.so.sys_recvfrom(&tp.p, cfd, out->data(), len, flags, nullptr, nullptr, &got);
    out->resize(static_cast<size_t>(got));
    return error;
  }
  int cfd = -1;
  socket* so = nullptr;
};

TEST_F(StreamPaths, AWaitAllReadLargerThanTheBufferOpensTheWindowBeforeEachWait) {
  // 3000 bytes more than the buffer holds, so the read must drain it and then sleep once for the
  // rest.
  const int total = static_cast<int>(test_rcvspace) + 3000;
  deliver(static_cast<int>(test_rcvspace));
  int rcvdsAtPend = -1;
  host.onPend = [&](proc*) {
    // Recorded before the new bytes arrive, so that it counts only reports made ahead of the
    // sleep.
    rcvdsAtPend = connOf(so)->rcvds;
    deliver(3000, static_cast<int>(test_rcvspace));
  };
  std::vector<uint8_t> got;
  ASSERT_EQ(read(&got, total, MSG_WAITALL), 0);
  EXPECT_EQ(got, ramp(total));
  EXPECT_EQ(host.pends, 1);
  // The protocol heard of the emptied buffer before the sleep: a peer
  // waiting for window would otherwise never send the rest.
  EXPECT_EQ(rcvdsAtPend, 1);
}

TEST_F(StreamPaths, APeekNeverWaitsForMoreAndLeavesTheBytes) {
  deliver(100);
  std::vector<uint8_t> got;
  // Asks for more than is queued with MSG_WAITALL set; the peek must still return the 100 bytes
  // present without sleeping.
  ASSERT_EQ(read(&got, static_cast<int>(test_rcvspace) + 10, MSG_PEEK | MSG_WAITALL), 0);
  EXPECT_EQ(got, ramp(100));
  EXPECT_EQ(host.pends, 0);
  EXPECT_EQ(so->so_rcv.sb_cc, 100u);
  // A peek removes nothing, so there is no freed space to report.
  EXPECT_EQ(connOf(so)->rcvds, 0);
}

TEST_F(StreamPaths, TheEndOfInputAndTheSocketsErrorComeAfterTheBytes) {
  deliver(50);
  // With 50 bytes queued, the reads give 30, then 20, then the error. The error is reported once,
  // so the read after it sees the plain end of input.
  so->so_error = err::CONNRESET;
  st.so.soisdisconnected(so);
  std::vector<uint8_t> got;
  EXPECT_EQ(read(&got, 30, 0), 0);
  EXPECT_EQ(got.size(), 30u);
  EXPECT_EQ(read(&got, 100, 0), 0);
  EXPECT_EQ(got.size(), 20u);
  EXPECT_EQ(read(&got, 100, 0), err::CONNRESET);
  EXPECT_EQ(read(&got, 100, 0), 0);  // then the end: 0 bytes
  EXPECT_TRUE(got.empty());
  int sent = 0;
  const uint8_t byte = 1;
  EXPECT_EQ(st.so.sys_write(&tp.p, cfd, &byte, 1, &sent), err::PIPE);
}

}  // namespace
}  // namespace netstack::test
