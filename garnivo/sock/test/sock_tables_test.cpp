// The "tcp", "tcpConn", "udp" and "udpConn" tables of the socket layer
// "sock.1" on the booted board, asked through the broker as a management
// application asks: applications of realm 1 make the sockets through the
// socket API, and the stack holds 10.0.0.1 and 192.168.1.1 beside the
// router's active address 10.1.0.1.
// The port's header first: the stack's names stand before any system header's.
#include "bsdsocket/kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "sock_service_board.h"

namespace {

using peers::smfw::Entry;
using peers::smfw::kGet;
using peers::smfw::kNext;
using socktest::inetAddress;
using socktest::kGo;
using socktest::sa;
using viprtest::ip4;
using viprtest::u32;

constexpr uint32_t k10 = ip4(10, 0, 0, 1), k192 = ip4(192, 168, 1, 1), kLo = ip4(127, 0, 0, 1);
constexpr uint32_t kNoRow = 37, kUndecodable = 35;
constexpr int kReusePort = 0x200;  // the stack's SO_REUSEPORT
// tcpConn's states.
constexpr uint32_t kListen = 2, kEstablished = 5;

using Keys = std::vector<uint32_t>;

struct TablesBoard : socktest::ServiceBoard {
  // The stack's further addresses, given from a process of its block that
  // stays (what the stack allocates is the allocating process's).
  TablesBoard() {
    int errs = -1;
    b.k.spawn("stackAddrs", [&errs] {
      errs = (bsd::bsdIfCreate(k10, "eth") != 0) + (bsd::bsdIfCreate(k192, "eth") != 0);
      static const ose::SIGSELECT none[] = {1, kGo};
      ose::SIGNAL* s = ose::receive(none);
      ose::free_buf(&s);
    }, 20, ose::get_bid(sockPid()), true, 16384);
    EXPECT_TRUE(b.k.run_until([&] { return errs != -1; }, 5000));
    EXPECT_EQ(errs, 0);
  }

  std::optional<peers::MgmtAnswer> ask(ose::SIGSELECT op, const char* table, const Keys& keys = {}) {
    std::vector<Entry> f;
    for (size_t i = 0; i < keys.size(); ++i) f.push_back({0x100 + static_cast<uint32_t>(i), u32(keys[i])});
    return fetch(op, table, f);
  }
  // The error of the answer and its first n fields as words (0xDEAD absent).
  std::pair<uint32_t, Keys> row(ose::SIGSELECT op, const char* table, const Keys& keys, size_t n) {
    auto a = ask(op, table, keys);
    if (!a) return {0xDEAD, {}};
    Keys words;
    if (a->error == 0)
      for (uint32_t t = 0x100; t < 0x100 + n; ++t) words.push_back(static_cast<uint32_t>(number(*a, t).value_or(0xDEAD)));
    return {a->error, words};
  }
  // Every row of a walk from the all-zero key, keys and fields as words.
  std::vector<Keys> walk(const char* table, size_t keyCount, size_t fields) {
    std::vector<Keys> out;
    Keys from(keyCount, 0);
    for (int guard = 0; guard < 20; ++guard) {
      auto [err, words] = row(kNext, table, from, fields);
      if (err != 0) {
        EXPECT_EQ(err, kNoRow) << "a walk ends with no such row";
        return out;
      }
      out.push_back(words);
      from.assign(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(keyCount));
    }
    ADD_FAILURE() << table << " walks on";
    return out;
  }
};

// A request to a table and what it answers: its error and its fields.
struct Case {
  const char* what;
  ose::SIGSELECT op;
  Keys keys;
  uint32_t error;
  Keys answer;
};

void expectAnswers(TablesBoard& s, const char* table, size_t fields, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(table) + ": " + c.what);
    auto [err, words] = s.row(c.op, table, c.keys, fields);
    EXPECT_EQ(err, c.error);
    EXPECT_EQ(words, c.answer);
  }
}

// In an application: a socket of the type bound to addr:port (none when port
// is 0), its failures noted.
int socketOn(int type, uint32_t addr, uint16_t port, std::vector<std::string>& failed, bool reuse = false) {
  const int s = kepo_socket(KEPO_AF_INET, type, 0);
  if (s < 0) failed.push_back("socket");
  const int one = 1;
  if (reuse && kepo_setsockopt(s, KEPO_SOL_SOCKET, kReusePort, &one, sizeof one) != 0) failed.push_back("reuse");
  kepo_sockaddr_in a = inetAddress(addr, port);
  if (port && kepo_bind(s, sa(a), sizeof a) != 0) failed.push_back("bind " + std::to_string(port));
  return s;
}

// The socket layer registers its four tables after its own; the first "tcp"
// get gives the stack's time-out settings and no limit, and a request short
// of a key of its table does not decode.
TEST(SockTables, RegisteredInOrderAndTheFirstTcpGetGivesTheDefaults) {
  TablesBoard s;
  std::vector<std::string> mine;
  for (const peers::BrokerRegistration& r : s.b.broker.registrations())
    if (r.pid == s.sockPid() && (r.table.rfind("tcp", 0) == 0 || r.table.rfind("udp", 0) == 0))
      mine.push_back(r.table);
  EXPECT_EQ(mine, (std::vector<std::string>{"tcp", "tcpConn", "udp", "udpConn"}));

  auto [err, tcp] = s.row(kGet, "tcp", {}, 4);
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(tcp, (Keys{4, 10, 640, 0xFFFFFFFF})) << "vanj, 1 s, 64 s in ticks, no limit";
  // The algorithm is shown only as one of the four the table knows.
  s.stack()->tcp.tcpstat_.tcps_rtoalgorithm = 5;
  auto a = s.ask(kGet, "tcp");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->find(0x100), nullptr);
  EXPECT_EQ(viprtest::ViprBoard::number(*a, 0x101), 10u);

  struct Short {
    ose::SIGSELECT op;
    const char* table;
    Keys keys;
  };
  for (const Short& c : {Short{kGet, "tcpConn", {k10, 5000, 0}}, Short{kNext, "tcpConn", {k10, 5000, 0}},
                         Short{kGet, "udpConn", {k10}}, Short{kNext, "udpConn", {}}}) {
    SCOPED_TRACE(std::string(c.table) + " with " + std::to_string(c.keys.size()) + " keys");
    EXPECT_EQ(s.row(c.op, c.table, c.keys, 0).first, kUndecodable);
  }
}

// UDP sockets on 10.0.0.1 and 192.168.1.1 (the stack's signed order puts
// 192.168.1.1 first), two on one address and port, one connected, one
// unbound; a datagram to a port no socket has.
TEST(SockTables, UdpSocketsWalkedOnceInSignedOrderAndGotWhenUnconnected) {
  TablesBoard s;
  std::vector<std::string> failed;
  auto app = s.start([&] {
    const int first = socketOn(KEPO_SOCK_DGRAM, k10, 7001, failed);
    socketOn(KEPO_SOCK_DGRAM, k192, 7001, failed);
    socketOn(KEPO_SOCK_DGRAM, k10, 7002, failed, true);
    socketOn(KEPO_SOCK_DGRAM, k10, 7002, failed, true);
    const int connected = socketOn(KEPO_SOCK_DGRAM, k10, 7003, failed);
    kepo_sockaddr_in peer = inetAddress(ip4(10, 1, 0, 9), 9);
    if (kepo_connect(connected, sa(peer), sizeof peer) != 0) failed.push_back("connect");
    socketOn(KEPO_SOCK_DGRAM, 0, 0, failed);
    socketOn(KEPO_SOCK_STREAM, 0, 0, failed);
    // From the first socket to a port of the loopback nobody has.
    kepo_sockaddr_in nobody = inetAddress(kLo, 7999);
    if (kepo_sendto(first, "x", 1, 0, sa(nobody), sizeof nobody) != 1) failed.push_back("sendto");
  });
  ASSERT_TRUE(s.finish(app));
  EXPECT_EQ(failed, std::vector<std::string>{});
  ASSERT_TRUE(s.b.k.run_until([&] { return s.stack()->in.udpstat_.udps_noport == 1; }, 5000));

  EXPECT_EQ(s.walk("udpConn", 2, 2), (std::vector<Keys>{{k192, 7001}, {k10, 7001}, {k10, 7002}, {k10, 7003}}))
      << "192.168.1.1 first, the shared port once, the connected socket too, the unbound ones not";
  expectAnswers(s, "udpConn", 2, {
           Case{"a bound socket", kGet, {k10, 7001}, 0, {k10, 7001}},
           Case{"the shared port", kGet, {k10, 7002}, 0, {k10, 7002}},
           Case{"the connected socket", kGet, {k10, 7003}, kNoRow, {}},
           Case{"the unbound key", kGet, {0, 0}, kNoRow, {}},
           Case{"a port nobody has", kGet, {k10, 7004}, kNoRow, {}},
           Case{"from the start", kNext, {0, 0}, 0, {k192, 7001}},
           Case{"across zero", kNext, {k192, 7001}, 0, {k10, 7001}},
           Case{"past the shared port", kNext, {k10, 7002}, 0, {k10, 7003}},
           Case{"after the last", kNext, {k10, 7003}, kNoRow, {}},
       });
  // The looped datagram is the one in, for no port and out; it is in error
  // too, as one without a checksum (the IP layer fills it, and over the
  // loopback none does).
  auto [err, udp] = s.row(kGet, "udp", {}, 4);
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(udp, (Keys{1, 1, 1, 1}));
  EXPECT_EQ(s.stack()->in.udpstat_.udps_nosum, 1u);
  s.end(app);
}

// Listeners on 10.0.0.1 and 192.168.1.1 and on every address, and a
// connection over the loopback (both ends bound there), in the stack's
// unsigned order; a listener is got only with a remote address and port of 0.
TEST(SockTables, TcpConnectionsAndListenersWalkedInUnsignedOrder) {
  TablesBoard s;
  std::vector<std::string> failed;
  auto app = s.start([&] {
    for (auto [addr, port] : {std::pair{k10, 5000}, std::pair{k192, 5000}, std::pair{0u, 5001}}) {
      const int l = socketOn(KEPO_SOCK_STREAM, addr, static_cast<uint16_t>(port), failed);
      if (kepo_listen(l, 5) != 0) failed.push_back("listen " + std::to_string(port));
    }
    const int c = socketOn(KEPO_SOCK_STREAM, kLo, 6000, failed);
    kepo_sockaddr_in to = inetAddress(kLo, 5001);
    if (kepo_connect(c, sa(to), sizeof to) != 0) failed.push_back("connect " + std::to_string(*kepo_errno()));
  });
  ASSERT_TRUE(s.finish(app));
  ASSERT_EQ(failed, std::vector<std::string>{});
  const Keys client{kLo, 6000, kLo, 5001}, server{kLo, 5001, kLo, 6000};
  auto with = [](Keys k, uint32_t state) {
    k.push_back(state);
    return k;
  };
  EXPECT_EQ(s.walk("tcpConn", 4, 5),
            (std::vector<Keys>{{0, 5001, 0, 0, kListen}, {k10, 5000, 0, 0, kListen}, with(server, kEstablished),
                               with(client, kEstablished), {k192, 5000, 0, 0, kListen}}));
  expectAnswers(s, "tcpConn", 5, {
           Case{"a listener", kGet, {k10, 5000, 0, 0}, 0, {k10, 5000, 0, 0, kListen}},
           Case{"a listener with a remote port", kGet, {k10, 5000, 0, 1}, kNoRow, {}},
           Case{"a listener with a remote address", kGet, {k10, 5000, k10, 0}, kNoRow, {}},
           Case{"the connecting end", kGet, client, 0, with(client, kEstablished)},
           Case{"the accepted end", kGet, server, 0, with(server, kEstablished)},
           Case{"the unbound key", kGet, {0, 0, 0, 0}, kNoRow, {}},
           Case{"from the start", kNext, {0, 0, 0, 0}, 0, {0, 5001, 0, 0, kListen}},
           Case{"after the last", kNext, {k192, 5000, 0, 0}, kNoRow, {}},
       });
  // One open each way, both ends established.
  auto [err, tcp] = s.row(kGet, "tcp", {}, 9);
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(tcp, (Keys{4, 10, 640, 0xFFFFFFFF, 1, 1, 0, 0, 2}));
  s.end(app);
}

}  // namespace
