// The management process's agent and the event-filter tables on it, as the
// runtime below the agent calls them.
#include "dizemgt/mgmt_tables.h"

#include "dizemgt/filter_tables.h"
#include "embmgt/em_lib.h"
#include "loadmod/dize.h"
#include "utils/dbgprintf.h"

namespace {

void agent_init(uint32_t dispatcher) {
  em_Lib* agent = em_Init(dispatcher, 0, nullptr);
  if (!agent) {
    dbgprintf_stub("DIZE: init_event_filters() out of heap memory\n");
    ose::kill_proc(ose::current_process());
  }
  init_event_filters(agent);
}

void take_over() {
  if (FilterTables* t = filter_tables(); t && t->agent) t->agent->takeOver();
}

bool filter(uint32_t id, uint8_t subscriber, uint8_t realm, uint32_t severity, uint64_t& mask) {
  return filter_profiles(master_profile_list(), id, subscriber, realm, severity, mask);
}

}  // namespace

const ManagementTables dize_event_filter_tables = {agent_init, take_over, dize_event_create_default_filters, filter};
