// The socket service booted on the default board: "sock.1" above the router
// "ip.1" with its address, the debug ring, and application processes of
// realm 1 that call the socket API or send raw requests while the test waits
// for them on the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bsdsocket/port_state.h"
#include "api_board.h"
#include "ose/wire.h"
#include "peers/debug_ring.h"
#include "sock/sock.h"
#include "sock/sock_disp.h"
#include "sockApi/kepo.h"
#include "sockApi/kepo_data.h"
#include "utils/dbgprintf.h"
#include "vipr_board.h"

namespace socktest {

using viprtest::ip4;
constexpr uint32_t kA = ip4(10, 1, 0, 1);
constexpr ose::SIGSELECT kGo = 0x7E0001;

// A raw request: its bytes from +28 on as (offset, word) pairs, pointer slots
// as (slot offset, target offset) pairs.
struct Raw {
  ose::SIGSELECT no = 0;
  uint32_t size = 0;
  std::vector<std::pair<size_t, uint32_t>> words;
  std::vector<std::pair<size_t, size_t>> refs;
  uint8_t noReply = 0;
};

struct Reply {
  bool came = false;
  int32_t result = 0;
  uint32_t err = 0;
  std::vector<uint8_t> bytes;
  uint32_t word(size_t off) const { return off + 4 <= bytes.size() ? ose::wire::get32(bytes.data(), off) : 0xDEADu; }
};

struct ServiceBoard : viprtest::ViprBoard {
  peers::DebugRing ring{b.k};

  ServiceBoard() : ViprBoard(1, viprtest::kHardware) {
    EXPECT_EQ(makeVlan(10, 5).error, 0u);
    EXPECT_EQ(addIf(vlanIndex(10)).error, 0u);
    b.start("sock", 1);
    EXPECT_EQ(addAddr(vlanIndex(10), kA, 0xFFFF0000).error, 0u);
    EXPECT_TRUE(b.k.run_until([&] { return activeAddr() == kA && disp(); }, 20000));
  }
  ose::PROCESS sockPid() const { return b.pid_of("sock.1"); }
  uint32_t activeAddr() const { return ose::get_envp(ose::get_bid(sockPid()), "ACTIVE_ADDR"); }
  sock::SockDisp* disp() const { return sockPid() ? sock::sockDispOfBlock(ose::get_bid(sockPid())) : nullptr; }
  netstack::Stack* stack() const {
    auto* g = reinterpret_cast<bsd::BSD_GVARS*>(
        static_cast<uintptr_t>(ose::get_envp(ose::get_bid(sockPid()), "BSD_GVARS")));
    return g && g->port ? g->port->stack : nullptr;
  }
  static std::string proxyName(ose::PROCESS app) {
    char name[40];
    snprintf(name, sizeof name, "sockPxy:1.0x%x", app);
    return name;
  }
  ose::PROCESS proxyPid(ose::PROCESS app) const { return b.pid_of(proxyName(app).c_str()); }
  bool logged(const std::string& text) const { return ring.text().find(text) != std::string::npos; }
  // Debug prints of the socket layer's block from priority pri on.
  void debugLevel(int pri) { DBGPRINTF_SET_PRI(ose::get_bid(sockPid()), pri); }

  struct App {
    ose::PROCESS pid = 0;
    std::shared_ptr<bool> done;
  };
  App start(std::function<void()> body, const char* name = "app") {
    auto done = std::make_shared<bool>(false);
    ose::PROCESS pid = b.k.spawn(name, [body, done] {
      body();
      kepo_env_Free(kepo_env_Current());
      *done = true;
      // Left alive until the test lets it end, so its proxy stays.
      static const ose::SIGSELECT sel[] = {1, kGo};
      ose::SIGNAL* s = ose::receive(sel);
      ose::free_buf(&s);
    }, 16, 0, false, 65536);
    ose::set_envp(pid, "DIZE_REALM", 1);
    ose::start(pid);
    return App{pid, done};
  }
  bool finish(const App& a, ose::OSTIME ms = 60000) { return b.k.run_until([&] { return *a.done; }, ms); }
  bool run(std::function<void()> body) { return finish(start(std::move(body))); }
  // Lets an application that has returned end.
  void end(const App& a) {
    ose::SIGNAL* s = ose::alloc(4, kGo);
    ose::send(&s, a.pid);
  }
};

// The proxy keeps within the stack it asked for (the sanitizers' frames are
// larger than any stack a process asks for).
inline void expectWithinStack(ose::Kernel& k, ose::PROCESS proxy) {
#if !defined(SCP_SANITIZE) && !defined(__SANITIZE_ADDRESS__)
  for (const ose::ProcessInfo& p : k.processes())
    if (p.pid == proxy) {
      EXPECT_EQ(p.stack_size, sock::kProxyStack);
      EXPECT_LE(p.stack_used, p.stack_size) << "the proxy keeps within its stack";
    }
#else
  (void)k;
  (void)proxy;
#endif
}

// In an application process: sends the request to `to` and waits up to ms
// for a signal of its number.
inline Reply rawCall(ose::PROCESS to, const Raw& r, ose::OSTIME ms = 2000) {
  ose::SIGNAL* s = ose::alloc(r.size, r.no);
  uint8_t* b = ose::bytes(s);
  std::memset(b + 4, 0, r.size - 4);
  ose::wire::putptr(b, 20, b);
  b[24] = r.noReply;
  for (auto [off, v] : r.words) ose::wire::put32(b, off, v);
  for (auto [off, target] : r.refs) ose::wire::putptr(b, off, b + target);
  ose::send(&s, to);
  const ose::SIGSELECT sel[] = {1, r.no};
  ose::SIGNAL* back = ose::receive_w_tmo(ms, sel);
  Reply out;
  if (!back) return out;
  out.came = true;
  const uint32_t size = ose::sigsize(&back);
  out.bytes.assign(ose::bytes(back), ose::bytes(back) + size);
  out.result = static_cast<int32_t>(out.word(12));
  out.err = out.word(16);
  ose::free_buf(&back);
  return out;
}

using kepotest::inetAddress;
inline const kepo_sockaddr* sa(const kepo_sockaddr_in& a) { return reinterpret_cast<const kepo_sockaddr*>(&a); }

// A UDP socket of the calling application bound to port on any address.
inline int udpBound(uint16_t port) {
  int s = kepo_socket(KEPO_AF_INET, KEPO_SOCK_DGRAM, 0);
  kepo_sockaddr_in any = inetAddress(0, port);
  if (s < 0 || kepo_bind(s, sa(any), sizeof any) != 0) return -1;
  return s;
}

}  // namespace socktest
