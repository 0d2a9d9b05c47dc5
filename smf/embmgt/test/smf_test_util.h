// Shared set-up of the management-signal tests: a kernel on the virtual clock
// with the reserve-pool service, so allocations can be refused, and helpers
// that build signals byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "embmgt/smf_signal.h"
#include "ose/kernel.h"
#include "peers/reserve_pool.h"

namespace smftest {

struct KernelTest : ::testing::Test {
  ose::Kernel k{ose::KernelConfig{.echo_errors = false}};
  peers::ReservePool pool{k};
};

// Big-endian words as bytes.
inline std::vector<uint8_t> words(std::initializer_list<uint32_t> ws) {
  std::vector<uint8_t> out;
  for (uint32_t w : ws)
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(w >> s));
  return out;
}

// A pool signal: a header with the number, version 6 and the flags, then the payload.
inline smf_Signal_t* make_signal(uint32_t signo, const std::vector<uint8_t>& payload, uint16_t flags = 0,
                                 uint32_t size = 0) {
  uint32_t n = size ? size : smf::kHeaderSize + static_cast<uint32_t>(payload.size());
  ose::SIGNAL* s = ose::alloc(n, signo);
  memset(ose::bytes(s) + 4, 0, n - 4);  // the header fields not set below are 0
  smf_Signal_t* m = smf::as_smf(s);
  smf::put32(m, smf::kVersion, smf::kVersionCurrent);
  smf::set_flags(m, flags);
  smf::set_payload_length(m, static_cast<uint32_t>(payload.size()));
  for (size_t i = 0; i < payload.size() && smf::kHeaderSize + i < n; ++i) smf::payload(m)[i] = payload[i];
  return m;
}

inline std::vector<uint8_t> payload_of(const smf_Signal_t* s) {
  return std::vector<uint8_t>(smf::payload(s), smf::payload(s) + smf::payload_length(s));
}

}  // namespace smftest
