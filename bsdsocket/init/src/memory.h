// The allocators of one block's stack, each counting its failed tries in
// the port.
#pragma once

#include "bsdsocket/port_state.h"

namespace bsd {

// Heap: one try, zero-filled; null and counted on failure.
void* heapTry(Port& port, uint32_t size);
// Heap: M_NOWAIT without M_ASLEEP one try, else a try every 1000 ms until one succeeds.
void* heapAlloc(Port& port, uint32_t size, int flags);
// Region memory "BSD Socket Kmem Region", zero-filled, kept in port.regions.
void* regionTry(Port& port, uint32_t size);
void* regionAlloc(Port& port, uint32_t size, int flags);
void regionFree(Port& port, void* addr);

}  // namespace bsd
