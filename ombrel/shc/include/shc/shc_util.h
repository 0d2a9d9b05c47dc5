// Utilities every health-check process uses: probe types, operation names,
// time, process names and environment, the error-stop hold, script files.
#pragma once

#include <cstdint>

#include "ose/ose.h"

// Probe types; 1000 is the kind word of a service-group message.
enum SHCtype : uint32_t {
  SHC_TYPE_ICMP = 3,
  SHC_TYPE_TCP = 4,
  SHC_TYPE_HTTP = 5,
  SHC_TYPE_FTP = 6,
  SHC_TYPE_LIST = 7,
  SHC_TYPE_DNS_UDP = 8,
  SHC_TYPE_DNS_TCP = 9,
  SHC_TYPE_RADIUS = 10,
  SHC_TYPE_RAW_UDP = 11,
  SHC_TYPE_RAW_TCP = 12,
  SHC_TYPE_RTSP = 13,
  SHC_TYPE_SCRIPT = 14,
  SHC_TYPE_POP3 = 15,
  SHC_TYPE_SMTP = 16,
  SHC_TYPE_IMAP4 = 17,
  SHC_TYPE_ECHO_TCP = 18,
  SHC_TYPE_ECHO_UDP = 19,
  SHC_TYPE_LDAP3 = 20,
  SHC_KIND_GROUP = 1000,
  SHC_TYPE_ICMP_RECEIVE = 1001,
  SHC_TYPE_NONE = 1002,
};

// Pointer-valued process variables that pass process ids to new processes.
inline constexpr const char* kShcSlotMasterVar = "SlotMasterProcId";
inline constexpr const char* kShcRealmMasterVar = "RealmMasterProcId";
inline constexpr const char* kShcResultsVar = "HealthCheckResultsProcId";
inline constexpr const char* kShcL3ReceiveVar = "LayerThreeReceiveProcId";
inline constexpr const char* kShcL3SenderVar = "LayerThreeProcId";
// The virtual router a probe process's socket calls go to: set in its own
// variables, never its block's, which every process of the module shares.
inline constexpr const char* kShcRealmVar = "DIZE_REALM";

// Signals of the probe base and the probe timers.
namespace shcsig {
constexpr ose::SIGSELECT kProbeTimer = 3076;     // 64 bytes: +44 service group, +48 interval (s)
constexpr ose::SIGSELECT kRealmMasterDeath = 3078;  // 4 bytes, attached to the realm master
constexpr ose::SIGSELECT kProbeConfig = 3089;
constexpr ose::SIGSELECT kProbeAbort = 3106, kProbeSuspend = 3107, kProbeResume = 3108;
constexpr ose::SIGSELECT kActivityReport = 3115;
constexpr uint32_t kTimerSize = 64, kTimerGroup = 44, kTimerInterval = 48;
}  // namespace shcsig

// Suspends the caller for `ms` milliseconds.
void shc_delay(int ms);
// Calendar seconds.
uint32_t shcGetEpochTime();
// "CREATE-OPER" .. "DEL-RS-OPER" for 1 to 5, "Unknown-operation" otherwise.
const char* shc_CfgOperationToName(uint32_t op);
// The probe type's name ("ICMP", "LDAP", ...), "<unknown>" outside 1 to 20.
const char* shc_util_GetProbeTypeName(uint32_t type);
// The name of `pid` (0: the caller) followed by "(%08x)" with its id when
// both fit in length - 1 characters, else the name alone (cut to fit).
void shcCalculateDebugProcessName(ose::PROCESS pid, char* buffer, int length);
// The number behind the first dot of the caller's name (0 when none).
int shcGetServiceGroupFromName();
// Copies the caller's block value of DIZE_SUBSCRIBER into pid's environment.
void shcProcessEnvInit(ose::PROCESS pid, const char* tag);
// The caller's subscriber (DIZE_SUBSCRIBER of its process or block), 0 when unset.
uint32_t shcSubscriber();
// With error-stop on, reports the error and holds the caller until
// error-stop is off again; otherwise returns at once.
void shcErrorStop(uint32_t user_called, uint32_t ecode, uint32_t extra);
// Looks for a regular readable file: the name itself, then under
// "/ftl0/usr/home/", then "/ftl0/". 1 with the prefix used written to
// `prefix` (80 bytes; empty for the name itself), else 0.
int shcFindScriptFile(const char* name, char* prefix);
// A new signal buffer with the first `size` bytes of sig (size is cut to
// sig's size); the caller ends when no buffer can be had.
ose::SIGNAL* shcCopySig(ose::SIGNAL* sig, uint32_t size);
