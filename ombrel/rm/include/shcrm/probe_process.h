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
// To either: +4 index; answered with kLogReply, the index-th configuration
// message (3089 or 3090) kept, oldest first.
constexpr ose::SIGSELECT kLog = 0x7C36, kLogReply = 0x7C37;
namespace log {
// +4 1 when there is such a message; +8 number, +12 kind, +16 action, +20
// group, +24 real services claimed, +28 1 when the message holds what its
// count claims, +32 the profile name (68 bytes), +100 the first kIds
// real-service ids.
constexpr uint32_t kFound = 4, kNo = 8, kKind = 12, kAction = 16, kGroup = 20, kServices = 24, kWhole = 28,
                   kProfile = 32, kProfileWidth = 68, kIds = 100, kMaxIds = 16, kSize = kIds + 4 * kMaxIds;
}  // namespace log
// To a probe: +4 service group; answered with kListsReply, what the probe's
// configuration lists hold of that group.
constexpr ose::SIGSELECT kLists = 0x7C38, kListsReply = 0x7C39;
namespace lists {
// +4 1 when the group has an entry; +8 its target count; +12 its timer's
// interval (0 none); +16 1 when the timer is armed; +20 1 when the group is
// linked to a profile; +24 profiles known to the process; +28 its profile
// name (64 bytes); from +92 the first kMaxTargets targets, 12 bytes each
// {+0 server, +4 port, +8 realm}.
constexpr uint32_t kFound = 4, kTargets = 8, kInterval = 12, kArmed = 16, kLinked = 20, kProfiles = 24,
                   kProfile = 28, kProfileWidth = 64, kEntries = 92, kEntrySize = 12, kMaxTargets = 16,
                   kSize = kEntries + kEntrySize * kMaxTargets;
}  // namespace lists
// The 3075 and 3121 the stand-ins send; the word after the number is the group.
constexpr uint32_t kReportSize = 64, kReportGroup = 4;
constexpr uint32_t kScriptGroup = 8, kScriptText = 12;
}  // namespace shcstub
