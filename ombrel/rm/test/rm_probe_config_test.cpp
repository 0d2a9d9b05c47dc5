// A probe process's own configuration on the booted module: the profile
// rows and the load balancer's groups reach the probe's lists and timers
// through the realm master's distribution, and its log stays as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "peers/mgmt_app.h"
#include "peers/smf_wire.h"
#include "rm_config_log.h"
#include "shc_row_values.h"

namespace {

using namespace rmtest;
namespace smfw = peers::smfw;
using Bytes = std::vector<uint8_t>;

Bytes u32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// What the probe's lists hold of one group.
struct Lists {
  bool found = false;
  uint32_t targets = 0, interval = 0, armed = 0, linked = 0, profiles = 0;
  std::vector<uint32_t> servers;
  bool operator==(const Lists&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Lists& l) {
  os << "{found " << l.found << ", targets " << l.targets << ", interval " << l.interval << ", armed " << l.armed
     << ", linked " << l.linked << ", profiles " << l.profiles << ", servers";
  for (uint32_t s : l.servers) os << " " << (s & 0xFF);
  return os << "}";
}

struct ConfigBoard : RmBoard {
  peers::MgmtApp app{k, "tester"};

  uint32_t profile(ose::SIGSELECT op, std::vector<smfw::Entry> fields) {
    auto a = app.dialogue({.op = op, .table = "ServerHealthCheckType", .fields = std::move(fields),
                           .sub_realm = 0x100, .flags = smfw::kInteractive},
                          [](const peers::MgmtQuestion&) -> std::optional<std::string> { return "yes"; });
    k.run_for(50);
    return a ? a->error : 0xFFFFFFFF;
  }
  Lists lists(PROCESS probe, uint32_t group) {
    SIGNAL* s = alloc(8, shcstub::kLists);
    wire::put32(s, 4, group);
    send(&s, probe);
    static const SIGSELECT sel[] = {1, shcstub::kListsReply};
    SIGNAL* r = receive_from(1000, sel, probe);
    Lists l;
    if (!r) return l;
    namespace ls = shcstub::lists;
    l.found = wire::get32(r, ls::kFound) != 0;
    l.targets = wire::get32(r, ls::kTargets);
    l.interval = wire::get32(r, ls::kInterval);
    l.armed = wire::get32(r, ls::kArmed);
    l.linked = wire::get32(r, ls::kLinked);
    l.profiles = wire::get32(r, ls::kProfiles);
    for (uint32_t i = 0; i < l.targets && i < ls::kMaxTargets; ++i)
      l.servers.push_back(wire::get32(r, ls::kEntries + ls::kEntrySize * i));
    free_buf(&r);
    return l;
  }
};

constexpr uint32_t kHttp = SHC_TYPE_HTTP, P = 3089;

TEST(ProbeStandInConfig, TheRealmMastersMessagesBuildTheProbesListsAndTimers) {
  ConfigBoard b;
  ASSERT_EQ(b.profile(smfw::kCreate, {{0x100, shctest::named("http1")}, {0x101, u32(kHttp)}, {0x102, u32(5)}}), 0u);
  ASSERT_TRUE(lbGroup(b, 5, "http1", {1, 2}));
  const PROCESS probe = probeOf(b, 5, kHttp);
  ASSERT_NE(probe, 0u);
  const uint32_t A = 0x0A000001, B = 0x0A000002, C = 0x0A000003;
  EXPECT_EQ(b.lists(probe, 5), (Lists{true, 2, 5, 1, 1, 1, {A, B}}));

  // Its timer fires and is armed again.
  b.k.run_for(6000);
  EXPECT_EQ(b.lists(probe, 5), (Lists{true, 2, 5, 1, 1, 1, {A, B}}));

  ASSERT_EQ(b.profile(smfw::kModify, {{0x100, shctest::named("http1")}, {0x102, u32(10)}}), 0u);
  EXPECT_EQ(b.lists(probe, 5), (Lists{true, 2, 10, 1, 1, 1, {A, B}}));

  ASSERT_TRUE(b.lb.addServices(5, {lbService(3)}));
  b.k.run_for(50);
  EXPECT_EQ(b.lists(probe, 5), (Lists{true, 3, 10, 1, 1, 1, {A, B, C}}));

  ASSERT_TRUE(b.lb.deleteServices(5, {1, 3}));
  b.k.run_for(50);
  EXPECT_EQ(b.lists(probe, 5), (Lists{true, 1, 10, 1, 1, 1, {B}}));

  // A timer signal of a group the probe does not serve (one queued before
  // its group went) arms nothing.
  SIGNAL* stray = alloc(shcsig::kTimerSize, shcsig::kProbeTimer);
  memset(bytes(stray) + 4, 0, shcsig::kTimerSize - 4);
  wire::put32(stray, shcsig::kTimerGroup, 6);
  wire::put32(stray, shcsig::kTimerInterval, 5);
  send(&stray, probe);
  b.k.run_for(50);
  EXPECT_EQ(b.lists(probe, 6), (Lists{false, 0, 0, 0, 0, 1, {}}));

  // The log the distribution tests compare is kept as before.
  const std::vector<Msg> log = configLog(b, probe);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], groupMsg(P, 1, 5, "http1", {1, 2}));
  EXPECT_EQ(log[1], profileMsg(P, 1, "http1"));
}

}  // namespace
