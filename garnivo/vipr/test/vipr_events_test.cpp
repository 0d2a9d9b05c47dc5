// The IP layer's event list: each record as the table below gives it, the
// numbers it leaves unused, and its formats as the booted board registers and
// renders them from the slots a raiser fills.
#include "vipr/vipr_events.h"
#include "vipr/vipr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "loadmod/dize.h"
#include "testboard/board.h"

namespace {

// One expected event. The first test holds the contents of rec against the other fields, and the
// registration test reuses the same row for what the booted module hands over, so a changed record
// needs its row changed with it. rec itself is compared by address, which ties a row to one
// particular object and not just to equal contents.
struct Row {
  const EventRecord* rec;
  // number is only the low half of the id: the first test puts 0x2E0000 over it, so 0x58 stands
  // for id 0x2E0058. severity is compared as it stands; the rows use 4, 6 and 7.
  uint32_t number, severity;
  const char* format;
  // The entries stand in the order of the format's conversions, which need not be the order of
  // their offsets. Offsets count from the start of the whole signal, whose fixed part takes the
  // first 80 bytes, so the lowest is 80. An empty string means no arguments.
  const char* args;  // s<bytes>+<offset> a text, u<bits>+<offset> an unsigned value
};

// The order is part of the check: row i is held against record i of the module's list, so swapping
// two correct rows fails. The offsets leave gaps for alignment. In vipr_evt_bad_acl_deactivate the
// 20-byte text at 101 ends at 121, and the 4-byte value after it goes to 124, the next multiple of
// 4. The numbers step from 0x81 to 0x85, which makes 134 rows for the numbers 0 to 0x88.
const Row kRows[] = {
    {&vipr_evt_trace_msg, 0x00, 7, "%s", "s200+80"},
    {&vipr_evt_debug_msg, 0x01, 7, "%s", "s200+80"},
    {&vipr_evt_info_msg, 0x02, 6, "%s", "s200+80"},
    {&vipr_evt_bad_add_realm, 0x03, 4, "%s network processor api failed to add vRouter", "s12+80"},
    {&vipr_evt_bad_halapi_init, 0x04, 4, "%s network processor api failed initialization", "s12+80"},
    {&vipr_evt_bad_sendpdu, 0x05, 4, "sendPdu to %d.%d.%d.%d proto %d length %d failed - invalid IP info",
     "u8+80 u8+81 u8+82 u8+83 u8+84 u8+85"},
    {&vipr_evt_bad_route, 0x06, 4, "dropping pkt to %d.%d.%d.%d - route entry has invalid interface",
     "u8+80 u8+81 u8+82 u8+83"},
    {&vipr_evt_bad_lcm, 0x07, 4, "%s dropping IP LCM 0x%x to invalid i/f 0x%0x from i/f 0x%0x",
     "s12+80 u32+92 u32+96 u32+100"},
    {&vipr_evt_unknown_lcm, 0x08, 4, "%s dropping unknown IP LCM 0x%x to i/f 0x%0x from i/f 0x%0x",
     "s12+80 u32+92 u32+96 u32+100"},
    {&vipr_evt_bad_protoreg_lcm, 0x09, 4, "%s dropping protocol registration msg to invalid i/f 0x%0x from i/f 0x%0x",
     "s12+80 u32+92 u32+96"},
    {&vipr_evt_bad_setpolrts_lcm, 0x0A, 4, "%s dropping set-policy-rts msg to invalid i/f 0x%0x from i/f 0x%0x",
     "s12+80 u32+92 u32+96"},
    {&vipr_evt_bad_rmpolrts_lcm, 0x0B, 4, "%s dropping rm-policy-rts msg to invalid i/f 0x%0x from i/f 0x%0x",
     "s12+80 u32+92 u32+96"},
    {&vipr_evt_bad_change_polrts_lcm, 0x0C, 4, "%s dropping change-policy-rts msg to invalid i/f 0x%0x from i/f 0x%0x",
     "s12+80 u32+92 u32+96"},
    {&vipr_evt_bad_arptimeout_lcm, 0x0D, 4, "%s dropping arp-timeout msg to invalid i/f 0x%0x", "s12+80 u32+92"},
    {&vipr_evt_bad_hal_ipstats, 0x0E, 4, "%s failed to aggregate network processor IP stats", "s12+80"},
    {&vipr_evt_bad_acl_activate, 0x0F, 4, "%s failed to activate %s ACL %s", "s12+80 s9+92 s20+101"},
    {&vipr_evt_bad_acl_deactivate, 0x10, 4, "%s error deactivating %s ACL %s rule %d", "s12+80 s9+92 s20+101 u32+124"},
    {&vipr_evt_arp_not_local, 0x11, 4, "%s ARP error %d.%d.%d.%d not local", "s12+80 u8+92 u8+93 u8+94 u8+95"},
    {&vipr_evt_arp_rqst_failed, 0x12, 4, "%s ARP failed to send ARP request for %d.%d.%d.%d",
     "s12+80 u8+92 u8+93 u8+94 u8+95"},
    {&vipr_evt_arp_bad_timer_alloc, 0x13, 4, "%s ARP entry %d.%d.%d.%d failed to alloc timer",
     "s12+80 u8+92 u8+93 u8+94 u8+95"},
    {&vipr_evt_mac_addr_conflict, 0x14, 4,
     "%s saw MAC address %02x.%02x.%02x.%02x.%02x.%02x from %d.%d.%d.%d which conflicts with our local MAC address on "
     "%s",
     "s12+80 u8+92 u8+106 u8+107 u8+108 u8+109 u8+110 u8+111 u8+112 u8+113 u8+93 s12+94"},
    {&vipr_evt_ip_addr_conflict, 0x15, 4, "%s saw IP address %d.%d.%d.%d which conflicts with our IP address on %s",
     "s12+80 u8+92 u8+93 u8+94 u8+95 s12+96"},
    {&vipr_evt_arp_bad_reply, 0x16, 4, "%s ARP cache couldn't send ARP reply to %d.%d.%d.%d",
     "s12+80 u8+92 u8+93 u8+94 u8+95"},
    {&vipr_evt_rcvd_mac_addr_conflict, 0x17, 4,
     "%s received ARP reply with MAC address %02x.%02x.%02x.%02x.%02x.%02x from %d.%d.%d.%d which conflicts with MAC "
     "address on %s",
     "s12+80 u8+92 u8+106 u8+107 u8+108 u8+109 u8+110 u8+111 u8+112 u8+113 u8+93 s12+94"},
    {&vipr_evt_bad_icmp, 0x18, 4, "dropping bad ICMP message type %d from %d.%d.%d.%d.  %s.",
     "u8+80 u8+81 u8+82 u8+83 u8+84 s50+85"},
    {&vipr_evt_bad_icmp_echo_reply, 0x19, 4, "ICMP echo reply failed - IP unable to send to %d.%d.%d.%d",
     "u8+80 u8+81 u8+82 u8+83"},
    {&vipr_evt_bad_icmp_addr_mask_reply, 0x1A, 4, "ICMP address mask reply failed - IP unable to send to %d.%d.%d.%d",
     "u8+80 u8+81 u8+82 u8+83"},
    {&vipr_evt_bad_icmp_echo_send, 0x1B, 4, "ICMP failed to send %d byte echo request to %d.%d.%d.%d",
     "u32+80 u8+84 u8+85 u8+86 u8+87"},
    {&vipr_evt_bad_icmp_alloc, 0x1C, 4, "failed to send ICMP error to %d.%d.%d.%d - unable to alloc PDU",
     "u8+80 u8+81 u8+82 u8+83"},
    {&vipr_evt_bad_icmp_error, 0x1D, 4, "failed to send ICMP error type %d code %d to %d.%d.%d.%d",
     "u32+80 u32+84 u8+88 u8+89 u8+90 u8+91"},
    {&vipr_evt_bad_add_if, 0x1E, 4, "%s network processor api failed to add interface 0x%x", "s12+80 u32+92"},
    {&vipr_evt_bad_add_if_debug, 0x1F, 7, "%s network processor api failed to add interface 0x%x", "s12+80 u32+92"},
    {&vipr_evt_bad_rm_if, 0x20, 4, "%s network processor api failed to remove interface 0x%x", "s12+80 u32+92"},
    {&vipr_evt_bad_setpolrts_msg, 0x21, 4, "%s dropping set-policy-rts msg from invalid i/f 0x%0x", "s12+80 u32+92"},
    {&vipr_evt_bad_rmpolrts_msg, 0x22, 4, "%s dropping remove-policy-rts msg from invalid i/f 0x%0x", "s12+80 u32+92"},
    {&vipr_evt_bad_change_polrts_msg, 0x23, 4, "%s dropping change-policy-rts msg from invalid i/f 0x%0x",
     "s12+80 u32+92"},
    {&vipr_evt_chgpolicy_id_not_present, 0x24, 4, "%s Change Policy with id 0x%08x:%08x not present",
     "s12+80 u32+92 u32+96"},
    {&vipr_evt_rmpolicy_id_not_present, 0x25, 4, "%s Remove Policy with id 0x%08x:%08x not present",
     "s12+80 u32+92 u32+96"},
    {&vipr_evt_bad_auto_policy, 0x26, 4, "%s failed to install auto policy %s", "s12+80 s20+92"},
    {&vipr_evt_bad_policy_rt_add, 0x27, 4, "%s failed to add network processor policy route %d", "s12+80 u8+92"},
    {&vipr_evt_bad_policy_rt_rm, 0x28, 4, "%s failed to remove network processor policy route %d", "s12+80 u8+92"},
    {&vipr_evt_bad_hal_fwd_entry_add, 0x29, 4, "failed to add network processor %s fwd entry %d.%d.%d.%d/%d rc %d",
     "s12+80 u8+92 u8+93 u8+94 u8+95 u8+96 u32+100"},
    {&vipr_evt_bad_hal_fwd_entry_rm, 0x2A, 4, "failed to remove network processor fwd entry %d.%d.%d.%d/%d rc %d",
     "u8+80 u8+81 u8+82 u8+83 u8+84 u32+88"},
    {&vipr_evt_rcvd_bad_protoreg_lcm, 0x2B, 4, "%s dropping protocol registration msg from invalid i/f 0x%0x",
     "s12+80 u32+92"},
    {&vipr_evt_uplink_not_connected, 0x2C, 4, "%s IP uplink not in connected state (%d)", "s12+80 u8+92"},
    {&vipr_evt_uplink_not_connected_debug, 0x2D, 7, "%s IP uplink not in connected state (%d)", "s12+80 u8+92"},
    {&vipr_evt_acl_rule_hal_add_fail, 0x2E, 4, "%s failed to add %s ACL rule %s.%d to NP",
     "s12+80 s10+92 s20+102 u32+124"},
    {&vipr_evt_acl_rule_hal_rm_fail, 0x2F, 4, "%s failed to remove %s ACL rule %s.%d from network processor",
     "s12+80 s10+92 s20+102 u32+124"},
    {&vipr_evt_ip_rule_hal_add_fail, 0x30, 4, "%s failed to add IP rule %d.%d.%d.%d priority %d to network processor",
     "s12+80 u8+92 u8+93 u8+94 u8+95 u32+96"},
    {&vipr_evt_ip_rule_hal_rm_fail, 0x31, 4, "%s failed to remove IP rule handle %d from network processor",
     "s12+80 u32+92"},
    {&vipr_evt_bad_rqst_id, 0x32, 4, "%s interface stack connect returned invalid request id 0x%0x", "s12+80 u32+92"},
    {&vipr_evt_acl_created, 0x33, 7, "ACL %s created", "s20+80"},
    {&vipr_evt_acl_deleted, 0x34, 7, "ACL %s deleted", "s20+80"},
    {&vipr_evt_acl_activated, 0x35, 7, "%s activated %s ACL %s", "s12+80 s9+92 s20+101"},
    {&vipr_evt_acl_deactivated, 0x36, 7, "%s deactivated %s ACL %s", "s12+80 s9+92 s20+101"},
    {&vipr_evt_acl_rule_hal_add, 0x37, 7, "%s network processor added %s ACL rule %s.%d",
     "s12+80 s10+92 s20+102 u32+124"},
    {&vipr_evt_acl_rule_hal_rm, 0x38, 7, "%s network processor removed %s ACL rule %s.%d",
     "s12+80 s10+92 s20+102 u32+124"},
    {&vipr_evt_acl_table_create, 0x39, 7, "%s ACL table created", "s12+80"},
    {&vipr_evt_acl_table_rm, 0x3A, 7, "%s ACL table deleted", "s12+80"},
    {&vipr_evt_arp_add_failed, 0x3B, 7, "%s failed to add network processor ARP entry %d.%d.%d.%d",
     "s12+80 u8+92 u8+93 u8+94 u8+95"},
    {&vipr_evt_arp_add, 0x3C, 7, "%s added network processor ARP entry %d.%d.%d.%d", "s12+80 u8+92 u8+93 u8+94 u8+95"},
    {&vipr_evt_arp_rm_failed, 0x3D, 7, "%s failed to remove network processor ARP entry %d.%d.%d.%d",
     "s12+80 u8+92 u8+93 u8+94 u8+95"},
    {&vipr_evt_arp_rm, 0x3E, 7, "%s removed network processor ARP entry %d.%d.%d.%d", "s12+80 u8+92 u8+93 u8+94 u8+95"},
    {&vipr_evt_arp_send_queued, 0x3F, 7, "%s ARP sending %d queued pkts to nexthop %d.%d.%d.%d",
     "s12+80 u32+92 u8+96 u8+97 u8+98 u8+99"},
    {&vipr_evt_arp_send_queued_failed, 0x40, 7,
     "%s ARP cache unable to send %d queued pkts to nexthop %d.%d.%d.%d - interface <%s>",
     "s12+80 u32+92 u8+96 u8+97 u8+98 u8+99 s13+100"},
    {&vipr_evt_arp_send_rqst, 0x41, 7, "%s sending ARP request for %d.%d.%d.%d", "s12+80 u8+92 u8+93 u8+94 u8+95"},
    {&vipr_evt_arp_timer, 0x42, 7, "%s ARP entry %d.%d.%d.%d timer %s: %d millisecs %d retries",
     "s12+80 u8+92 u8+93 u8+94 u8+95 s6+96 u8+102 u8+103"},
    {&vipr_evt_arp_timer_cancel, 0x43, 7, "%s ARP entry %d.%d.%d.%d timer cancelled", "s12+80 u8+92 u8+93 u8+94 u8+95"},
    {&vipr_evt_arp_timeout_delete, 0x44, 7, "%s ARP entry %d.%d.%d.%d timeout: deleting",
     "s12+80 u8+92 u8+93 u8+94 u8+95"},
    {&vipr_evt_arp_timeout_retry, 0x45, 7, "%s ARP entry %d.%d.%d.%d timeout: retrying request",
     "s12+80 u8+92 u8+93 u8+94 u8+95"},
    {&vipr_evt_arp_bad_pdu, 0x46, 7, "%s ARP cache ignoring bad PDU", "s12+80"},
    {&vipr_evt_arp_bad_oper, 0x47, 7, "%s received ARP pkt with unknown operation %d", "s12+80 u16+92"},
    {&vipr_evt_arp_learned_addr, 0x48, 7, "%s ARP learned HW addr for %d.%d.%d.%d", "s12+80 u8+92 u8+93 u8+94 u8+95"},
    {&vipr_evt_arp_rcv_rqst, 0x49, 7, "%s ARP received request from %d.%d.%d.%d. Sending reply",
     "s12+80 u8+92 u8+93 u8+94 u8+95"},
    {&vipr_evt_arp_rcv_rply, 0x4A, 7, "%s ARP received reply from %d.%d.%d.%d", "s12+80 u8+92 u8+93 u8+94 u8+95"},
    {&vipr_evt_arp_add_app_collision, 0x4B, 7,
     "%s application ARP add for %d.%d.%d.%d failed due to collision.  Process %s (0x%x) already owns it and Process "
     "%s (0x%x) wants ownership",
     "s12+80 u8+92 u8+93 u8+94 u8+95 s30+96 u32+128 s30+132 u32+164"},
    {&vipr_evt_bad_addnatrange_lcm, 0x4C, 4, "%s dropping add-nat-range msg to invalid i/f 0x%0x from i/f 0x%0x",
     "s12+80 u32+92 u32+96"},
    {&vipr_evt_empty_addnatrange_lcm, 0x4D, 4, "%s empty add-nat-range msg", "s12+80"},
    {&vipr_evt_addnatrange_id_already_present, 0x4E, 4, "%s add-nat-range msg with duplicate id %d", "s12+80 u32+92"},
    {&vipr_evt_addnatrange_start_greaterthan_end, 0x4F, 4,
     "%s add-nat-range msg with start address %d.%d.%d.%d greater than end address %d.%d.%d.%d",
     "s12+80 u8+92 u8+93 u8+94 u8+95 u8+96 u8+97 u8+98 u8+99"},
    {&vipr_evt_addnatrange_success, 0x50, 7, "%s successfully added NAT range id %d start %d.%d.%d.%d end %d.%d.%d.%d",
     "s12+80 u32+92 u8+96 u8+97 u8+98 u8+99 u8+100 u8+101 u8+102 u8+103"},
    {&vipr_evt_bad_rmnatrange_lcm, 0x51, 4, "%s dropping rm-nat-range msg to invalid i/f 0x%0x from i/f 0x%0x",
     "s12+80 u32+92 u32+96"},
    {&vipr_evt_empty_rmnatrange_lcm, 0x52, 4, "%s empty rm-nat-range msg", "s12+80"},
    {&vipr_evt_rmnatrange_id_not_present, 0x53, 4, "%s rm-nat-range msg id %d not present", "s12+80 u32+92"},
    {&vipr_evt_rmnatrange_success, 0x54, 7, "%s successfully removed NAT range id %d start %d.%d.%d.%d end %d.%d.%d.%d",
     "s12+80 u32+92 u8+96 u8+97 u8+98 u8+99 u8+100 u8+101 u8+102 u8+103"},
    {&vipr_evt_uplink_rcv_protoreg, 0x55, 7, "%s rxd proto-reg msg from %s", "s12+80 s12+92"},
    {&vipr_evt_uplink_add_addr, 0x56, 7, "%s send address add msg from  %s", "s12+80 s12+92"},
    {&vipr_evt_uplink_rm_addr, 0x57, 7, "%s send address remove msg from  %s", "s12+80 s12+92"},
    {&vipr_evt_rt_active, 0x58, 6, "route to %d.%d.%d.%d/%d nexthop %d.%d.%d.%d active on %s",
     "u8+80 u8+81 u8+82 u8+83 u16+84 u8+86 u8+87 u8+88 u8+89 s12+90"},
    {&vipr_evt_rt_inactive, 0x59, 6, "route to %d.%d.%d.%d/%d nexthop %d.%d.%d.%d inactive on %s",
     "u8+80 u8+81 u8+82 u8+83 u16+84 u8+86 u8+87 u8+88 u8+89 s12+90"},
    {&vipr_evt_hal_fwd_entry_add, 0x5A, 7, "added network processor %s fwd entry %d.%d.%d.%d/%d nexthop %d.%d.%d.%d",
     "s12+80 u8+92 u8+93 u8+94 u8+95 u8+96 u8+97 u8+98 u8+99 u8+100"},
    {&vipr_evt_hal_fwd_entry_rm, 0x5B, 7, "removed network processor %s fwd entry %d.%d.%d.%d/%d",
     "s12+80 u8+92 u8+93 u8+94 u8+95 u8+96"},
    {&vipr_evt_hal_fwd_entry_add_filter, 0x5C, 7,
     "Forwarding disabled filtered add network processor %s fwd entry %d.%d.%d.%d/%d nexthop %d.%d.%d.%d",
     "s12+80 u8+92 u8+93 u8+94 u8+95 u8+96 u8+97 u8+98 u8+99 u8+100"},
    {&vipr_evt_hal_fwd_entry_rm_filter, 0x5D, 7,
     "Forwarding disabled: filtered remove network processor %s fwd entry %d.%d.%d.%d/%d",
     "s12+80 u8+92 u8+93 u8+94 u8+95 u8+96"},
    {&vipr_evt_rt_tbl, 0x5E, 7, "route table constructed", ""},
    {&vipr_evt_hal_add_if, 0x5F, 7, "%s halapi add_if 0x%x success", "s12+80 u32+92"},
    {&vipr_evt_hal_rm_if, 0x60, 7, "%s halapi rm_if 0x%x success", "s12+80 u32+92"},
    {&vipr_evt_ipifcfg_uninit, 0x61, 7, "%s state uninitialized: ipIfCfg not inited", "s12+80"},
    {&vipr_evt_down_no_addr, 0x62, 7, "%s IfState Down: no IP address set", "s12+80"},
    {&vipr_evt_smf_cfg_init_tbl, 0x63, 7, "%s SMF IpIf Config inited table 0x%0x", "s12+80 u32+92"},
    {&vipr_evt_smf_cfg_replay, 0x64, 7, "%s querying SMF for IP If Config", "s12+80"},
    {&vipr_evt_bad_proto, 0x65, 7, "%s dropping pkt; unknown L2 protocol %d", "s12+80 u16+92"},
    {&vipr_evt_bad_ver, 0x66, 7, "%s DROPPING IP pkt from %d.%d.%d.%d; IP version %d not supported",
     "s12+80 u8+92 u8+93 u8+94 u8+95 u8+96"},
    {&vipr_evt_bad_hdrlen, 0x67, 7, "%s DROPPING IP pkt from %d.%d.%d.%d; IP header length %d not supported",
     "s12+80 u8+92 u8+93 u8+94 u8+95 u8+96"},
    {&vipr_evt_bad_opts, 0x68, 7, "%s DROPPING IP pkt from %d.%d.%d.%d; IP Option(s) not supported",
     "s12+80 u8+92 u8+93 u8+94 u8+95"},
    {&vipr_evt_bad_cksum, 0x69, 7, "%s DROPPING IP pkt from %d.%d.%d.%d; IP checksum invalid",
     "s12+80 u8+92 u8+93 u8+94 u8+95"},
    {&vipr_evt_bad_src, 0x6A, 7, "%s DROPPING IP pkt from %d.%d.%d.%d; IP source invalid",
     "s12+80 u8+92 u8+93 u8+94 u8+95"},
    {&vipr_evt_bad_dst, 0x6B, 7, "%s DROPPING IP pkt from %d.%d.%d.%d to invalid %d.%d.%d.%d",
     "s12+80 u8+92 u8+93 u8+94 u8+95 u8+96 u8+97 u8+98 u8+99"},
    {&vipr_evt_forwarding_filter, 0x6C, 7, "Forwarding Disabled DROPPING IP pkt from %d.%d.%d.%d to %d.%d.%d.%d",
     "u8+80 u8+81 u8+82 u8+83 u8+84 u8+85 u8+86 u8+87"},
    {&vipr_evt_arp_rqst_failed_if_down, 0x6D, 4, "%s ARP failed to send ARP request for %d.%d.%d.%d- interface not up",
     "s12+80 u8+92 u8+93 u8+94 u8+95"},
    {&vipr_evt_invalid_fwd_entry, 0x6E, 4, "INVALID fwd entry interface: DA %d.%d.%d.%d NH %d.%d.%d.%d i/f 0x%x",
     "u8+80 u8+81 u8+82 u8+83 u8+84 u8+85 u8+86 u8+87 u32+88"},
    {&vipr_evt_can_not_determine_sa_from_nh, 0x6F, 4,
     "SA can not be determined from Nexthop: dest %d.%d.%d.%d out %s nexthop %d.%d.%d.%d",
     "u8+80 u8+81 u8+82 u8+83 s12+84 u8+96 u8+97 u8+98 u8+99"},
    {&vipr_evt_acl_rule_add, 0x70, 7, "%s added %s ACL rule %s.%d", "s12+80 s10+92 s20+102 u32+124"},
    {&vipr_evt_acl_rule_rm, 0x71, 7, "%s removed %s ACL rule %s.%d", "s12+80 s10+92 s20+102 u32+124"},
    {&vipr_evt_ip_rule_hal_rm_failed, 0x72, 4, "failed to remove IP rule handle %d from network processor", "u32+80"},
    {&vipr_evt_ip_redirect_traffic_update_failed, 0x73, 4,
     "failed to update IP redirect traffic address with %d.%d.%d.%d", "u8+80 u8+81 u8+82 u8+83"},
    {&vipr_evt_acl_start_download, 0x74, 7, "starting hal suspend of policy download", ""},
    {&vipr_evt_acl_stop_download, 0x75, 7,
     "stopping hal suspend of policy download- hal policy table will now be updated", ""},
    {&vipr_evt_if_resp_alloc_fail, 0x76, 4, "Unable to allocate interface response signal size %d", "u32+80"},
    {&vipr_evt_addr_resp_alloc_fail, 0x77, 4, "Unable to allocate address response signal size %d", "u32+80"},
    {&vipr_evt_download_rsp, 0x78, 7, "HAL has started policy download for downloadId %d", "u32+80"},
    {&vipr_evt_bad_download_rsp, 0x79, 4, "unable to suspend or resume HAL policy download", ""},
    {&vipr_evt_bad_policy_get_stats, 0x7A, 4, "unable to query HAL policy stats", ""},
    {&vipr_evt_bad_policy_get_stats_rsp, 0x7B, 4, "error in policy get stats response", ""},
    {&vipr_evt_policy_download_done, 0x7C, 7,
     "policy query stats response indicates policy download completed successfully for id %d", "u32+80"},
    {&vipr_evt_policy_download_failed, 0x7D, 4,
     "policy query stats response indicates policy download completed failed for id %d", "u32+80"},
    {&vipr_evt_policy_query_stats_rsp, 0x7E, 7, "policy query stats response for id %d", "u32+80"},
    {&vipr_evt_acl_tmo, 0x7F, 7, "acl download timer expired- querying for policy stats", ""},
    {&vipr_evt_app_arp_delete_failed, 0x80, 4,
     "application ARP delete failed.  IP address %d.%d.%d.%d from application %s (pid 0x%x) return code %d",
     "u8+80 u8+81 u8+82 u8+83 s100+84 u32+184 u32+188"},
    {&vipr_evt_app_arp_add_failed, 0x81, 4,
     "application ARP add failed.  IP address %d.%d.%d.%d from application %s (pid 0x%x)",
     "u8+80 u8+81 u8+82 u8+83 s100+84 u32+184"},
    {&vipr_evt_no_loopback, 0x85, 4, "dropping IP message 0x%x to invalid loopback i/f 0x%0x from i/f 0x%0x",
     "u32+80 u32+84 u32+88"},
    {&vipr_evt_acl_rule_applied, 0x86, 7, "Acl %s direction %s rule %d applied to interface %s",
     "s20+80 s10+100 u32+112 s12+116"},
    {&vipr_evt_acl_default_rule_applied, 0x87, 7, "Acl %s direction %s default deny-all rule applied to interface %s",
     "s20+80 s10+100 s12+110"},
    {&vipr_evt_halregif_failed, 0x88, 4, "%s hal register failed", "s12+80"},
};

// One argument's place in the signal, parsed from a row's args. Offset and size are both in bytes,
// whereas a row gives the size of a value in bits. slots() fills the members by position, so their
// order here matters.
struct Slot {
  bool text;
  uint32_t offset, size;
};

// Splits the args string at white space and returns the slots in the order written, which is the
// order of the conversions. An empty string gives an empty vector, as for vipr_evt_rt_tbl.
std::vector<Slot> slots(const char* args) {
  std::vector<Slot> out;
  std::istringstream in(args);
  std::string a;
  while (in >> a) {
    size_t plus = a.find('+');
    // The digits between the kind letter and the plus sign. In "u32+92" the plus is at index 3, so
    // two characters are taken from index 1 and n is 32. An entry without a plus ends in an
    // exception from stoul, so a mistyped row fails its test.
    uint32_t n = std::stoul(a.substr(1, plus - 1));
    // A text's number is already its size in bytes, while a value's is divided by 8: "s12+80"
    // gives size 12 and "u32+92" gives size 4. The cast is needed because stoul returns unsigned
    // long, which may not be narrowed inside braces.
    out.push_back({a[0] == 's', static_cast<uint32_t>(std::stoul(a.substr(plus + 1))), a[0] == 's' ? n : n / 8});
  }
  return out;
}

// The end of the furthest slot rounded up to 8, and never under the fixed part.
uint32_t signal_size(const std::vector<Slot>& s) {
  // Looks at the end of each slot, because the last one listed is not always the furthest. For
  // vipr_evt_mac_addr_conflict the name listed last ends at 106, but the byte at 113 ends at 114,
  // and that gives the size 120.
  uint32_t end = 0;
  for (const Slot& x : s) end = std::max(end, x.offset + x.size);
  // Adding 7 before the division rounds up: an end of 121 gives 128, and an end of 128 stays 128.
  // With no slots end is 0, so the lower bound of 80 gives the size. The bound is written 80u so
  // that both arguments of std::max have the same type.
  return std::max(80u, (end + 7) / 8 * 8);
}

// The list's records in the order the module holds them.
std::vector<const EventRecord*> vipr_list() {
  // The records hang on a chain of units, each with an array of pointers closed by a null pointer.
  // The unit wanted is known by holding vipr_evt_trace_msg, compared by address, so its place in
  // the chain does not matter.
  for (const EventRecordUnit* u = EventRecordList; u; u = u->link)
    for (const EventRecord* const* r = u->records; *r; ++r)
      if (*r == &vipr_evt_trace_msg) {
        // Copies the unit again from its first record, not from the match, so the result is
        // complete wherever the trace record sits in it. A trace record out of place then shows up
        // as a wrong order and not as a shorter list.
        std::vector<const EventRecord*> out;
        for (const EventRecord* const* p = u->records; *p; ++p) out.push_back(*p);
        return out;
      }
  // No unit holds the trace record. The empty result then fails the size assertion in the first
  // test and the comparison of ids in the second.
  return {};
}

// Goes through list and table in step, so a record that is missing, added or moved fails here as
// well as one with changed contents.
TEST(ViprEvents, EveryRecordIsItsRowInListOrder) {
  std::vector<const EventRecord*> list = vipr_list();
  // This has to stop the test and not just record a failure, since the loop takes its bound from
  // the list and would read past the end of kRows if the list were longer.
  ASSERT_EQ(list.size(), std::size(kRows));
  for (size_t i = 0; i < list.size(); ++i) {
    const Row& row = kRows[i];
    const EventRecord* r = list[i];
    SCOPED_TRACE(row.format);
    EXPECT_EQ(r, row.rec);
    // The upper 16 bits of an id are the facility, 0x2E, and the lower 16 the number. For
    // vipr_evt_bad_sendpdu that makes 0x2E0005.
    EXPECT_EQ(r->id, 0x2E0000 | row.number);
    EXPECT_EQ(r->severity, row.severity);
    ASSERT_NE(r->format, nullptr);
    EXPECT_STREQ(r->format, row.format);
    std::vector<Slot> want = slots(row.args);
    // The loop below indexes args by the count expected from the row, so a record with fewer
    // arguments must end the test before any element is read.
    ASSERT_EQ(r->argc, want.size());
    for (size_t a = 0; a < want.size(); ++a) {
      SCOPED_TRACE(a);
      // The printed flag, the kind and the offset share one word. Comparing the whole word means
      // that a stray or missing flag fails too, not only a wrong offset. For "s12+92" the expected
      // word is kPrinted, kString and 92 joined by OR.
      EXPECT_EQ(r->args[a].kind_offset, evt::kPrinted | (want[a].text ? evt::kString : evt::kValue) | want[a].offset);
      EXPECT_EQ(r->args[a].size, want[a].size);
    }
    // image() takes its buffer length from this field, so it has to cover the furthest slot. A
    // record without arguments still needs the 80 bytes of the fixed part.
    EXPECT_EQ(r->size, signal_size(want));
    EXPECT_EQ(r->reserved, 0u);
  }
}

// Numbers run from 0 in list order; 0x82 to 0x84 are on no record of the
// list but the loopback layer's text events, and no other list takes the facility.
TEST(ViprEvents, NumbersRunInOrderAndLeaveTheUnusedThree) {
  std::vector<const EventRecord*> list = vipr_list();
  std::vector<uint32_t> expected;
  // Builds the 134 ids expected, 0x2E0000 to 0x2E0088 without the three in the gap. Comparing
  // vectors and not sets makes order and repetition count: an id used twice or out of turn fails.
  for (uint32_t n = 0; n <= 0x88; ++n)
    if (n < 0x82 || n > 0x84) expected.push_back(0x2E0000 | n);
  std::vector<uint32_t> ids;
  for (const EventRecord* r : list) ids.push_back(r->id);
  EXPECT_EQ(ids, expected);
  // Holds addresses, so that the walk below can tell this list's own records from another record
  // carrying the same id.
  std::set<const EventRecord*> ours(list.begin(), list.end());
  const EventRecord* const loopback[] = {&loopback_evt_trace_msg, &loopback_evt_debug_msg, &loopback_evt_info_msg};
  std::vector<uint32_t> loopbackIds;
  // Walks all units of the chain, this list's included, and sorts each record into one of three
  // cases: a loopback text event, whose id is collected; one of this list's own, which is passed
  // over; or any other, which must stay out of facility 0x2E.
  for (const EventRecordUnit* u = EventRecordList; u; u = u->link)
    for (const EventRecord* const* r = u->records; *r; ++r) {
      // Tested first because the loopback records carry facility 0x2E themselves and would fail
      // the check meant for the other lists.
      if (std::find(std::begin(loopback), std::end(loopback), *r) != std::end(loopback)) {
        loopbackIds.push_back((*r)->id);
      } else if (!ours.count(*r)) {
        // The shift leaves the facility: 0x2E0058 becomes 0x2E. The failing id is printed in
        // hexadecimal so that both halves can be read off.
        EXPECT_NE((*r)->id >> 16, 0x2Eu) << std::hex << (*r)->id;
      }
    }
  // Sorted because the order of the units in the chain, and of the records within one, is not at
  // issue for these three.
  std::sort(loopbackIds.begin(), loopbackIds.end());
  // An exact comparison also proves that each loopback record is in the chain once: a missing one
  // leaves the vector short, and one listed twice makes it too long.
  EXPECT_EQ(loopbackIds, (std::vector<uint32_t>{0x2E0082, 0x2E0083, 0x2E0084}));
  // Their text as the router's own text events carry it.
  for (const EventRecord* r : loopback) {
    EXPECT_STREQ(r->format, "%s");
    EXPECT_EQ(r->severity, r == &loopback_evt_info_msg ? 6u : 7u);
    ASSERT_EQ(r->argc, 1u);
    // Compared with a record of this list instead of a literal, so kind, flags and offset must
    // agree in one go. The first test pins that record to a printed text at offset 80.
    EXPECT_EQ(r->args[0].kind_offset, vipr_evt_info_msg.args[0].kind_offset);
    EXPECT_EQ(r->args[0].size, 200u);
  }
}

// A format's conversions take the arguments in order: a text for each %s, a
// value for every other.
TEST(ViprEvents, ConversionsMatchTheirArguments) {
  // Derives the kinds from the format alone and compares them with the record, without using
  // kRows. A mistake made alike in a row and its record, such as a value given for a %s, therefore
  // still fails here.
  for (const EventRecord* r : vipr_list()) {
    SCOPED_TRACE(r->format);
    std::vector<bool> texts;
    for (const char* p = r->format; *p; ++p) {
      if (*p != '%') continue;
      // A doubled percent sign prints one and takes no argument. The extra step moves onto the
      // second sign, and the loop's own step then passes it, so it is not taken for the start of a
      // conversion.
      if (p[1] == '%') {
        ++p;
        continue;
      }
      // Skips flags, width and precision to land on the conversion letter; the added 1 is for the
      // percent sign itself. In "%02x" the span over "02" is 2, so p moves by 3 onto the x.
      p += strspn(p + 1, "-+ #0123456789.") + 1;
      texts.push_back(*p == 's');
    }
    // Equal counts are required before the loop, which indexes args by the number of conversions
    // found in the format.
    ASSERT_EQ(texts.size(), r->argc);
    // Bits 29 and 30 of the word hold the kind, and 1 there marks a text. Any other kind passes
    // for a conversion that is not %s.
    for (size_t a = 0; a < texts.size(); ++a) EXPECT_EQ(texts[a], ((r->args[a].kind_offset >> 29) & 3) == 1) << a;
  }
}

// The board booted: its module has registered the list's formats.
struct ViprEventsOnBoard : ::testing::Test {
  // Each test gets a new fixture object and so a board of its own, which means that no
  // registration is carried over from one test to the next.
  tboard::Board b;
  // Both tests on the board rely on this run: one reads the registrations that b.logmgr has by its
  // end, the other has b.logmgr render signals by them.
  void SetUp() override { b.k.run_for(2000); }

  // The event signal a raiser of rec with these arguments sends.
  static std::vector<uint8_t> image(const EventRecord* rec, ...) {
    // The buffer has exactly the record's size and starts as zeros, so bytes between slots, such
    // as 121 to 123 in vipr_evt_bad_acl_deactivate, have a known start value. The function is
    // static so that the cases can call it from lambdas that do not capture the fixture.
    std::vector<uint8_t> out(rec->size, 0);
    va_list args;
    // rec is the last named parameter and a plain pointer, as va_start needs. The values after it
    // carry no type of their own: callers pass one argument per conversion, a C string for %s and
    // an unsigned int for the rest, even where the slot is a single byte.
    va_start(args, rec);
    evt_util_add_fixed_data(evt_basic(out.data()), rec, 0, 0, 1);
    // The list goes by address, so the callee advances this very list and va_end below still
    // closes it properly. The arguments are in the order of the record's args, not of their
    // offsets.
    evt_util_add_variable_data(evt_basic(out.data()), rec, &args);
    va_end(args);
    return out;
  }
};

TEST_F(ViprEventsOnBoard, TheModuleRegistersEveryFormatWithItsSlots) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.format);
    // Stays null when no registration matches, and the assertion after the search then ends the
    // test before f is used.
    const peers::EventFormat* f = nullptr;
    // f keeps the address of an element found in this loop, so the container behind
    // registrations() has to outlive the loop. Both id and sender must match, so a format
    // registered by another process does not count for this module. If several match, the last is
    // the one checked.
    for (const peers::EventFormat& r : b.logmgr.registrations())
      if (r.id == row.rec->id && r.sender == b.garnivoMgmt) f = &r;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->format, row.format);
    EXPECT_EQ(f->severity, row.severity);
    std::vector<uint32_t> offsets, sizes;
    // Registered offsets count from the end of the 80-byte fixed part, while the rows count from
    // the start of the signal. "s12+80 u32+92" is therefore expected as offsets 0 and 12 with
    // sizes 12 and 4. The comma joins both pushes into the one statement of the loop, which keeps
    // the two vectors in step.
    for (const Slot& s : slots(row.args)) offsets.push_back(s.offset - 80), sizes.push_back(s.size);
    EXPECT_EQ(f->offsets, offsets);
    EXPECT_EQ(f->sizes, sizes);
  }
}

TEST_F(ViprEventsOnBoard, FormatsRenderTheirArguments) {
  // Longer than the 200-byte slot of the trace event on purpose. The text expected back has 199
  // characters, which leaves the last byte of the slot for the terminating null.
  const std::string longText(250, 'x');
  struct Case {
    const char* what;
    // Kept as a function so that the signal is built only in the loop at the end, where the case's
    // name is already in the trace.
    std::function<std::vector<uint8_t>()> raise;
    std::string text;
  };
  // The cases pick out layouts where a wrong offset, width or sign would show in the text. An
  // address byte such as 192 or 254 would come out negative if it were read as signed, and the
  // prefix length of a route lies in two bytes at 84, directly before the next hop at 86.
  const Case cases[] = {
      {"a text cut to its slot", [&] { return image(&vipr_evt_trace_msg, longText.c_str()); }, std::string(199, 'x')},
      {"one-byte values", [] { return image(&vipr_evt_bad_sendpdu, 10u, 1u, 2u, 3u, 17u, 64u); },
       "sendPdu to 10.1.2.3 proto 17 length 64 failed - invalid IP info"},
      {"words after a name", [] { return image(&vipr_evt_bad_lcm, "ip.1", 0xE10u, 0x40020000u, 0x80010005u); },
       "ip.1 dropping IP LCM 0xe10 to invalid i/f 0x40020000 from i/f 0x80010005"},
      {"slots past the name listed last",
       [] {
         // The arguments do not land side by side. The first MAC byte goes to 92 and the other
         // five to 106 to 110; 10, 20 and 30 go to 111 to 113, but 40 goes to 93, and the name to
         // 94. Reading the slots by rising offset would mix up both addresses. The leading 0x00
         // also shows that %02x pads to two digits.
         return image(&vipr_evt_mac_addr_conflict, "ip.1", 0x00u, 0x1Bu, 0x2Cu, 0x3Du, 0x4Eu, 0x5Fu, 10u, 20u, 30u, 40u,
                      "vlan.10");
       },
       "ip.1 saw MAC address 00.1b.2c.3d.4e.5f from 10.20.30.40 which conflicts with our local MAC address on "
       "vlan.10"},
      {"slots past the name listed last, in a reply",
       [] {
         // The same scattered slots with MAC bytes from 0xAA up. They have to print as two digits,
         // which would fail if a byte were extended with its sign.
         return image(&vipr_evt_rcvd_mac_addr_conflict, "ip.2", 0xAAu, 0xBBu, 0xCCu, 0xDDu, 0xEEu, 0xFFu, 10u, 1u, 2u,
                      3u, "vlan.20");
       },
       "ip.2 received ARP reply with MAC address aa.bb.cc.dd.ee.ff from 10.1.2.3 which conflicts with MAC address "
       "on vlan.20"},
      {"padded hexadecimal", [] { return image(&vipr_evt_chgpolicy_id_not_present, "ip.1", 0x12u, 0xABCDEF01u); },
       "ip.1 Change Policy with id 0x00000012:abcdef01 not present"},
      {"two names and two pids",
       [] {
         // Each 30-byte name is followed by two bytes of padding: the first runs from 96 to 126
         // with its pid at 128, the second from 132 to 162 with its pid at 164.
         return image(&vipr_evt_arp_add_app_collision, "ip.1", 10u, 1u, 1u, 1u, "dhcpRelay", 0x10005u, "vrrp.1",
                      0x10007u);
       },
       "ip.1 application ARP add for 10.1.1.1 failed due to collision.  Process dhcpRelay (0x10005) already owns it "
       "and Process vrrp.1 (0x10007) wants ownership"},
      {"address bytes above 127",
       [] { return image(&vipr_evt_rt_active, 192u, 168u, 0u, 0u, 24u, 192u, 168u, 0u, 254u, "vlan.10"); },
       "route to 192.168.0.0/24 nexthop 192.168.0.254 active on vlan.10"},
      {"a two-byte prefix length",
       [] { return image(&vipr_evt_rt_active, 10u, 2u, 0u, 0u, 16u, 10u, 1u, 1u, 126u, "vlan.10"); },
       "route to 10.2.0.0/16 nexthop 10.1.1.126 active on vlan.10"},
      {"a long name then words",
       [] { return image(&vipr_evt_app_arp_delete_failed, 10u, 0u, 0u, 9u, "arpClient", 0x10009u, 3u); },
       "application ARP delete failed.  IP address 10.0.0.9 from application arpClient (pid 0x10009) return code 3"},
      {"a text between values", [] { return image(&vipr_evt_arp_timer, "ip.1", 10u, 0u, 0u, 1u, "start", 100u, 3u); },
       "ip.1 ARP entry 10.0.0.1 timer start: 100 millisecs 3 retries"},
      {"no arguments", [] { return image(&vipr_evt_rt_tbl); }, "route table constructed"},
      {"the last number", [] { return image(&vipr_evt_halregif_failed, "ip.3"); }, "ip.3 hal register failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rendering goes by what the module registered, so this joins both sides: the slots that
    // image() filled and the offsets that b.logmgr was given. If render returns nothing, the
    // placeholder text makes the comparison fail in a readable way for that case, and the loop
    // goes on to the next.
    EXPECT_EQ(b.logmgr.render(c.raise()).value_or("(no format)"), c.text);
  }
}

}  // namespace
