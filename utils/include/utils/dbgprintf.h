// Debug printing into the ring buffer that the operating system hands out.
//
// The ring and its header belong to the operating system's service
// "new_dbgprintf"; every process of the module writes into the same ring
// without a lock, and a reader outside the module shows the latest lines.
// DBGPRINTF adds a priority filter: a message passes when its priority reaches
// the threshold in DBG_PRINTF_FILTER of the calling process or, when that is
// not set, of its block; with neither set nothing passes. Priorities run from
// 1 (packet dumps) to 5 (failures).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

extern "C" {

// Characters formatted, also when storing is switched off; -1 when the ring
// cannot be reached.
int dbgprintf(const char* fmt, ...);
int vdbgprintf(const char* fmt, va_list args);
// Bytes stored (a text is cut at the ring's hard end); -1 without a ring.
int dbgwrite(const char* text, uint32_t length);
// Switches storing on (non-zero) or off for every writer of the ring and
// returns the previous enabled byte; 0 without a ring.
int dbgprintf_enable(int flag);
// Stand-ins where debug output is switched off at build time.
int dbgprintf_stub(const char* fmt, ...);
int dbgprintf_enable_stub(int flag);
// Non-zero once the ring's header has been reached.
int get_dbgprintf_state(void);
// Stores one piece of text in the ring whose header is at `header` and returns
// the bytes stored. It has the form of the formatting engine's output function.
int dbgprintf_add(void* header, const char* text, std::size_t length);

int DBGPRINTF(int priority, const char* fmt, ...);
int DBGPRINTF_NO_TEST(const char* fmt, ...);
// 1 when the priority passes the filter of the calling process.
int DBGPRINTF_TEST_PRI(int priority);
void DBGPRINTF_SET_PRI(ose::PROCESS pid, int threshold);
int DBGPRINTF_GET_PRI(ose::PROCESS pid);

}  // extern "C"
