// Event records, the event signal 0x505 and the format registration 0x305;
// the genevent family that raises events, the module's early-event queue and
// its event credit; the registration of event formats with the log manager.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "ose/ose.h"

extern "C" {

// Argument descriptor: word 1 holds the kind in bits 31-29 and the slot's byte
// offset in bits 28-0; word 2 the slot's size.
struct EventArg {
  uint32_t kind_offset;
  uint32_t size;
};

// The static description of one event.
struct EventRecord {
  uint32_t id;  // facility in bits 31-16
  uint32_t size;  // of the event signal: 80 bytes of fixed part, then the argument area
  uint32_t reserved;
  uint32_t severity;  // 0 emergency .. 7 debug
  const char* format;  // null: not loggable
  uint32_t argc;
  const EventArg* args;
};

// An event-definition unit's list: the link to the next unit's list and its
// records, ended by a null pointer.
struct EventRecordUnit {
  const EventRecordUnit* link;
  const EventRecord* const* records;
};

// Head of every unit's list; each unit puts its list in front before main runs.
extern const EventRecordUnit* EventRecordList;

using em_Ack = uint32_t;

// One 32-bit argument per descriptor of the record, in descriptor order: an
// integer for a value, a NUL-terminated text for a string, an address for a
// block. Subscriber and realm not given come from the calling process's
// DIZE_SUBSCRIBER and DIZE_REALM (low 8 bits; 0 when absent). 1 when the event
// was sent, queued or dropped by the filters; 0 when it was lost (no memory,
// or the event manager went away while the caller waited for credit). A
// caller other than the management process may block for credit.
int genevent(const EventRecord* rec, ...);
int genevent_s(const EventRecord* rec, unsigned subscriber, ...);
int genevent_r(const EventRecord* rec, unsigned realm, ...);
int genevent_sr(const EventRecord* rec, uint8_t subscriber, unsigned realm, ...);
int genevent_ack(em_Ack ack, const EventRecord* rec, ...);
int genevent_s_ack(em_Ack ack, const EventRecord* rec, unsigned subscriber, ...);
int genevent_r_ack(em_Ack ack, const EventRecord* rec, unsigned realm, ...);
int genevent_sr_ack(em_Ack ack, const EventRecord* rec, uint8_t subscriber, unsigned realm, ...);
int vgenevent(const EventRecord* rec, va_list args);
int vgenevent_s(const EventRecord* rec, uint8_t subscriber, va_list args);
int vgenevent_r(const EventRecord* rec, uint8_t realm, va_list args);
int vgenevent_sr(const EventRecord* rec, uint8_t subscriber, uint8_t realm, va_list args);
int vgenevent_ack(em_Ack ack, const EventRecord* rec, va_list args);
int vgenevent_s_ack(em_Ack ack, const EventRecord* rec, uint8_t subscriber, va_list args);
int vgenevent_r_ack(em_Ack ack, const EventRecord* rec, uint8_t realm, va_list args);
int vgenevent_sr_ack(em_Ack ack, const EventRecord* rec, uint8_t subscriber, uint8_t realm, va_list args);

}  // extern "C"

// The fixed part of an event signal as bytes at offsets (big-endian).
struct evt_Basic;
inline evt_Basic* evt_basic(void* p) { return static_cast<evt_Basic*>(p); }

namespace evt {

constexpr uint32_t kPrinted = 0x80000000;
constexpr uint32_t kValue = 0x00000000;
constexpr uint32_t kString = 0x20000000;
constexpr uint32_t kBlock = 0x40000000;
constexpr uint32_t kOffsetMask = 0x1FFFFFFF;
constexpr uint32_t kMaxPrinted = 20;  // entries of the registration tables

constexpr uint32_t kEventSignal = 0x505;
constexpr uint32_t kFormatRegistration = 0x305, kFormatTaken = 0x306;
constexpr uint32_t kLogMgrHello = 0x200, kLogMgrGone = 0x201;
constexpr uint32_t kEvtMgrHello = 0x50B, kEvtMgrGone = 0x50C;
constexpr uint32_t kCreditRequest = 0x1828, kCreditReply = 0x1829;
constexpr uint32_t kFilterReplayDone = 0xA19;

// Event signal fields.
constexpr uint32_t kFixedSize = 80;
constexpr size_t kId = 12, kMask = 16, kSubscriber = 24, kRealm = 25, kVersion = 28, kLoggable = 32,
                 kSeverity = 36, kAck = 40, kNode = 44, kPid = 48, kTime = 72;
constexpr uint32_t kFormatVersion = 2;
constexpr uint32_t kNoSeverity = 0xFFFFFFFF;

// Format registration fields; the signal is 192 bytes plus the format's length.
constexpr size_t kRegAck = 8, kRegId = 12, kRegSeverity = 20, kRegOffsets = 24, kRegSizes = 104, kRegLength = 184,
                 kRegFormat = 188;
constexpr uint32_t kRegFixedSize = 192;

constexpr uint32_t kCredits = 32, kCreditLow = 16, kCreditGrant = 16;
// Early events kept while the module may not send: enough for a start-up.
constexpr size_t kEarlyEventBound = 1024;

constexpr EventArg value(uint32_t offset, uint32_t size, bool printed = true) {
  return {(printed ? kPrinted : 0) | kValue | offset, size};
}
constexpr EventArg string(uint32_t offset, uint32_t size, bool printed = true) {
  return {(printed ? kPrinted : 0) | kString | offset, size};
}
constexpr EventArg block(uint32_t offset, uint32_t size, bool printed = false) {
  return {(printed ? kPrinted : 0) | kBlock | offset, size};
}

// Records in their static form; a record without a format is not loggable.
template <size_t N>
constexpr EventRecord record(uint32_t id, uint32_t size, uint32_t severity, const char* format,
                             const EventArg (&args)[N]) {
  return EventRecord{id, size, 0, severity, format, static_cast<uint32_t>(N), args};
}
constexpr EventRecord record(uint32_t id, uint32_t size, uint32_t severity, const char* format) {
  return EventRecord{id, size, 0, severity, format, 0, nullptr};
}

// Puts a unit's list in front of EventRecordList. Only static constructors
// call it, before main runs.
bool register_unit(EventRecordUnit* unit);

}  // namespace evt

// Defines an event-definition unit named `name` over its records (addresses)
// and puts it on the module-wide list before main runs.
#define EVENT_RECORD_UNIT(name, ...)                                                   \
  namespace {                                                                          \
  const EventRecord* const name##_records[] = {__VA_ARGS__, nullptr};                  \
  EventRecordUnit name##_unit = {nullptr, name##_records};                             \
  [[maybe_unused]] const bool name##_registered = evt::register_unit(&name##_unit);    \
  }

// Writes the fixed part of an event (mask 0): the time from the emulated
// calendar clock, the record's id, loggable and severity, the subscriber,
// realm, acknowledgement mode, the calling process and the node address.
void evt_util_add_fixed_data(evt_Basic* e, const EventRecord* rec, em_Ack ack, uint8_t subscriber, uint8_t realm);
// Copies one 32-bit argument per descriptor into its slot: a value's low bytes
// big-endian, a string cut to the slot's size - 1 and terminated, a block's
// bytes. A descriptor whose slot lies outside the record's size writes nothing.
void evt_util_add_variable_data(evt_Basic* e, const EventRecord* rec, va_list* args);
// The format registration of a record (192 + format length bytes, through
// nalloc); null when the record has no format or no buffer can be had.
ose::SIGNAL* evt_build_format_registration(const EventRecord* rec, bool acknowledge);

// ---- module-wide event state ----------------------------------------------------------

// One queued event: the image of the signal as it would have been sent,
// without its number and with mask 0.
struct SavedEvent {
  uint32_t size = 0;
  std::vector<uint8_t> bytes;
};

// The event state one load module shares among its processes. Processes run
// one at a time and switch only inside operating-system calls, so the queue's
// list operations, which make none, are never interleaved.
struct ModuleEvents {
  std::deque<SavedEvent> pending_events;  // the early-event queue, oldest first
  uint32_t dropped = 0;  // oldest events given up since the queue last drained
  // Events that never reached an event manager (no buffer, or none left to
  // take them), reported once one is sent again.
  uint32_t lost = 0;
  bool reporting_lost = false;

  bool enable_event_pacing = false;
  ose::SEMAPHORE* fc_sem = nullptr;  // created on first use with 32 credits
  // The one credit-request signal, owned by the management process while
  // held; null while the request is with the event manager.
  std::atomic<ose::SIGNAL*> fc_ack_sig{nullptr};

  ModuleEvents() = default;
  ~ModuleEvents();
  ModuleEvents(const ModuleEvents&) = delete;
  ModuleEvents& operator=(const ModuleEvents&) = delete;
};

// Sends the queued events when the module is ready (management process).
void send_saved_early_events();
// For a caller that holds a finished event signal: while the event manager is
// unknown or the filter tables are not replayed a copy is queued (1), else
// nothing is done (0); 0 also when no memory is left. The caller keeps sig.
int dize_evt_save_early_event(ose::SIGNAL* sig);
// Runs the filters on a finished event signal's id, subscriber, realm and
// severity; whether any profile passed, and the mask of those that did.
bool filter_event_sig(ose::SIGNAL* sig, uint64_t& mask);
// The filters on one event's words; every event passes while the module has
// no filter profile (mask all ones). The profiles are in dizemgt/filters.h.
bool filter_event(uint32_t id, uint8_t subscriber, uint8_t realm, uint32_t severity, uint64_t& mask);

// Event credit, run by the management process.
void dize_init_events();   // event manager arrived
void dize_reset_events();  // event manager gone: 16 credits wake waiting senders
void dize_handle_fc_ack(ose::SIGNAL** sig);  // 0x1829; keeps the buffer
// The management process's start: a request signal of a dead predecessor went
// with its buffers.
void dize_events_mgmt_start();

// ---- log-manager and event-manager registration ------------------------------------------

void dize_subscribe_logmgr(uint32_t ezns);
void dize_subscribe_evtmgr(uint32_t ezns);
// Five attempts, 1000 ms apart; then an assertion failure stops the module.
void dize_subscribe(uint32_t ezns, const char* name, uint32_t helloSignal);
void addcb(const char* path, const char* service, uint32_t helloSignal);
void rmcb(const char* path, const char* service, uint32_t helloSignal);
// Registers every loggable record with the current log manager, then after
// 1000 ms marks the formats registered and flushes the early-event queue.
void dize_register_events();
void dize_register_event(ose::PROCESS logmgr, const EventRecord* rec);
// The management process's steps for the manager signals; true when the
// signal was one of them. A buffer still in *sig is the caller's to free.
bool dize_event_signal(ose::SIGNAL** sig);
