// The probe processes' stand-in, one entry per type on the probe base: it
// attaches to its realm master, keeps what it is sent, returns 3107 and
// 3108, keeps 3106, reports when a test tells it and ends on 3078.
#include "shcrm/probe_process.h"

#include <cstring>

#include "ose/wire.h"
#include "shc/shc_alloc.h"
#include "shc/shc_probe.h"
#include "shc/shc_util.h"
#include "shcrm/signals.h"
#include "stand_in.h"

namespace {

class StandInProbe : public ShcProbe {
 public:
  explicit StandInProbe(uint32_t type) {
    probeType = type;
    shcCalculateDebugProcessName(0, debugProcessName, sizeof debugProcessName);
  }
  uint32_t Initialize() override {
    ose::PROCESS self = ose::current_process();
    kept_.atStart(ose::get_envp(self, kShcRealmMasterVar), ose::get_envp(self, kShcResultsVar),
                  ose::get_envp(self, kShcL3ReceiveVar));
    return ShcProbe::Initialize();
  }
  void HandleSignal() override {
    for (;;) {
      ose::SIGNAL* sig = shc_probeReceive(probeType);
      if (!sig) continue;
      ose::PROCESS from = ose::sender(&sig);
      switch (ose::sig_no(sig)) {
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

 private:
  // The report goes to whatever process the environment names now.
  void report(ose::SIGNAL* control) {
    uint32_t group = ose::sigsize(&control) >= 8 ? ose::wire::get32(control, 4) : 0;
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
  shcstub::Kept kept_;
};

template <uint32_t Type>
void probeEntry() {
  StandInProbe probe(Type);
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
