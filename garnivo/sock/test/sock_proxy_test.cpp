// A proxy of the real socket layer "sock.1" as applications see it: the pid
// substitutions, select's null slots, the socket list, reads in burst mode,
// every slot, length and count checked against the request before the stack
// touches it, the application's death while a call sleeps, signals it does
// not take, and a proxy that cannot be set up.
#include <gtest/gtest.h>

#include "sock/sock_proxy.h"
#include "sock_service_board.h"

namespace {

using namespace socktest;
using ose::wire::get32;

constexpr uint16_t kPort = 7100;

// A request made by the test, slot i at 28 + 8i.
constexpr size_t slot(unsigned i) { return 28 + 8 * size_t{i}; }

// An application with one UDP socket bound to kPort sends each row's
// request to the socket layer itself; the reply (or its absence) is kept.
struct Case {
  const char* name;
  Raw (*make)(int fd);
  bool answered;
  int32_t result;
  uint32_t err;
  // Checked on the reply; null nothing more.
  void (*check)(const Reply& r, ose::PROCESS proxy);
};

void runCases(ServiceBoard& s, const std::vector<Case>& rows) {
  for (const Case& c : rows) {
    SCOPED_TRACE(c.name);
    Reply got;
    ose::PROCESS proxy = 0;
    auto app = s.start([&] {
      const int fd = udpBound(kPort);
      proxy = s.proxyPid(ose::current_process());
      got = rawCall(s.sockPid(), c.make(fd));
      kepo_close(fd);
    });
    ASSERT_TRUE(s.finish(app));
    expectWithinStack(s.b.k, proxy);
    EXPECT_EQ(got.came, c.answered);
    if (got.came) {
      EXPECT_EQ(got.result, c.result);
      EXPECT_EQ(got.err, c.err);
      if (c.check) c.check(got, proxy);
    }
    s.end(app);
    ASSERT_TRUE(s.b.k.run_until([&] { return s.disp()->apps() == 0; }, 5000));
  }
}

// Setting an owner names the proxy, which runs the calls; 0 stays 0. The
// stack refuses owners either way.
TEST(SockProxy, AnOwnerIsTheProxyUnlessItIsZero) {
  ServiceBoard s;
  runCases(s, {
      {"fcntl set owner 0", [](int fd) { return Raw{0x170A, 52, {{slot(0), uint32_t(fd)}, {slot(1), 6}, {slot(2), 0}}}; },
       true, -1, 22, [](const Reply& r, ose::PROCESS) { EXPECT_EQ(r.word(slot(2)), 0u); }},
      {"fcntl set owner 77",
       [](int fd) { return Raw{0x170A, 52, {{slot(0), uint32_t(fd)}, {slot(1), 6}, {slot(2), 77}}}; }, true, -1, 22,
       [](const Reply& r, ose::PROCESS proxy) { EXPECT_EQ(r.word(slot(2)), proxy); }},
      {"ioctl set owner 77",
       [](int fd) { return Raw{0x170B, 56, {{slot(0), uint32_t(fd)}, {slot(1), 0x8004667C}, {52, 77}}, {{slot(2), 52}}}; },
       true, -1, 25, [](const Reply& r, ose::PROCESS proxy) { EXPECT_EQ(r.word(52), proxy); }},
      {"ioctl set owner 0",
       [](int fd) { return Raw{0x170B, 56, {{slot(0), uint32_t(fd)}, {slot(1), 0x8004667C}, {52, 0}}, {{slot(2), 52}}}; },
       true, -1, 25, [](const Reply& r, ose::PROCESS) { EXPECT_EQ(r.word(52), 0u); }},
  });
}

// Every slot, length and count is checked against the request: a request
// that would make the stack read or write past it is answered -1 with 22.
TEST(SockProxy, SlotsLengthsAndCountsPastTheRequestAreAnswered22) {
  ServiceBoard s;
  runCases(s, {
      {"recvfrom asking for more than its data room",
       [](int fd) {
         return Raw{0x1712, 84 + 16 + 16 + 4,
                    {{slot(0), uint32_t(fd)}, {slot(2), 4096}, {84 + 32, 16}},
                    {{slot(1), 100}, {slot(4), 84}, {slot(5), 84 + 32}}};
       },
       true, -1, 22, nullptr},
      {"recvfrom with an address length past the end",
       [](int fd) {
         return Raw{0x1712, 84 + 16 + 16 + 4, {{slot(0), uint32_t(fd)}, {slot(2), 16}, {84 + 32, 1000}},
                    {{slot(1), 100}, {slot(4), 84}, {slot(5), 84 + 32}}};
       },
       true, -1, 22, nullptr},
      {"bind with its name's length past the end",
       [](int fd) { return Raw{0x1703, 56 + 16, {{slot(0), uint32_t(fd)}, {slot(2), 600}}, {{slot(1), 52}}}; }, true, -1,
       22, nullptr},
      {"sendto whose data pointer lies outside",
       [](int fd) {
         return Raw{0x170F, 84 + 16 + 8, {{slot(0), uint32_t(fd)}, {slot(2), 8}, {slot(5), 16}},
                    {{slot(1), 100000}, {slot(4), 80}}};
       },
       true, -1, 22, nullptr},
      {"getsockopt with a length word past the end",
       [](int fd) {
         return Raw{0x1715, 76 + 4,
                    {{slot(0), uint32_t(fd)}, {slot(1), 0xFFFF}, {slot(2), 0x1001}, {72, 4}},
                    {{slot(3), 68}, {slot(4), 78}}};
       },
       true, -1, 22, nullptr},
      {"select with a set running past the end",
       [](int) { return Raw{0x170C, 200, {{slot(0), 8}}, {{slot(1), 120}}}; }, true, -1, 22, nullptr},
      {"sendmsg with more iov entries than the request holds",
       [](int fd) {
         return Raw{0x1718, 84 + 8, {{slot(0), uint32_t(fd)}, {52 + 12, 1000}}, {{slot(1), 52}, {52 + 8, 80}}};
       },
       true, -1, 22, nullptr},
      {"sendmsg with an iov base past the end",
       [](int fd) {
         return Raw{0x1718, 84 + 8 + 4,
                    {{slot(0), uint32_t(fd)}, {52 + 12, 1}, {84 + 4, 64}},
                    {{slot(1), 52}, {52 + 8, 84}, {84, 90}}};
       },
       true, -1, 22, nullptr},
      {"a request too short for its slots", [](int fd) { return Raw{0x170F, 60, {{slot(0), uint32_t(fd)}}}; }, true,
       -1, 22, nullptr},
  });
}

// A select whose write and except slots are null leaves them null, and the
// trace shows them as "<empty>".
TEST(SockProxy, ANullSelectSlotStaysNull) {
  ServiceBoard s;
  s.debugLevel(2);
  runCases(s, {
      {"select on the read set only",
       [](int fd) {
         Raw r{0x170C, 464, {{slot(0), uint32_t(fd + 1)}, {68 + 4 * (fd / 32), 1u << (fd % 32)}, {452, 0}, {456, 1000}},
               {{slot(1), 68}, {slot(4), 452}}};
         return r;
       },
       true, 0, 0,
       [](const Reply& r, ose::PROCESS) {
         EXPECT_EQ(r.word(slot(2)), 0u);
         EXPECT_EQ(r.word(slot(3)), 0u);
       }},
  });
  EXPECT_TRUE(s.logged("oubits: <empty>")) << s.ring.text();
  EXPECT_TRUE(s.logged("exbits: <empty>"));
}

// A descriptor the proxy never listed is still closed by the stack; the
// list's error is logged and the stack's answer goes back.
TEST(SockProxy, ClosingAnUnlistedDescriptorStillClosesIt) {
  ServiceBoard s;
  int closed = 0, err = 0;
  auto app = s.start([&] {
    const int fd = udpBound(kPort);
    closed = kepo_close(fd + 5);
    err = static_cast<int>(*kepo_errno());
  });
  ASSERT_TRUE(s.finish(app));
  EXPECT_EQ(closed, -1);
  EXPECT_EQ(err, 9);
  EXPECT_TRUE(s.logged("close(): Could not remove socket")) << s.ring.text();
}

// The application dies while its proxy sleeps in recvfrom: the call ends
// with 4 (its reply is lost), every socket it had is closed, the dispatcher
// hears of the exit and the proxy is gone.
TEST(SockProxy, TheApplicationsDeathEndsItsSleepingCallAndClosesItsSockets) {
  ServiceBoard s;
  bool waiting = false;
  ose::PROCESS app = s.b.k.spawn("dying", [&] {
    // Killed while it waits: its environment goes as it unwinds.
    struct Env {
      ~Env() { kepo_env_Free(kepo_env_Current()); }
    } env;
    kepo_socket(KEPO_AF_INET, KEPO_SOCK_DGRAM, 0);
    const int fd = udpBound(kPort);
    waiting = true;
    char buf[8];
    kepo_read(fd, buf, sizeof buf);
  }, 16, 0, false, 65536);
  ose::set_envp(app, "DIZE_REALM", 1);
  ose::start(app);
  s.debugLevel(2);
  ASSERT_TRUE(s.b.k.run_until([&] { return waiting; }, 5000));
  s.b.k.run_for(200);
  const ose::PROCESS proxy = s.proxyPid(app);
  ASSERT_NE(proxy, 0u);
  ASSERT_EQ(s.stack()->so.nsockets, 2);
  ose::kill_proc(app);
  ASSERT_TRUE(s.b.k.run_until([&] { return !s.b.k.alive(proxy); }, 5000));
  EXPECT_EQ(s.stack()->so.nsockets, 0);
  EXPECT_EQ(s.disp()->apps(), 0u);
  const std::string log = s.ring.text();
  const size_t returned = log.find("read() returning -1 errno 4.");
  const size_t sent = log.find("sending message to", returned);
  const size_t died = log.find("died - killing ourselves", sent);
  const size_t exited = log.find("exited.", died);
  EXPECT_NE(returned, std::string::npos) << log;
  EXPECT_NE(sent, std::string::npos);
  EXPECT_NE(died, std::string::npos);
  EXPECT_NE(exited, std::string::npos);
}

// Signals a proxy does not take are logged and dropped: a resume when no
// call sleeps, a request sent to it by another than its application.
TEST(SockProxy, AStrayResumeOrAnotherProcesssRequestIsLoggedAndDropped) {
  ServiceBoard s;
  auto app = s.start([] { kepo_socket(KEPO_AF_INET, KEPO_SOCK_DGRAM, 0); });
  ASSERT_TRUE(s.finish(app));
  const ose::PROCESS proxy = s.proxyPid(app.pid);
  ose::SIGNAL* r = ose::alloc(8, sock::kProxyResume);
  ose::wire::put32(r, 4, 0);
  ose::send(&r, proxy);
  s.b.k.run_for(100);
  EXPECT_TRUE(s.logged("Received unknown signal (0x0000171a)")) << s.ring.text();
  EXPECT_TRUE(s.b.k.alive(proxy));
  const int sockets = s.stack()->so.nsockets;
  Reply direct;
  auto other = s.start([&] { direct = rawCall(proxy, Raw{0x1702, 52, {{slot(0), 2}, {slot(1), 2}}}, 500); });
  ASSERT_TRUE(s.finish(other));
  EXPECT_FALSE(direct.came);
  EXPECT_EQ(s.stack()->so.nsockets, sockets) << "nothing ran for it";
  EXPECT_TRUE(s.logged("Received unknown signal (0x00001702)")) << s.ring.text();
  int fd = -1;
  auto again = s.start([&] { fd = kepo_socket(KEPO_AF_INET, KEPO_SOCK_DGRAM, 0); });
  ASSERT_TRUE(s.finish(again));
  EXPECT_GE(fd, 0);
}

// A request before INIT is logged and dropped; a proxy that cannot set up
// (its block has no stack) answers the request in hand -1 with 35 and exits
// in order, so the application never waits for ever.
TEST(SockProxy, BeforeInitNothingIsAnsweredAndAFailedSetUpAnswersTheRequestInHand) {
  ServiceBoard s;
  const ose::PROCESS block = ose::create_block("noStack");
  DBGPRINTF_SET_PRI(block, 4);
  ose::PROCESS proxy = 0, dispatcher = 0;
  bool exitHeard = false;
  Reply early, inHand;
  auto app = s.start([&] {
    static const ose::SIGSELECT readySel[] = {1, 0x7E0004};
    ose::SIGNAL* ready = ose::receive(readySel);
    ose::free_buf(&ready);
    early = rawCall(proxy, Raw{0x1702, 52, {{slot(0), 2}, {slot(1), 2}}}, 500);
    ose::SIGNAL* go = ose::alloc(4, 0x7E0003);
    ose::send(&go, dispatcher);
    const ose::SIGSELECT sel[] = {1, 0x1702};
    ose::SIGNAL* back = ose::receive_w_tmo(2000, sel);
    inHand.came = back != nullptr;
    if (back) {
      inHand.result = static_cast<int32_t>(get32(back, 12));
      inHand.err = get32(back, 16);
      ose::free_buf(&back);
    }
  });
  proxy = ose::create_process(ose::OS_PRI_PROC, "sockPxy:9.0x1", sock::sockProxyMain, 16384, 20, 0, block, nullptr, 0,
                              0);
  ose::set_envp(proxy, "PROXY_APP_PID", app.pid);
  ose::start(proxy);
  dispatcher = s.b.k.spawn("fakeDisp", [&] {
    static const ose::SIGSELECT goSel[] = {1, 0x7E0003};
    ose::SIGNAL* go = ose::receive(goSel);
    ose::free_buf(&go);
    ose::SIGNAL* init = ose::alloc(8, sock::kProxyInit);
    ose::wire::put32(init, 4, 0);
    ose::send(&init, proxy);
    ose::SIGNAL* req = ose::alloc(52, 0x1702);
    std::memset(ose::bytes(req) + 4, 0, 48);
    ose::wire::putptr(req, 20, ose::bytes(req));
    ose::send_w_s(&req, app.pid, proxy);
    static const ose::SIGSELECT exitSel[] = {1, sock::kProxyExit};
    ose::SIGNAL* bye = ose::receive_w_tmo(2000, exitSel);
    exitHeard = bye && get32(bye, 8) == app.pid;
    if (bye) ose::free_buf(&bye);
  }, 16);
  ose::SIGNAL* ready = ose::alloc(4, 0x7E0004);
  ose::send(&ready, app.pid);
  ASSERT_TRUE(s.finish(app));
  EXPECT_FALSE(early.came) << "nothing answers before INIT" << s.ring.text();
  EXPECT_TRUE(s.logged("before init signal")) << s.ring.text();
  ASSERT_TRUE(inHand.came);
  EXPECT_EQ(inHand.result, -1);
  EXPECT_EQ(inHand.err, 35u);
  EXPECT_TRUE(s.b.k.run_until([&] { return exitHeard && !s.b.k.alive(proxy); }, 5000));
}

// A UNIX signal the stack raises for the application goes to it once; one
// raised meanwhile waits for the application's acknowledgement, which only
// the application itself can give.
TEST(SockProxy, AUnixSignalWaitsForTheApplicationsAcknowledgement) {
  ServiceBoard s;
  bool opened = false, go = false;
  int got1 = 0, beforeAck = 0, got2 = 0, third = 0;
  auto app = s.start([&] {
    opened = kepo_socket(KEPO_AF_INET, KEPO_SOCK_DGRAM, 0) >= 0;
    while (!go) ose::delay(10);
    static const ose::SIGSELECT sel[] = {1, 0x2F05};
    auto next = [](ose::OSTIME ms) { return ose::receive_w_tmo(ms, sel); };
    ose::SIGNAL* first = next(1000);
    got1 = first != nullptr;
    ose::SIGNAL* early = next(300);
    beforeAck = early != nullptr;
    if (early) ose::free_buf(&early);
    if (!first) return;
    const ose::PROCESS proxy = ose::sender(&first);
    ose::send(&first, proxy);
    ose::SIGNAL* second = next(1000);
    got2 = second != nullptr;
    if (second) ose::send(&second, proxy);
    ose::SIGNAL* more = next(500);
    third = more != nullptr;
    if (more) ose::free_buf(&more);
  });
  ASSERT_TRUE(s.b.k.run_until([&] { return opened; }, 5000));
  const ose::PROCESS proxy = s.proxyPid(app.pid);
  auto* rec = reinterpret_cast<netstack::proc*>(static_cast<uintptr_t>(ose::get_envp(proxy, "PROXY_PROC")));
  ASSERT_NE(rec, nullptr);
  s.b.k.spawn("raiser", [rec] {
    bsd::bsdSendSig(rec, 5);
    bsd::bsdSendSig(rec, 5);
  }, 16, ose::get_bid(s.sockPid()));
  s.b.k.spawn("forger", [proxy] {
    ose::SIGNAL* ack = ose::alloc(8, 0x2F05);
    ose::wire::put32(ack, 4, 0);
    ose::send(&ack, proxy);
  }, 16);
  s.b.k.run_for(100);
  go = true;
  ASSERT_TRUE(s.finish(app));
  EXPECT_EQ(got1, 1);
  EXPECT_EQ(beforeAck, 0) << "held until the application's acknowledgement";
  EXPECT_EQ(got2, 1) << "released by it";
  EXPECT_EQ(third, 0);
}

// Reads in burst mode carry the no-reply byte, and each is answered once
// all the same; a burst-mode send is not answered.
TEST(SockProxy, BurstModeReadsAreAnsweredAndSendsAreNot) {
  ServiceBoard s;
  Reply sent, read, recvfrom;
  auto app = s.start([&] {
    const int fd = udpBound(kPort);
    kepo_sockaddr_in self = inetAddress(0x7F000001u, kPort);
    std::vector<std::pair<size_t, uint32_t>> to = {{slot(0), uint32_t(fd)}, {slot(2), 5}, {slot(5), 16}};
    Raw send{0x170F, 84 + 16 + 8, to, {{slot(1), 96}, {slot(4), 80}}, 1};
    for (size_t i = 0; i < 4; ++i) send.words.push_back({80 + 4 * i, get32(&self, 4 * i)});
    send.words.push_back({96, 0x68656C6C});
    send.words.push_back({100, 0x6F000000});
    sent = rawCall(s.sockPid(), send, 500);
    sent = rawCall(s.sockPid(), send, 500);
    read = rawCall(s.sockPid(), Raw{0x1714, 64, {{slot(0), uint32_t(fd)}, {slot(2), 8}}, {{slot(1), 52}}, 1});
    recvfrom = rawCall(s.sockPid(), Raw{0x1712, 84 + 16 + 8 + 4, {{slot(0), uint32_t(fd)}, {slot(2), 8}, {108, 16}},
                                        {{slot(1), 100}, {slot(4), 84}, {slot(5), 108}}, 1});
  });
  ASSERT_TRUE(s.finish(app));
  EXPECT_FALSE(sent.came);
  ASSERT_TRUE(read.came);
  EXPECT_EQ(read.result, 5);
  EXPECT_EQ(std::string(read.bytes.begin() + 52, read.bytes.begin() + 57), "hello");
  ASSERT_TRUE(recvfrom.came);
  EXPECT_EQ(recvfrom.result, 5);
  EXPECT_EQ(recvfrom.word(108), 16u) << "the sender's address came back";
}

}  // namespace
