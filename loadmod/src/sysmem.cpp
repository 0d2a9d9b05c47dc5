// The system's allocation family: every process of a load module allocates
// through its memory client; a block records its client, so whoever frees it
// frees it to the right account. Code outside any load module (the host's
// driver and tools) gets the host's memory in the same block format.
#include "utils/sysmem.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "heap_block.h"
#include "loadmod/dize.h"
#include "loadmod/memory.h"
#include "ose/kernel.h"
#include "ose/wire.h"
#include "utils/dbgprintf.h"

using ose::PROCESS;
using ose::wire::get32;
using ose::wire::put32;

namespace {

constexpr uint32_t kDebugWord = 0x180A;
constexpr uint32_t kDebugStack = 48;
constexpr uint32_t kStackDump = 50;

uint32_t addr32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// The module of the calling process, null outside one.
ModuleMemory* caller_module() {
  ModuleContext* ctx = ose::Kernel::current() ? dize_ctx() : nullptr;
  return ctx ? &ctx->mem : nullptr;
}
bool in_module() { return caller_module() != nullptr; }

bool debug_on() {
  PROCESS me = ose::current_process();
  return ose::get_envp(me, "DIZE_MALLOC_DEBUG") || ose::get_envp(ose::get_bid(me), "DIZE_MALLOC_DEBUG") ||
         ose::get_envp(ose::OS_DRIVER_PID, "DIZE_MALLOC_DEBUG");
}

// Return addresses of the caller's stack: on the host only the immediate
// caller is known; the rest stays 0 as for a short stack.
void raw_stack(uint32_t* out, uint32_t n, void* caller) {
  std::fill(out, out + n, 0);
  if (n) out[0] = addr32(caller);
}

[[gnu::cold]] void out_of_memory(void* caller) {
  PROCESS me = ose::current_process();
  char* spin = ose::get_env(me, "DIZE_MALLOC_SPIN");
  if (!spin) return;
  dize_freeenv(spin);
  uint32_t stack[kStackDump];
  raw_stack(stack, kStackDump, caller);
  dbgprintf("Process 0x%x is out of memory.  Process stopped.\n", me);
  dbgprintf("Stack start, pid = 0x%x", me);
  for (uint32_t i = 0; i < kStackDump; ++i) dbgprintf("%s0x%x, ", i % 16 == 0 ? "\n" : "", stack[i]);
  dbgprintf("\nStack end, pid = 0x%x\n", me);
  ose::stop(me);
}

[[noreturn, gnu::cold]] void heap_error(const char* text, void* p, bool twice) {
  ModuleMemory* mm = in_module() ? module_memory() : nullptr;
  if (mm && mm->dize_heap_trace && twice) {
    uint8_t* h = blk::hdr(p);
    dbgprintf("DizeHeap::free(mc = 0x%x, blk = 0x%x) process %s - Attempting to free memory twice\n",
              blk::poisoned(h, blk::kPrefix) ? 0u : addr32(blk::owner(h)), addr32(p),
              process_name(ose::current_process()).value_or("").c_str());
  }
  genevent(&amcpevt_heap_error1, text, addr32(p));
  ose::assertion_failed("heap block is allocated", __FILE__, __LINE__);
}

// The owner of an allocated block, null for a host block. A block that is
// free, or no block at all, raises the heap event and stops the process
// before anything of the heap is touched.
[[gnu::always_inline]] inline MemoryClient* checked_owner(void* p) {
  uint8_t* h = blk::hdr(p);
  // Under the sanitizer a header that merged into a free block is off limits.
  if (blk::poisoned(h, blk::kPrefix) || blk::tag(h) == blk::kFree)
    heap_error("free: Attempting to free memory twice", p, true);
  if (blk::tag(h) != blk::kAllocated) heap_error("free: Address is not a valid memory block", p, false);
  return blk::owner(h);
}

size_t usable(void* base, const MemoryClient* owner) {
  const uint8_t* h = blk::hdr(base);
  if (!owner) return sys::host_size(base);
  uint32_t overhead = owner->allocator->magic == Allocator::kPoolMagic ? blk::kPoolHead : blk::kPrefix + blk::kTrailer;
  return blk::size(h) - overhead;
}

// The caller's cache entry filled from the environment; null without a client.
[[gnu::noinline]] MemoryClient* refill(ModuleMemory::CallerCache& c, PROCESS me) {
  // Registering sets "A": the versions are read after it.
  MemoryClient* client = getmc();
  if (!client) return nullptr;
  c = {me, ose::env_version(me), ose::env_version(ose::OS_DRIVER_PID), client, debug_on()};
  return client;
}

// The caller's client and debug switch, looked up in the environment only
// when it changed since the last call.
[[gnu::always_inline]] inline MemoryClient* caller_state(ModuleMemory& mm, bool* debug) {
  PROCESS me = ose::current_process();
  ModuleMemory::CallerCache& c = mm.callers[me % std::size(mm.callers)];
  uint32_t version = ose::env_version(me), driver = ose::env_version(ose::OS_DRIVER_PID);
  if (c.pid != me || c.version != version || c.driver_version != driver || !c.client) [[unlikely]] {
    if (!refill(c, me)) return nullptr;
  }
  *debug = c.debug;
  return c.client;
}

// A block with the debug prefix: a marker, the caller's stack and the prefix
// length in front of the user pointer.
[[gnu::noinline, gnu::cold]] void* debug_allocate(MemoryClient* client, size_t size, void* caller) {
  void* p = size <= UINT32_MAX - blk::kDebugPrefix ? client->allocate(static_cast<unsigned>(size + blk::kDebugPrefix))
                                                   : nullptr;
  if (!p) {
    out_of_memory(caller);
    return nullptr;
  }
  auto* b = static_cast<uint8_t*>(p);
  memset(b, 0, 200);
  memcpy(b, "STCK", 4);
  put32(b, 4, kDebugWord);
  uint32_t stack[kDebugStack];
  raw_stack(stack, kDebugStack, caller);
  for (uint32_t i = 0; i < kDebugStack; ++i) put32(b, 8 + 4 * i, stack[i]);
  put32(b, 200, blk::kDebugMarker);
  return b + blk::kDebugPrefix;
}

void* allocate(size_t size, void* caller) {
  ModuleMemory* mm = caller_module();
  if (!mm) return sys::host_malloc(size);
  bool debug = false;
  MemoryClient* client = caller_state(*mm, &debug);
  if (!client) return nullptr;
  if (debug) [[unlikely]] return debug_allocate(client, size, caller);
  void* p = size <= UINT32_MAX - blk::kDebugPrefix ? client->allocate(static_cast<unsigned>(size)) : nullptr;
  if (!p) [[unlikely]] out_of_memory(caller);
  return p;
}

}  // namespace

void* dize_malloc(size_t size, void* caller) { return allocate(size, caller); }

void* dize_realloc(void* p, size_t size, void* caller) {
  if (!p) return size ? allocate(size, caller) : nullptr;
  if (!size) {
    dize_free(p);
    return nullptr;
  }
  void* base = blk::block_of(p);
  size_t old = usable(base, checked_owner(base)) - (base != p ? blk::kDebugPrefix : 0);
  void* n = allocate(size, caller);
  if (!n) return nullptr;
  memcpy(n, p, std::min(old, size));
  dize_free(p);
  return n;
}

void dize_free(void* p) {
  if (!p) return;
  void* base = blk::block_of(p);
  MemoryClient* owner = checked_owner(base);
  if (owner) owner->free(base);
  else sys::host_free(base);
}

namespace sys {

void* malloc_secure(size_t size) {
  if (!in_module()) return sys::host_malloc(size);
  MemoryClient* client = getmc();
  return client && size <= UINT32_MAX ? client->allocate(static_cast<unsigned>(size)) : nullptr;
}

void* zzmalloc(size_t size, const char*, int) { return allocate(size, __builtin_return_address(0)); }
void* zzcalloc(size_t count, size_t size, const char*, int) { return calloc(count, size); }
void* zzrealloc(void* p, size_t size, const char*, int) { return realloc(p, size); }

}  // namespace sys
