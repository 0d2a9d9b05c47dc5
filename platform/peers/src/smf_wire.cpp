/*
 * Packs tagged values into word-aligned wire bytes and back, compares such lists by tag, and puts
 * a payload behind a signal header.
 */
#include "peers/smf_wire.h"

#include "ose/wire.h"

namespace peers::smfw {

std::vector<uint8_t> encode(const std::vector<Entry>& entries) {
  std::vector<uint8_t> out;
  for (const Entry& e : entries) {
    size_t at = out.size();
    // The length word keeps the unpadded size: a 5-byte value takes 8 + 8 = 16 bytes, the last
    // three zero.
    out.resize(at + 8 + ((e.value.size() + 3) & ~size_t{3}), 0);
    ose::wire::put32(out.data(), at, e.tag);
    ose::wire::put32(out.data(), at + 4, static_cast<uint32_t>(e.value.size()));
    std::copy(e.value.begin(), e.value.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 8));
  }
  return out;
}

bool decode(const uint8_t* p, size_t n, std::vector<Entry>* out) {
  out->clear();
  size_t off = 0;
  while (off + 8 <= n) {
    uint32_t tag = ose::wire::get32(p, off), len = ose::wire::get32(p, off + 4);
    // The loop condition keeps this subtraction from wrapping; on failure, out keeps the entries
    // already read.
    if (len > n - off - 8) return false;
    out->push_back({tag, std::vector<uint8_t>(p + off + 8, p + off + 8 + len)});
    // May step past n when the last value's padding is absent, which just ends the loop.
    off += 8 + ((size_t{len} + 3) & ~size_t{3});
  }
  return true;
}

// A key whose tag the row lacks still matches, so empty keys match any row.
bool keys_match(const std::vector<Entry>& keys, const std::vector<Entry>& row) {
  for (const Entry& k : keys)
    for (const Entry& r : row)
      if (r.tag == k.tag && r.value != k.value) return false;
  return true;
}

std::vector<uint8_t> make_signal(ose::SIGSELECT no, const std::vector<uint8_t>& payload) {
  // The four zero bytes after the payload are not counted in its length word.
  std::vector<uint8_t> s(kPayload + payload.size() + 4, 0);
  ose::wire::put32(s.data(), 0, no);
  ose::wire::put32(s.data(), kVersion, kVersion6);
  ose::wire::put32(s.data(), kPayloadLength, static_cast<uint32_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), s.begin() + kPayload);
  return s;
}

}  // namespace peers::smfw
