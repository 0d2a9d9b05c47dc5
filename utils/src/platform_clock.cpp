// Microseconds of the processor's time base, at the rate the local card's
// platform record gives.
#include "ose/ose.h"
#include "ose/wire.h"
#include "utils/dbgprintf.h"
#include "utils/platform.h"

namespace {

uint32_t timebase_word(uint32_t which) {
  uint32_t handle = ose::biosOpen(plat::kTimeBaseService);
  uint32_t value = 0;
  if (!handle || ose::biosCall(handle, which, 0, 0, &value)) return 0;
  return value;
}

bool supported(uint32_t type) {
  switch (type) {
    case 1: case 2: case 3: case 4: case 5: case 7: case 8: case 10: case 11: case 12: case 13:
      return true;
    default:
      return false;
  }
}

// The local record when its type has a known time base, else null after the
// two lines that ask for the type to be added.
const PlatInfo* clocked_record(const char* who) {
  const PlatInfo* info = platGetInfo();
  uint32_t type = info ? ose::wire::get32(info->bytes, plat::kPlatType) : 0;
  if (supported(type)) return info;
  dbgprintf("Unknown processor type in %s\r\n", who);
  dbgprintf("Must add board type 0x%04x to case statement\r\n", type);
  return nullptr;
}

uint16_t rate16(const PlatInfo* info) { return ose::wire::get16(info->bytes, plat::kRate + 2); }
uint32_t rate32(const PlatInfo* info) { return ose::wire::get32(info->bytes, plat::kRate); }

}  // namespace

uint64_t gettbr() {
  // The upper word read twice around the lower one, so that a carry between
  // the two reads is not mixed into the value.
  for (;;) {
    uint32_t upper = timebase_word(0);
    uint32_t lower = timebase_word(1);
    if (timebase_word(0) == upper) return (uint64_t{upper} << 32) | lower;
  }
}

uint64_t timeFromStartupInMicroSecs() {
  const PlatInfo* info = clocked_record("timeFromStartupInMicroSecs");
  if (!info || !rate16(info)) return 0;
  return gettbr() / rate16(info);
}

uint64_t timeFromStartupInUsec() { return timeFromStartupInMicroSecs(); }

// gettbr reads the time base the same way.
uint64_t timeUsec() { return timeFromStartupInMicroSecs(); }

uint32_t platGetCyclesPerUsec() {
  const PlatInfo* info = clocked_record("platGetCyclesPerUsec()");
  return info ? rate32(info) : 0;
}

uint32_t platConvertToUsec(uint64_t ticks, uint32_t* nanos) {
  const PlatInfo* info = clocked_record("timeFromStartupInMicroSecs");
  uint32_t rate = info ? rate32(info) : 0;
  if (!rate) {
    if (nanos) *nanos = 0;
    return 0;
  }
  if (nanos) *nanos = static_cast<uint32_t>(ticks * 1000 / rate);
  return static_cast<uint32_t>(ticks / rate);
}
