// UDP through "lo" between two proxies of the block: out through the
// socket layer's loopback send, back in through the socket-layer process,
// waking the proxy that sleeps for it; select and time-outs on the stack's
// clock; a death during a sleep.
#include "stack_board.h"

namespace bsdtest {
namespace {

// Runs socket calls inside proxy processes and checks their results from the test body. A call
// that may sleep is queued on its proxy and the kernel is run until that proxy is idle again, so a
// proxy still busy after k.run() is one held up in its call. The queued steps write through
// references into the test's locals, which must therefore outlive the steps. Times are read on the
// kernel's virtual clock.
constexpr uint32_t kLo = netstack::INADDR_LOOPBACK;

struct Loopback : StackBoard {
  Loopback() {
    EXPECT_TRUE(start());
    ose::set_envp(block, "ACTIVE_ADDR", 0x0A000001);
    runClock();
  }
  // A UDP socket of p bound to 127.0.0.1:port.
  int udp(Proxy& p, uint16_t port) {
    int fd = -1, e = -1;
    post(*p.actor, [&] {
      e = stack().so.sys_socket(&p.rec, netstack::AF_INET, netstack::SOCK_DGRAM, 0, &fd);
      netstack::sockaddr name = inetName(kLo, port);
      // Binding only after a successful socket call keeps the first error in e for the check
      // below.
      if (!e) e = stack().so.sys_bind(&p.rec, fd, &name, sizeof name);
    });
    EXPECT_EQ(e, 0);
    return fd;
  }
  // Queues a sendto of text from p to 127.0.0.1:port, after afterMs.
  void sendLater(Proxy& p, int fd, uint16_t port, std::string text, ose::OSTIME afterMs = 0) {
    enqueue(*p.actor, [this, &p, fd, port, text, afterMs] {
      // The delay runs in the sending proxy's own process, so another proxy can sleep in its call
      // meanwhile.
      if (afterMs) ose::delay(afterMs);
      netstack::sockaddr to = inetName(kLo, port);
      int sent = 0;
      sendError = stack().so.sys_sendto(&p.rec, fd, reinterpret_cast<const uint8_t*>(text.data()),
                                        static_cast<int>(text.size()), 0, &to, sizeof to, 0, &sent);
    });
  }
  // Shared by all sends of a test: it holds the result of the latest one to finish, or -1 before
  // that.
  int sendError = -1;

  struct Received {
    int error = -1;
    std::string text;
    netstack::sockaddr_in from{};
    uint64_t atMs = 0;
  };
  void recvLater(Proxy& p, int fd, Received& r) {
    enqueue(*p.actor, [this, &p, fd, &r] {
      uint8_t buf[100];
      netstack::sockaddr from{};
      int fromlen = sizeof from, got = 0;
      r.error = stack().so.sys_recvfrom(&p.rec, fd, buf, sizeof buf, 0, &from, &fromlen, &got);
      r.text.assign(reinterpret_cast<char*>(buf), static_cast<size_t>(got));
      std::memcpy(&r.from, &from, sizeof from);
      // Stamped in the proxy as the call returns, not when the test notices that it is idle.
      r.atMs = ose::get_milliseconds();
    });
  }
};

TEST_F(Loopback, AUdpDatagramGoesOutThroughLoAndWakesTheSleepingReceiver) {
  Proxy& a = proxy("proxyA");
  Proxy& b = proxy("proxyB");
  int fa = udp(a, 5000), fb = udp(b, 6000);
  ose::set_envp(block, "ACTIVE_ADDR", 0);
  Received r;
  recvLater(a, fa, r);
  k.run();
  ASSERT_FALSE(a.actor->idle()) << "asleep in recvfrom";
  EXPECT_EQ(g->owner, 0u) << "a sleeper holds no level";
  // 127.0.0.1's source is the socket layer's active address: none yet.
  sendLater(b, fb, 5000, "too early");
  k.run();
  EXPECT_EQ(sendError, 51);
  EXPECT_FALSE(a.actor->idle());
  ose::set_envp(block, "ACTIVE_ADDR", 0x0A000001);
  sendLater(b, fb, 5000, "over the loopback");
  ASSERT_TRUE(k.run_until([&] { return a.actor->idle(); }, 5000))
      << "sent " << sendError << ", looped " << link.looped << "\n" << ring.text();
  EXPECT_EQ(sendError, 0);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.text, "over the loopback");
  EXPECT_EQ(netstack::sin_port_of(r.from), 6000);
  EXPECT_EQ(link.looped, 1) << "through the socket layer's loopback send";
  EXPECT_TRUE(link.sent.empty());
  EXPECT_EQ(a.rec.p_flag & netstack::P_WEXIT, 0);
}

TEST_F(Loopback, SelectWakesOnArrivalOrAfterItsTimeOut) {
  struct Case {
    const char* name;
    int arrivesAfterMs;  // -1 never
    int nready;
    uint64_t minMs, maxMs;
  } cases[] = {
      {"a datagram after 300 ms ends a 1 s select", 300, 1, 300, 500},
      {"nothing arrives: the select ends after its second", -1, 0, 1000, 1200},
  };
  Proxy& a = proxy("proxyA");
  Proxy& b = proxy("proxyB");
  int fa = udp(a, 5000), fb = udp(b, 6000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int nready = -1, error = -1;
    uint64_t t0 = 0, t1 = 0;
    enqueue(*a.actor, [&] {
      netstack::fd_set in{};
      // The descriptor picks a word and a bit in it: 3 sets bit 3 of word 0, 35 would set bit 3 of
      // word 1.
      in.fds_bits[fa / 32] |= 1u << (fa % 32);
      netstack::timeval tv{1, 0};
      t0 = ose::get_milliseconds();
      error = stack().so.sys_select(&a.rec, fa + 1, &in, nullptr, nullptr, &tv, &nready);
      t1 = ose::get_milliseconds();
    });
    if (c.arrivesAfterMs >= 0) sendLater(b, fb, 5000, "x", static_cast<ose::OSTIME>(c.arrivesAfterMs));
    ASSERT_TRUE(k.run_until([&] { return a.actor->idle() && b.actor->idle(); }, 5000));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(nready, c.nready);
    EXPECT_GE(t1 - t0, c.minMs);
    EXPECT_LE(t1 - t0, c.maxMs);
    // The select leaves the datagram queued. Unless it is read here, the next case's select would
    // find the socket readable at once and report 1 instead of 0.
    if (c.nready) {
      Received r;
      recvLater(a, fa, r);
      ASSERT_TRUE(k.run_until([&] { return a.actor->idle(); }, 1000));
    }
  }
}

TEST_F(Loopback, AReceiveTimeOutReturnsWouldBlock) {
  Proxy& a = proxy("proxyA");
  int fa = udp(a, 5000);
  int e = -1;
  post(*a.actor, [&] {
    netstack::timeval tv{0, 500000};
    e = stack().so.sys_setsockopt(&a.rec, fa, netstack::SOL_SOCKET, netstack::SO_RCVTIMEO, &tv, sizeof tv);
  });
  ASSERT_EQ(e, 0);
  Received r;
  uint64_t t0 = k.now_us() / 1000;
  recvLater(a, fa, r);
  ASSERT_TRUE(k.run_until([&] { return a.actor->idle(); }, 5000));
  EXPECT_EQ(r.error, 35);
  EXPECT_GE(r.atMs - t0, 500u);
  EXPECT_LE(r.atMs - t0, 700u);
}

// The application's death (252) or the socket layer's (0x1719) during a
// sleep ends the call with 4 and is still there for the proxy's loop.
TEST_F(Loopback, ADeathDuringASleepEndsTheCallWithInterrupted) {
  const ose::SIGSELECT deaths[] = {ose::OS_ATTACH_SIG, bsd::KEPO_SIG_proxyDied};
  int n = 0;
  for (ose::SIGSELECT death : deaths) {
    SCOPED_TRACE(death);
    // Each death gets a fresh proxy, because the signal stays queued and would end later sleeps of
    // the first one. The first pass uses proxyA with port 5001, the second proxyB with port 5002.
    Proxy& a = proxy(n++ ? "proxyB" : "proxyA");
    int fa = udp(a, static_cast<uint16_t>(5000 + n));
    Received r;
    recvLater(a, fa, r);
    // Lets the proxy fall asleep in its receive before the signal is sent.
    k.run();
    ASSERT_FALSE(a.actor->idle());
    ose::SIGNAL* s = ose::alloc(8, death);
    ose::send(&s, a.actor->pid);
    ASSERT_TRUE(k.run_until([&] { return a.actor->idle(); }, 1000));
    EXPECT_EQ(r.error, 4);
    // The sleep must notice the signal without taking it from the queue.
    EXPECT_EQ(k.queue(a.actor->pid), std::vector<ose::SIGSELECT>{death});
    // And so does every later call that would sleep.
    recvLater(a, fa, r);
    ASSERT_TRUE(k.run_until([&] { return a.actor->idle(); }, 1000));
    EXPECT_EQ(r.error, 4);
  }
}

}  // namespace
}  // namespace bsdtest
