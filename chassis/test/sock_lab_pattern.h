// The bytes the TCP lab sends and checks: byte i of the stream is byte i mod
// 4 (first byte first) of the 32-bit word (i / 4) * 2654435761, so no stretch
// of a megabyte repeats and a segment out of place shows. The lab's host
// side computes the same in scripts/lab_tcp.sh.
#pragma once

#include <cstdint>

inline uint8_t lab_pattern_byte(uint64_t i) {
  const uint32_t word = static_cast<uint32_t>((i / 4) * 2654435761u);
  return static_cast<uint8_t>(word >> (24 - 8 * (i % 4)));
}
