// What a table that stacks a port answers to the result of that stacking.
#pragma once

#include <cstdint>
#include <span>

#include "embmgt/smf_signal.h"
#include "layer/lcm.h"

// The management error, the table's message (0 none) and whether the port is
// the field in error.
struct StackAnswer {
  smf_err err;
  uint8_t message;
  bool portInError;
};

// A refusal a table names: the result's reason (its lower half), the table's
// message for it and whether the port is the field in error.
struct StackRefusal {
  uint16_t reason;
  uint8_t message;
  bool portInError;
};

// Done and pending are accepted, a missing port is no such row; a refusal the
// table names gets its message, any other marks the port alone.
inline StackAnswer lstk_answer(uint32_t result, std::span<const StackRefusal> refusals) {
  if (result == LSTK_DONE || lstk_class(result) == 1) return {SMF_OK, 0, false};
  if (result == LSTK_NOT_FOUND) return {SMF_NO_SUCH_ROW, 0, false};
  for (const StackRefusal& r : refusals)
    if (r.reason == (result & 0xFFFF)) return {SMF_ERROR, r.message, r.portInError};
  return {SMF_ERROR, 0, true};
}
