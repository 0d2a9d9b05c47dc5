// The event list of the socket layer of every virtual router, facility 0x30:
// a text at +80, integers from +92.
#include "sock/sock_events.h"

namespace {
constexpr EventArg text200[] = {evt::string(80, 200)};
// Name, protocol, the two addresses byte by byte, the two ports.
constexpr EventArg badProt[] = {evt::string(80, 12), evt::value(92, 2),  evt::value(94, 1),  evt::value(95, 1),
                                evt::value(96, 1),   evt::value(97, 1),  evt::value(98, 1),  evt::value(99, 1),
                                evt::value(100, 1),  evt::value(101, 1), evt::value(102, 2), evt::value(104, 2)};
constexpr EventArg nameAnd3[] = {evt::string(80, 12), evt::value(92, 4), evt::value(96, 4), evt::value(100, 4)};
constexpr EventArg nameAnd2[] = {evt::string(80, 12), evt::value(92, 4), evt::value(96, 4)};
constexpr EventArg nameAnd1[] = {evt::string(80, 12), evt::value(92, 4)};
constexpr EventArg nameAddrText[] = {evt::string(80, 12), evt::value(92, 4), evt::string(96, 20)};
}  // namespace

extern const EventRecord sock_evt_trace_msg = evt::record(0x300000, 280, 7, "%s", text200);
extern const EventRecord sock_evt_debug_msg = evt::record(0x300001, 280, 7, "%s", text200);
extern const EventRecord sock_evt_info_msg = evt::record(0x300002, 280, 6, "%s", text200);
extern const EventRecord sock_evt_bad_prot = evt::record(
    0x300003, 108, 4,
    "%s received unknown protocol %d from %d.%d.%d.%d to %d.%d.%d.%d src port %d dst port %d", badProt);
extern const EventRecord sock_evt_bad_lcm =
    evt::record(0x300004, 104, 4, "%s dropping IP LCM 0x%x to invalid i/f 0x%0x from i/f 0x%0x", nameAnd3);
extern const EventRecord sock_evt_unknown_lcm =
    evt::record(0x300005, 104, 4, "%s dropping unknown LCM 0x%x to i/f 0x%0x from i/f 0x%0x", nameAnd3);
extern const EventRecord sock_evt_bad_protoreg_lcm =
    evt::record(0x300006, 100, 4, "%s rxd ip proto-reged msg on invalid i/f 0x%0x from i/f 0x%0x", nameAnd2);
extern const EventRecord sock_evt_bad_add_addr_lcm =
    evt::record(0x300007, 100, 4, "%s rxd ip add address msg on invalid i/f 0x%0x from i/f 0x%0x", nameAnd2);
extern const EventRecord sock_evt_malloc_addr_failed =
    evt::record(0x300008, 96, 4, "%s: could not malloc memory for address %d.", nameAnd1);
extern const EventRecord sock_evt_add_addr_failed =
    evt::record(0x300009, 116, 4, "%s: could not add address %d to the address list - %s", nameAddrText);
extern const EventRecord sock_evt_bad_rm_addr_lcm =
    evt::record(0x30000a, 100, 4, "%s rxd IP remove address msg on invalid i/f 0x%0x from i/f 0x%0x", nameAnd2);
extern const EventRecord sock_evt_rm_addr_failed =
    evt::record(0x30000b, 116, 4, "%s: could not remove address %d from the address list - %s", nameAddrText);
extern const EventRecord sock_evt_bad_protoreg =
    evt::record(0x30000c, 96, 4, "%s dropping protocol-registered msg from invalid i/f 0x%0x", nameAnd1);

EVENT_RECORD_UNIT(sock_evt, &sock_evt_trace_msg, &sock_evt_debug_msg, &sock_evt_info_msg, &sock_evt_bad_prot,
                  &sock_evt_bad_lcm, &sock_evt_unknown_lcm, &sock_evt_bad_protoreg_lcm, &sock_evt_bad_add_addr_lcm,
                  &sock_evt_malloc_addr_failed, &sock_evt_add_addr_failed, &sock_evt_bad_rm_addr_lcm,
                  &sock_evt_rm_addr_failed, &sock_evt_bad_protoreg)
