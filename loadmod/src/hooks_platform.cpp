// The management process's set-up steps of the platform library and the
// configuration cache.
#include "loadmod/hooks.h"
#include "utils/cfgutil.h"
#include "utils/platform.h"

namespace hooks {

void platform_init() { platInitLibrary(); }

void config_cache_init() { cfgUtilInit(); }

uint32_t platform_address() {
  PlatInfo* info = platGetInfo();
  return info ? platGetAddress(info) : 0;
}

}  // namespace hooks
