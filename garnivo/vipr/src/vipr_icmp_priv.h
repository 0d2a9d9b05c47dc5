// What the ICMP handler's receive and send sides share.
#pragma once

#include <cstdint>

#include "vipr/vipr.h"

namespace icmpx {
constexpr uint8_t kIcmp = 1, kTcp = 6, kUdp = 17;
// The IP layer's receive marks (+44): multicast, directed and limited broadcast.
constexpr uint32_t kMcastMark = 0x40000000, kDirBcast = 0x20000000, kLimBcast = 0x10000000;

inline uint32_t o(uint32_t a, int i) { return (a >> (24 - 8 * i)) & 0xFF; }
inline const char* name(const Vipr& r) { return r.ifName ? r.ifName : ""; }
}  // namespace icmpx

#define ICMPX_DOTTED(a) icmpx::o(a, 0), icmpx::o(a, 1), icmpx::o(a, 2), icmpx::o(a, 3)
