// The health-check module's settings and statistics block: 35 words that
// every health-check process reads at each use, written one word at a time
// by the development command "shc" and by the counters, without a lock. One
// block per load module, made with the module's defaults on first use.
#pragma once

#include <cstdint>

struct ShcStats {
  uint32_t rm_tx_cfg_hc;
  uint32_t rm_tx_cfg_sg;
  uint32_t rm_rxVsaSgAdd;
  uint32_t rm_rxVsaSgDel;
  uint32_t rm_rxVsaRsAdd;
  uint32_t rm_rxVsaRsDel;
  uint32_t http_rx_cfg_tot;
  uint32_t http_rx_cfg_hc;
  uint32_t http_rx_cfg_sg;
  uint32_t mallocFailures;
  uint32_t mallocRetries;
  uint32_t mallocFatals;
  uint32_t allocFailures;
  uint32_t allocRetries;
  uint32_t allocFatals;
};

struct ShcEnv {
  uint32_t debugLevel = 0;          // debug-level: class bits below
  uint32_t waitDelay = 3;           // wait-delay
  uint32_t otwRetry = 0;            // otw-retry
  uint32_t procShare = 1;           // proc-share
  uint32_t probeListDump = 0;       // probe-list-dump
  uint32_t procPriority = 20;       // proc-priority (low 8 bits used)
  uint32_t stagger = 1;             // stagger, microseconds
  uint32_t errorStop = 0;           // error-stop
  uint32_t ilFailureWgtAdj = 1;     // il-failure-wgt-adj
  uint32_t mallocMode = 2;          // malloc-mode: 1 simple, 2 graceful, 3 stop
  uint32_t mallocRetries = 1000;
  uint32_t mallocDelay = 2;         // milliseconds
  uint32_t farEndOffset = 0;        // far-end-offset
  uint32_t rawTcpFragDelay = 0;     // raw-tcp-frag-delay, milliseconds
  uint32_t scriptDebugMode = 0;     // scriptDebugMode
  uint32_t permDownEventTimer = 0;  // permDownEventTimer, seconds
  uint32_t debugPid = 0;            // debug-pid: 0 every process
  uint32_t allocMode = 2;           // alloc-mode: 1 simple, 2 graceful, 3 stop
  uint32_t allocRetries = 100;
  uint32_t allocDelay = 10;         // milliseconds
  ShcStats stats = {};
};
static_assert(sizeof(ShcEnv) == 35 * 4, "the block is 35 words");

// Debug classes of debug-level.
enum : uint32_t {
  SHC_DBG_ERROR = 0x1,
  SHC_DBG_RXERROR = 0x2,
  SHC_DBG_NMERROR = 0x4,
  SHC_DBG_WARN = 0x8,
  SHC_DBG_RXWARN = 0x10,
  SHC_DBG_INFO = 0x20,
  SHC_DBG_RXINFO = 0x40,
  SHC_DBG_TRACE = 0x80,
  SHC_DBG_RXTRACE = 0x100,
  SHC_DBG_TIMESTAMP = 0x200,
  SHC_DBG_NMTRACE = 0x400,
  SHC_DBG_SIGTRACE = 0x800,
  SHC_DBG_TXPKT = 0x1000,
  SHC_DBG_RXPKT = 0x2000,
  SHC_DBG_DEVDETAIL = 0x4000,
  SHC_DBG_RTCTIMER = 0x8000,
  SHC_DBG_MALLOC = 0x10000,
  SHC_DBG_HALDETAIL = 0x20000,
};

// The calling process's module's block; null outside a load module.
ShcEnv* shc_env();

// Whether a print of class `bits` passes the filter for the calling process:
// a bit of it set in debug-level, and debug-pid 0 or the caller.
bool shc_debugOn(uint32_t bits);
// A filtered debug print into the debug ring, followed by a 1 ms pause of
// the caller when it is made.
void shc_debug(uint32_t bits, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// An unconditional print (error handlers): no filter, no pause.
void shc_print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Raises one statistics counter of the caller's module (nothing outside one).
void shc_count(uint32_t ShcStats::*counter);
