// Debug printing into the ring buffer that the operating system hands out.
#pragma once

#include <cstdint>

#include "ose/ose.h"

extern "C" {

int dbgprintf(const char* fmt, ...);
int dbgwrite(const char* text, uint32_t length);
int dbgprintf_enable(int flag);
int DBGPRINTF(int priority, const char* fmt, ...);
int DBGPRINTF_NO_TEST(const char* fmt, ...);
int DBGPRINTF_TEST_PRI(int priority);
void DBGPRINTF_SET_PRI(ose::PROCESS pid, int threshold);
int DBGPRINTF_GET_PRI(ose::PROCESS pid);

}  // extern "C"
