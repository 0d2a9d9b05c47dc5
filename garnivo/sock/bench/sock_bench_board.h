// The socket service's benchmarks: router 1 booted on the test board with
// the address 10.1.0.1/16 and its socket layer "sock.1", and application
// processes of realm 1 that time their own batches in host time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "ose/wire.h"
#include "sockApi/kepo.h"
#include "vipr_board.h"

namespace sockbench {

using HostClock = std::chrono::steady_clock;
constexpr uint32_t kAddr = viprtest::ip4(10, 1, 0, 1), kLoopback = viprtest::ip4(127, 0, 0, 1);

inline const kepo_sockaddr* sa(const kepo_sockaddr_in& a) { return reinterpret_cast<const kepo_sockaddr*>(&a); }

inline uint32_t nanosSince(HostClock::time_point t0) {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(HostClock::now() - t0).count());
}

// Answers a go signal with `done`: +4 the nanoseconds, +8 the word.
inline void answer(ose::SIGNAL* go, ose::SIGSELECT done, uint32_t nanos, uint32_t word) {
  ose::PROCESS to = ose::sender(&go);
  ose::free_buf(&go);
  ose::SIGNAL* d = ose::alloc(12, done);
  ose::wire::put32(d, 4, nanos);
  ose::wire::put32(d, 8, word);
  ose::send(&d, to);
}

struct RouterBench : viprtest::ViprBoard {
  bool ready = false;

  RouterBench() : ViprBoard(1, viprtest::kHardware) {
    makeVlan(10, 5);
    addIf(vlanIndex(10));
    b.start("sock", 1);
    addAddr(vlanIndex(10), kAddr, 0xFFFF0000);
    ready = b.k.run_until([&] { return activeAddr() == kAddr; }, 20000);
  }
  uint32_t activeAddr() const {
    const ose::PROCESS sock = b.pid_of("sock.1");
    return sock ? ose::get_envp(ose::get_bid(sock), "ACTIVE_ADDR") : 0;
  }
  // A started process of realm 1 with room for the socket API's calls.
  ose::PROCESS application(const char* name, std::function<void()> body) {
    const ose::PROCESS p = b.k.spawn(name, std::move(body), 16, 0, false, 64 * 1024);
    ose::set_envp(p, "DIZE_REALM", 1);
    ose::start(p);
    return p;
  }
  // Sends go (+4 n, +8 arg) to p and waits for its answer `done`: the
  // nanoseconds (0 when none came) and its word.
  static uint32_t batch(ose::PROCESS p, ose::SIGSELECT go, ose::SIGSELECT done, uint32_t n, uint32_t arg,
                        uint32_t* word = nullptr) {
    const ose::SIGSELECT sel[] = {1, done};
    ose::SIGNAL* g = ose::alloc(12, go);
    ose::wire::put32(g, 4, n);
    ose::wire::put32(g, 8, arg);
    ose::send(&g, p);
    ose::SIGNAL* d = ose::receive_w_tmo(60000, sel);
    if (!d) return 0;
    const uint32_t nanos = ose::wire::get32(d, 4);
    if (word) *word = ose::wire::get32(d, 8);
    ose::free_buf(&d);
    return nanos;
  }
};

}  // namespace sockbench
