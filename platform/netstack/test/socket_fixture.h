// A stack with one process and a tiny datagram protocol of its own (atomic,
// with addresses): a send appends the datagram, with the sender's address,
// to the receive buffer of the peer socket the test names, or, while the
// sender holds its output, to the sender's own send buffer.
#pragma once

#include "netstack/stack.h"


#include "fake_host.h"

#include <gtest/gtest.h>

#include <vector>

namespace netstack::test {

constexpr int AF_TEST = 30;
constexpr int TEST_PROTO = 77, TEST_STREAM_PROTO = 78;
constexpr uint32_t test_sndspace = 4096, test_rcvspace = 8192;

struct TestPcb {
  socket* peer = nullptr;  // where sends go when no other is named
  sockaddr_in local{};
  sockaddr_in remote{};
  bool holdOutput = false;     // sends stay in the sender's send buffer
  uint32_t lastRoute = 0;      // route word of the latest packet
  bool lastHadAddr = false;    // the latest send named a destination
  int sends = 0;
  int rcvds = 0;               // reads the protocol was told of
  int* detaches = nullptr;     // counted on detach
};

inline TestPcb* pcbOf(socket* so) { return static_cast<TestPcb*>(so->so_pcb); }

namespace testproto {
inline int attach(Stack& st, socket* so, int, proc*) {
  if (int error = st.so.soreserve(so, test_sndspace, test_rcvspace)) return error;
  so->so_pcb = new TestPcb;
  return 0;
}
inline int detach(Stack&, socket* so) {
  TestPcb* pcb = pcbOf(so);
  if (pcb->detaches) ++*pcb->detaches;
  delete pcb;
  so->so_pcb = nullptr;
  return 0;
}
inline int bind(Stack&, socket* so, const sockaddr_in* nam, proc*) {
  pcbOf(so)->local = *nam;
  return 0;
}
inline int connect(Stack& st, socket* so, const sockaddr_in* nam, proc*) {
  pcbOf(so)->remote = *nam;
  st.so.soisconnected(so);
  return 0;
}
inline int disconnect(Stack&, socket* so) {
  pcbOf(so)->remote = sockaddr_in{};
  so->so_state &= ~SS_ISCONNECTED;
  return 0;
}
inline int shutdown(Stack& st, socket* so) {
  st.so.socantsendmore(so);
  return 0;
}
inline int send(Stack& st, socket* so, int, mbuf* m, const sockaddr_in* to, mbuf* control, proc*) {
  TestPcb* pcb = pcbOf(so);
  ++pcb->sends;
  pcb->lastRoute = m->m_route;
  pcb->lastHadAddr = to != nullptr;
  if (control) st.mb.m_freem(control);
  if (pcb->holdOutput) {
    st.so.sbappendrecord(&so->so_snd, m);
    return 0;
  }
  socket* peer = pcb->peer;
  if (!peer) {
    st.mb.m_freem(m);
    return 0;
  }
  if (so->so_proto->pr_type == SOCK_STREAM) {
    st.so.sbappend(&peer->so_rcv, m);
  } else if (!st.so.sbappendaddr(&peer->so_rcv, &pcb->local, m, nullptr)) {
    st.mb.m_freem(m);
    return err::NOBUFS;
  }
  st.so.sorwakeup(peer);
  return 0;
}
inline int sockaddr(Stack&, socket* so, sockaddr_in* out) {
  *out = pcbOf(so)->local;
  return 0;
}
inline int peeraddr(Stack&, socket* so, sockaddr_in* out) {
  *out = pcbOf(so)->remote;
  return 0;
}
inline int notsupp(Stack&, socket*, proc*) { return err::OPNOTSUPP; }
inline int rcvd(Stack&, socket* so, int) {
  ++pcbOf(so)->rcvds;
  return 0;
}

inline const pr_usrreqs usrreqs = {attach,   detach, bind, connect, disconnect, notsupp,  nullptr,
                                   shutdown, rcvd,   send, nullptr, sockaddr,   peeraddr};
// The datagram protocol, a stream one (its sends appended to the peer's
// bytes), and two raw entries: one of its own number and the wildcard.
inline const protosw protosws[] = {
    {SOCK_DGRAM, nullptr, TEST_PROTO, PR_ATOMIC | PR_ADDR, nullptr, nullptr, nullptr, nullptr, nullptr, &usrreqs},
    {SOCK_STREAM, nullptr, TEST_STREAM_PROTO, PR_CONNREQUIRED | PR_WANTRCVD, nullptr, nullptr, nullptr, nullptr,
     nullptr, &usrreqs},
    {SOCK_RAW, nullptr, 5, PR_ATOMIC | PR_ADDR, nullptr, nullptr, nullptr, nullptr, nullptr, &usrreqs},
    {SOCK_RAW, nullptr, 0, PR_ATOMIC | PR_ADDR, nullptr, nullptr, nullptr, nullptr, nullptr, &usrreqs},
};
}  // namespace testproto

// One stack process: its credential, descriptor table and limits.
struct TestProc {
  explicit TestProc(uint32_t uid) {
    cred.cr_uid = uid;
    cred.cr_ngroups = 1;
    cred.cr_ref = 1;
    pcred_.pc_ucred = &cred;
    pcred_.p_refcnt = 1;
    for (auto& r : limits.pl_rlimit) r = {RLIM_INFINITY, RLIM_INFINITY};
    limits.pl_rlimit[RLIMIT_NOFILE] = {maxfiles, maxfiles};
    limits.p_refcnt = 1;
    p.p_cred = &pcred_;
    p.p_fd = &fd;
    p.p_limit = &limits;
    p.p_pgrp = &pg;
    pg.pg_session = &sess;
  }
  proc p{};
  ucred cred{};
  pcred pcred_{};
  filedesc fd{};
  plimit limits{};
  pgrp pg{};
  session sess{};
};

class SocketFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(st.init());
    testDomain.dom_family = AF_TEST;
    testDomain.dom_name = "test";
    testDomain.dom_protosw = testproto::protosws;
    testDomain.dom_protoswNPROTOSW = testproto::protosws + std::size(testproto::protosws);
    st.so.domainAdd(&testDomain);
    st.kern.procInsert(&tp.p);
    host.current = &tp.p;
    // Nothing wakes a sleeper here unless the test says so: fail, don't hang.
    host.onPend = [this](proc*) {
      if (host.pends > 1000) throw std::runtime_error("a sleep nothing ends");
    };
  }
  void TearDown() override { st.kern.procRemove(&tp.p); }

  // A test-protocol socket bound to 10.0.0.<n>:<1000 + n>.
  socket* make(int n) {
    socket* so = nullptr;
    EXPECT_EQ(st.so.socreate(AF_TEST, &so, SOCK_DGRAM, 0, &tp.p), 0);
    sockaddr_in a = make_sin(0x0A000000u + static_cast<uint32_t>(n), static_cast<uint16_t>(1000 + n));
    EXPECT_EQ(st.so.sobind(so, &a, &tp.p), 0);
    return so;
  }
  // A descriptor onto a fresh test-protocol socket.
  int open() {
    int fd = -1;
    EXPECT_EQ(st.so.sys_socket(&tp.p, AF_TEST, SOCK_DGRAM, 0, &fd), 0);
    return fd;
  }
  socket* sockAt(int fd) {
    file* fp = st.kern.getfile(&tp.p, fd);
    return fp ? fp->f_data : nullptr;
  }
  // A datagram of n bytes from s (to its peer, whatever the address).
  static constexpr sockaddr_in kDst = {16, AF_INET, {0x03, 0xEA}, {10, 0, 0, 2}, {}};
  int sendRamp(socket* s, int n, int flags = 0, const sockaddr_in* to = &kDst) {
    std::vector<uint8_t> d = ramp(n);
    int done = 0;
    return st.so.sosend(s, to, d.data(), n, flags, &tp.p, &done);
  }
  static std::vector<uint8_t> ramp(int n) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 1);
    return v;
  }
  // Records queued in a receive buffer.
  static int records(const sockbuf& sb) {
    int n = 0;
    for (const mbuf* m = sb.sb_mb; m; m = m->m_nextpkt) ++n;
    return n;
  }

  // Before the stack: its end still reaches them.
  FakeHost host;
  domain testDomain{};
  TestProc tp{0x10023};
  Stack st{host};
};

}  // namespace netstack::test
