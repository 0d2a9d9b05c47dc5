// Fuzz target: socket requests as the dispatcher and a proxy read them,
// sent by an application process of realm 0 to the real socket layer
// "sock.0" booted on the test board. The input is a list of requests, each a
// choice byte and a 16-bit size before its bytes: the choice picks the
// number (0x1702 to 0x1718, 0x1719 or 0x171C) and whether the own-address
// word is the buffer's and the slots with their top bit set point into the
// request (at their value modulo its size), so that the checks behind them
// are reached. The application opens a UDP socket first and waits a while
// for each answer; its end lets its proxy end too. The socket layer must
// still run, and every answer must be the request's own size.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "ose/wire.h"
#include "sock_fuzz_board.h"
#include "sock/sock_disp.h"

namespace {

using ose::wire::get32;
using ose::wire::put32;
using tboard::BoardLayer;

constexpr uint32_t kWaitMs = 300;

struct Fuzzer : sockfuzz::SockFuzzBoard {
  static ose::SIGSELECT numberOf(uint8_t choice) {
    const uint32_t pick = choice % 25;
    if (pick < 23) return 0x1702 + pick;
    return pick == 23 ? sock::kProxyDied : sock::kProxyExit;
  }

  // Answers still owed for requests whose wait ran out, as {number, size}: a
  // call may rightly take longer than the wait (a connect waits up to 500 ms
  // for its source address), and its answer then comes while a later request
  // of the same number waits.
  using Owed = std::vector<std::pair<ose::SIGSELECT, uint32_t>>;

  // One request sent from the calling process; its answer awaited.
  static void sendOne(ose::PROCESS to, uint8_t choice, const std::vector<uint8_t>& body, Owed& owed) {
    const ose::SIGSELECT no = numberOf(choice);
    const uint32_t size = static_cast<uint32_t>(body.size() < 8 ? 8 : body.size());
    ose::SIGNAL* s = ose::alloc(size, no);
    uint8_t* b = ose::bytes(s);
    std::memset(b + 4, 0, size - 4);
    if (body.size() > 4) std::memcpy(b + 4, body.data() + 4, body.size() - 4);
    const uint32_t here = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b));
    if ((choice & 0x80) && size >= 28) {
      put32(b, 20, here);
      for (size_t off = 28; off + 4 <= size; off += 8) {
        const uint32_t v = get32(b, off);
        if (v & 0x80000000u) put32(b, off, here + (v & 0x7FFFFFFFu) % size);
      }
    }
    ose::send(&s, to);
    const ose::SIGSELECT sel[] = {1, no};
    for (;;) {
      ose::SIGNAL* back = ose::receive_w_tmo(kWaitMs, sel);
      if (!back) {
        owed.push_back({no, size});
        return;
      }
      const uint32_t got = ose::sigsize(&back);
      ose::free_buf(&back);
      if (got == size) return;
      const auto late = std::find(owed.begin(), owed.end(), std::pair{no, got});
      if (late == owed.end()) abort();  // an answer of no request's size
      owed.erase(late);
    }
  }

  void run(const uint8_t* data, size_t size) {
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> requests;
    for (size_t at = 0; at + 3 <= size && requests.size() < 16;) {
      const uint8_t choice = data[at];
      const size_t len = ((size_t{data[at + 1]} << 8) | data[at + 2]) % 1200;
      at += 3;
      const size_t have = size - at < len ? size - at : len;
      requests.push_back({choice, std::vector<uint8_t>(data + at, data + at + have)});
      at += have;
    }
    const ose::PROCESS layer = sock;
    bool finished = false;
    ose::PROCESS app = b.k.spawn("fuzzApp", [&requests, &finished, layer] {
      // A socket first, so that descriptors 0 and up name one.
      std::vector<uint8_t> open(52, 0);
      put32(open.data(), 28, 2);
      put32(open.data(), 36, 2);
      Owed owed;
      sendOne(layer, 0, open, owed);
      for (const auto& [choice, body] : requests) sendOne(layer, choice, body, owed);
      finished = true;
      static const ose::SIGSELECT never[] = {1, 0x7E0102};
      ose::receive(never);
    }, 16, 0, true, 65536);
    b.k.run_until([&] { return finished; }, 60000);
    if (b.k.alive(app)) ose::kill_proc(app);
    b.k.run_for(200);
    if (!b.k.alive(sock) || b.pid_of("sock.0") != sock) abort();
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
