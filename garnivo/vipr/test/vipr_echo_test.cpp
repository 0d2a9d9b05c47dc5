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
#include <string>
#include <vector>

#include "ose/kernel.h"
#include "ose/wire.h"
#include "peers/name_server.h"
#include "peers/sock_script.h"
#include "vipr/vipr_echo.h"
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

}  // namespace
