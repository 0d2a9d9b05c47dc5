// The module's name-service client, created by the management process.
#include "loadmod/hooks.h"

namespace hooks {

uint32_t name_service_init(uint32_t* handle, uint32_t) {
  *handle = 0;
  return 0;
}

}  // namespace hooks
