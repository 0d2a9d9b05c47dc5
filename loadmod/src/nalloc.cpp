// Signal allocation through the platform's reserve pool, where there is one.
#include "loadmod/dize.h"
#include "ose/zorl_pool_info.h"
#include "ose/wire.h"

ose::SIGNAL* nalloc(u32 size, u32 signal) {
  ModuleContext* ctx = dize_ctx();
  u32 handle = ctx ? ctx->zorl_pool_info_bios_handle : 0;
  if (!handle) {
    handle = ose::biosOpen("zorl_pool_info");
    if (ctx) ctx->zorl_pool_info_bios_handle = handle;
  }
  if (handle) {
    ZORL_POOL_INFO req{};
    req.operation = ZORL_POOL_ALLOCATE;
    req.pid = ose::current_process();
    req.size = size;
    if (ose::biosCall(handle, reinterpret_cast<uintptr_t>(&req)) == 0) {
      if (req.result && req.buffer) {
        ose::set_sig_no(req.buffer, signal);
        return req.buffer;
      }
      nalloc_failed(&req);
      return nullptr;
    }
  }
  return ose::alloc(size, signal);
}

void nalloc_reserve(u32 value) { ose::set_envp(ose::current_process(), "ZORLALLOC_RESERVE", value); }

// A place to count refusals or set a breakpoint.
void nalloc_failed(void*) {}
