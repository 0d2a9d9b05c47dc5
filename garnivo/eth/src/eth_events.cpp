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

}  // namespace

extern const EventRecord eth_evt_trace_msg = evt::record(0x320000, 280, 7, "%s", text_args);
extern const EventRecord eth_evt_debug_msg = evt::record(0x320001, 280, 7, "%s", text_args);
extern const EventRecord eth_evt_info_msg = evt::record(0x320002, 280, 6, "%s", text_args);
extern const EventRecord eth_evt_halport_reg_failed =
    evt::record(0x320003, 96, 4, "%s network processor port registration failed for 0x%0x", name_value_args);
extern const EventRecord eth_evt_bad_lcm =
    evt::record(0x320004, 104, 4, "%s dropping eth LCM 0x%x to invalid ifIndex 0x%0x from i/f 0x%0x", lcm_args);
extern const EventRecord eth_evt_unknown_lcm =
    evt::record(0x320005, 104, 4, "%s dropping unknown eth LCM 0x%x to invalid ifIndex 0x%0x from i/f 0x%0x", lcm_args);
extern const EventRecord eth_evt_mac_not_set = evt::record(0x320006, 92, 4, "%s MAC not set", name_args);
extern const EventRecord eth_evt_no_base_mac =
    evt::record(0x320007, 80, 4, "MAC address not returned from platform call");
extern const EventRecord eth_evt_bad_hal_rqstid = evt::record(
    0x320008, 100, 4, "%s invalid request id 0x%x in response from network processor for signal 0x%x", rqstid_args);
extern const EventRecord eth_evt_link_up =
    evt::record(0x320009, 96, 6, "Ethernet link up for %s ifIndex 0x%0x", name_value_args);
extern const EventRecord eth_evt_link_down =
    evt::record(0x32000A, 96, 6, "Ethernet link down for %s ifIndex 0x%0x", name_value_args);
extern const EventRecord eth_evt_create_portBandwidth =
    evt::record(0x32000B, 88, 6, "Creating port bandwidth for vswitch %d ifIndex 0x%0x", bandwidth_args);
extern const EventRecord eth_evt_remove_portBandwidth =
    evt::record(0x32000C, 88, 6, "Removing port bandwidth for vswitch %d ifIndex 0x%0x", bandwidth_args);
extern const EventRecord eth_evt_transceiver_insert =
    evt::record(0x32000D, 104, 6, "Ethernet port's %s transceiver inserted on %s ifIndex 0x%0x", transceiver_args);
extern const EventRecord eth_evt_transceiver_remove =
    evt::record(0x32000E, 104, 6, "Ethernet port's %s transceiver removed on %s ifIndex 0x%0x", transceiver_args);
extern const EventRecord eth_evt_physpeed_change = evt::record(
    0x32000F, 104, 6, "Ethernet port %s ifIndex 0x%0x phySpeed changed by software to '%s' for copper transceiver",
    physpeed_args);

EVENT_RECORD_UNIT(eth_evt, &eth_evt_trace_msg, &eth_evt_debug_msg, &eth_evt_info_msg, &eth_evt_halport_reg_failed,
                  &eth_evt_bad_lcm, &eth_evt_unknown_lcm, &eth_evt_mac_not_set, &eth_evt_no_base_mac,
                  &eth_evt_bad_hal_rqstid, &eth_evt_link_up, &eth_evt_link_down, &eth_evt_create_portBandwidth,
                  &eth_evt_remove_portBandwidth, &eth_evt_transceiver_insert, &eth_evt_transceiver_remove,
                  &eth_evt_physpeed_change)
