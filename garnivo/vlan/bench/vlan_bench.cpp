// n VLAN interfaces made through stacking, 44 ports to a VLAN, on the test
// board: the time per interface from the first stack request until every one
// is connected. The smallest n is the baseline: per interface the larger are
// to stay within twice its time.
#include <benchmark/benchmark.h>

#include <chrono>

#include "layer/layer_if.h"
#include "vlan_board.h"

namespace {

constexpr uint32_t kPorts = 44;

void BM_VlanInterfaces(benchmark::State& state) {
  auto n = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    vlantest::VlanBoard e;
    uint16_t vlans = static_cast<uint16_t>((n + kPorts - 1) / kPorts);
    for (uint16_t id = 1; id <= vlans; ++id) e.create(id, ("v" + std::to_string(id)).c_str());
    auto t0 = std::chrono::steady_clock::now();
    uint32_t made = 0;
    for (uint16_t id = 1; id <= vlans; ++id) {
      tboard::run_in_vlan(e.vlan, [&](VlanMod& m) {
        Vlan* v = m.get_vlan(id);
        for (uint32_t port = 1; port <= kPorts && made < n; ++port, ++made)
          v->vlan_addMember(e.port_index(port), false, nullptr, nullptr);
      });
      e.b.k.run();
    }
    uint32_t connected = 0;
    tboard::run_in_vlan(e.vlan, [&](VlanMod& m) {
      for (auto& [id, v] : m.byId) connected += v->l_numIfs(LIF_DNLINK, LCS_CONNECTED);
    });
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (connected != n) state.SkipWithError("not every VLAN interface connected");
    state.SetIterationTime(took);
    state.counters["us_per_if"] = took * 1e6 / n;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}

}  // namespace

BENCHMARK(BM_VlanInterfaces)->Arg(500)->Arg(5000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
