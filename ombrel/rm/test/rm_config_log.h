// The configuration messages a stand-in kept, read back in order, for the
// tests that compare whole sequences, and the groups those tests file.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rm_log.h"

namespace rmtest {

// Every configuration message the process kept, oldest first; every one
// must hold what its counts claim.
inline std::vector<Msg> configLog(RmBoard& b, PROCESS pid) {
  std::vector<Msg> out;
  for (uint32_t i = 0;; ++i) {
    std::optional<Logged> l = loggedAt(b, pid, i);
    if (!l) break;
    EXPECT_TRUE(l->whole) << "message " << i << " of " << std::hex << pid;
    out.push_back(l->msg);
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
