// The layer framework's event records, facility 0x2D, ids 0x2D0000 to 0x2D002A.
#pragma once

#include "loadmod/events.h"

constexpr uint32_t kLayerFacility = 0x2D;
constexpr uint32_t kLayerEventCount = 43;

extern const EventRecord
    layer_evt_trace_msg,
    layer_evt_debug_msg,
    layer_evt_info_msg,
    layer_evt_bad_procname,
    layer_evt_bad_generic_lcm,
    layer_evt_unknown_generic_lcm,
    layer_evt_bad_hunt,
    layer_evt_rcvd_bad_hunt,
    layer_evt_bad_if_smfinit,
    layer_evt_failed_connect,
    layer_evt_reject_connect,
    layer_evt_reject_disconnect,
    layer_evt_ignore_connect,
    layer_evt_rxd_detach,
    layer_evt_rxd_hal_detach,
    layer_evt_rxd_layer_detach,
    layer_evt_invalid_linkstate,
    layer_evt_invalid_delete_if,
    layer_evt_failed_delete_if,
    layer_evt_pdu_from_unknown,
    layer_evt_reject_if_connect_unknown,
    layer_evt_reject_if_connect_already,
    layer_evt_invalid_ifconnected,
    layer_evt_if_reject_disconnect,
    layer_evt_ignore_linkstate,
    layer_evt_connect_timedout_hunting,
    layer_evt_connect_timedout_hunting_debug,
    layer_evt_if_create,
    layer_evt_if_delete,
    layer_evt_smf_ifstats,
    layer_evt_smf_ifconfig,
    layer_evt_smf_ifstackconfig,
    layer_evt_smf_ifstackstatus,
    layer_evt_smf_ifstackmap,
    layer_evt_smf_ifstackconnect,
    layer_evt_smf_ifstackdisconnect,
    layer_evt_smf_ifconfig_replay,
    layer_evt_smf_ifstack_replay,
    layer_evt_ifstate_uninited,
    layer_evt_rxd_evtmgr_detach,
    layer_evt_rxd_vsrp_detach,
    layer_evt_bad_stack_save,
    layer_evt_time_running_too_high;
