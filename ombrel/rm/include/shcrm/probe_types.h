// The probe types the realm master creates processes for: name prefix,
// process entry, stack, death signal and debug label of each.
#pragma once

#include <cstdint>

#include "ose/ose.h"
#include "shc/shc_util.h"

// Service groups from here up are the one-shot groups of profile tests.
constexpr uint32_t kShcFirstTestGroup = 0x40000000;

struct ShcProbeKind {
  uint32_t type;
  const char* prefix;
  ose::OSENTRYPOINT* entry;
  uint32_t stack;
  ose::SIGSELECT death;
  const char* label;      // the creator's name in debug output
  const char* debugName;  // the death signal's name in debug output
  const char* detected;   // event texts of its death
  const char* restarting;
};

// The eighteen process kinds (the ICMP receive process among them), in the
// order of the creators.
extern const ShcProbeKind kShcProbeKinds[];
extern const uint32_t kShcProbeKindCount;
const ShcProbeKind* shcProbeKindOfType(uint32_t type);
const ShcProbeKind* shcProbeKindOfDeath(ose::SIGSELECT death);
