// What the management tables' requests cost as sockets grow: a "next" of
// the connection walks steps through an ordered index (about log n), a
// "tcp" get counts the established connections in one pass (n).
#include <benchmark/benchmark.h>

#include "../test/fake_host.h"

namespace netstack::test {
namespace {

// A stack with the loopback's address and n sockets of type bound to
// 127.0.0.1 on ports 1 to n (TCP ones listening).
struct Stacked {
  Stacked(int type, int n) {
    if (!st.init()) throw std::runtime_error("stack init");
    st.in.in_control(SIOCALIFADDR, INADDR_LOOPBACK, st.in.loopattach());
    for (int i = 1; i <= n; ++i) {
      socket* so = nullptr;
      if (st.so.socreate(AF_INET, &so, type, 0, nullptr)) throw std::runtime_error("socket");
      sockaddr_in a = make_sin(INADDR_LOOPBACK, static_cast<uint16_t>(i));
      if (st.so.sobind(so, &a, nullptr)) throw std::runtime_error("bind");
      if (type == SOCK_STREAM && st.so.solisten(so, 5, nullptr)) throw std::runtime_error("listen");
    }
  }
  FakeHost h;
  Stack st{h};
};

void BM_UdpNext(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Stacked s(SOCK_DGRAM, n);
  udpconn c{};
  uint32_t port = 0;
  for (auto _ : state) {
    port = port % static_cast<uint32_t>(n) + 1;
    benchmark::DoNotOptimize(udp_getnextconn(s.st, &c, INADDR_LOOPBACK, port - 1));
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_UdpNext)->RangeMultiplier(8)->Range(64, 4096)->Complexity(benchmark::oLogN);

void BM_TcpNext(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Stacked s(SOCK_STREAM, n);
  tcpconn c{};
  uint32_t port = 0;
  for (auto _ : state) {
    port = port % static_cast<uint32_t>(n) + 1;
    benchmark::DoNotOptimize(s.st.tcp.tcp_getnextconn(&c, INADDR_LOOPBACK, port - 1, 0, 0));
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_TcpNext)->RangeMultiplier(8)->Range(64, 4096)->Complexity(benchmark::oLogN);

void BM_TcpGetstats(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Stacked s(SOCK_STREAM, n);
  tcpstat out{};
  for (auto _ : state) {
    s.st.tcp.tcp_getstats(&out);
    benchmark::DoNotOptimize(out.tcps_currestab);
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_TcpGetstats)->RangeMultiplier(8)->Range(64, 4096)->Complexity(benchmark::oN);

}  // namespace
}  // namespace netstack::test

BENCHMARK_MAIN();
