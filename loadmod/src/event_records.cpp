// Event records: the module-wide list, the fixed part and argument slots of an
// event signal, and the format registration 0x305.
#include <cstring>

#include "loadmod/dize.h"
#include "ose/wire.h"

using ose::wire::put16;
using ose::wire::put32;
using ose::wire::put8;

const EventRecordUnit* EventRecordList = nullptr;

bool evt::register_unit(EventRecordUnit* unit) {
  unit->link = EventRecordList;
  EventRecordList = unit;
  return true;
}

void evt_util_add_fixed_data(evt_Basic* e, const EventRecord* rec, em_Ack ack, uint8_t subscriber, uint8_t realm) {
  ModuleContext* ctx = dize_ctx();
  // The board's calendar clock, so that runs on the virtual clock repeat.
  put32(e, evt::kTime, ose::calendar_seconds());
  put32(e, evt::kId, rec->id);
  put16(e, 8, 0);
  put8(e, evt::kSubscriber, subscriber);
  put8(e, evt::kRealm, realm);
  put32(e, evt::kVersion, evt::kFormatVersion);
  put8(e, evt::kLoggable, rec->format ? 1 : 0);
  put32(e, evt::kSeverity, rec->format ? rec->severity : evt::kNoSeverity);
  put32(e, evt::kAck, ack);
  put32(e, evt::kPid, ose::current_process());
  put32(e, evt::kNode, ctx ? ctx->dize_address : 0);
  ose::wire::put64(e, evt::kMask, 0);
}

void evt_util_add_variable_data(evt_Basic* e, const EventRecord* rec, va_list* args) {
  auto* b = reinterpret_cast<uint8_t*>(e);
  for (uint32_t i = 0; i < rec->argc; ++i) {
    const EventArg& a = rec->args[i];
    uint32_t off = a.kind_offset & evt::kOffsetMask;
    uint32_t kind = (a.kind_offset >> 29) & 3;
    bool inside = off >= evt::kFixedSize && off <= rec->size && a.size <= rec->size - off;
    if (kind == 0) {
      uint32_t v = va_arg(*args, uint32_t);
      if (!inside) continue;
      for (uint32_t j = 0; j < a.size && j < 4; ++j) b[off + a.size - 1 - j] = static_cast<uint8_t>(v >> (8 * j));
    } else if (kind == 1) {
      const char* s = va_arg(*args, const char*);
      if (!inside || !a.size) continue;
      size_t n = s ? strnlen(s, a.size - 1) : 0;
      if (n) memcpy(b + off, s, n);
      b[off + n] = '\0';
    } else {
      const void* p = va_arg(*args, const void*);
      if (inside && p && a.size) memcpy(b + off, p, a.size);
    }
  }
}

ose::SIGNAL* evt_build_format_registration(const EventRecord* rec, bool acknowledge) {
  if (!rec->format) return nullptr;
  uint32_t len = static_cast<uint32_t>(strlen(rec->format) + 1);
  ose::SIGNAL* s = nalloc(evt::kRegFixedSize + len, evt::kFormatRegistration);
  if (!s) return nullptr;
  put32(s, 4, 0);
  put8(s, evt::kRegAck, acknowledge ? 1 : 0);
  put32(s, evt::kRegId, rec->id);
  put8(s, 16, 0);
  put32(s, evt::kRegSeverity, rec->severity);
  uint32_t n = 0;
  for (; n < rec->argc && n < evt::kMaxPrinted && (rec->args[n].kind_offset & evt::kPrinted); ++n) {
    put32(s, evt::kRegOffsets + 4 * n, (rec->args[n].kind_offset & evt::kOffsetMask) - evt::kFixedSize);
    put32(s, evt::kRegSizes + 4 * n, rec->args[n].size);
  }
  for (; n < evt::kMaxPrinted; ++n) {
    put32(s, evt::kRegOffsets + 4 * n, 0);
    put32(s, evt::kRegSizes + 4 * n, 0);
  }
  put32(s, evt::kRegLength, len);
  memcpy(ose::bytes(s) + evt::kRegFormat, rec->format, len);
  return s;
}
