// The event list of the LAGs, facility 0x33.
#include "ethLag/eth_lag.h"

namespace {

constexpr EventArg text_args[] = {evt::string(80, 200)};
constexpr EventArg name_args[] = {evt::string(80, 15)};
constexpr EventArg name_value_args[] = {evt::string(80, 15), evt::value(96, 4)};
constexpr EventArg rqst_args[] = {evt::string(80, 12), evt::value(92, 4)};

}  // namespace

extern const EventRecord ethlag_evt_trace_msg = evt::record(0x330000, 280, 7, "%s", text_args);
extern const EventRecord ethlag_evt_debug_msg = evt::record(0x330001, 280, 7, "%s", text_args);
extern const EventRecord ethlag_evt_info_msg = evt::record(0x330002, 280, 6, "%s", text_args);
extern const EventRecord ethlag_evt_halapi_add_failed =
    evt::record(0x330003, 96, 4, "%s network processor api failed on adding LAG", name_args);
extern const EventRecord ethlag_evt_halapi_init_failed =
    evt::record(0x330004, 96, 4, "%s network processor api failed on initialization", name_args);
extern const EventRecord ethlag_evt_activate_failed_no_flood_port =
    evt::record(0x330005, 96, 4, "%s activate failed - no flood port", name_args);
extern const EventRecord ethlag_evt_activate_failed_no_mac =
    evt::record(0x330006, 96, 4, "%s activate failed - no MAC", name_args);
extern const EventRecord ethlag_evt_halapi_lag_cfg_failed =
    evt::record(0x330007, 96, 4, "%s network processor api failed on configuring LAG", name_args);
extern const EventRecord ethlag_evt_halapi_lag_ena_failed =
    evt::record(0x330008, 96, 4, "%s network processor api failed on enabling LAG", name_args);
extern const EventRecord ethlag_evt_halapi_lag_dis_failed =
    evt::record(0x330009, 96, 4, "%s network processor api failed on disabling LAG", name_args);
extern const EventRecord ethlag_evt_halapi_add_if_failed =
    evt::record(0x33000A, 100, 4, "%s network processor api failed on adding interface 0x%0x", name_value_args);
extern const EventRecord ethlag_evt_halapi_rm_if_failed =
    evt::record(0x33000B, 100, 4, "%s network processor api failed on removing interface 0x%0x", name_value_args);
extern const EventRecord ethlag_evt_bad_rqst_id =
    evt::record(0x33000C, 96, 4, "%s interface stack connect returned invalid request id 0x%0x", rqst_args);

EVENT_RECORD_UNIT(ethlag_evt, &ethlag_evt_trace_msg, &ethlag_evt_debug_msg, &ethlag_evt_info_msg,
                  &ethlag_evt_halapi_add_failed, &ethlag_evt_halapi_init_failed,
                  &ethlag_evt_activate_failed_no_flood_port, &ethlag_evt_activate_failed_no_mac,
                  &ethlag_evt_halapi_lag_cfg_failed, &ethlag_evt_halapi_lag_ena_failed,
                  &ethlag_evt_halapi_lag_dis_failed, &ethlag_evt_halapi_add_if_failed, &ethlag_evt_halapi_rm_if_failed,
                  &ethlag_evt_bad_rqst_id)
