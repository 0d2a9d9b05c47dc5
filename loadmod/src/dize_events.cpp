// The framework's own events (facility 2).
#include "loadmod/dize.h"

using evt::string;
using evt::value;
using evt::record;

namespace {
constexpr EventArg test_args[] = {value(80, 4, false), value(84, 4, false)};
constexpr EventArg errhnd_args[] = {string(80, 3), string(88, 6), value(96, 4), value(84, 4)};
constexpr EventArg value80[] = {value(80, 4)};
constexpr EventArg string80_25[] = {string(80, 25)};
constexpr EventArg block_errhnd_args[] = {string(80, 6), value(88, 4), value(92, 4)};
constexpr EventArg string80_3[] = {string(80, 3)};
constexpr EventArg create_pool_args[] = {string(80, 25), value(108, 4)};
constexpr EventArg created_args[] = {value(80, 4),  string(84, 25), value(112, 4), value(116, 4), value(120, 1),
                                     value(124, 4), value(128, 4),  value(132, 2), value(136, 4)};
constexpr EventArg vext_args[] = {string(80, 65), value(148, 4, false), string(152, 33, false)};
constexpr EventArg heap_error_args[] = {string(80, 132)};
constexpr EventArg heap_error1_args[] = {string(80, 132), value(212, 4)};
constexpr EventArg heap_free_args[] = {value(80, 4), value(84, 4), value(88, 4)};
constexpr EventArg build_info_args[] = {string(80, 128), string(208, 32), string(240, 16), string(256, 128)};
constexpr EventArg debug_x_args[] = {string(80, 256), value(336, 4)};
}  // namespace

const EventRecord amcpevt_test = record(0x20000, 88, 3, "Test event", test_args);
const EventRecord amcpevt_errhnd =
    record(0x20001, 104, 3, "%shandled error: user_called = %s, code = 0x%x, extra = 0x%x", errhnd_args);
const EventRecord amcpevt_too_many_bufsizes =
    record(0x20002, 88, 2, "Process has %d buffer sizes - truncating to 8", value80);
const EventRecord amcpevt_lmdef = record(0x20003, 112, 7, "LMDEF=%s", string80_25);
const EventRecord amcpevt_lm_format_error =
    record(0x20004, 112, 3, "Load module '%s' format failure in load module definition", string80_25);
const EventRecord amcpevt_poc_not_found = record(0x20005, 112, 3, "%s not defined in load module - ignoring", string80_25);
const EventRecord amcpevt_stack_sizes_not_found =
    record(0x20006, 112, 3, "Load module '%s' format error: no OSE_LM_STACK_SIZES defined", string80_25);
const EventRecord amcpevt_no_lmdef =
    record(0x20007, 112, 3, "Load module '%s' format error - no load module definition", string80_25);
const EventRecord amcpevt_block_errhnd =
    record(0x20008, 96, 3, "Block error: user_called = %s, code = 0x%x, extra = 0x%x", block_errhnd_args);
const EventRecord amcpevt_cannot_start_proc = record(0x20009, 112, 3, "Cannot start process '%s' - not found", string80_25);
const EventRecord amcpevt_dize_started = record(0x2000A, 88, 6, "DIZE process %sstarted", string80_3);
const EventRecord amcpevt_missing_arglist = record(0x2000B, 80, 2, "Missing argument list - process not started");
const EventRecord amcpevt_cannot_create_pool =
    record(0x2000C, 112, 3, "Cannot create pool for '%s', status = 0x%lx", create_pool_args);
const EventRecord amcpevt_no_memory = record(0x2000D, 112, 3, "No memory to start process '%s'", string80_25);
const EventRecord amcpevt_cant_attach = record(0x2000E, 112, 3, "Cannot attach to monitored process '%s'", string80_25);
const EventRecord amcpevt_process_created =
    record(0x2000F, 144, 6, "Create process(%d, %s, 0x%x, %d, %d, %d, block = 0x%x, %d) => 0x%x", created_args);
const EventRecord amcpevt_cant_allocate_region =
    record(0x20010, 112, 3, "Function dize_start_process cannot allocate region for process '%s'", string80_25);
const EventRecord amcpevt_vext_available = record(0x20011, 192, 7, "Vext files now online in load module %s", vext_args);
const EventRecord amcpevt_dispatch_failure =
    record(0x20012, 88, 2, "Cannot initialize dispatch library (status = 0x%x) - abort", value80);
const EventRecord amcpevt_ezns_failure =
    record(0x20013, 88, 2, "Cannot initialize name service (status = 0x%x) - abort", value80);
const EventRecord amcpevt_cant_subscribe = record(0x20014, 88, 2, "Cannot subscribe to event manager (status = 0x%x)", value80);
const EventRecord amcpevt_heap_error = record(0x20015, 216, 2, "Heap error: %s", heap_error_args);
const EventRecord amcpevt_heap_error1 = record(0x20016, 216, 2, "Heap error: %s (0x%x)", heap_error1_args);
const EventRecord amcpevt_heap_free_error =
    record(0x20017, 96, 2, "Heap error: free: pointer (0x%x) is outside region (base 0x%x end 0x%x)", heap_free_args);
const EventRecord amcpevt_build_info = record(0x20018, 384, 7, "Load module '%s' %s (change %s): %s", build_info_args);
const EventRecord amcpevt_debug_x = record(0x20019, 344, 7, "%s: %x", debug_x_args);
const EventRecord amcpevt_early_events_dropped =
    record(0x2001A, 88, 4, "Early-event queue full: %u oldest events dropped", value80);
constexpr EventArg filter_line_args[] = {string(80, 32), value(112, 4)};
const EventRecord amcpevt_filter_name_too_long =
    record(0x2001B, 116, 3, "Configured filter %s refused: its name is longer than %u characters", filter_line_args);
const EventRecord amcpevt_events_lost =
    record(0x2001C, 88, 4, "%u events lost: no signal buffer, or no event manager", value80);

EVENT_RECORD_UNIT(amcpevt, &amcpevt_test, &amcpevt_errhnd, &amcpevt_too_many_bufsizes, &amcpevt_lmdef,
                  &amcpevt_lm_format_error, &amcpevt_poc_not_found, &amcpevt_stack_sizes_not_found,
                  &amcpevt_no_lmdef, &amcpevt_block_errhnd, &amcpevt_cannot_start_proc, &amcpevt_dize_started,
                  &amcpevt_missing_arglist, &amcpevt_cannot_create_pool, &amcpevt_no_memory, &amcpevt_cant_attach,
                  &amcpevt_process_created, &amcpevt_cant_allocate_region, &amcpevt_vext_available,
                  &amcpevt_dispatch_failure, &amcpevt_ezns_failure, &amcpevt_cant_subscribe, &amcpevt_heap_error,
                  &amcpevt_heap_error1, &amcpevt_heap_free_error, &amcpevt_build_info, &amcpevt_debug_x,
                  &amcpevt_early_events_dropped, &amcpevt_filter_name_too_long,
                  &amcpevt_events_lost)
