// The configuration messages a stand-in kept, read back in order, for the
// tests that compare whole sequences, and the groups those tests file.
#pragma once

#include <gtest/gtest.h>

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

// Every configuration message the process kept, oldest first; every one
// must hold what its counts claim.
inline std::vector<Msg> configLog(RmBoard& b, PROCESS pid) {
  std::vector<Msg> out;
  namespace lg = shcstub::log;
  for (uint32_t i = 0; b.alive(pid); ++i) {
    SIGNAL* s = alloc(8, shcstub::kLog);
    wire::put32(s, 4, i);
    send(&s, pid);
    static const SIGSELECT sel[] = {1, shcstub::kLogReply};
    SIGNAL* r = receive_from(1000, sel, pid);
    if (!r) break;
    bool found = wire::get32(r, lg::kFound) != 0;
    if (found) {
      EXPECT_EQ(wire::get32(r, lg::kWhole), 1u) << "message " << i << " of " << std::hex << pid;
      Msg m{wire::get32(r, lg::kNo), wire::get32(r, lg::kKind), wire::get32(r, lg::kAction),
            wire::get32(r, lg::kGroup), reinterpret_cast<const char*>(bytes(r) + lg::kProfile), {}};
      uint32_t n = wire::get32(r, lg::kServices);
      for (uint32_t k = 0; k < n && k < lg::kMaxIds; ++k) m.services.push_back(wire::get32(r, lg::kIds + 4 * k));
      out.push_back(m);
    }
    free_buf(&r);
    if (!found) break;
  }
  return out;
}

// Real service id of a test group: 10.0.0.<id>, port 80, weight 1, "rs<id>".
inline peers::LbRealService lbService(uint32_t id) {
  return {id, 0x0A000000 + id, 1, 80, 1, "rs" + std::to_string(id), false};
}
// The load balancer creates group "sg<id>" of the profile on vRouter 1; false when refused.
inline bool lbGroup(RmBoard& b, uint32_t id, const std::string& profile, const std::vector<uint32_t>& services) {
  peers::LbServiceGroup g;
  g.id = id;
  g.name = "sg" + std::to_string(id);
  g.profile = profile;
  g.vRouter = 1;
  for (uint32_t s : services) g.services.push_back(lbService(s));
  bool ok = b.lb.createGroup(g);
  b.k.run_for(50);
  return ok;
}

// The process of the type in the group's entry, or 0.
inline PROCESS probeOf(RmBoard& b, uint32_t sg, uint32_t type) {
  for (const ShcProbeProcess& p : b.entry(sg))
    if (p.type == type) return p.pid;
  return 0;
}

}  // namespace rmtest
