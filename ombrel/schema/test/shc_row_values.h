// Field values of health-check rows as a management request carries them:
// a profile named by its name, and a list of profile names as the codec writes it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "embmgt/smf_codec.h"
#include "peers/smf_wire.h"

namespace shctest {

inline std::vector<uint8_t> named(const std::string& name) {
  std::string bytes("\xFF\xFF\xFF\xFF", 4);  // no index: the name decides
  bytes += name;
  bytes.push_back('\0');
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

inline std::vector<uint8_t> list_of(const std::vector<std::string>& names) {
  std::list<smf_NamedIndex_t> members;
  for (const std::string& n : names) {
    members.emplace_back();
    members.back().setName(n.c_str());
  }
  smf_SignalBuffer buf;
  EXPECT_TRUE(buf.putTag(0x10E) && toSignal(members, buf));
  smf_Signal_t* s = buf.signalBuffer();
  std::vector<peers::smfw::Entry> out;
  EXPECT_TRUE(peers::smfw::decode(smf::payload(s), smf::payload_length(s), &out));
  smf_free_buf(&s);
  return out.empty() ? std::vector<uint8_t>{} : out[0].value;
}

}  // namespace shctest
