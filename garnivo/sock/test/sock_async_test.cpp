// Asynchronous sockets and socket hand-over through the proxies of the real
// socket layer "sock.1": the set's count and highest descriptor, option 1024
// as applications send it, the data and end-of-file signals pushed from a
// pass, a socket handed from one application to another; and accept, which
// gives the TCP connections these tests push and hand over.
#include <gtest/gtest.h>

#include "sock/sock_async.h"
#include "sock/sock_proxy.h"
#include "sock_service_board.h"

namespace {

using namespace socktest;
using ose::wire::get32;

constexpr uint16_t kPort = 7200, kPeerPort = 7201;
constexpr uint32_t kLo = 0x7F000001u;
constexpr size_t slot(unsigned i) { return 28 + 8 * size_t{i}; }

// ---- the set ---------------------------------------------------------------------------

TEST(AsyncSet, CountAndHighestFollowTheDescriptorsInIt) {
  struct Op {
    bool in;
    int d;
  };
  struct Case {
    const char* name;
    std::vector<Op> ops;
    int count, highest;
    std::vector<int> members;
  } cases[] = {
      {"5 added below the highest 9 leaves 9", {{true, 9}, {true, 5}}, 2, 9, {5, 9}},
      {"9 taken out lowers the highest to 5", {{true, 9}, {true, 5}, {false, 9}}, 1, 5, {5}},
      {"the last one out leaves 0", {{true, 9}, {false, 9}}, 0, 0, {}},
      {"added twice, counted once", {{true, 3}, {true, 3}}, 1, 3, {3}},
      {"taking out one never in changes nothing", {{true, 4}, {false, 7}, {false, 2}}, 1, 4, {4}},
      {"descriptor 0 and 1023 are in the set's range", {{true, 0}, {true, 1023}, {false, 1023}}, 1, 0, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sock::AsyncSet set;
    for (const Op& op : c.ops) {
      if (op.in)
        set.add(op.d);
      else
        set.remove(op.d);
    }
    EXPECT_EQ(set.count(), c.count);
    EXPECT_EQ(set.highest(), c.highest);
    for (int d = 0; d < sock::kAsyncFds; ++d)
      EXPECT_EQ(set.has(d), std::find(c.members.begin(), c.members.end(), d) != c.members.end()) << d;
  }
}

// ---- on the board ----------------------------------------------------------------------

struct Pushed {
  ose::SIGSELECT no;
  uint32_t size, fd, count;
  std::string data;
};

// In the application: the signals pushed to it until `until` of them came
// or none came for ms.
std::vector<Pushed> collectPushed(size_t until, ose::OSTIME ms = 2000) {
  static const ose::SIGSELECT sel[] = {2, KEPO_SIG_asyncData, KEPO_SIG_asyncEof};
  std::vector<Pushed> got;
  while (got.size() < until) {
    ose::SIGNAL* s = ose::receive_w_tmo(ms, sel);
    if (!s) break;
    const uint8_t* b = ose::bytes(s);
    const uint32_t n = get32(b, KEPO_ASYNC_COUNT);
    Pushed p{ose::sig_no(s), ose::sigsize(&s), get32(b, KEPO_ASYNC_FD), n,
             std::string(reinterpret_cast<const char*>(b) + KEPO_ASYNC_DATA, std::min<uint32_t>(n, KEPO_ASYNC_ROOM))};
    bool zeroFilled = get32(b, 4) == 0 && get32(b, 16) == 0 && get32(b, 20) == 0 && get32(b, 224) == 0;
    for (uint32_t i = KEPO_ASYNC_DATA + std::min<uint32_t>(n, KEPO_ASYNC_ROOM); i < 224; ++i) zeroFilled &= b[i] == 0;
    EXPECT_TRUE(zeroFilled) << "the signal is zero-filled around what it carries";
    got.push_back(p);
    ose::free_buf(&s);
  }
  return got;
}

int setAsync(int fd, uint32_t on) { return kepo_setsockopt(fd, KEPO_SOL_SOCKET, KEPO_SO_ASYNC, &on, 4); }

// Sends each text as one datagram to 127.0.0.1:port from a socket of the
// calling application.
void sendEach(const std::vector<std::string>& texts, uint16_t port) {
  const int s = udpBound(kPeerPort);
  ASSERT_GE(s, 0);
  kepo_sockaddr_in to = inetAddress(kLo, port);
  for (const std::string& t : texts) ASSERT_EQ(kepo_sendto(s, t.data(), static_cast<int>(t.size()), 0, sa(to), sizeof to),
                                               static_cast<int>(t.size()));
  kepo_close(s);
}

// Option 1024 as applications send it: the reply's result and error number,
// and whether data arriving afterwards is pushed.
TEST(SockAsync, Option1024OnAndOffAsApplicationsSetIt) {
  struct Case {
    const char* name;
    int (*fdOf)(int own);  // the descriptor the request names
    std::vector<uint32_t> values;
    int32_t result;
    int err;
    bool pushed;
    const char* logged;
    bool reopen = false;  // closed and its number taken by a new socket
  } cases[] = {
      {"on", [](int own) { return own; }, {1}, 0, 0, true, "sockProxyAsyncMode() socket"},
      {"on twice: a message, nothing changes", [](int own) { return own; }, {7, 1}, 0, 0, true,
       "setsockopt(): Could not make socket"},
      {"0 on an ordinary socket answers 0 and changes nothing", [](int own) { return own; }, {0}, 0, 0, false, nullptr},
      {"on then off", [](int own) { return own; }, {1, 0}, 0, 0, false, nullptr},
      {"on, then closed: the number's next socket is ordinary", [](int own) { return own; }, {1}, 0, 0, false, nullptr,
       true},
      {"descriptor 1024 has no bit in the set: refused", [](int) { return 1024; }, {1}, -1, 22, false, nullptr},
      {"a descriptor the application does not hold: refused", [](int own) { return own + 40; }, {1}, -1, 9, false,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceBoard s;
    s.debugLevel(2);
    int32_t result = 99;
    int err = -1;
    std::vector<Pushed> pushed;
    std::string read;
    auto app = s.start([&] {
      int fd = udpBound(kPort);
      for (uint32_t v : c.values) {
        result = setAsync(c.fdOf(fd), v);
        err = result ? static_cast<int>(*kepo_errno()) : 0;
      }
      if (c.reopen) {
        kepo_close(fd);
        const int again = udpBound(kPort);
        ASSERT_EQ(again, fd);
      }
      sendEach({"arrives"}, kPort);
      pushed = collectPushed(1, 1000);
      if (pushed.empty()) {
        char buf[16];
        const int n = kepo_recv(fd, buf, sizeof buf, 0);
        if (n > 0) read.assign(buf, static_cast<size_t>(n));
      }
    });
    ASSERT_TRUE(s.finish(app)) << s.ring.text();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(err, c.err);
    if (c.pushed) {
      ASSERT_EQ(pushed.size(), 1u);
      EXPECT_EQ(pushed[0].data, "arrives");
    } else {
      EXPECT_TRUE(pushed.empty());
      EXPECT_EQ(read, "arrives") << "the data waits for an ordinary read";
    }
    if (c.logged) {
      EXPECT_TRUE(s.logged(c.logged)) << s.ring.text();
    }
  }
}

// What arrives is pushed 200 bytes at most per signal, drained within one
// pass; a socket made ordinary is left alone while another stays
// asynchronous.
TEST(SockAsync, ArrivingDataIsPushedInSignalsOfAtMost200Bytes) {
  ServiceBoard s;
  s.debugLevel(2);
  const std::string a(200, 'a'), b(200, 'b'), c(50, 'c');
  std::vector<Pushed> pushed, later;
  int fd = -1;
  auto app = s.start([&] {
    fd = udpBound(kPort);
    ASSERT_EQ(setAsync(fd, 1), 0);
    sendEach({a, b, c}, kPort);
    pushed = collectPushed(3);
  });
  ASSERT_TRUE(s.finish(app)) << s.ring.text();
  expectWithinStack(s.b.k, s.proxyPid(app.pid));
  ASSERT_EQ(pushed.size(), 3u) << s.ring.text();
  const std::string* texts[] = {&a, &b, &c};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(pushed[i].no, KEPO_SIG_asyncData);
    EXPECT_EQ(pushed[i].size, KEPO_ASYNC_SIZE);
    EXPECT_EQ(pushed[i].fd, static_cast<uint32_t>(fd));
    EXPECT_EQ(pushed[i].count, texts[i]->size());
    EXPECT_EQ(pushed[i].data, *texts[i]);
  }
  const std::string log = s.ring.text();
  const size_t called = log.find("sockProxyAsyncMode() called.");
  const size_t ready = log.find("sockProxyAsyncMode() socket " + std::to_string(fd) + " ready to be read.", called);
  const size_t total = log.find("sockProxyAsyncMode() socket " + std::to_string(fd) + " tot read 450 bytes.", ready);
  EXPECT_NE(total, std::string::npos) << "one pass drained all three" << log;
}

// An empty datagram, which any host may send, is a datagram of no bytes, not
// the socket's end: it stays asynchronous and what comes next is pushed.
// (The API sends no empty datagram, so the peer's sendto is a raw request:
// fd +28, data +36, length +44, flags +52, address +60, its length +68.)
TEST(SockAsync, AnEmptyDatagramIsNoEndOfFile) {
  ServiceBoard s;
  std::vector<Pushed> pushed;
  Reply sent;
  auto app = s.start([&] {
    const int fd = udpBound(kPort), peer = udpBound(kPeerPort);
    ASSERT_EQ(setAsync(fd, 1), 0);
    sent = rawCall(s.sockPid(), Raw{0x170F, 96,
                                    {{28, static_cast<uint32_t>(peer)}, {68, 16},
                                     {80, (16u << 24) | (2u << 16) | kPort}, {84, kLo}},
                                    {{36, 80}, {60, 80}}});
    pushed = collectPushed(1);
    const kepo_sockaddr_in to = inetAddress(kLo, kPort);
    ASSERT_EQ(kepo_sendto(peer, "after", 5, 0, sa(to), sizeof to), 5);
    const std::vector<Pushed> later = collectPushed(1);
    pushed.insert(pushed.end(), later.begin(), later.end());
  });
  ASSERT_TRUE(s.finish(app)) << s.ring.text();
  ASSERT_TRUE(sent.came);
  ASSERT_EQ(sent.result, 0) << sent.err;
  ASSERT_EQ(pushed.size(), 2u) << s.ring.text();
  EXPECT_EQ(pushed[0].no, KEPO_SIG_asyncData);
  EXPECT_EQ(pushed[0].count, 0u);
  EXPECT_EQ(pushed[1].no, KEPO_SIG_asyncData);
  EXPECT_EQ(pushed[1].data, "after");
}

// ---- hand-over -------------------------------------------------------------------------

netstack::proc* stackProcOf(ose::PROCESS proxy) {
  return reinterpret_cast<netstack::proc*>(static_cast<uintptr_t>(ose::get_envp(proxy, "PROXY_PROC")));
}

int handOver(int fd, ose::PROCESS to) {
  uint32_t pid = to;
  return kepo_setsockopt(fd, KEPO_SOL_SOCKET, KEPO_SO_HANDOVER, &pid, 4);
}

// A receiving application that holds `own` sockets first, then waits until
// told the descriptor it was given and reads one datagram there.
struct Receiver {
  int own = 0;
  int given = -1;  // set by the test
  std::string got;
  int readErr = 0;
};

ServiceBoard::App startReceiver(ServiceBoard& s, Receiver& r, bool* ready) {
  return s.start([&r, ready] {
    for (int i = 0; i < r.own; ++i) kepo_socket(KEPO_AF_INET, KEPO_SOCK_DGRAM, 0);
    *ready = true;
    while (r.given < 0) ose::delay(10);
    char buf[32];
    const int n = kepo_recv(r.given, buf, sizeof buf, 0);
    if (n > 0) r.got.assign(buf, static_cast<size_t>(n));
    r.readErr = n < 0 ? static_cast<int>(*kepo_errno()) : 0;
  }, "receiver");
}

// The socket moves on into the receiver, under the giver's number or the
// next free one above it, and carries on there; the giver's own close of
// that number fails and logs it, and its next socket reuses the number.
TEST(SockHandOver, TheSocketGoesOnInTheReceivingApplication) {
  struct Case {
    const char* name;
    int receiverOwn;  // sockets the receiver holds before (-1: never used sockets)
    bool async;       // the giver had made it asynchronous
    int installedAbove;  // installed descriptor - the giver's
  } cases[] = {
      {"a receiver that never used sockets adopts it under the same number", -1, false, 0},
      {"a taken number gives the next free one above", 2, false, 2},
      {"an asynchronous socket leaves the giver's set", -1, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceBoard s;
    s.debugLevel(2);
    Receiver r;
    r.own = std::max(c.receiverOwn, 0);
    bool ready = c.receiverOwn < 0;
    ServiceBoard::App recv{};
    if (c.receiverOwn >= 0) recv = startReceiver(s, r, &ready);
    ASSERT_TRUE(s.b.k.run_until([&] { return ready; }, 5000));
    if (c.receiverOwn < 0) {
      recv = startReceiver(s, r, &ready);
      s.b.k.run_for(50);
      ASSERT_EQ(s.proxyPid(recv.pid), 0u) << "no proxy yet";
    }
    int fd = -1, handed = 99, closed = 0, closeErr = 0, next = -1;
    std::vector<Pushed> pushedToGiver;
    std::string nextGot;
    bool go = false;
    auto giver = s.start([&] {
      fd = udpBound(kPort);
      if (c.async) {
        ASSERT_EQ(setAsync(fd, 1), 0);
      }
      handed = handOver(fd, recv.pid);
      while (!go) ose::delay(10);
      closed = kepo_close(fd);
      closeErr = static_cast<int>(*kepo_errno());
      // The number's next socket is an ordinary one.
      next = udpBound(kPort + 2);
      sendEach({"to the next"}, kPort + 2);
      pushedToGiver = collectPushed(1, 500);
      char buf[16];
      const int n = kepo_recv(next, buf, sizeof buf, 0);
      if (n > 0) nextGot.assign(buf, static_cast<size_t>(n));
    }, "giver");
    ASSERT_TRUE(s.b.k.run_until([&] { return handed != 99; }, 5000));
    EXPECT_EQ(handed, 0);
    const ose::PROCESS proxy = s.proxyPid(recv.pid);
    ASSERT_NE(proxy, 0u);
    const int installed = fd + c.installedAbove;
    EXPECT_TRUE(s.logged("setsockopt(): socket " + std::to_string(installed) + " adopted.")) << s.ring.text();
    netstack::file* fp = s.stack()->kern.getfile(stackProcOf(proxy), installed);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(fp->f_type, netstack::DTYPE_SOCKET);
    r.given = installed;
    auto peer = s.start([] { sendEach({"after the move"}, kPort); }, "peer");
    ASSERT_TRUE(s.finish(peer));
    ASSERT_TRUE(s.finish(recv)) << s.ring.text();
    EXPECT_EQ(r.got, "after the move");
    go = true;
    ASSERT_TRUE(s.finish(giver));
    expectWithinStack(s.b.k, proxy);
    expectWithinStack(s.b.k, s.proxyPid(giver.pid));
    EXPECT_TRUE(pushedToGiver.empty());
    EXPECT_EQ(nextGot, "to the next");
    EXPECT_EQ(closed, -1);
    EXPECT_EQ(closeErr, 9);
    EXPECT_TRUE(s.logged("close(): Could not remove socket " + std::to_string(fd) + " from the Socket List"))
        << s.ring.text();
    EXPECT_EQ(next, fd) << "the number is free again";
  }
}

// Refusals: nothing moves and the giver keeps what it had.
TEST(SockHandOver, AHandOverThatCannotBeDoneLeavesTheSocketWithTheGiver) {
  struct Case {
    const char* name;
    int offset;     // the descriptor named, from the giver's own
    bool noProxy;   // the receiver can have no proxy
    int err;
  } cases[] = {
      {"a descriptor the giver does not own", 5, false, 9},
      {"no proxy for the receiving application", 0, true, 35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceBoard s;
    bool idle = false;
    auto recv = s.start([&] { while (!idle) ose::delay(10); }, "receiver");
    int fd = -1, handed = 99, err = 0;
    std::string back;
    auto giver = s.start([&] {
      fd = udpBound(kPort);
      if (c.noProxy) s.disp()->limitApps(1);
      handed = handOver(fd + c.offset, recv.pid);
      err = static_cast<int>(*kepo_errno());
      sendEach({"still here"}, kPort);
      char buf[16];
      const int n = kepo_recv(fd, buf, sizeof buf, 0);
      if (n > 0) back.assign(buf, static_cast<size_t>(n));
    }, "giver");
    ASSERT_TRUE(s.finish(giver)) << s.ring.text();
    EXPECT_EQ(handed, -1);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(back, "still here");
    EXPECT_EQ(s.disp()->handOvers.size(), 0u);
    idle = true;
    ASSERT_TRUE(s.finish(recv));
  }
}

// A receiver that cannot install the socket (the stack's files all in use)
// closes it: nobody else could, and the giver hears the installation's
// error.
TEST(SockHandOver, ASocketTheReceiverCannotInstallIsClosed) {
  ServiceBoard s;
  bool idle = false;
  auto recv = s.start([&] { while (!idle) ose::delay(10); }, "receiver");
  int fd = -1, handed = 99, err = 0, sockets = 0, files = 0;
  bool full = false;
  auto giver = s.start([&] {
    fd = udpBound(kPort);
    sockets = s.stack()->so.nsockets;
    files = s.stack()->kern.nfiles;
    // One more than the table holds: the giver's half close frees one.
    s.stack()->kern.nfiles = netstack::maxfiles + 1;
    full = true;
    handed = handOver(fd, recv.pid);
    err = static_cast<int>(*kepo_errno());
  }, "giver");
  ASSERT_TRUE(s.b.k.run_until([&] { return handed != 99; }, 5000)) << s.ring.text();
  ASSERT_TRUE(full);
  s.stack()->kern.nfiles += files - (netstack::maxfiles + 1);
  EXPECT_EQ(handed, -1);
  EXPECT_EQ(err, 23);
  EXPECT_EQ(s.stack()->so.nsockets, sockets - 1) << "closed";
  EXPECT_EQ(s.disp()->handOvers.size(), 0u);
  ASSERT_TRUE(s.finish(giver));
  idle = true;
  ASSERT_TRUE(s.finish(recv));
}

// The receiving application dies while its proxy sleeps in one of its
// calls, the socket queued there on its way: the giver is still answered,
// and the socket ends with the receiver's others.
TEST(SockHandOver, AReceiverDyingWithTheSocketOnItsWayLeavesNoSocketAndNoWaitingGiver) {
  ServiceBoard s;
  bool waiting = false;
  const ose::PROCESS receiver = s.b.k.spawn("receiver", [&] {
    // Killed while it waits: its environment goes as it unwinds.
    struct Env {
      ~Env() { kepo_env_Free(kepo_env_Current()); }
    } env;
    const int own = udpBound(kPeerPort);
    waiting = true;
    char buf[8];
    kepo_recv(own, buf, sizeof buf, 0);
  }, 16, 0, false, 65536);
  ose::set_envp(receiver, "DIZE_REALM", 1);
  ose::start(receiver);
  ASSERT_TRUE(s.b.k.run_until([&] { return waiting; }, 5000));
  s.b.k.run_for(200);
  const ose::PROCESS proxy = s.proxyPid(receiver);
  int handed = 99;
  bool sent = false;
  auto giver = s.start([&] {
    const int fd = udpBound(kPort);
    sent = true;
    handed = handOver(fd, receiver);
  }, "giver");
  ASSERT_TRUE(s.b.k.run_until([&] { return sent; }, 5000));
  s.b.k.run_for(200);
  ASSERT_EQ(handed, 99) << "queued behind the receiver's sleeping call";
  ose::kill_proc(receiver);
  ASSERT_TRUE(s.finish(giver)) << s.ring.text();
  ASSERT_TRUE(s.b.k.run_until([&] { return !s.b.k.alive(proxy); }, 5000));
  EXPECT_NE(handed, 99);
  EXPECT_EQ(s.stack()->so.nsockets, 0) << "both sockets closed";
  EXPECT_EQ(s.disp()->handOvers.size(), 0u);
}

// The socket's reference travels in a word another process wrote: a proxy
// adopts only a socket handed to it, once. An application naming another's
// socket in the word, or a process writing a proxy such a request itself,
// moves nothing.
TEST(SockHandOver, AForgedSocketReferenceMovesNothing) {
  ServiceBoard s;
  s.debugLevel(2);
  int victimFd = -1;
  bool victimReady = false, done = false;
  std::string victimGot;
  auto victim = s.start([&] {
    victimFd = udpBound(kPort);
    victimReady = true;
    while (!done) ose::delay(10);
    char buf[16];
    const int n = kepo_recv(victimFd, buf, sizeof buf, 0);
    if (n > 0) victimGot.assign(buf, static_cast<size_t>(n));
  }, "victim");
  ASSERT_TRUE(s.b.k.run_until([&] { return victimReady; }, 5000));
  const ose::PROCESS victimProxy = s.proxyPid(victim.pid);
  netstack::file* vf = s.stack()->kern.getfile(stackProcOf(victimProxy), victimFd);
  ASSERT_NE(vf, nullptr);
  const uint32_t word = sock::socketWord(vf->f_data);

  Reply viaLayer, direct;
  ose::PROCESS thiefProxy = 0;
  int own = -1;
  auto thief = s.start([&] {
    own = kepo_socket(KEPO_AF_INET, KEPO_SOCK_DGRAM, 0);
    thiefProxy = s.proxyPid(ose::current_process());
    const uint32_t self = ose::current_process();
    // Its own request naming a descriptor it does not hold, the victim's
    // socket in the errno word.
    Raw r{0x1716, 72 + 4,
          {{16, word}, {slot(0), uint32_t(own + 3)}, {slot(1), 0xFFFF}, {slot(2), 0x1009}, {slot(4), 4}, {68, self}},
          {{slot(3), 68}}};
    viaLayer = rawCall(s.sockPid(), r);
    // Its own socket, written to its proxy past the dispatcher, naming a
    // process that is no proxy.
    Raw past{0x1716, 72 + 4,
             {{slot(0), uint32_t(own)}, {slot(1), 0xFFFF}, {slot(2), 0x1009}, {slot(4), 4}, {68, victim.pid}},
             {{slot(3), 68}}};
    direct = rawCall(thiefProxy, past);
  }, "thief");
  ASSERT_TRUE(s.finish(thief)) << s.ring.text();
  ASSERT_TRUE(viaLayer.came);
  EXPECT_EQ(viaLayer.result, -1);
  EXPECT_EQ(viaLayer.err, 9u);
  EXPECT_FALSE(s.logged(" adopted.")) << s.ring.text();
  ASSERT_TRUE(direct.came);
  EXPECT_EQ(direct.result, -1);
  EXPECT_EQ(direct.err, 35u);
  EXPECT_NE(s.stack()->kern.getfile(stackProcOf(thiefProxy), own), nullptr) << "its own socket stayed";
  auto peer = s.start([] { sendEach({"mine"}, kPort); }, "peer");
  ASSERT_TRUE(s.finish(peer));
  done = true;
  ASSERT_TRUE(s.finish(victim));
  EXPECT_EQ(victimGot, "mine") << "the socket stayed with its owner";
  EXPECT_EQ(s.stack()->kern.getfile(stackProcOf(victimProxy), victimFd), vf);
}

// Handed to the giving application itself, the socket stays under its number.
TEST(SockHandOver, ToItselfTheSocketStaysUnderItsNumber) {
  ServiceBoard s;
  int fd = -1, handed = 99, closed = 99;
  std::string back;
  auto app = s.start([&] {
    fd = udpBound(kPort);
    handed = handOver(fd, ose::current_process());
    sendEach({"same"}, kPort);
    char buf[16];
    const int n = kepo_recv(fd, buf, sizeof buf, 0);
    if (n > 0) back.assign(buf, static_cast<size_t>(n));
    closed = kepo_close(fd);
  });
  ASSERT_TRUE(s.finish(app)) << s.ring.text();
  EXPECT_EQ(handed, 0);
  EXPECT_EQ(back, "same");
  EXPECT_EQ(closed, 0) << "listed again";
}

// ---- TCP: accept, a connection pushed, a connection handed over ----------------------

int tcpListen(uint16_t port) {
  const int s = kepo_socket(KEPO_AF_INET, KEPO_SOCK_STREAM, 0);
  const kepo_sockaddr_in at = inetAddress(0, port);
  return s >= 0 && kepo_bind(s, sa(at), sizeof at) == 0 && kepo_listen(s, 5) == 0 ? s : -1;
}
// Connected to 127.0.0.1:port; *local its own address.
int tcpConnect(uint16_t port, kepo_sockaddr_in* local = nullptr) {
  const int s = kepo_socket(KEPO_AF_INET, KEPO_SOCK_STREAM, 0);
  const kepo_sockaddr_in to = inetAddress(kLo, port);
  if (s < 0 || kepo_connect(s, sa(to), sizeof to) != 0) return -1;
  int len = sizeof *local;
  if (local && kepo_getsockname(s, reinterpret_cast<kepo_sockaddr*>(local), &len) != 0) return -1;
  return s;
}
int tcpAccept(int l) {
  kepo_sockaddr_in peer{};
  int len = sizeof peer;
  return kepo_accept(l, reinterpret_cast<kepo_sockaddr*>(&peer), &len);
}
std::string recvText(int s, size_t want) {
  std::string got;
  char buf[64];
  while (got.size() < want) {
    const int n = kepo_recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// The accepted connection is a descriptor of the application, its peer's
// address cut to the caller's room; it is the application's to the end (its
// death closes it: the peer reads the end of file). A non-blocking listener
// with nothing queued answers 35.
TEST(SockAccept, TheAcceptedConnectionIsTheApplicationsWithItsPeer) {
  struct Case {
    const char* name;
    int room, length;
  } cases[] = {{"room for the whole address", 16, 16}, {"a room of 8 gets its first 8 bytes", 8, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceBoard s;
    int l = -1, fd = -1, length = c.room, early = 0, earlyErr = 0;
    kepo_sockaddr_in peer{};
    std::memset(&peer, 0xEE, sizeof peer);
    bool listening = false;
    auto server = s.start([&] {
      l = tcpListen(kPort);
      kepo_fcntl(l, KEPO_F_SETFL, KEPO_O_NONBLOCK);
      early = kepo_accept(l, reinterpret_cast<kepo_sockaddr*>(&peer), &length);
      earlyErr = static_cast<int>(*kepo_errno());
      kepo_fcntl(l, KEPO_F_SETFL, 0);
      length = c.room;
      listening = true;
      fd = kepo_accept(l, reinterpret_cast<kepo_sockaddr*>(&peer), &length);
    }, "server");
    ASSERT_TRUE(s.b.k.run_until([&] { return listening; }, 5000));
    kepo_sockaddr_in clientName{};
    std::string atEnd = "?";
    bool connected = false, serverGone = false;
    auto client = s.start([&] {
      const int cs = tcpConnect(kPort, &clientName);
      connected = cs >= 0;
      while (!serverGone) ose::delay(10);
      atEnd = recvText(cs, 1);
    }, "client");
    ASSERT_TRUE(s.finish(server)) << s.ring.text();
    EXPECT_EQ(early, -1);
    EXPECT_EQ(earlyErr, 35);
    ASSERT_TRUE(connected);
    EXPECT_GT(fd, l);
    EXPECT_EQ(length, c.length);
    EXPECT_NE(clientName.sin_port, 0);
    EXPECT_EQ(std::memcmp(&peer, &clientName, static_cast<size_t>(c.length)), 0) << "the client's own address";
    const uint8_t* past = reinterpret_cast<const uint8_t*>(&peer) + c.length;
    for (int i = c.length; i < 16; ++i) EXPECT_EQ(past[i - c.length], 0xEE) << "nothing past the room";
    const ose::PROCESS proxy = s.proxyPid(server.pid);
    s.end(server);
    ASSERT_TRUE(s.b.k.run_until([&] { return !s.b.k.alive(proxy); }, 5000));
    serverGone = true;
    ASSERT_TRUE(s.finish(client)) << s.ring.text();
    EXPECT_EQ(atEnd, "") << "closed with the application";
  }
}

// A peer sending 450 bytes at once gives data signals of 200, 200 and 50;
// its close one end of file with count 0, after which the descriptor is
// ordinary and the passes stop.
TEST(SockAsync, APeersBytesArePushedAndItsCloseIsOneEndOfFile) {
  ServiceBoard s;
  s.debugLevel(2);
  const std::string sent = std::string(200, 'x') + std::string(200, 'y') + std::string(50, 'z');
  std::vector<Pushed> data, eof;
  int fd = -1;
  bool listening = false, pushed = false;
  auto server = s.start([&] {
    const int l = tcpListen(kPort);
    listening = true;
    fd = tcpAccept(l);
    ASSERT_EQ(setAsync(fd, 1), 0);
    data = collectPushed(3, 3000);
    pushed = true;
    eof = collectPushed(1, 3000);
  }, "server");
  ASSERT_TRUE(s.b.k.run_until([&] { return listening; }, 5000));
  auto client = s.start([&] {
    const int cs = tcpConnect(kPort);
    ASSERT_EQ(kepo_send(cs, sent.data(), static_cast<int>(sent.size()), 0), static_cast<int>(sent.size()));
    while (!pushed) ose::delay(10);
    kepo_close(cs);
  }, "client");
  ASSERT_TRUE(s.finish(server)) << s.ring.text();
  ASSERT_TRUE(s.finish(client));
  ASSERT_EQ(data.size(), 3u) << s.ring.text();
  const uint32_t counts[] = {200, 200, 50};
  std::string joined;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(data[i].no, KEPO_SIG_asyncData);
    EXPECT_EQ(data[i].count, counts[i]);
    joined += data[i].data;
  }
  EXPECT_EQ(joined, sent);
  ASSERT_EQ(eof.size(), 1u);
  EXPECT_EQ(eof[0].no, KEPO_SIG_asyncEof);
  EXPECT_EQ(eof[0].size, KEPO_ASYNC_SIZE);
  EXPECT_EQ(eof[0].fd, static_cast<uint32_t>(fd));
  EXPECT_EQ(eof[0].count, 0u);
  const size_t at = s.ring.text().find("sending EOF to app");
  ASSERT_NE(at, std::string::npos);
  s.b.k.run_for(1000);
  EXPECT_EQ(s.ring.text().find("sockProxyAsyncMode() called.", at), std::string::npos) << "no pass after the end";
}

// After the hand-over the connection goes on in the receiving application,
// both ways; the giver no longer has it.
TEST(SockHandOver, AConnectionGoesOnInTheReceivingApplication) {
  ServiceBoard s;
  Receiver r;
  bool idle = true;
  std::string heard;
  auto recv = s.start([&] {
    while (r.given < 0) ose::delay(10);
    heard = recvText(r.given, 5);
    kepo_send(r.given, "world", 5, 0);
    while (idle) ose::delay(10);
  }, "receiver");
  bool listening = false;
  int fd = -1, handed = 99, closed = 0, closeErr = 0;
  auto giver = s.start([&] {
    const int l = tcpListen(kPort);
    listening = true;
    fd = tcpAccept(l);
    handed = handOver(fd, recv.pid);
    closed = kepo_close(fd);
    closeErr = static_cast<int>(*kepo_errno());
  }, "giver");
  ASSERT_TRUE(s.b.k.run_until([&] { return listening; }, 5000));
  std::string answer;
  auto client = s.start([&] {
    const int cs = tcpConnect(kPort);
    kepo_send(cs, "hello", 5, 0);
    answer = recvText(cs, 5);
  }, "client");
  ASSERT_TRUE(s.finish(giver)) << s.ring.text();
  EXPECT_EQ(handed, 0);
  EXPECT_EQ(closed, -1);
  EXPECT_EQ(closeErr, 9);
  r.given = fd;
  ASSERT_TRUE(s.finish(client)) << s.ring.text();
  EXPECT_EQ(heard, "hello");
  EXPECT_EQ(answer, "world");
  idle = false;
  ASSERT_TRUE(s.finish(recv));
}

}  // namespace
