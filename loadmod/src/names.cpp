// Process names from short formats, and hunt helpers.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "loadmod/dize.h"
#include "ose/wire.h"
#include "utils/platform.h"

u32 am_vmake_procname(char* out, u32 out_size, const char* format, const char* name, u8 subscriber, u8 realm,
                      int instance, int count, const char* const* args) {
  std::string r;
  bool pending = false;
  for (const char* f = format ? format : ""; *f; ++f) {
    if (!pending) {
      if (*f == '%') pending = true;
      else r += *f;
      continue;
    }
    pending = false;
    char c = *f;
    if (c >= '1' && c <= '9') {
      int i = c - '1';
      r += i < count && args[i] ? args[i] : "???";
    } else if (c == 'p') {
      r += name ? name : "";
    } else if (c == 's') {
      r += std::to_string(subscriber);
    } else if (c == 'r') {
      r += std::to_string(realm);
    } else if (c == 'i' || c == 'l') {
      r += std::to_string(instance);
    } else if (c == 'u') {
      r += std::to_string(instance + 1);
    } else {
      r += c;
    }
  }
  if (out && out_size) {
    size_t n = std::min<size_t>(r.size(), out_size - 1);
    memcpy(out, r.data(), n);
    out[n] = '\0';
  }
  return static_cast<u32>(r.size());
}

u32 am_make_procname(char* out, u32 out_size, const char* format, const char* name, u8 subscriber, u8 realm,
                     int instance, int count, ...) {
  const char* args[9] = {};
  va_list ap;
  va_start(ap, count);
  if (count > 9) count = 9;
  for (int i = 0; i < count; ++i) args[i] = va_arg(ap, const char*);
  va_end(ap);
  return am_vmake_procname(out, out_size, format, name, subscriber, realm, instance, count, args);
}

u32 POC::makename(char* out, u32 out_size, u8 subscriber, u8 realm, u32 length, const char* args) const {
  const char* list[9] = {};
  int count = 0;
  for (u32 i = 0; i < length && count < 9;) {
    const char* s = args + i;
    size_t n = strnlen(s, length - i);
    if (n == length - i) break;  // an unterminated last string is not an argument
    list[count++] = s;
    i += static_cast<u32>(n) + 1;
  }
  const char* format = record && record->name_format ? record->name_format : "%p:%s.%r";
  return am_vmake_procname(out, out_size, format, name, subscriber, realm, static_cast<int>(dize_slot()), count,
                           list);
}

u32 dize_slot() {
  ModuleContext* ctx = dize_ctx();
  return ctx ? (ctx->dize_address >> 16) & 0xFF : 0;
}

int dize_make_hunt_name(char* out, u32 size, const char* name, u32 slot) {
  if (!out || !size || !name) return 0;
  out[0] = '\0';
  char sys[64];
  u32 local = 0;
  if (!dize_get_system_name(sys, sizeof sys, &local)) return 0;
  int n = slot == local ? snprintf(out, size, "%s", name) : snprintf(out, size, "%s_%u/%s", sys, slot, name);
  if (n < 0 || static_cast<u32>(n) >= size) {
    out[0] = '\0';
    return 0;
  }
  return 1;
}

void dize_hunt(const char* name, u32 signal) {
  ose::SIGNAL* s = nalloc(16, signal);
  if (!s) {
    fprintf(stderr, "DIZE: Cannot allocate signal to hunt for %s - terminating\n", name);
    OSE_ASSERT(s != nullptr);
  }
  ose::hunt(name, 0, nullptr, &s);
}

void dize_hunt_vext(const char* name) {
  ose::SIGNAL* s = nalloc(24, 0x181C);
  if (!s) {
    fprintf(stderr, "No signal to hunt for Vext parser - abort\n");
    OSE_ASSERT(s != nullptr);
  }
  ose::wire::put32(s, 16, static_cast<u32>(dize_ctx()->lmoffset));
  ose::wire::put16(s, 20, static_cast<u16>(dize_slot()));
  ose::hunt(name, 0, nullptr, &s);
}
