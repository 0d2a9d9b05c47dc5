// The event list of VRRP, "vrrpevt", facility 0x56.
#include "vrrp/vrrp_events.h"

namespace {
// Arguments are given by byte offset and length. They start at byte 80 and follow each other
// without gaps, so the number after the 128-byte text sits at 208.
constexpr EventArg text128[] = {evt::string(80, 128)};
constexpr EventArg textNum[] = {evt::string(80, 128), evt::value(208, 4)};
constexpr EventArg num[] = {evt::value(80, 4)};
// Order and count must match the format's conversions: the text fills bytes 80 to 95, then come
// three one-byte numbers. Both state transition records share this layout.
constexpr EventArg transition[] = {evt::string(80, 16), evt::value(96, 1), evt::value(97, 1), evt::value(98, 1)};
constexpr EventArg change[] = {evt::value(80, 4), evt::string(84, 20), evt::string(104, 8), evt::string(112, 8)};
constexpr EventArg discard[] = {evt::value(80, 4), evt::string(84, 20), evt::string(104, 30)};
}  // namespace

// The second number is the end of the last argument, rounded up to a multiple of eight: 80 + 128 =
// 208 here, while textNum ends at 212 and gives 216. Lengthening an argument means moving those
// after it and recomputing this.
extern const EventRecord vrrpevt_generic_debug = evt::record(0x560000, 208, 7, "%s", text128);
extern const EventRecord vrrpevt_socket_debug = evt::record(0x560001, 216, 7, "%s %d", textNum);
extern const EventRecord vrrpevt_unknown_sig = evt::record(0x560002, 88, 3, "Unknown or unhandled signal 0x%X", num);
extern const EventRecord vrrpevt_unexpected_state_transition = evt::record(
    0x560003, 104, 3, "Unexpected state transition for %s: old state = %d, event = %d, new state = %d", transition);
extern const EventRecord vrrpevt_state_transition =
    evt::record(0x560004, 104, 7, "State transition for %s: old state = %d, event = %d, new state = %d", transition);
// The interface goes in as text of up to 20 bytes despite the label ifIndex, followed by two state
// names of 8 bytes each.
extern const EventRecord vrrpevt_state_change = evt::record(
    0x560005, 120, 6, "The virtual router with VRID = %d and ifIndex = %s changed from %s to %s", change);
extern const EventRecord vrrpevt_advertisement_discarded = evt::record(
    0x560006, 136, 6, "The virtual router with VRID = %d and ifIndex = %s discarded a advertisement due to %s",
    discard);
extern const EventRecord vrrpevt_invalid_version =
    evt::record(0x560007, 88, 6, "Advertisement received with an invalid version = %d", num);
// Without arguments the size is just the 80 bytes that precede them in the other records.
extern const EventRecord vrrpevt_invalid_cksum =
    evt::record(0x560008, 80, 6, "Advertisement received with an invalid checksum");
extern const EventRecord vrrpevt_unknown_vrid =
    evt::record(0x560009, 88, 6, "Advertisement received with an unknown VRID = %d", num);

EVENT_RECORD_UNIT(events, &vrrpevt_generic_debug, &vrrpevt_socket_debug, &vrrpevt_unknown_sig,
                  &vrrpevt_unexpected_state_transition, &vrrpevt_state_transition, &vrrpevt_state_change,
                  &vrrpevt_advertisement_discarded, &vrrpevt_invalid_version, &vrrpevt_invalid_cksum,
                  &vrrpevt_unknown_vrid)
