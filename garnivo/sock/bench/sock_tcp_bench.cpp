// One TCP connect and close on the booted router: an application's
// kepo_connect to 127.0.0.1 through the socket API, its proxy and the stack
// ("lo" loops each segment through the socket-layer process back into IP
// input), accepted by a listener application of the same stack, then both
// ends closed; beside it, in the same iteration, the same over the host
// kernel's loopback with plain sockets in one thread (connect, accept on the
// listener, close both). Each side times its own batch in host time; what the
// board waits for is virtual and costs none.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "api_board.h"
#include "sock_bench_board.h"
#include "sockApi/kepo_data.h"

namespace {

using namespace ose;
using namespace sockbench;

constexpr uint16_t kPort = 7300;
constexpr uint32_t kBatch = 16;
// Go: +4 the connections to make. Done: +4 nanoseconds taken (0 when one
// failed). Accepted: +4 connections the listener has accepted and closed.
constexpr SIGSELECT kGo = 0x7C0101, kDone = 0x7C0102, kAccepted = 0x7C0103;

// The listener: accepts and closes, and tells the connecting application
// (the sender of its first go) how many it has done after each one.
void listener() {
  static const SIGSELECT go[] = {1, kGo};
  SIGNAL* g = receive(go);
  const PROCESS app = sender(&g);
  free_buf(&g);
  const int l = kepo_socket(KEPO_AF_INET, KEPO_SOCK_STREAM, 0);
  const kepo_sockaddr_in at = kepotest::inetAddress(0, kPort);
  const bool open = l >= 0 && kepo_bind(l, sa(at), sizeof at) == 0 && kepo_listen(l, 64) == 0;
  SIGNAL* ready = alloc(8, kAccepted);
  wire::put32(ready, 4, open ? 0 : 0xFFFFFFFFu);
  send(&ready, app);
  uint32_t accepted = 0;
  while (open) {
    kepo_sockaddr_in peer{};
    int length = sizeof peer;
    const int c = kepo_accept(l, reinterpret_cast<kepo_sockaddr*>(&peer), &length);
    if (c < 0) break;
    kepo_close(c);
    SIGNAL* a = alloc(8, kAccepted);
    wire::put32(a, 4, ++accepted);
    send(&a, app);
  }
  for (;;) delay(60000);
}

// Waits for the listener's count to reach n.
bool acceptedUpTo(uint32_t n) {
  static const SIGSELECT sel[] = {1, kAccepted};
  for (;;) {
    SIGNAL* a = receive_w_tmo(60000, sel);
    if (!a) return false;
    const uint32_t got = wire::get32(a, 4);
    free_buf(&a);
    if (got == 0xFFFFFFFFu) return false;
    if (got >= n) return true;
  }
}

// The connecting application: a batch of connect and close, timed until the
// listener has accepted and closed the batch's last one too.
void connector(PROCESS listen) {
  static const SIGSELECT go[] = {1, kGo};
  SIGNAL* start = alloc(4, kGo);
  send(&start, listen);
  bool good = acceptedUpTo(0);
  const kepo_sockaddr_in to = kepotest::inetAddress(kLoopback, kPort);
  uint32_t total = 0;
  for (;;) {
    SIGNAL* g = receive(go);
    const uint32_t n = wire::get32(g, 4);
    const HostClock::time_point t0 = HostClock::now();
    for (uint32_t i = 0; good && i < n; ++i) {
      const int s = kepo_socket(KEPO_AF_INET, KEPO_SOCK_STREAM, 0);
      good = s >= 0 && kepo_connect(s, sa(to), sizeof to) == 0;
      if (s >= 0) kepo_close(s);
    }
    total += n;
    good = good && acceptedUpTo(total);
    answer(g, kDone, good ? nanosSince(t0) : 0, 0);
  }
}

// The host kernel's loopback: a listener on 127.0.0.1 and, per connection,
// a blocking connect, the accept, and both closed, all in this thread.
struct HostLoopback {
  int listen = -1;
  sockaddr_in at{};
  HostLoopback() {
    listen = ::socket(AF_INET, SOCK_STREAM, 0);
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (listen < 0 || ::bind(listen, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listen, 64) != 0 ||
        ::getsockname(listen, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
      if (listen >= 0) ::close(listen);
      listen = -1;
    }
  }
  ~HostLoopback() {
    if (listen >= 0) ::close(listen);
  }
  // The nanoseconds of n connections, 0 when one failed.
  uint32_t batch(uint32_t n) {
    const HostClock::time_point t0 = HostClock::now();
    for (uint32_t i = 0; i < n; ++i) {
      const int c = ::socket(AF_INET, SOCK_STREAM, 0);
      if (c < 0) return 0;
      if (::connect(c, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        ::close(c);
        return 0;
      }
      const int a = ::accept(listen, nullptr, nullptr);
      ::close(c);
      if (a < 0) return 0;
      ::close(a);
    }
    return nanosSince(t0);
  }
};

struct Bench : RouterBench {
  PROCESS listen = application("listener", listener);
  PROCESS app = application("app", [l = listen] { connector(l); });

  // The nanoseconds of n connections on the board, 0 when one failed.
  uint32_t batch(uint32_t n) { return RouterBench::batch(app, kGo, kDone, n, 0); }
};

// An iteration is a batch of kBatch connections on the board followed by as
// many over the host's loopback; its manual time is one board connection's
// share of its batch. A second of the board's clock passes between batches,
// untimed, so that the connections' TIME_WAIT ends and the ports they held
// come free: about 60 batches' connections wait out their time at once.
void BM_TcpConnectClose(benchmark::State& state) {
  Bench b;
  HostLoopback host;
  // The first batch makes both applications' proxies.
  if (!b.ready || host.listen < 0 || !b.batch(kBatch)) {
    state.SkipWithError(!b.ready ? "no router address" : host.listen < 0 ? "no host listener" : "no connection");
    return;
  }
  double boardNs = 0, hostNs = 0;
  for (auto _ : state) {
    const uint32_t nanos = b.batch(kBatch), hostNanos = host.batch(kBatch);
    if (!nanos || !hostNanos) {
      state.SkipWithError(nanos ? "a host connection failed" : "a board connection failed");
      return;
    }
    state.SetIterationTime(nanos * 1e-9 / kBatch);
    boardNs += nanos;
    hostNs += hostNanos;
    b.b.k.run_for(1000);
  }
  const double n = static_cast<double>(state.iterations()) * kBatch;
  state.counters["board_ns"] = boardNs / n;
  state.counters["host_ns"] = hostNs / n;
  state.counters["board_to_host"] = boardNs / hostNs;
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_TcpConnectClose)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
