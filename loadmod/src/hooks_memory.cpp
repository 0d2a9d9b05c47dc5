// What the management process does for the module's memory, and the memory
// steps of the block error handler.
#include "loadmod/hooks.h"
#include "loadmod/memory.h"

namespace hooks {

bool memory_signal(ose::SIGNAL** sig) {
  switch (ose::sig_no(*sig)) {
    case 0x180C: dize_extend_heap(sig); return true;
    case 0x181E: dize_register_heap_user(sig); return true;
    case 0x1821: dize_handle_heap_attach(sig); return true;
    case 0x1820: dize_region_tick(sig); return true;
    case 0x77EF:
    case 0x77F7: dize_mms_late_answer(sig); return true;
    default: return false;
  }
}

bool pool_corrupt() { return corruptPool(ose::current_process()) != 0; }

// The operating system's heap keeps the region for good.
bool extend_os_heap(uint32_t bytes) { return allocateMmsMemory(bytes, 0, "mms_heap", 0, 0) != 0; }

}  // namespace hooks
