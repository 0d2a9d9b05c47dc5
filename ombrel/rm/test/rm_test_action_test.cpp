// The profile test on the booted module: a test asked through the broker as
// the console asks runs as a one-shot group under the next test id, its test
// probe's first usable report answers the operator and removes the group, and
// every test ends: one that cannot run at once, one whose report never comes
// or never reads when its deadline passes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ombrel/schema/shc_tables.h"
#include "peers/mgmt_app.h"
#include "peers/smf_wire.h"
#include "rm_config_log.h"
#include "shc_row_values.h"

namespace {

using namespace rmtest;
namespace smfw = peers::smfw;
using Bytes = std::vector<uint8_t>;
using shctest::named;

Bytes u32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

constexpr uint32_t kServer = 0x0A000005;
constexpr const char* kFailed = "Error! Health check test failed\n";
constexpr const char* kPassed = "Health check test succeeded\n";
constexpr const char* kTimeout = "Health check test did not complete within health check profile interval\n";
// The default profile's interval, timeout and the realm master's margin: when an unreported test ends.
constexpr uint64_t kIntervalMs = 5000, kDeadlineMs = (5 + 2 + kShcTestMargin) * 1000;

// A test probe's results fragment: +4 type, +8 sender, +12 group, +40
// entries, +44 {address, port, latency, result code, time, script status}.
struct Report {
  uint32_t type, entries, code;
  int32_t script;
  uint32_t size = 68;
};
SIGNAL* fragment(const Report& r, uint32_t sg) {
  SIGNAL* s = alloc(r.size, 3075);
  memset(bytes(s) + 4, 0, r.size - 4);
  if (r.size >= 44) {
    wire::put32(s, 4, r.type);
    wire::put32(s, 12, sg);
    wire::put32(s, 40, r.entries);
  }
  if (r.size >= 68) {
    wire::put32(s, 44, kServer);
    wire::put32(s, 48, 80);
    wire::put32(s, 56, r.code);
    wire::put32(s, 64, static_cast<uint32_t>(r.script));
  }
  return s;
}

struct TestBoard : RmBoard {
  peers::MgmtApp app{k, "tester"}, other{k, "tester2"};

  // A profile as the console makes it: interval 5 s and timeout 2 s, its defaults.
  uint32_t profile(const std::string& name, uint32_t type) {
    auto a = app.request({.op = smfw::kCreate, .table = "ServerHealthCheckType",
                          .fields = {{0x100, named(name)}, {0x101, u32(type)}, {0x102, u32(5)}, {0x105, u32(2)}},
                          .sub_realm = 0x100,
                          .flags = smfw::kInteractive},
                         5000);
    k.run_for(50);
    return a ? a->error : 0xFFFFFFFF;
  }
  uint32_t nextId() {
    uint32_t id = 0;
    run([&](ShcRealmMaster& rm) { id = rm.tests()->nextTestGroup(); });
    return id;
  }
  void startIdsAt(uint32_t id) {
    run([&](ShcRealmMaster& rm) { rm.tests()->setNextTestGroup(id); });
  }
  // Asks a test of the table; a command-line test is answered 4 at once, its
  // lines following. The request id.
  uint32_t ask(const std::string& name, bool web = false, const std::string& vRouter = "",
              peers::MgmtApp* by = nullptr) {
    peers::MgmtApp& from = by ? *by : app;
    std::vector<smfw::Entry> f{{0x100, named(name)}, {0x101, u32(kServer)}};
    if (!vRouter.empty()) f.push_back({0x103, named(vRouter)});
    uint32_t id = from.send({.op = smfw::kCreate, .table = web ? "WebShcTest" : "ShcTest", .fields = f,
                            .sub_realm = 0x100, .flags = smfw::kPushWanted});
    if (!web) {
      auto a = from.answer(id);
      EXPECT_TRUE(a && a->error == 4u) << name;
    }
    k.run_for(50);
    return id;
  }
  // The command-line test's lines, up to the final one, waiting at most max_ms.
  std::vector<std::string> lines(ose::OSTIME max_ms, peers::MgmtApp* of = nullptr) {
    std::vector<std::string> out;
    while (auto l = (of ? *of : app).take_push(max_ms)) {
      out.push_back(l->text);
      if (l->final) break;
    }
    return out;
  }
  bool pending(uint32_t sg) {
    bool found = false;
    run([&](ShcRealmMaster& rm) {
      for (const HealthCheckTest& t : rm.tests()->pending()) found |= t.serviceGroup == sg;
    });
    return found;
  }
  bool filed(uint32_t sg) {
    bool found = false;
    run([&](ShcRealmMaster& rm) { found = rm.groups()->SearchForServiceGroup(sg) != nullptr; });
    return found;
  }
  // A script error text of `size` bytes as if the process sent it.
  void scriptText(PROCESS from, uint32_t sg, uint32_t size) {
    SIGNAL* s = alloc(size, 3121);
    memset(bytes(s) + 4, 0, size - 4);
    if (size >= 12) wire::put32(s, 8, sg);
    send_w_s(&s, from, realmMaster());
    k.run_for(50);
  }
  // The report as if the process sent it.
  void report(PROCESS from, const Report& r, uint32_t sg) {
    SIGNAL* s = fragment(r, sg);
    send_w_s(&s, from, realmMaster());
    k.run_for(50);
  }
};

TEST(ProfileTest, TestsTakeIdsFromTheFirstTestIdAndWrapBackToItAndAnUnknownProfileTakesOneToo) {
  struct Case {
    const char* what;
    uint32_t start;  // 0: a fresh realm master's
    std::vector<std::string> profiles;
    std::vector<uint32_t> groups;  // the group each test ran as; 0 for one answered failed at once
  } cases[] = {
      {"fresh", 0, {"tcp1", "nope", "tcp1"}, {0x40000000, 0, 0x40000002}},
      {"wrap", 0xFFFFFFFF, {"tcp1", "tcp1"}, {0xFFFFFFFF, 0x40000000}},
  };
  for (const Case& c : cases) {
    TestBoard b;
    ASSERT_EQ(b.profile("tcp1", SHC_TYPE_TCP), 0u);
    if (c.start) b.startIdsAt(c.start);
    for (size_t i = 0; i < c.profiles.size(); ++i) {
      b.ask(c.profiles[i]);
      if (c.groups[i]) {
        EXPECT_TRUE(b.filed(c.groups[i])) << c.what << " " << i;
        EXPECT_NE(probeOf(b, c.groups[i], SHC_TYPE_TCP), 0u) << c.what << " " << i;
        EXPECT_TRUE(b.pending(c.groups[i])) << c.what << " " << i;
      } else {
        EXPECT_EQ(b.lines(1000), (std::vector<std::string>{kFailed, ""})) << c.what << " " << i;
      }
    }
  }
}

// How a test ends, by what its probe does. Every row ends the test: the
// answer, then no group, entry or test process left.
struct EndCase {
  const char* what;
  uint32_t type;  // of the profile
  enum { kFragment, kScriptText, kSilent, kNone } how;
  Report report;
  bool web;
  std::vector<std::string> lines;  // a command-line test's
  int extended;                    // a web test's smf_ok_extended
  bool late;                       // answered only when the deadline passed
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.what; }

class TestEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(TestEnds, TheOperatorIsAnsweredAndTheGroupGoes) {
  const EndCase& c = GetParam();
  TestBoard b;
  const char* name = c.how == EndCase::kNone ? "none" : "p";
  if (c.how != EndCase::kNone) {
    ASSERT_EQ(b.profile("p", c.type), 0u);
  }
  const uint32_t sg = b.nextId();
  const uint64_t asked = get_milliseconds();
  uint32_t request = b.ask(name, c.web);
  PROCESS probe = probeOf(b, sg, c.type);
  if (c.how == EndCase::kFragment) {
    ASSERT_NE(probe, 0u);
    b.report(probe, c.report, sg);
  } else if (c.how == EndCase::kScriptText) {
    ASSERT_NE(probe, 0u);
    b.tell(probe, shcstub::kReportScript, sg);
  } else if (c.how == EndCase::kSilent) {
    ASSERT_NE(probe, 0u);
    // Not before the probe had its interval.
    EXPECT_FALSE(c.web ? b.app.answer(request, kIntervalMs - 100).has_value()
                       : b.app.take_push(kIntervalMs - 100).has_value());
  }
  if (c.web) {
    auto a = b.app.answer(request, 2 * kDeadlineMs);
    ASSERT_TRUE(a && a->find(0x104) && a->find(0x105));
    EXPECT_EQ(a->find(0x104)->value, text(c.lines.back()));
    EXPECT_EQ(static_cast<int>(wire::get32(a->find(0x105)->value.data(), 0)), c.extended);
  } else {
    EXPECT_EQ(b.lines(2 * kDeadlineMs), c.lines);
  }
  const uint64_t took = get_milliseconds() - asked;
  if (c.late)
    EXPECT_GE(took, kDeadlineMs - 1000);
  else
    EXPECT_LT(took, 1000u);
  b.k.run_for(100);
  EXPECT_FALSE(b.pending(sg));
  EXPECT_FALSE(b.filed(sg));
  EXPECT_TRUE(b.entry(sg).empty());
  if (probe) {
    EXPECT_FALSE(b.alive(probe));
  }
}

const Report kGood{SHC_TYPE_TCP, 1, 2, 0}, kBad{SHC_TYPE_TCP, 1, 0, 0};
// Of the stand-in that reports only when told.
const Report kGoodHttp{SHC_TYPE_HTTP, 1, 2, 0}, kBadHttp{SHC_TYPE_HTTP, 1, 0, 0};
INSTANTIATE_TEST_SUITE_P(
    Table, TestEnds,
    ::testing::Values(
        EndCase{"a good report", SHC_TYPE_TCP, EndCase::kFragment, kGood, false, {kPassed}, 0, false},
        EndCase{"a bad report", SHC_TYPE_TCP, EndCase::kFragment, kBad, false, {kFailed, ""}, 0, false},
        EndCase{"a good report, web", SHC_TYPE_TCP, EndCase::kFragment, kGood, true, {""}, 0, false},
        EndCase{"a script that ran out of time", SHC_TYPE_SCRIPT, EndCase::kFragment, {SHC_TYPE_SCRIPT, 1, 0, -2},
                false, {kFailed, kTimeout}, 0, false},
        EndCase{"a script's exit code", SHC_TYPE_SCRIPT, EndCase::kFragment, {SHC_TYPE_SCRIPT, 1, 0, 3}, false,
                {kFailed, "Health check test failed with exit code 3\n"}, 0, false},
        EndCase{"a script's error text", SHC_TYPE_SCRIPT, EndCase::kScriptText, {}, false,
                {kFailed, "script failed"}, 0, false},
        EndCase{"none", 0, EndCase::kNone, {}, false, {kFailed, "Health check profile none is not polled\n"}, 0,
                false},
        EndCase{"none, web", 0, EndCase::kNone, {}, true, {"Health check profile none is not polled\n"}, 46, false},
        // The HTTP probe's stand-in reports only when told.
        EndCase{"a silent probe", SHC_TYPE_HTTP, EndCase::kSilent, {}, false, {kFailed, kTimeout}, 0, true},
        EndCase{"a silent probe, web", SHC_TYPE_HTTP, EndCase::kSilent, {}, true, {kTimeout}, 46, true},
        EndCase{"a report of two entries, ignored", SHC_TYPE_HTTP, EndCase::kFragment, {SHC_TYPE_HTTP, 2, 2, 0},
                false, {kFailed, kTimeout}, 0, true}));

// Reports that end no test: the test stays pending and its probe runs, an
// ordinary group stays filed; the test's own probe's report then ends it.
TEST(ProfileTest, AReportThatDoesNotReadOrIsNotTheTestProbesEndsNothing) {
  TestBoard b;
  ASSERT_EQ(b.profile("p", SHC_TYPE_HTTP), 0u);
  ASSERT_TRUE(lbGroup(b, 5, "p", {1}));
  PROCESS ordinary = probeOf(b, 5, SHC_TYPE_HTTP);
  ASSERT_NE(ordinary, 0u);
  const uint32_t sg = b.nextId();
  b.ask("p");
  PROCESS probe = probeOf(b, sg, SHC_TYPE_HTTP);
  ASSERT_NE(probe, 0u);
  PROCESS stranger = current_process();
  struct Case {
    const char* what;
    std::function<void()> send;
  } cases[] = {
      {"from a process the group's entry does not hold", [&] { b.report(stranger, kGoodHttp, sg); }},
      {"from the probe of an ordinary group", [&] { b.report(ordinary, kGoodHttp, sg); }},
      {"too short for its entry", [&] { b.report(probe, Report{SHC_TYPE_HTTP, 1, 2, 0, 60}, sg); }},
      {"too short for its count", [&] { b.report(probe, Report{SHC_TYPE_HTTP, 1, 2, 0, 40}, sg); }},
      {"for an ordinary group", [&] { b.report(ordinary, kGoodHttp, 5); }},
      {"a script text for an ordinary group", [&] { b.scriptText(ordinary, 5, 268); }},
      {"a script text shorter than its group word", [&] { b.scriptText(probe, sg, 10); }},
      {"a deadline another process sends", [&] {
         SIGNAL* s = alloc(64, 3076);
         memset(bytes(s) + 4, 0, 60);
         wire::put32(s, 44, sg);
         send(&s, b.realmMaster());
         b.k.run_for(50);
       }},
  };
  for (const Case& c : cases) {
    c.send();
    EXPECT_FALSE(b.app.take_push(100).has_value()) << c.what;
    EXPECT_TRUE(b.pending(sg)) << c.what;
    EXPECT_TRUE(b.alive(probe)) << c.what;
    EXPECT_TRUE(b.filed(5)) << c.what;
    EXPECT_TRUE(b.alive(ordinary)) << c.what;
  }
  b.report(probe, kGoodHttp, sg);
  EXPECT_EQ(b.lines(1000), (std::vector<std::string>{kPassed}));
}

// Two pending tests of one type and vRouter share the test process: the
// first test's end leaves it to the second, whose end takes it down.
TEST(ProfileTest, ASharedTestProcessEndsOnlyWithTheLastTestItServes) {
  TestBoard b;
  ASSERT_EQ(b.profile("p", SHC_TYPE_HTTP), 0u);
  const uint32_t first = b.nextId();
  b.ask("p", false, "vs1:vr3");
  // An operator's conversation holds one test at a time: the second is another's.
  b.ask("p", false, "vs1:vr3", &b.other);
  const uint32_t second = first + 1;
  PROCESS shared = probeOf(b, first, SHC_TYPE_HTTP);
  ASSERT_NE(shared, 0u);
  ASSERT_EQ(probeOf(b, second, SHC_TYPE_HTTP), shared);
  char name[64] = {};
  get_proc_name(shared, name, sizeof name);
  EXPECT_STREQ(name, "shcHttp.test.3");
  b.report(shared, kGoodHttp, first);
  EXPECT_EQ(b.lines(1000), (std::vector<std::string>{kPassed}));
  b.k.run_for(100);
  EXPECT_FALSE(b.filed(first));
  EXPECT_TRUE(b.alive(shared));
  EXPECT_TRUE(b.pending(second));
  b.report(shared, kBadHttp, second);
  EXPECT_EQ(b.lines(1000, &b.other), (std::vector<std::string>{kFailed, ""}));
  b.k.run_for(100);
  EXPECT_FALSE(b.filed(second));
  EXPECT_FALSE(b.alive(shared));
}

TEST(ProfileTest, ATestsVrouterNameGivesItsGroupsVrouter) {
  struct Case {
    const char* name;
    uint8_t vRouter;
  } cases[] = {{"", 1}, {"vs1:vr2", 2}, {"vr7", 7}, {"12", 12}, {"vs1:vr254", 254},
               {"vs1:vr0", 0}, {"vs1:vr255", 0}, {"vs1:", 0}, {"vs1:default", 0}, {"vs1:vr2x", 0}};
  for (const Case& c : cases) EXPECT_EQ(shcTestVrouter(c.name), c.vRouter) << c.name;
  TestBoard b;
  ASSERT_EQ(b.profile("p", SHC_TYPE_TCP), 0u);
  const uint32_t sg = b.nextId();
  b.ask("p", false, "vs1:default");
  EXPECT_EQ(b.lines(1000), (std::vector<std::string>{kFailed, "vRouter does not exist.\n"}));
  b.ask("p", false, "vs1:vr9");
  uint8_t realm = 0;
  b.run([&](ShcRealmMaster& rm) {
    if (const ShcProbeProcessListEntry* e = rm.probes().LookupProbeListEntry(sg + 1)) realm = e->realm;
  });
  EXPECT_EQ(realm, 9u);
}

}  // namespace
