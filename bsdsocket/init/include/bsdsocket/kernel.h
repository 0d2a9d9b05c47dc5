// The kernel routines the hosted stack runs on, each for the calling
// process's block: the level lock, sleep and wakeup, kernel memory and the
// cluster index table, copies, the interfaces "eth" and "lo" and the hooks
// the stack asks of the layer below.
#pragma once

#include <cstdint>

#include "bsdsocket/port.h"
#include "netstack/inet.h"

namespace bsd {

// ---- the level lock -------------------------------------------------------------------
// Only the owner is inside the stack; every other taker waits, whatever its
// level, and waiters are woken highest level first. The owner nests: each
// spl returns what its section's splx restores, and only the owner's
// outermost splx releases; a release by a process that does not own the
// lock changes nothing.
void splinit(BSD_GVARS* g);
int splLock(BSD_GVARS* g, int level);
void splUnlock(BSD_GVARS* g, int s);
// The caller's whole hold given up (0 when it holds nothing) and taken back,
// waiting like any other taker.
int splSuspend(BSD_GVARS* g);
void splResume(BSD_GVARS* g, int saved);

int spl0();
int splsoftclock();
int splnet();
int spltty();
int splbio();
int splimp();
int splclock();
int splhigh();
void splx(int s);
// Not supported here: they print and stop the caller.
[[noreturn]] int splvm();
[[noreturn]] int splstatclock();

// ---- sleep and wakeup ------------------------------------------------------------------
// Blocks until a resume, or until the application (252) or the socket layer
// (0x1719) dies: then P_WEXIT is set and that signal goes back to the
// caller's own queue for the proxy's loop. Returns at once once P_WEXIT is
// set. Returns 1.
int bsdPendProc(netstack::proc* record);
// An 8-byte resume to record's process.
int bsdResumeProc(netstack::proc* record);

// ---- kernel memory ----------------------------------------------------------------------
// Heap memory, zero-filled. M_NOWAIT without M_ASLEEP tries once; otherwise
// every 1000 ms until it succeeds. Each failed try is counted.
void* bsdmalloc(uint32_t size, int type, int flags);
void bsdfree(void* addr, int type);
// Zones are their item size; an item is one heap try.
uint32_t bsdzinit(const char* name, uint32_t size, int count);
int bsdzinitna();
void* bsdzalloc(uint32_t zone);
void* bsdzalloci(uint32_t zone);
void bsdzfree(uint32_t zone, void* item);
void bsdzfreei(uint32_t zone, void* item);
// Heap, one try each.
void* bsdkmem_alloc(void* map, uint32_t size);
void* bsdkmem_alloc_nofault(void* map, uint32_t size);
void* bsdkmem_alloc_pageable(void* map, uint32_t size);
void* bsdkmem_alloc_wait(void* map, uint32_t size);
// Region memory ("BSD Socket Kmem Region"): M_NOWAIT one try, else every
// 1000 ms until it succeeds.
void* bsdkmem_malloc(void* map, uint32_t size, int flags);
// One try; *start null on failure, *end (when asked) start + size. Returns 0.
int bsdkmem_suballoc(void* parent, void** start, void** end, uint32_t size);
void bsdkmem_free(void* map, void* addr, uint32_t size);
void bsdkmem_free_wakeup(void* map, void* addr, uint32_t size);

// The cluster index table (stops kStopClusterTableFull, kStopClusterUnknown).
int getfreeclentry();
int mtocl_c(const void* addr);

// ---- copies and small services -----------------------------------------------------------
int copyin(const void* from, void* to, uint32_t len);
int copyout(const void* from, void* to, uint32_t len);
// At most maxlen bytes; *copied (when asked) counts the terminating zero. 0, or
// 63 (name too long) when no zero came within maxlen.
int copystr(const char* from, char* to, uint32_t maxlen, uint32_t* copied);
int copyinstr(const char* from, char* to, uint32_t maxlen, uint32_t* copied);
void ovbcopy(const void* from, void* to, uint32_t len);
void bsdbzero(void* addr, uint32_t len);
int __cursig(netstack::proc* p);
uint32_t arc4random();

// Counts a call of something the stack refers to but this system never needs.
void unsupportedFunc();

// ---- interfaces --------------------------------------------------------------------------
constexpr int kIfEth = 1, kIfLo = 2;
// The block's slots ("eth" 1, "lo" 2); any other index is none and not stored.
netstack::ifnet* bsdIfGet(int index);
void bsdIfSet(int index, netstack::ifnet* ifp);
// "eth" or "lo": the interface made on first use, then the /32 address added
// (removed); other names stop with kStopBadIfName, delete on an empty slot
// with kStopNoInterface. The stack's in_control result.
int bsdIfCreate(uint32_t addr, const char* name);
int bsdIfDelete(uint32_t addr, const char* name);
netstack::ifnet* bsdIfCreateTap(int minor, int unit, const char* name);
int bsdIfAddAddr(uint32_t addr, netstack::ifnet* ifp);
int bsdIfRemAddr(uint32_t addr, netstack::ifnet* ifp);
// The interfaces' output: the chain's bytes into one PDU of the socket
// layer, to the IP layer (eth) or back to the socket-layer process (lo).
// Takes m; returns 0.
int bsdIfOutput(netstack::Stack& st, netstack::ifnet* ifp, netstack::mbuf* m, uint32_t dst);
int bsdIfLoopbackOutput(netstack::Stack& st, netstack::ifnet* ifp, netstack::mbuf* m, uint32_t dst);
// 127.0.0.1: the block's "ACTIVE_ADDR"; else the IP layer's choice; 0 none.
uint32_t bsdLookupSrc(uint32_t dst);
// Header length set to 20 bytes, then the socket layer's checksum; 0 without one.
uint16_t bsdUdpCksum(uint8_t* ip);
// The default route through the interface that owns nexthop.
int bsdRtAddDf(uint32_t nexthop);
int bsdRtRemDf(uint32_t nexthop);

}  // namespace bsd
