// What the stack needs of the system that hosts it: kernel memory, the
// cluster index table, the interrupt-level lock, the current process and its
// sleep switch, UNIX signals, the source-address choice and the UDP checksum
// of the layer below, the time and the stops. One Host per stack instance;
// the stack keeps no state outside its instance.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace netstack {

struct proc;

// Allocation flags of malloc and kmemMalloc.
constexpr int M_WAITOK = 0x0000, M_NOWAIT = 0x0001, M_ASLEEP = 0x0004;

class Host {
 public:
  virtual ~Host() = default;

  // Kernel memory; every result is zero-filled. malloc retries until it
  // succeeds unless flags hold M_NOWAIT without M_ASLEEP; zalloc tries once.
  virtual void* malloc(uint32_t size, int flags) = 0;
  virtual void free(void* p) = 0;
  virtual void* zalloc(uint32_t size) = 0;
  virtual void zfree(void* p) = 0;
  // Memory for mbufs and clusters: M_NOWAIT tries once, else retries until it
  // succeeds. kmemSuballoc tries once; null when refused.
  virtual void* kmemMalloc(uint32_t size, int flags) = 0;
  virtual void* kmemSuballoc(uint32_t size) = 0;
  virtual void kmemFree(void* p, uint32_t size) = 0;

  // The cluster index table: `entries` slots (the mbuf map's size / 2048);
  // false when it cannot be had. clusterEntry takes the lowest free slot and
  // records the cluster's bytes [start, end]; clusterIndex finds the slot
  // whose range holds addr. Both stop the caller when there is none.
  virtual bool clusterTableInit(uint32_t entries) = 0;
  virtual int clusterEntry(uintptr_t start, uintptr_t end) = 0;
  virtual int clusterIndex(const void* addr) = 0;
  // Clusters the table may hand out (nmbclusters, clamped to the table).
  virtual void setClusterLimit(uint32_t nmbclusters) = 0;

  // Interrupt-level lock, levels 1..8 (splnet 3, splimp 6, splhigh 8). spl
  // returns what splx must be given at the end of that section. A sleeping
  // process holds no level: splSuspend gives the caller's whole hold up and
  // returns it, splResume takes it back.
  virtual int spl(int level) = 0;
  virtual void splx(int s) = 0;
  virtual int splSuspend() = 0;
  virtual void splResume(int saved) = 0;

  // The calling process's stack process; null in the socket-layer process
  // (interrupt context: it never sleeps).
  virtual proc* curproc() = 0;
  // Blocks the calling process p until resume(p), or until its application
  // or the socket layer dies (then P_WEXIT is set in p->p_flag). A resume
  // sent before the pend is not lost.
  virtual void pend(proc* p) = 0;
  virtual void resume(proc* p) = 0;
  // UNIX signal sig (1..31) to the application of p.
  virtual void psignal(proc* p, int sig) = 0;

  // Source address toward dst (host byte order); 0 when there is none.
  virtual uint32_t lookupSrc(uint32_t dst) = 0;
  // Checksum of an outgoing UDP datagram whose IPv4 header starts at ip (the
  // checksum field is zero); 0 when the layer below cannot say.
  virtual uint16_t udpCksum(uint8_t* ip) = 0;

  // The host's failed heap and region allocations, for the mbuf statistics.
  virtual uint32_t heapAllocFailures() { return 0; }
  virtual uint32_t regionAllocFailures() { return 0; }

  // Seconds since 1970, for the random seed.
  virtual uint32_t seconds() = 0;
  // A stop: the stack met an impossible state. Does not return.
  [[noreturn]] virtual void panic(const char* what) = 0;
  // Debug print at a priority, through the hosting block's print filter.
  virtual void vprint(int pri, const char* fmt, va_list ap) = 0;
  void print(int pri, const char* fmt, ...) __attribute__((format(printf, 3, 4))) {
    va_list ap;
    va_start(ap, fmt);
    vprint(pri, fmt, ap);
    va_end(ap);
  }
};

}  // namespace netstack
