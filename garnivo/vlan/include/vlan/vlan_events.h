// The fixed events of the VLAN and spanning-tree code ("vlan.evt", facility
// 0x2F); record n has the id 0x2F0000 + n.
#pragma once

#include "loadmod/events.h"

// These declarations give the VLAN and spanning-tree code one shared set of event records, so a
// caller refers to an event by name and needs neither its number nor its text. They are declared
// in ascending id order: vlan_evt_trace_msg is record 0 and vlan_evt_stp_invalid_path_cost is
// record 0x61. The definitions and the unit list in vlan_events.cpp follow the same order, so a
// new event belongs at the end of all three, because one put in the middle would shift the number
// of each event after it. The extern here also gives the const objects external linkage, which C++
// otherwise denies a const at namespace scope.
extern const EventRecord vlan_evt_trace_msg, vlan_evt_debug_msg, vlan_evt_info_msg, vlan_evt_bad_hal_add,
    vlan_evt_rm_from_hal, vlan_evt_bad_add_if, vlan_evt_bad_port_tmo, vlan_evt_bad_stats_resp, vlan_evt_bad_hal_add_if,
    vlan_evt_stp_if_timer_start, vlan_evt_stp_timer_start, vlan_evt_stp_if_timer_stop, vlan_evt_stp_timer_stop,
    vlan_evt_if_no_resource, vlan_evt_no_resource, vlan_evt_stp_no_resource, vlan_evt_stp_if_no_resource,
    vlan_evt_stp_timer_no_resource, vlan_evt_stp_if_timer_no_resource, vlan_evt_stp_cbpdu_no_send,
    vlan_evt_stp_tbpdu_no_send, vlan_evt_bad_rqst_id, vlan_evt_hal_init_success, vlan_evt_smf_vlan_cfg_reg,
    vlan_evt_smf_vlan_status_reg, vlan_evt_smf_vlan_stats_reg, vlan_evt_smf_vlan_staticmacs_reg,
    vlan_evt_smf_vlan_addrs_reg, vlan_evt_smf_vlan_ifadd_reg, vlan_evt_smf_vlan_addrflush_reg, vlan_evt_smf_vlan_replay,
    vlan_evt_smf_cfg_init_tbl, vlan_evt_uninit_state_hal, vlan_evt_uninit_state_vlancfg,
    vlan_evt_uninit_state_hal_incomplete, vlan_evt_hal_vlan_add_success, vlan_evt_stats_hal_bad_resp,
    vlan_evt_ifcfg_not_inited, vlan_evt_addif_incomplete, vlan_evt_smf_ifstats_reg, vlan_evt_smf_ifconfig_reg,
    vlan_evt_smf_ifstatus_reg, vlan_evt_smf_vlanif_replay, vlan_evt_smf_ifcfg_init_tbl, vlan_evt_pkt_sending,
    vlan_evt_pkt_sent, vlan_evt_ifstats_bad_resp, vlan_evt_addif, vlan_evt_smf_stp_replay, vlan_evt_stp_enabled,
    vlan_evt_stp_disabled, vlan_evt_stp_shutdown, vlan_evt_stp_fwd, vlan_evt_stp_port_block,
    vlan_evt_stp_update_bridgeid, vlan_evt_stp_root, vlan_evt_stp_new_root_port, vlan_evt_stp_root_port_change,
    vlan_evt_stp_top_change, vlan_evt_stp_bad_maxage, vlan_evt_stp_bad_hello_time, vlan_evt_stp_bad_fwd_delay,
    vlan_evt_stp_top_change_ack, vlan_evt_stp_hello_timer_expired, vlan_evt_stp_tcn_timer_expired,
    vlan_evt_stp_tc_timer_expired, vlan_evt_smf_stp_port_replay, vlan_evt_stp_port_enabled, vlan_evt_stp_port_disabled,
    vlan_evt_stp_hold_timer_expired, vlan_evt_stp_fwd_delay_timer_expired, vlan_evt_stp_msg_age_timer_expired,
    vlan_evt_stp_state_change, vlan_evt_stp_send_config_bpdu, vlan_evt_stp_send_tcn_bpdu,
    vlan_evt_stp_rcv_config_bpdu_rootid, vlan_evt_stp_rcv_config_bpdu_cost, vlan_evt_stp_rcv_config_bpdu_bridgeid1,
    vlan_evt_stp_rcv_config_bpdu_bridgeid2, vlan_evt_stp_rcv_config_bpdu_port, vlan_evt_stp_better_bpdu,
    vlan_evt_stp_better_root_bridge, vlan_evt_stp_rcv_tcn_bpdu, vlan_evt_stp_bad_prot_id, vlan_evt_stp_bad_ver,
    vlan_evt_stp_bad_cbpdu_flags, vlan_evt_stp_bad_bpdu_type, vlan_evt_descr_create, vlan_evt_stp_root_inconsistent,
    vlan_evt_stp_root_consistent, vlan_evt_stp_bpdu_guard, vlan_evt_stp_addr_flush, vlan_evt_smf_vlan_id_reg,
    vlan_evt_stp_new_bridge_id, vlan_evt_stp_lag_loopback, vlan_evt_stp_lag_bad_config, vlan_evt_bad_lcm,
    vlan_evt_stp_invalid_path_cost;
