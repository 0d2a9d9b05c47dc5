// The echo responders against the scripted socket layer, on the virtual
// clock: their socket set-up, echoes and counters, what the UDP responder
// never answers, and how they end; then as the IP layer runs them: named
// after its process, enabled and read through the IP rows, re-created when
// one dies while enabled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ose/kernel.h"
#include "ose/wire.h"
#include "peers/name_server.h"
#include "peers/sock_script.h"
#include "vipr/vipr.h"
#include "vipr/vipr_echo.h"
#include "vipr/vipr_pdu.h"
#include "sock_service_board.h"
#include "vipr_board.h"

namespace {

using peers::SockAnswer;
using peers::SockRequest;
using viprtest::ip4;
using viprtest::u32;
using viprtest::ViprBoard;
namespace echo = vipr::echo;

constexpr ose::SIGSELECT kSocket = 0x1702, kBind = 0x1703, kListen = 0x1704, kAccept = 0x1705, kFcntl = 0x170A,
                         kSelect = 0x170C, kClose = 0x170E, kSendto = 0x170F, kRecvfrom = 0x1712,
                         kSetsockopt = 0x1716;
constexpr ose::SIGSELECT kJob = 0x7E5004;
constexpr uint32_t kEaddrinuse = 48;
constexpr uint32_t kListenFd = 3;  // the scripted layer's first descriptor

// A pointer slot of a kept request as the offset it points at.
size_t target(const SockRequest& r, size_t slot) { return r.word(slot) - r.word(20); }
// The port a bind request names.
uint32_t boundPort(const SockRequest& r) {
  size_t at = target(r, 36);
  return at + 4 <= r.size() ? ose::wire::get16(r.bytes.data(), at + 2) : 0;
}
std::vector<uint8_t> inetAddress(uint32_t address, uint16_t port) {
  std::vector<uint8_t> a(16, 0);
  a[0] = 16;
  a[1] = 2;
  ose::wire::put16(a.data(), 2, port);
  ose::wire::put32(a.data(), 4, address);
  return a;
}
std::vector<uint8_t> readSet(std::initializer_list<uint32_t> fds) {
  std::vector<uint8_t> set(128, 0);
  for (uint32_t fd : fds) ose::wire::put32(set.data(), 4 * (fd / 32), ose::wire::get32(set.data(), 4 * (fd / 32)) |
                                                                           1u << (fd % 32));
  return set;
}
std::string dotted(uint32_t a) {
  char t[16];
  snprintf(t, sizeof t, "%u.%u.%u.%u", a >> 24, a >> 16 & 0xFF, a >> 8 & 0xFF, a & 0xFF);
  return t;
}
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(i * 7 + 1);
  return d;
}
// The data a send or sendto request carries.
std::vector<uint8_t> sentData(const SockRequest& r) {
  size_t at = target(r, 36), n = r.word(44);
  if (at + n > r.size()) return {};
  return std::vector<uint8_t>(r.bytes.begin() + static_cast<long>(at), r.bytes.begin() + static_cast<long>(at + n));
}
std::vector<uint8_t> sentTo(const SockRequest& r) {
  size_t at = target(r, 60);
  if (at + 16 > r.size()) return {};
  return std::vector<uint8_t>(r.bytes.begin() + static_cast<long>(at), r.bytes.begin() + static_cast<long>(at + 16));
}

// Every select of the scripted layer waits its whole time-out unless the
// test queues a ready one: the responders see data only when given.
void quietSelects(peers::SockScript& sock, uint8_t realm) {
  sock.rule(realm, kSelect, {SockAnswer::ok(0).after(10000)});
}

// One UDP datagram ready for the responder: a select naming its socket,
// the data from that source, and a send that takes what is sent.
void datagram(peers::SockScript& sock, uint8_t realm, const std::vector<uint8_t>& data, uint32_t src, uint16_t port,
              int32_t sent) {
  sock.push(realm, kSelect, SockAnswer::ok(1));
  SockAnswer rx = SockAnswer::bytes(data);
  // As a stack does: a datagram longer than the receive's room is cut to it.
  rx.result = std::min<int32_t>(rx.result, static_cast<int32_t>(echo::kPassBytes));
  rx.patches = {{76, inetAddress(src, port)}};  // the address room of the reply
  sock.push(realm, kRecvfrom, rx);
  sock.push(realm, kSendto, SockAnswer::ok(sent));
}

// ---- the responders with a stand-in IP layer ------------------------------------------------------

// A kernel with the scripted socket layer of realm 5 and a process "ip.5"
// that stands in for the IP layer: it creates the responders, so that they
// carry its id, attach to it and read their configuration from it.
struct Responders {
  static constexpr uint8_t kRealm = 5;
  ose::Kernel k{ose::KernelConfig{.echo_errors = true}};
  ose::PROCESS nameServer = peers::NameServer::start(k);
  peers::SockScript sock{k, {kRealm}};
  ose::PROCESS parent = 0;

  Responders() {
    quietSelects(sock, kRealm);
    parent = k.spawn("ip.5", [] {
      static const ose::SIGSELECT sel[] = {1, kJob};
      for (;;) {
        ose::SIGNAL* s = ose::receive(sel);
        std::function<void()>* job = nullptr;
        memcpy(&job, ose::bytes(s) + 4, sizeof job);
        (*job)();
        ose::free_buf(&s);
      }
    }, 16, 0, false, 32768);
    ose::set_envp(parent, "DIZE_REALM", kRealm);
    ose::start(parent);
    k.run();
  }

  // Runs f in the IP layer's stand-in.
  void inParent(const std::function<void()>& f) {
    bool done = false;
    std::function<void()> job = [&] {
      f();
      done = true;
    };
    std::function<void()>* p = &job;
    ose::SIGNAL* s = ose::alloc(4 + sizeof p, kJob);
    memcpy(ose::bytes(s) + 4, &p, sizeof p);
    ose::send(&s, parent);
    ASSERT_TRUE(k.run_until([&] { return done; }, 1000));
  }
  ose::PROCESS create(int kind, int port) {
    ose::PROCESS pid = 0;
    inParent([&] { pid = vipr_EchoResponder_Create(kind, 1, port); });
    return pid;
  }
  echo::Snapshot read(int kind) {
    echo::Snapshot s;
    inParent([&] { s = vipr_EchoResponder_Read(kind); });
    return s;
  }
  ose::PROCESS hunt(int kind) {
    ose::PROCESS pid = 0;
    inParent([&] { pid = vipr_EchoResponder_Hunt(kind); });
    return pid;
  }
  size_t count(ose::SIGSELECT no) const { return sock.requests(no).size(); }
  // Runs until `no` has been asked n times in all (virtual clock).
  bool waitFor(ose::SIGSELECT no, size_t n, ose::OSTIME maxMs = 60000) {
    return k.run_until([&] { return count(no) >= n; }, maxMs);
  }
  // A responder of that kind set up on that port, its set-up seen.
  ose::PROCESS upOn(int kind, int port) {
    ose::PROCESS pid = create(kind, port);
    EXPECT_NE(pid, 0u);
    EXPECT_TRUE(waitFor(kind == echo::kTcp ? kListen : kBind, 1));
    return pid;
  }
  // One more select has come: what was queued before it has been handled.
  bool passDone() {
    size_t n = count(kSelect);
    return waitFor(kSelect, n + 1);
  }
};

TEST(EchoResponder, SetsUpItsSocketCallByCallAndPortZeroBindsSeven) {
  struct Case {
    const char* name;
    int kind, port;
    std::vector<std::vector<uint32_t>> calls;  // number and the words of its first slots
    uint32_t bound;
  } cases[] = {
      {"tcp on port 0", echo::kTcp, 0,
       {{kSocket, 2, 1, 0}, {kFcntl, kListenFd, 4, 0x20}, {kSetsockopt, kListenFd, 0xFFFF, 4},
        {kBind, kListenFd}, {kListen, kListenFd, 100}}, 7},
      {"udp on port 0", echo::kUdp, 0,
       {{kSocket, 2, 2, 17}, {kFcntl, kListenFd, 4, 0x20}, {kSetsockopt, kListenFd, 0xFFFF, 4},
        {kBind, kListenFd}}, 7},
      {"udp on port 7000", echo::kUdp, 7000, {{kSocket, 2, 2, 17}}, 7000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Responders r;
    r.upOn(c.kind, c.port);
    ASSERT_TRUE(r.passDone());
    std::vector<SockRequest> got;
    for (const SockRequest& q : r.sock.requests())
      if (q.no != kSelect) got.push_back(q);
    ASSERT_GE(got.size(), c.calls.size());
    for (size_t i = 0; i < c.calls.size(); ++i) {
      EXPECT_EQ(got[i].no, c.calls[i][0]) << "call " << i;
      for (size_t w = 1; w < c.calls[i].size(); ++w)
        EXPECT_EQ(got[i].word(28 + 8 * (w - 1)), c.calls[i][w]) << "call " << i << " slot " << w - 1;
    }
    ASSERT_EQ(r.sock.requests(kBind).size(), 1u);
    EXPECT_EQ(boundPort(r.sock.requests(kBind)[0]), c.bound);
    EXPECT_EQ(r.read(c.kind).ctr[0], 1u);  // listening or bound
    EXPECT_EQ(vipr_EchoResponder_Oper(r.read(c.kind)), echo::kOperUp);
  }
}

// Its first set-up comes at once: a datagram sent right after enabling
// finds the port bound, not waiting out the delay of a responder with no
// socket.
TEST(EchoResponder, SetsUpInItsFirstPassBeforeAnyIdleDelay) {
  for (int kind : {echo::kTcp, echo::kUdp}) {
    SCOPED_TRACE(kind == echo::kTcp ? "tcp" : "udp");
    Responders r;
    r.create(kind, 7);
    ASSERT_TRUE(r.waitFor(kind == echo::kTcp ? kListen : kBind, 1, echo::kIdleMs / 2));
    EXPECT_EQ(vipr_EchoResponder_Oper(r.read(kind)), echo::kOperUp);
  }
}

// A name is built only into a buffer with room for the prefix, eight digits
// and more; a kind other than UDP names the TCP responder.
TEST(EchoResponder, ANameIsBuiltOnlyWhereItFits) {
  struct Case {
    int kind, size;
    const char* prefix;  // null: nothing written
  } cases[] = {
      {echo::kUdp, 17 + 9, nullptr}, {echo::kUdp, 17 + 10, "UdpEchoResponder-"},
      {echo::kTcp, 17 + 10, "TcpEchoResponder-"}, {7, 40, "TcpEchoResponder-"},
  };
  Responders r;
  char digits[16];
  snprintf(digits, sizeof digits, "%08x", r.parent);
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + " room " + std::to_string(c.size));
    char buf[64];
    memset(buf, '#', sizeof buf);
    buf[63] = 0;
    int length = 0;
    r.inParent([&] { length = vipr_EchoResponder_Name(buf, c.size, c.kind); });
    EXPECT_EQ(length, 17);
    if (c.prefix) {
      EXPECT_EQ(std::string(buf), std::string(c.prefix) + digits);
    } else {
      EXPECT_EQ(buf[0], '#');
    }
  }
}

TEST(EchoResponder, AFailedSetUpStepClosesTheSocketReadsInitializingAndIsTriedAgain) {
  struct Case {
    int kind;
    ose::SIGSELECT failing;
    bool closes;  // a socket was made and must go
  } cases[] = {
      {echo::kTcp, kSocket, false}, {echo::kTcp, kFcntl, true},  {echo::kTcp, kSetsockopt, true},
      {echo::kTcp, kBind, true},    {echo::kTcp, kListen, true}, {echo::kUdp, kBind, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + " failing 0x" + std::to_string(c.failing));
    Responders r;
    r.sock.push(Responders::kRealm, c.failing, SockAnswer::fail(kEaddrinuse));
    r.create(c.kind, 7);
    ASSERT_TRUE(r.waitFor(c.failing, 1));
    ASSERT_TRUE(r.k.run_until([&] { return r.count(kClose) >= (c.closes ? 1u : 0u); }, 1000));
    EXPECT_EQ(r.count(kClose), c.closes ? 1u : 0u);
    echo::Snapshot s = r.read(c.kind);
    EXPECT_EQ(vipr_EchoResponder_Oper(s), echo::kOperInitializing);
    // Errors count the echoes only.
    EXPECT_EQ(s.ctr[c.kind == echo::kTcp ? uint32_t{echo::TCP_ERRORS} : uint32_t{echo::UDP_ERRORS}], 0u);
    // The next configuration check sets up again, and this time it holds.
    ASSERT_TRUE(r.waitFor(c.failing, 2));
    ASSERT_TRUE(r.waitFor(c.kind == echo::kTcp ? kListen : kBind, c.failing == kListen || c.kind == echo::kUdp ? 2 : 1));
    EXPECT_EQ(vipr_EchoResponder_Oper(r.read(c.kind)), echo::kOperUp);
  }
}

TEST(EchoResponder, UdpAnswersEachDatagramToItsSourceWithAtMostItsFirst256Bytes) {
  struct Case {
    size_t size, echoed;
  } cases[] = {{1, 1}, {256, 256}, {300, 256}};
  Responders r;
  r.upOn(echo::kUdp, 7);
  uint32_t rx = 0, tx = 0, requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes");
    const std::vector<uint8_t> data = pattern(c.size);
    datagram(r.sock, Responders::kRealm, data, ip4(10, 1, 1, 5), 40000, static_cast<int32_t>(c.echoed));
    const size_t sends = r.count(kSendto);
    ASSERT_TRUE(r.waitFor(kSendto, sends + 1));
    const SockRequest rq = r.sock.requests(kRecvfrom).back();
    EXPECT_EQ(rq.word(44), 256u);  // asks for 256 at most
    const SockRequest sent = r.sock.requests(kSendto).back();
    EXPECT_EQ(sentData(sent), std::vector<uint8_t>(data.begin(), data.begin() + static_cast<long>(c.echoed)));
    EXPECT_EQ(sentTo(sent), inetAddress(ip4(10, 1, 1, 5), 40000));
    ASSERT_TRUE(r.passDone());
    ++requests;
    rx += static_cast<uint32_t>(c.echoed);
    tx += static_cast<uint32_t>(c.echoed);
    echo::Snapshot s = r.read(echo::kUdp);
    EXPECT_EQ(s.ctr[echo::UDP_REQUESTS], requests);
    EXPECT_EQ(s.ctr[echo::UDP_RX], rx);
    EXPECT_EQ(s.ctr[echo::UDP_TX], tx);
    EXPECT_EQ(s.ctr[echo::UDP_ERRORS], 0u);
  }
  // A short send is an error; what it sent still counts.
  const size_t sends = r.count(kSendto);
  datagram(r.sock, Responders::kRealm, pattern(100), ip4(10, 1, 1, 5), 40000, 60);
  ASSERT_TRUE(r.waitFor(kSendto, sends + 1));
  ASSERT_TRUE(r.passDone());
  echo::Snapshot s = r.read(echo::kUdp);
  EXPECT_EQ(s.ctr[echo::UDP_TX], tx + 60);
  EXPECT_EQ(s.ctr[echo::UDP_ERRORS], 1u);
}

// Two echo-type services would answer each other for ever, and a spoofed
// group source would aim the answers at everyone: neither is answered.
TEST(EchoResponder, UdpNeverAnswersEchoTypeServicePortsOrBroadcastAndMulticastSources) {
  struct Case {
    uint32_t src;
    uint16_t port;
    bool answered;
  } cases[] = {
      {ip4(10, 1, 1, 5), 7, false},          {ip4(10, 1, 1, 5), 13, false},
      {ip4(10, 1, 1, 5), 17, false},         {ip4(10, 1, 1, 5), 19, false},
      {ip4(10, 1, 1, 5), 37, false},         {ip4(255, 255, 255, 255), 40000, false},
      {ip4(224, 0, 0, 1), 40000, false},     {ip4(239, 255, 255, 255), 40000, false},
      {ip4(10, 1, 1, 5), 8, true},           {ip4(10, 1, 1, 5), 40000, true},
      {ip4(223, 255, 255, 255), 40000, true}, {ip4(240, 0, 0, 1), 40000, true},
  };
  Responders r;
  r.upOn(echo::kUdp, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(dotted(c.src) + ":" + std::to_string(c.port));
    const size_t received = r.count(kRecvfrom), sends = r.count(kSendto);
    datagram(r.sock, Responders::kRealm, pattern(20), c.src, c.port, 20);
    ASSERT_TRUE(r.waitFor(kRecvfrom, received + 1));
    ASSERT_TRUE(r.passDone());
    EXPECT_EQ(r.count(kSendto), sends + (c.answered ? 1 : 0));
  }
}


// The IP layer reads a counter block only where the kernel vouches for a
// live buffer: an address in a responder's environment that points
// anywhere else reads as no block.
TEST(EchoResponder, ACounterAddressThatIsNoLiveBufferReadsAsNoBlock) {
  Responders r;
  const ose::PROCESS pid = r.upOn(echo::kUdp, 7);
  ASSERT_TRUE(r.read(echo::kUdp).block);
  int onTheStack = 0;
  for (uintptr_t bogus : {uintptr_t{0x10}, reinterpret_cast<uintptr_t>(&onTheStack)}) {
    ose::set_envp(pid, echo::kEnvUdpCounters, static_cast<ose::OSADDRESS>(bogus));
    echo::Snapshot s = r.read(echo::kUdp);
    EXPECT_TRUE(s.found);
    EXPECT_FALSE(s.block);
    EXPECT_EQ(vipr_EchoResponder_Oper(s), echo::kOperDown);
  }
}

// ---- TCP ------------------------------------------------------------------------------------------

// A connection the listening socket accepts in the next pass: the new
// descriptor is the lowest free one.
void connection(peers::SockScript& sock, uint32_t peer, uint16_t port) {
  sock.push(Responders::kRealm, kSelect, SockAnswer{.result = 1, .data = readSet({kListenFd})});
  SockAnswer a{.data = inetAddress(peer, port), .newSocket = true};
  sock.push(Responders::kRealm, kAccept, a);
}
// Data ready on one connection in the next pass: what the receive gives and
// what the send takes.
void ready(peers::SockScript& sock, uint32_t fd, SockAnswer received, int32_t sent) {
  sock.push(Responders::kRealm, kSelect, SockAnswer{.result = 1, .data = readSet({fd})});
  sock.push(Responders::kRealm, kRecvfrom, std::move(received));
  sock.push(Responders::kRealm, kSendto, SockAnswer::ok(sent));
}

TEST(EchoResponder, TcpEchoesAConnectionAtMost256BytesAPassAndCountsWhatItEchoed) {
  Responders r;
  r.upOn(echo::kTcp, 7);
  connection(r.sock, ip4(10, 1, 1, 5), 40000);
  ASSERT_TRUE(r.waitFor(kAccept, 1));
  ASSERT_TRUE(r.passDone());
  // 600 bytes sent at once come back in three passes.
  const std::vector<uint8_t> data = pattern(600);
  for (size_t from = 0; from < 600; from += 256) {
    const size_t n = std::min<size_t>(256, 600 - from);
    std::vector<uint8_t> part(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(from + n));
    ready(r.sock, 4, SockAnswer::bytes(part), static_cast<int32_t>(n));
    const size_t sends = r.count(kSendto);
    ASSERT_TRUE(r.waitFor(kSendto, sends + 1));
    EXPECT_EQ(r.sock.requests(kRecvfrom).back().word(44), 256u);
    EXPECT_EQ(r.sock.requests(kRecvfrom).back().word(28), 4u);
    EXPECT_EQ(sentData(r.sock.requests(kSendto).back()), part);
  }
  ASSERT_TRUE(r.passDone());
  echo::Snapshot s = r.read(echo::kTcp);
  EXPECT_EQ(s.ctr[echo::TCP_CURRENT], 1u);
  EXPECT_EQ(s.ctr[echo::TCP_TOTAL], 1u);
  EXPECT_EQ(s.ctr[echo::TCP_RX], 600u);
  EXPECT_EQ(s.ctr[echo::TCP_TX], 600u);
  EXPECT_EQ(s.ctr[echo::TCP_ERRORS], 0u);
}

TEST(EchoResponder, ATcpConnectionEndsWhenItsPeerClosesItsReceiveFailsOrItsSendFallsShort) {
  struct Case {
    const char* name;
    SockAnswer received;
    uint32_t rx, tx, errors;
  } cases[] = {
      {"peer closed", SockAnswer::ok(0), 0, 0, 0},
      {"receive failed", SockAnswer::fail(54), 0, 0, 1},
      {"short send", SockAnswer::bytes(pattern(100)), 100, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Responders r;
    r.upOn(echo::kTcp, 7);
    connection(r.sock, ip4(10, 1, 1, 5), 40000);
    ASSERT_TRUE(r.waitFor(kAccept, 1));
    ready(r.sock, 4, c.received, 50);
    ASSERT_TRUE(r.waitFor(kClose, 1));
    EXPECT_EQ(r.sock.requests(kClose)[0].word(28), 4u);
    ASSERT_TRUE(r.passDone());
    echo::Snapshot s = r.read(echo::kTcp);
    EXPECT_EQ(s.ctr[echo::TCP_CURRENT], 0u);
    EXPECT_EQ(s.ctr[echo::TCP_TOTAL], 1u);
    EXPECT_EQ(s.ctr[echo::TCP_RX], c.rx);
    EXPECT_EQ(s.ctr[echo::TCP_TX], c.tx);
    EXPECT_EQ(s.ctr[echo::TCP_ERRORS], c.errors);
    // The slot is free again: the next connection takes it and is served.
    connection(r.sock, ip4(10, 1, 1, 6), 40001);
    ready(r.sock, 4, SockAnswer::bytes(pattern(10)), 10);
    const size_t sends = r.count(kSendto);
    ASSERT_TRUE(r.waitFor(kSendto, sends + 1));
    EXPECT_EQ(r.sock.requests(kSendto).back().word(28), 4u);
  }
}

TEST(EchoResponder, The101stTcpConnectionIsCountedRejectedAndClosedWhileTheOthersGoOn) {
  Responders r;
  r.upOn(echo::kTcp, 7);
  for (uint32_t i = 0; i < echo::kTcpSlots + 1; ++i) connection(r.sock, ip4(10, 1, 1, 5), static_cast<uint16_t>(40000 + i));
  ASSERT_TRUE(r.waitFor(kAccept, echo::kTcpSlots + 1));
  ASSERT_TRUE(r.waitFor(kClose, 1));
  // Descriptors 4 to 103 hold the slots; the 101st came as 104.
  EXPECT_EQ(r.sock.requests(kClose)[0].word(28), 104u);
  ASSERT_TRUE(r.passDone());
  echo::Snapshot s = r.read(echo::kTcp);
  EXPECT_EQ(s.ctr[echo::TCP_CURRENT], echo::kTcpSlots);
  EXPECT_EQ(s.ctr[echo::TCP_TOTAL], echo::kTcpSlots);
  EXPECT_EQ(s.ctr[echo::TCP_REJECTED], 1u);
  for (uint32_t fd : {4u, 60u, 103u}) {
    SCOPED_TRACE("descriptor " + std::to_string(fd));
    ready(r.sock, fd, SockAnswer::bytes(pattern(5)), 5);
    const size_t sends = r.count(kSendto);
    ASSERT_TRUE(r.waitFor(kSendto, sends + 1));
    EXPECT_EQ(r.sock.requests(kSendto).back().word(28), fd);
  }
  // The select names every open descriptor.
  const SockRequest sel = r.sock.requests(kSelect).back();
  EXPECT_EQ(sel.word(28), 104u);  // highest + 1
}

TEST(EchoResponder, APortChangeClosesEveryConnectionAndListensOnTheNewPort) {
  Responders r;
  r.upOn(echo::kTcp, 7);
  connection(r.sock, ip4(10, 1, 1, 5), 40000);
  connection(r.sock, ip4(10, 1, 1, 6), 40001);
  ASSERT_TRUE(r.waitFor(kAccept, 2));
  r.inParent([] { vipr_EchoResponder_Modify(echo::kTcp, 1, 8000); });
  ASSERT_TRUE(r.waitFor(kListen, 2));
  std::vector<uint32_t> closed;
  for (const SockRequest& q : r.sock.requests(kClose)) closed.push_back(q.word(28));
  std::sort(closed.begin(), closed.end());
  EXPECT_EQ(closed, (std::vector<uint32_t>{3, 4, 5}));
  EXPECT_EQ(boundPort(r.sock.requests(kBind).back()), 8000u);
  ASSERT_TRUE(r.passDone());
  EXPECT_EQ(r.read(echo::kTcp).ctr[echo::TCP_CURRENT], 0u);
}

// ---- how a responder ends ---------------------------------------------------------------------------

// Whether the responder that pid names still runs.
bool alive(ose::PROCESS pid, ose::PROCESS parent, int kind) {
  char name[40];
  snprintf(name, sizeof name, "%s%08x", kind == echo::kUdp ? echo::kUdpPrefix : echo::kTcpPrefix, parent);
  ose::PROCESS found = 0;
  return ose::hunt(name, 0, &found, nullptr) && found == pid;
}

enum class End { Disabled, ParentDied, ForgedParentDeath };

void endIt(Responders& r, End how, ose::PROCESS responder, int kind) {
  switch (how) {
    case End::Disabled: r.inParent([kind] { vipr_EchoResponder_Modify(kind, 0, 7); }); break;
    case End::ParentDied: ose::kill_proc(r.parent); break;
    case End::ForgedParentDeath: {
      // The attach signal as the kernel would return it, but from another process.
      const ose::PROCESS parent = r.parent;
      ose::PROCESS forger = r.k.spawn("forger", [responder, parent] {
        ose::SIGNAL* s = ose::alloc(echo::kAttachSize, echo::kAttachSig);
        ose::wire::put32(s, echo::kAttachOne, 1);
        ose::wire::put32(s, echo::kAttachKind, echo::kAttachParent);
        ose::wire::put32(s, echo::kAttachPid, parent);
        ose::send(&s, responder);
      });
      (void)forger;
      break;
    }
  }
}

TEST(EchoResponder, EndsItselfWhenDisabledOrWhenItsIpLayerDiesAndOnlyThen) {
  struct Case {
    const char* name;
    int kind;
    End how;
    bool ends;
  } cases[] = {
      {"tcp disabled", echo::kTcp, End::Disabled, true},
      {"udp disabled", echo::kUdp, End::Disabled, true},
      {"tcp's ip layer died", echo::kTcp, End::ParentDied, true},
      {"udp's ip layer died", echo::kUdp, End::ParentDied, true},
      {"another process says the ip layer died", echo::kUdp, End::ForgedParentDeath, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Responders r;
    const ose::PROCESS pid = r.upOn(c.kind, 7);
    const ose::PROCESS parent = r.parent;
    endIt(r, c.how, pid, c.kind);
    if (c.ends) {
      // Within a select and a configuration period.
      EXPECT_TRUE(r.k.run_until([&] { return !alive(pid, parent, c.kind); }, 25000));
    } else {
      // Two more configuration checks pass and it still serves.
      const size_t n = r.count(kSelect);
      ASSERT_TRUE(r.waitFor(kSelect, n + 3));
      EXPECT_TRUE(alive(pid, parent, c.kind));
    }
  }
}

// Without a socket layer the calls fail at once rather than waiting for
// one, so the responder still sees its configuration and its IP layer.
TEST(EchoResponder, WithoutASocketLayerItStillEndsWhenDisabledOrWhenItsIpLayerDies) {
  struct Case {
    const char* name;
    End how;
  } cases[] = {{"disabled", End::Disabled}, {"ip layer died", End::ParentDied}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Responders r;
    r.sock.kill(Responders::kRealm);
    const ose::PROCESS pid = r.create(echo::kTcp, 7);
    const ose::PROCESS parent = r.parent;
    // It has tried to set up and keeps reading initializing.
    r.k.run_for(25000);
    ASSERT_TRUE(alive(pid, parent, echo::kTcp));
    EXPECT_EQ(vipr_EchoResponder_Oper(r.read(echo::kTcp)), echo::kOperInitializing);
    endIt(r, c.how, pid, echo::kTcp);
    EXPECT_TRUE(r.k.run_until([&] { return !alive(pid, parent, echo::kTcp); }, 25000));
  }
}

// A socket layer that restarts took the responder's sockets with it: the
// responder sets up on the new one.
TEST(EchoResponder, ARestartedSocketLayerGetsItsSocketSetUpAgain) {
  for (int kind : {echo::kTcp, echo::kUdp}) {
    SCOPED_TRACE(kind == echo::kTcp ? "tcp" : "udp");
    Responders r;
    r.upOn(kind, 7);
    ASSERT_TRUE(r.passDone());
    r.sock.kill(Responders::kRealm);
    r.sock.start(Responders::kRealm);
    ASSERT_TRUE(r.waitFor(kBind, 2));
    ASSERT_TRUE(r.passDone());
    EXPECT_EQ(vipr_EchoResponder_Oper(r.read(kind)), echo::kOperUp);
  }
}


// ---- as the IP layer runs them ------------------------------------------------------------------------

// Router 2 on the test board with the scripted socket layer of its realm.
struct RouterEcho {
  static constexpr uint8_t kRealm = 2;
  ViprBoard v{kRealm};
  peers::SockScript sock{v.b.k, {kRealm}};

  RouterEcho() { quietSelects(sock, kRealm); }

  viprtest::Answer set(int kind, bool on, uint32_t port = 7) {
    const uint32_t admin = kind == echo::kTcp ? 0x102 : 0x104;
    return v.request(peers::smfw::kModify, "ipCfg",
                     {{admin, {static_cast<uint8_t>(on ? 1 : 0)}}, {admin + 1, u32(port)}});
  }
  std::string name(int kind, ose::PROCESS ip = 0) const {
    char n[40];
    snprintf(n, sizeof n, "%s%08x", kind == echo::kTcp ? echo::kTcpPrefix : echo::kUdpPrefix, ip ? ip : v.ip);
    return n;
  }
  ose::PROCESS pid(int kind) const { return v.b.pid_of(name(kind).c_str()); }
  std::optional<uint64_t> oper(int kind) {
    auto a = v.fetch(peers::smfw::kGet, "ipStatus");
    if (!a) return std::nullopt;
    return ViprBoard::number(*a, kind == echo::kTcp ? 0x102 : 0x103);
  }
  std::optional<peers::MgmtAnswer> counters() { return v.fetch(peers::smfw::kGet, "ipCtrs"); }
  size_t count(ose::SIGSELECT no) const { return sock.requests(no).size(); }
  bool waitFor(ose::SIGSELECT no, size_t n, ose::OSTIME maxMs = 60000) {
    return v.b.k.run_until([&] { return count(no) >= n; }, maxMs);
  }
  bool waitOper(int kind, uint64_t want, ose::OSTIME maxMs = 60000) {
    return v.b.k.run_until([&] { return oper(kind) == want; }, maxMs);
  }
};

// The counter row's responder fields by tag.
constexpr uint32_t kTcpCurrent = 0x115, kTcpTotal = 0x116, kTcpRx = 0x117, kTcpTx = 0x118, kTcpErrors = 0x119,
                   kUdpRequests = 0x11A, kUdpRx = 0x11B, kUdpTx = 0x11C, kUdpErrors = 0x11D;

TEST(EchoRouter, EnablingBothNamesThemAfterTheIpProcessAndTheStatusRowShowsEachUp) {
  RouterEcho r;
  EXPECT_EQ(r.oper(echo::kTcp), std::optional<uint64_t>(echo::kOperDown));
  EXPECT_EQ(r.oper(echo::kUdp), std::optional<uint64_t>(echo::kOperDown));
  ASSERT_EQ(r.v.request(peers::smfw::kModify, "ipCfg", {{0x102, {1}}, {0x104, {1}}}).error, 0u);
  char digits[16];
  snprintf(digits, sizeof digits, "%08x", r.v.ip);
  for (int kind : {echo::kTcp, echo::kUdp}) {
    SCOPED_TRACE(kind == echo::kTcp ? "tcp" : "udp");
    EXPECT_EQ(r.name(kind), std::string(kind == echo::kTcp ? "TcpEchoResponder-" : "UdpEchoResponder-") + digits);
    const ose::PROCESS pid = r.pid(kind);
    ASSERT_NE(pid, 0u);
    EXPECT_EQ(ose::get_bid(pid), ose::get_bid(r.v.ip));
    EXPECT_TRUE(r.waitOper(kind, echo::kOperUp));
  }
  // Both bound the default port.
  ASSERT_TRUE(r.waitFor(kBind, 2));
  for (const SockRequest& b : r.sock.requests(kBind)) EXPECT_EQ(boundPort(b), 7u);
  // A port change reaches the running responder.
  ASSERT_EQ(r.set(echo::kUdp, true, 7000).error, 0u);
  ASSERT_TRUE(r.waitFor(kBind, 3));
  EXPECT_EQ(boundPort(r.sock.requests(kBind).back()), 7000u);
}

TEST(EchoRouter, WhileThePortIsTakenOperReadsInitializingAndTheErrorsFieldIsAbsent) {
  struct Case {
    int kind;
    uint32_t present, errors;
  } cases[] = {{echo::kTcp, kTcpCurrent, kTcpErrors}, {echo::kUdp, kUdpRequests, kUdpErrors}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind == echo::kTcp ? "tcp" : "udp");
    RouterEcho r;
    r.sock.rule(RouterEcho::kRealm, kBind, {SockAnswer::fail(kEaddrinuse)});
    ASSERT_EQ(r.set(c.kind, true).error, 0u);
    ASSERT_TRUE(r.waitFor(kBind, 1));
    EXPECT_TRUE(r.waitOper(c.kind, echo::kOperInitializing, 1000));
    auto ctrs = r.counters();
    ASSERT_TRUE(ctrs.has_value());
    EXPECT_EQ(ViprBoard::number(*ctrs, c.present), std::optional<uint64_t>(0));
    EXPECT_FALSE(ViprBoard::number(*ctrs, c.errors).has_value());
    // It keeps trying, and stays initializing.
    ASSERT_TRUE(r.waitFor(kBind, 3));
    EXPECT_EQ(r.oper(c.kind), std::optional<uint64_t>(echo::kOperInitializing));
  }
}

TEST(EchoRouter, TheCounterRowShowsWhatEachResponderEchoed) {
  {
    SCOPED_TRACE("udp");
    RouterEcho r;
    auto before = r.counters();
    ASSERT_TRUE(before.has_value());
    EXPECT_FALSE(ViprBoard::number(*before, kUdpRequests).has_value());  // no responder, no fields
    ASSERT_EQ(r.set(echo::kUdp, true).error, 0u);
    ASSERT_TRUE(r.waitOper(echo::kUdp, echo::kOperUp));
    datagram(r.sock, RouterEcho::kRealm, pattern(300), ip4(10, 1, 1, 5), 40000, 256);
    ASSERT_TRUE(r.waitFor(kSendto, 1));
    ASSERT_TRUE(r.waitFor(kSelect, r.count(kSelect) + 1));
    auto a = r.counters();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(ViprBoard::number(*a, kUdpRequests), std::optional<uint64_t>(1));
    EXPECT_EQ(ViprBoard::number(*a, kUdpRx), std::optional<uint64_t>(256));
    EXPECT_EQ(ViprBoard::number(*a, kUdpTx), std::optional<uint64_t>(256));
    EXPECT_FALSE(ViprBoard::number(*a, kUdpErrors).has_value());
    EXPECT_FALSE(ViprBoard::number(*a, kTcpCurrent).has_value());
  }
  {
    SCOPED_TRACE("tcp");
    RouterEcho r;
    ASSERT_EQ(r.set(echo::kTcp, true).error, 0u);
    ASSERT_TRUE(r.waitOper(echo::kTcp, echo::kOperUp));
    r.sock.push(RouterEcho::kRealm, kSelect, SockAnswer::ok(1));
    r.sock.push(RouterEcho::kRealm, kAccept, SockAnswer{.data = inetAddress(ip4(10, 1, 1, 5), 40000), .newSocket = true});
    ASSERT_TRUE(r.waitFor(kAccept, 1));
    ASSERT_TRUE(r.waitFor(kSelect, r.count(kSelect) + 1));
    auto a = r.counters();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(ViprBoard::number(*a, kTcpCurrent), std::optional<uint64_t>(1));
    EXPECT_EQ(ViprBoard::number(*a, kTcpTotal), std::optional<uint64_t>(1));
    EXPECT_EQ(ViprBoard::number(*a, kTcpRx), std::optional<uint64_t>(0));
    EXPECT_EQ(ViprBoard::number(*a, kTcpTx), std::optional<uint64_t>(0));
    EXPECT_FALSE(ViprBoard::number(*a, kTcpErrors).has_value());
  }
}

TEST(EchoRouter, AUdpResponderKilledWhileEnabledIsMadeAgainAndWhileDisabledStaysGone) {
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "enabled" : "disabled");
    RouterEcho r;
    ASSERT_EQ(r.set(echo::kUdp, true).error, 0u);
    ASSERT_TRUE(r.waitOper(echo::kUdp, echo::kOperUp));
    const ose::PROCESS old = r.pid(echo::kUdp);
    // Disabled, then killed before its own check would end it.
    if (!enabled) {
      ASSERT_EQ(r.set(echo::kUdp, false).error, 0u);
    }
    ose::kill_proc(old);
    if (enabled) {
      ASSERT_TRUE(r.v.b.k.run_until([&] { return r.pid(echo::kUdp) != 0 && r.pid(echo::kUdp) != old; }, 1000));
      ASSERT_TRUE(r.waitFor(kBind, 2));
      EXPECT_TRUE(r.waitOper(echo::kUdp, echo::kOperUp));
    } else {
      r.v.b.k.run_for(30000);
      EXPECT_EQ(r.pid(echo::kUdp), 0u);
      EXPECT_EQ(r.count(kBind), 1u);
      EXPECT_EQ(r.oper(echo::kUdp), std::optional<uint64_t>(echo::kOperDown));
    }
  }
}

TEST(EchoRouter, ARestartedIpLayerEndsItsRespondersAndItsStoredConfigurationMakesNewOnes) {
  RouterEcho r;
  ASSERT_EQ(r.v.request(peers::smfw::kModify, "ipCfg", {{0x102, {1}}, {0x104, {1}}}).error, 0u);
  ASSERT_TRUE(r.waitOper(echo::kTcp, echo::kOperUp));
  ASSERT_TRUE(r.waitOper(echo::kUdp, echo::kOperUp));
  const ose::PROCESS oldIp = r.v.ip, oldTcp = r.pid(echo::kTcp), oldUdp = r.pid(echo::kUdp);
  ose::kill_proc(oldIp);
  ASSERT_TRUE(r.v.b.k.run_until([&] { return r.v.b.pid_of("ip.2") != 0 && r.v.b.pid_of("ip.2") != oldIp; }, 20000));
  r.v.ip = r.v.b.pid_of("ip.2");
  // The old ones end at their next pass; the new router's are named after it.
  EXPECT_TRUE(r.v.b.k.run_until([&] {
    return r.v.b.pid_of(r.name(echo::kTcp, oldIp).c_str()) == 0 && r.v.b.pid_of(r.name(echo::kUdp, oldIp).c_str()) == 0;
  }, 25000));
  for (int kind : {echo::kTcp, echo::kUdp}) {
    SCOPED_TRACE(kind == echo::kTcp ? "tcp" : "udp");
    ASSERT_TRUE(r.v.b.k.run_until([&] { return r.pid(kind) != 0; }, 20000));
    EXPECT_NE(r.pid(kind), kind == echo::kTcp ? oldTcp : oldUdp);
    EXPECT_TRUE(r.waitOper(kind, echo::kOperUp));
  }
}


// ---- with the real socket layer ---------------------------------------------------------------------

// A UDP datagram from src:port to the router's 10.1.0.1 as the hardware
// hands it up on vlan.10 (no UDP checksum).
std::vector<uint8_t> udpTo7(uint32_t src, uint16_t port, size_t size) {
  std::vector<uint8_t> p(28 + size, 0);
  const uint8_t hdr[20] = {0x45, 0, 0, 0, 0, 1, 0, 0, 64, 17};
  std::copy(std::begin(hdr), std::end(hdr), p.begin());
  ose::wire::put16(p.data(), 2, static_cast<uint16_t>(p.size()));
  ose::wire::put32(p.data(), 12, src);
  ose::wire::put32(p.data(), 16, socktest::kA);
  ose::wire::put16(p.data(), 10, Vipr::vipr_cksum(p.data(), 10));
  ose::wire::put16(p.data(), 20, port);
  ose::wire::put16(p.data(), 22, 7);
  ose::wire::put16(p.data(), 24, static_cast<uint16_t>(8 + size));
  const std::vector<uint8_t> data = pattern(size);
  std::copy(data.begin(), data.end(), p.begin() + 28);
  return p;
}

// Router 1 booted with its socket layer and the address 10.1.0.1/16: what
// a host sends to port 7 reaches the UDP responder through the stack, a
// long datagram cut to 256 bytes; what comes from an echo-type port or a
// group source is not answered.
TEST(EchoBooted, DatagramsFromAHostReachTheUdpResponderThroughTheStack) {
  socktest::ServiceBoard s;
  ASSERT_EQ(s.request(peers::smfw::kModify, "ipCfg", {{0x104, {1}}}).error, 0u);
  auto counter = [&](uint32_t tag) -> uint64_t {
    auto a = s.fetch(peers::smfw::kGet, "ipCtrs");
    return a ? ViprBoard::number(*a, tag).value_or(0) : 0;
  };
  ASSERT_TRUE(s.b.k.run_until([&] {
    auto a = s.fetch(peers::smfw::kGet, "ipStatus");
    return a && ViprBoard::number(*a, 0x103) == std::optional<uint64_t>(echo::kOperUp);
  }, 60000));
  const peers::HalIpIf* hw = s.hwIpIf(ViprBoard::vlanIndex(10));
  ASSERT_NE(hw, nullptr);
  // The host is known, so that the answers leave at once; what port 5 sends is kept.
  constexpr uint32_t kHost = ip4(10, 1, 0, 7);
  std::vector<uint8_t> arp(14 + 28, 0);
  for (size_t i = 6; i < 12; ++i) arp[i] = static_cast<uint8_t>(0x10 + i);
  ose::wire::put16(arp.data(), 12, 0x0806);
  const uint8_t reply[8] = {0, 1, 8, 0, 6, 4, 0, 2};
  std::copy(std::begin(reply), std::end(reply), arp.begin() + 14);
  std::copy(arp.begin() + 6, arp.begin() + 12, arp.begin() + 22);
  ose::wire::put32(arp.data(), 28, kHost);
  ose::wire::put32(arp.data(), 38, socktest::kA);
  ASSERT_TRUE(s.b.hal.hand_up_frame(s.ip, hw->ifIndex, 5, 0, arp, 14, peers::halw::kPktArp));
  std::vector<std::vector<uint8_t>> answers;  // the UDP payloads sent from port 7
  const size_t watch = s.b.hal.watch_frames([&](uint32_t port, peers::HalAgent::FrameDir dir, const uint8_t* f,
                                                size_t n) {
    if (port != 5 || dir != peers::HalAgent::FrameDir::Sent || n < 14) return;
    size_t at = ose::wire::get16(f, 12) == 0x8100 ? 18 : 14;
    if (n < at + 28 || ose::wire::get16(f, at - 2) != 0x0800 || f[at + 9] != 17) return;
    const size_t ihl = 4u * (f[at] & 0xF);
    if (n < at + ihl + 8 || ose::wire::get16(f, at + ihl) != 7) return;
    const size_t len = ose::wire::get16(f, at + ihl + 4);
    if (len < 8 || n < at + ihl + len) return;
    answers.emplace_back(f + at + ihl + 8, f + at + ihl + len);
  });
  // Watching ends before what it fills goes.
  struct Unwatch {
    peers::HalAgent& hal;
    size_t id;
    ~Unwatch() { hal.unwatch_frames(id); }
  } unwatch{s.b.hal, watch};
  struct Case {
    const char* name;
    uint32_t src;
    uint16_t port;
    size_t size;
    uint64_t requests, bytes;  // the totals after it
  } cases[] = {
      {"300 bytes", kHost, 40000, 300, 1, 256},
      {"from the character generator's port", kHost, 19, 20, 1, 256},
      {"from a broadcast source", 0xFFFFFFFFu, 40000, 20, 1, 256},
      {"20 bytes", kHost, 40001, 20, 2, 276},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(s.b.hal.hand_up_frame(s.ip, hw->ifIndex, 5, 11, udpTo7(c.src, c.port, c.size), 0,
                                      vipr::pdu::kIpFrame));
    // An answered one shows at once; an ignored one is seen by the next.
    if (c.requests == 1 && &c != &cases[0]) continue;
    ASSERT_TRUE(s.b.k.run_until([&] { return counter(kUdpRequests) >= c.requests; }, 30000));
    EXPECT_EQ(counter(kUdpRequests), c.requests);
    EXPECT_EQ(counter(kUdpRx), c.bytes);
    EXPECT_TRUE(s.b.k.run_until([&] { return counter(kUdpTx) == c.bytes; }, 1000));
    EXPECT_EQ(counter(kUdpErrors), 0u);
  }
  // On the wire: the first 256 bytes of the long one, then the short one whole.
  ASSERT_TRUE(s.b.k.run_until([&] { return answers.size() >= 2; }, 5000));
  const std::vector<uint8_t> longOne = pattern(300);
  EXPECT_EQ(answers, (std::vector<std::vector<uint8_t>>{{longOne.begin(), longOne.begin() + 256}, pattern(20)}));
}

}  // namespace
