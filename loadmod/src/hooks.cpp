// Set-up steps of services that are not here yet.
#include "loadmod/hooks.h"
#include "utils/cfgutil.h"

namespace hooks {

void management_agent_init(uint32_t) {}
bool management_signal(ose::SIGNAL** sig) { return cfgUtilHandleSignal(sig); }

}  // namespace hooks
