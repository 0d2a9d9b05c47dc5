// The agent's events and the standard traps.
#include "embmgt/embmgt_events.h"

using evt::string;
using evt::value;
using evt::record;

namespace {
constexpr EventArg name_pid[] = {string(80, 25), value(108, 4)};
constexpr EventArg name_only[] = {string(80, 25)};
constexpr EventArg name_sig_two[] = {string(80, 25), string(105, 25), value(132, 4), value(136, 4)};
constexpr EventArg tableid_args[] = {string(80, 25), value(108, 4), string(112, 25)};
constexpr EventArg init_done_args[] = {string(80, 25), string(105, 128)};
constexpr EventArg regerror_args[] = {string(80, 25), string(105, 128), value(236, 4)};
constexpr EventArg resourcelimit_args[] = {string(80, 25), value(108, 4), string(112, 25), string(137, 25)};
constexpr EventArg table_oper_args[] = {string(80, 25), value(108, 4), value(112, 4), string(116, 64)};
constexpr EventArg unmarshall_args[] = {string(80, 25), value(108, 4), string(112, 64)};
constexpr EventArg table_name32[] = {string(80, 32, false)};
constexpr EventArg outofheap_args[] = {value(80, 4), value(84, 4)};
constexpr EventArg row_duration_args[] = {string(80, 25), string(105, 128), value(236, 4), value(240, 4),
                                          string(244, 32)};
constexpr EventArg table_duration_args[] = {string(80, 25), string(105, 128), value(233, 1), value(236, 4),
                                            value(240, 4)};
constexpr EventArg link_args[] = {value(80, 4, false), value(84, 4, false), value(88, 4, false)};
constexpr EventArg one_value[] = {value(80, 4, false)};
constexpr EventArg two_values[] = {value(80, 4, false), value(84, 4, false)};

// Traps have no format; their severity is carried as -1.
constexpr EventRecord trap(uint32_t id, uint32_t size) { return evt::record(id, size, 7, nullptr); }
template <size_t N>
constexpr EventRecord trap(uint32_t id, uint32_t size, const EventArg (&args)[N]) {
  return evt::record(id, size, 7, nullptr, args);
}
}  // namespace

const EventRecord embmgtevt_dup_hunt_sig =
    record(0x290000, 112, 3, "[%s] Duplicate SMF_HUNT_SIG received from 0x%x", name_pid);
const EventRecord embmgtevt_attached = record(0x290001, 112, 7, "[%s] Found embedded management broker 0x%x", name_pid);
const EventRecord embmgtevt_detached = record(0x290002, 112, 3, "[%s] Lost connection to broker 0x%x", name_pid);
const EventRecord embmgtevt_sig_vers_mismatch =
    record(0x290003, 144, 2, "[%s] Mismatched %s signal version - expected %x, got %x", name_sig_two);
const EventRecord embmgtevt_reqid_mismatch =
    record(0x290004, 144, 3, "[%s] Mismatched request id for %s signal - expected %x, got %x", name_sig_two);
const EventRecord embmgtevt_tableid_mismatch =
    record(0x290005, 144, 3, "[%s] Invalid table id %d in %s signal", tableid_args);
const EventRecord embmgtevt_init_done_sig_sent =
    record(0x290006, 240, 7, "[%s] Init done signal sent after replaying table %s", init_done_args);
const EventRecord embmgtevt_premature_cleanup =
    record(0x290007, 112, 7, "[%s] Library cleanup called before de-registering tables", name_only);
const EventRecord embmgtevt_cleanup = record(0x290008, 112, 7, "[%s] Library cleanup called", name_only);
const EventRecord embmgtevt_regerror =
    record(0x290009, 240, 3, "[%s] Failed registering for %s with error %d", regerror_args);
const EventRecord embmgtevt_resourcelimit =
    record(0x29000A, 168, 3, "[%s] Allocation of %d %s of %s failed", resourcelimit_args);
const EventRecord embmgtevt_table_oper_err =
    record(0x29000B, 184, 7,
        "[%s] Application returned error %d for signal 0x%X on table %s during replay or observer signal",
        table_oper_args);
const EventRecord embmgtevt_unmarshall_err =
    record(0x29000C, 176, 3, "[%s] Failed unmarshalling signal 0x%X on table %s", unmarshall_args);
const EventRecord embmgtevt_unexpected_pushmsg_state =
    record(0x29000D, 112, 7, "[%s] Found an existing pushmessage cookie for management pid %x", name_pid);
const EventRecord embmgtevt_registering_tables = record(0x29000E, 112, 7, nullptr, table_name32);
const EventRecord embmgtevt_replaying_tables = record(0x29000F, 112, 7, nullptr, table_name32);
const EventRecord embmgtevt_replay_done = record(0x290010, 112, 7, nullptr, table_name32);
const EventRecord embmgtevt_outofheap_in_receive =
    record(0x290011, 88, 3, "Failed allocating %u bytes from heap in smf_receive for sigNo %x", outofheap_args);
const EventRecord embmgtevt_row_replay_duration =
    record(0x290012, 280, 6, "%s STARTUP_PROFILING %s R %lu %lu %s", row_duration_args);
const EventRecord embmgtevt_table_replay_duration =
    record(0x290013, 248, 6, "%s STARTUP_PROFILING %s %c %lu %lu", table_duration_args);
const EventRecord embmgtevt_unhandled_signal =
    record(0x290014, 112, 3, "[%s] Unhandled signal 0x%X recieved while waiting for a response from SMFBroker",
        name_pid);

const EventRecord rfc_trap_link_down = trap(0x3B0000, 96, link_args);
const EventRecord rfc_trap_link_up = trap(0x3B0001, 96, link_args);
const EventRecord rfc_trap_cold_start = trap(0x3B0002, 80);
const EventRecord rfc_trap_warm_start = trap(0x3B0003, 80);
const EventRecord rfc_trap_auth_fail = trap(0x3B0004, 80);
const EventRecord rfc_trap_new_root = trap(0x3B0005, 80);
const EventRecord rfc_trap_topology_change = trap(0x3B0006, 80);
const EventRecord rfc_trap_vrrp_new_master = trap(0x3B0007, 88, one_value);
const EventRecord rfc_trap_vrrp_auth_failure = trap(0x3B0008, 88, two_values);

EVENT_RECORD_UNIT(embmgtevt, &embmgtevt_dup_hunt_sig, &embmgtevt_attached, &embmgtevt_detached,
                  &embmgtevt_sig_vers_mismatch, &embmgtevt_reqid_mismatch, &embmgtevt_tableid_mismatch,
                  &embmgtevt_init_done_sig_sent, &embmgtevt_premature_cleanup, &embmgtevt_cleanup,
                  &embmgtevt_regerror, &embmgtevt_resourcelimit, &embmgtevt_table_oper_err,
                  &embmgtevt_unmarshall_err, &embmgtevt_unexpected_pushmsg_state, &embmgtevt_registering_tables,
                  &embmgtevt_replaying_tables, &embmgtevt_replay_done, &embmgtevt_outofheap_in_receive,
                  &embmgtevt_row_replay_duration, &embmgtevt_table_replay_duration, &embmgtevt_unhandled_signal)

EVENT_RECORD_UNIT(rfc_trap, &rfc_trap_link_down, &rfc_trap_link_up, &rfc_trap_cold_start, &rfc_trap_warm_start,
                  &rfc_trap_auth_fail, &rfc_trap_new_root, &rfc_trap_topology_change, &rfc_trap_vrrp_new_master,
                  &rfc_trap_vrrp_auth_failure)
