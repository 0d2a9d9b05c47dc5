// The management agent's events (facility 0x29; the first argument of each
// that has one is the process name, cut to 24 characters) and the standard
// trap events (facility 0x3B, not loggable) that the protocol layers raise.
#pragma once

#include "loadmod/events.h"

extern const EventRecord embmgtevt_dup_hunt_sig, embmgtevt_attached, embmgtevt_detached,
    embmgtevt_sig_vers_mismatch, embmgtevt_reqid_mismatch, embmgtevt_tableid_mismatch,
    embmgtevt_init_done_sig_sent, embmgtevt_premature_cleanup, embmgtevt_cleanup, embmgtevt_regerror,
    embmgtevt_resourcelimit, embmgtevt_table_oper_err, embmgtevt_unmarshall_err,
    embmgtevt_unexpected_pushmsg_state, embmgtevt_registering_tables, embmgtevt_replaying_tables,
    embmgtevt_replay_done, embmgtevt_outofheap_in_receive, embmgtevt_row_replay_duration,
    embmgtevt_table_replay_duration, embmgtevt_unhandled_signal;

// Link traps: interface index, administrative and operational status.
extern const EventRecord rfc_trap_link_down, rfc_trap_link_up, rfc_trap_cold_start, rfc_trap_warm_start,
    rfc_trap_auth_fail, rfc_trap_new_root, rfc_trap_topology_change, rfc_trap_vrrp_new_master,
    rfc_trap_vrrp_auth_failure;
