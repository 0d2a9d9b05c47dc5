// Inside the signal library: the heap-backed signal's block and the pool helpers.
//
// A heap-backed signal lives in one heap block: a word holding its companion
// OS signal of 84 bytes (or 0), a word holding its size, then the management
// signal whose address callers hold. The companion keeps the sender of a
// reassembled signal and carries the final continuation when memory runs out.
#pragma once

#include <cstdint>

#include "embmgt/smf_signal.h"

namespace smf {

constexpr uint32_t kHeapPrefix = 8;
constexpr uint32_t kCompanionSize = 84;
constexpr uint32_t kMinHeapBacked = 80;  // sizes up to this are always pool signals
// A reassembly block: prefix, header and payload, and the image's slack.
constexpr uint32_t kReassemblyExtra = kHeapPrefix + kHeaderSize + kImageSlack;

uint8_t* heap_block(smf_Signal_t* s);
ose::SIGNAL* companion(smf_Signal_t* s);
void set_companion(smf_Signal_t* s, ose::SIGNAL* c);
uint32_t heap_size(const smf_Signal_t* s);

// A zero-filled pool signal from the framework's nalloc, or null.
smf_Signal_t* pool_signal(uint32_t size, uint32_t signo);
// A zero-filled heap-backed signal of size bytes, marked 0x0400, or null.
smf_Signal_t* heap_signal(uint32_t size, uint32_t signo);
// The caller's pool sizes, count-first and ascending, from the pool
// description; false when the caller has none.
bool pool_sizes(ose::PoolInfo& info);

}  // namespace smf
