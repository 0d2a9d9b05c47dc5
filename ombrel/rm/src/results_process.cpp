// The results process's stand-in ("shcDatabase.<n>"): it watches its realm
// master, keeps the configuration messages and reports it is sent, answers
// activity requests with the time a test sets, and serves the statistics
// tables (empty until results are kept).
#include <list>

#include "embmgt/em_lib.h"
#include "ombrel/schema/shc_tables.h"
#include "ose/wire.h"
#include "shc/shc_alloc.h"
#include "shc/shc_util.h"
#include "shcrm/probe_process.h"
#include "shcrm/signals.h"
#include "stand_in.h"
#include "utils/dispatch.h"

namespace {

// 3114: +8 transaction id, +12 service group. 3115: +4 u16 0, +8 transaction
// id, +12 service group, +16 the oldest latest activity, +20 0.
constexpr uint32_t kRequestSize = 16, kTransaction = 8, kGroup = 12, kActivity = 16, kReportSize = 24;

// The statistics tables go however the process ends: they keep host memory.
struct Tables {
  ShcResultsTables t;
  em_Lib* agent;
  uint32_t dispatcher;
  ~Tables() {
    shc_releaseResultsTables(t);
    if (agent) em_Cleanup(agent);
    dispatch_Cleanup(dispatcher);
  }
};

void serve() {
  ose::PROCESS self = ose::current_process();
  ose::PROCESS realmMaster = ose::get_envp(self, kShcRealmMasterVar);
  shcstub::Kept kept;
  kept.atStart(realmMaster, 0, 0);
  if (!realmMaster) return;
  ose::SIGNAL* watch = SHC_SIGALLOC(shcrm::kSupervisionSize, shcrm::kRealmMasterDeath);
  if (watch) ose::attach(&watch, realmMaster);
  uint32_t dispatcher = 0;
  dispatch_Init(&dispatcher);
  uint32_t subscriber = shcSubscriber();
  em_Lib* agent = em_Init(dispatcher, ((subscriber << 8) & 0xFFFF), nullptr);
  // No results are kept yet: the statistics tables walk an empty list.
  const std::list<ShcRealServiceStats> none;
  Tables tables{shc_registerResultsTables(agent, [&none]() -> const std::list<ShcRealServiceStats>& { return none; }),
                agent, dispatcher};
  uint32_t activity = 0;
  for (;;) {
    ose::SIGNAL* sig = ose::receive(nullptr);
    ose::PROCESS from = ose::sender(&sig);
    uint8_t taken = 0;
    if (dispatch_DispatchSignal(dispatcher, sig, &taken) == DISPATCH_OK) {
      if (!taken) ose::free_buf(&sig);
      continue;
    }
    switch (ose::sig_no(sig)) {
      case shcrm::kRealmMasterDeath:
        if (from != realmMaster) break;
        ose::free_buf(&sig);
        return;
      case shcstub::kDie:
        ose::free_buf(&sig);
        return;
      case shcstub::kKept:
        kept.answer(&sig, 0, 0);
        continue;
      case shcstub::kLog:
        kept.answerLog(&sig);
        continue;
      case shcstub::kSetActivity:
        if (ose::sigsize(&sig) >= 8) activity = ose::wire::get32(sig, 4);
        break;
      case shcrm::kActivityRequest:
        if (ose::sigsize(&sig) >= kRequestSize) {
          ose::SIGNAL* r = SHC_SIGALLOC_ZERO(kReportSize, shcrm::kActivityReport);
          if (r) {
            ose::wire::put32(r, kTransaction, ose::wire::get32(sig, kTransaction));
            ose::wire::put32(r, kGroup, ose::wire::get32(sig, kGroup));
            ose::wire::put32(r, kActivity, activity);
            ose::send(&r, from);
          }
        }
        break;
      default:
        kept.keep(sig);
        break;
    }
    ose::free_buf(&sig);
  }
}

}  // namespace

void shcHealthCheckResultsEntry() {
  serve();
  ose::kill_proc(ose::current_process());
}
