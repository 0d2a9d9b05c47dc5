// The spanning tree of a full virtual router on the VLAN process's pool as
// the module configures it: 512 VLANs of 44 members each, every pair of
// members cabled to each other, from spanning tree on through a minute of
// hellos. Every timer gets its signal and the process lives.
#include <gtest/gtest.h>

#include <algorithm>

#include "garnivo/module.h"
#include "loadmod/dize.h"
#include "stp_world.h"

namespace stp::test {
namespace {

TEST(StpPool, FiveHundredTwelveVlansOfFortyFourMembersFitTheVlanProcessPool) {
  uint32_t sizes[9];
  make_size_list(vlan_buffer_sizes, sizes);
  World w(vlan_pool_size, sizes);
  // The least room the pool had after any signal the process took: the
  // peak comes when every VLAN's hello falls due in the same millisecond.
  uint32_t least = UINT32_MAX;
  w.afterEach = [&] {
    ose::PoolInfo i{};
    ose::get_pool_info(ose::current_process(), &i);
    least = std::min<uint32_t>(least, i.room);
  };
  std::vector<SpanningTreePort*> ports;
  std::vector<SpanningTreeBridge*> bridges;
  for (uint16_t id = 1; id <= 512; ++id) {
    FakeVlan& v = w.vlan(id);
    v.level = 4;  // the no-resource events, not the protocol's debugging
    bridges.push_back(&w.bridge(v));
    for (uint16_t n = 1; n <= 44; ++n) {
      FakeIf& f = w.iface(v, n, static_cast<uint8_t>(n));
      f.level = 4;
      f.record = false;
      ports.push_back(&w.port(f, *bridges.back()));
      if (n % 2 == 0) World::cable(*w.ifs[w.ifs.size() - 2], f);
    }
  }
  w.in([&] {
    for (size_t i = 0; i < ports.size(); ++i) {
      ports[i]->linkState(true, 1000, false, w.ifs[i]->mac);
      ports[i]->defaultRow();
    }
    for (SpanningTreeBridge* b : bridges) b->setConfig({.adminState = 1});
  });
  w.advance(90000);
  size_t blocking = 0, forwarding = 0;
  for (SpanningTreePort* p : ports) {
    blocking += p->state() == Blocking;
    forwarding += p->state() == Forwarding;
  }
  EXPECT_EQ(blocking, ports.size() / 2);
  EXPECT_EQ(forwarding, ports.size() / 2);
  ose::PoolInfo pool{};
  ASSERT_TRUE(ose::get_pool_info(w.pid, &pool));
  EXPECT_GT(pool.room, 0u);
  size_t starved = 0;
  for (auto& v : w.vlans) starved += v->log.count(Evt::TimerNoResource);
  for (auto& f : w.ifs) starved += f->log.count(Evt::IfTimerNoResource);
  EXPECT_EQ(starved, 0u);
  EXPECT_TRUE(w.k.alive(w.pid));
  EXPECT_TRUE(w.k.error_reports().empty());
  EXPECT_GE(least, vlan_pool_size / 4) << "a quarter of the pool is the margin for the rest of the process";
}

}  // namespace
}  // namespace stp::test
