// A death notice comes from a process that no longer runs: one from a live
// process is forged or early, and restarts nothing.
#pragma once

#include "ose/ose.h"

namespace shcrm {
inline bool gone(ose::PROCESS pid) {
  ose::PROCESS_TYPE t = ose::get_ptype(pid);
  return t == ose::OS_ZOOMBIE || t == ose::OS_ILLEGAL;
}
}  // namespace shcrm
