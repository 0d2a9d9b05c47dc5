// The management process's set-up steps of the platform library.
#include "loadmod/hooks.h"
#include "utils/platform.h"

namespace hooks {

void platform_init() { platInitLibrary(); }

uint32_t platform_address() {
  PlatInfo* info = platGetInfo();
  return info ? platGetAddress(info) : 0;
}

}  // namespace hooks
