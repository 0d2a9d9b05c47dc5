#include "ombrel/schema/shc_record.h"

#include <cstring>

#include "ose/wire.h"

HealthCheckConfigRecord HealthCheckConfigRecord::none() {
  HealthCheckConfigRecord r;
  r.setText(kName, kNameSize, "none");
  r.setWord(kType, kTypeNone);
  return r;
}

uint32_t HealthCheckConfigRecord::word(size_t offset) const {
  return offset + 4 <= kSize ? ose::wire::get32(bytes_.data(), offset) : 0;
}

void HealthCheckConfigRecord::setWord(size_t offset, uint32_t value) {
  if (offset + 4 <= kSize) ose::wire::put32(bytes_.data(), offset, value);
}

void HealthCheckConfigRecord::setText(size_t offset, size_t width, const char* value) {
  if (offset >= kSize || width == 0) return;
  if (width > kSize - offset) width = kSize - offset;
  ose::wire::putstr(bytes_.data(), offset, width, value);
}
