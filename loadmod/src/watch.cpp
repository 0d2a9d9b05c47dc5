// The processes the management process watches with attaches, kept with the
// module so that a management process that is created again watches them too.
#include "loadmod/dize.h"
#include "ose/wire.h"
#include "utils/ezns.h"

namespace {

bool attach_notice(ose::PROCESS pid, ose::SIGSELECT no, const void* what) {
  ose::SIGNAL* notice = nalloc(20, no);
  if (!notice) return false;
  ose::wire::putptr(notice, 16, what);
  ose::attach(&notice, pid);
  return true;
}

}  // namespace

bool dize_watch(ose::PROCESS pid, ose::SIGSELECT no, const void* what) {
  ModuleContext* ctx = dize_ctx();
  if (!ctx || !attach_notice(pid, no, what)) return false;
  ctx->watches[{pid, no}] = what;
  return true;
}

void dize_unwatch(ose::PROCESS pid, ose::SIGSELECT no) {
  if (ModuleContext* ctx = dize_ctx()) ctx->watches.erase({pid, no});
}

void dize_take_over() {
  ModuleContext* ctx = dize_ctx();
  if (!ctx) return;
  // A process that died meanwhile has its notice sent at once.
  for (const auto& [key, what] : ctx->watches) attach_notice(key.first, key.second, what);
  dize_take_over_instances();
  // The module's name-service client, made at cold start, follows the name server from here.
  if (ctx->ezns) ezns_TakeOver(ctx->ezns);
}
