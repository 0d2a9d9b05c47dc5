// A list of addresses as a management field carries it: the count, then each
// address with its length, all big-endian words.
#pragma once

#include <cstdint>
#include <vector>

#include "ose/wire.h"

namespace vrrp::test {

inline std::vector<uint8_t> addrList(const std::vector<uint32_t>& addrs) {
  std::vector<uint8_t> out(4 + 8 * addrs.size());
  ose::wire::put32(out.data(), 0, static_cast<uint32_t>(addrs.size()));
  for (size_t i = 0; i < addrs.size(); ++i) {
    ose::wire::put32(out.data(), 4 + 8 * i, 4);
    ose::wire::put32(out.data(), 8 + 8 * i, addrs[i]);
  }
  return out;
}

}  // namespace vrrp::test
