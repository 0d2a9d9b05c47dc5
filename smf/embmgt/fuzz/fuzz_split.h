// Cuts a fuzz input into signals: each a 2-byte big-endian length (modulo
// 9000) and that many bytes, or what is left; at most `most` of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<std::vector<uint8_t>> fuzz_split(const uint8_t* data, size_t size, size_t most) {
  std::vector<std::vector<uint8_t>> out;
  size_t at = 0;
  while (at + 2 <= size && out.size() < most) {
    size_t n = (data[at] << 8 | data[at + 1]) % 9000;
    at += 2;
    if (n > size - at) n = size - at;
    out.emplace_back(data + at, data + at + n);
    at += n;
  }
  return out;
}
