// Polling control on the booted module: the realm master sends each mode to
// every probe process it keeps; a suspend or a resume comes back from each,
// an abort or an unknown mode stays with the probe, and the realm master
// waits only for what comes back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rm_board.h"

namespace {

using namespace rmtest;

TEST(PollingControl, TheMessageCarriesTheEntrysVrouterGroupAndTheModesName) {
  struct Case {
    uint32_t mode;
    const char* name;
  } cases[] = {{3106, "Abort"}, {3107, "Suspend"}, {3108, "Resume"}, {3105, "??"}, {3109, "??"}, {0, "??"}};
  RmBoard b;
  for (const Case& c : cases) {
    std::vector<uint8_t> got;
    b.run([&](ShcRealmMaster&) {
      SIGNAL* m = shcPollingControlMessage(c.mode, 7, 0x40000003);
      if (!m) return;
      got.assign(bytes(m), bytes(m) + sigsize(&m));
      free_buf(&m);
    });
    ASSERT_EQ(got.size(), 48u) << c.mode;
    std::vector<uint8_t> want(48, 0);
    wire::put32(want.data(), 0, c.mode);
    wire::put32(want.data(), 8, 7);
    wire::put32(want.data(), 12, 0x40000003);
    memcpy(want.data() + 20, c.name, strlen(c.name));
    EXPECT_EQ(got, want) << c.mode;
    EXPECT_STREQ(shcPollingModeName(c.mode), c.name);
  }
}

// Every pair of every entry gets the mode; the realm master is back at once
// whether the mode returns or stays with the probe.
TEST(PollingControl, EachProbeGetsTheModeAndOnlyASuspendOrResumeIsWaitedFor) {
  struct Case {
    const char* what;
    uint32_t mode;
    bool kept;          // stays with the probe, which keeps it
    uint32_t suspended;  // the probe's flag afterwards
    uint32_t (ShcRealmMaster::*call)();  // the operation, when the mode has its own
    bool afterSuspend;                   // the probes were suspended first
  } cases[] = {
      {"suspend", 3107, false, 1, &ShcRealmMaster::shcAllProbesSuspend, false},
      {"resume", 3108, false, 0, &ShcRealmMaster::shcAllProbesResume, true},
      {"abort", 3106, true, 1, nullptr, false},
      {"unknown", 3110, true, 0, nullptr, false},
  };
  for (const Case& c : cases) {
    RmBoard b;
    std::vector<PROCESS> probes;
    for (const auto& [type, sg] : {std::pair{SHC_TYPE_TCP, 5u}, {SHC_TYPE_HTTP, 6u}, {SHC_TYPE_ICMP, 7u}})
      for (const ShcProbeProcess& p : b.create(type, sg, 7)) probes.push_back(p.pid);
    ASSERT_EQ(probes.size(), 4u);
    if (c.afterSuspend) {
      ASSERT_TRUE(b.run([](ShcRealmMaster& rm) { rm.shcAllProbesSuspend(); }));
      for (PROCESS p : probes) ASSERT_EQ(b.kept(p)->suspended, 1u);
    }
    std::vector<uint32_t> before;
    for (PROCESS p : probes) before.push_back(b.kept(p)->count);
    uint64_t took = UINT64_MAX;
    uint32_t back = 0;
    ASSERT_TRUE(b.run([&](ShcRealmMaster& rm) {
      const uint64_t start = get_milliseconds();
      back = c.call ? (rm.*c.call)() : rm.shcAllProbesSetPollingMode(c.mode);
      took = get_milliseconds() - start;
    })) << c.what;
    EXPECT_EQ(back, 1u);
    EXPECT_LT(took, 1000u) << c.what;
    for (size_t i = 0; i < probes.size(); ++i) {
      auto kept = b.kept(probes[i]);
      ASSERT_TRUE(kept) << c.what << " " << i;
      EXPECT_EQ(kept->suspended, c.suspended) << c.what << " " << i;
      EXPECT_EQ(kept->count, before[i] + (c.kept ? 1 : 0)) << c.what << " " << i;
      if (c.kept) {
        EXPECT_EQ(kept->lastNo, c.mode) << c.what << " " << i;
      }
    }
  }
}

}  // namespace
