// malloc and free of mixed sizes through a memory client on a module heap,
// against the C library's allocator doing the same.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "loadmod/dize.h"
#include "loadmod/memory.h"
#include "ose/kernel.h"
#include "peers/memory_server.h"
#include "utils/sysmem.h"

namespace {

constexpr size_t kLive = 64;     // blocks held at a time
constexpr size_t kSizes = 1024;  // the request pattern, repeated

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

// A module state for the driver, with a heap of one region and its client.
struct HeapBench {
  ose::Kernel kernel{ose::KernelConfig{.echo_errors = false}};
  peers::MemoryServer server{kernel};
  ModuleContext ctx;
  DizeHeap* heap;
  MemoryClient* client;

  HeapBench() {
    ose::set_module_data(&ctx);
    heap = new DizeHeap;
    heap->extendable = 0;
    heap->add_region(new MMSRegion("bench", 8u << 20, true));
    client = new MemoryClient(heap);
    heap->register_client();
    ose::set_envp(ose::current_process(), "A", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(client)));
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

void BM_MemoryClient(benchmark::State& state) {
  HeapBench b;
  churn(state, [&](uint32_t size) { return b.client->allocate(size); }, [&](void* p) { b.client->free(p); });
}
BENCHMARK(BM_MemoryClient);

void BM_SysMalloc(benchmark::State& state) {
  HeapBench b;
  churn(state, [](uint32_t size) { return sys::malloc(size); }, [](void* p) { sys::free(p); });
}
BENCHMARK(BM_SysMalloc);

void BM_CLibraryMalloc(benchmark::State& state) {
  churn(state, [](uint32_t size) { return std::malloc(size); }, [](void* p) { std::free(p); });
}
BENCHMARK(BM_CLibraryMalloc);

}  // namespace

BENCHMARK_MAIN();
