// Set-up steps of services that are not here yet.
#include "loadmod/hooks.h"

namespace hooks {

void config_cache_init() {}
void management_agent_init(uint32_t) {}
void subscribe_managers(uint32_t) {}
bool management_signal(ose::SIGNAL**) { return false; }

}  // namespace hooks
