// The probe types the realm master creates processes for: name prefix,
// process entry, stack, death signal and debug label of each.
#pragma once

#include <cstdint>

#include "ose/ose.h"

// Probe type numbers.
enum SHCtype : uint32_t {
  SHC_ICMP = 3,
  SHC_TCP = 4,
  SHC_HTTP = 5,
  SHC_FTP = 6,
  SHC_LIST = 7,
  SHC_UDNS = 8,
  SHC_TDNS = 9,
  SHC_RADIUS = 10,
  SHC_URAW = 11,
  SHC_TRAW = 12,
  SHC_RTSP = 13,
  SHC_SCRIPT = 14,
  SHC_POP3 = 15,
  SHC_SMTP = 16,
  SHC_IMAP4 = 17,
  SHC_TPASSTHRU = 18,
  SHC_UPASSTHRU = 19,
  SHC_LDAP3 = 20,
  SHC_ICMP_RECEIVE = 1001,
  SHC_NONE = 1002,
  SHC_GROUP_KIND = 1000,
};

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
