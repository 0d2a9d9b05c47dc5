// Raising events: event signals built from records and sent straight to the
// event manager once the module is ready, the early-event queue until then,
// and the event credit that paces senders while the event manager is remote.
#include <cstring>
#include <utility>

#include "loadmod/dize.h"
#include "ose/wire.h"
#include "utils/dbgprintf.h"

using ose::wire::get32;
using ose::wire::get8;

namespace {

bool module_ready(const ModuleContext* ctx) {
  return ctx->dize_evtmgr_pid && ctx->events_registered && ctx->filter_tables_replayed &&
         ctx->default_filters_created;
}

ose::SEMAPHORE* credit_sem(ModuleEvents& ev) {
  if (!ev.fc_sem) ev.fc_sem = ose::create_sem(static_cast<ose::OSSEMVAL>(evt::kCredits));
  return ev.fc_sem;
}

// Appends at the tail; past the bound the oldest entry gives way and is
// counted, so that a manager that never comes up cannot use up memory.
void queue_event(ModuleEvents& ev, SavedEvent&& e) {
  if (ev.pending_events.size() >= evt::kEarlyEventBound) {
    ev.pending_events.pop_front();
    ++ev.dropped;
  }
  ev.pending_events.push_back(std::move(e));
}

// A known event manager that still lives: its death notice may still wait in
// the management process's queue, and a signal sent to it now would vanish.
bool alive(ose::PROCESS pid) {
  if (!pid) return false;
  ose::PROCESS_TYPE t = ose::get_ptype(pid);
  return t != ose::OS_ZOOMBIE && t != ose::OS_ILLEGAL;
}

int lose(ModuleEvents& ev) {
  ++ev.lost;
  return 0;
}

// The report counts itself when it is lost too, and is made again later.
void report_lost(ModuleEvents& ev) {
  if (!ev.lost || ev.reporting_lost) return;
  ev.reporting_lost = true;
  uint32_t n = ev.lost;
  if (genevent(&amcpevt_events_lost, n)) ev.lost -= n;
  ev.reporting_lost = false;
}

// 1 when the caller may send. A sender other than the management process
// takes a credit, waiting for one, and the one that finds fewer than 16 left
// sends the request for more.
int fc_get_credit(ose::PROCESS evtmgr) {
  ModuleContext* ctx = dize_ctx();
  ModuleEvents& ev = ctx->events;
  if (!ev.enable_event_pacing) return 1;
  ose::PROCESS me = ose::current_process();
  if (me == ctx->dize_pid || !evtmgr) return evtmgr != 0;
  ose::SEMAPHORE* sem = credit_sem(ev);
  ose::wait_sem(sem);
  // A dead management process's request went with its buffers; its successor
  // holds a new one.
  if (ose::get_sem(sem) < static_cast<ose::OSSEMVAL>(evt::kCreditLow) && alive(ctx->dize_pid)) {
    // Test and take in one step: two senders must never both send it.
    if (ose::SIGNAL* req = ev.fc_ack_sig.exchange(nullptr)) {
      ose::set_sig_no(req, evt::kCreditRequest);
      ose::restore(req);
      // The reply goes to the management process, which holds the request again.
      if (ose::PROCESS to = ctx->dize_evtmgr_pid) ose::send_w_s(&req, ctx->dize_pid, to);
      else ose::free_buf(&req);  // gone meanwhile: its next arrival makes a new one
    }
  }
  return ctx->dize_evtmgr_pid != 0;
}

void fc_add_credit() {
  ose::SEMAPHORE* sem = credit_sem(dize_ctx()->events);
  for (uint32_t i = 0; i < evt::kCreditGrant; ++i) ose::signal_sem(sem);
}

uint8_t env_byte(const char* name) {
  return static_cast<uint8_t>(ose::get_envp(ose::current_process(), name));
}

// A finished event signal's image, queued: its first word is not kept and its
// mask is computed again at the flush.
void queue_signal(ModuleEvents& ev, ose::SIGNAL* sig, uint32_t size) {
  SavedEvent e;
  e.size = size;
  e.bytes.assign(ose::bytes(sig), ose::bytes(sig) + size);
  memset(e.bytes.data(), 0, 4);
  ose::wire::put64(e.bytes.data(), evt::kMask, 0);
  queue_event(ev, std::move(e));
}

int save_early_event(ModuleContext* ctx, em_Ack ack, const EventRecord* rec, uint8_t subscriber, uint8_t realm,
                     va_list* args) {
  SavedEvent e;
  e.size = rec->size;
  e.bytes.assign(rec->size, 0);
  evt_Basic* image = evt_basic(e.bytes.data());
  evt_util_add_fixed_data(image, rec, ack, subscriber, realm);
  evt_util_add_variable_data(image, rec, args);
  queue_event(ctx->events, std::move(e));
  return 1;
}

int internal_genevent(em_Ack ack, const EventRecord* rec, uint8_t subscriber, uint8_t realm, va_list* args) {
  ModuleContext* ctx = dize_ctx();
  if (!ctx || !rec || rec->size < evt::kFixedSize) return 0;
  if (!module_ready(ctx)) return save_early_event(ctx, ack, rec, subscriber, realm, args);
  uint64_t mask = 0;
  if (rec->format && !filter_event(rec->id, subscriber, realm, rec->severity, mask)) return 1;
  if (!fc_get_credit(ctx->dize_evtmgr_pid)) return lose(ctx->events);
  ose::SIGNAL* sig = nalloc(rec->size, evt::kEventSignal);
  if (!sig) return lose(ctx->events);
  evt_Basic* e = evt_basic(ose::bytes(sig));
  evt_util_add_fixed_data(e, rec, ack, subscriber, realm);
  ose::wire::put64(e, evt::kMask, mask);
  evt_util_add_variable_data(e, rec, args);
  dbgprintf_stub("genevent: process 0x%x is sending event 0x%x\n", ose::current_process(), rec->id);
  ose::PROCESS to = ctx->dize_evtmgr_pid;
  if (!to) {
    ose::free_buf(&sig);
    return lose(ctx->events);
  }
  if (!alive(to)) {
    // Gone, and the management process has not seen it yet: the event waits
    // for the next flush, as events raised once it has seen it do.
    queue_signal(ctx->events, sig, rec->size);
    ose::free_buf(&sig);
    return 1;
  }
  ose::send(&sig, to);
  report_lost(ctx->events);
  return 1;
}

int vgen(em_Ack ack, const EventRecord* rec, uint8_t subscriber, uint8_t realm, va_list args) {
  va_list a;
  va_copy(a, args);
  int r = internal_genevent(ack, rec, subscriber, realm, &a);
  va_end(a);
  return r;
}

}  // namespace

ModuleEvents::~ModuleEvents() {
  // The held request went with the management process's buffers.
  if (fc_sem) ose::kill_sem(fc_sem);
}

bool filter_event_sig(ose::SIGNAL* sig, uint64_t& mask) {
  if (ose::sigsize(&sig) < evt::kSeverity + 4) {
    mask = 0;
    return false;
  }
  return filter_event(get32(sig, evt::kId), get8(sig, evt::kSubscriber), get8(sig, evt::kRealm),
                      get32(sig, evt::kSeverity), mask);
}

void send_saved_early_events() {
  ModuleContext* ctx = dize_ctx();
  if (!ctx || !module_ready(ctx)) return;
  ModuleEvents& ev = ctx->events;
  if (ev.pending_events.empty() && !ev.dropped && !ev.lost) return;
  dbgprintf_stub("dize_evt: total queued events = %d\n", static_cast<int>(ev.pending_events.size()));
  while (!ev.pending_events.empty()) {
    if (!fc_get_credit(ctx->dize_evtmgr_pid)) return;
    // Dead, its notice not handled yet: the rest waits for the next flush.
    if (!alive(ctx->dize_evtmgr_pid)) return;
    // Off the queue before anything that can let another process run.
    SavedEvent e = std::move(ev.pending_events.front());
    ev.pending_events.pop_front();
    const uint8_t* b = e.bytes.data();
    uint64_t mask = 0;
    if (!filter_event(get32(b, evt::kId), get8(b, evt::kSubscriber), get8(b, evt::kRealm),
                      get32(b, evt::kSeverity), mask))
      continue;
    ose::SIGNAL* sig = nalloc(e.size, evt::kEventSignal);
    if (!sig) {
      ++ev.lost;
      continue;
    }
    memcpy(ose::bytes(sig) + 4, b + 4, e.size - 4);
    ose::wire::put64(ose::bytes(sig), evt::kMask, mask);
    dbgprintf_stub("dize_evt: sending event 0x%x, delayed by format registration or filter replay\n",
                   get32(b, evt::kId));
    ose::send(&sig, ctx->dize_evtmgr_pid);
  }
  if (uint32_t dropped = std::exchange(ev.dropped, 0)) genevent(&amcpevt_early_events_dropped, dropped);
  report_lost(ev);
}

int dize_evt_save_early_event(ose::SIGNAL* sig) {
  ModuleContext* ctx = dize_ctx();
  if (!ctx || !sig) return 0;
  if (ctx->dize_evtmgr_pid && ctx->filter_tables_replayed) return 0;
  uint32_t size = ose::sigsize(&sig);
  if (size < evt::kFixedSize) return 0;
  queue_signal(ctx->events, sig, size);
  return 1;
}

void dize_init_events() {
  ModuleContext* ctx = dize_ctx();
  ModuleEvents& ev = ctx->events;
  ev.enable_event_pacing = false;
  if (ose::PCB* pcb = ose::get_pcb(ctx->dize_evtmgr_pid)) {
    ev.enable_event_pacing = pcb->type == ose::OS_PHANTOM;
    ose::SIGNAL* s = reinterpret_cast<ose::SIGNAL*>(pcb);
    ose::free_buf(&s);
  }
  if (ev.enable_event_pacing && !ctx->dize_pid) ev.enable_event_pacing = false;
  if (!ev.enable_event_pacing) return;
  ose::SEMAPHORE* sem = credit_sem(ev);
  for (ose::OSSEMVAL n = ose::get_sem(sem); n < static_cast<ose::OSSEMVAL>(evt::kCredits); ++n) ose::signal_sem(sem);
  if (!ev.fc_ack_sig.load()) ev.fc_ack_sig.store(ose::alloc(4, evt::kCreditRequest));
}

void dize_reset_events() { fc_add_credit(); }

void dize_handle_fc_ack(ose::SIGNAL** sig) {
  ModuleEvents& ev = dize_ctx()->events;
  ose::SIGNAL* s = std::exchange(*sig, nullptr);
  if (ose::SIGNAL* old = ev.fc_ack_sig.exchange(s)) ose::free_buf(&old);  // a reply nobody asked for
  fc_add_credit();
}

void dize_events_mgmt_start() {
  ModuleEvents& ev = dize_ctx()->events;
  ev.fc_ack_sig.store(nullptr);
  if (ev.enable_event_pacing) ev.fc_ack_sig.store(ose::alloc(4, evt::kCreditRequest));
}

extern "C" {

// The parameter before "..." is never a uint8_t: va_start after a parameter
// that is promoted when passed is undefined behaviour. Only its low byte counts.
#define GENEVENT_BODY(ACK, SUB, REALM, LAST)                                  \
  va_list args;                                                               \
  va_start(args, LAST);                                                       \
  int r = internal_genevent(ACK, rec, static_cast<uint8_t>(SUB),              \
                            static_cast<uint8_t>(REALM), &args);              \
  va_end(args);                                                               \
  return r

int genevent(const EventRecord* rec, ...) {
  GENEVENT_BODY(0, env_byte("DIZE_SUBSCRIBER"), env_byte("DIZE_REALM"), rec);
}
int genevent_s(const EventRecord* rec, unsigned subscriber, ...) {
  GENEVENT_BODY(0, subscriber, env_byte("DIZE_REALM"), subscriber);
}
int genevent_r(const EventRecord* rec, unsigned realm, ...) {
  GENEVENT_BODY(0, env_byte("DIZE_SUBSCRIBER"), realm, realm);
}
int genevent_sr(const EventRecord* rec, uint8_t subscriber, unsigned realm, ...) {
  GENEVENT_BODY(0, subscriber, realm, realm);
}
int genevent_ack(em_Ack ack, const EventRecord* rec, ...) {
  GENEVENT_BODY(ack, env_byte("DIZE_SUBSCRIBER"), env_byte("DIZE_REALM"), rec);
}
int genevent_s_ack(em_Ack ack, const EventRecord* rec, unsigned subscriber, ...) {
  GENEVENT_BODY(ack, subscriber, env_byte("DIZE_REALM"), subscriber);
}
int genevent_r_ack(em_Ack ack, const EventRecord* rec, unsigned realm, ...) {
  GENEVENT_BODY(ack, env_byte("DIZE_SUBSCRIBER"), realm, realm);
}
int genevent_sr_ack(em_Ack ack, const EventRecord* rec, uint8_t subscriber, unsigned realm, ...) {
  GENEVENT_BODY(ack, subscriber, realm, realm);
}
#undef GENEVENT_BODY

int vgenevent(const EventRecord* rec, va_list args) {
  return vgen(0, rec, env_byte("DIZE_SUBSCRIBER"), env_byte("DIZE_REALM"), args);
}
int vgenevent_s(const EventRecord* rec, uint8_t subscriber, va_list args) {
  return vgen(0, rec, subscriber, env_byte("DIZE_REALM"), args);
}
int vgenevent_r(const EventRecord* rec, uint8_t realm, va_list args) {
  return vgen(0, rec, env_byte("DIZE_SUBSCRIBER"), realm, args);
}
int vgenevent_sr(const EventRecord* rec, uint8_t subscriber, uint8_t realm, va_list args) {
  return vgen(0, rec, subscriber, realm, args);
}
int vgenevent_ack(em_Ack ack, const EventRecord* rec, va_list args) {
  return vgen(ack, rec, env_byte("DIZE_SUBSCRIBER"), env_byte("DIZE_REALM"), args);
}
int vgenevent_s_ack(em_Ack ack, const EventRecord* rec, uint8_t subscriber, va_list args) {
  return vgen(ack, rec, subscriber, env_byte("DIZE_REALM"), args);
}
int vgenevent_r_ack(em_Ack ack, const EventRecord* rec, uint8_t realm, va_list args) {
  return vgen(ack, rec, env_byte("DIZE_SUBSCRIBER"), realm, args);
}
int vgenevent_sr_ack(em_Ack ack, const EventRecord* rec, uint8_t subscriber, uint8_t realm, va_list args) {
  return vgen(ack, rec, subscriber, realm, args);
}

}  // extern "C"
