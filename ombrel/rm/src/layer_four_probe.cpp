// The TCP-connect probe: each timer of a group runs one cycle, realm by
// realm: a non-blocking connect to every target of the realm, then each
// connect checked until the profile's timeout has passed, then the group's
// report. Like the other stand-ins it keeps what it is sent and answers the
// tests' control signals.
#include <cstring>

#include "ombrel/schema/shc_record.h"
#include "ose/wire.h"
#include "shc/shc_alloc.h"
#include "shc/shc_probe.h"
#include "shc/shc_util.h"
#include "shcrm/probe_process.h"
#include "shcrm/signals.h"
#include "sockApi/kepo.h"
#include "stand_in.h"

namespace {

class ShcLayerFour : public ShcProbe {
 public:
  ShcLayerFour() {
    probeType = SHC_TYPE_TCP;
    shcCalculateDebugProcessName(0, debugProcessName, sizeof debugProcessName);
  }
  uint32_t Initialize() override {
    ose::PROCESS self = ose::current_process();
    kept_.atStart(ose::get_envp(self, kShcRealmMasterVar), ose::get_envp(self, kShcResultsVar),
                  ose::get_envp(self, kShcL3ReceiveVar));
    return ShcProbe::Initialize();
  }
  void HandleSignal() override;
  // One active cycle of the group: its realms in turn, then the report.
  void Run(unsigned int serviceGroup, unsigned int interval);

 private:
  void RunRealm(ShcProbeTargetMasterListEntry* entry, uint32_t realm, uint32_t timeoutSeconds);
  void timer(ose::SIGNAL* sig);
  void report(ose::SIGNAL* control);
  shcstub::Kept kept_;
};

void ShcLayerFour::HandleSignal() {
  for (;;) {
    ose::SIGNAL* sig = shc_probeReceive(probeType);
    if (!sig) continue;
    ose::PROCESS from = ose::sender(&sig);
    switch (ose::sig_no(sig)) {
      case shcsig::kProbeTimer:
        timer(sig);
        continue;
      case shcsig::kProbeConfig:
        kept_.keep(sig);
        shc_HandleConfigMessage(sig);
        continue;
      case shcsig::kActivityReport:
        shc_HandleActivityUpdateReport(sig);
        break;
      case shcsig::kRealmMasterDeath:
        if (from != realmMasterProcId) break;
        ose::free_buf(&sig);
        return;
      case shcsig::kProbeSuspend:
      case shcsig::kProbeResume:
        suspended = ose::sig_no(sig) == shcsig::kProbeSuspend;
        ose::send(&sig, from);
        continue;
      case shcsig::kProbeAbort:
        suspended = 1;
        kept_.keep(sig);
        break;
      case shcstub::kReport:
      case shcstub::kReportScript:
        report(sig);
        break;
      case shcstub::kDie:
        ose::free_buf(&sig);
        return;
      case shcstub::kKept:
        kept_.answer(&sig, ose::get_envp(ose::current_process(), kShcResultsVar), suspended);
        continue;
      case shcstub::kLog:
        kept_.answerLog(&sig);
        continue;
      default:
        kept_.keep(sig);
        break;
    }
    ose::free_buf(&sig);
  }
}

// 3076: +44 service group, +48 interval; the timer takes the signal back.
void ShcLayerFour::timer(ose::SIGNAL* sig) {
  if (ose::sigsize(&sig) < 52) {
    ose::free_buf(&sig);
    return;
  }
  const uint32_t group = ose::wire::get32(sig, 44), interval = ose::wire::get32(sig, 48);
  FastConfigureProbeTimer(sig);
  if (suspended) return;
  if (CheckForPassiveProbe(group, 1) == 1)
    RunPassiveProbe(group);
  else
    Run(group, interval);
}

void ShcLayerFour::Run(unsigned int serviceGroup, unsigned int) {
  ShcProbeTargetMasterListEntry* e = LookupProbeTargetMasterListEntry(serviceGroup);
  if (!e || !e->profile) return;
  const uint32_t timeout = e->profile->word(HealthCheckConfigRecord::kTimeout);
  const uint32_t runs = shc_CountRealms(serviceGroup);
  for (uint32_t index = 1; index <= runs; ++index) {
    const uint32_t realm = shc_SetRealmIndex(serviceGroup, index);
    if (index == 1) {
      // The profile decides each cycle's pass-through.
      for (ShcProbeTarget* t = e->shcProbeTargetListHead; t; t = t->next) {
        t->status = 0;
        t->latency = 0;
        shc_Init_ProbeTarget_PassThru(t, e->profile);
      }
    }
    if (realm) RunRealm(e, realm, timeout ? timeout : 1);
  }
  GatherProbeData(serviceGroup);
  firstCycle = 0;
}

// All connects of the realm are under way before the first is checked, so
// the realm's targets share one deadline.
void ShcLayerFour::RunRealm(ShcProbeTargetMasterListEntry* e, uint32_t realm, uint32_t timeoutSeconds) {
  ShcProbeTarget* head = e->shcProbeTargetListHead;
  probeCount = 0;
  const uint32_t issued = shcGetEpochTime();
  for (ShcProbeTarget* t = shc_GetRealmTarget(head, realm); t; t = shc_GetRealmTarget(t->next, realm)) {
    t->issueTime = issued;
    if (InitiateConnection(t)) {
      ++probeCount;
      continue;
    }
    // No socket layer: the realm's other targets would each spend their
    // socket attempts in vain; they are not good this cycle either.
    const SOCK_ENV* env = sockEnv(realm);
    if (!env || !env->sockPid) break;
  }
  const uint64_t deadline = ose::get_milliseconds() + uint64_t{timeoutSeconds} * 1000;
  for (ShcProbeTarget* t = shc_GetRealmTarget(head, realm); t && probeCount; t = shc_GetRealmTarget(t->next, realm)) {
    if (t->status != 3) continue;
    const uint64_t now = ose::get_milliseconds();
    const uint32_t left = now < deadline ? static_cast<uint32_t>((deadline - now + 999) / 1000) : 0;
    ValidateConnection(t, left, 1);
    --probeCount;
  }
}

// A test's report: goes to whatever process the environment names now.
void ShcLayerFour::report(ose::SIGNAL* control) {
  const uint32_t group = ose::sigsize(&control) >= 8 ? ose::wire::get32(control, 4) : 0;
  resultsProcId = ose::get_envp(ose::current_process(), kShcResultsVar);
  if (!resultsProcId) return;
  ose::SIGNAL* r;
  if (ose::sig_no(control) == shcstub::kReport) {
    r = SHC_SIGALLOC_ZERO(shcstub::kReportSize, shcrm::kProbeResults);
    if (r) ose::wire::put32(r, shcstub::kReportGroup, group);
  } else {
    r = SHC_SIGALLOC_ZERO(shcrm::kScriptErrorSize, shcrm::kScriptError);
    if (r) {
      ose::wire::put32(r, shcstub::kScriptGroup, group);
      ose::wire::putstr(r, shcstub::kScriptText, 256, "script failed");
    }
  }
  if (r) ose::send(&r, resultsProcId);
}

}  // namespace

void shcLayerFourEntry() {
  ShcLayerFour probe;
  // Without a realm master the process has nobody to serve: the object's end ends it.
  if (probe.Initialize()) probe.HandleSignal();
}
