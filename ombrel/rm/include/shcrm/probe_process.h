// The probe processes' entries (one per type, a stand-in that the probe
// classes replace) and the results process's stand-in, with the control
// signals through which tests drive them.
#pragma once

#include <cstdint>

#include "ose/ose.h"

void shcLayerThreeEntry();
void shcLayerThreeReceiveEntry();
void shcLayerFourEntry();
void shcHttpEntry();
void shcFtpEntry();
void shcUDnsEntry();
void shcTDnsEntry();
void shcURadiusEntry();
void shcURawEntry();
void shcTRawEntry();
void shcRtspEntry();
void shcScriptEntry();
void shcPop3Entry();
void shcSmtpEntry();
void shcImap4Entry();
void shcTPassThruEntry();
void shcUPassThruEntry();
void shcLdap3Entry();

// Entry of the results process "shcDatabase.%d".
void shcHealthCheckResultsEntry();

// Test control of the stand-ins. These numbers mean nothing else in the
// module; the stand-ins take them from any process.
namespace shcstub {
// To a probe: send a 3075 (+4 service group, from +4 of the control signal)
// or a 3121 (+8 group, +12 text) to the process that HealthCheckResultsProcId
// names at that moment.
constexpr ose::SIGSELECT kReport = 0x7C30, kReportScript = 0x7C31;
// To a probe or the results process: end.
constexpr ose::SIGSELECT kDie = 0x7C32;
// To either: answered with kKeptReply.
constexpr ose::SIGSELECT kKept = 0x7C33, kKeptReply = 0x7C34;
// To the results process: +4 the activity time its 3115 answers carry from now on.
constexpr ose::SIGSELECT kSetActivity = 0x7C35;
// kKeptReply: the signals kept (not answered) and the environment found at start.
namespace kept {
constexpr uint32_t kCount = 4, kLastNo = 8, kLastWord = 12, kResultsNow = 16, kRealmMasterAtStart = 20,
                   kResultsAtStart = 24, kL3ReceiveAtStart = 28, kSuspended = 32, kSize = 36;
}
// The 3075 and 3121 the stand-ins send; the word after the number is the group.
constexpr uint32_t kReportSize = 64, kReportGroup = 4;
constexpr uint32_t kScriptGroup = 8, kScriptText = 12;
}  // namespace shcstub
