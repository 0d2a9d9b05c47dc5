// Big-endian field access at byte offsets, for signal and wire formats.
#pragma once

#include <cstdint>
#include <cstring>

#include "ose/ose.h"

namespace ose::wire {

inline uint8_t get8(const void* p, size_t off) { return static_cast<const uint8_t*>(p)[off]; }
// Fields are built byte by byte, so `off` needs no alignment and the host's byte order has no
// effect: bytes 0x12 0x34 read as 0x1234. Nothing checks `off` against the buffer's size; the
// caller keeps it in range.
inline uint16_t get16(const void* p, size_t off) {
  const uint8_t* b = static_cast<const uint8_t*>(p) + off;
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline uint32_t get32(const void* p, size_t off) {
  const uint8_t* b = static_cast<const uint8_t*>(p) + off;
  // Each byte is widened first: b[0] would promote to a signed int, and shifting 0x80 or more left
  // by 24 does not fit one.
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}
inline uint64_t get64(const void* p, size_t off) {
  return (uint64_t{get32(p, off)} << 32) | get32(p, off + 4);
}
inline void put8(void* p, size_t off, uint8_t v) { static_cast<uint8_t*>(p)[off] = v; }
inline void put16(void* p, size_t off, uint16_t v) {
  uint8_t* b = static_cast<uint8_t*>(p) + off;
  b[0] = static_cast<uint8_t>(v >> 8);
  b[1] = static_cast<uint8_t>(v);
}
inline void put32(void* p, size_t off, uint32_t v) {
  uint8_t* b = static_cast<uint8_t*>(p) + off;
  b[0] = static_cast<uint8_t>(v >> 24);
  b[1] = static_cast<uint8_t>(v >> 16);
  b[2] = static_cast<uint8_t>(v >> 8);
  b[3] = static_cast<uint8_t>(v);
}
inline void put64(void* p, size_t off, uint64_t v) {
  put32(p, off, static_cast<uint32_t>(v >> 32));
  put32(p, off + 4, static_cast<uint32_t>(v));
}
// Addresses travel in 32-bit words on this target.
inline void* getptr(const void* p, size_t off) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(get32(p, off)));
}
inline void putptr(void* p, size_t off, const void* v) {
  put32(p, off, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(v)));
}
// Copies a NUL-terminated text into a field of `width` bytes, cut and always terminated.
inline void putstr(void* p, size_t off, size_t width, const char* s) {
  // With width 0, `width - 1` below would wrap to the largest size_t.
  if (width == 0) return;
  char* d = static_cast<char*>(p) + off;
  // A null `s` counts as empty text, and at most width - 1 bytes of `s` are examined.
  size_t n = s ? strnlen(s, width - 1) : 0;
  if (n) memcpy(d, s, n);
  // Zeroes the whole tail, since a fresh signal buffer holds a non-zero pattern. At width 8, "abc"
  // gets five zeros; a longer text keeps seven bytes and one zero.
  memset(d + n, 0, width - n);
}

// The same on signal buffers.
inline uint8_t get8(const SIGNAL* s, size_t off) { return get8(static_cast<const void*>(s), off); }
// The cast selects the const void* overload; without it the function would call itself forever.
inline uint16_t get16(const SIGNAL* s, size_t off) { return get16(static_cast<const void*>(s), off); }
inline uint32_t get32(const SIGNAL* s, size_t off) { return get32(static_cast<const void*>(s), off); }
inline void put8(SIGNAL* s, size_t off, uint8_t v) { put8(static_cast<void*>(s), off, v); }
inline void put16(SIGNAL* s, size_t off, uint16_t v) { put16(static_cast<void*>(s), off, v); }
inline void put32(SIGNAL* s, size_t off, uint32_t v) { put32(static_cast<void*>(s), off, v); }

}  // namespace ose::wire
