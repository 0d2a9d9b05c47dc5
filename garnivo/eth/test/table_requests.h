// Management requests run straight through a table object, as the agent
// hands them over, and what the answer says.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "embmgt/em_table.h"
#include "peers/smf_wire.h"

namespace ethtest {

inline smf_Signal_t* request(uint32_t no, const std::vector<peers::smfw::Entry>& entries) {
  std::vector<uint8_t> payload = peers::smfw::encode(entries);
  smf_Signal_t* s = smf_nalloc(static_cast<uint32_t>(80 + payload.size()), no);
  smf::put32(s, smf::kVersion, 6);
  smf::set_payload_length(s, static_cast<uint32_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), smf::payload(s));
  return s;
}

// Runs one request through the table; the answer's error code.
template <class T>
uint32_t run(T& t, uint32_t no, const std::vector<peers::smfw::Entry>& entries) {
  smf_Signal_t* req = request(no, entries);
  smf_Signal_t* resp = nullptr;
  t(req, &resp);
  uint32_t err = resp ? smf::error(resp) : 0xFFFFFFFF;
  if (resp && resp != req) smf_free_buf(&resp);
  smf_free_buf(&req);
  return err;
}

}  // namespace ethtest
