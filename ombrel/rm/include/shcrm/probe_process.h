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

// Test control of the stand-ins (from the tests only; any other sender is
// ignored by nothing: these numbers are not used elsewhere in the module).
namespace shcstub {
// To a probe: send a 3075 (+4 service group) or 3121 (+4 group, +8 text) to
// the process its HealthCheckResultsProcId names now.
constexpr ose::SIGSELECT kReport = 0x7C30, kReportScript = 0x7C31;
// To a probe or the results process: end.
constexpr ose::SIGSELECT kDie = 0x7C32;
// To either: answered with kKeptReply: +4 count of kept signals, +8 the
// number of the last kept, +12 its service group (word +4 of a probe report
// or word +8 of a configuration message), +16 the results process id the
// probe would report to now (probes).
constexpr ose::SIGSELECT kKept = 0x7C33, kKeptReply = 0x7C34;
constexpr uint32_t kKeptReplySize = 20;
// To the results process: +4 the value its 3115 answers carry at +16 from now on.
constexpr ose::SIGSELECT kSetActivity = 0x7C35;
}  // namespace shcstub
