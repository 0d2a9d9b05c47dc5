#include "utils/dbgprintf.h"

#include <cstring>

#include "ose/wire.h"
#include "utils/fmt.h"
#include "utils/modstate.h"

namespace {

// The ring's header as the operating system lays it out, fields at byte
// offsets; positions are addresses within the same memory. +4 and +8 are the
// reader's.
struct DbgprintfState {
  static constexpr std::size_t kEnabled = 0;
  static constexpr std::size_t kWrite = 12;     // where the next text goes
  static constexpr std::size_t kOldest = 16;    // start of the oldest line still kept
  static constexpr std::size_t kWrap = 20;      // reaching it sends the writer back to the text area's start
  static constexpr std::size_t kWrapMark = 24;  // where valid text ended at the last wrap
  static constexpr std::size_t kHardEnd = 28;   // no write goes past it
  static constexpr std::size_t kText = 32;
};
using H = DbgprintfState;

constexpr char kService[] = "new_dbgprintf";
constexpr char kFilter[] = "DBG_PRINTF_FILTER";

using Addr = uint32_t;

Addr addr(const void* p) { return static_cast<Addr>(reinterpret_cast<uintptr_t>(p)); }
char* at(Addr a) { return reinterpret_cast<char*>(static_cast<uintptr_t>(a)); }

// The header, kept module-wide once the service gave it. Outside a load module
// there is nowhere to keep it, so the service is asked on every call.
void* ring() {
  UtilsState* ctx = utils_state();
  if (ctx && ctx->ds) return ctx->ds;
  uint32_t handle = ose::biosOpen(kService);
  if (!handle) return nullptr;
  void* ds = nullptr;
  if (ose::biosCall(handle, 0, reinterpret_cast<uintptr_t>(&ds)) != 0 || !ds) return nullptr;
  if (ctx) ctx->ds = ds;
  return ds;
}

// The byte after the first line feed from `from` on, passing over one that is
// the last byte before the wrap threshold; the scan wraps once and stops where
// the new text goes, since nothing from there on is old text. 0 when none.
Addr next_line(Addr from, Addr text, Addr wrap, Addr write) {
  bool wrapped = from >= wrap;
  for (Addr p = wrapped ? text : from;; ++p) {
    if (!wrapped && p >= wrap) {
      p = text;
      wrapped = true;
    }
    if (wrapped && p >= write) return 0;
    if (*at(p) == '\n' && p + 1 != wrap) return p + 1;
  }
}

int filter_of(ose::PROCESS id) { return static_cast<int32_t>(ose::get_envp(id, kFilter)); }

}  // namespace

extern "C" {

int dbgprintf_add(void* header, const char* text, std::size_t length) {
  if (!header || !text || length == 0 || ose::wire::get8(header, H::kEnabled) == 0) return 0;
  const Addr area = addr(header) + H::kText;
  Addr write = ose::wire::get32(header, H::kWrite);
  Addr oldest = ose::wire::get32(header, H::kOldest);
  const Addr wrap = ose::wire::get32(header, H::kWrap);
  const Addr end = ose::wire::get32(header, H::kHardEnd);
  // A header whose positions leave the text area would have us write anywhere.
  if (wrap <= area || wrap > end || write < area || write >= end) return 0;

  const std::size_t n = length < end - write ? length : end - write;  // the rest is dropped
  if (oldest > write && n > oldest - 1 - write) {
    // The new text reaches the oldest line: give up whole lines up to the
    // first one that starts after it. Without any line feed the ring keeps
    // nothing from before its wrap threshold.
    Addr next = next_line(write + static_cast<Addr>(n) + 1, area, wrap, write);
    ose::wire::put32(header, H::kOldest, next ? next : wrap);
  }
  std::memcpy(at(write), text, n);
  write += static_cast<Addr>(n);
  if (write >= wrap) {
    ose::wire::put32(header, H::kWrapMark, write);
    write = area;
  }
  ose::wire::put32(header, H::kWrite, write);
  return static_cast<int>(n);
}

int get_dbgprintf_state(void) { return ring() != nullptr; }

int vdbgprintf(const char* fmt, va_list args) {
  void* ds = ring();
  if (!ds) return -1;
  return sys::_vsOutFmt(dbgprintf_add, ds, fmt, args);
}

int dbgprintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vdbgprintf(fmt, ap);
  va_end(ap);
  return n;
}

int dbgwrite(const char* text, uint32_t length) {
  void* ds = ring();
  return ds ? dbgprintf_add(ds, text, length) : -1;
}

int dbgprintf_enable(int flag) {
  void* ds = ring();
  if (!ds) return 0;
  int previous = ose::wire::get8(ds, H::kEnabled);
  ose::wire::put8(ds, H::kEnabled, flag ? 1 : 0);
  return previous;
}

int dbgprintf_stub(const char*, ...) { return 0; }
int dbgprintf_enable_stub(int) { return 0; }

int DBGPRINTF_TEST_PRI(int priority) {
  ose::PROCESS me = ose::current_process();
  int threshold = filter_of(me);
  if (threshold == 0) threshold = filter_of(ose::get_bid(me));
  return threshold != 0 && priority >= threshold;
}

int DBGPRINTF(int priority, const char* fmt, ...) {
  if (!DBGPRINTF_TEST_PRI(priority)) return 0;
  va_list ap;
  va_start(ap, fmt);
  int n = vdbgprintf(fmt, ap);
  va_end(ap);
  return n;
}

int DBGPRINTF_NO_TEST(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vdbgprintf(fmt, ap);
  va_end(ap);
  return n;
}

void DBGPRINTF_SET_PRI(ose::PROCESS pid, int threshold) {
  ose::set_envp(pid, kFilter, static_cast<ose::OSADDRESS>(threshold));
}

int DBGPRINTF_GET_PRI(ose::PROCESS pid) { return filter_of(pid); }

}  // extern "C"
