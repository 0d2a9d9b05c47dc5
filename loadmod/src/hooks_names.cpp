// The module's name-service client, created by the management process.
#include "loadmod/hooks.h"
#include "utils/ezns.h"

namespace hooks {

uint32_t name_service_init(uint32_t* handle, uint32_t dispatcher) { return ezns_Init(handle, dispatcher); }

}  // namespace hooks
