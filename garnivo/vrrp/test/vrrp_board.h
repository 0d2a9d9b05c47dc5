// What the VRRP tests on the test board share: a list field as a request
// carries it, and the rows of the router's VRRP tables they read.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "vipr_board.h"

namespace vrrptest {

using viprtest::Bytes;

// A list of addresses as a field: the count, then each as length and value.
inline Bytes addrList(const std::vector<uint32_t>& addrs) {
  Bytes out = viprtest::u32(static_cast<uint32_t>(addrs.size()));
  for (uint32_t a : addrs) {
    const Bytes len = viprtest::u32(4), v = viprtest::u32(a);
    out.insert(out.end(), len.begin(), len.end());
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

// The router's redundancy state as VrrpProtocolStatus shows it; none without an answer.
inline std::optional<uint64_t> redundancyState(viprtest::ViprBoard& v) {
  auto a = v.fetch(peers::smfw::kGet, "VrrpProtocolStatus");
  if (!a || a->error != 0) return std::nullopt;
  return viprtest::ViprBoard::number(*a, 0x101);
}

}  // namespace vrrptest
