// One layer with n downlinks, each connected to its own downlink of a peer
// layer: the time per interface of stacking them, of one status report of
// them all, and of a restart that takes the stored connections back. The
// smallest n is the baseline of the larger ones: per interface the times are
// to stay within twice the baseline's. (An interface id has 12 bits, so a
// layer has at most 4095 downlinks.)
#include <benchmark/benchmark.h>

#include <chrono>

#include "layer/layer_if.h"
#include "module_board.h"
#include "peers/layer_mgr.h"
#include "test_layers.h"

namespace {

constexpr LayerIfIndex kIp2 = 0x40020000, kIp3 = 0x40030000;

struct LayerBench : ModuleBoard {
  peers::LayerMgr mgr{k};
  ose::PROCESS layer = 0, peer = 0;

  LayerBench() {
    TestTables::store().clear();
    peer = start("upper", 3);
    layer = start("keepip", 2);
  }
  uint32_t connected() {
    uint32_t n = 0;
    run_in(layer, [&](TestLayer& l) { n = l.l_numIfs(LIF_DNLINK, LCS_CONNECTED); });
    return n;
  }
  // Runs until n downlinks are connected, the refused buffers retried on
  // the layers' timers; false when they are not within a minute.
  bool settle(uint32_t n) {
    k.run();
    for (int i = 0; i < 120 && connected() != n; ++i) k.run_for(Layer::kRetryMs);
    return connected() == n;
  }
  // Downlinks 1 to n, each stacked and stored on a new downlink of the peer,
  // a hundred requests at a time as management sends them.
  bool stackAll(uint32_t n) {
    for (uint32_t first = 1; first <= n; first += 100) {
      run_in(layer, [&](TestLayer& l) {
        for (uint32_t i = first; i < first + 100 && i <= n; ++i) {
          LayerIfIndex hi = kIp2 | 0x1000 | i;
          l.l_stack(hi, kIp3 | 0x1000, true, true, nullptr, nullptr);
        }
      });
      k.run();
    }
    return settle(n);
  }
};

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

enum Phase { kStack, kStatus, kRestart };

void run(benchmark::State& state, Phase phase) {
  auto n = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    LayerBench b;
    auto t0 = std::chrono::steady_clock::now();
    bool all = b.stackAll(n);
    double took = seconds(t0);
    if (!all) state.SkipWithError("not every downlink connected");
    if (phase == kStatus) {
      size_t before = b.mgr.reports().size();
      t0 = std::chrono::steady_clock::now();
      b.mgr.request(b.layer, kIp2 | 0xFFFF);
      b.k.run();
      took = seconds(t0);
      if (b.mgr.reports().size() == before) state.SkipWithError("no status");
    } else if (phase == kRestart) {
      t0 = std::chrono::steady_clock::now();
      ose::kill_proc(b.layer);  // its module starts it again, and it replays its stored pairs
      b.k.run();
      ose::hunt("ip.2", 0, &b.layer, nullptr);
      all = b.settle(n);
      took = seconds(t0);
      if (!all) state.SkipWithError("not every stored connection came back");
    }
    state.SetIterationTime(took);
    state.counters["us_per_if"] = took * 1e6 / n;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void BM_Stack(benchmark::State& state) { run(state, kStack); }
void BM_Status(benchmark::State& state) { run(state, kStatus); }
void BM_Restart(benchmark::State& state) { run(state, kRestart); }

}  // namespace

BENCHMARK(BM_Stack)->Arg(1000)->Arg(2000)->Arg(4000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Status)->Arg(1000)->Arg(2000)->Arg(4000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Restart)->Arg(1000)->Arg(2000)->Arg(4000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
