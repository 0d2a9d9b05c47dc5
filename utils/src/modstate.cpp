#include "utils/modstate.h"

namespace {

// The framework's hooks: set once, the same for every module.
const UtilsModule* hooks = nullptr;

}  // namespace

void utils_set_module(const UtilsModule* module) { hooks = module; }

const UtilsModule* utils_module() { return hooks; }

UtilsState* utils_state() { return hooks ? hooks->state() : nullptr; }

ose::PROCESS utils_management() { return hooks ? hooks->management() : 0; }

ose::SIGNAL* utils_nalloc(uint32_t size, ose::SIGSELECT signo) {
  return hooks ? hooks->alloc(size, signo) : ose::alloc(size, signo);
}
