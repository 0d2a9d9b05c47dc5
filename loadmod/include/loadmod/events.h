// Event records, the event signal 0x505 and the format registration 0x305.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "ose/ose.h"

extern "C" {

// Argument descriptor: word 1 holds the kind in bits 31-29 and the slot's byte
// offset in bits 28-0; word 2 the slot's size.
struct EventArg {
  uint32_t kind_offset;
  uint32_t size;
};

struct EventRecord {
  uint32_t id;
  uint32_t size;
  uint32_t reserved;
  uint32_t severity;
  const char* format;  // null: not loggable
  uint32_t argc;
  const EventArg* args;
};

using em_Ack = uint32_t;

int genevent(const EventRecord* rec, ...);
int genevent_s(const EventRecord* rec, uint8_t subscriber, ...);
int genevent_r(const EventRecord* rec, uint8_t realm, ...);
int genevent_sr(const EventRecord* rec, uint8_t subscriber, uint8_t realm, ...);
int genevent_ack(em_Ack ack, const EventRecord* rec, ...);
int genevent_s_ack(em_Ack ack, const EventRecord* rec, uint8_t subscriber, ...);
int genevent_r_ack(em_Ack ack, const EventRecord* rec, uint8_t realm, ...);
int genevent_sr_ack(em_Ack ack, const EventRecord* rec, uint8_t subscriber, uint8_t realm, ...);
int vgenevent(const EventRecord* rec, va_list args);
int vgenevent_s(const EventRecord* rec, uint8_t subscriber, va_list args);
int vgenevent_r(const EventRecord* rec, uint8_t realm, va_list args);
int vgenevent_sr(const EventRecord* rec, uint8_t subscriber, uint8_t realm, va_list args);
int vgenevent_ack(em_Ack ack, const EventRecord* rec, va_list args);
int vgenevent_s_ack(em_Ack ack, const EventRecord* rec, uint8_t subscriber, va_list args);
int vgenevent_r_ack(em_Ack ack, const EventRecord* rec, uint8_t realm, va_list args);
int vgenevent_sr_ack(em_Ack ack, const EventRecord* rec, uint8_t subscriber, uint8_t realm, va_list args);

}  // extern "C"

namespace evt {

constexpr uint32_t kPrinted = 0x80000000;
constexpr uint32_t kValue = 0x00000000;
constexpr uint32_t kString = 0x20000000;
constexpr uint32_t kBlock = 0x40000000;
constexpr uint32_t kOffsetMask = 0x1FFFFFFF;
constexpr uint32_t kEventSignal = 0x505;
constexpr uint32_t kFormatRegistration = 0x305;
constexpr uint32_t kFixedSize = 80;

constexpr EventArg value(uint32_t offset, uint32_t size, bool printed = true) {
  return {(printed ? kPrinted : 0) | kValue | offset, size};
}
constexpr EventArg string(uint32_t offset, uint32_t size, bool printed = true) {
  return {(printed ? kPrinted : 0) | kString | offset, size};
}

// Writes the fixed part of an event signal (mask 0, time, ids, process).
void add_fixed_data(ose::SIGNAL* sig, const EventRecord* rec, em_Ack ack, uint8_t subscriber, uint8_t realm);
// Copies one 32-bit argument per descriptor into its slot.
void add_variable_data(ose::SIGNAL* sig, const EventRecord* rec, va_list* args);
// The format registration of a record (192 + format length bytes); null when
// the record has no format or no buffer can be had.
ose::SIGNAL* build_format_registration(const EventRecord* rec, bool acknowledge);

}  // namespace evt
