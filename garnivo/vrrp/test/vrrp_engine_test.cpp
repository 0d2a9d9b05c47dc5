// The engine: the receive checks and their counters and events, the answer
// of a backup and of a master to advertisements, the timers and the
// advertisements sent, the redundancy reports, on the fake IP layer.
#include <gtest/gtest.h>

#include "vrrp_fake_host.h"

namespace {

using namespace vrrp;
using namespace vrrp::test;

constexpr LayerIfIndex kIf = 0x20000005;

TEST(VrrpEngine, UnknownVridIsCountedAndRaised) {
  World w;
  Node& n = w.node();
  n.host.iface(kIf, {0x0A000001});
  Adv a;
  a.vrid = 7;
  n.deliver(kIf, a.bytes());
  EXPECT_EQ(n.v->vrIdErrors, 1u);
  EXPECT_EQ(n.v->checksumErrors, 0u);
  ASSERT_EQ(w.count(vrrpevt_unknown_vrid, n.pid), 1u);
  EXPECT_EQ(w.last(vrrpevt_unknown_vrid).u32(80), 7u);
}

}  // namespace
