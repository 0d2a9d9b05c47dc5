// The Internet checksum: the one's-complement sum of 16-bit big-endian words.
// An odd last byte counts as the high half of a word whose low half is zero;
// the pad is arithmetic only, so nothing is written behind the data.
#include <cstdint>

#include "netstack/inet.h"

namespace netstack {

namespace {

uint16_t fold(uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

}  // namespace

uint16_t in_cksum(const uint8_t* p, int len, uint32_t sum) {
  uint64_t s = sum;
  int i = 0;
  for (; i + 1 < len; i += 2) s += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
  if (i < len) s += static_cast<uint32_t>(p[i]) << 8;
  return fold(s);
}

uint16_t in_cksum_m(const mbuf* m, int off, int len, uint32_t sum) {
  uint64_t s = sum;
  for (; m && off >= m->m_len; m = m->m_next) off -= m->m_len;
  // Bytes are weighed by their position in the whole range, so a word split
  // across two mbufs adds up as if it were contiguous.
  bool high = true;
  for (; m && len > 0; m = m->m_next, off = 0) {
    const uint8_t* p = m->m_data + off;
    int n = m->m_len - off;
    if (n > len) n = len;
    len -= n;
    for (int i = 0; i < n; ++i) {
      s += high ? static_cast<uint32_t>(p[i]) << 8 : p[i];
      high = !high;
    }
  }
  return fold(s);
}

}  // namespace netstack
