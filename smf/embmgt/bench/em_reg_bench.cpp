// The agent's registrations at scale: n table objects, each with one keyed
// registration of the same table, registered, walked in key order (the
// registrations table's next) and deregistered object by object, as a layer's
// interfaces come and go. Beside it, the same keys put into, walked in and
// taken out of a bare ordered map. Figures are per registration.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "embmgt/em_lib.h"
#include "embmgt/em_status.h"
#include "ose/kernel.h"
#include "ose/wire.h"
#include "sample_vext.h"
#include "utils/dispatch.h"

namespace {

struct Nothing : em_TableCB {
  bool operator()(smf_Signal_t*, smf_Signal_t**) override { return false; }
};

// The registrations table's walk, without serving anything itself.
class RegWalk : public embmgt_regtableBaseTable {
 public:
  explicit RegWalk(em_Lib* lib) : embmgt_regtableBaseTable(static_cast<unsigned>(reinterpret_cast<uintptr_t>(lib))) {}

 protected:
  smf_err get_imp() override { return SMF_OK; }
  smf_err next_imp() override { return SMF_OK; }
};

// The key entry of row i: tag 0x100, an eight-character name padded to 12.
std::vector<uint8_t> key_entry(uint32_t i) {
  std::vector<uint8_t> e(8 + 12, 0);
  ose::wire::put32(e.data(), 0, 0x100);
  ose::wire::put32(e.data(), 4, 9);
  snprintf(reinterpret_cast<char*>(e.data() + 8), 12, "r%07u", i);
  return e;
}

// Runs f in a process of its own with an agent and its dispatcher (no broker:
// the agent's own work alone).
void in_agent_process(const std::function<void(em_Lib*)>& f) {
  ose::Kernel k{ose::KernelConfig{.echo_errors = false}};
  k.spawn("agentProc", [&] {
    uint32_t dispatcher = 0;
    dispatch_Init(&dispatcher);
    em_Lib* lib = em_Init(dispatcher, 0, nullptr);
    f(lib);
    em_Cleanup(lib);
    dispatch_Cleanup(dispatcher);
  }, 16, 0, true, 1 << 20);
  k.run();
}

void BM_AgentRegistrations(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  std::vector<std::vector<uint8_t>> keys;
  for (uint32_t i = 0; i < n; ++i) keys.push_back(key_entry(i));
  in_agent_process([&](em_Lib* lib) {
    uint32_t index = lib->addTable(&sampleRowBaseTable::tableprops_);
    std::vector<Nothing> objects(n);
    RegWalk walk(lib);
    for (auto _ : state) {
      for (uint32_t i = 0; i < n; ++i) {
        em_TableKeys* k = em_TableKeys::newInstance(&sampleRowBaseTable::tableprops_, 20, keys[i].data(), true);
        lib->registerRows(index, &objects[i], k, em_Owner, 0, false);
      }
      uint32_t seen = 0;
      walk.tableIndex = index;
      walk.regType = 0;
      walk.subRealm = 0;
      walk.keyEntries.clear();
      while (lib->nextRegEntry(walk) == SMF_OK && walk.tableIndex == index) ++seen;
      benchmark::DoNotOptimize(seen);
      for (uint32_t i = 0; i < n; ++i) lib->deregister(&objects[i], index);
    }
  });
  state.counters["per_registration"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AgentRegistrations)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Baseline: the same keys in a bare ordered map, put in, walked, taken out.
void BM_BareMap(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  std::vector<std::vector<uint8_t>> keys;
  for (uint32_t i = 0; i < n; ++i) keys.push_back(key_entry(i));
  std::vector<Nothing> objects(n);
  for (auto _ : state) {
    std::map<std::vector<uint8_t>, em_TableCB*> m;
    for (uint32_t i = 0; i < n; ++i) m.emplace(keys[i], &objects[i]);
    uint32_t seen = 0;
    for (auto it = m.begin(); it != m.end(); it = m.upper_bound(it->first)) ++seen;
    benchmark::DoNotOptimize(seen);
    for (uint32_t i = 0; i < n; ++i) m.erase(keys[i]);
  }
  state.counters["per_registration"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BareMap)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
