// Set-up steps of services that are not here yet.
#include "loadmod/hooks.h"

namespace hooks {

void platform_init() {}
void config_cache_init() {}
void management_agent_init(uint32_t) {}
uint32_t platform_address() { return 0; }
void subscribe_managers(uint32_t) {}
bool management_signal(ose::SIGNAL**) { return false; }

}  // namespace hooks
