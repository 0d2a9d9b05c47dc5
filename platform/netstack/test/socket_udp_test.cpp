// The socket layer over the stack's own UDP, through the loopback.
#include "inet_fixture.h"

namespace netstack::test {
namespace {

constexpr uint16_t kPortA = 4000, kPortB = 4001;
constexpr int kEdestaddrreq = 39, kEafnosupport = 47;

class SocketsOverUdp : public Net {
 protected:
  void SetUp() override {
    Net::SetUp();
    // A blocked process that nothing wakes fails the test instead of hanging it.
    h.onPend = [this](proc*) {
      if (h.pends > 1000) throw std::runtime_error("a sleep nothing ends");
    };
  }
  void clockWhileBlocked() {
    h.onPend = [this](proc* p) {
      while (p->p_wchan && st.kern.ticks < 1000) st.kern.softclock(1);
    };
  }
  int recvInto(int fd, int len, int flags, int* got, Bytes* data) {
    Bytes buf(static_cast<size_t>(len) + 1);
    sockaddr_in from{};
    int fromlen = sizeof from;
    int error = st.so.sys_recvfrom(&pr, fd, buf.data(), len, flags, reinterpret_cast<sockaddr*>(&from),
                                   &fromlen, got);
    *data = Bytes(buf.begin(), buf.begin() + std::max(*got, 0));
    return error;
  }
  static fd_set setOf(int fd) {
    fd_set s{};
    s.fds_bits[fd / 32] |= 1u << (fd % 32);
    return s;
  }
};

TEST_F(SocketsOverUdp, DatagramsOverTheLoopbackWholeOrTruncated) {
  struct Row {
    const char* what;
    int send, recvLen, flags;
    int sendError, recvError, got, left;
  } rows[] = {
      {"fits", 300, 400, 0, 0, 0, 300, 0},
      {"the whole send buffer", int(udp_sendspace), int(udp_sendspace), 0, 0, 0, int(udp_sendspace), 0},
      {"past the send buffer", int(udp_sendspace) + 1, 10000, MSG_DONTWAIT, kEmsgsize, kEwouldblock, 0, 0},
      {"short buffer drops the rest", 300, 100, 0, 0, 0, 100, 0},
      {"peek keeps it", 300, 100, MSG_PEEK, 0, 0, 100, 1},
  };
  for (const Row& r : rows) {
    int a = udpSocket(INADDR_LOOPBACK, kPortA);
    int b = udpSocket(INADDR_LOOPBACK, kPortB);
    EXPECT_EQ(sendto(a, pattern(static_cast<size_t>(r.send)), INADDR_LOOPBACK, kPortB), r.sendError) << r.what;
    int got = -1;
    Bytes data;
    EXPECT_EQ(recvInto(b, r.recvLen, r.flags, &got, &data), r.recvError) << r.what;
    EXPECT_EQ(got, r.got) << r.what;
    Bytes want = pattern(static_cast<size_t>(r.got));
    EXPECT_EQ(data, want) << r.what;
    socket* so = st.kern.getfile(&pr, b)->f_data;
    int records = 0;
    for (mbuf* m = so->so_rcv.sb_mb; m; m = m->m_nextpkt) ++records;
    EXPECT_EQ(records, r.left) << r.what;
    st.so.sys_close(&pr, a);
    st.so.sys_close(&pr, b);
  }
  EXPECT_EQ(h.pends, 0);
}

TEST_F(SocketsOverUdp, ABlockingReceiveSleepsUntilTheLoopbackDeliversIt) {
  int a = udpSocket(INADDR_LOOPBACK, kPortA);
  int b = udpSocket(INADDR_LOOPBACK, kPortB);
  h.onPend = [&](proc* p) {
    if (h.pends == 1) sendto(a, pattern(64), INADDR_LOOPBACK, kPortB);
    EXPECT_EQ(p->p_wchan, nullptr) << "the arrival did not wake the receiver";
  };
  int got = -1;
  Bytes data;
  EXPECT_EQ(recvInto(b, 100, 0, &got, &data), 0);
  EXPECT_EQ(data, pattern(64));
  EXPECT_EQ(h.pends, 1);
}

TEST_F(SocketsOverUdp, SelectWakesOnALoopedDatagramOrTimesOut) {
  int a = udpSocket(INADDR_LOOPBACK, kPortA);
  int b = udpSocket(INADDR_LOOPBACK, kPortB);
  h.onPend = [&](proc* p) {
    if (h.pends == 1) sendto(a, pattern(8), INADDR_LOOPBACK, kPortB);
    EXPECT_EQ(p->p_wchan, nullptr) << "the arrival did not wake the select";
  };
  fd_set in = setOf(b);
  int n = -1;
  ASSERT_EQ(st.so.sys_select(&pr, b + 1, &in, nullptr, nullptr, nullptr, &n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(in.fds_bits[0], setOf(b).fds_bits[0]);
  Bytes got;
  ASSERT_EQ(recv(b, &got), 0);

  clockWhileBlocked();
  timeval tv{0, 200000};
  in = setOf(b);
  ASSERT_EQ(st.so.sys_select(&pr, b + 1, &in, nullptr, nullptr, &tv, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(in.fds_bits[0], 0u);
  EXPECT_EQ(st.kern.ticks, 2u);
}

TEST_F(SocketsOverUdp, AConnectedUdpSocketReconnectsAndDisconnects) {
  int a = udpSocket(INADDR_LOOPBACK, kPortA);
  int b = udpSocket(INADDR_LOOPBACK, kPortB);
  ASSERT_EQ(connect(a, INADDR_LOOPBACK, 5000), 0);
  EXPECT_EQ(connect(a, INADDR_LOOPBACK, kPortB), 0);
  EXPECT_EQ(pcbOf(a)->inp_fport, kPortB);
  EXPECT_EQ(sendto(a, pattern(10), INADDR_LOOPBACK, kPortB), kEisconn);
  int sent = -1;
  Bytes d = pattern(12);
  ASSERT_EQ(st.so.sys_write(&pr, a, d.data(), 12, &sent), 0);
  Bytes got;
  ASSERT_EQ(recv(b, &got), 0);
  EXPECT_EQ(got, d);

  sockaddr unspec{};
  unspec.sa_family = AF_UNSPEC;
  ASSERT_EQ(st.so.sys_connect(&pr, a, &unspec, 16, 0), 0);
  EXPECT_EQ(pcbOf(a)->inp_faddr, INADDR_ANY);
  EXPECT_EQ(st.so.sys_write(&pr, a, d.data(), 12, &sent), kEdestaddrreq);
  EXPECT_EQ(sendto(a, pattern(10), INADDR_LOOPBACK, kPortB), 0);
  ASSERT_EQ(recv(b, &got), 0);
  EXPECT_EQ(got, pattern(10));
  // Any other family is still refused.
  sockaddr other{};
  other.sa_family = 7;
  EXPECT_EQ(st.so.sys_connect(&pr, a, &other, 16, 0), kEafnosupport);
}

TEST(SocketsOverUdpEnd, TheStacksEndFreesTheSocketsStillOpen) {
  InetHost host;
  {
    filedesc fds{};
    proc p{};
    p.p_fd = &fds;
    Stack s{host};
    ASSERT_TRUE(s.init());
    ifnet* lo = s.in.loopattach();
    ASSERT_EQ(s.in.in_control(SIOCALIFADDR, INADDR_LOOPBACK, lo), 0);
    s.kern.procInsert(&p);
    host.current = &p;
    int fd;
    ASSERT_EQ(s.so.sys_socket(&p, AF_INET, SOCK_DGRAM, 0, &fd), 0);
    sockaddr_in sin = make_sin(INADDR_LOOPBACK, kPortA);
    ASSERT_EQ(s.so.sys_bind(&p, fd, reinterpret_cast<const sockaddr*>(&sin), 16), 0);
    int fd2;
    ASSERT_EQ(s.so.sys_socket(&p, AF_INET, SOCK_DGRAM, 0, &fd2), 0);
    int n;
    ASSERT_EQ(s.so.sys_sendto(&p, fd2, pattern(20).data(), 20, 0, reinterpret_cast<const sockaddr*>(&sin), 16, 0,
                              &n),
              0);
    socket* bare;
    ASSERT_EQ(s.so.socreate(AF_INET, &bare, SOCK_DGRAM, 0, &p), 0);
    EXPECT_EQ(s.so.nsockets, 3);
    s.kern.procRemove(&p);
  }
  EXPECT_EQ(host.outstanding, 0);
}

}  // namespace
}  // namespace netstack::test
