// The route table at 1,000 and 100,000 daemon routes of mixed lengths over
// one up interface: the time per route added and removed (with the simulated
// hardware programmed, and without an agent, the table alone), and per
// longest-prefix lookup beside an exact-match hash lookup of the same
// addresses in the same run. Lookups are to stay within 3 times the hash;
// add and remove at 100,000 within twice their time at 1,000.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <unordered_map>
#include <vector>

#include "vipr_rt_router.h"

namespace {

using viprtest::ip4;
using viprtest::RtRouter;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kBatch = 1000;     // routes added and removed per run
constexpr uint32_t kLookups = 200000;  // addresses looked up per run
const uint32_t kGateway = ip4(172, 16, 0, 2);

// Mostly /24s, then /16 to /23, /25 to /32 and /8 to /15, anywhere in 1.0.0.0 to 223.255.255.255.
IpRtCfg randomRoute(std::mt19937& rng) {
  const uint32_t pick = rng() % 100;
  const uint32_t len = pick < 60 ? 24 : pick < 80 ? 16 + rng() % 8 : pick < 92 ? 25 + rng() % 8 : 8 + rng() % 8;
  const uint32_t mask = ipLenMask(len);
  return RtRouter::cfg(ip4(1 + rng() % 223, rng() % 256, rng() % 256, rng() % 256) & mask, mask, kGateway);
}

// n routes in the table (distinct, none 172.16/16), and the generator that made them.
void fill(Vipr& r, uint32_t n, std::mt19937& rng, std::vector<IpRtCfg>* made = nullptr) {
  RtRouter::addIf(r, 1, ip4(172, 16, 0, 1), 0xFFFF0000);
  while (r.vipr_rtTbl->size() < n + 2) {
    IpRtCfg c = randomRoute(rng);
    if ((c.destination >> 16) == ip4(0, 0, 172, 16)) continue;
    if (r.vipr_rtTbl->addIpRt(c, 9, false) == vipr::kOk && made) made->push_back(c);
  }
}

void BM_RouteAddRemove(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  const bool hal = state.range(1) != 0;
  RtRouter v(hal);
  std::mt19937 rng(1);
  v.run([&](Vipr& r) { fill(r, n, rng); });
  double addSecs = 0, rmSecs = 0;
  uint32_t ops = 0;
  for (auto _ : state) {
    v.run([&](Vipr& r) {
      std::vector<IpRtCfg> batch;
      while (batch.size() < kBatch) {
        IpRtCfg c = randomRoute(rng);
        if ((c.destination >> 16) != ip4(0, 0, 172, 16) && !r.vipr_rtTbl->getRt(c)) batch.push_back(c);
      }
      auto t0 = Clock::now();
      for (IpRtCfg& c : batch) r.vipr_rtTbl->addIpRt(c, 9, false);
      auto t1 = Clock::now();
      for (IpRtCfg& c : batch) r.vipr_rtTbl->rmIpRt(c);
      auto t2 = Clock::now();
      addSecs += std::chrono::duration<double>(t1 - t0).count();
      rmSecs += std::chrono::duration<double>(t2 - t1).count();
      state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    });
    ops += kBatch;
  }
  state.counters["ns_per_add"] = addSecs * 1e9 / ops;
  state.counters["ns_per_rm"] = rmSecs * 1e9 / ops;
}

void BM_RouteLookup(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  RtRouter v(false);
  std::mt19937 rng(2);
  std::vector<IpRtCfg> routes;
  v.run([&](Vipr& r) { fill(r, n, rng, &routes); });
  // Addresses inside the routes, and the same addresses as exact keys of a hash.
  std::vector<uint32_t> addrs(kLookups);
  std::unordered_map<uint32_t, ViprRt*> exact;
  v.run([&](Vipr& r) {
    for (uint32_t& a : addrs) {
      const IpRtCfg& c = routes[rng() % routes.size()];
      a = c.destination | (rng() & ~c.mask);
      exact[a] = r.vipr_rtTbl->findBestRt(a);
    }
  });
  double lpmSecs = 0, hashSecs = 0;
  uint64_t looked = 0;
  for (auto _ : state) {
    v.run([&](Vipr& r) {
      ViprRtTbl& t = *r.vipr_rtTbl;
      auto t0 = Clock::now();
      for (uint32_t a : addrs) benchmark::DoNotOptimize(t.findBestRt(a));
      auto t1 = Clock::now();
      for (uint32_t a : addrs) benchmark::DoNotOptimize(exact.find(a));
      auto t2 = Clock::now();
      lpmSecs += std::chrono::duration<double>(t1 - t0).count();
      hashSecs += std::chrono::duration<double>(t2 - t1).count();
      state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    });
    looked += kLookups;
  }
  state.counters["ns_per_lookup"] = lpmSecs * 1e9 / static_cast<double>(looked);
  state.counters["ns_per_hash"] = hashSecs * 1e9 / static_cast<double>(looked);
  state.counters["lookup_to_hash"] = lpmSecs / hashSecs;
}

}  // namespace

BENCHMARK(BM_RouteAddRemove)
    ->ArgsProduct({{1000, 100000}, {1, 0}})
    ->ArgNames({"routes", "hal"})
    ->UseManualTime()
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RouteLookup)
    ->Arg(1000)
    ->Arg(100000)
    ->ArgName("routes")
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
