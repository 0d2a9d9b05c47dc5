// The event list of the IP layer of every virtual router, "vipr.evt", facility 0x2E.
#include "vipr/vipr_events.h"

namespace {
// Each table lists the arguments in the order of the format's conversions. evt::string and
// evt::value take the slot's byte offset in the signal, then its width in bytes. Arguments start
// at offset 80, and the size given to evt::record is the end of the furthest slot rounded up to a
// multiple of 8. Here 80 + 200 = 280 needs no rounding.
constexpr EventArg args0[] = {evt::string(80, 200)};
// The slot ends at 80 + 12 = 92, which rounds up to the 96 bytes that the records with this table
// give as their size.
constexpr EventArg args1[] = {evt::string(80, 12)};
constexpr EventArg args2[] = {evt::value(80, 1), evt::value(81, 1), evt::value(82, 1),
                              evt::value(83, 1), evt::value(84, 1), evt::value(85, 1)};
constexpr EventArg args3[] = {evt::value(80, 1), evt::value(81, 1), evt::value(82, 1), evt::value(83, 1)};
// The message number is at 92, the target interface at 96 and the source interface at 100, the
// order in which the formats print them.
constexpr EventArg args4[] = {evt::string(80, 12), evt::value(92, 4), evt::value(96, 4), evt::value(100, 4)};
// Two four-byte values follow the name. In the "dropping" records they are the target and source
// interface; in the policy id records they are the two halves of one id.
constexpr EventArg args5[] = {evt::string(80, 12), evt::value(92, 4), evt::value(96, 4)};
// What the slot at 92 means depends on the record: an interface, an id, a rule handle or a table,
// printed in decimal or hexadecimal as the format says. A change of this layout therefore reaches
// all of those records.
constexpr EventArg args6[] = {evt::string(80, 12), evt::value(92, 4)};
// String slots need no alignment, so the third one starts right behind the second, at 92 + 9 =
// 101. The end at 121 rounds up to 128.
constexpr EventArg args7[] = {evt::string(80, 12), evt::string(92, 9), evt::string(101, 20)};
// The same layout as args7 with a rule number added. The last string ends at 121, and bytes 121 to
// 123 stay unused so that the four-byte value lies on a multiple of 4.
constexpr EventArg args8[] = {evt::string(80, 12), evt::string(92, 9), evt::string(101, 20), evt::value(124, 4)};
constexpr EventArg args9[] = {evt::string(80, 12), evt::value(92, 1), evt::value(93, 1), evt::value(94, 1),
                              evt::value(95, 1)};
// The address conflicts list their interface's name last, though its slot
// lies before those of the MAC address's last bytes and the IP address's
// first: their signals reach to the furthest slot, so that none is cut off.
constexpr EventArg args10[] = {evt::string(80, 12), evt::value(92, 1),  evt::value(106, 1), evt::value(107, 1),
                               evt::value(108, 1),  evt::value(109, 1), evt::value(110, 1), evt::value(111, 1),
                               evt::value(112, 1),  evt::value(113, 1), evt::value(93, 1),  evt::string(94, 12)};
// The address is at 92 to 95 and the second name runs from 96 to 107, so the end at 108 rounds up
// to 112.
constexpr EventArg args11[] = {evt::string(80, 12), evt::value(92, 1), evt::value(93, 1),
                               evt::value(94, 1),   evt::value(95, 1), evt::string(96, 12)};
// The ICMP type comes first, at 80, which shifts the address to 81 to 84. The text starts at the
// odd offset 85 and ends at 135, giving a signal of 136 bytes.
constexpr EventArg args12[] = {evt::value(80, 1), evt::value(81, 1), evt::value(82, 1),
                               evt::value(83, 1), evt::value(84, 1), evt::string(85, 50)};
// The byte count is printed before the address and also lies before it, so the address starts at
// 84 here and not at 80 as in args3.
constexpr EventArg args13[] = {evt::value(80, 4), evt::value(84, 1), evt::value(85, 1), evt::value(86, 1),
                               evt::value(87, 1)};
// Type and code take four bytes each, unlike the one-byte type in args12, and push the address to
// 88 to 91.
constexpr EventArg args14[] = {evt::value(80, 4), evt::value(84, 4), evt::value(88, 1),
                               evt::value(89, 1), evt::value(90, 1), evt::value(91, 1)};
constexpr EventArg args15[] = {evt::string(80, 12), evt::string(92, 20)};
constexpr EventArg args16[] = {evt::string(80, 12), evt::value(92, 1)};
// The address is at 92 to 95 and the prefix length at 96. Bytes 97 to 99 are unused, which puts
// the four-byte return code at 100 and the end at 104.
constexpr EventArg args17[] = {evt::string(80, 12), evt::value(92, 1), evt::value(93, 1), evt::value(94, 1),
                               evt::value(95, 1),   evt::value(96, 1), evt::value(100, 4)};
// This is args17 without the leading string, but the offsets are not simply 12 lower by accident
// of layout: address 80 to 83, prefix length 84, a gap of three bytes, return code at 88.
constexpr EventArg args18[] = {evt::value(80, 1), evt::value(81, 1), evt::value(82, 1),
                               evt::value(83, 1), evt::value(84, 1), evt::value(88, 4)};
// This differs from args8 by one byte: the second string is 10 wide instead of 9, so the third
// starts at 102 instead of 101. The value is at 124 in both, but the two layouts must not be
// swapped under a caller.
constexpr EventArg args19[] = {evt::string(80, 12), evt::string(92, 10), evt::string(102, 20), evt::value(124, 4)};
constexpr EventArg args20[] = {evt::string(80, 12), evt::value(92, 1), evt::value(93, 1),
                               evt::value(94, 1),   evt::value(95, 1), evt::value(96, 4)};
constexpr EventArg args21[] = {evt::string(80, 20)};
// The packet count is at 92, ahead of the address at 96 to 99, because the format prints it first.
constexpr EventArg args22[] = {evt::string(80, 12), evt::value(92, 4), evt::value(96, 1),
                               evt::value(97, 1),   evt::value(98, 1), evt::value(99, 1)};
// args22 with an interface string added behind it. The 13 bytes from 100 end at 113, so the signal
// grows from 104 to 120 bytes.
constexpr EventArg args23[] = {evt::string(80, 12), evt::value(92, 4), evt::value(96, 1),   evt::value(97, 1),
                               evt::value(98, 1),   evt::value(99, 1), evt::string(100, 13)};
constexpr EventArg args24[] = {evt::string(80, 12), evt::value(92, 1),  evt::value(93, 1),  evt::value(94, 1),
                               evt::value(95, 1),   evt::string(96, 6), evt::value(102, 1), evt::value(103, 1)};
// Two bytes hold the whole of an ARP operation, which is a 16-bit field in the packet. The unknown
// L2 protocol record uses the same slot.
constexpr EventArg args25[] = {evt::string(80, 12), evt::value(92, 2)};
// Two pairs of process name and process id. Each name takes 30 bytes and is followed by two unused
// ones, so that the id lies on a multiple of 4: 96 + 30 = 126, id at 128; 132 + 30 = 162, id at
// 164. The end at 168 is already a multiple of 8.
constexpr EventArg args26[] = {evt::string(80, 12), evt::value(92, 1),    evt::value(93, 1),
                               evt::value(94, 1),   evt::value(95, 1),    evt::string(96, 30),
                               evt::value(128, 4),  evt::string(132, 30), evt::value(164, 4)};
// Two addresses back to back, 92 to 95 and 96 to 99. The format alone tells which is which: start
// and end of a range, or source and destination of a packet.
constexpr EventArg args27[] = {evt::string(80, 12), evt::value(92, 1), evt::value(93, 1),
                               evt::value(94, 1),   evt::value(95, 1), evt::value(96, 1),
                               evt::value(97, 1),   evt::value(98, 1), evt::value(99, 1)};
// args27 with a four-byte id put in at 92, which moves both addresses up by four. The end at 104
// needs no rounding.
constexpr EventArg args28[] = {evt::string(80, 12), evt::value(92, 4), evt::value(96, 1),  evt::value(97, 1),
                               evt::value(98, 1),   evt::value(99, 1), evt::value(100, 1), evt::value(101, 1),
                               evt::value(102, 1),  evt::value(103, 1)};
constexpr EventArg args29[] = {evt::string(80, 12), evt::string(92, 12)};
// The prefix length takes two bytes here, at 84, while the forwarding entry tables give it one.
// The next hop therefore starts at 86 and the interface name at 90.
constexpr EventArg args30[] = {evt::value(80, 1), evt::value(81, 1),  evt::value(82, 1), evt::value(83, 1),
                               evt::value(84, 2), evt::value(86, 1),  evt::value(87, 1), evt::value(88, 1),
                               evt::value(89, 1), evt::string(90, 12)};
// After the leading string come the destination at 92 to 95, its prefix length at 96 and the next
// hop at 97 to 100. The end at 101 rounds up to 104.
constexpr EventArg args31[] = {evt::string(80, 12), evt::value(92, 1), evt::value(93, 1), evt::value(94, 1),
                               evt::value(95, 1),   evt::value(96, 1), evt::value(97, 1), evt::value(98, 1),
                               evt::value(99, 1),   evt::value(100, 1)};
// The first six arguments of args31, without the next hop. The end at 97 still rounds up to 104,
// so both give the same signal size.
constexpr EventArg args32[] = {evt::string(80, 12), evt::value(92, 1), evt::value(93, 1),
                               evt::value(94, 1),   evt::value(95, 1), evt::value(96, 1)};
constexpr EventArg args33[] = {evt::value(80, 1), evt::value(81, 1), evt::value(82, 1), evt::value(83, 1),
                               evt::value(84, 1), evt::value(85, 1), evt::value(86, 1), evt::value(87, 1)};
// args33 with a four-byte interface behind the two addresses. They fill 80 to 87, so the value
// falls on 88 without a gap.
constexpr EventArg args34[] = {evt::value(80, 1), evt::value(81, 1), evt::value(82, 1),
                               evt::value(83, 1), evt::value(84, 1), evt::value(85, 1),
                               evt::value(86, 1), evt::value(87, 1), evt::value(88, 4)};
// The interface name lies between the two addresses because the format prints it there, which puts
// the next hop at 96 to 99.
constexpr EventArg args35[] = {evt::value(80, 1), evt::value(81, 1),   evt::value(82, 1),
                               evt::value(83, 1), evt::string(84, 12), evt::value(96, 1),
                               evt::value(97, 1), evt::value(98, 1),   evt::value(99, 1)};
constexpr EventArg args36[] = {evt::value(80, 4)};
// The application name has 100 bytes and ends at 184, so the pid and the return code follow
// without a gap and the signal ends at exactly 192.
constexpr EventArg args37[] = {evt::value(80, 1),    evt::value(81, 1),  evt::value(82, 1), evt::value(83, 1),
                               evt::string(84, 100), evt::value(184, 4), evt::value(188, 4)};
// args37 without the return code. The end at 188 rounds up to the same 192 bytes.
constexpr EventArg args38[] = {evt::value(80, 1), evt::value(81, 1),    evt::value(82, 1),
                               evt::value(83, 1), evt::string(84, 100), evt::value(184, 4)};
// The message and the two interfaces of args4, but with no leading name, so each value lies 12
// bytes lower.
constexpr EventArg args39[] = {evt::value(80, 4), evt::value(84, 4), evt::value(88, 4)};
// The second string ends at 110, and two unused bytes bring the rule number to 112. The interface
// name follows at 116 and ends at 128.
constexpr EventArg args40[] = {evt::string(80, 20), evt::string(100, 10), evt::value(112, 4), evt::string(116, 12)};
// With no rule number there is nothing to align, so the interface name starts at 110 and not at
// 116 as in args40. The end at 122 rounds up to the same 128 bytes.
constexpr EventArg args41[] = {evt::string(80, 20), evt::string(100, 10), evt::string(110, 12)};
}  // namespace

// The high half of a code is the facility, 0x2E, and the low half the record's number, counted
// from 0. Without extern here or on an earlier declaration, a const at namespace scope would be
// private to this source. The first three records take ready-made text through "%s" and differ
// only in code and in the third argument: 7 for trace and debug, 6 for info.
extern const EventRecord vipr_evt_trace_msg = evt::record(0x2E0000, 280, 7, "%s", args0);
extern const EventRecord vipr_evt_debug_msg = evt::record(0x2E0001, 280, 7, "%s", args0);
extern const EventRecord vipr_evt_info_msg = evt::record(0x2E0002, 280, 6, "%s", args0);
extern const EventRecord vipr_evt_bad_add_realm =
    evt::record(0x2E0003, 96, 4, "%s network processor api failed to add vRouter", args1);
extern const EventRecord vipr_evt_bad_halapi_init =
    evt::record(0x2E0004, 96, 4, "%s network processor api failed initialization", args1);
extern const EventRecord vipr_evt_bad_sendpdu =
    evt::record(0x2E0005, 88, 4, "sendPdu to %d.%d.%d.%d proto %d length %d failed - invalid IP info", args2);
extern const EventRecord vipr_evt_bad_route =
    evt::record(0x2E0006, 88, 4, "dropping pkt to %d.%d.%d.%d - route entry has invalid interface", args3);
// The arguments must be stored with the target interface before the source one, because the format
// prints "to" before "from". Both are four-byte values in hexadecimal, so a swap would show only
// as a misleading message.
extern const EventRecord vipr_evt_bad_lcm =
    evt::record(0x2E0007, 104, 4, "%s dropping IP LCM 0x%x to invalid i/f 0x%0x from i/f 0x%0x", args4);
extern const EventRecord vipr_evt_unknown_lcm =
    evt::record(0x2E0008, 104, 4, "%s dropping unknown IP LCM 0x%x to i/f 0x%0x from i/f 0x%0x", args4);
extern const EventRecord vipr_evt_bad_protoreg_lcm =
    evt::record(0x2E0009, 104, 4, "%s dropping protocol registration msg to invalid i/f 0x%0x from i/f 0x%0x", args5);
extern const EventRecord vipr_evt_bad_setpolrts_lcm =
    evt::record(0x2E000A, 104, 4, "%s dropping set-policy-rts msg to invalid i/f 0x%0x from i/f 0x%0x", args5);
extern const EventRecord vipr_evt_bad_rmpolrts_lcm =
    evt::record(0x2E000B, 104, 4, "%s dropping rm-policy-rts msg to invalid i/f 0x%0x from i/f 0x%0x", args5);
extern const EventRecord vipr_evt_bad_change_polrts_lcm =
    evt::record(0x2E000C, 104, 4, "%s dropping change-policy-rts msg to invalid i/f 0x%0x from i/f 0x%0x", args5);
// Only the target interface is reported here, unlike in the records before it, so this one takes
// args6 and its signal is 96 bytes instead of 104.
extern const EventRecord vipr_evt_bad_arptimeout_lcm =
    evt::record(0x2E000D, 96, 4, "%s dropping arp-timeout msg to invalid i/f 0x%0x", args6);
extern const EventRecord vipr_evt_bad_hal_ipstats =
    evt::record(0x2E000E, 96, 4, "%s failed to aggregate network processor IP stats", args1);
extern const EventRecord vipr_evt_bad_acl_activate =
    evt::record(0x2E000F, 128, 4, "%s failed to activate %s ACL %s", args7);
extern const EventRecord vipr_evt_bad_acl_deactivate =
    evt::record(0x2E0010, 128, 4, "%s error deactivating %s ACL %s rule %d", args8);
extern const EventRecord vipr_evt_arp_not_local =
    evt::record(0x2E0011, 96, 4, "%s ARP error %d.%d.%d.%d not local", args9);
extern const EventRecord vipr_evt_arp_rqst_failed =
    evt::record(0x2E0012, 96, 4, "%s ARP failed to send ARP request for %d.%d.%d.%d", args9);
extern const EventRecord vipr_evt_arp_bad_timer_alloc =
    evt::record(0x2E0013, 96, 4, "%s ARP entry %d.%d.%d.%d failed to alloc timer", args9);
// The twelve conversions draw on scattered slots. The MAC address is read from 92 and then 106 to
// 110, the IP address from 111 to 113 and then 93, and the last name from 94 to 105. The furthest
// slot ends at 114, which gives 120 bytes; a size taken from the last argument listed, ending at
// 106, would be 112 and lose the byte at 113.
extern const EventRecord vipr_evt_mac_addr_conflict =
    evt::record(0x2E0014, 120, 4,
                "%s saw MAC address %02x.%02x.%02x.%02x.%02x.%02x from %d.%d.%d.%d which conflicts with our local MAC "
                "address on %s",
                args10);
extern const EventRecord vipr_evt_ip_addr_conflict =
    evt::record(0x2E0015, 112, 4, "%s saw IP address %d.%d.%d.%d which conflicts with our IP address on %s", args11);
extern const EventRecord vipr_evt_arp_bad_reply =
    evt::record(0x2E0016, 96, 4, "%s ARP cache couldn't send ARP reply to %d.%d.%d.%d", args9);
// This shares args10 with vipr_evt_mac_addr_conflict, so the scattered slots and the size of 120
// have to stay the same in both.
extern const EventRecord vipr_evt_rcvd_mac_addr_conflict =
    evt::record(0x2E0017, 120, 4,
                "%s received ARP reply with MAC address %02x.%02x.%02x.%02x.%02x.%02x from %d.%d.%d.%d which conflicts "
                "with MAC address on %s",
                args10);
// The text from args12 is printed between two full stops of the format, so a reason that brings
// its own would show two.
extern const EventRecord vipr_evt_bad_icmp =
    evt::record(0x2E0018, 136, 4, "dropping bad ICMP message type %d from %d.%d.%d.%d.  %s.", args12);
extern const EventRecord vipr_evt_bad_icmp_echo_reply =
    evt::record(0x2E0019, 88, 4, "ICMP echo reply failed - IP unable to send to %d.%d.%d.%d", args3);
extern const EventRecord vipr_evt_bad_icmp_addr_mask_reply =
    evt::record(0x2E001A, 88, 4, "ICMP address mask reply failed - IP unable to send to %d.%d.%d.%d", args3);
// The first %d is the four-byte size of the echo request, not part of the address, which is why
// args13 is used and not args3.
extern const EventRecord vipr_evt_bad_icmp_echo_send =
    evt::record(0x2E001B, 88, 4, "ICMP failed to send %d byte echo request to %d.%d.%d.%d", args13);
extern const EventRecord vipr_evt_bad_icmp_alloc =
    evt::record(0x2E001C, 88, 4, "failed to send ICMP error to %d.%d.%d.%d - unable to alloc PDU", args3);
// Type and code are printed before the address, matching the order of args14. The signal is 96
// bytes because the last address byte ends at 92.
extern const EventRecord vipr_evt_bad_icmp_error =
    evt::record(0x2E001D, 96, 4, "failed to send ICMP error type %d code %d to %d.%d.%d.%d", args14);
extern const EventRecord vipr_evt_bad_add_if =
    evt::record(0x2E001E, 96, 4, "%s network processor api failed to add interface 0x%x", args6);
// The same text and arguments as vipr_evt_bad_add_if. Only the code and the third argument, 7 in
// place of 4, differ, so a caller can choose between the two without changing what it stores.
extern const EventRecord vipr_evt_bad_add_if_debug =
    evt::record(0x2E001F, 96, 7, "%s network processor api failed to add interface 0x%x", args6);
extern const EventRecord vipr_evt_bad_rm_if =
    evt::record(0x2E0020, 96, 4, "%s network processor api failed to remove interface 0x%x", args6);
// Here the value at 92 is the interface the message came from, while in vipr_evt_bad_setpolrts_lcm
// the slot at 92 is the one it was sent to. The same holds for the remove and change records that
// follow.
extern const EventRecord vipr_evt_bad_setpolrts_msg =
    evt::record(0x2E0021, 96, 4, "%s dropping set-policy-rts msg from invalid i/f 0x%0x", args6);
extern const EventRecord vipr_evt_bad_rmpolrts_msg =
    evt::record(0x2E0022, 96, 4, "%s dropping remove-policy-rts msg from invalid i/f 0x%0x", args6);
extern const EventRecord vipr_evt_bad_change_polrts_msg =
    evt::record(0x2E0023, 96, 4, "%s dropping change-policy-rts msg from invalid i/f 0x%0x", args6);
// The two halves of the id are printed with eight digits each, so leading zeros are kept: halves
// of 1 and 0x2A appear as 0x00000001:0000002a.
extern const EventRecord vipr_evt_chgpolicy_id_not_present =
    evt::record(0x2E0024, 104, 4, "%s Change Policy with id 0x%08x:%08x not present", args5);
extern const EventRecord vipr_evt_rmpolicy_id_not_present =
    evt::record(0x2E0025, 104, 4, "%s Remove Policy with id 0x%08x:%08x not present", args5);
extern const EventRecord vipr_evt_bad_auto_policy =
    evt::record(0x2E0026, 112, 4, "%s failed to install auto policy %s", args15);
extern const EventRecord vipr_evt_bad_policy_rt_add =
    evt::record(0x2E0027, 96, 4, "%s failed to add network processor policy route %d", args16);
extern const EventRecord vipr_evt_bad_policy_rt_rm =
    evt::record(0x2E0028, 96, 4, "%s failed to remove network processor policy route %d", args16);
extern const EventRecord vipr_evt_bad_hal_fwd_entry_add =
    evt::record(0x2E0029, 104, 4, "failed to add network processor %s fwd entry %d.%d.%d.%d/%d rc %d", args17);
// Unlike the record for a failed add, this one has no string before "fwd entry". It therefore
// needs args18, whose address starts at 80 and not at 92.
extern const EventRecord vipr_evt_bad_hal_fwd_entry_rm =
    evt::record(0x2E002A, 96, 4, "failed to remove network processor fwd entry %d.%d.%d.%d/%d rc %d", args18);
extern const EventRecord vipr_evt_rcvd_bad_protoreg_lcm =
    evt::record(0x2E002B, 96, 4, "%s dropping protocol registration msg from invalid i/f 0x%0x", args6);
extern const EventRecord vipr_evt_uplink_not_connected =
    evt::record(0x2E002C, 96, 4, "%s IP uplink not in connected state (%d)", args16);
// A second form of vipr_evt_uplink_not_connected with 7 in place of 4. The state number in
// brackets is the one-byte value at 92.
extern const EventRecord vipr_evt_uplink_not_connected_debug =
    evt::record(0x2E002D, 96, 7, "%s IP uplink not in connected state (%d)", args16);
// The format ends in "%s.%d", list name and rule number: a list "web" and rule 3 are printed as
// web.3. The records for rules added and removed build the name in the same way.
extern const EventRecord vipr_evt_acl_rule_hal_add_fail =
    evt::record(0x2E002E, 128, 4, "%s failed to add %s ACL rule %s.%d to NP", args19);
extern const EventRecord vipr_evt_acl_rule_hal_rm_fail =
    evt::record(0x2E002F, 128, 4, "%s failed to remove %s ACL rule %s.%d from network processor", args19);
// A failed add is described by the rule's address and priority, while the failed remove that
// follows has only the rule's handle to go by.
extern const EventRecord vipr_evt_ip_rule_hal_add_fail =
    evt::record(0x2E0030, 104, 4, "%s failed to add IP rule %d.%d.%d.%d priority %d to network processor", args20);
extern const EventRecord vipr_evt_ip_rule_hal_rm_fail =
    evt::record(0x2E0031, 96, 4, "%s failed to remove IP rule handle %d from network processor", args6);
extern const EventRecord vipr_evt_bad_rqst_id =
    evt::record(0x2E0032, 96, 4, "%s interface stack connect returned invalid request id 0x%0x", args6);
extern const EventRecord vipr_evt_acl_created = evt::record(0x2E0033, 104, 7, "ACL %s created", args21);
extern const EventRecord vipr_evt_acl_deleted = evt::record(0x2E0034, 104, 7, "ACL %s deleted", args21);
// Activation and deactivation that succeed carry 7, while their failures,
// vipr_evt_bad_acl_activate and vipr_evt_bad_acl_deactivate, carry 4. The failed deactivation also
// names a rule number.
extern const EventRecord vipr_evt_acl_activated = evt::record(0x2E0035, 128, 7, "%s activated %s ACL %s", args7);
extern const EventRecord vipr_evt_acl_deactivated = evt::record(0x2E0036, 128, 7, "%s deactivated %s ACL %s", args7);
extern const EventRecord vipr_evt_acl_rule_hal_add =
    evt::record(0x2E0037, 128, 7, "%s network processor added %s ACL rule %s.%d", args19);
extern const EventRecord vipr_evt_acl_rule_hal_rm =
    evt::record(0x2E0038, 128, 7, "%s network processor removed %s ACL rule %s.%d", args19);
extern const EventRecord vipr_evt_acl_table_create = evt::record(0x2E0039, 96, 7, "%s ACL table created", args1);
extern const EventRecord vipr_evt_acl_table_rm = evt::record(0x2E003A, 96, 7, "%s ACL table deleted", args1);
// The failed and the successful add take the same arguments and both carry 7, so the two outcomes
// cannot be told apart by that number, only by code or text. The pair for removal works alike.
extern const EventRecord vipr_evt_arp_add_failed =
    evt::record(0x2E003B, 96, 7, "%s failed to add network processor ARP entry %d.%d.%d.%d", args9);
extern const EventRecord vipr_evt_arp_add =
    evt::record(0x2E003C, 96, 7, "%s added network processor ARP entry %d.%d.%d.%d", args9);
extern const EventRecord vipr_evt_arp_rm_failed =
    evt::record(0x2E003D, 96, 7, "%s failed to remove network processor ARP entry %d.%d.%d.%d", args9);
extern const EventRecord vipr_evt_arp_rm =
    evt::record(0x2E003E, 96, 7, "%s removed network processor ARP entry %d.%d.%d.%d", args9);
extern const EventRecord vipr_evt_arp_send_queued =
    evt::record(0x2E003F, 104, 7, "%s ARP sending %d queued pkts to nexthop %d.%d.%d.%d", args22);
// The arguments begin exactly as in vipr_evt_arp_send_queued; only the interface string at 100 is
// new, and it raises the size from 104 to 120.
extern const EventRecord vipr_evt_arp_send_queued_failed = evt::record(
    0x2E0040, 120, 7, "%s ARP cache unable to send %d queued pkts to nexthop %d.%d.%d.%d - interface <%s>", args23);
extern const EventRecord vipr_evt_arp_send_rqst =
    evt::record(0x2E0041, 96, 7, "%s sending ARP request for %d.%d.%d.%d", args9);
extern const EventRecord vipr_evt_arp_timer =
    evt::record(0x2E0042, 104, 7, "%s ARP entry %d.%d.%d.%d timer %s: %d millisecs %d retries", args24);
extern const EventRecord vipr_evt_arp_timer_cancel =
    evt::record(0x2E0043, 96, 7, "%s ARP entry %d.%d.%d.%d timer cancelled", args9);
extern const EventRecord vipr_evt_arp_timeout_delete =
    evt::record(0x2E0044, 96, 7, "%s ARP entry %d.%d.%d.%d timeout: deleting", args9);
extern const EventRecord vipr_evt_arp_timeout_retry =
    evt::record(0x2E0045, 96, 7, "%s ARP entry %d.%d.%d.%d timeout: retrying request", args9);
extern const EventRecord vipr_evt_arp_bad_pdu = evt::record(0x2E0046, 96, 7, "%s ARP cache ignoring bad PDU", args1);
extern const EventRecord vipr_evt_arp_bad_oper =
    evt::record(0x2E0047, 96, 7, "%s received ARP pkt with unknown operation %d", args25);
extern const EventRecord vipr_evt_arp_learned_addr =
    evt::record(0x2E0048, 96, 7, "%s ARP learned HW addr for %d.%d.%d.%d", args9);
extern const EventRecord vipr_evt_arp_rcv_rqst =
    evt::record(0x2E0049, 96, 7, "%s ARP received request from %d.%d.%d.%d. Sending reply", args9);
extern const EventRecord vipr_evt_arp_rcv_rply =
    evt::record(0x2E004A, 96, 7, "%s ARP received reply from %d.%d.%d.%d", args9);
// The process named first is the one that already owns the entry, the second the one that asked
// for it. Both pairs of name and pid have the same shape, so filling them the wrong way round
// would reverse the meaning without any other sign.
extern const EventRecord vipr_evt_arp_add_app_collision =
    evt::record(0x2E004B, 168, 7,
                "%s application ARP add for %d.%d.%d.%d failed due to collision.  Process %s (0x%x) already owns it "
                "and Process %s (0x%x) wants ownership",
                args26);
extern const EventRecord vipr_evt_bad_addnatrange_lcm =
    evt::record(0x2E004C, 104, 4, "%s dropping add-nat-range msg to invalid i/f 0x%0x from i/f 0x%0x", args5);
extern const EventRecord vipr_evt_empty_addnatrange_lcm =
    evt::record(0x2E004D, 96, 4, "%s empty add-nat-range msg", args1);
// The slot at 92 is an interface in other records with args6. Here it is the range's id and is
// printed in decimal.
extern const EventRecord vipr_evt_addnatrange_id_already_present =
    evt::record(0x2E004E, 96, 4, "%s add-nat-range msg with duplicate id %d", args6);
// This reports only the two addresses. The range's id is not among the arguments, in contrast to
// the success record, which needs args28 for it.
extern const EventRecord vipr_evt_addnatrange_start_greaterthan_end =
    evt::record(0x2E004F, 104, 4,
                "%s add-nat-range msg with start address %d.%d.%d.%d greater than end address %d.%d.%d.%d", args27);
extern const EventRecord vipr_evt_addnatrange_success =
    evt::record(0x2E0050, 104, 7, "%s successfully added NAT range id %d start %d.%d.%d.%d end %d.%d.%d.%d", args28);
extern const EventRecord vipr_evt_bad_rmnatrange_lcm =
    evt::record(0x2E0051, 104, 4, "%s dropping rm-nat-range msg to invalid i/f 0x%0x from i/f 0x%0x", args5);
extern const EventRecord vipr_evt_empty_rmnatrange_lcm =
    evt::record(0x2E0052, 96, 4, "%s empty rm-nat-range msg", args1);
extern const EventRecord vipr_evt_rmnatrange_id_not_present =
    evt::record(0x2E0053, 96, 4, "%s rm-nat-range msg id %d not present", args6);
// Removal reports the whole range, start and end as well as id, so the caller must still have both
// addresses at hand when it raises this.
extern const EventRecord vipr_evt_rmnatrange_success =
    evt::record(0x2E0054, 104, 7, "%s successfully removed NAT range id %d start %d.%d.%d.%d end %d.%d.%d.%d", args28);
// In this and the next two records the first string is the reporting side and the second the one
// after "from". Two names of 12 bytes fill the signal to exactly 104.
extern const EventRecord vipr_evt_uplink_rcv_protoreg =
    evt::record(0x2E0055, 104, 7, "%s rxd proto-reg msg from %s", args29);
extern const EventRecord vipr_evt_uplink_add_addr =
    evt::record(0x2E0056, 104, 7, "%s send address add msg from  %s", args29);
extern const EventRecord vipr_evt_uplink_rm_addr =
    evt::record(0x2E0057, 104, 7, "%s send address remove msg from  %s", args29);
// Apart from vipr_evt_info_msg, this and the next record are the only ones that carry 6. They
// share args30, so a route going up or down is described by the same fields.
extern const EventRecord vipr_evt_rt_active =
    evt::record(0x2E0058, 104, 6, "route to %d.%d.%d.%d/%d nexthop %d.%d.%d.%d active on %s", args30);
extern const EventRecord vipr_evt_rt_inactive =
    evt::record(0x2E0059, 104, 6, "route to %d.%d.%d.%d/%d nexthop %d.%d.%d.%d inactive on %s", args30);
extern const EventRecord vipr_evt_hal_fwd_entry_add =
    evt::record(0x2E005A, 104, 7, "added network processor %s fwd entry %d.%d.%d.%d/%d nexthop %d.%d.%d.%d", args31);
extern const EventRecord vipr_evt_hal_fwd_entry_rm =
    evt::record(0x2E005B, 104, 7, "removed network processor %s fwd entry %d.%d.%d.%d/%d", args32);
// The filtered forms keep the tables of the plain ones, args31 for an add and args32 for a remove.
// The same stored values thus fit whether forwarding is disabled or not, and only the record
// changes.
extern const EventRecord vipr_evt_hal_fwd_entry_add_filter = evt::record(
    0x2E005C, 104, 7,
    "Forwarding disabled filtered add network processor %s fwd entry %d.%d.%d.%d/%d nexthop %d.%d.%d.%d", args31);
extern const EventRecord vipr_evt_hal_fwd_entry_rm_filter = evt::record(
    0x2E005D, 104, 7, "Forwarding disabled: filtered remove network processor %s fwd entry %d.%d.%d.%d/%d", args32);
// A record without arguments names no table, and its size is 80, the offset at which arguments
// would start.
extern const EventRecord vipr_evt_rt_tbl = evt::record(0x2E005E, 80, 7, "route table constructed");
extern const EventRecord vipr_evt_hal_add_if = evt::record(0x2E005F, 96, 7, "%s halapi add_if 0x%x success", args6);
extern const EventRecord vipr_evt_hal_rm_if = evt::record(0x2E0060, 96, 7, "%s halapi rm_if 0x%x success", args6);
extern const EventRecord vipr_evt_ipifcfg_uninit =
    evt::record(0x2E0061, 96, 7, "%s state uninitialized: ipIfCfg not inited", args1);
extern const EventRecord vipr_evt_down_no_addr =
    evt::record(0x2E0062, 96, 7, "%s IfState Down: no IP address set", args1);
extern const EventRecord vipr_evt_smf_cfg_init_tbl =
    evt::record(0x2E0063, 96, 7, "%s SMF IpIf Config inited table 0x%0x", args6);
extern const EventRecord vipr_evt_smf_cfg_replay =
    evt::record(0x2E0064, 96, 7, "%s querying SMF for IP If Config", args1);
extern const EventRecord vipr_evt_bad_proto =
    evt::record(0x2E0065, 96, 7, "%s dropping pkt; unknown L2 protocol %d", args25);
// The slot at 96 holds the IP version here and the header length in the next record, though the
// forwarding entry records use it for a prefix length.
extern const EventRecord vipr_evt_bad_ver =
    evt::record(0x2E0066, 104, 7, "%s DROPPING IP pkt from %d.%d.%d.%d; IP version %d not supported", args32);
extern const EventRecord vipr_evt_bad_hdrlen =
    evt::record(0x2E0067, 104, 7, "%s DROPPING IP pkt from %d.%d.%d.%d; IP header length %d not supported", args32);
extern const EventRecord vipr_evt_bad_opts =
    evt::record(0x2E0068, 96, 7, "%s DROPPING IP pkt from %d.%d.%d.%d; IP Option(s) not supported", args9);
extern const EventRecord vipr_evt_bad_cksum =
    evt::record(0x2E0069, 96, 7, "%s DROPPING IP pkt from %d.%d.%d.%d; IP checksum invalid", args9);
extern const EventRecord vipr_evt_bad_src =
    evt::record(0x2E006A, 96, 7, "%s DROPPING IP pkt from %d.%d.%d.%d; IP source invalid", args9);
// Both addresses are needed here, so the table is args27: the source is at 92 to 95 and the
// rejected destination at 96 to 99.
extern const EventRecord vipr_evt_bad_dst =
    evt::record(0x2E006B, 104, 7, "%s DROPPING IP pkt from %d.%d.%d.%d to invalid %d.%d.%d.%d", args27);
// No interface is named, so the addresses start at 80 and fill the signal to exactly 88 bytes.
extern const EventRecord vipr_evt_forwarding_filter =
    evt::record(0x2E006C, 88, 7, "Forwarding Disabled DROPPING IP pkt from %d.%d.%d.%d to %d.%d.%d.%d", args33);
// The same arguments as vipr_evt_arp_rqst_failed; the separate code is what tells an interface
// that is not up from another failure to send.
extern const EventRecord vipr_evt_arp_rqst_failed_if_down =
    evt::record(0x2E006D, 96, 4, "%s ARP failed to send ARP request for %d.%d.%d.%d- interface not up", args9);
extern const EventRecord vipr_evt_invalid_fwd_entry =
    evt::record(0x2E006E, 96, 4, "INVALID fwd entry interface: DA %d.%d.%d.%d NH %d.%d.%d.%d i/f 0x%x", args34);
// The order of args35 has to follow the sentence: destination, interface name, then next hop.
extern const EventRecord vipr_evt_can_not_determine_sa_from_nh = evt::record(
    0x2E006F, 104, 4, "SA can not be determined from Nexthop: dest %d.%d.%d.%d out %s nexthop %d.%d.%d.%d", args35);
extern const EventRecord vipr_evt_acl_rule_add = evt::record(0x2E0070, 128, 7, "%s added %s ACL rule %s.%d", args19);
extern const EventRecord vipr_evt_acl_rule_rm = evt::record(0x2E0071, 128, 7, "%s removed %s ACL rule %s.%d", args19);
// Not to be confused with vipr_evt_ip_rule_hal_rm_fail, which also prints a name. This one has the
// handle alone, at 80 instead of 92, so the two names cannot be exchanged without changing what
// the caller stores.
extern const EventRecord vipr_evt_ip_rule_hal_rm_failed =
    evt::record(0x2E0072, 88, 4, "failed to remove IP rule handle %d from network processor", args36);
extern const EventRecord vipr_evt_ip_redirect_traffic_update_failed =
    evt::record(0x2E0073, 88, 4, "failed to update IP redirect traffic address with %d.%d.%d.%d", args3);
// Start and stop refer to the suspension, not to the download: after "stopping" the policy table
// is updated, as the text of the second record says.
extern const EventRecord vipr_evt_acl_start_download =
    evt::record(0x2E0074, 80, 7, "starting hal suspend of policy download");
extern const EventRecord vipr_evt_acl_stop_download =
    evt::record(0x2E0075, 80, 7, "stopping hal suspend of policy download- hal policy table will now be updated");
extern const EventRecord vipr_evt_if_resp_alloc_fail =
    evt::record(0x2E0076, 88, 4, "Unable to allocate interface response signal size %d", args36);
extern const EventRecord vipr_evt_addr_resp_alloc_fail =
    evt::record(0x2E0077, 88, 4, "Unable to allocate address response signal size %d", args36);
// The download id at 80 is also printed by the three records on the stats response, so the events
// of one download can be matched by it. The failures to suspend, resume or query carry no id.
extern const EventRecord vipr_evt_download_rsp =
    evt::record(0x2E0078, 88, 7, "HAL has started policy download for downloadId %d", args36);
extern const EventRecord vipr_evt_bad_download_rsp =
    evt::record(0x2E0079, 80, 4, "unable to suspend or resume HAL policy download");
extern const EventRecord vipr_evt_bad_policy_get_stats =
    evt::record(0x2E007A, 80, 4, "unable to query HAL policy stats");
extern const EventRecord vipr_evt_bad_policy_get_stats_rsp =
    evt::record(0x2E007B, 80, 4, "error in policy get stats response");
extern const EventRecord vipr_evt_policy_download_done = evt::record(
    0x2E007C, 88, 7, "policy query stats response indicates policy download completed successfully for id %d", args36);
// The failed outcome carries 4 and the completed one 7. Both take the same id, so only the choice
// of record tells them apart.
extern const EventRecord vipr_evt_policy_download_failed = evt::record(
    0x2E007D, 88, 4, "policy query stats response indicates policy download completed failed for id %d", args36);
extern const EventRecord vipr_evt_policy_query_stats_rsp =
    evt::record(0x2E007E, 88, 7, "policy query stats response for id %d", args36);
extern const EventRecord vipr_evt_acl_tmo =
    evt::record(0x2E007F, 80, 7, "acl download timer expired- querying for policy stats");
// The return code at 188 is the only argument that the record for a failed add lacks. Both signals
// are 192 bytes because of rounding.
extern const EventRecord vipr_evt_app_arp_delete_failed = evt::record(
    0x2E0080, 192, 4,
    "application ARP delete failed.  IP address %d.%d.%d.%d from application %s (pid 0x%x) return code %d", args37);
extern const EventRecord vipr_evt_app_arp_add_failed = evt::record(
    0x2E0081, 192, 4, "application ARP add failed.  IP address %d.%d.%d.%d from application %s (pid 0x%x)", args38);
// The codes jump from 0x2E0081 to 0x2E0085. From here on a record's position no longer equals the
// low half of its code: counted from 0 this is record 130, while 0x85 is 133.
extern const EventRecord vipr_evt_no_loopback =
    evt::record(0x2E0085, 96, 4, "dropping IP message 0x%x to invalid loopback i/f 0x%0x from i/f 0x%0x", args39);
extern const EventRecord vipr_evt_acl_rule_applied =
    evt::record(0x2E0086, 128, 7, "Acl %s direction %s rule %d applied to interface %s", args40);
// The default rule has no number to print. It has its own table for that reason, as the interface
// name does not lie where args40 puts it.
extern const EventRecord vipr_evt_acl_default_rule_applied =
    evt::record(0x2E0087, 128, 7, "Acl %s direction %s default deny-all rule applied to interface %s", args41);
extern const EventRecord vipr_evt_halregif_failed = evt::record(0x2E0088, 96, 4, "%s hal register failed", args1);

// The list names each of the 134 records above once, in ascending order of code. A new record
// needs both a definition and an entry here, since a definition alone does not make it part of the
// unit. Because of the jump in the codes, a position in this list must not be computed from a
// code.
EVENT_RECORD_UNIT(
    vipr_evt, &vipr_evt_trace_msg, &vipr_evt_debug_msg, &vipr_evt_info_msg, &vipr_evt_bad_add_realm,
    &vipr_evt_bad_halapi_init, &vipr_evt_bad_sendpdu, &vipr_evt_bad_route, &vipr_evt_bad_lcm, &vipr_evt_unknown_lcm,
    &vipr_evt_bad_protoreg_lcm, &vipr_evt_bad_setpolrts_lcm, &vipr_evt_bad_rmpolrts_lcm,
    &vipr_evt_bad_change_polrts_lcm, &vipr_evt_bad_arptimeout_lcm, &vipr_evt_bad_hal_ipstats,
    &vipr_evt_bad_acl_activate, &vipr_evt_bad_acl_deactivate, &vipr_evt_arp_not_local, &vipr_evt_arp_rqst_failed,
    &vipr_evt_arp_bad_timer_alloc, &vipr_evt_mac_addr_conflict, &vipr_evt_ip_addr_conflict, &vipr_evt_arp_bad_reply,
    &vipr_evt_rcvd_mac_addr_conflict, &vipr_evt_bad_icmp, &vipr_evt_bad_icmp_echo_reply,
    &vipr_evt_bad_icmp_addr_mask_reply, &vipr_evt_bad_icmp_echo_send, &vipr_evt_bad_icmp_alloc,
    &vipr_evt_bad_icmp_error, &vipr_evt_bad_add_if, &vipr_evt_bad_add_if_debug, &vipr_evt_bad_rm_if,
    &vipr_evt_bad_setpolrts_msg, &vipr_evt_bad_rmpolrts_msg, &vipr_evt_bad_change_polrts_msg,
    &vipr_evt_chgpolicy_id_not_present, &vipr_evt_rmpolicy_id_not_present, &vipr_evt_bad_auto_policy,
    &vipr_evt_bad_policy_rt_add, &vipr_evt_bad_policy_rt_rm, &vipr_evt_bad_hal_fwd_entry_add,
    &vipr_evt_bad_hal_fwd_entry_rm, &vipr_evt_rcvd_bad_protoreg_lcm, &vipr_evt_uplink_not_connected,
    &vipr_evt_uplink_not_connected_debug, &vipr_evt_acl_rule_hal_add_fail, &vipr_evt_acl_rule_hal_rm_fail,
    &vipr_evt_ip_rule_hal_add_fail, &vipr_evt_ip_rule_hal_rm_fail, &vipr_evt_bad_rqst_id, &vipr_evt_acl_created,
    &vipr_evt_acl_deleted, &vipr_evt_acl_activated, &vipr_evt_acl_deactivated, &vipr_evt_acl_rule_hal_add,
    &vipr_evt_acl_rule_hal_rm, &vipr_evt_acl_table_create, &vipr_evt_acl_table_rm, &vipr_evt_arp_add_failed,
    &vipr_evt_arp_add, &vipr_evt_arp_rm_failed, &vipr_evt_arp_rm, &vipr_evt_arp_send_queued,
    &vipr_evt_arp_send_queued_failed, &vipr_evt_arp_send_rqst, &vipr_evt_arp_timer, &vipr_evt_arp_timer_cancel,
    &vipr_evt_arp_timeout_delete, &vipr_evt_arp_timeout_retry, &vipr_evt_arp_bad_pdu, &vipr_evt_arp_bad_oper,
    &vipr_evt_arp_learned_addr, &vipr_evt_arp_rcv_rqst, &vipr_evt_arp_rcv_rply, &vipr_evt_arp_add_app_collision,
    &vipr_evt_bad_addnatrange_lcm, &vipr_evt_empty_addnatrange_lcm, &vipr_evt_addnatrange_id_already_present,
    &vipr_evt_addnatrange_start_greaterthan_end, &vipr_evt_addnatrange_success, &vipr_evt_bad_rmnatrange_lcm,
    &vipr_evt_empty_rmnatrange_lcm, &vipr_evt_rmnatrange_id_not_present, &vipr_evt_rmnatrange_success,
    &vipr_evt_uplink_rcv_protoreg, &vipr_evt_uplink_add_addr, &vipr_evt_uplink_rm_addr, &vipr_evt_rt_active,
    &vipr_evt_rt_inactive, &vipr_evt_hal_fwd_entry_add, &vipr_evt_hal_fwd_entry_rm, &vipr_evt_hal_fwd_entry_add_filter,
    &vipr_evt_hal_fwd_entry_rm_filter, &vipr_evt_rt_tbl, &vipr_evt_hal_add_if, &vipr_evt_hal_rm_if,
    &vipr_evt_ipifcfg_uninit, &vipr_evt_down_no_addr, &vipr_evt_smf_cfg_init_tbl, &vipr_evt_smf_cfg_replay,
    &vipr_evt_bad_proto, &vipr_evt_bad_ver, &vipr_evt_bad_hdrlen, &vipr_evt_bad_opts, &vipr_evt_bad_cksum,
    &vipr_evt_bad_src, &vipr_evt_bad_dst, &vipr_evt_forwarding_filter, &vipr_evt_arp_rqst_failed_if_down,
    &vipr_evt_invalid_fwd_entry, &vipr_evt_can_not_determine_sa_from_nh, &vipr_evt_acl_rule_add, &vipr_evt_acl_rule_rm,
    &vipr_evt_ip_rule_hal_rm_failed, &vipr_evt_ip_redirect_traffic_update_failed, &vipr_evt_acl_start_download,
    &vipr_evt_acl_stop_download, &vipr_evt_if_resp_alloc_fail, &vipr_evt_addr_resp_alloc_fail, &vipr_evt_download_rsp,
    &vipr_evt_bad_download_rsp, &vipr_evt_bad_policy_get_stats, &vipr_evt_bad_policy_get_stats_rsp,
    &vipr_evt_policy_download_done, &vipr_evt_policy_download_failed, &vipr_evt_policy_query_stats_rsp,
    &vipr_evt_acl_tmo, &vipr_evt_app_arp_delete_failed, &vipr_evt_app_arp_add_failed, &vipr_evt_no_loopback,
    &vipr_evt_acl_rule_applied, &vipr_evt_acl_default_rule_applied, &vipr_evt_halregif_failed)
