// What the utilities below the framework need of a module, filled in with
// the first module's state.
#include "loadmod/dize.h"
#include "loadmod/memory.h"
#include "ose/kernel.h"
#include "utils/modstate.h"

namespace {

ModuleContext* current() { return ose::Kernel::current() ? dize_ctx() : nullptr; }

UtilsState* state() {
  ModuleContext* ctx = current();
  return ctx ? &ctx->utils : nullptr;
}

ose::PROCESS management() {
  ModuleContext* ctx = current();
  return ctx ? ctx->dize_pid : 0;
}

ose::SIGNAL* alloc(uint32_t size, ose::SIGSELECT signo) { return nalloc(size, signo); }

constexpr UtilsModule kHooks = {state, management, alloc, dize_malloc, dize_realloc, dize_free};

}  // namespace

ModuleContext::ModuleContext() { utils_set_module(&kHooks); }
