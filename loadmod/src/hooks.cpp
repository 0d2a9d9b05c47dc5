// Set-up steps of services that are not here yet.
#include "loadmod/hooks.h"
#include "loadmod/dize.h"
#include "loadmod/vext.h"
#include "utils/cfgutil.h"

namespace hooks {

void management_agent_init(uint32_t) { dize_init_vext(dize_ctx()->ezns); }
bool management_signal(ose::SIGNAL** sig) { return cfgUtilHandleSignal(sig) || dize_vext_signal(sig); }

}  // namespace hooks
