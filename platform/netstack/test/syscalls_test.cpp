#include "socket_fixture.h"

#include <cstring>
#include <functional>

namespace netstack::test {
namespace {

class SyscallsTest : public SocketFixture {
 protected:
  static constexpr int kENOTTY = 25;
  static sockaddr sa(const sockaddr_in& sin) {
    sockaddr s;
    std::memcpy(&s, &sin, sizeof s);
    return s;
  }
  int bindTo(int fd, uint32_t addr, uint16_t port) {
    sockaddr s = sa(make_sin(addr, port));
    return st.so.sys_bind(&tp.p, fd, &s, 16);
  }
  int connectTo(int fd, uint32_t addr, uint16_t port, uint32_t route) {
    sockaddr s = sa(make_sin(addr, port));
    return st.so.sys_connect(&tp.p, fd, &s, 16, route);
  }
  int write(int fd, int n) {
    std::vector<uint8_t> d = ramp(n);
    int sent = -1;
    int error = st.so.sys_write(&tp.p, fd, d.data(), n, &sent);
    if (!error) {
      EXPECT_EQ(sent, n);
    }
    return error;
  }
  int sendto(int fd, int n, const sockaddr* to, uint32_t route) {
    std::vector<uint8_t> d = ramp(n);
    int sent = -1;
    return st.so.sys_sendto(&tp.p, fd, d.data(), n, 0, to, to ? 16 : 0, route, &sent);
  }
  // Two bound descriptors, the first sending to the second.
  void pair(int* a, int* b) {
    *a = open();
    *b = open();
    ASSERT_EQ(bindTo(*a, 0x0A000001, 1001), 0);
    ASSERT_EQ(bindTo(*b, 0x0A000002, 1002), 0);
    pcbOf(sockAt(*a))->peer = sockAt(*b);
  }
  static fd_set setOf(std::initializer_list<int> fds) {
    fd_set s{};
    for (int fd : fds) s.fds_bits[fd / 32] |= 1u << (fd % 32);
    return s;
  }
  static bool has(const fd_set& s, int fd) { return (s.fds_bits[fd / 32] >> (fd % 32)) & 1u; }
  // The clock runs while the process is blocked, up to a limit.
  void clockWhileBlocked() {
    host.onPend = [this](proc* p) {
      while (p->p_wchan && st.kern.ticks < 1000) st.kern.softclock(1);
    };
  }
};

TEST_F(SyscallsTest, ANewSocketTakesTheLowestFreeDescriptor) {
  EXPECT_EQ(open(), 0);
  EXPECT_EQ(open(), 1);
  EXPECT_EQ(open(), 2);
  EXPECT_EQ(st.so.sys_close(&tp.p, 1), 0);
  EXPECT_EQ(open(), 1);
  EXPECT_EQ(st.so.sys_close(&tp.p, 0), 0);
  EXPECT_EQ(st.so.sys_close(&tp.p, 2), 0);
  EXPECT_EQ(open(), 0);
  EXPECT_EQ(open(), 2);
  EXPECT_EQ(open(), 3);
  EXPECT_EQ(st.so.sys_close(&tp.p, 3), 0);
  EXPECT_EQ(st.so.sys_close(&tp.p, 3), err::BADF);
  EXPECT_EQ(st.so.nsockets, 3);
}

TEST_F(SyscallsTest, ASocketWithoutADescriptorIsNotKept) {
  tp.limits.pl_rlimit[RLIMIT_NOFILE] = {2, 2};
  EXPECT_EQ(open(), 0);
  EXPECT_EQ(open(), 1);
  int fd = -1;
  EXPECT_EQ(st.so.sys_socket(&tp.p, AF_TEST, SOCK_DGRAM, 0, &fd), err::MFILE);
  EXPECT_EQ(st.so.nsockets, 2);
  EXPECT_EQ(st.so.sys_socket(&tp.p, 99, SOCK_DGRAM, 0, &fd), err::AFNOSUPPORT);
  EXPECT_EQ(st.kern.nfiles, 2);
}

TEST_F(SyscallsTest, BadArgumentsAreRefusedAndLoseNothing) {
  int s, peer;
  pair(&s, &peer);
  ASSERT_EQ(connectTo(s, 0x0A000002, 1002, 0x11), 0);
  pcbOf(sockAt(peer))->peer = sockAt(s);
  ASSERT_EQ(sendto(peer, 30, nullptr, 0), err::DESTADDRREQ);
  sockaddr to = sa(make_sin(0x0A000001, 1001));
  ASSERT_EQ(sendto(peer, 30, &to, 0), 0);  // one datagram waits at s

  int other;
  file* notSocket;
  ASSERT_EQ(st.kern.falloc(&tp.p, &notSocket, &other), 0);

  sockaddr good = sa(make_sin(0x0A000005, 1005));
  sockaddr wrongFamily = good;
  wrongFamily.sa_family = 7;
  uint8_t buf[64];
  int n, len = 16;
  int32_t one = 1;
  fd_set withBad = setOf({s, 57});
  struct Row {
    const char* what;
    std::function<int()> call;
    int error;
  } rows[] = {
      {"bind without an address", [&] { return st.so.sys_bind(&tp.p, s, nullptr, 16); }, err::INVAL},
      {"bind with 15 bytes", [&] { return st.so.sys_bind(&tp.p, s, &good, 15); }, err::INVAL},
      {"bind with 0 bytes", [&] { return st.so.sys_bind(&tp.p, s, &good, 0); }, err::INVAL},
      {"bind of another family", [&] { return st.so.sys_bind(&tp.p, s, &wrongFamily, 16); }, err::AFNOSUPPORT},
      {"connect with 17 bytes", [&] { return st.so.sys_connect(&tp.p, s, &good, 17, 0x99); }, err::INVAL},
      {"connect of another family", [&] { return st.so.sys_connect(&tp.p, s, &wrongFamily, 16, 0x99); },
       err::AFNOSUPPORT},
      {"sendto with 15 bytes",
       [&] { return st.so.sys_sendto(&tp.p, s, buf, 4, 0, &good, 15, 0x99, &n); }, err::INVAL},
      {"sendto of another family",
       [&] { return st.so.sys_sendto(&tp.p, s, buf, 4, 0, &wrongFamily, 16, 0x99, &n); }, err::AFNOSUPPORT},
      {"sendto a closed descriptor", [&] { return st.so.sys_sendto(&tp.p, 57, buf, 4, 0, &good, 16, 0, &n); },
       err::BADF},
      {"recvfrom a negative descriptor",
       [&] { return st.so.sys_recvfrom(&tp.p, -1, buf, 4, 0, nullptr, nullptr, &n); }, err::BADF},
      {"read past the table", [&] { return st.so.sys_read(&tp.p, 5000, buf, 4, &n); }, err::BADF},
      {"bind on a file that is no socket", [&] { return st.so.sys_bind(&tp.p, other, &good, 16); },
       err::NOTSOCK},
      {"getsockname without room", [&] { return st.so.sys_getsockname(&tp.p, s, nullptr, &len); }, err::INVAL},
      {"setsockopt of a negative length",
       [&] { return st.so.sys_setsockopt(&tp.p, s, SOL_SOCKET, SO_DEBUG, &one, -1); }, err::INVAL},
      {"select past the set size",
       [&] { return st.so.sys_select(&tp.p, kFdSetSize + 1, &withBad, nullptr, nullptr, nullptr, &n); },
       err::INVAL},
      {"select of a closed descriptor",
       [&] { return st.so.sys_select(&tp.p, 64, &withBad, nullptr, nullptr, nullptr, &n); }, err::BADF},
      {"select of a negative time-out",
       [&] {
         fd_set in = setOf({s});
         timeval tv{0, -5};
         return st.so.sys_select(&tp.p, 64, &in, nullptr, nullptr, &tv, &n);
       },
       err::INVAL},
      {"shutdown of no direction", [&] { return st.so.sys_shutdown(&tp.p, s, 7); }, err::INVAL},
      {"fcntl of another command", [&] { return st.so.sys_fcntl(&tp.p, s, 6, 1, &n); }, err::INVAL},
      {"ioctl of another request", [&] { return st.so.sys_ioctl(&tp.p, s, 0x40087468, buf); }, kENOTTY},
      {"close of a closed descriptor", [&] { return st.so.sys_close(&tp.p, 99); }, err::BADF},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.call(), r.error) << r.what;
    socket* so = sockAt(s);
    ASSERT_NE(so, nullptr) << r.what;
    EXPECT_EQ(sin_addr_of(pcbOf(so)->local), 0x0A000001u) << r.what;
    EXPECT_EQ(sin_addr_of(pcbOf(so)->remote), 0x0A000002u) << r.what;
    EXPECT_EQ(so->so_route, 0x11u) << r.what;
    EXPECT_EQ(so->so_state & SS_NBIO, 0) << r.what;
    EXPECT_EQ(records(so->so_rcv), 1) << r.what;
    EXPECT_EQ(pcbOf(so)->sends, 0) << r.what;
  }
  EXPECT_EQ(withBad.fds_bits[0], setOf({s, 57}).fds_bits[0]);
  EXPECT_EQ(withBad.fds_bits[1], setOf({s, 57}).fds_bits[1]);
  EXPECT_EQ(host.pends, 0);
  EXPECT_EQ(st.kern.fdclose(&tp.p, other), 0);
}

TEST_F(SyscallsTest, TheRouteWordOfTheLatestConnectOrSendtoGoesWithEveryPacket) {
  int c = open(), u = open();
  sockaddr dst = sa(make_sin(0x0A000002, 1002));
  struct Step {
    const char* what;
    std::function<int()> call;
    int error;
    uint32_t sockRoute, packetRoute;
  } steps[] = {
      {"connect stores its word", [&] { return connectTo(c, 0x0A000002, 1002, 0x0A000063); }, 0, 0x0A000063, 0},
      {"write sends with it", [&] { return write(c, 20); }, 0, 0x0A000063, 0x0A000063},
      {"sendto stores its word", [&] { return sendto(c, 20, nullptr, 0x0A000064); }, 0, 0x0A000064, 0x0A000064},
      {"write leaves it", [&] { return write(c, 20); }, 0, 0x0A000064, 0x0A000064},
      {"sendto without a word stores none", [&] { return sendto(c, 20, nullptr, 0); }, 0, 0, 0},
      {"write sends with none", [&] { return write(c, 20); }, 0, 0, 0},
      {"a refused connect stores nothing",
       [&] { return st.so.sys_connect(&tp.p, c, &dst, 8, 0x0A000065); }, err::INVAL, 0, 0},
      {"a refused send still stores its word", [&] { return sendto(c, 20, &dst, 0x0A000066); }, err::ISCONN,
       0x0A000066, 0},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(s.call(), s.error) << s.what;
    EXPECT_EQ(sockAt(c)->so_route, s.sockRoute) << s.what;
    EXPECT_EQ(pcbOf(sockAt(c))->lastRoute, s.packetRoute) << s.what;
  }
  EXPECT_EQ(sendto(u, 20, &dst, 0x0A000067), 0);
  EXPECT_EQ(pcbOf(sockAt(u))->lastRoute, 0x0A000067u);
  EXPECT_TRUE(pcbOf(sockAt(u))->lastHadAddr);
}

TEST_F(SyscallsTest, ANonBlockingWriteReportsThePartThatWent) {
  int fd = -1;
  ASSERT_EQ(st.so.sys_socket(&tp.p, AF_TEST, SOCK_STREAM, 0, &fd), 0);
  ASSERT_EQ(connectTo(fd, 0x0A000002, 80, 0), 0);
  pcbOf(sockAt(fd))->holdOutput = true;
  int32_t on = 1;
  ASSERT_EQ(st.so.sys_ioctl(&tp.p, fd, FIONBIO, &on), 0);
  struct Row {
    int len, error, sent;
  } rows[] = {{1000, 0, 1000}, {4000, 0, 3096}, {10, err::WOULDBLOCK, 0}};
  for (const Row& r : rows) {
    std::vector<uint8_t> d = ramp(r.len);
    int sent = -1;
    EXPECT_EQ(st.so.sys_write(&tp.p, fd, d.data(), r.len, &sent), r.error) << r.len;
    EXPECT_EQ(sent, r.sent) << r.len;
  }
  EXPECT_EQ(sockAt(fd)->so_snd.sb_cc, test_sndspace);
}

TEST_F(SyscallsTest, DatagramsTravelBetweenDescriptorsWithTheirSender) {
  int a, b;
  pair(&a, &b);
  sockaddr to = sa(make_sin(0x0A000002, 1002));
  ASSERT_EQ(sendto(a, 300, &to, 0), 0);
  ASSERT_EQ(sendto(a, 5, &to, 0), 0);
  struct Row {
    int fromlen, wantLen, got;
  } rows[] = {{16, 16, 300}, {4, 4, 5}};
  for (const Row& r : rows) {
    std::vector<uint8_t> buf(400);
    sockaddr from{};
    int fromlen = r.fromlen, got = -1;
    ASSERT_EQ(st.so.sys_recvfrom(&tp.p, b, buf.data(), 400, 0, &from, &fromlen, &got), 0);
    EXPECT_EQ(got, r.got);
    buf.resize(static_cast<size_t>(got));
    EXPECT_EQ(buf, ramp(r.got));
    EXPECT_EQ(fromlen, r.wantLen);
    sockaddr_in sin{};
    std::memcpy(&sin, &from, static_cast<size_t>(fromlen));
    EXPECT_EQ(sin.sin_family, AF_INET);
    if (fromlen == 16) {
      EXPECT_EQ(sin_addr_of(sin), 0x0A000001u);
      EXPECT_EQ(sin_port_of(sin), 1001);
    }
  }
}

TEST_F(SyscallsTest, ConnectingADatagramSocketToNoAddressDissolvesItsAssociation) {
  int a = open();
  ASSERT_EQ(connectTo(a, 0x0A000002, 1002, 0), 0);
  ASSERT_TRUE(sockAt(a)->so_state & SS_ISCONNECTED);
  sockaddr unspec{};
  unspec.sa_family = AF_UNSPEC;
  EXPECT_EQ(st.so.sys_connect(&tp.p, a, &unspec, 16, 0), 0);
  EXPECT_FALSE(sockAt(a)->so_state & SS_ISCONNECTED);
  EXPECT_EQ(sendto(a, 10, nullptr, 0), err::DESTADDRREQ);
  EXPECT_EQ(st.so.sys_connect(&tp.p, a, &unspec, 16, 0), 0);  // again: nothing to dissolve
}

TEST_F(SyscallsTest, SocketAndPeerNamesFitTheCallersRoom) {
  int a = open();
  ASSERT_EQ(bindTo(a, 0x0A000001, 1001), 0);
  sockaddr name{};
  int len = 16;
  EXPECT_EQ(st.so.sys_getpeername(&tp.p, a, &name, &len), err::NOTCONN);
  ASSERT_EQ(connectTo(a, 0x0A000009, 1009, 0), 0);
  struct Row {
    bool peer;
    int room;
    uint32_t addr;
  } rows[] = {{false, 16, 0x0A000001}, {true, 16, 0x0A000009}, {true, 8, 0x0A000009}, {false, 40, 0x0A000001}};
  for (const Row& r : rows) {
    uint8_t out[40];
    std::memset(out, 0xEE, sizeof out);
    len = r.room;
    auto* sname = reinterpret_cast<sockaddr*>(out);
    EXPECT_EQ(r.peer ? st.so.sys_getpeername(&tp.p, a, sname, &len) : st.so.sys_getsockname(&tp.p, a, sname, &len),
              0);
    EXPECT_EQ(len, std::min(r.room, 16));
    EXPECT_EQ(out[0], 16);
    EXPECT_EQ(out[1], AF_INET);
    EXPECT_EQ(out[len], 0xEE);  // nothing written past what was handed back
    sockaddr_in sin{};
    std::memcpy(&sin, out, static_cast<size_t>(len));
    EXPECT_EQ(sin_addr_of(sin), r.addr);
  }
}

TEST_F(SyscallsTest, SelectFindsReadyDescriptorsAtOnce) {
  int a, b;
  pair(&a, &b);
  int c = open();
  sockaddr to = sa(make_sin(0x0A000002, 1002));
  ASSERT_EQ(sendto(a, 10, &to, 0), 0);
  fd_set in = setOf({a, b, c}), ou = setOf({a});
  int n = -1;
  ASSERT_EQ(st.so.sys_select(&tp.p, c + 1, &in, &ou, nullptr, nullptr, &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_FALSE(has(in, a));
  EXPECT_TRUE(has(in, b));
  EXPECT_FALSE(has(in, c));
  EXPECT_TRUE(has(ou, a));
  EXPECT_EQ(host.pends, 0);
}

TEST_F(SyscallsTest, SelectTimesOutWithTheSetsCleared) {
  struct Row {
    timeval tv;
    uint32_t ticks;
    int pends;
  } rows[] = {{{0, 300000}, 3, 1}, {{0, 150000}, 2, 1}, {{1, 1}, 10, 1}, {{0, 0}, 0, 0}};
  for (const Row& r : rows) {
    int a = open();
    fd_set in = setOf({a});
    clockWhileBlocked();
    const uint32_t t0 = st.kern.ticks;
    const int p0 = host.pends;
    int n = -1;
    ASSERT_EQ(st.so.sys_select(&tp.p, a + 1, &in, nullptr, nullptr, &r.tv, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(has(in, a));
    EXPECT_EQ(st.kern.ticks - t0, r.ticks) << r.tv.tv_usec;
    EXPECT_EQ(host.pends - p0, r.pends) << r.tv.tv_usec;
    st.so.sys_close(&tp.p, a);
  }
}

TEST_F(SyscallsTest, SelectWakesWhenADescriptorBecomesReady) {
  struct Row {
    const char* what;
    bool writing;
  } rows[] = {{"a datagram arrives", false}, {"the send buffer drains", true}};
  for (const Row& r : rows) {
    int a, b;
    pair(&a, &b);
    socket* sa_ = sockAt(a);
    sockaddr to = sa(make_sin(0x0A000002, 1002));
    if (r.writing) {
      pcbOf(sa_)->holdOutput = true;
      ASSERT_EQ(sendto(a, 4096, &to, 0), 0);
    }
    const int p0 = host.pends;
    host.onPend = [&](proc* p) {
      if (host.pends != p0 + 1) throw std::runtime_error("woken too late");
      if (r.writing) {
        st.so.sbdroprecord(&sa_->so_snd);
        st.so.sowwakeup(sa_);
      } else {
        sendto(a, 10, &to, 0);
      }
      EXPECT_EQ(p->p_wchan, nullptr) << r.what << ": the select was not woken";
    };
    const int fd = r.writing ? a : b;
    fd_set set = setOf({fd});
    int n = -1;
    ASSERT_EQ(st.so.sys_select(&tp.p, fd + 1, r.writing ? nullptr : &set, r.writing ? &set : nullptr, nullptr,
                               nullptr, &n),
              0)
        << r.what;
    EXPECT_EQ(n, 1) << r.what;
    EXPECT_TRUE(has(set, fd)) << r.what;
    EXPECT_EQ(host.pends, p0 + 1) << r.what;
    st.so.sys_close(&tp.p, a);
    st.so.sys_close(&tp.p, b);
  }
}

TEST_F(SyscallsTest, AWakeupWithNothingReadyKeepsTheOriginalDeadline) {
  int a = open();
  host.onPend = [this](proc* p) {
    if (host.pends == 1) {
      // Two ticks pass, then a select wakeup for another descriptor.
      st.kern.softclock(2);
      st.kern.selwakeup();
      return;
    }
    while (p->p_wchan && st.kern.ticks < 1000) st.kern.softclock(1);
  };
  fd_set in = setOf({a});
  timeval tv{0, 500000};
  int n = -1;
  ASSERT_EQ(st.so.sys_select(&tp.p, a + 1, &in, nullptr, nullptr, &tv, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(st.kern.ticks, 5u);
  EXPECT_EQ(host.pends, 2);
}

TEST_F(SyscallsTest, DescriptorControlsSetNonBlockingAndReport) {
  int a, b;
  pair(&a, &b);
  sockaddr to = sa(make_sin(0x0A000002, 1002));
  ASSERT_EQ(sendto(a, 100, &to, 0), 0);
  const int O_RDWR = 2;
  int32_t on = 1, off = 0, count = -1;
  struct Step {
    const char* what;
    std::function<int(int*)> call;
    int result;
    bool nbio, async;
  } steps[] = {
      {"flags of a fresh socket", [&](int* r) { return st.so.sys_fcntl(&tp.p, a, F_GETFL, 0, r); }, O_RDWR, false,
       false},
      {"non-blocking on", [&](int* r) { return st.so.sys_fcntl(&tp.p, a, F_SETFL, 0x20, r); }, 0, true, false},
      {"flags show it", [&](int* r) { return st.so.sys_fcntl(&tp.p, a, F_GETFL, 0, r); }, O_RDWR | 0x20, true,
       false},
      {"asynchronous on, non-blocking off", [&](int* r) { return st.so.sys_fcntl(&tp.p, a, F_SETFL, 0x2000, r); },
       0, false, true},
      {"flags show that", [&](int* r) { return st.so.sys_fcntl(&tp.p, a, F_GETFL, 0, r); }, O_RDWR | 0x2000,
       false, true},
      {"BSD's non-blocking bit", [&](int* r) { return st.so.sys_fcntl(&tp.p, a, F_SETFL, 0x0004, r); }, 0, true,
       false},
      {"flags show non-blocking", [&](int* r) { return st.so.sys_fcntl(&tp.p, a, F_GETFL, 0, r); }, O_RDWR | 0x20,
       true, false},
      {"bits past the kept ones are dropped",
       [&](int* r) { return st.so.sys_fcntl(&tp.p, a, F_SETFL, 0x8000 | 0x0100 | 0x0001, r); }, 0, false, false},
      {"the kept one reads back", [&](int* r) { return st.so.sys_fcntl(&tp.p, a, F_GETFL, 0, r); },
       O_RDWR | 0x8000, false, false},
      {"all cleared", [&](int* r) { return st.so.sys_fcntl(&tp.p, a, F_SETFL, 0, r); }, 0, false, false},
      {"FIOASYNC on", [&](int*) { return st.so.sys_ioctl(&tp.p, a, FIOASYNC, &on); }, 0, false, true},
      {"FIONBIO on", [&](int*) { return st.so.sys_ioctl(&tp.p, a, FIONBIO, &on); }, 0, true, true},
      {"flags show both", [&](int* r) { return st.so.sys_fcntl(&tp.p, a, F_GETFL, 0, r); },
       O_RDWR | 0x20 | 0x2000, true, true},
      {"FIOASYNC off", [&](int*) { return st.so.sys_ioctl(&tp.p, a, FIOASYNC, &off); }, 0, true, false},
      {"FIONBIO off", [&](int*) { return st.so.sys_ioctl(&tp.p, a, FIONBIO, &off); }, 0, false, false},
      {"close-on-exec on", [&](int* r) { return st.so.sys_fcntl(&tp.p, a, F_SETFD, FD_CLOEXEC, r); }, 0, false,
       false},
      {"close-on-exec read back", [&](int* r) { return st.so.sys_fcntl(&tp.p, a, F_GETFD, 0, r); }, FD_CLOEXEC,
       false, false},
      // The count of a datagram includes its sender's 16-byte address.
      {"FIONREAD",
       [&](int* r) {
         int e = st.so.sys_ioctl(&tp.p, b, FIONREAD, &count);
         *r = count;
         return e;
       },
       116, false, false},
  };
  for (const Step& s : steps) {
    int result = 0;
    EXPECT_EQ(s.call(&result), 0) << s.what;
    EXPECT_EQ(result, s.result) << s.what;
    socket* so = sockAt(a);
    file* fp = st.kern.getfile(&tp.p, a);
    EXPECT_EQ((so->so_state & SS_NBIO) != 0, s.nbio) << s.what;
    EXPECT_EQ((fp->f_flag & FNONBLOCK) != 0, s.nbio) << s.what;
    EXPECT_EQ((so->so_state & SS_ASYNC) != 0, s.async) << s.what;
  }
  int result;
  ASSERT_EQ(st.so.sys_fcntl(&tp.p, b, F_SETFL, 0x20, &result), 0);
  uint8_t buf[200];
  int got = -1;
  EXPECT_EQ(st.so.sys_read(&tp.p, b, buf, 200, &got), 0);
  EXPECT_EQ(got, 100);
  EXPECT_EQ(st.so.sys_read(&tp.p, b, buf, 200, &got), err::WOULDBLOCK);
  EXPECT_EQ(host.pends, 0);
}

}  // namespace
}  // namespace netstack::test
