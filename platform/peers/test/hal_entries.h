// Test helpers of the frame path: interface indexes and addresses, and the
// forwarding and ARP entries a router programs, written into the simulated
// hardware as the agent keeps them.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "ose/wire.h"
#include "peers/hal_agent.h"

namespace peers_test {

// The HAL interface index of a front port and of a VLAN, an IPv4 address by
// its octets, and a host's MAC.
constexpr uint32_t if_of(uint32_t port) { return 0x80000000u | port << 16; }
constexpr uint32_t vlan_if(uint32_t id) { return 0x50000000u | id << 16; }
constexpr uint32_t ip4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }
inline std::array<uint8_t, 6> host(uint8_t n) { return {0x02, 0, 0, 0, 0, n}; }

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
