// Clusters do not lie in one contiguous map here, so their indexes come from
// a table of address ranges. A cluster limit raised past the table's size
// never lets a look-up or a hand-out read past it.
#include "clusters.h"

#include "bsdsocket/kernel.h"
#include "memory.h"
#include "netstack/host.h"
#include "trace.h"

namespace bsd {

namespace {
uint32_t searched(const Port& port) {
  return port.clusterLimit < port.mclrangeSize ? port.clusterLimit : port.mclrangeSize;
}
}  // namespace

bool clusterTableInit(Port& port, uint32_t entries) {
  auto* t = static_cast<ClusterRange*>(heapAlloc(port, entries * sizeof(ClusterRange), netstack::M_NOWAIT));
  if (!t) return false;
  sys::free(port.mclrange);
  port.mclrange = t;
  port.mclrangeSize = entries;
  port.clusterLimit = entries;
  return true;
}

int clusterEntry(Port& port, uint32_t start, uint32_t end) {
  for (uint32_t i = 0, n = searched(port); i < n; ++i)
    if (!port.mclrange[i].inUse) {
      port.mclrange[i] = {1, start, end};
      return static_cast<int>(i);
    }
  portStop(kStopClusterTableFull);
}

int clusterIndex(Port& port, uint32_t addr) {
  for (uint32_t i = 0, n = searched(port); i < n; ++i) {
    const ClusterRange& r = port.mclrange[i];
    if (r.inUse && r.start <= addr && addr <= r.end) return static_cast<int>(i);
  }
  portStop(kStopClusterUnknown);
}

int getfreeclentry() {
  Port* port = blockPort();
  if (!port) portStop(kStopClusterTableFull);
  return clusterEntry(*port, 0, 0);
}

int mtocl_c(const void* addr) {
  Port* port = blockPort();
  if (!port) portStop(kStopClusterUnknown);
  return clusterIndex(*port, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(addr)));
}

}  // namespace bsd
