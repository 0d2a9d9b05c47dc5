// Fuzz target: setsockopt 1024 (asynchronous) and 0x1009 (hand-over)
// requests of any content, and hand-overs as a giving proxy sends them on,
// through the real socket layer "sock.0" booted on the test board. Two
// applications, each opening a UDP socket first, take turns; the input is a
// list of steps, each a choice byte, a length byte and that many body bytes.
// The choice picks the request (1024, 0x1009, a new socket, a close), which
// application sends it, whether to the socket layer, its own proxy or the
// other's (as a forged hand-over would arrive), what the errno word carries
// (the other application's socket, so forged references are tried) and what
// the option value names (the other application, itself, its proxy, or any
// word). The body gives the descriptor, level, value length and whether the
// value pointer is null, outside the request or sound.
//
// After the steps both applications end. The socket layer must still run,
// every answer must be its request's own size, and no socket may be left in
// the stack or on its way between proxies.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "bsdsocket/port_state.h"
#include "netstack/stack.h"
#include "ose/wire.h"
#include "sock/sock_disp.h"
#include "sock/sock_handover.h"
#include "sock_fuzz_board.h"

namespace {

using ose::wire::get32;
using ose::wire::put32;

constexpr uint32_t kWaitMs = 300;
constexpr ose::SIGSELECT kStep = 0x7E0201;

struct Step {
  uint8_t choice;
  std::vector<uint8_t> body;
  uint8_t at(size_t i) const { return i < body.size() ? body[i] : 0; }
  uint32_t word(size_t i) const { return i + 4 <= body.size() ? get32(body.data(), i) : 0; }
};

struct Fuzzer : sockfuzz::SockFuzzBoard {
  struct App {
    ose::PROCESS pid = 0;
    bool busy = false;
    // Answers still owed for requests whose wait ran out, as {number, size}.
    std::vector<std::pair<ose::SIGSELECT, uint32_t>> owed;
  };
  App apps[2];
  const Step* current = nullptr;

  netstack::Stack* stack() const {
    auto* g = reinterpret_cast<bsd::BSD_GVARS*>(static_cast<uintptr_t>(ose::get_envp(ose::get_bid(sock), "BSD_GVARS")));
    return g && g->port ? g->port->stack : nullptr;
  }
  sock::SockDisp* disp() const { return sock::sockDispOfBlock(ose::get_bid(sock)); }
  ose::PROCESS proxyOf(int i) const { return disp() ? disp()->proxyOf(apps[i].pid) : 0; }
  // The first socket of application i, as the word a giving proxy would send.
  uint32_t socketWordOf(int i) const {
    netstack::Stack* st = stack();
    const ose::PROCESS proxy = proxyOf(i);
    auto* p = reinterpret_cast<netstack::proc*>(static_cast<uintptr_t>(proxy ? ose::get_envp(proxy, "PROXY_PROC") : 0));
    if (!st || !p) return 0;
    for (int d = 0; d < 8; ++d)
      if (netstack::file* fp = st->kern.getfile(p, d); fp && fp->f_data) return sock::socketWord(fp->f_data);
    return 0;
  }

  // Sends one request from the calling application and awaits its answer.
  void sendOne(App& me, ose::PROCESS to, ose::SIGSELECT no, std::vector<uint8_t> bytes) {
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    ose::SIGNAL* s = ose::alloc(size, no);
    uint8_t* b = ose::bytes(s);
    std::memcpy(b + 4, bytes.data() + 4, size - 4);
    // Pointer words were written as offsets (top bit set); made addresses.
    const uint32_t here = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b));
    put32(b, 20, here);
    for (size_t off = 28; off + 4 <= size && off < 84; off += 8) {
      const uint32_t v = get32(b, off);
      if (v & 0x80000000u) put32(b, off, here + (v & 0x7FFFFFFFu));
    }
    ose::send(&s, to);
    const ose::SIGSELECT sel[] = {1, no};
    for (;;) {
      ose::SIGNAL* back = ose::receive_w_tmo(kWaitMs, sel);
      if (!back) {
        me.owed.push_back({no, size});
        return;
      }
      const uint32_t got = ose::sigsize(&back);
      ose::free_buf(&back);
      if (got == size) return;
      const auto late = std::find(me.owed.begin(), me.owed.end(), std::pair{no, got});
      if (late == me.owed.end()) abort();  // an answer of no request's size
      me.owed.erase(late);
    }
  }

  void runStep(int i) {
    const Step& st = *current;
    App& me = apps[i];
    const int other = 1 - i;
    const uint8_t kind = st.choice & 3;
    std::vector<uint8_t> req;
    ose::SIGSELECT no;
    if (kind == 2) {  // a UDP socket
      no = 0x1702;
      req.assign(52, 0);
      put32(req.data(), 28, 2);
      put32(req.data(), 36, 2);
    } else if (kind == 3) {  // a close
      no = 0x170E;
      req.assign(36, 0);
      put32(req.data(), 28, st.at(0) % 8);
    } else {
      no = 0x1716;
      const uint32_t vlen = st.at(1) % 9;
      req.assign(72 + vlen, 0);
      put32(req.data(), 28, st.at(0) & 0x80 ? st.word(4) : st.at(0) % 12);
      put32(req.data(), 36, st.word(8));
      put32(req.data(), 44, kind == 0 ? 1024 : 0x1009);
      const uint8_t shape = st.at(2);
      put32(req.data(), 52, shape & 1 ? 0 : shape & 2 ? 0x80000000u | (st.word(12) & 0xFFFF) : 0x80000000u | 68);
      put32(req.data(), 60, shape & 4 ? st.word(16) : vlen);
      uint32_t value;
      switch (st.choice >> 6) {
        case 0: value = apps[other].pid; break;
        case 1: value = me.pid; break;
        case 2: value = proxyOf(other); break;
        default: value = st.word(20); break;
      }
      if (kind == 0) value = st.word(20) & (shape & 8 ? 0xFFFFFFFFu : 1u);
      if (vlen >= 4) put32(req.data(), 68, value);
      put32(req.data(), 16, st.choice & 0x20 ? socketWordOf(other) : st.word(24));
    }
    ose::PROCESS to = sock;
    switch ((st.choice >> 3) & 3) {
      case 2: to = proxyOf(i) ? proxyOf(i) : sock; break;
      case 3: to = proxyOf(other) ? proxyOf(other) : sock; break;
      default: break;
    }
    sendOne(me, to, no, std::move(req));
  }

  ose::PROCESS spawnApp(int i) {
    return b.k.spawn(i ? "fuzzB" : "fuzzA", [this, i] {
      App& me = apps[i];
      std::vector<uint8_t> open(52, 0);
      put32(open.data(), 28, 2);
      put32(open.data(), 36, 2);
      sendOne(me, sock, 0x1702, open);
      me.busy = false;
      for (;;) {
        static const ose::SIGSELECT sel[] = {1, kStep};
        ose::SIGNAL* s = ose::receive(sel);
        ose::free_buf(&s);
        runStep(i);
        me.busy = false;
      }
    }, 16, 0, true, 65536);
  }

  void run(const uint8_t* data, size_t size) {
    std::vector<Step> steps;
    for (size_t at = 0; at + 2 <= size && steps.size() < 12;) {
      const uint8_t choice = data[at];
      const size_t len = std::min<size_t>(data[at + 1] % 32, size - at - 2);
      steps.push_back({choice, std::vector<uint8_t>(data + at + 2, data + at + 2 + len)});
      at += 2 + len;
    }
    for (int i = 0; i < 2; ++i) {
      apps[i] = App{};
      apps[i].busy = true;
      apps[i].pid = spawnApp(i);
      b.k.run_until([&] { return !apps[i].busy; }, 5000);
    }
    for (const Step& st : steps) {
      const int i = (st.choice >> 2) & 1;
      current = &st;
      apps[i].busy = true;
      ose::SIGNAL* go = ose::alloc(4, kStep);
      ose::send(&go, apps[i].pid);
      b.k.run_until([&] { return !apps[i].busy; }, 10000);
      if (apps[i].busy) abort();  // a step never came back
    }
    for (App& a : apps)
      if (b.k.alive(a.pid)) ose::kill_proc(a.pid);
    b.k.run_until([&] { return disp() && disp()->apps() == 0; }, 10000);
    b.k.run_for(500);
    if (!b.k.alive(sock) || b.pid_of("sock.0") != sock) abort();
    netstack::Stack* st = stack();
    if (!st || st->so.nsockets != 0) abort();  // a socket with no owner left
    if (disp()->handOvers.size() != 0) abort();
    if (b.evm.events().size() > 4096) b.evm.clear();
    scanHeap();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fuzzer* f = new Fuzzer;
  f->run(data, size);
  return 0;
}
