// A health-check profile in its fixed 632-byte layout: what the realm master
// copies into its configuration signals to the probe and results processes.
// The words are big-endian (the target's order) and every field is written and
// read at its offset, so the image travels as it is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class HealthCheckConfigRecord {
 public:
  static constexpr size_t kSize = 632;
  // The built-in profile's type, beyond the table's SHCtype values.
  static constexpr uint32_t kTypeNone = 1002;
  // The configuration operation that produced a record (its action).
  static constexpr uint32_t kCreate = 1, kModify = 2, kDelete = 3;
  // Offsets of the common part.
  enum : size_t {
    kName = 8, kNameSize = 68, kType = 76, kInterval = 80, kRetries = 84, kFailureThreshold = 88, kTimeout = 92,
    kCount = 96, kSpecific = 100, kAction = 592, kPassiveSuccessiveCount = 596, kPassiveActivityThreshold = 600,
    kPassiveMinPollCycles = 604, kPassiveUpdateTolerance = 608, kPassiveInterProcessTimeout = 612,
    kPassThruMode = 616, kDstAddress = 620, kDstPort = 624, kPermDownEventInterval = 628
  };

  HealthCheckConfigRecord() { bytes_.fill(0); }
  // The built-in profile "none" (type 1002).
  static HealthCheckConfigRecord none();

  uint32_t word(size_t offset) const;
  void setWord(size_t offset, uint32_t value);
  // The NUL-terminated text of a slot of `width` bytes (at most width - 1 characters).
  const char* text(size_t offset) const { return reinterpret_cast<const char*>(bytes_.data() + offset); }
  // Clears the slot, then copies at most width - 1 characters of the text.
  void setText(size_t offset, size_t width, const char* value);

  const char* name() const { return text(kName); }
  uint32_t type() const { return word(kType); }
  uint32_t action() const { return word(kAction); }
  void setAction(uint32_t action) { setWord(kAction, action); }

  const uint8_t* data() const { return bytes_.data(); }
  uint8_t* data() { return bytes_.data(); }

 private:
  std::array<uint8_t, kSize> bytes_;
};
