// The processes the management process watches with attaches, kept with the
// module so that a management process that is created again watches them too.
#include "loadmod/dize.h"
#include "ose/wire.h"
#include "utils/ezns.h"

namespace {

ose::OSATTREF attach_notice(ose::PROCESS pid, ose::SIGSELECT no, const void* what) {
  ose::SIGNAL* notice = nalloc(20, no);
  if (!notice) return 0;
  ose::wire::putptr(notice, 16, what);
  return ose::attach(&notice, pid);
}

}  // namespace

bool dize_watch(ose::PROCESS pid, ose::SIGSELECT no, const void* what) {
  ModuleContext* ctx = dize_ctx();
  ose::OSATTREF ref = ctx ? attach_notice(pid, no, what) : 0;
  if (!ref) return false;
  ctx->watches.insert({{pid, no}, {what, ref}});
  return true;
}

void dize_unwatch(ose::PROCESS pid, ose::SIGSELECT no, const void* what, bool cancel) {
  ModuleContext* ctx = dize_ctx();
  if (!ctx) return;
  auto [it, end] = ctx->watches.equal_range({pid, no});
  while (it != end && it->second.what != what) ++it;
  if (it == end) return;
  if (cancel) ose::detach(&it->second.attach);
  ctx->watches.erase(it);
}

void dize_take_over() {
  ModuleContext* ctx = dize_ctx();
  if (!ctx) return;
  // A process that died meanwhile has its notice sent at once.
  for (auto& [key, w] : ctx->watches) w.attach = attach_notice(key.first, key.second, w.what);
  dize_take_over_instances();
  // The module's name-service client, made at cold start, follows the name server from here.
  if (ctx->ezns) ezns_TakeOver(ctx->ezns);
}
