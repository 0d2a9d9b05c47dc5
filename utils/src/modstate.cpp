#include "utils/modstate.h"

UtilsState* utils_state() {
  const UtilsModule* hooks = utils_module();
  return hooks ? hooks->state() : nullptr;
}

ose::PROCESS utils_management() {
  const UtilsModule* hooks = utils_module();
  return hooks ? hooks->management() : 0;
}

ose::SIGNAL* utils_nalloc(uint32_t size, ose::SIGSELECT signo) {
  const UtilsModule* hooks = utils_module();
  return hooks ? hooks->alloc(size, signo) : ose::alloc(size, signo);
}
