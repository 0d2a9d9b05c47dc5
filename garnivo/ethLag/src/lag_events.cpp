// The event list of the LAGs, facility 0x33.
#include "ethLag/eth_lag.h"

namespace {

constexpr EventArg text_args[] = {evt::string(80, 200)};
constexpr EventArg name_args[] = {evt::string(80, 15)};
constexpr EventArg name_value_args[] = {evt::string(80, 15), evt::value(96, 4)};
constexpr EventArg rqst_args[] = {evt::string(80, 12), evt::value(92, 4)};

constexpr uint32_t n(const EventArg* b, const EventArg* e) { return static_cast<uint32_t>(e - b); }
#define ARGS(a) n(std::begin(a), std::end(a)), a

}  // namespace

extern const EventRecord ethlag_evt_trace_msg = {0x330000, 280, 0, 7, "%s", ARGS(text_args)};
extern const EventRecord ethlag_evt_debug_msg = {0x330001, 280, 0, 7, "%s", ARGS(text_args)};
extern const EventRecord ethlag_evt_info_msg = {0x330002, 280, 0, 6, "%s", ARGS(text_args)};
extern const EventRecord ethlag_evt_halapi_add_failed = {
    0x330003, 96, 0, 4, "%s network processor api failed on adding LAG", ARGS(name_args)};
extern const EventRecord ethlag_evt_halapi_init_failed = {
    0x330004, 96, 0, 4, "%s network processor api failed on initialization", ARGS(name_args)};
extern const EventRecord ethlag_evt_activate_failed_no_flood_port = {
    0x330005, 96, 0, 4, "%s activate failed - no flood port", ARGS(name_args)};
extern const EventRecord ethlag_evt_activate_failed_no_mac = {0x330006, 96, 0, 4, "%s activate failed - no MAC",
                                                              ARGS(name_args)};
extern const EventRecord ethlag_evt_halapi_lag_cfg_failed = {
    0x330007, 96, 0, 4, "%s network processor api failed on configuring LAG", ARGS(name_args)};
extern const EventRecord ethlag_evt_halapi_lag_ena_failed = {
    0x330008, 96, 0, 4, "%s network processor api failed on enabling LAG", ARGS(name_args)};
extern const EventRecord ethlag_evt_halapi_lag_dis_failed = {
    0x330009, 96, 0, 4, "%s network processor api failed on disabling LAG", ARGS(name_args)};
extern const EventRecord ethlag_evt_halapi_add_if_failed = {
    0x33000A, 100, 0, 4, "%s network processor api failed on adding interface 0x%0x", ARGS(name_value_args)};
extern const EventRecord ethlag_evt_halapi_rm_if_failed = {
    0x33000B, 100, 0, 4, "%s network processor api failed on removing interface 0x%0x", ARGS(name_value_args)};
extern const EventRecord ethlag_evt_bad_rqst_id = {
    0x33000C, 96, 0, 4, "%s interface stack connect returned invalid request id 0x%0x", ARGS(rqst_args)};

EVENT_RECORD_UNIT(ethlag_evt, &ethlag_evt_trace_msg, &ethlag_evt_debug_msg, &ethlag_evt_info_msg,
                  &ethlag_evt_halapi_add_failed, &ethlag_evt_halapi_init_failed,
                  &ethlag_evt_activate_failed_no_flood_port, &ethlag_evt_activate_failed_no_mac,
                  &ethlag_evt_halapi_lag_cfg_failed, &ethlag_evt_halapi_lag_ena_failed,
                  &ethlag_evt_halapi_lag_dis_failed, &ethlag_evt_halapi_add_if_failed,
                  &ethlag_evt_halapi_rm_if_failed, &ethlag_evt_bad_rqst_id)
