// The layer framework's event records.
#include "layer/events.h"

namespace {

constexpr EventArg layer_evt_trace_msg_args[] = {evt::string(80, 200)};
constexpr EventArg layer_evt_debug_msg_args[] = {evt::string(80, 200)};
constexpr EventArg layer_evt_info_msg_args[] = {evt::string(80, 200)};
constexpr EventArg layer_evt_bad_procname_args[] = {evt::string(80, 12), evt::string(92, 30), evt::string(122, 30)};
constexpr EventArg layer_evt_bad_generic_lcm_args[] = {evt::string(80, 12), evt::value(92, 4), evt::value(96, 4), evt::value(100, 4)};
constexpr EventArg layer_evt_unknown_generic_lcm_args[] = {evt::string(80, 12), evt::value(92, 4)};
constexpr EventArg layer_evt_bad_hunt_args[] = {evt::string(80, 12), evt::value(92, 4), evt::value(96, 4)};
constexpr EventArg layer_evt_rcvd_bad_hunt_args[] = {evt::string(80, 12), evt::value(92, 4), evt::value(96, 4)};
constexpr EventArg layer_evt_bad_if_smfinit_args[] = {evt::string(80, 12), evt::value(92, 4)};
constexpr EventArg layer_evt_failed_connect_args[] = {evt::string(80, 12), evt::value(92, 4), evt::value(96, 4)};
constexpr EventArg layer_evt_reject_connect_args[] = {evt::string(80, 12), evt::value(92, 4)};
constexpr EventArg layer_evt_reject_disconnect_args[] = {evt::string(80, 12), evt::value(92, 4), evt::value(96, 4)};
constexpr EventArg layer_evt_ignore_connect_args[] = {evt::string(80, 12), evt::value(92, 4), evt::value(96, 4)};
constexpr EventArg layer_evt_rxd_detach_args[] = {evt::string(80, 12), evt::value(92, 4)};
constexpr EventArg layer_evt_rxd_hal_detach_args[] = {evt::string(80, 12), evt::value(92, 4)};
constexpr EventArg layer_evt_rxd_layer_detach_args[] = {evt::string(80, 12), evt::value(92, 4)};
constexpr EventArg layer_evt_invalid_linkstate_args[] = {evt::string(80, 12), evt::value(92, 4)};
constexpr EventArg layer_evt_invalid_delete_if_args[] = {evt::string(80, 12), evt::value(92, 4)};
constexpr EventArg layer_evt_failed_delete_if_args[] = {evt::string(80, 12), evt::value(92, 4)};
constexpr EventArg layer_evt_pdu_from_unknown_args[] = {evt::string(80, 12), evt::value(92, 4), evt::string(96, 12), evt::value(108, 4)};
constexpr EventArg layer_evt_reject_if_connect_unknown_args[] = {evt::string(80, 12), evt::value(92, 4)};
constexpr EventArg layer_evt_reject_if_connect_already_args[] = {evt::string(80, 12), evt::value(92, 4)};
constexpr EventArg layer_evt_invalid_ifconnected_args[] = {evt::string(80, 12), evt::value(92, 4), evt::value(96, 4)};
constexpr EventArg layer_evt_if_reject_disconnect_args[] = {evt::string(80, 12), evt::string(92, 12), evt::value(104, 4)};
constexpr EventArg layer_evt_ignore_linkstate_args[] = {evt::string(80, 12), evt::string(92, 14), evt::value(108, 4)};
constexpr EventArg layer_evt_connect_timedout_hunting_args[] = {evt::string(80, 12), evt::string(92, 12), evt::value(104, 4)};
constexpr EventArg layer_evt_connect_timedout_hunting_debug_args[] = {evt::string(80, 12), evt::string(92, 12), evt::value(104, 4)};
constexpr EventArg layer_evt_if_create_args[] = {evt::string(80, 12), evt::string(92, 10), evt::value(102, 2), evt::value(104, 4)};
constexpr EventArg layer_evt_if_delete_args[] = {evt::string(80, 12)};
constexpr EventArg layer_evt_smf_ifstats_args[] = {evt::string(80, 12), evt::value(92, 4)};
constexpr EventArg layer_evt_smf_ifconfig_args[] = {evt::string(80, 12), evt::value(92, 4)};
constexpr EventArg layer_evt_smf_ifstackconfig_args[] = {evt::string(80, 12), evt::value(92, 4)};
constexpr EventArg layer_evt_smf_ifstackstatus_args[] = {evt::string(80, 12), evt::value(92, 4)};
constexpr EventArg layer_evt_smf_ifstackmap_args[] = {evt::string(80, 12), evt::value(92, 4)};
constexpr EventArg layer_evt_smf_ifstackconnect_args[] = {evt::string(80, 12)};
constexpr EventArg layer_evt_smf_ifstackdisconnect_args[] = {evt::string(80, 12)};
constexpr EventArg layer_evt_smf_ifconfig_replay_args[] = {evt::string(80, 12), evt::value(92, 4)};
constexpr EventArg layer_evt_smf_ifstack_replay_args[] = {evt::string(80, 12), evt::value(92, 4)};
constexpr EventArg layer_evt_ifstate_uninited_args[] = {evt::string(80, 12)};
constexpr EventArg layer_evt_rxd_evtmgr_detach_args[] = {evt::string(80, 12), evt::value(92, 4)};
constexpr EventArg layer_evt_rxd_vsrp_detach_args[] = {evt::string(80, 12), evt::value(92, 4)};
constexpr EventArg layer_evt_bad_stack_save_args[] = {evt::string(80, 12), evt::value(92, 4)};
constexpr EventArg layer_evt_time_running_too_high_args[] = {evt::value(80, 4), evt::value(84, 4), evt::value(96, 4), evt::value(100, 4), evt::value(104, 4), evt::value(108, 4), evt::value(112, 4), evt::value(116, 4), evt::string(120, 24), evt::string(144, 24), evt::value(88, 4), evt::value(92, 4)};

}  // namespace

extern const EventRecord layer_evt_trace_msg = {0x2D0000, 280, 0, 7, "%s",
                                  sizeof layer_evt_trace_msg_args / sizeof(EventArg), layer_evt_trace_msg_args};
extern const EventRecord layer_evt_debug_msg = {0x2D0001, 280, 0, 7, "%s",
                                  sizeof layer_evt_debug_msg_args / sizeof(EventArg), layer_evt_debug_msg_args};
extern const EventRecord layer_evt_info_msg = {0x2D0002, 280, 0, 6, "%s",
                                  sizeof layer_evt_info_msg_args / sizeof(EventArg), layer_evt_info_msg_args};
extern const EventRecord layer_evt_bad_procname = {0x2D0003, 152, 0, 4, "Layer %s has inconsistent process names: %s %s",
                                  sizeof layer_evt_bad_procname_args / sizeof(EventArg), layer_evt_bad_procname_args};
extern const EventRecord layer_evt_bad_generic_lcm = {0x2D0004, 104, 0, 4, "%s dropping generic LCM 0x%x to invalid i/f 0x%x from i/f 0x%0x",
                                  sizeof layer_evt_bad_generic_lcm_args / sizeof(EventArg), layer_evt_bad_generic_lcm_args};
extern const EventRecord layer_evt_unknown_generic_lcm = {0x2D0005, 96, 0, 4, "%s rxd dropping unknown generic LCM 0x%x",
                                  sizeof layer_evt_unknown_generic_lcm_args / sizeof(EventArg), layer_evt_unknown_generic_lcm_args};
extern const EventRecord layer_evt_bad_hunt = {0x2D0006, 104, 0, 4, "%s dropping hunt on invalid i/f 0x%x from i/f 0x%0x",
                                  sizeof layer_evt_bad_hunt_args / sizeof(EventArg), layer_evt_bad_hunt_args};
extern const EventRecord layer_evt_rcvd_bad_hunt = {0x2D0007, 104, 0, 4, "%s rxd unexpected LCM_hunt for target 0x%x process 0x%0x",
                                  sizeof layer_evt_rcvd_bad_hunt_args / sizeof(EventArg), layer_evt_rcvd_bad_hunt_args};
extern const EventRecord layer_evt_bad_if_smfinit = {0x2D0008, 96, 0, 4, "Layer %s rxd smf-inited on invalid i/f 0x%0x",
                                  sizeof layer_evt_bad_if_smfinit_args / sizeof(EventArg), layer_evt_bad_if_smfinit_args};
extern const EventRecord layer_evt_failed_connect = {0x2D0009, 104, 0, 4, "%s connect from i/f 0x%0x failed: invalid local i/f 0x%0x",
                                  sizeof layer_evt_failed_connect_args / sizeof(EventArg), layer_evt_failed_connect_args};
extern const EventRecord layer_evt_reject_connect = {0x2D000A, 96, 0, 4, "%s rejected connect from upper i/f 0x%0x",
                                  sizeof layer_evt_reject_connect_args / sizeof(EventArg), layer_evt_reject_connect_args};
extern const EventRecord layer_evt_reject_disconnect = {0x2D000B, 104, 0, 4, "%s rejected disconnect msg from i/f 0x%0x; invalid local i/f 0x%0x",
                                  sizeof layer_evt_reject_disconnect_args / sizeof(EventArg), layer_evt_reject_disconnect_args};
extern const EventRecord layer_evt_ignore_connect = {0x2D000C, 104, 0, 4, "%s ignoring connect-timeout msg from i/f 0x%0x; invalid local i/f 0x%0x",
                                  sizeof layer_evt_ignore_connect_args / sizeof(EventArg), layer_evt_ignore_connect_args};
extern const EventRecord layer_evt_rxd_detach = {0x2D000D, 96, 0, 4, "%s rxd detach for LayerMgr PID 0x%0x",
                                  sizeof layer_evt_rxd_detach_args / sizeof(EventArg), layer_evt_rxd_detach_args};
extern const EventRecord layer_evt_rxd_hal_detach = {0x2D000E, 96, 0, 4, "%s rxd detach for network processor agent PID 0x%0x",
                                  sizeof layer_evt_rxd_hal_detach_args / sizeof(EventArg), layer_evt_rxd_hal_detach_args};
extern const EventRecord layer_evt_rxd_layer_detach = {0x2D000F, 96, 0, 4, "%s rxd detach for layer 0x%0x",
                                  sizeof layer_evt_rxd_layer_detach_args / sizeof(EventArg), layer_evt_rxd_layer_detach_args};
extern const EventRecord layer_evt_invalid_linkstate = {0x2D0010, 96, 0, 4, "%s rxd linkState for invalid i/f 0x%0x",
                                  sizeof layer_evt_invalid_linkstate_args / sizeof(EventArg), layer_evt_invalid_linkstate_args};
extern const EventRecord layer_evt_invalid_delete_if = {0x2D0011, 96, 0, 4, "%s rxd delete-if message for invalid i/f 0x%0x",
                                  sizeof layer_evt_invalid_delete_if_args / sizeof(EventArg), layer_evt_invalid_delete_if_args};
extern const EventRecord layer_evt_failed_delete_if = {0x2D0012, 96, 0, 4, "%s rxd delete-if message failed on i/f 0x%0x",
                                  sizeof layer_evt_failed_delete_if_args / sizeof(EventArg), layer_evt_failed_delete_if_args};
extern const EventRecord layer_evt_pdu_from_unknown = {0x2D0013, 112, 0, 4, "%s received PDU from unknown remote interface 0x%x - connected to %s (0x%x)",
                                  sizeof layer_evt_pdu_from_unknown_args / sizeof(EventArg), layer_evt_pdu_from_unknown_args};
extern const EventRecord layer_evt_reject_if_connect_unknown = {0x2D0014, 96, 0, 4, "%s rejected connect request from unknown i/f 0x%0x",
                                  sizeof layer_evt_reject_if_connect_unknown_args / sizeof(EventArg), layer_evt_reject_if_connect_unknown_args};
extern const EventRecord layer_evt_reject_if_connect_already = {0x2D0015, 96, 0, 7, "%s rejected connect request from i/f 0x%0x - already connected",
                                  sizeof layer_evt_reject_if_connect_already_args / sizeof(EventArg), layer_evt_reject_if_connect_already_args};
extern const EventRecord layer_evt_invalid_ifconnected = {0x2D0016, 104, 0, 4, "%s rxd invalid if-connected msf from i/f 0x%0x pid 0x%0x",
                                  sizeof layer_evt_invalid_ifconnected_args / sizeof(EventArg), layer_evt_invalid_ifconnected_args};
extern const EventRecord layer_evt_if_reject_disconnect = {0x2D0017, 112, 0, 4, "LayerIf %s rejected disconnect to %s from invalid remote i/f 0x%0x",
                                  sizeof layer_evt_if_reject_disconnect_args / sizeof(EventArg), layer_evt_if_reject_disconnect_args};
extern const EventRecord layer_evt_ignore_linkstate = {0x2D0018, 112, 0, 4, "%s ignoring linkState <%s> from invalid i/f 0x%0x",
                                  sizeof layer_evt_ignore_linkstate_args / sizeof(EventArg), layer_evt_ignore_linkstate_args};
extern const EventRecord layer_evt_connect_timedout_hunting = {0x2D0019, 112, 0, 4, "%s connect to %s not successful after %d seconds- still trying",
                                  sizeof layer_evt_connect_timedout_hunting_args / sizeof(EventArg), layer_evt_connect_timedout_hunting_args};
extern const EventRecord layer_evt_connect_timedout_hunting_debug = {0x2D001A, 112, 0, 7, "%s connect to %s not successful after %d seconds- still trying",
                                  sizeof layer_evt_connect_timedout_hunting_debug_args / sizeof(EventArg), layer_evt_connect_timedout_hunting_debug_args};
extern const EventRecord layer_evt_if_create = {0x2D001B, 112, 0, 6, "LayerIf %s %s %d created, ifIndex 0x%x",
                                  sizeof layer_evt_if_create_args / sizeof(EventArg), layer_evt_if_create_args};
extern const EventRecord layer_evt_if_delete = {0x2D001C, 96, 0, 6, "LayerIf %s deleting",
                                  sizeof layer_evt_if_delete_args / sizeof(EventArg), layer_evt_if_delete_args};
extern const EventRecord layer_evt_smf_ifstats = {0x2D001D, 96, 0, 7, "%s registering with SMF for IfStats ifIndex 0x%x",
                                  sizeof layer_evt_smf_ifstats_args / sizeof(EventArg), layer_evt_smf_ifstats_args};
extern const EventRecord layer_evt_smf_ifconfig = {0x2D001E, 96, 0, 7, "%s registering with SMF for IfConfig ifIndex 0x%x",
                                  sizeof layer_evt_smf_ifconfig_args / sizeof(EventArg), layer_evt_smf_ifconfig_args};
extern const EventRecord layer_evt_smf_ifstackconfig = {0x2D001F, 96, 0, 7, "%s registering with SMF for IfStackConfig ifIndex 0x%x",
                                  sizeof layer_evt_smf_ifstackconfig_args / sizeof(EventArg), layer_evt_smf_ifstackconfig_args};
extern const EventRecord layer_evt_smf_ifstackstatus = {0x2D0020, 96, 0, 7, "%s registering with SMF for IfStackStatus ifIndex 0x%x",
                                  sizeof layer_evt_smf_ifstackstatus_args / sizeof(EventArg), layer_evt_smf_ifstackstatus_args};
extern const EventRecord layer_evt_smf_ifstackmap = {0x2D0021, 96, 0, 7, "%s registering with SMF for IfStackMap ifIndex 0x%x",
                                  sizeof layer_evt_smf_ifstackmap_args / sizeof(EventArg), layer_evt_smf_ifstackmap_args};
extern const EventRecord layer_evt_smf_ifstackconnect = {0x2D0022, 96, 0, 7, "%s registering with SMF for IfStackConnAction",
                                  sizeof layer_evt_smf_ifstackconnect_args / sizeof(EventArg), layer_evt_smf_ifstackconnect_args};
extern const EventRecord layer_evt_smf_ifstackdisconnect = {0x2D0023, 96, 0, 7, "%s registering with SMF for IfStackDisconnAction",
                                  sizeof layer_evt_smf_ifstackdisconnect_args / sizeof(EventArg), layer_evt_smf_ifstackdisconnect_args};
extern const EventRecord layer_evt_smf_ifconfig_replay = {0x2D0024, 96, 0, 7, "%s querying SMF for IfConfig entry 0x%0x",
                                  sizeof layer_evt_smf_ifconfig_replay_args / sizeof(EventArg), layer_evt_smf_ifconfig_replay_args};
extern const EventRecord layer_evt_smf_ifstack_replay = {0x2D0025, 96, 0, 7, "%s querying SMF for IfStack entry 0x%0x",
                                  sizeof layer_evt_smf_ifstack_replay_args / sizeof(EventArg), layer_evt_smf_ifstack_replay_args};
extern const EventRecord layer_evt_ifstate_uninited = {0x2D0026, 96, 0, 7, "%s IfState Uninited: IfTbl not configured",
                                  sizeof layer_evt_ifstate_uninited_args / sizeof(EventArg), layer_evt_ifstate_uninited_args};
extern const EventRecord layer_evt_rxd_evtmgr_detach = {0x2D0027, 96, 0, 4, "%s rxd detach for event manager PID 0x%0x",
                                  sizeof layer_evt_rxd_evtmgr_detach_args / sizeof(EventArg), layer_evt_rxd_evtmgr_detach_args};
extern const EventRecord layer_evt_rxd_vsrp_detach = {0x2D0028, 96, 0, 4, "%s rxd detach for VSRP PID 0x%0x",
                                  sizeof layer_evt_rxd_vsrp_detach_args / sizeof(EventArg), layer_evt_rxd_vsrp_detach_args};
extern const EventRecord layer_evt_bad_stack_save = {0x2D0029, 96, 0, 6, "%s attempting to save invalid stack cfg- remIf 0x%0x",
                                  sizeof layer_evt_bad_stack_save_args / sizeof(EventArg), layer_evt_bad_stack_save_args};
extern const EventRecord layer_evt_time_running_too_high = {0x2D002A, 168, 0, 3, "incrVal is greater than 120 seconds (instance %d).  timeRunning %d, timeWait %d, sig 0x%x, sigNo 0x%x, delta %d, l_recvTmo %d, timeLeft %d, start %s, end %s, incVal %d, i %d.",
                                  sizeof layer_evt_time_running_too_high_args / sizeof(EventArg), layer_evt_time_running_too_high_args};

// The unit's list goes in front of the module-wide list before main runs.
EVENT_RECORD_UNIT(layer_evt,
                  &layer_evt_trace_msg, &layer_evt_debug_msg, &layer_evt_info_msg, &layer_evt_bad_procname,
                  &layer_evt_bad_generic_lcm, &layer_evt_unknown_generic_lcm, &layer_evt_bad_hunt, &layer_evt_rcvd_bad_hunt,
                  &layer_evt_bad_if_smfinit, &layer_evt_failed_connect, &layer_evt_reject_connect, &layer_evt_reject_disconnect,
                  &layer_evt_ignore_connect, &layer_evt_rxd_detach, &layer_evt_rxd_hal_detach, &layer_evt_rxd_layer_detach,
                  &layer_evt_invalid_linkstate, &layer_evt_invalid_delete_if, &layer_evt_failed_delete_if,
                  &layer_evt_pdu_from_unknown, &layer_evt_reject_if_connect_unknown, &layer_evt_reject_if_connect_already,
                  &layer_evt_invalid_ifconnected, &layer_evt_if_reject_disconnect, &layer_evt_ignore_linkstate,
                  &layer_evt_connect_timedout_hunting, &layer_evt_connect_timedout_hunting_debug, &layer_evt_if_create,
                  &layer_evt_if_delete, &layer_evt_smf_ifstats, &layer_evt_smf_ifconfig, &layer_evt_smf_ifstackconfig,
                  &layer_evt_smf_ifstackstatus, &layer_evt_smf_ifstackmap, &layer_evt_smf_ifstackconnect,
                  &layer_evt_smf_ifstackdisconnect, &layer_evt_smf_ifconfig_replay, &layer_evt_smf_ifstack_replay,
                  &layer_evt_ifstate_uninited, &layer_evt_rxd_evtmgr_detach, &layer_evt_rxd_vsrp_detach,
                  &layer_evt_bad_stack_save, &layer_evt_time_running_too_high)
