// Signal numbers and layouts of the health-check process tree: supervision,
// probe deaths, the load balancer's requests and the probes' reports. Every
// layout is big-endian at byte offsets; readers check sizes before reading.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace shcrm {

// Supervision.
constexpr ose::SIGSELECT kSmfInitComplete = 2585;  // replay done, realm master -> slot master
constexpr ose::SIGSELECT kRealmMasterDeath = 3078;  // attached to the realm master (by its parent and children)
constexpr ose::SIGSELECT kResultsDeath = 3079;      // attached to the results process
constexpr ose::SIGSELECT kSlotMasterDeath = 3095;   // attached to the slot master
constexpr uint32_t kSupervisionSize = 4;

// Probe reports and control.
constexpr ose::SIGSELECT kProbeResults = 3075;
constexpr ose::SIGSELECT kBadServerInfo = 3077;
constexpr ose::SIGSELECT kProbeTimer = 3076;
constexpr ose::SIGSELECT kProbeConfig = 3089;  // to probes (and the results process)
constexpr ose::SIGSELECT kResultsConfig = 3090;  // to the results process
constexpr ose::SIGSELECT kProbeAbort = 3106, kProbeSuspend = 3107, kProbeResume = 3108;
constexpr ose::SIGSELECT kActivityRequest = 3114, kActivityReport = 3115;
constexpr ose::SIGSELECT kScriptError = 3121;
constexpr uint32_t kScriptErrorSize = 268;

// Probe death signal: +0 number, +4 service group, +8 u8 vRouter, +9 padding.
constexpr uint32_t kProbeDeathSize = 12;
constexpr uint32_t kDeathGroup = 4, kDeathVrouter = 8;
// The group and vRouter of a probe death signal of `size` bytes; false when
// it is too short to carry them.
inline bool readProbeDeath(const uint8_t* sig, uint32_t size, uint32_t* group, uint8_t* vRouter) {
  if (size < kProbeDeathSize) return false;
  *group = (uint32_t{sig[kDeathGroup]} << 24) | (uint32_t{sig[kDeathGroup + 1]} << 16) |
           (uint32_t{sig[kDeathGroup + 2]} << 8) | sig[kDeathGroup + 3];
  *vRouter = sig[kDeathVrouter];
  return true;
}

// Load balancer's requests (the hardware-abstraction VSA family).
constexpr ose::SIGSELECT kSgAddReq = 4526, kSgDelReq = 4528, kRsAddReq = 4564, kRsDelReq = 4570;
namespace sgadd {
constexpr uint32_t kTtId = 36, kGroup = 40, kName = 44, kProfile = 108, kType = 172, kWeight = 175, kCount = 176,
                   kVrouter = 183, kStandby = 184, kEntries = 188;
constexpr uint32_t kNameWidth = 64;
}  // namespace sgadd
namespace sgdel {
constexpr uint32_t kGroup = 32, kSize = 36;
}
namespace rsadd {
constexpr uint32_t kGroup = 36, kCount = 40, kEntries = 52;
}
namespace rsdel {
constexpr uint32_t kGroup = 32, kCount = 36, kIds = 40;
}
// Real-service entry of the requests, 132 bytes.
namespace rsent {
constexpr uint32_t kSize = 132, kId = 0, kAddress = 8, kWeight = 12, kPort = 26, kVrouter = 31, kName = 40,
                   kNameWidth = 88, kBackup = 128;
}

}  // namespace shcrm
