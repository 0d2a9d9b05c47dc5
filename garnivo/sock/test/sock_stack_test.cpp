// The stack hosted by the real socket layer "sock.1" on the default board
// above the router "ip.1": processes of its block, set up as proxies are,
// exchange a UDP datagram over 127.0.0.1 (out through "lo" as 0xE00 to the
// socket-layer process and back into IP input), sleep in recvfrom until it
// arrives and wait in select on the layer's own clock; connects take their
// sources as the router's addresses come and go; a second router's socket
// layer restarting leaves the first one's stack as it was.
#include "bsdsocket/port_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "sock/sock.h"
#include "vipr_board.h"

namespace {

using viprtest::ip4;
using viprtest::ViprBoard;

constexpr uint32_t kA = ip4(10, 1, 0, 1);
constexpr uint16_t kPort = 7000;

netstack::sockaddr inetName(uint32_t addr, uint16_t port) {
  netstack::sockaddr_in sin = netstack::make_sin(addr, port);
  netstack::sockaddr sa;
  std::memcpy(&sa, &sin, sizeof sa);
  return sa;
}

// A process of a socket layer's block running stack calls as a proxy does:
// its own "PROXY_GVARS" and stack process, the calls, then its end.
struct Proxy {
  netstack::proc rec{};
  bsd::ProxyGvars* gvars = nullptr;
  bool done = false;
};

struct SockStack : ViprBoard {
  LayerIfIndex vlan10 = vlanIndex(10);

  explicit SockStack(bool withAddress = true) : ViprBoard(1, viprtest::kHardware) {
    EXPECT_EQ(makeVlan(10, 5).error, 0u);
    EXPECT_EQ(addIf(vlan10).error, 0u);
    b.start("sock", 1);
    EXPECT_TRUE(b.k.run_until([&] { return stackOf(1) != nullptr; }, 20000));
    if (!withAddress) return;
    // The router's address is the source the stack gives 127.0.0.1.
    EXPECT_EQ(addAddr(vlan10, kA, 0xFFFF0000).error, 0u);
    EXPECT_TRUE(b.k.run_until([&] { return activeAddr(1) == kA; }, 20000));
  }
  static bsd::BSD_GVARS* gvars(ose::PROCESS sockPid) {
    return reinterpret_cast<bsd::BSD_GVARS*>(
        static_cast<uintptr_t>(ose::get_envp(ose::get_bid(sockPid), "BSD_GVARS")));
  }
  netstack::Stack* stackOf(uint8_t realm) {
    std::string name = "sock." + std::to_string(realm);
    bsd::BSD_GVARS* g = gvars(b.pid_of(name.c_str()));
    return g && g->port ? g->port->stack : nullptr;
  }
  uint32_t activeAddr(uint8_t realm) {
    std::string name = "sock." + std::to_string(realm);
    return ose::get_envp(ose::get_bid(b.pid_of(name.c_str())), "ACTIVE_ADDR");
  }
  // What "sock.1" shows of itself in its downlink's interfaces row.
  std::string describe() {
    auto a = fetch(peers::smfw::kGet, "if_stat", {{0x100, viprtest::u32(0x30011001)}});
    if (!a || a->error) return "no row";
    const peers::smfw::Entry* d = a->find(0x100 + if_statBaseTable::f_descr);
    return d ? std::string(d->value.begin(), std::find(d->value.begin(), d->value.end(), 0)) : "no descr";
  }
  // Runs body as a proxy of realm's socket-layer block.
  Proxy& proxy(uint8_t realm, const char* name, std::function<void(netstack::Stack&, netstack::proc*)> body) {
    proxies.push_back(std::make_unique<Proxy>());
    Proxy& p = *proxies.back();
    std::string sockName = "sock." + std::to_string(realm);
    ose::PROCESS block = ose::get_bid(b.pid_of(sockName.c_str()));
    b.k.spawn(name, [&p, body] {
      p.gvars = bsd::proxyGvarsNew();
      ose::set_envp(ose::current_process(), "PROXY_GVARS",
                    static_cast<ose::OSADDRESS>(reinterpret_cast<uintptr_t>(p.gvars)));
      bsd::proc0_init(&p.rec);
      body(*bsd::bsdStack(), &p.rec);
      bsd::proc0_delete(&p.rec);
      bsd::proxyGvarsFree(p.gvars);
      p.done = true;
    }, 20, block, true, 65536);
    return p;
  }
  std::vector<std::unique_ptr<Proxy>> proxies;
};

struct Got {
  int error = -1;
  std::string text;
  uint32_t from = 0;
  uint16_t fromPort = 0;
};

int udpBound(netstack::Stack& st, netstack::proc* p, uint16_t port) {
  int fd = -1;
  if (st.so.sys_socket(p, netstack::AF_INET, netstack::SOCK_DGRAM, 0, &fd)) return -1;
  netstack::sockaddr name = inetName(netstack::INADDR_LOOPBACK, port);
  return st.so.sys_bind(p, fd, &name, sizeof name) ? -1 : fd;
}

Got recvOne(netstack::Stack& st, netstack::proc* p, int fd) {
  Got g;
  uint8_t buf[64];
  netstack::sockaddr from{};
  int fromlen = sizeof from, got = 0;
  g.error = st.so.sys_recvfrom(p, fd, buf, sizeof buf, 0, &from, &fromlen, &got);
  g.text.assign(reinterpret_cast<char*>(buf), static_cast<size_t>(got > 0 ? got : 0));
  netstack::sockaddr_in sin;
  std::memcpy(&sin, &from, sizeof sin);
  g.from = netstack::sin_addr_of(sin);
  g.fromPort = netstack::sin_port_of(sin);
  return g;
}

int sendOne(netstack::Stack& st, netstack::proc* p, const std::string& text, uint16_t port) {
  int fd = -1, sent = 0;
  if (st.so.sys_socket(p, netstack::AF_INET, netstack::SOCK_DGRAM, 0, &fd)) return -1;
  netstack::sockaddr to = inetName(netstack::INADDR_LOOPBACK, port);
  int e = st.so.sys_sendto(p, fd, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()), 0,
                           &to, sizeof to, 0, &sent);
  st.so.sys_close(p, fd);
  return e;
}

// One process waits in select until its time-out passes on the socket
// layer's clock, then sleeps in recvfrom; another sends to 127.0.0.1: the
// datagram loops through the socket-layer process and wakes the sleeper.
TEST(SockStack, ADatagramToTheLoopbackWakesTheProxySleepingForIt) {
  SockStack s;
  ASSERT_NE(s.stackOf(1), nullptr);
  int selected = -1;
  uint64_t selectMs = 0;
  Got got;
  bool asleep = false;
  Proxy& rx = s.proxy(1, "proxyRx", [&](netstack::Stack& st, netstack::proc* p) {
    int fd = udpBound(st, p, kPort);
    netstack::fd_set in{};
    in.fds_bits[fd / 32] |= 1u << (fd % 32);
    netstack::timeval tv{0, 300000};
    uint64_t t0 = ose::get_milliseconds();
    int n = -1;
    selected = st.so.sys_select(p, fd + 1, &in, nullptr, nullptr, &tv, &n) ? -1 : n;
    selectMs = ose::get_milliseconds() - t0;
    asleep = true;
    got = recvOne(st, p, fd);
    st.so.sys_close(p, fd);
  });
  ASSERT_TRUE(s.b.k.run_until([&] { return asleep; }, 5000));
  EXPECT_EQ(selected, 0) << "nothing arrived before the time-out";
  EXPECT_GE(selectMs, 300u);
  EXPECT_LT(selectMs, 1000u) << "the socket layer's timer moves the stack's clock";
  s.b.k.run_for(500);
  ASSERT_FALSE(rx.done) << "asleep in recvfrom";

  int sent = -1;
  s.proxy(1, "proxyTx", [&](netstack::Stack& st, netstack::proc* p) { sent = sendOne(st, p, "looped", kPort); });
  ASSERT_TRUE(s.b.k.run_until([&] { return rx.done; }, 5000));
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(got.error, 0);
  EXPECT_EQ(got.text, "looped");
  EXPECT_EQ(got.from, kA) << "127.0.0.1's source is the socket layer's active address";
  EXPECT_NE(s.describe().find(", loopback 1;"), std::string::npos) << s.describe();
  netstack::Stack* st = s.stackOf(1);
  EXPECT_EQ(st->in.udpstat_.udps_ipackets, 1u);
  EXPECT_EQ(st->in.udpstat_.udps_opackets, 1u);
}

// A connect takes its source from the IP layer's lookup, and to 127.0.0.1
// the socket layer's active address, the last it gave the stack (which
// holds it as a /32 of "eth"); with none it fails as unreachable.
TEST(SockStack, AConnectTakesTheLookedUpSourceAnd127001TheActiveAddress) {
  SockStack s(false);
  constexpr uint32_t kB = ip4(10, 1, 0, 2), kPeer = ip4(10, 1, 0, 7), kNowhere = ip4(10, 9, 9, 9);
  constexpr uint32_t kLo = netstack::INADDR_LOOPBACK;
  struct Step {
    const char* what;
    bool add;
    uint32_t addr;  // 0: no change
    uint32_t dst;
    int error;
    uint32_t source;
  } steps[] = {
      {"127.0.0.1 before any address", true, 0, kLo, 51, 0},
      {"127.0.0.1 with the first address", true, kA, kLo, 0, kA},
      {"a peer on its subnet", true, 0, kPeer, 0, kA},
      {"a destination the router has no road to", true, 0, kNowhere, 51, 0},
      {"127.0.0.1 with a second, the first still active", true, kB, kLo, 0, kA},
      {"127.0.0.1 with the active one removed: the other", false, kA, kLo, 0, kB},
      {"127.0.0.1 with the last removed", false, kB, kLo, 51, 0},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    if (st.addr) {
      ASSERT_EQ((st.add ? s.addAddr(s.vlan10, st.addr, 0xFFFF0000) : s.rmAddr(s.vlan10, st.addr)).error, 0u);
      ASSERT_TRUE(s.b.k.run_until([&] { return s.activeAddr(1) == (st.dst == kLo ? st.source : st.addr); }, 5000));
    }
    const uint32_t active = s.activeAddr(1);
    netstack::Stack* stack = s.stackOf(1);
    for (uint32_t a : {kA, kB}) {
      netstack::ifaddr* ia = stack->in.ifa_ifwithaddr(a);
      EXPECT_EQ(ia != nullptr, a == active) << std::hex << a;
      if (ia) {
        EXPECT_EQ(ia->ia_netmask, 0xFFFFFFFFu);
      }
    }
    int error = -1;
    uint32_t source = 0;
    Proxy& p = s.proxy(1, "proxy", [&](netstack::Stack& ns, netstack::proc* pr) {
      int fd = -1;
      if (ns.so.sys_socket(pr, netstack::AF_INET, netstack::SOCK_DGRAM, 0, &fd)) return;
      netstack::sockaddr to = inetName(st.dst, kPort);
      error = ns.so.sys_connect(pr, fd, &to, sizeof to, 0);
      netstack::sockaddr name{};
      int len = sizeof name;
      ns.so.sys_getsockname(pr, fd, &name, &len);
      netstack::sockaddr_in sin;
      std::memcpy(&sin, &name, sizeof sin);
      source = netstack::sin_addr_of(sin);
      ns.so.sys_close(pr, fd);
    });
    ASSERT_TRUE(s.b.k.run_until([&] { return p.done; }, 5000));
    EXPECT_EQ(error, st.error);
    EXPECT_EQ(source, st.source);
  }
}

// Two routers' stacks: "sock.2" killed and re-created has a stack of its
// own again, and "sock.1" keeps its socket, the datagram queued on it and
// its statistics.
TEST(SockStack, RestartingAnotherRoutersSocketLayerLeavesThisStackAsItWas) {
  SockStack s;
  ose::PROCESS sock2 = s.b.start("sock", 2);
  ASSERT_NE(sock2, 0u);
  ASSERT_TRUE(s.b.k.run_until([&] { return s.stackOf(2) != nullptr; }, 5000));
  ASSERT_NE(s.stackOf(1), s.stackOf(2));

  bool queued = false, readNow = false;
  Got got;
  Proxy& rx = s.proxy(1, "proxyRx", [&](netstack::Stack& st, netstack::proc* p) {
    int fd = udpBound(st, p, kPort);
    queued = sendOne(st, p, "kept", kPort) == 0;
    while (!readNow) ose::delay(50);
    got = recvOne(st, p, fd);
    st.so.sys_close(p, fd);
  });
  netstack::Stack* st1 = s.stackOf(1);
  ASSERT_TRUE(s.b.k.run_until([&] { return queued && st1->in.udpstat_.udps_ipackets == 1; }, 5000));
  const netstack::ipstat ip1 = st1->in.ipstat_;
  const int sockets1 = st1->so.nsockets;

  ose::kill_proc(sock2);
  ASSERT_TRUE(s.b.k.run_until([&] { return s.b.pid_of("sock.2") != 0 && s.b.pid_of("sock.2") != sock2; }, 20000));
  ASSERT_TRUE(s.b.k.run_until([&] { return s.stackOf(2) != nullptr; }, 5000));

  EXPECT_EQ(s.stackOf(1), st1);
  EXPECT_EQ(std::memcmp(&st1->in.ipstat_, &ip1, sizeof ip1), 0);
  EXPECT_EQ(st1->so.nsockets, sockets1);
  readNow = true;
  ASSERT_TRUE(s.b.k.run_until([&] { return rx.done; }, 5000));
  EXPECT_EQ(got.error, 0);
  EXPECT_EQ(got.text, "kept");
}

}  // namespace
