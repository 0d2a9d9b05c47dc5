// An interface's ARP cache at 30 and 3,000 entries: the time of a resolve of
// a resolved address and of a step of the management walk (arp_next), beside
// a hash lookup of the same addresses in the same run, and of making an entry
// in a full cache (the oldest plain dynamic one evicted). Resolve and walk
// are to stay flat within 2x from 30 to 3,000; a resolve within 3x the hash.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <unordered_map>
#include <vector>

#include "vipr/vipr_arp.h"
#include "vipr_rt_router.h"

namespace {

using viprtest::ip4;
using viprtest::RtRouter;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kOwn = ip4(10, 1, 0, 1), kMask = 0xFFFFC000;  // a /18: room for two full caches
constexpr uint32_t kLookups = 100000;
constexpr uint32_t kCreates = 500;
const uint8_t kMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

uint32_t host(uint32_t n) { return kOwn + 1 + n; }

// n resolved entries that do not age (no timer held), and their addresses.
ArpCache& fill(Vipr& r, uint32_t n) {
  ViprDnlink* d = RtRouter::addIf(r, 1, kOwn, kMask);
  ArpCache& c = *d->arpCache;
  c.agingTimeout = 0;
  for (uint32_t i = 0; i < n; ++i) c.arp_setEntry(host(i), kMac);
  return c;
}

void BM_ArpResolveAndNext(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  RtRouter v(false);
  ArpCache* cache = nullptr;
  v.run([&](Vipr& r) { cache = &fill(r, n); });
  std::mt19937 rng(1);
  std::vector<uint32_t> addrs(kLookups);
  std::unordered_map<uint32_t, const uint8_t*> exact;
  for (uint32_t& a : addrs) {
    a = host(rng() % n);
    exact[a] = kMac;
  }
  double resolveSecs = 0, nextSecs = 0, hashSecs = 0;
  uint64_t looked = 0;
  for (auto _ : state) {
    v.run([&](Vipr&) {
      ArpAddr e;
      auto t0 = Clock::now();
      for (uint32_t a : addrs) benchmark::DoNotOptimize(cache->arp_resolve(nullptr, a, false));
      auto t1 = Clock::now();
      for (uint32_t a : addrs) benchmark::DoNotOptimize(cache->arp_next(a, e));
      auto t2 = Clock::now();
      for (uint32_t a : addrs) benchmark::DoNotOptimize(exact.find(a));
      auto t3 = Clock::now();
      resolveSecs += std::chrono::duration<double>(t1 - t0).count();
      nextSecs += std::chrono::duration<double>(t2 - t1).count();
      hashSecs += std::chrono::duration<double>(t3 - t2).count();
      state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    });
    looked += kLookups;
  }
  state.counters["ns_per_resolve"] = resolveSecs * 1e9 / static_cast<double>(looked);
  state.counters["ns_per_next"] = nextSecs * 1e9 / static_cast<double>(looked);
  state.counters["ns_per_hash"] = hashSecs * 1e9 / static_cast<double>(looked);
  state.counters["resolve_to_hash"] = resolveSecs / hashSecs;
}

// Each new next hop in a full cache evicts the oldest plain dynamic entry,
// then asks for its own address (one request sent, one timer armed).
void BM_ArpCreateInAFullCache(benchmark::State& state) {
  RtRouter v(false);
  ArpCache* cache = nullptr;
  v.run([&](Vipr& r) { cache = &fill(r, ArpCache::kMaxEntries); });
  double secs = 0;
  uint64_t made = 0;
  uint32_t next = ArpCache::kMaxEntries;
  for (auto _ : state) {
    v.run([&](Vipr&) {
      auto t0 = Clock::now();
      for (uint32_t i = 0; i < kCreates; ++i) benchmark::DoNotOptimize(cache->arp_resolve(nullptr, host(next++), false));
      auto t1 = Clock::now();
      secs += std::chrono::duration<double>(t1 - t0).count();
      state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
      // The new entries go again, their place taken by resolved ones.
      for (uint32_t i = next - kCreates; i < next; ++i) cache->arp_flush(host(i));
      for (uint32_t i = next - kCreates; i < next; ++i) cache->arp_setEntry(host(i), kMac);
    });
    made += kCreates;
  }
  state.counters["ns_per_create"] = secs * 1e9 / static_cast<double>(made);
}

}  // namespace

BENCHMARK(BM_ArpResolveAndNext)
    ->Arg(30)
    ->Arg(3000)
    ->ArgName("entries")
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArpCreateInAFullCache)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
