// The stack's Host on the operating system: each call goes to this block's
// port routines.
#include "bsdsocket/kernel.h"
#include "bsdsocket/port_state.h"
#include "clusters.h"
#include "memory.h"
#include "netstack/stack.h"
#include "trace.h"
#include "utils/dbgprintf.h"

namespace bsd {

void* PortHost::malloc(uint32_t size, int flags) { return heapAlloc(port_, size, flags); }
void PortHost::free(void* p) { sys::free(p); }
// Takes no flags and goes to heapTry rather than heapAlloc: one attempt, so the stack must cope
// with null here.
void* PortHost::zalloc(uint32_t size) { return heapTry(port_, size); }
void PortHost::zfree(void* p) { sys::free(p); }
void* PortHost::kmemMalloc(uint32_t size, int flags) { return regionAlloc(port_, size, flags); }
void* PortHost::kmemSuballoc(uint32_t size) { return regionTry(port_, size); }
// The size is dropped; regionFree identifies the region by its address alone.
void PortHost::kmemFree(void* p, uint32_t) { regionFree(port_, p); }

// The bsd:: qualifier is needed here and below: unqualified, the name would find this member and
// recurse or fail to compile.
bool PortHost::clusterTableInit(uint32_t entries) { return bsd::clusterTableInit(port_, entries); }
int PortHost::clusterEntry(uintptr_t start, uintptr_t end) {
  // Narrowed to 32 bits because ClusterRange stores its bounds that way; end is the last byte of
  // the cluster, not one past it.
  return bsd::clusterEntry(port_, static_cast<uint32_t>(start), static_cast<uint32_t>(end));
}
int PortHost::clusterIndex(const void* addr) {
  return bsd::clusterIndex(port_, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(addr)));
}
// Moves the limit without resizing the table. With 512 entries, a limit of 1024 still searches
// 512; a limit of 256 hides slot 300, and looking up an address in it then stops the caller.
void PortHost::setClusterLimit(uint32_t nmbclusters) { port_.clusterLimit = nmbclusters; }

// The lock record comes from port_, not from the caller's environment. The value returned must go
// back to splx, innermost section first.
int PortHost::spl(int level) { return splLock(port_.gvars, level); }
void PortHost::splx(int s) { splUnlock(port_.gvars, s); }
int PortHost::splSuspend() { return bsd::splSuspend(port_.gvars); }
void PortHost::splResume(int saved) { bsd::splResume(port_.gvars, saved); }

netstack::proc* PortHost::curproc() { return bsdcurproc(); }
void PortHost::pend(netstack::proc* p) { bsdPendProc(p); }
void PortHost::resume(netstack::proc* p) { bsdResumeProc(p); }
void PortHost::psignal(netstack::proc* p, int sig) { bsdSendSig(p, sig); }

uint32_t PortHost::lookupSrc(uint32_t dst) { return bsdLookupSrc(dst); }
uint16_t PortHost::udpCksum(uint8_t* ip) { return bsdUdpCksum(ip); }

uint32_t PortHost::heapAllocFailures() { return port_.bsdHeapAllocFail; }
uint32_t PortHost::regionAllocFailures() { return port_.bsdRegionAllocFail; }
uint32_t PortHost::seconds() { return ose::calendar_seconds(); }

// Printed first, since portStop does not return.
void PortHost::panic(const char* what) {
  DBGPRINTF(5, "%s: panic: %s\n", ProcName(ose::current_process()).c_str(), what);
  portStop(kStopStackPanic);
}

// The priority is tested before formatting, so a suppressed message leaves ap unread.
void PortHost::vprint(int pri, const char* fmt, va_list ap) {
  if (DBGPRINTF_TEST_PRI(pri)) vdbgprintf(fmt, ap);
}

}  // namespace bsd
