// A socket-layer block with its stack started: the "socket-layer" actor
// that starts it and takes looped-back packets into it, a fake socket layer
// behind "SOCK_OBJ", the 100 ms clock, and proxies set up as the socket
// layer sets them up (their "PROXY_GVARS", stack process and the lock).
#pragma once

#include "port_board.h"

#include <cstring>

#include "netstack/inet.h"

namespace bsdtest {

struct StackBoard;

// The socket layer as the port sees it: PDUs kept, looped-back ones handed
// to the socket-layer actor's loopback input.
struct FakeLink : bsd::SockLink {
  StackBoard* board = nullptr;
  struct Pdu {
    std::vector<uint8_t> bytes;
    int flags;
    uint32_t route;
  };
  std::vector<Pdu> sent;  // to the IP layer
  int looped = 0;
  bool noPdu = false;
  uint32_t source = 0;
  int lookups = 0, cksums = 0;
  std::vector<std::pair<ose::SIGNAL*, Pdu>> open;

  ose::SIGNAL* ipAllocPdu(uint16_t length, uint8_t** data, int flags, uint32_t route) override {
    if (noPdu) return nullptr;
    ose::SIGNAL* s = ose::alloc(16u + length, 0xE00);
    *data = ose::bytes(s) + 16;
    ose::wire::put32(s, 4, length);
    ose::wire::put32(s, 8, static_cast<uint32_t>(flags));
    ose::wire::put32(s, 12, route);
    return s;
  }
  static Pdu take(ose::SIGNAL* s) {
    uint32_t n = ose::wire::get32(s, 4);
    Pdu p{std::vector<uint8_t>(ose::bytes(s) + 16, ose::bytes(s) + 16 + n), static_cast<int>(ose::wire::get32(s, 8)),
          ose::wire::get32(s, 12)};
    ose::free_buf(&s);
    return p;
  }
  void ipSendPdu(ose::SIGNAL* pdu) override { sent.push_back(take(pdu)); }
  void ipSendLoopbackPdu(ose::SIGNAL* pdu) override;
  // While set, a lookup waits for kLookupAnswer, as one the IP layer is
  // slow to answer.
  bool slowLookups = false;
  static constexpr ose::SIGSELECT kLookupAnswer = 0x7E0102;
  uint32_t ipSaLookup(uint32_t) override {
    ++lookups;
    if (slowLookups) {
      static const ose::SIGSELECT sel[] = {1, kLookupAnswer};
      ose::SIGNAL* s = ose::receive(sel);
      ose::free_buf(&s);
    }
    return source;
  }
  uint16_t udpCksum(uint8_t* ip) override {
    ++cksums;
    int hl = (ip[0] & 0xF) * 4;
    int ulen = ip[hl + 4] << 8 | ip[hl + 5];
    uint32_t sum = 17u + static_cast<uint32_t>(ulen);
    for (int i = 12; i < 20; i += 2) sum += static_cast<uint32_t>(ip[i] << 8 | ip[i + 1]);
    uint16_t c = netstack::in_cksum(ip + hl, ulen, sum);
    return c ? c : 0xFFFF;
  }
};

struct Proxy {
  Actor* actor = nullptr;
  netstack::proc rec{};
  bsd::ProxyGvars* gvars = nullptr;
  bool up = false;
};

struct StackBoard : PortBoard {
  FakeLink link;
  bsd::BSD_GVARS* g = bsd::bsdGvarsNew();
  Actor& sock = actor("sock.1");
  std::vector<std::unique_ptr<Proxy>> proxies;
  bool started = false;
  ose::PROCESS clock = 0;

  explicit StackBoard(uint32_t arena = 128u << 20) : PortBoard(arena) {
    link.board = this;
    ose::set_envp(block, "BSD_GVARS", static_cast<ose::OSADDRESS>(reinterpret_cast<uintptr_t>(g)));
    ose::set_envp(block, "SOCK_OBJ", static_cast<ose::OSADDRESS>(reinterpret_cast<uintptr_t>(&link)));
    DBGPRINTF_SET_PRI(block, 2);
  }
  ~StackBoard() override {
    stop();
    for (auto& p : proxies) bsd::proxyGvarsFree(p->gvars);
  }

  bool start() {
    EXPECT_TRUE(finish(sock, [] { bsd::bsdInit(); }));
    started = true;
    return g->port && g->port->stack;
  }
  void stop() {
    if (!started || !k.alive(sock.pid)) return;
    for (auto& p : proxies)
      if (p->up && k.alive(p->actor->pid)) post(*p->actor, [q = p.get()] { bsd::proc0_delete(&q->rec); });
    if (clock) ose::kill_proc(clock);
    clock = 0;
    finish(sock, [this] { bsd::bsdStop(g); });
    started = false;
  }
  netstack::Stack& stack() { return *g->port->stack; }
  bsd::Port& port() { return *g->port; }

  // The socket layer's 100 ms timer driving the stack's clock.
  void runClock() {
    clock = k.spawn("sockTimer", [] {
      for (;;) {
        ose::delay(100);
        bsd::bsdSoftclock(1);
      }
    }, 20, block);
  }

  // A proxy of the block: its "PROXY_GVARS", its stack process.
  Proxy& proxy(const char* name) {
    proxies.push_back(std::make_unique<Proxy>());
    Proxy& p = *proxies.back();
    p.actor = &actor(name);
    p.gvars = bsd::proxyGvarsNew();
    post(*p.actor, [&p] {
      ose::set_envp(ose::current_process(), "PROXY_GVARS",
                    static_cast<ose::OSADDRESS>(reinterpret_cast<uintptr_t>(p.gvars)));
      bsd::proc0_init(&p.rec);
    });
    p.up = true;
    return p;
  }
  // Hands a step to an actor without running the kernel (from a process).
  static void enqueue(Actor& a, std::function<void()> step) {
    a.steps.push_back(std::move(step));
    ++a.posted;
    ose::SIGNAL* s = ose::alloc(4, kStep);
    ose::send(&s, a.pid);
  }

  bool regionHeld(const std::string& name) const {
    for (const auto& r : mms.regions())
      if (r.name == name) return true;
    return false;
  }
};

inline void FakeLink::ipSendLoopbackPdu(ose::SIGNAL* pdu) {
  ++looped;
  auto bytes = std::make_shared<std::vector<uint8_t>>(take(pdu).bytes);
  StackBoard::enqueue(board->sock, [bytes] { bsd::bsdIfLoopbackInput(bytes->data(), static_cast<int>(bytes->size())); });
}

inline netstack::sockaddr inetName(uint32_t addr, uint16_t port) {
  netstack::sockaddr_in sin = netstack::make_sin(addr, port);
  netstack::sockaddr sa;
  std::memcpy(&sa, &sin, sizeof sa);
  return sa;
}

}  // namespace bsdtest
