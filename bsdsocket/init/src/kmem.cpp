// Kernel memory of the hosted stack: the module heap for its own records,
// memory-server regions for mbufs and clusters. A waiting request retries
// every second, holding whatever level its caller took.
#include <cstring>
#include <new>

#include "bsdsocket/kernel.h"
#include "loadmod/memory.h"
#include "memory.h"
#include "netstack/host.h"

namespace bsd {

namespace {

constexpr ose::OSTIME kRetryMs = 1000;
constexpr const char* kKmemRegion = "BSD Socket Kmem Region";

// M_ASLEEP overrides M_NOWAIT here, so only M_NOWAIT by itself gives up after one try. regionAlloc
// does not use this test: there M_NOWAIT ends the wait whatever else is set.
bool waits(int flags) { return !(flags & netstack::M_NOWAIT) || (flags & netstack::M_ASLEEP); }

}  // namespace

void* heapTry(Port& port, uint32_t size) {
  void* p = nullptr;
  // A nonzero count makes that many tries fail without asking the heap. With 2 set, a waiting
  // heapAlloc gets its memory on the third try at the earliest, about 2000 ms later.
  if (port.failHeapTries) --port.failHeapTries;
  else p = sys::malloc(size ? size : 1);
  if (!p) {
    ++port.bsdHeapAllocFail;
    return nullptr;
  }
  // A request for 0 bytes holds a 1-byte block, so its pointer is not null and does not look like
  // a failure; nothing is cleared then.
  std::memset(p, 0, size);
  return p;
}

void* heapAlloc(Port& port, uint32_t size, int flags) {
  for (;;) {
    if (void* p = heapTry(port, size)) return p;
    if (!waits(flags)) return nullptr;
    ose::delay(kRetryMs);
  }
}

void* regionTry(Port& port, uint32_t size) {
  uint32_t a = 0;
  if (port.failRegionTries) --port.failRegionTries;
  else a = allocateMmsMemory(size, 0, kKmemRegion, port.block, 1);
  if (a) {
    // The list can run out of memory after the region was granted. The region goes back at once,
    // because regionFree and the port's release find regions only through this list.
    try {
      port.regions.push_back({a, size});
      return reinterpret_cast<void*>(static_cast<uintptr_t>(a));
    } catch (const std::bad_alloc&) {
      freeMmsMemory(a, port.block);
    }
  }
  ++port.bsdRegionAllocFail;
  return nullptr;
}

void* regionAlloc(Port& port, uint32_t size, int flags) {
  for (;;) {
    if (void* p = regionTry(port, size)) return p;
    if (flags & netstack::M_NOWAIT) return nullptr;
    ose::delay(kRetryMs);
  }
}

// Only the start address of a listed region matches. Null or an unknown address changes nothing,
// as address 0 is never listed.
void regionFree(Port& port, void* addr) {
  auto a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(addr));
  for (auto it = port.regions.begin(); it != port.regions.end(); ++it)
    if (it->address == a) {
      // The erase ends the iterator's validity, so the free uses the copied address and the loop
      // is left right after.
      port.regions.erase(it);
      freeMmsMemory(a, port.block);
      return;
    }
}

// ---- the stack's names, for the calling block ------------------------------------------

namespace {
Port* portOf() { return blockPort(); }
}  // namespace

void* bsdmalloc(uint32_t size, int, int flags) {
  Port* port = portOf();
  return port ? heapAlloc(*port, size, flags) : nullptr;
}
void bsdfree(void* addr, int) { sys::free(addr); }

// A zone is nothing but its item size: bsdzinit with 128 returns 128, and bsdzalloc(128) then
// makes one try for 128 zeroed bytes.
uint32_t bsdzinit(const char*, uint32_t size, int) { return size; }
int bsdzinitna() { return 1; }
void* bsdzalloc(uint32_t zone) {
  Port* port = portOf();
  return port ? heapTry(*port, zone) : nullptr;
}
void* bsdzalloci(uint32_t zone) { return bsdzalloc(zone); }
void bsdzfree(uint32_t, void* item) { sys::free(item); }
void bsdzfreei(uint32_t, void* item) { sys::free(item); }

void* bsdkmem_alloc(void*, uint32_t size) {
  Port* port = portOf();
  return port ? heapTry(*port, size) : nullptr;
}
void* bsdkmem_alloc_nofault(void* map, uint32_t size) { return bsdkmem_alloc(map, size); }
void* bsdkmem_alloc_pageable(void* map, uint32_t size) { return bsdkmem_alloc(map, size); }
void* bsdkmem_alloc_wait(void* map, uint32_t size) { return bsdkmem_alloc(map, size); }

void* bsdkmem_malloc(void*, uint32_t size, int flags) {
  Port* port = portOf();
  return port ? regionAlloc(*port, size, flags) : nullptr;
}

// The result is 0 even when no memory was had; a failure shows only as null in *start and *end. On
// success *end lies one past the last byte.
int bsdkmem_suballoc(void*, void** start, void** end, uint32_t size) {
  Port* port = portOf();
  void* p = port ? regionTry(*port, size) : nullptr;
  if (start) *start = p;
  if (end) *end = p ? static_cast<uint8_t*>(p) + size : nullptr;
  return 0;
}

void bsdkmem_free(void*, void* addr, uint32_t) {
  if (Port* port = portOf()) regionFree(*port, addr);
}
void bsdkmem_free_wakeup(void* map, void* addr, uint32_t size) { bsdkmem_free(map, addr, size); }

}  // namespace bsd
