// The log manager and the event manager as the management process follows
// them: found through the name service, watched for death, the event formats
// registered with each log manager that comes up, event credit started with
// each event manager.
#include <cstring>
#include <string>

#include "loadmod/dize.h"
#include "loadmod/tables.h"
#include "utils/dbgprintf.h"
#include "utils/ezns.h"

namespace {

constexpr int kSubscribeAttempts = 5;
constexpr ose::OSTIME kSubscribeRetryMs = 1000;
constexpr ose::OSTIME kRegisteredPauseMs = 1000;

}  // namespace

void dize_subscribe(uint32_t ezns, const char* name, uint32_t helloSignal) {
  for (int attempt = 1;; ++attempt) {
    if (ezns_SubscribeName(ezns, name, addcb, rmcb, helloSignal) == EZNS_OK) return;
    OSE_ASSERT(attempt < kSubscribeAttempts);
    ose::delay(kSubscribeRetryMs);
  }
}

void dize_subscribe_logmgr(uint32_t ezns) {
  dize_ctx()->dize_logmgr_pid = 0;
  dize_subscribe(ezns, "sysLogger", evt::kLogMgrHello);
}

void dize_subscribe_evtmgr(uint32_t ezns) {
  dize_ctx()->dize_evtmgr_pid = 0;
  dize_subscribe(ezns, "eventMgrService", evt::kEvtMgrHello);
}

// The service's process carries the name without the card's namespace suffix;
// the hunt's signal comes back from it, now or once it exists.
void addcb(const char*, const char* service, uint32_t helloSignal) {
  std::string name = service ? service : "";
  zorl_strip_namespace(name.data());
  name.resize(strlen(name.c_str()));
  ose::SIGNAL* hello = nalloc(4, helloSignal);
  if (!hello) return;
  ose::hunt(name.c_str(), 0, nullptr, &hello);
  if (hello) ose::free_buf(&hello);
}

// Departures are seen through the attach of each manager.
void rmcb(const char*, const char*, uint32_t) {}

void dize_register_event(ose::PROCESS logmgr, const EventRecord* rec) {
  ModuleContext* ctx = dize_ctx();
  if (!rec->format) {
    dbgprintf_stub("dize_evt: not registering event 0x%x (not loggable)\n", rec->id);
    return;
  }
  dbgprintf_stub("dize_evt: registering event 0x%x\n", rec->id);
  bool ack = !ctx->dize_disable_format_pacing;
  ose::SIGNAL* reg = evt_build_format_registration(rec, ack);
  if (!reg) return;
  ose::send(&reg, logmgr);
  if (!ack) return;
  // Every other signal waits in the queue until the walk is over.
  static const ose::SIGSELECT taken_or_gone[] = {2, evt::kFormatTaken, evt::kLogMgrGone};
  ose::SIGNAL* answer = ose::receive(taken_or_gone);
  if (ose::sig_no(answer) == evt::kLogMgrGone) ctx->dize_logmgr_pid = 0;
  ose::free_buf(&answer);
}

void dize_register_events() {
  ModuleContext* ctx = dize_ctx();
  for (const EventRecordUnit* u = EventRecordList; u; u = u->link) {
    for (const EventRecord* const* r = u->records; *r; ++r) {
      if (!ctx->dize_logmgr_pid) return;
      dize_register_event(ctx->dize_logmgr_pid, *r);
    }
  }
  ose::delay(kRegisteredPauseMs);
  ctx->events_registered = 1;
  send_saved_early_events();
}

bool dize_event_signal(ose::SIGNAL** sig) {
  ModuleContext* ctx = dize_ctx();
  ose::SIGNAL* s = *sig;
  switch (ose::sig_no(s)) {
    case evt::kLogMgrHello:
      ctx->dize_logmgr_pid = ose::sender(sig);
      ose::set_sig_no(s, evt::kLogMgrGone);
      ose::attach(sig, ctx->dize_logmgr_pid);
      dize_register_events();
      return true;
    case evt::kLogMgrGone:
      ctx->dize_logmgr_pid = 0;
      return true;
    case evt::kEvtMgrHello:
      ose::set_sig_no(s, evt::kEvtMgrGone);
      ctx->dize_evtmgr_pid = ose::sender(sig);
      ose::attach(sig, ctx->dize_evtmgr_pid);
      dize_init_events();
      return true;
    case evt::kEvtMgrGone:
      ctx->dize_evtmgr_pid = 0;
      dize_reset_events();
      return true;
    case evt::kCreditReply:
      dize_handle_fc_ack(sig);
      return true;
    case evt::kFilterReplayDone:
      if (const ManagementTables* t = dize_tables()) t->replayed();
      ctx->filter_tables_replayed = 1;
      send_saved_early_events();
      return true;
    default:
      return false;
  }
}
