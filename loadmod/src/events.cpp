// Event signals from event records. Until the module may send them, events
// wait in the module's early-event queue.
#include "loadmod/events.h"

#include <cstring>
#include <ctime>

#include "loadmod/dize.h"
#include "ose/wire.h"

using ose::wire::put16;
using ose::wire::put32;
using ose::wire::put8;

namespace evt {

void add_fixed_data(ose::SIGNAL* sig, const EventRecord* rec, em_Ack ack, uint8_t subscriber, uint8_t realm) {
  ModuleContext* ctx = dize_ctx();
  put32(sig, 72, static_cast<uint32_t>(time(nullptr)));
  put32(sig, 12, rec->id);
  put16(sig, 8, 0);
  put8(sig, 24, subscriber);
  put8(sig, 25, realm);
  put32(sig, 28, 2);
  put8(sig, 32, rec->format ? 1 : 0);
  put32(sig, 36, rec->format ? rec->severity : 0xFFFFFFFF);
  put32(sig, 40, ack);
  put32(sig, 48, ose::current_process());
  put32(sig, 44, ctx ? ctx->dize_address : 0);
  put32(sig, 16, 0);
  put32(sig, 20, 0);
}

void add_variable_data(ose::SIGNAL* sig, const EventRecord* rec, va_list* args) {
  uint8_t* b = ose::bytes(sig);
  for (uint32_t i = 0; i < rec->argc; ++i) {
    const EventArg& a = rec->args[i];
    uint32_t off = a.kind_offset & kOffsetMask;
    uint32_t kind = (a.kind_offset >> 29) & 3;
    if (off + a.size > rec->size) {  // a descriptor outside the signal writes nothing
      (void)va_arg(*args, uint32_t);
      continue;
    }
    if (kind == 0) {
      uint32_t v = va_arg(*args, uint32_t);
      for (uint32_t j = 0; j < a.size && j < 4; ++j) b[off + a.size - 1 - j] = static_cast<uint8_t>(v >> (8 * j));
    } else if (kind == 1) {
      const char* s = va_arg(*args, const char*);
      if (!a.size) continue;
      size_t n = s ? strnlen(s, a.size - 1) : 0;
      if (n) memcpy(b + off, s, n);
      b[off + n] = '\0';
    } else {
      const void* p = va_arg(*args, const void*);
      if (p) memcpy(b + off, p, a.size);
    }
  }
}

ose::SIGNAL* build_format_registration(const EventRecord* rec, bool acknowledge) {
  if (!rec->format) return nullptr;
  uint32_t len = static_cast<uint32_t>(strlen(rec->format) + 1);
  ose::SIGNAL* s = nalloc(192 + len, kFormatRegistration);
  if (!s) return nullptr;
  put32(s, 4, 0);
  put8(s, 8, acknowledge ? 1 : 0);
  put32(s, 12, rec->id);
  put8(s, 16, 0);
  put32(s, 20, rec->severity);
  uint32_t n = 0;
  for (; n < rec->argc && n < 20 && (rec->args[n].kind_offset & kPrinted); ++n) {
    put32(s, 24 + 4 * n, (rec->args[n].kind_offset & kOffsetMask) - kFixedSize);
    put32(s, 104 + 4 * n, rec->args[n].size);
  }
  for (; n < 20; ++n) {
    put32(s, 24 + 4 * n, 0);
    put32(s, 104 + 4 * n, 0);
  }
  put32(s, 184, len);
  memcpy(ose::bytes(s) + 188, rec->format, len);
  return s;
}

}  // namespace evt

namespace {

uint8_t env_byte(const char* name) {
  return static_cast<uint8_t>(ose::get_envp(ose::current_process(), name));
}

// Builds the event signal and, while the module may not send events yet,
// keeps its image in the early-event queue.
int internal_genevent(em_Ack ack, const EventRecord* rec, uint8_t subscriber, uint8_t realm, va_list* args) {
  ModuleContext* ctx = dize_ctx();
  if (!rec || rec->size < evt::kFixedSize) return 0;
  ose::SIGNAL* sig = nalloc(rec->size, evt::kEventSignal);
  if (!sig) return 0;
  evt::add_fixed_data(sig, rec, ack, subscriber, realm);
  evt::add_variable_data(sig, rec, args);
  if (!ctx) {
    ose::free_buf(&sig);
    return 0;
  }
  SavedEvent saved;
  saved.image.assign(ose::bytes(sig), ose::bytes(sig) + rec->size);
  std::memset(saved.image.data(), 0, 4);
  ctx->pending_events.push_back(std::move(saved));
  ose::free_buf(&sig);
  return 1;
}

int vgen(em_Ack ack, const EventRecord* rec, uint8_t subscriber, uint8_t realm, va_list args) {
  va_list a;
  va_copy(a, args);
  int r = internal_genevent(ack, rec, subscriber, realm, &a);
  va_end(a);
  return r;
}

}  // namespace

extern "C" {

#define GENEVENT_BODY(ACK, SUB, REALM, LAST)                                      \
  va_list args;                                                                   \
  va_start(args, LAST);                                                           \
  int r = internal_genevent(ACK, rec, SUB, REALM, &args);                         \
  va_end(args);                                                                   \
  return r

int genevent(const EventRecord* rec, ...) {
  GENEVENT_BODY(0, env_byte("DIZE_SUBSCRIBER"), env_byte("DIZE_REALM"), rec);
}
int genevent_s(const EventRecord* rec, uint8_t subscriber, ...) {
  GENEVENT_BODY(0, subscriber, env_byte("DIZE_REALM"), subscriber);
}
int genevent_r(const EventRecord* rec, uint8_t realm, ...) {
  GENEVENT_BODY(0, env_byte("DIZE_SUBSCRIBER"), realm, realm);
}
int genevent_sr(const EventRecord* rec, uint8_t subscriber, uint8_t realm, ...) {
  GENEVENT_BODY(0, subscriber, realm, realm);
}
int genevent_ack(em_Ack ack, const EventRecord* rec, ...) {
  GENEVENT_BODY(ack, env_byte("DIZE_SUBSCRIBER"), env_byte("DIZE_REALM"), rec);
}
int genevent_s_ack(em_Ack ack, const EventRecord* rec, uint8_t subscriber, ...) {
  GENEVENT_BODY(ack, subscriber, env_byte("DIZE_REALM"), subscriber);
}
int genevent_r_ack(em_Ack ack, const EventRecord* rec, uint8_t realm, ...) {
  GENEVENT_BODY(ack, env_byte("DIZE_SUBSCRIBER"), realm, realm);
}
int genevent_sr_ack(em_Ack ack, const EventRecord* rec, uint8_t subscriber, uint8_t realm, ...) {
  GENEVENT_BODY(ack, subscriber, realm, realm);
}
#undef GENEVENT_BODY

int vgenevent(const EventRecord* rec, va_list args) {
  return vgen(0, rec, env_byte("DIZE_SUBSCRIBER"), env_byte("DIZE_REALM"), args);
}
int vgenevent_s(const EventRecord* rec, uint8_t subscriber, va_list args) {
  return vgen(0, rec, subscriber, env_byte("DIZE_REALM"), args);
}
int vgenevent_r(const EventRecord* rec, uint8_t realm, va_list args) {
  return vgen(0, rec, env_byte("DIZE_SUBSCRIBER"), realm, args);
}
int vgenevent_sr(const EventRecord* rec, uint8_t subscriber, uint8_t realm, va_list args) {
  return vgen(0, rec, subscriber, realm, args);
}
int vgenevent_ack(em_Ack ack, const EventRecord* rec, va_list args) {
  return vgen(ack, rec, env_byte("DIZE_SUBSCRIBER"), env_byte("DIZE_REALM"), args);
}
int vgenevent_s_ack(em_Ack ack, const EventRecord* rec, uint8_t subscriber, va_list args) {
  return vgen(ack, rec, subscriber, env_byte("DIZE_REALM"), args);
}
int vgenevent_r_ack(em_Ack ack, const EventRecord* rec, uint8_t realm, va_list args) {
  return vgen(ack, rec, env_byte("DIZE_SUBSCRIBER"), realm, args);
}
int vgenevent_sr_ack(em_Ack ack, const EventRecord* rec, uint8_t subscriber, uint8_t realm, va_list args) {
  return vgen(ack, rec, subscriber, realm, args);
}

}  // extern "C"
