// Helpers over the operating system that every subsystem uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

// The name of process pid (the caller for 0), cut to size - 1 characters;
// empty, with a debug line, when the operating system cannot describe it.
char* get_proc_name(ose::PROCESS pid, char* buf, uint32_t size);
// Zero-filled signal buffers: balloc never returns without one, bnalloc and
// sig_copy give null when the reserve refuses.
ose::SIGNAL* balloc(uint32_t size, ose::SIGSELECT signo);
ose::SIGNAL* bnalloc(uint32_t size, ose::SIGSELECT signo);
ose::SIGNAL* sig_copy(ose::SIGNAL* sig);
void* bmalloc(size_t size);  // zero-filled; null on failure
void bfree(void* p);
// Frees a value that ose::get_env gave; null is ignored.
void free_env(char* value);

// Dotted-decimal IPv4 text, first field in the most significant byte;
// 0xFFFFFFFF for invalid text.
uint32_t charToIpAddr(const char* text);
// The text of addr in one buffer that the next call overwrites.
const char* ipAddrToChar(uint32_t addr);

void watchdogEnable(ose::PROCESS pid);
void watchdogDisable(ose::PROCESS pid);
int isWatchdogEnabled(ose::PROCESS pid);

// Time since system start.
double get_systime_milliseconds();
void get_systime_str(char* buf, uint32_t size);
// The text of an uptime in microseconds: "[N day(s) ]hh:mm:ss.ms.us\r\n".
void systime_text(uint64_t micros, char* buf, uint32_t size);
// Decimal text of the whole part of a non-negative count; out holds 24 bytes.
void double_to_str(double d, char* out);

// Error handlers; both leave the error to the operating system (0).
ose::OSADDRESS genericErrHnd(ose::OSBOOLEAN user_called, ose::OSERRCODE ecode, ose::OSERRCODE extra);
ose::OSADDRESS util_errhnd(ose::OSBOOLEAN user_called, ose::OSERRCODE ecode, ose::OSERRCODE extra);
