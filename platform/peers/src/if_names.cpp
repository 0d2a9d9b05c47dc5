/*
 * Turns 32-bit interface indexes into dotted names and back. The top four bits hold the type; eth
 * and ethMgmt follow it with a 4-bit slot and an 8-bit port, loopback with nothing, the others
 * with a 12-bit number and an optional downlink in the low 16 bits. if_name() formats and then
 * parses again, so it gives only names that lead back to the same index.
 */
#include "peers/if_names.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace peers {

namespace {

// The types 1 to 10 in their order; ethMgmt (7) and eth (8) take a slot and a port.
const char* const kTypes[] = {"vsa", "ipsec", "sock", "ip", "vlan", "lag", "ethMgmt", "eth", "vlanMod", "loopback"};
constexpr uint32_t kEthMgmt = 7, kEth = 8, kLoopback = 10;
constexpr uint32_t kDownlink = 1;

// Five digits at most keep stoul from throwing. Leading zeros pass: "007" is 7.
bool decimal(const std::string& s, uint32_t max, uint32_t* out) {
  if (s.empty() || s.size() > 5 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  *out = static_cast<uint32_t>(std::stoul(s));
  return *out <= max;
}

// For example, 0x81020000 gives "eth.1.2" and 0x50641003 gives "vlan.100.3".
std::string name_of(uint32_t index) {
  uint32_t t = index >> 28;
  if (t == 0 || t > std::size(kTypes)) return "";
  std::string s = kTypes[t - 1];
  if (t == kLoopback) return s;
  if (t == kEth || t == kEthMgmt) {
    uint32_t slot = (index >> 24) & 0xF, port = (index >> 16) & 0xFF;
    // Slot 0 is written only when a port follows, as in "eth.0.2".
    if (slot || port) s += "." + std::to_string(slot);
    if (port) s += "." + std::to_string(port);
  } else {
    s += "." + std::to_string((index >> 16) & 0xFFF);
  }
  if (((index >> 12) & 0xF) == kDownlink) s += "." + std::to_string(index & 0xFFF);
  return s;
}

}  // namespace

// Writes *index only on success.
bool if_index(const std::string& name, uint32_t* index) {
  size_t dot = name.find('.');
  uint32_t t = 0;
  // Compares the whole part before the first dot, so "ethMgmt" does not match "eth".
  for (uint32_t i = 0; i < std::size(kTypes); ++i)
    if (name.compare(0, dot, kTypes[i]) == 0) t = i + 1;
  if (t == kLoopback && dot == std::string::npos) return *index = kLoopback << 28, true;
  bool port = t == kEth || t == kEthMgmt;
  if (t == 0 || t == kLoopback || (dot == std::string::npos && !port)) return false;
  if (dot == std::string::npos) return *index = t << 28, true;  // a port layer of slot 0
  std::string rest = name.substr(dot + 1);
  size_t second = rest.find('.');
  uint32_t a = 0, b = 0;
  if (!decimal(rest.substr(0, second), port ? 15 : 4095, &a)) return false;
  if (second != std::string::npos && (t == kEthMgmt || !decimal(rest.substr(second + 1), port ? 255 : 4095, &b)))
    return false;
  if (port)
    *index = t << 28 | a << 24 | b << 16;
  else  // a second number names a downlink
    *index = t << 28 | a << 16 | (second == std::string::npos ? 0 : kDownlink << 12 | b);
  return true;
}

std::string if_name(uint32_t index) {
  std::string name = name_of(index);
  uint32_t back = 0;
  // Bits the name cannot carry show up here: 0x50642000 formats as "vlan.100", which parses to
  // 0x50640000, so it has no name.
  return !name.empty() && if_index(name, &back) && back == index ? name : "";
}

std::string if_text(uint32_t index) {
  std::string name = if_name(index);
  if (!name.empty()) return name;
  char t[12];
  snprintf(t, sizeof t, "0x%08x", index);
  return t;
}

}  // namespace peers
