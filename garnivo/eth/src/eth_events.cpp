// The event list of the Ethernet ports, facility 0x32.
#include "eth/eth_port.h"

namespace {

constexpr EventArg text_args[] = {evt::string(80, 200)};
constexpr EventArg name_value_args[] = {evt::string(80, 12), evt::value(92, 4)};
constexpr EventArg name_args[] = {evt::string(80, 12)};
constexpr EventArg lcm_args[] = {evt::string(80, 12), evt::value(92, 4), evt::value(96, 4), evt::value(100, 4)};
constexpr EventArg rqstid_args[] = {evt::string(80, 12), evt::value(92, 4), evt::value(96, 4)};
constexpr EventArg bandwidth_args[] = {evt::value(80, 4), evt::value(84, 4)};
constexpr EventArg transceiver_args[] = {evt::string(80, 8), evt::string(88, 12), evt::value(100, 4)};
constexpr EventArg physpeed_args[] = {evt::string(80, 12), evt::value(92, 4), evt::string(96, 6)};

constexpr uint32_t n(const EventArg* b, const EventArg* e) { return static_cast<uint32_t>(e - b); }
#define ARGS(a) n(std::begin(a), std::end(a)), a

}  // namespace

extern const EventRecord eth_evt_trace_msg = {0x320000, 280, 0, 7, "%s", ARGS(text_args)};
extern const EventRecord eth_evt_debug_msg = {0x320001, 280, 0, 7, "%s", ARGS(text_args)};
extern const EventRecord eth_evt_info_msg = {0x320002, 280, 0, 6, "%s", ARGS(text_args)};
extern const EventRecord eth_evt_halport_reg_failed = {
    0x320003, 96, 0, 4, "%s network processor port registration failed for 0x%0x", ARGS(name_value_args)};
extern const EventRecord eth_evt_bad_lcm = {
    0x320004, 104, 0, 4, "%s dropping eth LCM 0x%x to invalid ifIndex 0x%0x from i/f 0x%0x", ARGS(lcm_args)};
extern const EventRecord eth_evt_unknown_lcm = {
    0x320005, 104, 0, 4, "%s dropping unknown eth LCM 0x%x to invalid ifIndex 0x%0x from i/f 0x%0x", ARGS(lcm_args)};
extern const EventRecord eth_evt_mac_not_set = {0x320006, 92, 0, 4, "%s MAC not set", ARGS(name_args)};
extern const EventRecord eth_evt_no_base_mac = {0x320007, 80, 0, 4, "MAC address not returned from platform call", 0,
                                                nullptr};
extern const EventRecord eth_evt_bad_hal_rqstid = {
    0x320008, 100, 0, 4, "%s invalid request id 0x%x in response from network processor for signal 0x%x",
    ARGS(rqstid_args)};
extern const EventRecord eth_evt_link_up = {0x320009, 96, 0, 6, "Ethernet link up for %s ifIndex 0x%0x",
                                            ARGS(name_value_args)};
extern const EventRecord eth_evt_link_down = {0x32000A, 96, 0, 6, "Ethernet link down for %s ifIndex 0x%0x",
                                              ARGS(name_value_args)};
extern const EventRecord eth_evt_create_portBandwidth = {
    0x32000B, 88, 0, 6, "Creating port bandwidth for vswitch %d ifIndex 0x%0x", ARGS(bandwidth_args)};
extern const EventRecord eth_evt_remove_portBandwidth = {
    0x32000C, 88, 0, 6, "Removing port bandwidth for vswitch %d ifIndex 0x%0x", ARGS(bandwidth_args)};
extern const EventRecord eth_evt_transceiver_insert = {
    0x32000D, 104, 0, 6, "Ethernet port's %s transceiver inserted on %s ifIndex 0x%0x", ARGS(transceiver_args)};
extern const EventRecord eth_evt_transceiver_remove = {
    0x32000E, 104, 0, 6, "Ethernet port's %s transceiver removed on %s ifIndex 0x%0x", ARGS(transceiver_args)};
extern const EventRecord eth_evt_physpeed_change = {
    0x32000F, 104, 0, 6, "Ethernet port %s ifIndex 0x%0x phySpeed changed by software to '%s' for copper transceiver",
    ARGS(physpeed_args)};

EVENT_RECORD_UNIT(eth_evt, &eth_evt_trace_msg, &eth_evt_debug_msg, &eth_evt_info_msg, &eth_evt_halport_reg_failed,
                  &eth_evt_bad_lcm, &eth_evt_unknown_lcm, &eth_evt_mac_not_set, &eth_evt_no_base_mac,
                  &eth_evt_bad_hal_rqstid, &eth_evt_link_up, &eth_evt_link_down, &eth_evt_create_portBandwidth,
                  &eth_evt_remove_portBandwidth, &eth_evt_transceiver_insert, &eth_evt_transceiver_remove,
                  &eth_evt_physpeed_change)
