// malloc and free of mixed sizes through a memory client on a module heap,
// against the C library's allocator doing the same.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "loadmod/dize.h"
#include "loadmod/memory.h"
#include "ose/kernel.h"
#include "peers/memory_server.h"
#include "utils/sysmem.h"

namespace {

constexpr size_t kLive = 64;     // blocks held at a time
constexpr size_t kSizes = 1024;  // the request pattern, repeated
constexpr uint32_t kRegion = 8u << 20;

uint32_t next_random(uint32_t& x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

// Mostly small requests, now and then a larger one.
std::array<uint32_t, kSizes> request_sizes() {
  std::array<uint32_t, kSizes> sizes{};
  uint32_t x = 12345;
  for (uint32_t& s : sizes) {
    x = x * 1103515245 + 12345;
    uint32_t r = x >> 16;
    s = r % 8 == 0 ? 1024 + r % 3072 : 8 + r % 248;
  }
  return sizes;
}

// The same shape, smaller, so that a million blocks fit in memory.
std::array<uint32_t, kSizes> live_sizes() {
  std::array<uint32_t, kSizes> sizes{};
  uint32_t x = 54321;
  for (uint32_t& s : sizes) {
    uint32_t r = next_random(x);
    s = r % 8 == 0 ? 256 + r % 768 : 8 + r % 120;
  }
  return sizes;
}

// A module state for the driver, with a heap of `bytes` and its client.
struct HeapBench {
  ose::Kernel kernel{ose::KernelConfig{.echo_errors = false}};
  peers::MemoryServer server{kernel, peers::MemoryServerConfig{.arena_size = 512u << 20}};
  ModuleContext ctx;
  DizeHeap* heap;
  MemoryClient* client;

  explicit HeapBench(uint32_t bytes = kRegion) {
    ose::set_module_data(&ctx);
    heap = new DizeHeap;
    heap->extendable = 0;
    for (uint32_t have = 0; have < bytes; have += kRegion) {
      // A heap for a million blocks is larger than a module may take.
      ctx.mem.total_allocated_ = 0;
      heap->add_region(new MMSRegion("bench", kRegion, true));
    }
    client = new MemoryClient(heap);
    heap->register_client();
    ose::set_envp(ose::current_process(), "A", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(client)));
  }
  // Runs `body` in a process of its own, as the module's processes allocate.
  void run(std::function<void()> body) {
    ose::PROCESS me = kernel.spawn("bench", [&, body] {
      ose::set_envp(ose::current_process(), "A", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(client)));
      body();
    }, 16, 0, true, 65536);
    kernel.run();
    (void)me;
  }
  ~HeapBench() {
    ose::set_module_data(nullptr);
    client->release();
    heap->deregister_client(client);
    delete client;
  }
};

template <typename Alloc, typename Free>
void churn(benchmark::State& state, Alloc alloc, Free release) {
  static const auto sizes = request_sizes();
  std::array<void*, kLive> live{};
  size_t n = 0;
  for (auto _ : state) {
    size_t slot = n % kLive;
    release(live[slot]);
    live[slot] = alloc(sizes[n % kSizes]);
    benchmark::DoNotOptimize(live[slot]);
    ++n;
  }
  for (void* p : live) release(p);
  state.SetItemsProcessed(static_cast<int64_t>(n));
}

// One free and one malloc with state.range(0) blocks of mixed sizes live, the
// block freed chosen at random, so that the heap's holes mix as well.
template <typename Alloc, typename Free>
void churn_live(benchmark::State& state, Alloc alloc, Free release) {
  static const auto sizes = live_sizes();
  std::vector<void*> live(static_cast<size_t>(state.range(0)));
  size_t n = 0;
  for (void*& p : live) p = alloc(sizes[n++ % kSizes]);
  uint32_t x = 2463534242u;
  for (auto _ : state) {
    void*& p = live[next_random(x) % live.size()];
    release(p);
    p = alloc(sizes[n++ % kSizes]);
    benchmark::DoNotOptimize(p);
  }
  for (void* p : live) release(p);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));

}

// Room for the live blocks and their holes.
uint32_t heap_for(int64_t live) { return static_cast<uint32_t>(live * 240 + kRegion); }

void BM_MemoryClient(benchmark::State& state) {
  HeapBench b;
  churn(state, [&](uint32_t size) { return b.client->allocate(size); }, [&](void* p) { b.client->free(p); });
}
BENCHMARK(BM_MemoryClient);

void BM_SysMalloc(benchmark::State& state) {
  HeapBench b;
  b.run([&] { churn(state, [](uint32_t size) { return sys::malloc(size); }, [](void* p) { sys::free(p); }); });
}
BENCHMARK(BM_SysMalloc);

void BM_CLibraryMalloc(benchmark::State& state) {
  churn(state, [](uint32_t size) { return std::malloc(size); }, [](void* p) { std::free(p); });
}
BENCHMARK(BM_CLibraryMalloc);

void BM_SysMallocLive(benchmark::State& state) {
  HeapBench b(heap_for(state.range(0)));
  b.run([&] { churn_live(state, [](uint32_t size) { return sys::malloc(size); }, [](void* p) { sys::free(p); }); });
}
BENCHMARK(BM_SysMallocLive)->Arg(1000)->Arg(1000000);

void BM_MemoryClientLive(benchmark::State& state) {
  HeapBench b(heap_for(state.range(0)));
  churn_live(state, [&](uint32_t size) { return b.client->allocate(size); }, [&](void* p) { b.client->free(p); });
}
BENCHMARK(BM_MemoryClientLive)->Arg(1000)->Arg(1000000);

void BM_CLibraryMallocLive(benchmark::State& state) {
  churn_live(state, [](uint32_t size) { return std::malloc(size); }, [](void* p) { std::free(p); });
}
BENCHMARK(BM_CLibraryMallocLive)->Arg(1000)->Arg(1000000);

}  // namespace

BENCHMARK_MAIN();
