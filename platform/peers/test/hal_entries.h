// Test helper of the frame path: the forwarding and ARP entries a router
// programs, written into the simulated hardware as the agent keeps them.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "ose/wire.h"
#include "peers/hal_agent.h"

namespace peers_test {

// To dst/len: by next hop `nextHop` (0: directly connected) out of the HAL
// interface `out` (0: to the control processor).
inline void program_route(peers::HalState& hw, uint32_t vRouter, uint32_t dst, uint32_t len, uint32_t nextHop,
                          uint32_t out) {
  std::array<uint8_t, 20> e{};
  ose::wire::put32(e.data(), 0, dst);
  ose::wire::put32(e.data(), 4, len);
  ose::wire::put32(e.data(), 8, nextHop);
  ose::wire::put32(e.data(), 12, out);
  hw.routes[{vRouter, dst, len}] = e;
}
// The MAC of `addr`, given with the interface handle `handle`.
inline void program_arp(peers::HalState& hw, uint32_t vRouter, uint32_t addr, uint32_t handle,
                        const std::array<uint8_t, 6>& mac) {
  std::array<uint8_t, 16> e{};
  ose::wire::put32(e.data(), 0, addr);
  ose::wire::put32(e.data(), 4, handle);
  std::copy(mac.begin(), mac.end(), e.begin() + 8);
  hw.arps[{vRouter, uint64_t{addr} << 32 | handle}] = e;
}

}  // namespace peers_test
