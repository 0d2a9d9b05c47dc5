// Spanning tree at scale in virtual time: VLANs of 44 ports each, the ports
// cabled in pairs (each pair a loop through the bridge), from spanning tree
// turned on to every pair settled, one port forwarding and one blocking, then
// a minute of hellos. One VLAN is the baseline of the run; the kernel's
// time-out server is measured at a hundred and at twenty thousand timers.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "stp_world.h"

namespace stp::test {
namespace {

constexpr uint16_t kPorts = 44;

void converge(benchmark::State& st) {
  const int vlans = static_cast<int>(st.range(0));
  for (auto _ : st) {
    World w;
    std::vector<SpanningTreeBridge*> bridges;
    std::vector<SpanningTreePort*> ports;
    for (int i = 0; i < vlans; ++i) {
      FakeVlan& v = w.vlan(static_cast<uint16_t>(i + 1));
      v.level = 0;
      SpanningTreeBridge& b = w.bridge(v);
      bridges.push_back(&b);
      for (uint16_t n = 1; n <= kPorts; ++n) {
        FakeIf& f = w.iface(v, n, static_cast<uint8_t>(n));
        f.level = 0;
        f.record = false;
        ports.push_back(&w.port(f, b));
        if (n % 2 == 0) World::cable(*w.ifs[w.ifs.size() - 2], f);
      }
    }
    w.in([&] {
      for (size_t i = 0; i < ports.size(); ++i) {
        FakeIf& f = *w.ifs[i];
        ports[i]->linkState(true, 1000, false, f.mac);
        ports[i]->defaultRow();
      }
      for (SpanningTreeBridge* b : bridges) b->setConfig({.adminState = 1});
    });
    w.advance(90000);
    size_t blocking = 0, forwarding = 0;
    for (SpanningTreePort* p : ports) {
      blocking += p->state() == Blocking;
      forwarding += p->state() == Forwarding;
    }
    if (blocking != ports.size() / 2 || forwarding != ports.size() / 2) std::abort();
    st.counters["ports"] = static_cast<double>(ports.size());
  }
  // Seconds per VLAN, to set beside the single VLAN's.
  st.counters["perVlan"] = benchmark::Counter(vlans, benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(converge)->Arg(1)->Arg(64)->Arg(128)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

// Arming and cancelling one time-out among n outstanding.
void timeouts(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  ose::Kernel k{ose::KernelConfig{.echo_errors = false}};
  bool done = false;
  k.spawn("timers", [&] {
    std::vector<ose::OSADDRESS> refs;
    for (int i = 0; i < n; ++i) {
      ose::SIGNAL* s = ose::alloc(12, 0x1004);
      refs.push_back(ose::request_tmo(1000000 + static_cast<uint32_t>(i) * 7 % 100000, &s));
    }
    for (auto _ : st) {
      ose::SIGNAL* s = ose::alloc(12, 0x1004);
      ose::OSADDRESS r = ose::request_tmo(500000, &s);
      s = ose::cancel_tmo(&r);
      ose::free_buf(&s);
    }
    for (ose::OSADDRESS& r : refs) {
      ose::SIGNAL* s = ose::cancel_tmo(&r);
      if (s) ose::free_buf(&s);
    }
    done = true;
  });
  k.run_until([&] { return done; }, 1000);
}
BENCHMARK(timeouts)->Arg(100)->Arg(20000);

}  // namespace
}  // namespace stp::test

BENCHMARK_MAIN();
