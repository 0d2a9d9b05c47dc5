// The cluster index table of one block's stack.
#pragma once

#include "bsdsocket/port_state.h"

namespace bsd {

// entries zeroed slots from the heap (one try); false when refused.
bool clusterTableInit(Port& port, uint32_t entries);
// The lowest free slot below the limit, marked in use with [start, end];
// stops with kStopClusterTableFull when none is free.
int clusterEntry(Port& port, uint32_t start, uint32_t end);
// The lowest slot below the limit whose range holds addr; stops with
// kStopClusterUnknown when none does.
int clusterIndex(Port& port, uint32_t addr);

}  // namespace bsd
