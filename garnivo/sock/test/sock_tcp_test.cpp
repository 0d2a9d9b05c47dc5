// TCP through the socket service of router 1 on the booted board, on the
// virtual clock, every peer an application of the same stack over
// 127.0.0.1: the IP layer's TCP echo responder (its 256-byte passes, its 100
// connections and the 101st, a change of its port), a TCP profile's test of
// the health-check module against a listening and a closed port, and an
// application's request whose answer spans many segments.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ombrel/module.h"
#include "peers/mgmt_app.h"
#include "shc/shc_util.h"
#include "sock_service_board.h"
#include "vipr/vipr_echo.h"

namespace {

using namespace socktest;
using viprtest::u32;
using viprtest::ViprBoard;
namespace echo = vipr::echo;
namespace smfw = peers::smfw;

constexpr uint32_t kLo = ip4(127, 0, 0, 1);
constexpr uint32_t kRefused = 61;
// The IP rows' echo responder fields: the configuration's TCP flag and port,
// the status row's state, the counter row's counters.
constexpr uint32_t kCfgTcpOn = 0x102, kCfgTcpPort = 0x103, kStatusTcp = 0x102;
constexpr uint32_t kCurrent = 0x115, kTotal = 0x116, kRx = 0x117, kTx = 0x118, kErrors = 0x119;

std::vector<uint8_t> pattern(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(i * 7 + seed);
  return d;
}

// ---- calls an application makes ----------------------------------------------------------------

// A connected stream socket, or -1 with the socket API's error number in *err.
int tcpConnect(uint32_t addr, uint16_t port, uint32_t* err = nullptr) {
  const int s = kepo_socket(KEPO_AF_INET, KEPO_SOCK_STREAM, 0);
  if (s < 0) {
    if (err) *err = *kepo_errno();
    return -1;
  }
  const kepo_sockaddr_in to = inetAddress(addr, port);
  if (kepo_connect(s, sa(to), sizeof to) == 0) return s;
  if (err) *err = *kepo_errno();
  kepo_close(s);
  return -1;
}

// A listening stream socket on any address.
int tcpListen(uint16_t port) {
  const int s = kepo_socket(KEPO_AF_INET, KEPO_SOCK_STREAM, 0);
  const kepo_sockaddr_in at = inetAddress(0, port);
  if (s < 0 || kepo_bind(s, sa(at), sizeof at) != 0 || kepo_listen(s, 5) != 0) return -1;
  return s;
}

bool sendAll(int s, const std::vector<uint8_t>& data) {
  size_t done = 0;
  while (done < data.size()) {
    const int n = kepo_send(s, data.data() + done, static_cast<int>(data.size() - done), 0);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// What arrives until want bytes have, the peer closes or a receive fails;
// the size of each receive's piece in *pieces.
std::vector<uint8_t> readUpTo(int s, size_t want, std::vector<int>* pieces = nullptr) {
  std::vector<uint8_t> got;
  uint8_t buf[2048];
  while (got.size() < want) {
    const int n = kepo_recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    if (pieces) pieces->push_back(n);
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

// Sends data and reads as much back.
bool echoes(int s, const std::vector<uint8_t>& data) { return sendAll(s, data) && readUpTo(s, data.size()) == data; }

// ---- the board ---------------------------------------------------------------------------------

struct TcpBoard : ServiceBoard {
  std::optional<uint64_t> row(const char* table, uint32_t tag) {
    auto a = fetch(smfw::kGet, table);
    return a ? ViprBoard::number(*a, tag) : std::nullopt;
  }
  uint64_t counter(uint32_t tag) { return row("ipCtrs", tag).value_or(0); }
  // The TCP echo responder enabled on port and up.
  bool echoOn(uint32_t port) {
    if (request(smfw::kModify, "ipCfg", {{kCfgTcpOn, {1}}, {kCfgTcpPort, u32(port)}}).error) return false;
    return b.k.run_until([&] { return row("ipStatus", kStatusTcp) == std::optional<uint64_t>(echo::kOperUp); }, 60000);
  }
  bool waitCounter(uint32_t tag, uint64_t want, ose::OSTIME ms = 30000) {
    return b.k.run_until([&] { return counter(tag) == want; }, ms);
  }
};

// In an application: waits until the test has moved the step past `seen`.
void waitStep(const int& step, int seen) {
  while (step <= seen) ose::delay(10);
}

// ---- the echo responder --------------------------------------------------------------------------

// 600 bytes come back whole and in order; the first piece is one pass of the
// responder (the rest follows once the peer has acknowledged it).
TEST(TcpEchoResponder, SixHundredBytesComeBackWholeAndTheFirstPieceIsOnePassOfAtMost256) {
  TcpBoard s;
  ASSERT_TRUE(s.echoOn(7));
  const std::vector<uint8_t> sent = pattern(600);
  std::vector<uint8_t> back;
  std::vector<int> pieces;
  uint32_t err = 0;
  ASSERT_TRUE(s.run([&] {
    const int c = tcpConnect(kLo, 7, &err);
    if (c < 0) return;
    if (sendAll(c, sent)) back = readUpTo(c, sent.size(), &pieces);
    kepo_close(c);
  }));
  ASSERT_EQ(err, 0u);
  EXPECT_EQ(back, sent);
  ASSERT_FALSE(pieces.empty());
  EXPECT_LE(pieces.front(), static_cast<int>(echo::kPassBytes));
  EXPECT_TRUE(s.waitCounter(kCurrent, 0)) << "the peer's close ends the connection";
  EXPECT_EQ(s.counter(kTotal), 1u);
  EXPECT_EQ(s.counter(kRx), 600u);
  EXPECT_EQ(s.counter(kTx), 600u);
  EXPECT_FALSE(s.row("ipCtrs", kErrors).has_value());
}

// With all 100 slots taken the 101st connection is accepted, counted as
// rejected and closed; the 100 others still echo.
TEST(TcpEchoResponder, The101stConnectionIsAcceptedCountedRejectedAndClosedWhileTheOthersEcho) {
  TcpBoard s;
  ASSERT_TRUE(s.echoOn(7));
  int step = 0;
  int opened = 0, lastEnd = -2;
  bool lastConnected = false;
  std::vector<bool> echoed;
  auto app = s.start([&] {
    std::vector<int> c;
    for (uint32_t i = 0; i < echo::kTcpSlots; ++i) {
      const int fd = tcpConnect(kLo, 7);
      if (fd < 0) break;
      c.push_back(fd);
    }
    opened = static_cast<int>(c.size());
    waitStep(step, 0);
    const int last = tcpConnect(kLo, 7);
    lastConnected = last >= 0;
    if (last >= 0) {
      uint8_t b[16];
      lastEnd = kepo_recv(last, b, sizeof b, 0);
      kepo_close(last);
    }
    for (size_t i : {size_t{0}, c.size() / 2, c.size() - 1})
      if (i < c.size()) echoed.push_back(echoes(c[i], pattern(40, static_cast<uint8_t>(i))));
    for (int fd : c) kepo_close(fd);
  });
  ASSERT_TRUE(s.b.k.run_until([&] { return opened == int(echo::kTcpSlots) || *app.done; }, 60000));
  ASSERT_EQ(opened, int(echo::kTcpSlots));
  ASSERT_TRUE(s.waitCounter(kCurrent, echo::kTcpSlots));
  EXPECT_FALSE(s.row("ipCtrs", kErrors).has_value());
  ++step;
  ASSERT_TRUE(s.finish(app));
  EXPECT_TRUE(lastConnected) << "the stack completes the connection before the responder accepts it";
  EXPECT_EQ(lastEnd, 0) << "the responder closed it";
  EXPECT_EQ(echoed, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(s.row("ipCtrs", kErrors), std::optional<uint64_t>(1)) << "rejected, no error";
  EXPECT_EQ(s.counter(kTotal), echo::kTcpSlots);
  EXPECT_TRUE(s.waitCounter(kCurrent, 0));
  s.end(app);
}

// A peer that sends and never reads: once the responder's echo to it no
// longer fits, that connection ends as an error instead of holding the
// responder, and another connection still echoes.
TEST(TcpEchoResponder, APeerThatNeverReadsLosesItsConnectionWhileAnotherStillEchoes) {
  TcpBoard s;
  ASSERT_TRUE(s.echoOn(7));
  bool stop = false;
  size_t pushed = 0;
  auto hog = s.start([&] {
    const int c = tcpConnect(kLo, 7);
    if (c < 0 || kepo_fcntl(c, KEPO_F_SETFL, KEPO_O_NONBLOCK) < 0) return;
    const std::vector<uint8_t> chunk = pattern(4096);
    while (!stop) {
      const int n = kepo_send(c, chunk.data(), static_cast<int>(chunk.size()), 0);
      if (n > 0) {
        pushed += static_cast<size_t>(n);
      } else if (n < 0 && *kepo_errno() == KEPO_EWOULDBLOCK) {
        ose::delay(50);
      } else {
        break;  // the responder's end is gone
      }
    }
    kepo_close(c);
  }, "hog");
  ASSERT_TRUE(s.b.k.run_until([&] { return s.row("ipCtrs", kErrors).value_or(0) >= 1 || *hog.done; }, 120000))
      << "the responder gave up on the peer";
  EXPECT_EQ(s.row("ipCtrs", kErrors), std::optional<uint64_t>(1));
  EXPECT_GT(pushed, 2u * 16384) << "more than both buffers of the echo's way hold";
  bool echoed = false;
  ASSERT_TRUE(s.run([&] {
    const int c = tcpConnect(kLo, 7);
    echoed = c >= 0 && echoes(c, pattern(100));
    if (c >= 0) kepo_close(c);
  }));
  EXPECT_TRUE(echoed);
  stop = true;
  ASSERT_TRUE(s.finish(hog));
  s.end(hog);
}

// A change of the port alone closes the responder's connections at its next
// configuration check and listens on the new port; the old one refuses.
TEST(TcpEchoResponder, ChangingOnlyItsPortClosesItsConnectionsAndListensOnTheNewPort) {
  TcpBoard s;
  ASSERT_TRUE(s.echoOn(7));
  int step = 0;
  bool before = false, onNew = false;
  int oldEnd = -2;
  uint32_t oldPortErr = 0;
  auto app = s.start([&] {
    const int c = tcpConnect(kLo, 7);
    before = c >= 0 && echoes(c, pattern(10));
    waitStep(step, 0);
    uint8_t b[16];
    oldEnd = c >= 0 ? kepo_recv(c, b, sizeof b, 0) : -2;
    if (c >= 0) kepo_close(c);
    waitStep(step, 1);
    const int n = tcpConnect(kLo, 7007);
    onNew = n >= 0 && echoes(n, pattern(300));
    if (n >= 0) kepo_close(n);
    const int o = tcpConnect(kLo, 7, &oldPortErr);
    if (o >= 0) kepo_close(o);
  });
  ASSERT_TRUE(s.waitCounter(kCurrent, 1));
  ASSERT_EQ(s.request(smfw::kModify, "ipCfg", {{kCfgTcpPort, u32(7007)}}).error, 0u);
  ++step;
  // Within a select and a configuration period.
  ASSERT_TRUE(s.waitCounter(kCurrent, 0, 25000));
  ++step;
  ASSERT_TRUE(s.finish(app));
  EXPECT_TRUE(before);
  EXPECT_EQ(oldEnd, 0) << "closed by the responder";
  EXPECT_TRUE(onNew);
  EXPECT_EQ(oldPortErr, kRefused);
  EXPECT_EQ(s.counter(kTotal), 2u);
  EXPECT_EQ(s.counter(kRx), 310u);
  s.end(app);
}

// ---- an application's request and the stack's refusal ---------------------------------------------

// An unbound socket's connect to 127.0.0.1 or to the router's own address
// takes the active address as its source; the answers to it come back
// through "lo" although the stack holds that address on "eth".
TEST(TcpApplication, AConnectToTheLoopbackOrTheRoutersOwnAddressCompletesFromTheActiveAddress) {
  TcpBoard s;
  struct Case {
    const char* what;
    uint32_t to;
    uint16_t port;  // each its own: the last case's connections are in TIME_WAIT on theirs
  } cases[] = {{"127.0.0.1", kLo, 7400}, {"10.1.0.1", kA, 7401}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    uint32_t err = 0, local = 0;
    bool echoed = false;
    ASSERT_TRUE(s.run([&] {
      const int l = tcpListen(k.port);
      const int c = tcpConnect(k.to, k.port, &err);
      kepo_sockaddr_in name{};
      int length = sizeof name;
      if (c >= 0 && kepo_getsockname(c, reinterpret_cast<kepo_sockaddr*>(&name), &length) == 0)
        local = ose::wire::get32(&name.sin_addr, 0);
      kepo_sockaddr_in peer{};
      int peerLength = sizeof peer;
      const int a = l >= 0 ? kepo_accept(l, reinterpret_cast<kepo_sockaddr*>(&peer), &peerLength) : -1;
      // One byte each way over the accepted connection.
      uint8_t byte = 0x5A, got = 0;
      echoed = a >= 0 && c >= 0 && kepo_send(c, &byte, 1, 0) == 1 && kepo_recv(a, &got, 1, 0) == 1 && got == byte &&
               kepo_send(a, &byte, 1, 0) == 1 && kepo_recv(c, &got, 1, 0) == 1;
      for (int fd : {a, c, l})
        if (fd >= 0) kepo_close(fd);
    }));
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(local, kA);
    EXPECT_TRUE(echoed);
  }
}

// A request in the manner of HTTP/1.0 to a listener of another application:
// the whole answer (larger than the receive buffer, so many segments and
// window updates) arrives before the server's close.
TEST(TcpApplication, ARequestGetsTheWholeAnswerOverManySegmentsAndAClosedPortRefuses) {
  TcpBoard s;
  constexpr uint16_t kHttp = 8080;
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 40000\r\n\r\n";
  std::vector<uint8_t> answer(head.begin(), head.end());
  const std::vector<uint8_t> body = pattern(40000, 3);
  answer.insert(answer.end(), body.begin(), body.end());
  const std::string request = "GET /index.html HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  bool listening = false;
  std::string asked;
  auto server = s.start([&] {
    const int l = tcpListen(kHttp);
    listening = l >= 0;
    if (l < 0) return;
    kepo_sockaddr_in peer{};
    int length = sizeof peer;
    const int c = kepo_accept(l, reinterpret_cast<kepo_sockaddr*>(&peer), &length);
    if (c >= 0) {
      char b[512];
      while (asked.find("\r\n\r\n") == std::string::npos) {
        const int n = kepo_recv(c, b, sizeof b, 0);
        if (n <= 0) break;
        asked.append(b, static_cast<size_t>(n));
      }
      sendAll(c, answer);
      kepo_close(c);
    }
    kepo_close(l);
  }, "server");
  ASSERT_TRUE(s.b.k.run_until([&] { return listening || *server.done; }, 10000));
  ASSERT_TRUE(listening);
  netstack::Stack* st = s.stack();
  ASSERT_NE(st, nullptr);
  const uint32_t packetsBefore = st->tcp.tcpstat_.tcps_sndpack;
  std::vector<uint8_t> got;
  uint32_t refused = 0;
  ASSERT_TRUE(s.run([&] {
    const int c = tcpConnect(kLo, kHttp);
    if (c < 0) return;
    if (sendAll(c, std::vector<uint8_t>(request.begin(), request.end()))) got = readUpTo(c, SIZE_MAX);
    kepo_close(c);
    const int d = tcpConnect(kLo, kHttp + 1, &refused);
    if (d >= 0) kepo_close(d);
  }));
  ASSERT_TRUE(s.finish(server));
  EXPECT_EQ(asked, request);
  EXPECT_EQ(got.size(), answer.size());
  EXPECT_EQ(got, answer);
  EXPECT_GE(st->tcp.tcpstat_.tcps_sndpack - packetsBefore, 4u) << "the answer took several segments";
  EXPECT_EQ(refused, kRefused);
  s.end(server);
}

// ---- the health-check module's profile test --------------------------------------------------------

// The health-check module booted beside the router: a profile test of a TCP
// profile runs its probe through router 1's socket layer.
struct ShcBoard : TcpBoard {
  peers::MgmtApp tester{b.k, "tester"};
  ose::PROCESS ka = 0;

  ShcBoard() {
    const LoadModuleImage& img = ombrel_image();
    ka = b.k.load_module(img.block, img.size, img.main);
    b.k.run();
    const ose::PROCESS mgmt = b.am.start_mgmt(ka, "OmbrelMgmt");
    b.k.run_for(1000);
    b.am.start(mgmt, peers::StartRequest{"ombrel", true, 0, 1, 0, 0, {}});
    auto r = b.am.wait_for(peers::am::kStartRestartReply);
    EXPECT_TRUE(r && r->u32(peers::am::kStatus) == 0);
    EXPECT_TRUE(b.k.run_until([&] { return b.pid_of("shcRealmMaster.1") != 0; }, 10000));
    b.k.run_for(2000);
  }
  ~ShcBoard() {
    ose::SIGNAL* end = ose::alloc(16, 0x1811);
    ose::send(&end, ka);
    b.k.run();
  }
  // A TCP profile as the console makes it: polled every 2 s, 1 s timeout.
  uint32_t profile(const std::string& name) {
    auto a = tester.request({.op = smfw::kCreate, .table = "ServerHealthCheckType",
                             .fields = {{0x100, viprtest::named(name)}, {0x101, u32(SHC_TYPE_TCP)},
                                        {0x102, u32(2)}, {0x105, u32(1)}},
                             .sub_realm = 0x100, .flags = smfw::kInteractive},
                            5000);
    b.k.run_for(50);
    return a ? a->error : 0xFFFFFFFF;
  }
  // The lines a command-line test of the profile against addr:port answers.
  std::vector<std::string> test(const std::string& name, uint32_t addr, uint32_t port) {
    const uint32_t id = tester.send({.op = smfw::kCreate, .table = "ShcTest",
                                     .fields = {{0x100, viprtest::named(name)}, {0x101, u32(addr)}, {0x102, u32(port)}},
                                     .sub_realm = 0x100, .flags = smfw::kPushWanted});
    auto a = tester.answer(id);
    EXPECT_TRUE(a && a->error == 4u) << "results follow as lines";
    std::vector<std::string> out;
    while (auto l = tester.take_push(20000)) {
      out.push_back(l->text);
      if (l->final) break;
    }
    return out;
  }
};

TEST(TcpHealthCheck, AProfileTestSucceedsAgainstAListeningPortAndFailsAgainstAClosedOne) {
  ShcBoard s;
  ASSERT_EQ(s.profile("tcp1"), 0u);
  constexpr uint16_t kServer = 8081;
  bool listening = false, stop = false;
  auto server = s.start([&] {
    const int l = tcpListen(kServer);
    listening = l >= 0;
    while (!stop) ose::delay(50);
    if (l >= 0) kepo_close(l);
  }, "server");
  ASSERT_TRUE(s.b.k.run_until([&] { return listening || *server.done; }, 10000));
  ASSERT_TRUE(listening);
  struct Case {
    const char* what;
    uint32_t addr, port;
    std::vector<std::string> lines;
  } cases[] = {
      {"a listening port", kLo, kServer, {"Health check test succeeded\n"}},
      {"a closed port", kLo, kServer + 1, {"Error! Health check test failed\n", ""}},
      {"the router's own address", kA, kServer, {"Health check test succeeded\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(s.test("tcp1", c.addr, c.port), c.lines);
  }
  stop = true;
  ASSERT_TRUE(s.finish(server));
  s.end(server);
}

}  // namespace
