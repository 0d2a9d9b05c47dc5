// The event list of the VLAN and spanning-tree code, "vlan.evt", facility 0x2F.
#include "vlan/vlan_events.h"

namespace {
// Each event of the VLAN and spanning-tree code is defined here as a constant record that joins an
// id, a payload size, a level, a printf-style text and, where the text has conversions, a table of
// arguments. The argument tables come first and are shared: records with the same payload layout
// name the same table. An entry gives the byte offset and length of one field, in the order in
// which the text consumes them. Text, table and size therefore have to change together, along with
// whatever code fills the payload. The unit list at the end gathers the records under one name.
constexpr EventArg args0[] = {evt::string(80, 200)};
// Arguments start at offset 80, which is also the full size of a record without arguments. A
// record's size is the end of its last argument rounded up to a multiple of 8: this value ends at
// 84, so the records using it are 88 bytes long, while a 12-byte string ends at 92 and gives 96.
constexpr EventArg args1[] = {evt::value(80, 4)};
constexpr EventArg args2[] = {evt::string(80, 12)};
// The leading string takes 20 bytes here and in args5, against 12 in args2 and args7. Code that
// fills a payload must use the offsets of the event's own table, since the following fields move
// with that length. The last value ends at 124, hence the size of 128.
constexpr EventArg args3[] = {evt::string(80, 20), evt::string(100, 14), evt::string(114, 6), evt::value(120, 4)};
constexpr EventArg args4[] = {evt::string(80, 14), evt::string(94, 6), evt::value(100, 4)};
constexpr EventArg args5[] = {evt::string(80, 20), evt::string(100, 14)};
constexpr EventArg args6[] = {evt::string(80, 14)};
constexpr EventArg args7[] = {evt::string(80, 12), evt::string(92, 14)};
constexpr EventArg args8[] = {evt::string(80, 12), evt::value(92, 4)};
constexpr EventArg args9[] = {evt::string(80, 12), evt::string(92, 12), evt::value(104, 4)};
constexpr EventArg args10[] = {evt::string(80, 12), evt::string(92, 12)};
// Two bytes are left unused after the first string, which ends at 94, so that the 4-byte value
// starts at 96, a multiple of 4. The final string then ends at 112, which needs no further
// rounding.
constexpr EventArg args11[] = {evt::string(80, 14), evt::value(96, 4), evt::string(100, 12)};
constexpr EventArg args12[] = {evt::value(80, 4), evt::string(84, 12)};
// An 8-byte bridge identifier is described as eight one-byte values because the text prints it
// with eight separate %02x. Reading single bytes in address order also makes the output
// independent of the host's byte order.
constexpr EventArg args13[] = {evt::value(80, 1), evt::value(81, 1), evt::value(82, 1), evt::value(83, 1),
                               evt::value(84, 1), evt::value(85, 1), evt::value(86, 1), evt::value(87, 1)};
constexpr EventArg args14[] = {evt::value(80, 4), evt::value(84, 4), evt::string(88, 12)};
constexpr EventArg args15[] = {evt::value(80, 4), evt::string(84, 12), evt::value(96, 4), evt::string(100, 12)};
// The second and third strings follow each other without padding, at 92 and 109, because strings
// need no alignment. The last one ends at 126, so the record is 128 bytes long.
constexpr EventArg args16[] = {evt::string(80, 12), evt::string(92, 17), evt::string(109, 17)};
constexpr EventArg args17[] = {evt::string(80, 12), evt::value(92, 1), evt::value(93, 1),
                               evt::value(94, 1),   evt::value(95, 1), evt::value(96, 1),
                               evt::value(97, 1),   evt::value(98, 1), evt::value(99, 1)};
// Two bridge identifiers stand back to back after the interface name, at 92 to 99 and 100 to 107.
// The text prints the received one first and the current one second, so filling them the other way
// round would reverse the meaning of the message without any visible error.
constexpr EventArg args18[] = {evt::string(80, 12), evt::value(92, 1),  evt::value(93, 1),  evt::value(94, 1),
                               evt::value(95, 1),   evt::value(96, 1),  evt::value(97, 1),  evt::value(98, 1),
                               evt::value(99, 1),   evt::value(100, 1), evt::value(101, 1), evt::value(102, 1),
                               evt::value(103, 1),  evt::value(104, 1), evt::value(105, 1), evt::value(106, 1),
                               evt::value(107, 1)};
constexpr EventArg args19[] = {evt::string(80, 12), evt::value(92, 4), evt::value(96, 4)};
constexpr EventArg args20[] = {evt::string(80, 12), evt::value(92, 4), evt::value(96, 4), evt::value(100, 4),
                               evt::value(104, 4)};
constexpr EventArg args21[] = {evt::string(80, 12), evt::value(92, 4), evt::value(96, 4), evt::value(100, 4)};
}  // namespace

// The arguments after the id are the payload size and the level, which is 7 for tracing and
// debugging and 6 for information. With an initializer, extern still makes this a definition, and
// it keeps the record visible to other source files although it is const. The text is a bare %s
// over a 200-byte field, so the caller supplies the whole message, limited to that length.
extern const EventRecord vlan_evt_trace_msg = evt::record(0x2F0000, 280, 7, "%s", args0);
extern const EventRecord vlan_evt_debug_msg = evt::record(0x2F0001, 280, 7, "%s", args0);
extern const EventRecord vlan_evt_info_msg = evt::record(0x2F0002, 280, 6, "%s", args0);
// Without conversions in the text there is no argument table, and the size is the 80 bytes that
// precede any argument.
extern const EventRecord vlan_evt_bad_hal_add = evt::record(0x2F0003, 80, 4, "network processor failed to add VLAN");
extern const EventRecord vlan_evt_rm_from_hal = evt::record(0x2F0004, 80, 4, "VLAN removed from network processor");
// By printf's rules, the 0 flag without a width pads nothing, so interface 0x1F prints as 0x1f and
// not with leading zeros. Searches in a log should not expect eight digits.
extern const EventRecord vlan_evt_bad_add_if =
    evt::record(0x2F0005, 88, 4, "rxd network processor add i/f response for invalid i/f 0x%0x", args1);
extern const EventRecord vlan_evt_bad_port_tmo =
    evt::record(0x2F0006, 88, 4, "rxd STP port timeout for invalid i/f 0x%0x", args1);
extern const EventRecord vlan_evt_bad_stats_resp =
    evt::record(0x2F0007, 88, 4, "rxd network processor statistics response on invalid i/f 0x%0x", args1);
extern const EventRecord vlan_evt_bad_hal_add_if =
    evt::record(0x2F0008, 96, 4, "%s network processor failed to add interface", args2);
// Timer events come in pairs: one names the interface in front, for timers kept per port, and the
// other leaves it out, for timers of the bridge as a whole. The two need different tables, because
// without the interface the remaining fields start at 80 instead of 100.
extern const EventRecord vlan_evt_stp_if_timer_start =
    evt::record(0x2F0009, 128, 7, "%s STP %s timer %s: %d secs", args3);
extern const EventRecord vlan_evt_stp_timer_start = evt::record(0x2F000A, 104, 7, "STP %s timer %s: %d secs", args4);
extern const EventRecord vlan_evt_stp_if_timer_stop = evt::record(0x2F000B, 120, 7, "%s STP %s timer STOP", args5);
extern const EventRecord vlan_evt_stp_timer_stop = evt::record(0x2F000C, 96, 7, "STP %s timer STOP", args6);
extern const EventRecord vlan_evt_if_no_resource =
    evt::record(0x2F000D, 96, 4, "%s unable to replay interfaces- no resources", args2);
extern const EventRecord vlan_evt_no_resource =
    evt::record(0x2F000E, 80, 4, "unable to replay configuration - no resources");
extern const EventRecord vlan_evt_stp_no_resource =
    evt::record(0x2F000F, 80, 4, "STP unable to replay configuration - no resources");
extern const EventRecord vlan_evt_stp_if_no_resource =
    evt::record(0x2F0010, 96, 4, "%s STP unable to replay interface configuration - no resources", args2);
extern const EventRecord vlan_evt_stp_timer_no_resource =
    evt::record(0x2F0011, 96, 4, "STP unable to start timer %s - no resources", args6);
extern const EventRecord vlan_evt_stp_if_timer_no_resource =
    evt::record(0x2F0012, 112, 4, "%s STP unable to start timer %s - no resources", args7);
extern const EventRecord vlan_evt_stp_cbpdu_no_send =
    evt::record(0x2F0013, 96, 4, "%s STP unable to send configuration BPDU", args2);
extern const EventRecord vlan_evt_stp_tbpdu_no_send =
    evt::record(0x2F0014, 80, 4, "STP unable to send topology change BPDU");
// The value printed is the request id that came back with the stack result, not an interface
// index, although it shares its layout with events that print a table entry or a protocol field.
extern const EventRecord vlan_evt_bad_rqst_id =
    evt::record(0x2F0015, 96, 4, "%s interface stack connect returned invalid request id 0x%0x", args8);
extern const EventRecord vlan_evt_hal_init_success =
    evt::record(0x2F0016, 80, 6, "network processor initialization success");
extern const EventRecord vlan_evt_smf_vlan_cfg_reg = evt::record(0x2F0017, 80, 7, "registering with SMF for Vlan Cfg");
extern const EventRecord vlan_evt_smf_vlan_status_reg =
    evt::record(0x2F0018, 80, 7, "registering with SMF for Vlan Status");
extern const EventRecord vlan_evt_smf_vlan_stats_reg =
    evt::record(0x2F0019, 80, 7, "registering with SMF for Vlan Statistics");
extern const EventRecord vlan_evt_smf_vlan_staticmacs_reg =
    evt::record(0x2F001A, 80, 7, "registering with SMF for Vlan Static Macs");
extern const EventRecord vlan_evt_smf_vlan_addrs_reg =
    evt::record(0x2F001B, 80, 7, "registering with SMF for Vlan Addrs");
extern const EventRecord vlan_evt_smf_vlan_ifadd_reg =
    evt::record(0x2F001C, 80, 7, "registering with SMF for Vlan IfAdd");
extern const EventRecord vlan_evt_smf_vlan_addrflush_reg =
    evt::record(0x2F001D, 80, 7, "registering with SMF for Vlan AddressFlush");
extern const EventRecord vlan_evt_smf_vlan_replay =
    evt::record(0x2F001E, 88, 7, "querying SMF for VLAN config entry 0x%0x", args1);
extern const EventRecord vlan_evt_smf_cfg_init_tbl =
    evt::record(0x2F001F, 88, 7, "SMF VLAN Config inited table 0x%0x", args1);
extern const EventRecord vlan_evt_uninit_state_hal =
    evt::record(0x2F0020, 80, 7, "State Uninitialized: HAL not inited");
extern const EventRecord vlan_evt_uninit_state_vlancfg =
    evt::record(0x2F0021, 80, 7, "State Uninitialized: vlanCfg not inited");
extern const EventRecord vlan_evt_uninit_state_hal_incomplete =
    evt::record(0x2F0022, 80, 7, "State Uninitialized: hal vlan add incomplete");
extern const EventRecord vlan_evt_hal_vlan_add_success = evt::record(0x2F0023, 80, 7, "HAL VLAN Add succeeded");
extern const EventRecord vlan_evt_stats_hal_bad_resp = evt::record(0x2F0024, 80, 7, "VLAN stats bad response from HAL");
// The interface-level counterpart of vlan_evt_uninit_state_vlancfg. The name leads the text
// because several members of one VLAN can be waiting at the same time, and the lines could not be
// told apart otherwise.
extern const EventRecord vlan_evt_ifcfg_not_inited =
    evt::record(0x2F0025, 96, 7, "%s State Uninitialized: vlanIfCfg not inited", args2);
extern const EventRecord vlan_evt_addif_incomplete =
    evt::record(0x2F0026, 96, 7, "%s State Uninitialized: hal vlan add if incomplete", args2);
extern const EventRecord vlan_evt_smf_ifstats_reg =
    evt::record(0x2F0027, 96, 7, "%s registering with SMF for Vlan IfStats", args2);
extern const EventRecord vlan_evt_smf_ifconfig_reg =
    evt::record(0x2F0028, 96, 7, "%s registering with SMF for Vlan IfConfig", args2);
extern const EventRecord vlan_evt_smf_ifstatus_reg =
    evt::record(0x2F0029, 96, 7, "%s registering with SMF for Vlan IfStatus", args2);
extern const EventRecord vlan_evt_smf_vlanif_replay =
    evt::record(0x2F002A, 96, 7, "%s querying SMF for VLAN Interface Config entry 0x%0x", args8);
extern const EventRecord vlan_evt_smf_ifcfg_init_tbl =
    evt::record(0x2F002B, 96, 7, "%s SMF VLAN ifConfig inited table 0x%0x", args8);
// Logged as a pair with vlan_evt_pkt_sent, whose text speaks of the packet in the past tense. The
// number here is the length of the Ethernet payload, so it should not be compared directly with a
// full frame length.
extern const EventRecord vlan_evt_pkt_sending =
    evt::record(0x2F002C, 112, 7, "%s sending pkt out %s via HAL, eth payload len %d", args9);
extern const EventRecord vlan_evt_pkt_sent = evt::record(0x2F002D, 104, 7, "%s sent pkt out %s via HAL", args10);
extern const EventRecord vlan_evt_ifstats_bad_resp =
    evt::record(0x2F002E, 96, 7, "%s VLAN interface stats bad response from HAL", args2);
extern const EventRecord vlan_evt_addif = evt::record(0x2F002F, 96, 7, "%s hal add i/f succeeded", args2);
extern const EventRecord vlan_evt_smf_stp_replay =
    evt::record(0x2F0030, 88, 7, "querying SMF for STP config entry 0x%0x", args1);
extern const EventRecord vlan_evt_stp_enabled = evt::record(0x2F0031, 80, 7, "STP enabled");
extern const EventRecord vlan_evt_stp_disabled = evt::record(0x2F0032, 80, 7, "STP disabled");
extern const EventRecord vlan_evt_stp_shutdown = evt::record(0x2F0033, 88, 7, "STP for VlanId %d shutting down", args1);
// The argument order is string, number, string, and only args11 has it. Using args15 or args12
// because they hold similar fields would make %s read a number.
extern const EventRecord vlan_evt_stp_fwd =
    evt::record(0x2F0034, 112, 7, "STP selection for (%s) port %d (%s) makes it forwarding", args11);
extern const EventRecord vlan_evt_stp_port_block =
    evt::record(0x2F0035, 96, 7, "STP port %d (%s) is going into blocking state", args12);
// The eight bytes are those of a bridge identifier, which in IEEE 802.1D is two bytes of priority
// followed by a six-byte MAC address. Priority 0x8000 thus shows as 80:00 at the front, and the
// rest is the address.
extern const EventRecord vlan_evt_stp_update_bridgeid = evt::record(
    0x2F0036, 88, 7, "STP updateBridgeId setting designated root %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", args13);
extern const EventRecord vlan_evt_stp_root =
    evt::record(0x2F0037, 88, 5, "VlanId %d STP making ourself the root", args1);
// Only the new port has a name here, after both numbers. The next record names the old port as
// well and alternates number and name, so the two are not interchangeable despite their nearly
// equal texts.
extern const EventRecord vlan_evt_stp_new_root_port =
    evt::record(0x2F0038, 104, 7, "STP root port changed from %d to %d (%s)", args14);
extern const EventRecord vlan_evt_stp_root_port_change =
    evt::record(0x2F0039, 112, 7, "STP root port changed from %d (%s) to %d (%s)", args15);
extern const EventRecord vlan_evt_stp_top_change =
    evt::record(0x2F003A, 80, 7, "STP topology change has been detected");
// This and the next two records print the rejected time in hexadecimal without a 0x prefix: a
// value of 20 appears as 14. Read as decimal, it could look like a legal setting.
extern const EventRecord vlan_evt_stp_bad_maxage =
    evt::record(0x2F003B, 88, 7, "STP received illegal max age %x in config BPDU", args1);
extern const EventRecord vlan_evt_stp_bad_hello_time =
    evt::record(0x2F003C, 88, 7, "STP received illegal hello time %x in config BPDU", args1);
extern const EventRecord vlan_evt_stp_bad_fwd_delay =
    evt::record(0x2F003D, 88, 7, "STP received illegal forward delay %x in config BPDU", args1);
extern const EventRecord vlan_evt_stp_top_change_ack =
    evt::record(0x2F003E, 80, 7, "STP topology change has been acknowledged");
extern const EventRecord vlan_evt_stp_hello_timer_expired = evt::record(0x2F003F, 80, 7, "STP hello timer expired");
extern const EventRecord vlan_evt_stp_tcn_timer_expired = evt::record(0x2F0040, 80, 7, "STP tcn timer expired");
extern const EventRecord vlan_evt_stp_tc_timer_expired =
    evt::record(0x2F0041, 80, 7, "STP topology change timer expired");
extern const EventRecord vlan_evt_smf_stp_port_replay =
    evt::record(0x2F0042, 96, 7, "%s querying SMF for STP port config entry 0x%0x", args8);
extern const EventRecord vlan_evt_stp_port_enabled = evt::record(0x2F0043, 96, 7, "%s STP port enabled", args2);
extern const EventRecord vlan_evt_stp_port_disabled = evt::record(0x2F0044, 96, 7, "%s STP port disabled", args2);
extern const EventRecord vlan_evt_stp_hold_timer_expired =
    evt::record(0x2F0045, 96, 7, "%s STP hold timer expired", args2);
extern const EventRecord vlan_evt_stp_fwd_delay_timer_expired =
    evt::record(0x2F0046, 96, 7, "%s STP forward delay timer expired", args2);
extern const EventRecord vlan_evt_stp_msg_age_timer_expired =
    evt::record(0x2F0047, 96, 7, "%s STP message age timer expired", args2);
extern const EventRecord vlan_evt_stp_state_change =
    evt::record(0x2F0048, 128, 7, "%s STP state changing from %s to %s", args16);
// The sender's view of a configuration BPDU: the root identifier it announces, one byte per
// conversion, so the text needs nine arguments with the interface name.
extern const EventRecord vlan_evt_stp_send_config_bpdu = evt::record(
    0x2F0049, 104, 7, "%s STP sending configuration BPDU rootID %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", args17);
extern const EventRecord vlan_evt_stp_send_tcn_bpdu = evt::record(0x2F004A, 96, 7, "%s STP sending tcn BPDU", args2);
// This record and the four after it show received values beside the current ones, in the order in
// which 802.1D compares them: root identifier, path cost, bridge identifier, then port. A lower
// value wins and a later field counts only when the earlier ones are equal, so cost 4 against 19
// decides only between equal roots.
extern const EventRecord vlan_evt_stp_rcv_config_bpdu_rootid =
    evt::record(0x2F004B, 112, 7,
                "%s STP rcved config BPDU new rootID %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x current designated root "
                "%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x",
                args18);
extern const EventRecord vlan_evt_stp_rcv_config_bpdu_cost =
    evt::record(0x2F004C, 104, 7, "%s STP rcved config BPDU new cost %d current designated cost %d", args19);
extern const EventRecord vlan_evt_stp_rcv_config_bpdu_bridgeid1 =
    evt::record(0x2F004D, 112, 7,
                "%s STP rcved config BPDU new bridgeId %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x current designated "
                "bridge %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x",
                args18);
// The same table as the previous record but another second identifier: there the received bridge
// is set against the designated bridge, here against the current bridgeId.
extern const EventRecord vlan_evt_stp_rcv_config_bpdu_bridgeid2 =
    evt::record(0x2F004E, 112, 7,
                "%s STP rcved config BPDU new bridgeId %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x current bridgeId "
                "%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x",
                args18);
// Priority and port number are separate arguments, and the received pair comes before the current
// pair. All four are 4-byte values, from 92 to 107, which rounds up to a size of 112.
extern const EventRecord vlan_evt_stp_rcv_config_bpdu_port = evt::record(
    0x2F004F, 112, 7,
    "%s STP rcved config BPDU new port priority %d port %d current port priority %d current designated port %d",
    args20);
extern const EventRecord vlan_evt_stp_better_bpdu =
    evt::record(0x2F0050, 96, 7, "%s STP configuration BPDU info better", args2);
extern const EventRecord vlan_evt_stp_better_root_bridge =
    evt::record(0x2F0051, 96, 7, "%s STP better root bridge than us seen", args2);
extern const EventRecord vlan_evt_stp_rcv_tcn_bpdu = evt::record(0x2F0052, 96, 7, "%s STP received tcn BPDU", args2);
extern const EventRecord vlan_evt_stp_bad_prot_id =
    evt::record(0x2F0053, 96, 7, "%s STP received invalid bpdu protocol id %0x", args8);
extern const EventRecord vlan_evt_stp_bad_ver =
    evt::record(0x2F0054, 96, 7, "%s STP received invalid bpdu version id %0x", args8);
extern const EventRecord vlan_evt_stp_bad_cbpdu_flags =
    evt::record(0x2F0055, 96, 7, "%s STP received invalid config bpdu flags %0x", args8);
extern const EventRecord vlan_evt_stp_bad_bpdu_type =
    evt::record(0x2F0056, 96, 7, "%s STP received invalid bpdu type %0x", args8);
extern const EventRecord vlan_evt_descr_create = evt::record(0x2F0057, 80, 7, "VLAN Layer Descriptor created");
// The guard events carry level 5, where an ordinary state change carries 7, so they still show
// when debugging output is filtered out. They reuse args12, but the number is a VLAN id here and a
// port in vlan_evt_stp_port_block.
extern const EventRecord vlan_evt_stp_root_inconsistent = evt::record(
    0x2F0058, 96, 5,
    "VlanId %d %s STP root BPDU guard prevents port from becoming root port - state changed to root-inconsistent",
    args12);
extern const EventRecord vlan_evt_stp_root_consistent = evt::record(
    0x2F0059, 96, 5,
    "VlanId %d %s STP root BPDU guard no longer receiving superior BPDUs - state no longer root-inconsistent", args12);
extern const EventRecord vlan_evt_stp_bpdu_guard = evt::record(
    0x2F005A, 96, 5,
    "VlanId %d %s STP BPDU portFast guard prevents port from becoming root port - state changed to errDisable", args12);
// The text names the VLAN and no port, so one record stands for a flush of that VLAN's dynamic
// addresses.
extern const EventRecord vlan_evt_stp_addr_flush =
    evt::record(0x2F005B, 88, 6, "VlanId %d STP dynamic addresses flushed because topology change in progress", args1);
// This stands apart from the other table registrations, which run from 0x2F0017 to 0x2F001D.
// Moving it beside them would renumber the records in between, and stored or forwarded events
// would then be read with the wrong text.
extern const EventRecord vlan_evt_smf_vlan_id_reg = evt::record(0x2F005C, 80, 7, "registering with SMF for Vlan Id");
extern const EventRecord vlan_evt_stp_new_bridge_id =
    evt::record(0x2F005D, 80, 4, "deletion of port requires recalculation of STP bridge ID");
extern const EventRecord vlan_evt_stp_lag_loopback =
    evt::record(0x2F005E, 96, 4, "port %s in loopback- setting state to blocking", args2);
extern const EventRecord vlan_evt_stp_lag_bad_config =
    evt::record(0x2F005F, 96, 4, "port %s receiving BPDUs from multiple STP ports- setting state to blocking", args2);
// The three numbers are, in order, the message, the interface index it was addressed to and the
// interface it came from. The last two look alike in a log, and only the wording tells which of
// them was invalid.
extern const EventRecord vlan_evt_bad_lcm =
    evt::record(0x2F0060, 104, 4, "%s dropping vlan LCM 0x%x to invalid ifIndex 0x%0x from i/f 0x%0x", args21);
extern const EventRecord vlan_evt_stp_invalid_path_cost =
    evt::record(0x2F0061, 96, 4, "port %s has invalid path cost, setting to 1", args2);

// Lists the address of each record defined above, in id order, so the entry at position n is the
// record 0x2F0000 + n, from 0 up to 0x61. Defining a record does not enter it here: a new event
// needs its declaration in the header, its definition and a line in this list.
EVENT_RECORD_UNIT(
    vlan_evt, &vlan_evt_trace_msg, &vlan_evt_debug_msg, &vlan_evt_info_msg, &vlan_evt_bad_hal_add,
    &vlan_evt_rm_from_hal, &vlan_evt_bad_add_if, &vlan_evt_bad_port_tmo, &vlan_evt_bad_stats_resp,
    &vlan_evt_bad_hal_add_if, &vlan_evt_stp_if_timer_start, &vlan_evt_stp_timer_start, &vlan_evt_stp_if_timer_stop,
    &vlan_evt_stp_timer_stop, &vlan_evt_if_no_resource, &vlan_evt_no_resource, &vlan_evt_stp_no_resource,
    &vlan_evt_stp_if_no_resource, &vlan_evt_stp_timer_no_resource, &vlan_evt_stp_if_timer_no_resource,
    &vlan_evt_stp_cbpdu_no_send, &vlan_evt_stp_tbpdu_no_send, &vlan_evt_bad_rqst_id, &vlan_evt_hal_init_success,
    &vlan_evt_smf_vlan_cfg_reg, &vlan_evt_smf_vlan_status_reg, &vlan_evt_smf_vlan_stats_reg,
    &vlan_evt_smf_vlan_staticmacs_reg, &vlan_evt_smf_vlan_addrs_reg, &vlan_evt_smf_vlan_ifadd_reg,
    &vlan_evt_smf_vlan_addrflush_reg, &vlan_evt_smf_vlan_replay, &vlan_evt_smf_cfg_init_tbl, &vlan_evt_uninit_state_hal,
    &vlan_evt_uninit_state_vlancfg, &vlan_evt_uninit_state_hal_incomplete, &vlan_evt_hal_vlan_add_success,
    &vlan_evt_stats_hal_bad_resp, &vlan_evt_ifcfg_not_inited, &vlan_evt_addif_incomplete, &vlan_evt_smf_ifstats_reg,
    &vlan_evt_smf_ifconfig_reg, &vlan_evt_smf_ifstatus_reg, &vlan_evt_smf_vlanif_replay, &vlan_evt_smf_ifcfg_init_tbl,
    &vlan_evt_pkt_sending, &vlan_evt_pkt_sent, &vlan_evt_ifstats_bad_resp, &vlan_evt_addif, &vlan_evt_smf_stp_replay,
    &vlan_evt_stp_enabled, &vlan_evt_stp_disabled, &vlan_evt_stp_shutdown, &vlan_evt_stp_fwd, &vlan_evt_stp_port_block,
    &vlan_evt_stp_update_bridgeid, &vlan_evt_stp_root, &vlan_evt_stp_new_root_port, &vlan_evt_stp_root_port_change,
    &vlan_evt_stp_top_change, &vlan_evt_stp_bad_maxage, &vlan_evt_stp_bad_hello_time, &vlan_evt_stp_bad_fwd_delay,
    &vlan_evt_stp_top_change_ack, &vlan_evt_stp_hello_timer_expired, &vlan_evt_stp_tcn_timer_expired,
    &vlan_evt_stp_tc_timer_expired, &vlan_evt_smf_stp_port_replay, &vlan_evt_stp_port_enabled,
    &vlan_evt_stp_port_disabled, &vlan_evt_stp_hold_timer_expired, &vlan_evt_stp_fwd_delay_timer_expired,
    &vlan_evt_stp_msg_age_timer_expired, &vlan_evt_stp_state_change, &vlan_evt_stp_send_config_bpdu,
    &vlan_evt_stp_send_tcn_bpdu, &vlan_evt_stp_rcv_config_bpdu_rootid, &vlan_evt_stp_rcv_config_bpdu_cost,
    &vlan_evt_stp_rcv_config_bpdu_bridgeid1, &vlan_evt_stp_rcv_config_bpdu_bridgeid2,
    &vlan_evt_stp_rcv_config_bpdu_port, &vlan_evt_stp_better_bpdu, &vlan_evt_stp_better_root_bridge,
    &vlan_evt_stp_rcv_tcn_bpdu, &vlan_evt_stp_bad_prot_id, &vlan_evt_stp_bad_ver, &vlan_evt_stp_bad_cbpdu_flags,
    &vlan_evt_stp_bad_bpdu_type, &vlan_evt_descr_create, &vlan_evt_stp_root_inconsistent, &vlan_evt_stp_root_consistent,
    &vlan_evt_stp_bpdu_guard, &vlan_evt_stp_addr_flush, &vlan_evt_smf_vlan_id_reg, &vlan_evt_stp_new_bridge_id,
    &vlan_evt_stp_lag_loopback, &vlan_evt_stp_lag_bad_config, &vlan_evt_bad_lcm, &vlan_evt_stp_invalid_path_cost)
