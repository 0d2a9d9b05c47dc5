#include "shc/shc_env.h"

#include <cstdarg>
#include <memory>

#include "loadmod/dize.h"
#include "shc/shc_alloc.h"
#include "shc/shc_util.h"
#include "utils/dbgprintf.h"

namespace {

const char kTag = 0;
struct ModuleState {
  ShcEnv env;
  ShcAllocSource alloc;
};
ModuleState* moduleState() {
  ModuleContext* ctx = dize_ctx();
  if (!ctx) return nullptr;
  std::shared_ptr<void>& slot = ctx->libraries[&kTag];
  if (!slot) slot = std::make_shared<ModuleState>();
  return static_cast<ModuleState*>(slot.get());
}

}  // namespace

ShcEnv* shc_env() {
  ModuleState* s = moduleState();
  return s ? &s->env : nullptr;
}

ShcAllocSource* shc_allocSource() {
  ModuleState* s = moduleState();
  return s ? &s->alloc : nullptr;
}

bool shc_debugOn(uint32_t bits) {
  const ShcEnv* e = shc_env();
  if (!e || !(e->debugLevel & bits)) return false;
  return e->debugPid == 0 || e->debugPid == ose::current_process();
}

void shc_debug(uint32_t bits, const char* fmt, ...) {
  if (!shc_debugOn(bits)) return;
  va_list args;
  va_start(args, fmt);
  vdbgprintf(fmt, args);
  va_end(args);
  shc_delay(1);
}

void shc_print(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vdbgprintf(fmt, args);
  va_end(args);
}

void shc_count(uint32_t ShcStats::*counter) {
  if (ShcEnv* e = shc_env()) ++(e->stats.*counter);
}
