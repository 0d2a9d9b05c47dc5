// One configuration message a stand-in kept, read back by its index, for
// the tests and the fuzz target that look at what the realm master sent.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "rm_board.h"

namespace rmtest {

// One configuration message as a stand-in kept it: kind 0 a profile, 1000 a group.
struct Msg {
  uint32_t no, kind, action, group;
  std::string profile;
  std::vector<uint32_t> services;
  bool operator==(const Msg&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Msg& m) {
  os << "{" << m.no << ", " << m.kind << ", " << m.action << ", " << m.group << ", \"" << m.profile << "\", [";
  for (uint32_t s : m.services) os << s << " ";
  return os << "]}";
}
inline Msg profileMsg(uint32_t no, uint32_t action, const std::string& name) { return {no, 0, action, 0, name, {}}; }
inline Msg groupMsg(uint32_t no, uint32_t action, uint32_t group, const std::string& profile,
                    std::vector<uint32_t> rs) {
  return {no, 1000, action, group, profile, std::move(rs)};
}

struct Logged {
  Msg msg;
  bool whole;  // the message held what its counts claim
};

// The index-th configuration message the process kept; none past the last
// or when the process is gone.
inline std::optional<Logged> loggedAt(RmBoard& b, PROCESS pid, uint32_t i) {
  namespace lg = shcstub::log;
  if (!b.alive(pid)) return std::nullopt;
  SIGNAL* s = alloc(8, shcstub::kLog);
  wire::put32(s, 4, i);
  send(&s, pid);
  static const SIGSELECT sel[] = {1, shcstub::kLogReply};
  SIGNAL* r = receive_from(1000, sel, pid);
  if (!r) return std::nullopt;
  std::optional<Logged> out;
  if (wire::get32(r, lg::kFound) != 0) {
    Msg m{wire::get32(r, lg::kNo), wire::get32(r, lg::kKind), wire::get32(r, lg::kAction),
          wire::get32(r, lg::kGroup), reinterpret_cast<const char*>(bytes(r) + lg::kProfile), {}};
    uint32_t n = wire::get32(r, lg::kServices);
    for (uint32_t k = 0; k < n && k < lg::kMaxIds; ++k) m.services.push_back(wire::get32(r, lg::kIds + 4 * k));
    out = Logged{m, wire::get32(r, lg::kWhole) == 1};
  }
  free_buf(&r);
  return out;
}

}  // namespace rmtest
