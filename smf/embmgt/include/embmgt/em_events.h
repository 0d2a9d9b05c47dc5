// The agent's event records (facility 0x29), raised with genevent; the
// signal library's own record is in embmgt_events.h.
#pragma once

#include "loadmod/events.h"

extern const EventRecord embmgtevt_dup_hunt_sig, embmgtevt_attached, embmgtevt_detached,
    embmgtevt_sig_vers_mismatch, embmgtevt_reqid_mismatch, embmgtevt_tableid_mismatch, embmgtevt_init_done_sig_sent,
    embmgtevt_premature_cleanup, embmgtevt_cleanup, embmgtevt_regerror, embmgtevt_resourcelimit,
    embmgtevt_table_oper_err, embmgtevt_unmarshall_err, embmgtevt_unexpected_pushmsg_state,
    embmgtevt_registering_tables, embmgtevt_replaying_tables, embmgtevt_replay_done,
    embmgtevt_row_replay_duration, embmgtevt_table_replay_duration, embmgtevt_unhandled_signal;
