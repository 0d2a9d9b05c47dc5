// The events of the socket layer of every virtual router ("sock.evt",
// facility 0x30): record n has the id 0x300000 + n.
#pragma once

#include "loadmod/events.h"

constexpr uint32_t kSockFacility = 0x30;

extern const EventRecord sock_evt_trace_msg, sock_evt_debug_msg, sock_evt_info_msg, sock_evt_bad_prot,
    sock_evt_bad_lcm, sock_evt_unknown_lcm, sock_evt_bad_protoreg_lcm, sock_evt_bad_add_addr_lcm,
    sock_evt_malloc_addr_failed, sock_evt_add_addr_failed, sock_evt_bad_rm_addr_lcm, sock_evt_rm_addr_failed,
    sock_evt_bad_protoreg;
