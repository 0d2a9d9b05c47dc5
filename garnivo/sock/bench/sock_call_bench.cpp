// One socket call on the booted router: an application's UDP sendto through
// the socket API to the socket layer of realm 1, its dispatcher, the
// application's proxy and the stack (over 127.0.0.1, so the datagram leaves
// through "lo" and comes back into IP input), and the reply; beside it, in
// the same iteration, a bare round trip between two plain processes with a
// signal of the request's size, answered in the same buffer as the proxy
// answers. Each side times its own batch of calls in host time; what the
// board waits for is virtual and costs none.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "api_board.h"
#include "sock_bench_board.h"
#include "sockApi/kepo_data.h"

namespace {

using namespace ose;
using namespace sockbench;

constexpr uint16_t kPort = 7200;
// Small enough that a batch of 1,024-byte datagrams fits the receiver's room.
constexpr uint32_t kBatch = 16;
// Go: +4 the calls to make, +8 the data size. Done: +4 nanoseconds taken (0
// when a call failed), +8 the request's size.
constexpr SIGSELECT kGo = 0x7C0001, kDone = 0x7C0002, kPing = 0x7C0003;

// The application: a sender and a receiver socket bound to 127.0.0.1:kPort.
// A batch of sendto is timed; the datagrams are read back untimed, so that
// each one is known to have gone through the stack and the receiver's room
// never fills.
void caller() {
  static const SIGSELECT go[] = {1, kGo};
  const int tx = kepo_socket(KEPO_AF_INET, KEPO_SOCK_DGRAM, 0);
  const int rx = kepo_socket(KEPO_AF_INET, KEPO_SOCK_DGRAM, 0);
  const kepo_sockaddr_in to = kepotest::inetAddress(kLoopback, kPort);
  const bool open = tx >= 0 && rx >= 0 && kepo_bind(rx, sa(to), sizeof to) == 0;
  std::vector<uint8_t> data, back;
  for (;;) {
    SIGNAL* g = receive(go);
    const uint32_t n = wire::get32(g, 4), length = wire::get32(g, 8);
    data.assign(length, 0x5A);
    back.assign(length + 1, 0);
    uint32_t size = 0;
    SIGNAL* request = nullptr;
    void* payload = nullptr;
    if (open && kepo_sendto_alloc(tx, &request, &payload, int(length), 0, sa(to), sizeof to) == 0) {
      size = sigsize(&request);
      free_buf(&request);
    }
    bool good = size != 0;
    const HostClock::time_point t0 = HostClock::now();
    for (uint32_t i = 0; good && i < n; ++i)
      good = kepo_sendto(tx, data.data(), int(length), 0, sa(to), sizeof to) == int(length);
    const uint32_t nanos = nanosSince(t0);
    for (uint32_t i = 0; good && i < n; ++i) {
      kepo_sockaddr_in from{};
      int fromLength = sizeof from;
      good = kepo_recvfrom(rx, back.data(), int(back.size()), 0, reinterpret_cast<kepo_sockaddr*>(&from),
                           &fromLength) == int(length);
    }
    answer(g, kDone, good ? nanos : 0, size);
  }
}

// The echo: every signal goes back to its sender in the same buffer.
void echo() {
  static const SIGSELECT any[] = {0};
  for (;;) {
    SIGNAL* s = receive(any);
    send(&s, sender(&s));
  }
}

// The bare caller: a new signal of the given size per round trip, the answer
// freed, as the socket API does with a request and its reply.
void pinger(PROCESS echoPid) {
  static const SIGSELECT go[] = {1, kGo};
  static const SIGSELECT ping[] = {1, kPing};
  for (;;) {
    SIGNAL* g = receive(go);
    const uint32_t n = wire::get32(g, 4), size = wire::get32(g, 8);
    const HostClock::time_point t0 = HostClock::now();
    for (uint32_t i = 0; i < n; ++i) {
      SIGNAL* s = alloc(size, kPing);
      send(&s, echoPid);
      SIGNAL* r = receive(ping);
      free_buf(&r);
    }
    answer(g, kDone, nanosSince(t0), size);
  }
}

struct Bench : RouterBench {
  PROCESS app = application("app", caller), bare = 0;

  Bench() {
    const PROCESS e = b.k.spawn("echo", echo, 16);
    bare = application("pinger", [e] { pinger(e); });
  }
  // Sends go to p and waits for its answer: the nanoseconds and the size.
  bool batch(PROCESS p, uint32_t n, uint32_t arg, uint32_t* nanos, uint32_t* size) {
    *nanos = RouterBench::batch(p, kGo, kDone, n, arg, size);
    return *nanos != 0;
  }
};

// An iteration is a batch of kBatch sendto calls followed by as many bare
// round trips of the request's size; its manual time is one call's share of
// its batch, so the time shown is one call's round trip.
void BM_UdpSendtoRoundTrip(benchmark::State& state) {
  Bench b;
  const uint32_t length = static_cast<uint32_t>(state.range(0));
  uint32_t nanos = 0, size = 0;
  // The first call makes the application's proxy.
  if (!b.ready || !b.batch(b.app, kBatch, length, &nanos, &size)) {
    state.SkipWithError(b.ready ? "no answer from the socket service" : "no router address");
    return;
  }
  double callNs = 0, bareNs = 0;
  for (auto _ : state) {
    uint32_t bareNanos = 0, bareSize = 0;
    if (!b.batch(b.app, kBatch, length, &nanos, &size) || !b.batch(b.bare, kBatch, size, &bareNanos, &bareSize)) {
      state.SkipWithError("a batch failed");
      return;
    }
    state.SetIterationTime(nanos * 1e-9 / kBatch);
    callNs += nanos;
    bareNs += bareNanos;
  }
  const double calls = static_cast<double>(state.iterations()) * kBatch;
  state.counters["request_bytes"] = size;
  state.counters["sendto_ns"] = callNs / calls;
  state.counters["bare_rt_ns"] = bareNs / calls;
  state.counters["sendto_to_bare"] = callNs / bareNs;
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_UdpSendtoRoundTrip)->Arg(32)->Arg(1024)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
