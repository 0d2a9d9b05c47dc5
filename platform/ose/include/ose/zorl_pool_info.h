// The request record of the board's reserve-pool BIOS service. It is an in-memory
// record passed by address (not a signal), so it is a host struct of 32-bit
// words; the target is ILP32, so the buffer pointer is a word too.
#pragma once

#include <cstdint>

#include "ose/ose.h"

constexpr char ZORL_POOL_INFO_SERVICE[] = "zorl_pool_info";
constexpr uint32_t ZORL_POOL_ALLOCATE = 1;

struct ZORL_POOL_INFO {
  uint32_t operation;   // ZORL_POOL_ALLOCATE
  uint32_t pid;         // the calling process
  uint32_t size;        // bytes wanted
  uint32_t unused;
  uint32_t result;      // set by the service: non-zero when it handed out a buffer
  ose::SIGNAL* buffer;  // set by the service
};
static_assert(sizeof(ZORL_POOL_INFO) == 24, "six 32-bit words");
