// What the management process does for the module's memory.
#include "loadmod/hooks.h"
#include "loadmod/memory.h"

namespace hooks {

bool memory_signal(ose::SIGNAL**) { return false; }

bool pool_corrupt() { return false; }

bool extend_os_heap(uint32_t bytes) {
  // The operating system's heap keeps the region for good.
  MMSRegion* r = MMSRegion::create("mms_heap", bytes, false);
  return r && r->address;
}

}  // namespace hooks
