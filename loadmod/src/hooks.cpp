// Set-up steps of services that are not here yet.
#include "loadmod/dize.h"
#include "loadmod/hooks.h"
#include "loadmod/tables.h"
#include "loadmod/vext.h"
#include "utils/cfgutil.h"

namespace hooks {

// The module's agent, the event-filter tables on it, then the schema documents.
void management_agent_init(uint32_t dispatcher) {
  if (const ManagementTables* t = dize_tables()) t->agent_init(dispatcher);
  dize_init_vext(dize_ctx()->ezns);
}
// The agent and its tables outlive the management process: the new one
// registers them again under its own id.
void management_agent_take_over() {
  if (const ManagementTables* t = dize_tables()) t->take_over();
}
bool management_signal(ose::SIGNAL** sig) { return cfgUtilHandleSignal(sig) || dize_vext_signal(sig); }

}  // namespace hooks
