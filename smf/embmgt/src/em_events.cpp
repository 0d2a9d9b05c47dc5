// The agent's events (facility 0x29); the first argument of each is the
// process name.
#include "embmgt/em_events.h"

using evt::string;
using evt::value;

namespace {
constexpr EventArg name_pid[] = {string(80, 25), value(108, 4)};
constexpr EventArg name_only[] = {string(80, 25)};
constexpr EventArg name_unprinted[] = {string(80, 32, false)};
constexpr EventArg mismatch[] = {string(80, 25), string(105, 25), value(132, 4), value(136, 4)};
constexpr EventArg tableid[] = {string(80, 25), value(108, 4), string(112, 25)};
constexpr EventArg init_done[] = {string(80, 25), string(105, 128)};
constexpr EventArg regerror[] = {string(80, 25), string(105, 128), value(236, 4)};
constexpr EventArg resource[] = {string(80, 25), value(108, 4), string(112, 25), string(137, 25)};
constexpr EventArg oper_err[] = {string(80, 25), value(108, 4), value(112, 4), string(116, 64)};
constexpr EventArg unmarshall[] = {string(80, 25), value(108, 4), string(112, 64)};
constexpr EventArg row_duration[] = {string(80, 25), string(105, 128), value(236, 4), value(240, 4), string(244, 32)};
constexpr EventArg table_duration[] = {string(80, 25), string(105, 128), value(233, 1), value(236, 4), value(240, 4)};

template <size_t N>
constexpr EventRecord rec(uint32_t id, uint32_t size, uint32_t severity, const char* format, const EventArg (&args)[N]) {
  return EventRecord{id, size, 0, severity, format, static_cast<uint32_t>(N), args};
}
}  // namespace

const EventRecord embmgtevt_dup_hunt_sig =
    rec(0x290000, 112, 3, "[%s] Duplicate SMF_HUNT_SIG received from 0x%x", name_pid);
const EventRecord embmgtevt_attached = rec(0x290001, 112, 7, "[%s] Found embedded management broker 0x%x", name_pid);
const EventRecord embmgtevt_detached = rec(0x290002, 112, 3, "[%s] Lost connection to broker 0x%x", name_pid);
const EventRecord embmgtevt_sig_vers_mismatch =
    rec(0x290003, 144, 2, "[%s] Mismatched %s signal version - expected %x, got %x", mismatch);
const EventRecord embmgtevt_reqid_mismatch =
    rec(0x290004, 144, 3, "[%s] Mismatched request id for %s signal - expected %x, got %x", mismatch);
const EventRecord embmgtevt_tableid_mismatch = rec(0x290005, 144, 3, "[%s] Invalid table id %d in %s signal", tableid);
const EventRecord embmgtevt_init_done_sig_sent =
    rec(0x290006, 240, 7, "[%s] Init done signal sent after replaying table %s", init_done);
const EventRecord embmgtevt_premature_cleanup =
    rec(0x290007, 112, 7, "[%s] Library cleanup called before de-registering tables", name_only);
const EventRecord embmgtevt_cleanup = rec(0x290008, 112, 7, "[%s] Library cleanup called", name_only);
const EventRecord embmgtevt_regerror = rec(0x290009, 240, 3, "[%s] Failed registering for %s with error %d", regerror);
const EventRecord embmgtevt_resourcelimit = rec(0x29000A, 168, 3, "[%s] Allocation of %d %s of %s failed", resource);
const EventRecord embmgtevt_table_oper_err = rec(
    0x29000B, 184, 7, "[%s] Application returned error %d for signal 0x%X on table %s during replay or observer signal",
    oper_err);
const EventRecord embmgtevt_unmarshall_err =
    rec(0x29000C, 176, 3, "[%s] Failed unmarshalling signal 0x%X on table %s", unmarshall);
const EventRecord embmgtevt_unexpected_pushmsg_state =
    rec(0x29000D, 112, 7, "[%s] Found an existing pushmessage cookie for management pid %x", name_pid);
const EventRecord embmgtevt_registering_tables = rec(0x29000E, 112, 7, nullptr, name_unprinted);
const EventRecord embmgtevt_replaying_tables = rec(0x29000F, 112, 7, nullptr, name_unprinted);
const EventRecord embmgtevt_replay_done = rec(0x290010, 112, 7, nullptr, name_unprinted);
const EventRecord embmgtevt_row_replay_duration =
    rec(0x290012, 280, 6, "%s STARTUP_PROFILING %s R %lu %lu %s", row_duration);
const EventRecord embmgtevt_table_replay_duration =
    rec(0x290013, 248, 6, "%s STARTUP_PROFILING %s %c %lu %lu", table_duration);
const EventRecord embmgtevt_unhandled_signal = rec(
    0x290014, 112, 3, "[%s] Unhandled signal 0x%X recieved while waiting for a response from SMFBroker", name_pid);
