// The block prefix that heap and pool blocks share, and the sanitizer's view
// of heap memory: a heap carves its blocks out of memory-server regions, so it
// marks the bytes no one may touch itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "loadmod/dize.h"
#include "loadmod/memory.h"
#include "ose/wire.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace blk {

constexpr uint32_t kPrefix = 16;
constexpr uint32_t kTrailer = 4;
constexpr uint8_t kAllocated = 0xB2;
constexpr uint8_t kFree = 0xFE;
constexpr uint32_t kSizeMask = 0xFFFFFF;
constexpr uint32_t kMaxBlock = 0xFFFFF0;  // the largest size the 24-bit field holds
// A pool block's signal buffer: number word, a spare word, then the prefix.
constexpr uint32_t kPoolHead = 8 + kPrefix;
// Debug prefix in front of the user pointer when DIZE_MALLOC_DEBUG is on.
constexpr uint32_t kDebugPrefix = 204;
constexpr uint32_t kDebugMarker = kDebugPrefix | 1;

inline uint8_t* hdr(void* p) { return static_cast<uint8_t*>(p) - kPrefix; }
inline uint8_t tag(const uint8_t* h) { return static_cast<uint8_t>(ose::wire::get32(h, 0) >> 24); }
inline uint32_t size(const uint8_t* h) { return ose::wire::get32(h, 0) & kSizeMask; }
inline void set_header(uint8_t* h, uint8_t t, uint32_t n) { ose::wire::put32(h, 0, uint32_t{t} << 24 | n); }
inline dblq* link(uint8_t* h) { return reinterpret_cast<dblq*>(h + 4); }
inline uint8_t* of_link(dblq* e) { return reinterpret_cast<uint8_t*>(e) - 4; }
inline MemoryClient* owner(const uint8_t* h) { return static_cast<MemoryClient*>(ose::wire::getptr(h, 12)); }
inline void set_owner(uint8_t* h, const MemoryClient* c) { ose::wire::putptr(h, 12, c); }

#if defined(__SANITIZE_ADDRESS__)
inline void poison(const void* p, size_t n) { ASAN_POISON_MEMORY_REGION(p, n); }
inline void unpoison(const void* p, size_t n) { ASAN_UNPOISON_MEMORY_REGION(p, n); }
inline bool poisoned(const void* p, size_t n) { return __asan_region_is_poisoned(const_cast<void*>(p), n) != nullptr; }
#else
inline void poison(const void*, size_t) {}
inline void unpoison(const void*, size_t) {}
inline bool poisoned(const void*, size_t) { return false; }
#endif

// The block behind a user pointer: the word before the user area is the owner
// (even) or, behind the debug prefix, the prefix length with bit 0 set.
inline void* block_of(void* p) {
  uint8_t* b = static_cast<uint8_t*>(p);
  if (!poisoned(b - 4, 4) && (ose::wire::get32(b - 4, 0) & 1)) return b - kDebugPrefix;
  return p;
}

}  // namespace blk

// A process's name; none when the id names no process.
inline std::optional<std::string> process_name(ose::PROCESS pid) {
  ose::PCB* pcb = ose::get_pcb(pid);
  if (!pcb) return std::nullopt;
  std::string name = pcb->name;
  auto* s = reinterpret_cast<ose::SIGNAL*>(pcb);
  ose::free_buf(&s);
  return name;
}

// The module of the calling process's memory, or null outside a module.
inline ModuleMemory* module_memory() {
  ModuleContext* ctx = dize_ctx();
  return ctx ? &ctx->mem : nullptr;
}
