// The events of VRRP ("vrrpevt", facility 0x56); record n has the id
// 0x560000 + n.
#pragma once

#include "loadmod/events.h"

extern const EventRecord vrrpevt_generic_debug, vrrpevt_socket_debug, vrrpevt_unknown_sig,
    vrrpevt_unexpected_state_transition, vrrpevt_state_transition, vrrpevt_state_change,
    vrrpevt_advertisement_discarded, vrrpevt_invalid_version, vrrpevt_invalid_cksum, vrrpevt_unknown_vrid;
