// VLAN interfaces created through the broker: the wall time per interface of
// n vlanIfAdd rows (n / 10 VLANs of ten ports each, the VLANs made first and
// not counted), each answered after the interface replayed its rows. The
// baseline, in the same run, is a row that only reads: one vlanStatus get
// through the broker. Per interface the time is to stay within twice at
// 5,000 what it is at 500.
#include <benchmark/benchmark.h>

#include <chrono>

#include "vlan_rows.h"

namespace {

using vlantest::u32;
using vlantest::VlanRows;

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

constexpr uint32_t kPorts = 10;

void BM_VlanInterfaces(benchmark::State& state) {
  auto n = static_cast<uint32_t>(state.range(0));
  double total = 0;
  for (auto _ : state) {
    VlanRows r;
    if (r.createVlans(n / kPorts) != n / kPorts) state.SkipWithError("not every VLAN was created");
    auto t0 = std::chrono::steady_clock::now();
    size_t added = r.addPorts(n / kPorts, kPorts);
    double took = seconds(t0);
    if (added != n) state.SkipWithError("not every interface was created");
    state.SetIterationTime(took);
    total += took;
  }
  state.counters["us_per_if"] = total * 1e6 / (static_cast<double>(n) * static_cast<double>(state.iterations()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}

// The baseline: n reads of one VLAN's status row.
void BM_StatusRows(benchmark::State& state) {
  auto n = static_cast<uint32_t>(state.range(0));
  double total = 0;
  for (auto _ : state) {
    VlanRows r;
    if (r.createVlans(1) != 1) state.SkipWithError("the VLAN was not created");
    std::vector<std::vector<peers::smfw::Entry>> rows(n, {{0x100, u32(1)}});
    auto t0 = std::chrono::steady_clock::now();
    size_t read = r.send(peers::smfw::kGet, "vlanStatus", rows);
    double took = seconds(t0);
    if (read != n) state.SkipWithError("not every row was read");
    state.SetIterationTime(took);
    total += took;
  }
  state.counters["us_per_row"] = total * 1e6 / (static_cast<double>(n) * static_cast<double>(state.iterations()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}

}  // namespace

BENCHMARK(BM_StatusRows)->Arg(500)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VlanInterfaces)->Arg(500)->Arg(5000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
