#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probe_host.h"

using namespace ose;
using namespace probehost;
namespace w = shcwire;

namespace {

// The results process as the probe sees it: it keeps the 3075 fragments and
// answers each 3114 with the 3115s its script gives (by default one that
// matches, carrying the time of the answer as the minimum activity).
struct Answer {
  int32_t tidDelta = 0, groupDelta = 0;
  int32_t activityOffset = 0;  // seconds relative to the time of the answer
  OSTIME delayMs = 0;
};
struct Peer {
  std::vector<std::vector<uint8_t>> fragments;
  std::vector<std::vector<uint8_t>> requests;
  std::vector<std::vector<Answer>> script;  // per request, in order; beyond it the default
  bool silent = false;
  PROCESS pid = 0;

  explicit Peer(ShcBoard& b) {
    pid = b.spawn("shcDatabase.1", [this] {
      for (;;) {
        SIGNAL* s = receive(nullptr);
        std::vector<uint8_t> bytes(ose::bytes(s), ose::bytes(s) + sigsize(&s));
        const PROCESS from = sender(&s);
        const SIGSELECT no = sig_no(s);
        free_buf(&s);
        if (no == w::kResults) fragments.push_back(bytes);
        if (no != w::kActivityRequest) continue;
        const size_t i = requests.size();
        requests.push_back(bytes);
        if (silent) continue;
        const std::vector<Answer> answers = i < script.size() ? script[i] : std::vector<Answer>{Answer{}};
        for (const Answer& a : answers) {
          if (a.delayMs) delay(a.delayMs);
          SIGNAL* r = alloc(w::kReportSize, w::kActivityReport);
          memset(ose::bytes(r) + 4, 0, w::kReportSize - 4);
          wire::put32(r, w::kTransaction, wire::get32(bytes.data(), w::kTransaction) + a.tidDelta);
          wire::put32(r, w::kActGroup, wire::get32(bytes.data(), w::kActGroup) + a.groupDelta);
          wire::put32(r, w::kRepMinActivity, calendar_seconds() + a.activityOffset);
          send(&r, from);
        }
      }
    });
  }
};

uint32_t word(const std::vector<uint8_t>& b, uint32_t at) { return wire::get32(b.data(), at); }

// A group of `n` targets (servers 10.0.x.y, port 80 + i) of profile p.
void group(HostProbe& p, uint32_t g, uint32_t n, const R& prof) {
  p.AddServerHealthCheckRecord(&prof);
  for (uint32_t i = 0; i < n; ++i) p.InitializeTarget(0x0A000000 + i, g, static_cast<uint16_t>(80 + i));
  ShcProbeTargetMasterListEntry* e = p.LookupProbeTargetMasterListEntry(g);
  if (!e) e = p.AddProbeTargetMasterListEntry(g);
  memcpy(e->profileName, prof.name(), strlen(prof.name()) + 1);
  e->profile = p.LookupServerHealthCheckRecord(prof.name());
}

void setAll(HostProbe& p, uint32_t g, uint32_t status) {
  for (ShcProbeTarget* t = p.LookupProbeTargetMasterListEntry(g)->shcProbeTargetListHead; t; t = t->next) {
    t->status = status;
    t->latency = 1234;
    t->issueTime = 777;
  }
}

TEST(ProbeResults, FragmentsOf250EntriesInTargetOrder) {
  struct Case {
    uint32_t targets;
    std::vector<uint32_t> counts;  // entries of each fragment
  };
  const Case cases[] = {{251, {250, 1}}, {250, {250}}, {1, {1}}, {0, {}}, {501, {250, 250, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.targets);
    ShcBoard b;
    Peer peer(b);
    Host h(b, SHC_TYPE_TCP, peer.pid);
    uint32_t lastPoll = 0;
    bool reset = true;
    h.job([&](HostProbe& p) {
      group(p, 9, c.targets, profile("t", SHC_TYPE_TCP, 5));
      if (c.targets) setAll(p, 9, 2);
      p.GatherProbeData(9);
      const ShcProbeTargetMasterListEntry* e = p.LookupProbeTargetMasterListEntry(9);
      lastPoll = e->lastPoll;
      for (const ShcProbeTarget* t = e->shcProbeTargetListHead; t; t = t->next) reset &= !t->status && !t->latency;
    });
    EXPECT_EQ(lastPoll, 11u);
    EXPECT_TRUE(reset);
    ASSERT_EQ(peer.fragments.size(), c.counts.size());
    uint32_t next = 0;
    for (size_t f = 0; f < c.counts.size(); ++f) {
      const std::vector<uint8_t>& m = peer.fragments[f];
      ASSERT_EQ(m.size(), w::kResultsSize);
      EXPECT_EQ(word(m, w::kResType), SHC_TYPE_TCP);
      EXPECT_EQ(word(m, w::kResPid), h.pid);
      EXPECT_EQ(word(m, w::kResGroup), 9u);
      EXPECT_EQ(word(m, w::kResFragment), f + 1);
      EXPECT_EQ(word(m, w::kResFragments), c.counts.size());
      ASSERT_EQ(word(m, w::kResCount), c.counts[f]);
      for (uint32_t i = 0; i < c.counts[f]; ++i, ++next) {
        const uint32_t at = w::kResEntries + w::kEntrySize * i;
        EXPECT_EQ(word(m, at + w::entry::kServer), 0x0A000000 + next);
        EXPECT_EQ(word(m, at + w::entry::kPort), 80 + next);
        EXPECT_EQ(word(m, at + w::entry::kLatency), 1234u);
        EXPECT_EQ(word(m, at + w::entry::kStatus), 2u);
        EXPECT_EQ(word(m, at + w::entry::kIssueTime), 777u);
      }
      // Beyond the count, and the room of one further entry, stay 0.
      for (uint32_t at = w::kResEntries + w::kEntrySize * c.counts[f]; at < w::kResultsSize; ++at)
        ASSERT_EQ(m[at], 0) << at;
    }
  }
}

// The script status of the entries, and the last poll each report leaves.
TEST(ProbeResults, ScriptStatusAndLastPollByProfileAndReport) {
  struct Case {
    const char* what;
    uint32_t type;
    uint32_t status;
    bool passive;
    uint32_t entryStatus, scriptStatus, lastPoll;
  };
  const Case cases[] = {
      {"ICMP", SHC_TYPE_ICMP, 2, false, 2, 0xFFFFFFFF, 11},
      {"TCP not good", SHC_TYPE_TCP, 0, false, 0, 0xFFFFFFFF, 22},
      {"script", SHC_TYPE_SCRIPT, 2, false, 2, 3, 11},
      {"passive", SHC_TYPE_SCRIPT, 0, true, 104, 0, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShcBoard b;
    Peer peer(b);
    Host h(b, c.type, peer.pid);
    uint32_t lastPoll = 0, now = 0;
    h.job([&](HostProbe& p) {
      group(p, 4, 2, profile("s", c.type, 5));
      setAll(p, 4, c.status);
      for (ShcProbeTarget* t = p.LookupProbeTargetMasterListEntry(4)->shcProbeTargetListHead; t; t = t->next)
        t->scriptStatus = 3;
      now = calendar_seconds();
      if (c.passive)
        p.RunPassiveProbe(4);
      else
        p.GatherProbeData(4);
      lastPoll = p.LookupProbeTargetMasterListEntry(4)->lastPoll;
    });
    EXPECT_EQ(lastPoll, c.lastPoll);
    ASSERT_EQ(peer.fragments.size(), 1u);
    for (uint32_t i = 0; i < 2; ++i) {
      const uint32_t at = w::kResEntries + w::kEntrySize * i;
      EXPECT_EQ(word(peer.fragments[0], at + w::entry::kStatus), c.entryStatus);
      EXPECT_EQ(word(peer.fragments[0], at + w::entry::kScriptStatus), c.scriptStatus);
      EXPECT_EQ(word(peer.fragments[0], at + w::entry::kLatency), c.passive ? 0u : 1234u);
      EXPECT_EQ(word(peer.fragments[0], at + w::entry::kIssueTime), c.passive ? now : 777u);
    }
  }
}

// A profile with passive probing on: 2 in a row at most, after 2 active cycles.
R passiveProfile(uint32_t most = 2) {
  R r = profile("pp", SHC_TYPE_TCP, 5);
  r.setWord(R::kPassiveSuccessiveCount, most);
  r.setWord(R::kPassiveMinPollCycles, 2);
  r.setWord(R::kPassiveActivityThreshold, 15);
  r.setWord(R::kPassiveUpdateTolerance, 10);
  r.setWord(R::kPassiveInterProcessTimeout, 50);
  return r;
}

// One cycle as a probe class runs it: passive when allowed, else active with
// every target good.
char cycle(HostProbe& p, uint32_t g) {
  if (p.CheckForPassiveProbe(g, 1)) {
    p.RunPassiveProbe(g);
    return 'P';
  }
  setAll(p, g, 2);
  p.GatherProbeData(g);
  return 'A';
}

TEST(ProbePassive, ActiveUntilTheMinimumThenAtMostTheSuccessiveCountInARow) {
  ShcBoard b;
  Peer peer(b);
  Host h(b, SHC_TYPE_TCP, peer.pid);
  std::string cycles;
  h.job([&](HostProbe& p) {
    group(p, 3, 2, passiveProfile());
    for (int i = 0; i < 9; ++i) {
      cycles += cycle(p, 3);
      delay(5000);
    }
  }, 60000);
  EXPECT_EQ(cycles, "AAPPAPPAP");
  // The activity report is asked for when the last one is older than the
  // tolerance: every passive decision here, 5 s apart, and after each active one.
  ASSERT_FALSE(peer.requests.empty());
  const std::vector<uint8_t>& first = peer.requests.front();
  EXPECT_EQ(first.size(), w::kRequestSize);
  EXPECT_EQ(word(first, w::kTransaction), 1u);
  EXPECT_EQ(word(first, w::kActGroup), 3u);
  EXPECT_EQ(word(first, w::kReqFailed), 0u);
}

// The rules of the decision, one case each, after the warm-up is done.
TEST(ProbePassive, TheRulesOfTheDecision) {
  struct Case {
    const char* what;
    bool profile = true;
    uint32_t most = 2, activeCycles = 2, successive = 0, lastPoll = 11;
    int32_t updateAgo = -1;  // seconds since the last report, -1 none, < -1 in the future
    std::vector<Answer> answers{Answer{}};
    bool silent = false;
    uint32_t decision;
    size_t requests;
    uint32_t failed = 0;
  };
  std::vector<Case> cases;
  auto add = [&](Case c) { cases.push_back(c); };
  add({.what = "all met", .decision = 1, .requests = 1});
  add({.what = "no profile", .profile = false, .decision = 0, .requests = 0});
  add({.what = "disabled", .most = 0, .decision = 0, .requests = 0});
  add({.what = "minimum not met", .activeCycles = 1, .decision = 0, .requests = 0});
  add({.what = "too many in a row", .successive = 2, .decision = 0, .requests = 0});
  add({.what = "last poll not good", .lastPoll = 22, .decision = 0, .requests = 0});
  add({.what = "last poll passive", .lastPoll = 33, .decision = 1, .requests = 1});
  add({.what = "fresh information needs no request", .updateAgo = 10, .answers = {}, .decision = 0, .requests = 0});
  add({.what = "activity plus threshold equal to now passes",
       .answers = {Answer{.activityOffset = -15}}, .decision = 1, .requests = 1});
  add({.what = "activity plus threshold before now", .answers = {Answer{.activityOffset = -16}}, .decision = 0,
       .requests = 1});
  add({.what = "no answer", .silent = true, .decision = 0, .requests = 1, .failed = 1});
  add({.what = "another transaction is applied and the wait goes on",
       .answers = {Answer{.tidDelta = -1, .activityOffset = -100}, Answer{.delayMs = 30}}, .decision = 1,
       .requests = 1});
  add({.what = "another group's same transaction is no answer",
       .answers = {Answer{.groupDelta = 1}, Answer{.delayMs = 30}}, .decision = 1, .requests = 1});
  add({.what = "only another transaction", .answers = {Answer{.tidDelta = 5}}, .decision = 1, .requests = 1,
       .failed = 1});
  add({.what = "an update time in the future is cleared", .updateAgo = -100, .silent = true, .decision = 0,
       .requests = 1, .failed = 1});
  add({.what = "an answer in a later second counts from its arrival",
       .answers = {Answer{.delayMs = 40}}, .decision = 1, .requests = 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShcBoard b;
    Peer peer(b);
    peer.script = {c.answers};
    peer.silent = c.silent;
    Host h(b, SHC_TYPE_TCP, peer.pid);
    uint32_t decision = 9, failed = 9, updateTime = 0, now = 0, minActivity = 0;
    h.job([&](HostProbe& p) {
      group(p, 3, 1, passiveProfile(c.most));
      ShcProbeTargetMasterListEntry* e = p.LookupProbeTargetMasterListEntry(3);
      if (!c.profile) e->profile = nullptr;
      e->activeCycles = c.activeCycles;
      e->successivePassiveCycles = c.successive;
      e->lastPoll = c.lastPoll;
      // Decisions begin 980 ms into a second, so an answer 40 ms later
      // arrives in the next one.
      delay(980);
      now = calendar_seconds();
      if (c.updateAgo != -1) e->activityUpdateTime = now - static_cast<uint32_t>(c.updateAgo);
      if (c.updateAgo >= 0) e->minimumActivityTime = now - 16;
      decision = p.CheckForPassiveProbe(3, 0);
      failed = e->failedActivityUpdates;
      updateTime = e->activityUpdateTime;
      minActivity = e->minimumActivityTime;
    }, 5000);
    EXPECT_EQ(decision, c.decision);
    EXPECT_EQ(peer.requests.size(), c.requests);
    EXPECT_EQ(failed, c.failed);
    if (c.updateAgo < -1) {
      EXPECT_EQ(updateTime, 0u);
    }
    // What the last applied answer said, when one was applied.
    if (c.requests && !c.silent && !c.answers.empty()) {
      EXPECT_GE(updateTime, now);
      EXPECT_EQ(minActivity, updateTime + c.answers.back().activityOffset);
    }
  }
}

TEST(ProbePassive, AnActivityReportIsReadWithinItsSize) {
  ShcBoard b;
  Host h(b);
  uint32_t applied[3] = {9, 9, 9}, minActivity = 0;
  h.job([&](HostProbe& p) {
    group(p, 3, 1, passiveProfile());
    for (int i = 0; i < 3; ++i) {
      const uint32_t size = i == 0 ? 19 : 20;
      SIGNAL* r = alloc(size, w::kActivityReport);
      memset(ose::bytes(r) + 4, 0, size - 4);
      if (size >= 16) wire::put32(r, w::kActGroup, i == 1 ? 4 : 3);
      if (size >= 20) wire::put32(r, w::kRepMinActivity, 1234);
      applied[i] = p.shc_HandleActivityUpdateReport(r);
      free_buf(&r);
    }
    minActivity = p.LookupProbeTargetMasterListEntry(3)->minimumActivityTime;
  });
  // Too short; another group the process does not have; its own.
  EXPECT_EQ(applied[0], 0u);
  EXPECT_EQ(applied[1], 0u);
  EXPECT_EQ(applied[2], 1u);
  EXPECT_EQ(minActivity, 1234u);
}

}  // namespace
