// The state of one block's hosted stack behind BSD_GVARS->port: the stack
// instance and the Host it runs on, the failure counters, the cluster index
// table and the region memory it holds. Nothing of it is module-wide, so two
// virtual routers' stacks stay apart.
#pragma once

// The stack's headers first: the C library's select macros must not meet them.
#include "netstack/stack.h"
// clang-format off
#include <cstdint>
#include <vector>
// clang-format on

#include "bsdsocket/port.h"
#include "ose/ose.h"
#include "utils/sysalloc.h"

namespace bsd {

// The Host of one block's stack: its calls go to the port's routines.
class PortHost final : public netstack::Host {
 public:
  explicit PortHost(Port& port) : port_(port) {}
  void* malloc(uint32_t size, int flags) override;
  void free(void* p) override;
  void* zalloc(uint32_t size) override;
  void zfree(void* p) override;
  void* kmemMalloc(uint32_t size, int flags) override;
  void* kmemSuballoc(uint32_t size) override;
  void kmemFree(void* p, uint32_t size) override;
  bool clusterTableInit(uint32_t entries) override;
  int clusterEntry(uintptr_t start, uintptr_t end) override;
  int clusterIndex(const void* addr) override;
  void setClusterLimit(uint32_t nmbclusters) override;
  int spl(int level) override;
  void splx(int s) override;
  int splSuspend() override;
  void splResume(int saved) override;
  netstack::proc* curproc() override;
  void pend(netstack::proc* p) override;
  void resume(netstack::proc* p) override;
  void psignal(netstack::proc* p, int sig) override;
  uint32_t lookupSrc(uint32_t dst) override;
  uint16_t udpCksum(uint8_t* ip) override;
  uint32_t heapAllocFailures() override;
  uint32_t regionAllocFailures() override;
  uint32_t seconds() override;
  [[noreturn]] void panic(const char* what) override;
  void vprint(int pri, const char* fmt, va_list ap) override;

 private:
  Port& port_;
};

// One entry of the cluster index table.
struct ClusterRange {
  uint8_t inUse;
  uint32_t start;
  uint32_t end;  // last byte
};

struct Port {
  Port(BSD_GVARS* g, ose::PROCESS blockId) : gvars(g), block(blockId), host(*this) {}
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  BSD_GVARS* gvars;
  ose::PROCESS block;  // owner of the region memory
  PortHost host;
  netstack::Stack* stack = nullptr;

  // Failed heap tries (each try of a waiting allocation), failed region
  // tries, placeholder calls.
  uint32_t bsdHeapAllocFail = 0;
  uint32_t bsdRegionAllocFail = 0;
  uint32_t gUnsupportedFuncCalls = 0;

  // The cluster index table: mclrangeSize entries fixed at start; look-ups
  // and hand-outs stay below min(clusterLimit, mclrangeSize).
  ClusterRange* mclrange = nullptr;
  uint32_t mclrangeSize = 0;
  uint32_t clusterLimit = 0;

  // The send-file region, and every kernel-memory region still held (given
  // back at the stack's end).
  uint32_t sbufRegion = 0;
  struct Region {
    uint32_t address, size;
  };
  std::vector<Region, sys::StdAllocator<Region>> regions;

  uint32_t randomState = 1;

  // For tests: the next this many heap (region) tries fail as if the memory
  // were exhausted.
  uint32_t failHeapTries = 0;
  uint32_t failRegionTries = 0;
};

// The calling process's block record and port; null when unset or unstarted.
BSD_GVARS* blockGvars();
Port* blockPort();
// The block's socket layer: "SOCK_OBJ" of the calling process, else of its
// block; null when neither is set.
SockLink* sockLink();

}  // namespace bsd
