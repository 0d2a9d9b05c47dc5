// Helpers over the operating system: names, buffers, addresses, uptime.
#include "utils/oshelp.h"

#include <cstring>

#include "utils/dbgprintf.h"
#include "utils/fmt.h"
#include "utils/modstate.h"
#include "utils/strutil.h"
#include "utils/sysmem.h"

char* get_proc_name(ose::PROCESS pid, char* buf, uint32_t size) {
  if (!buf || !size) return buf;
  buf[0] = '\0';
  if (!pid) pid = ose::current_process();
  ose::PCB* pcb = ose::get_pcb(pid);
  if (!pcb) {
    dbgprintf("get_proc_name: (pid 0x%x) couldn't get PCB.\n", pid);
    return buf;
  }
  sys::strlcpy(buf, pcb->name ? pcb->name : "", size);
  auto* s = reinterpret_cast<ose::SIGNAL*>(pcb);
  ose::free_buf(&s);
  return buf;
}

ose::SIGNAL* balloc(uint32_t size, ose::SIGSELECT signo) {
  ose::SIGNAL* s = ose::alloc(size, signo);
  if (size > 4) std::memset(ose::bytes(s) + 4, 0, size - 4);
  return s;
}

ose::SIGNAL* bnalloc(uint32_t size, ose::SIGSELECT signo) {
  ose::SIGNAL* s = utils_nalloc(size, signo);
  if (s && size > 4) std::memset(ose::bytes(s) + 4, 0, size - 4);
  return s;
}

void free_env(char* value) {
  if (!value) return;
  auto* s = reinterpret_cast<ose::SIGNAL*>(value);
  ose::free_buf(&s);
}

ose::SIGNAL* sig_copy(ose::SIGNAL* sig) {
  uint32_t size = ose::sigsize(&sig);
  ose::SIGNAL* copy = utils_nalloc(size, ose::sig_no(sig));
  if (copy) std::memcpy(ose::bytes(copy), ose::bytes(sig), size);
  return copy;
}

void* bmalloc(size_t size) { return sys::calloc(1, size); }
void bfree(void* p) { sys::free(p); }

uint32_t charToIpAddr(const char* text) {
  constexpr uint32_t kInvalid = 0xFFFFFFFF;
  if (!text) return kInvalid;
  uint32_t addr = 0;
  const char* p = text;
  for (int field = 0; field < 4; ++field) {
    if (field > 0 && *p++ != '.') return kInvalid;
    if (*p < '0' || *p > '9') return kInvalid;
    uint32_t v = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + static_cast<uint32_t>(*p++ - '0');
      if (v > 255) return kInvalid;
    }
    addr = (addr << 8) | v;
  }
  return *p ? kInvalid : addr;
}

const char* ipAddrToChar(uint32_t addr) {
  thread_local char text[16];
  sys::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(addr >> 24), static_cast<int>((addr >> 16) & 0xFF),
                static_cast<int>((addr >> 8) & 0xFF), static_cast<int>(addr & 0xFF));
  return text;
}

void watchdogEnable(ose::PROCESS pid) { ose::set_envp(pid, "IMMUNITY", 0); }
void watchdogDisable(ose::PROCESS pid) { ose::set_envp(pid, "IMMUNITY", 1); }
int isWatchdogEnabled(ose::PROCESS pid) { return ose::get_envp(pid, "IMMUNITY") == 0 ? 1 : 0; }

namespace {
uint64_t uptime_micros() {
  ose::OSTICK micros = 0;
  ose::OSTICK ticks = ose::get_systime(&micros);
  return uint64_t{ticks} * ose::system_tick() + micros;
}
}  // namespace

double get_systime_milliseconds() {
  ose::OSTICK micros = 0;
  ose::OSTICK ticks = ose::get_systime(&micros);
  return (static_cast<double>(ticks) * ose::system_tick() + micros) / 1000.0;
}

void get_systime_str(char* buf, uint32_t size) { systime_text(uptime_micros(), buf, size); }

void systime_text(uint64_t t, char* buf, uint32_t size) {
  if (!buf || !size) return;
  buf[0] = '\0';
  unsigned long us = static_cast<unsigned long>(t % 1000);
  t /= 1000;
  unsigned long ms = static_cast<unsigned long>(t % 1000);
  t /= 1000;
  unsigned long sec = static_cast<unsigned long>(t % 60);
  t /= 60;
  unsigned long min = static_cast<unsigned long>(t % 60);
  t /= 60;
  unsigned long hours = static_cast<unsigned long>(t % 24);
  unsigned long days = static_cast<unsigned long>(t / 24);
  std::size_t room = size;
  if (days) room = sys::snrprintf(buf, room, "%lu day%s ", days, days == 1 ? "" : "s");
  if (!room) return;
  sys::snrprintf(buf + size - room, room, "%02lu:%02lu:%02lu.%lu.%lu\r\n", hours, min, sec, ms, us);
}

void double_to_str(double d, char* out) {
  if (!out) return;
  if (!(d >= 0)) d = 0;  // a negative or undefined count reads as 0
  if (d <= 4294967295.0) {
    if (sys::snprintf(out, 24, "%u", static_cast<unsigned>(d)) < 0) out[0] = '\0';
    return;
  }
  // Beyond 64 bits the conversion is undefined: the largest count stands in.
  uint64_t v = d < 18446744073709551615.0 ? static_cast<uint64_t>(d) : UINT64_MAX;
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v && n < 23);
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  out[n] = '\0';
}

ose::OSADDRESS genericErrHnd(ose::OSBOOLEAN user_called, ose::OSERRCODE ecode, ose::OSERRCODE extra) {
  char name[100];
  get_proc_name(0, name, sizeof name);
  dbgprintf("%s: genericErrHnd: user_called %d, ecode 0x%x, extra 0x%x.\n", name, user_called, ecode, extra);
  return 0;
}

ose::OSADDRESS util_errhnd(ose::OSBOOLEAN, ose::OSERRCODE, ose::OSERRCODE) {
  ose::PROCESS me = ose::current_process();
  char var[8];
  for (int i = 1; i <= 10; ++i) {
    sys::snprintf(var, sizeof var, "EXTRA%d", i);
    ose::set_envp(me, var, 0);
  }
  if (ose::get_envp(ose::OS_MAIN_BID, "STOP_ON_ERROR") & 1) ose::stop(me);
  return 0;
}
