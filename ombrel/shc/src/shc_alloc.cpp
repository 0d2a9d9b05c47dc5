#include "shc/shc_alloc.h"

#include <cstring>

#include "loadmod/dize.h"
#include "shc/shc_env.h"
#include "shc/shc_util.h"
#include "utils/oshelp.h"

namespace {

const char* base_name(const char* file) {
  if (!file) return "unknown file";
  const char* slash = strrchr(file, '/');
  return slash ? slash + 1 : file;
}

void* heap_block(size_t size) {
  ShcAllocSource* src = shc_allocSource();
  return src && src->heap ? src->heap(size) : bmalloc(size);
}

ose::SIGNAL* signal_buffer(uint32_t size, ose::SIGSELECT no, int zeroFill) {
  ShcAllocSource* src = shc_allocSource();
  ose::SIGNAL* s = src && src->signal ? src->signal(size, no) : zeroFill ? bnalloc(size, no) : nalloc(size, no);
  if (s && zeroFill && size > 4) memset(ose::bytes(s) + 4, 0, size - 4);
  return s;
}

// Freezes the module for inspection: its main process, then the caller's
// block (the caller with it); returns once someone starts them again.
void stop_module() {
  if (ModuleContext* ctx = dize_ctx(); ctx && ctx->dizivi_pid) ose::stop(ctx->dizivi_pid);
  ose::stop(ose::get_bid(ose::current_process()));
}

// What both allocators do when a first try failed; `retry` tries again.
// Null when the mode gives up without ending the caller.
template <typename T, typename Retry>
T* on_failure(const char* fn, const char* call, uint32_t mode, uint32_t retries, uint32_t delay, uint32_t* failures,
              uint32_t* retried, uint32_t* fatals, size_t size, const char* file, int line, Retry retry) {
  char name[60];
  shcCalculateDebugProcessName(0, name, 59);
  ++*failures;
  shc_debug(SHC_DBG_ERROR, "%s: '%s' %s FAILED! size %d, file: %s:%d\n", fn, name, call, static_cast<int>(size),
            base_name(file), line);
  switch (mode) {
    case 1:
      shc_debug(SHC_DBG_ERROR, "%s: '%s' Simple-Mode, returning NULL! fails: %lu, retries: %lu, fatals: %lu\n", fn,
                name, static_cast<unsigned long>(*failures), static_cast<unsigned long>(*retried),
                static_cast<unsigned long>(*fatals));
      return nullptr;
    case 2: {
      shc_debug(SHC_DBG_ERROR, "%s: '%s' Graceful-Mode, retrying\n", fn, name);
      for (uint32_t n = 0;; ) {
        if (n >= retries) {
          ++*fatals;
          shc_debug(SHC_DBG_ERROR, "%s: '%s' Graceful Retry Kill! [d=%u, r=%u] size %d, retries: %u, file: %s:%d\n",
                    fn, name, delay, retries, static_cast<int>(size), n, base_name(file), line);
          ose::kill_proc(ose::current_process());
          return nullptr;
        }
        shc_delay(static_cast<int>(delay));
        ++n;
        ++*retried;
        if (T* p = retry()) {
          shc_debug(SHC_DBG_ERROR, "%s: '%s' Graceful Retry OK! fails: %lu, retries: %lu, fatals: %lu\n", fn, name,
                    static_cast<unsigned long>(*failures), static_cast<unsigned long>(*retried),
                    static_cast<unsigned long>(*fatals));
          return p;
        }
      }
    }
    case 3:
      shc_debug(SHC_DBG_ERROR, "%s: '%s' Stop-Mode, returning NULL!\n", fn, name);
      stop_module();
      return nullptr;
    default:
      shc_debug(SHC_DBG_ERROR, "%s: '%s' Default-Mode - %u, returning NULL!\n", fn, name, mode);
      return nullptr;
  }
}

}  // namespace

void* _shc_bmalloc(size_t size, const char* file, int line) {
  void* p = heap_block(size);
  if (p) {
    shc_debug(SHC_DBG_MALLOC, "_shc_bmalloc: %08lx size %u %s:%d\n", static_cast<unsigned long>(
              reinterpret_cast<uintptr_t>(p)), static_cast<unsigned>(size), base_name(file), line);
    return p;
  }
  ShcEnv* e = shc_env();
  if (!e) return nullptr;
  // Graceful retries wait twice the delay each.
  return on_failure<void>("_shc_bmalloc", "bmalloc", e->mallocMode, e->mallocRetries, 2 * e->mallocDelay,
                          &e->stats.mallocFailures, &e->stats.mallocRetries, &e->stats.mallocFatals, size, file,
                          line, [size] { return heap_block(size); });
}

void _shc_free(void* p, const char* file, int line) {
  if (!p) {
    shc_debug(SHC_DBG_MALLOC, "_shc_free: NULL ERROR! %s:%d\n", base_name(file), line);
    return;
  }
  bfree(p);
}

ose::SIGNAL* _shc_sigAlloc(uint32_t size, ose::SIGSELECT no, int zeroFill, const char* file, int line) {
  ose::SIGNAL* s = signal_buffer(size, no, zeroFill);
  if (s) return s;
  ShcEnv* e = shc_env();
  if (!e) return nullptr;
  return on_failure<ose::SIGNAL>("_shc_sigAlloc", "nalloc", e->allocMode, e->allocRetries, e->allocDelay,
                                 &e->stats.allocFailures, &e->stats.allocRetries, &e->stats.allocFatals, size, file,
                                 line, [=] { return signal_buffer(size, no, zeroFill); });
}
