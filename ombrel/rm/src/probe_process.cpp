// The probe processes' stand-in, one entry per type on the probe base: it
// attaches to its realm master, applies and keeps what it is sent, re-arms
// its group timers, returns 3107 and 3108, keeps 3106, reports when a test
// tells it and ends on 3078.
#include "shcrm/probe_process.h"

#include <cstring>

#include "ose/wire.h"
#include "shc/shc_alloc.h"
#include "shc/shc_probe.h"
#include "shc/shc_util.h"
#include "shcrm/signals.h"
#include "stand_in.h"

namespace shcstub {

StandInProbe::StandInProbe(uint32_t type) {
  probeType = type;
  shcCalculateDebugProcessName(0, debugProcessName, sizeof debugProcessName);
}

uint32_t StandInProbe::Initialize() {
  ose::PROCESS self = ose::current_process();
  kept_.atStart(ose::get_envp(self, kShcRealmMasterVar), ose::get_envp(self, kShcResultsVar),
                ose::get_envp(self, kShcL3ReceiveVar));
  return ShcProbe::Initialize();
}

void StandInProbe::HandleSignal() {
  for (;;) {
    ose::SIGNAL* sig = shc_probeReceive(probeType);
    if (!sig) continue;
    ose::PROCESS from = ose::sender(&sig);
    switch (ose::sig_no(sig)) {
      case shcsig::kRealmMasterDeath:
        if (from != realmMasterProcId) break;
        ose::free_buf(&sig);
        return;
      case shcsig::kProbeConfig:
        kept_.keep(sig);
        shc_HandleConfigMessage(sig);
        continue;
      case shcsig::kProbeTimer:
        onTimer(sig);
        continue;
      case shcsig::kActivityReport:
        kept_.keep(sig);
        shc_HandleActivityUpdateReport(sig);
        break;
      case shcsig::kProbeSuspend:
      case shcsig::kProbeResume:
        suspended = ose::sig_no(sig) == shcsig::kProbeSuspend;
        ose::send(&sig, from);
        continue;
      case shcsig::kProbeAbort:
        suspended = 1;
        kept_.keep(sig);
        break;
      case kReport:
      case kReportScript:
        report(sig);
        break;
      case kDie:
        ose::free_buf(&sig);
        return;
      case kKept:
        kept_.answer(&sig, ose::get_envp(ose::current_process(), kShcResultsVar), suspended);
        continue;
      case kLog:
        kept_.answerLog(&sig);
        continue;
      case kLists:
        answerLists(&sig);
        continue;
      default:
        kept_.keep(sig);
        break;
    }
    ose::free_buf(&sig);
  }
}

// 3076: +44 service group, +48 interval; the timer takes the signal back.
void StandInProbe::onTimer(ose::SIGNAL* sig) {
  if (ose::sigsize(&sig) < shcsig::kTimerSize) {
    ose::free_buf(&sig);
    return;
  }
  const uint32_t group = ose::wire::get32(sig, shcsig::kTimerGroup);
  const uint32_t interval = ose::wire::get32(sig, shcsig::kTimerInterval);
  // A firing queued before its group went stays unarmed.
  if (!LookupProbeTargetMasterListEntry(group)) {
    ose::free_buf(&sig);
    return;
  }
  FastConfigureProbeTimer(sig);
  if (!suspended) timer(group, interval);
}

void StandInProbe::timer(uint32_t, uint32_t) {}

// The report goes to whatever process the environment names now.
void StandInProbe::report(ose::SIGNAL* control) {
  uint32_t group = ose::sigsize(&control) >= 8 ? ose::wire::get32(control, 4) : 0;
  resultsProcId = ose::get_envp(ose::current_process(), kShcResultsVar);
  if (!resultsProcId) return;
  ose::SIGNAL* r;
  if (ose::sig_no(control) == kReport) {
    r = SHC_SIGALLOC_ZERO(kReportSize, shcrm::kProbeResults);
    if (r) ose::wire::put32(r, kReportGroup, group);
  } else {
    r = SHC_SIGALLOC_ZERO(shcrm::kScriptErrorSize, shcrm::kScriptError);
    if (r) {
      ose::wire::put32(r, kScriptGroup, group);
      ose::wire::putstr(r, kScriptText, 256, "script failed");
    }
  }
  if (r) ose::send(&r, resultsProcId);
}

void StandInProbe::answerLists(ose::SIGNAL** question) const {
  const uint32_t group = ose::sigsize(question) >= 8 ? ose::wire::get32(*question, 4) : 0;
  ose::PROCESS to = ose::sender(question);
  ose::free_buf(question);
  ose::SIGNAL* a = ose::alloc(lists::kSize, kListsReply);
  memset(ose::bytes(a) + 4, 0, lists::kSize - 4);
  uint32_t profiles = 0;
  for (const ShcProfileListEntry* n = healthCheckConfigRecordListHead; n; n = n->next) ++profiles;
  ose::wire::put32(a, lists::kProfiles, profiles);
  if (const ShcAlarmInfo* t = LookupProbeTimer(group)) {
    ose::wire::put32(a, lists::kInterval, t->probeInterval);
    ose::wire::put32(a, lists::kArmed, t->alarmInfo.sigNo ? 1 : 0);
  }
  if (const ShcProbeTargetMasterListEntry* e = LookupProbeTargetMasterListEntry(group)) {
    ose::wire::put32(a, lists::kFound, 1);
    ose::wire::put32(a, lists::kTargets, e->targetCount);
    ose::wire::put32(a, lists::kLinked, e->profile ? 1 : 0);
    ose::wire::putstr(a, lists::kProfile, lists::kProfileWidth, e->profileName);
    uint32_t i = 0;
    for (const ShcProbeTarget* t = e->shcProbeTargetListHead; t && i < lists::kMaxTargets; t = t->next, ++i) {
      const uint32_t at = lists::kEntries + lists::kEntrySize * i;
      ose::wire::put32(a, at, t->server);
      ose::wire::put32(a, at + 4, t->serverAddress.port);
      ose::wire::put32(a, at + 8, t->realm);
    }
  }
  ose::send(&a, to);
}

}  // namespace shcstub

namespace {

template <uint32_t Type>
void probeEntry() {
  shcstub::StandInProbe probe(Type);
  // Without a realm master the process has nobody to serve: the object's end ends it.
  if (probe.Initialize()) probe.HandleSignal();
}

}  // namespace

void shcLayerThreeEntry() { probeEntry<SHC_TYPE_ICMP>(); }
void shcLayerThreeReceiveEntry() { probeEntry<SHC_TYPE_ICMP_RECEIVE>(); }
void shcHttpEntry() { probeEntry<SHC_TYPE_HTTP>(); }
void shcFtpEntry() { probeEntry<SHC_TYPE_FTP>(); }
void shcUDnsEntry() { probeEntry<SHC_TYPE_DNS_UDP>(); }
void shcTDnsEntry() { probeEntry<SHC_TYPE_DNS_TCP>(); }
void shcURadiusEntry() { probeEntry<SHC_TYPE_RADIUS>(); }
void shcURawEntry() { probeEntry<SHC_TYPE_RAW_UDP>(); }
void shcTRawEntry() { probeEntry<SHC_TYPE_RAW_TCP>(); }
void shcRtspEntry() { probeEntry<SHC_TYPE_RTSP>(); }
void shcScriptEntry() { probeEntry<SHC_TYPE_SCRIPT>(); }
void shcPop3Entry() { probeEntry<SHC_TYPE_POP3>(); }
void shcSmtpEntry() { probeEntry<SHC_TYPE_SMTP>(); }
void shcImap4Entry() { probeEntry<SHC_TYPE_IMAP4>(); }
void shcTPassThruEntry() { probeEntry<SHC_TYPE_ECHO_TCP>(); }
void shcUPassThruEntry() { probeEntry<SHC_TYPE_ECHO_UDP>(); }
void shcLdap3Entry() { probeEntry<SHC_TYPE_LDAP3>(); }
