// Set-up steps of services that are not here yet.
#include "embmgt/em_lib.h"
#include "loadmod/dize.h"
#include "loadmod/filter_tables.h"
#include "loadmod/hooks.h"
#include "loadmod/vext.h"
#include "utils/cfgutil.h"
#include "utils/dbgprintf.h"

namespace hooks {

// The module's agent, the event-filter tables on it, then the schema documents.
void management_agent_init(uint32_t dispatcher) {
  em_Lib* agent = em_Init(dispatcher, 0, nullptr);
  if (!agent) {
    dbgprintf_stub("DIZE: init_event_filters() out of heap memory\n");
    ose::kill_proc(ose::current_process());
  }
  init_event_filters(agent);
  dize_init_vext(dize_ctx()->ezns);
}
// The agent and its tables outlive the management process: the new one
// registers them again under its own id.
void management_agent_take_over() {
  if (FilterTables* t = filter_tables(); t && t->agent) t->agent->takeOver();
}
bool management_signal(ose::SIGNAL** sig) { return cfgUtilHandleSignal(sig) || dize_vext_signal(sig); }

}  // namespace hooks
