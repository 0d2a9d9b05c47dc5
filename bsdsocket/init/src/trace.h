// What every routine of the port shares: its stop and the process names of
// its debug prints.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace bsd {

// The operating system's error call with code; ends the caller.
[[noreturn]] void portStop(ose::OSERRCODE code);

// pid's name, "?" when it names no process.
struct ProcName {
  explicit ProcName(ose::PROCESS pid);
  const char* c_str() const { return text; }
  char text[48];
};

}  // namespace bsd
