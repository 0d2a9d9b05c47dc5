// The health-check process tree under supervision, on the booted module: the
// slot master re-creates a dead realm master, the realm master a dead results
// process or probe (with its companions), and each end travels down the tree.
#include <gtest/gtest.h>

#include <algorithm>

#include "ombrel/schema/shc_tables.h"
#include "rm_board.h"
#include "utils/oshelp.h"
#include "shcrm/signals.h"

namespace {

using namespace rmtest;

TEST(RmTree, TheSlotMasterCreatesTheRealmMasterWhichCreatesItsResultsProcessAndHoldsNone) {
  RmBoard b;
  ASSERT_TRUE(b.alive(b.ombrel));
  PROCESS rm = b.realmMaster();
  ASSERT_TRUE(b.alive(rm));
  PROCESS results = b.pid_of("shcDatabase.1");
  ASSERT_TRUE(b.alive(results));
  bool none = false;
  PROCESS known = 0;
  ASSERT_TRUE(b.run([&](ShcRealmMaster& m) {
    none = m.profiles() && m.profiles()->SearchForProfile(nullptr, "none") &&
           m.profiles()->SearchForProfile(nullptr, "none")->type() == SHC_TYPE_NONE;
    known = m.resultsPid();
  }));
  EXPECT_TRUE(none);
  EXPECT_EQ(known, results);
  // The results process watches its realm master and was told who it is before it ran.
  auto kept = b.kept(results);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->realmMasterAtStart, rm);
  // The replay's end is the agent's replay-done event, naming the slot master.
  EXPECT_EQ(b.replaysDone(), 1u);
  EXPECT_EQ(b.events(0x2B0000), 1u);
}

TEST(RmTree, ARealmMasterThatDiesIsCreatedAgainEachTime) {
  RmBoard b;
  std::vector<PROCESS> seen{b.realmMaster()};
  for (int i = 0; i < 3; ++i) {
    PROCESS old = seen.back();
    PROCESS results = b.pid_of("shcDatabase.1");
    b.crash(old);
    b.k.run_for(500);
    PROCESS now = b.realmMaster();
    ASSERT_TRUE(b.alive(now)) << i;
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), now) == seen.end()) << i;
    seen.push_back(now);
    // The old one's results process ended itself; the new one has its own.
    EXPECT_FALSE(b.alive(results));
    EXPECT_TRUE(b.alive(b.pid_of("shcDatabase.1")));
  }
  EXPECT_EQ(b.events(0x2B0000), 4u);
}

TEST(RmTree, TheSlotMastersDeathEndsTheRealmMasterAndEveryChild) {
  RmBoard b;
  PROCESS rm = b.realmMaster(), results = b.pid_of("shcDatabase.1");
  auto tcp = b.create(SHC_TYPE_TCP, 5, 7);
  auto icmp = b.create(SHC_TYPE_ICMP, 6, 7);
  ASSERT_EQ(tcp.size(), 1u);
  ASSERT_EQ(icmp.size(), 2u);
  b.crash(b.ombrel);
  b.k.run_for(500);
  EXPECT_FALSE(b.alive(rm));
  EXPECT_FALSE(b.alive(results));
  EXPECT_FALSE(b.alive(tcp[0].pid));
  EXPECT_FALSE(b.alive(icmp[0].pid));
  EXPECT_FALSE(b.alive(icmp[1].pid));
}

TEST(RmTree, TheResultsProcessIsCreatedAgainAndTheNextProbeReportReachesTheNewOne) {
  RmBoard b;
  auto shared = b.create(SHC_TYPE_TCP, 5, 7);
  b.create(SHC_TYPE_TCP, 6, 7);
  auto own = b.create(SHC_TYPE_HTTP, 8, 7);
  ASSERT_EQ(shared.size(), 1u);
  ASSERT_EQ(own.size(), 1u);
  PROCESS old = b.pid_of("shcDatabase.1");
  b.crash(old);
  b.k.run_for(100);
  PROCESS now = b.pid_of("shcDatabase.1");
  ASSERT_TRUE(b.alive(now));
  ASSERT_NE(now, old);
  PROCESS known = 0;
  b.run([&](ShcRealmMaster& m) { known = m.resultsPid(); });
  EXPECT_EQ(known, now);
  for (PROCESS probe : {shared[0].pid, own[0].pid}) {
    b.tell(probe, shcstub::kReport, 5);
    auto kept = b.kept(now);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->lastNo, shcrm::kProbeResults);
    EXPECT_EQ(b.kept(probe)->resultsNow, now);
  }
  EXPECT_EQ(b.kept(now)->count, 2u);
  auto ev = b.debugEvents();
  EXPECT_NE(std::find(ev.begin(), ev.end(), "ShcRealmMaster:HandleSignal: restarting Database process."), ev.end());
}

// A probe's death: which processes the group's entry holds afterwards.
struct DeathCase {
  const char* what;
  uint32_t type;
  bool receiveDies;  // for the ICMP pair: the receive process dies, else the sender
  bool otherGroupShares;
  const char* detected;
};

void PrintTo(const DeathCase& c, std::ostream* os) { *os << c.what; }

class ProbeDeath : public ::testing::TestWithParam<DeathCase> {};

TEST_P(ProbeDeath, TheProbeIsCreatedAgainWithItsCompanions) {
  const DeathCase& c = GetParam();
  RmBoard b;
  auto before = b.create(c.type, 5, 7);
  std::vector<ShcProbeProcess> other;
  if (c.otherGroupShares) other = b.create(c.type, 6, 7);
  ASSERT_FALSE(before.empty());
  PROCESS dead = before[c.receiveDies && before.size() > 1 ? 1 : 0].pid;
  b.crash(dead);
  b.k.run_for(100);
  auto after = b.entry(5);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].type, before[i].type);
    EXPECT_TRUE(b.alive(after[i].pid)) << i;
    if (before[i].pid == dead) {
      EXPECT_NE(after[i].pid, dead);
    }
  }
  if (before.size() == 2) {
    // The other half goes with the dead one unless another group still uses it.
    PROCESS half = before[c.receiveDies ? 0 : 1].pid;
    PROCESS halfNow = after[c.receiveDies ? 0 : 1].pid;
    EXPECT_EQ(b.alive(half), c.otherGroupShares);
    EXPECT_EQ(halfNow == half, c.otherGroupShares);
    // The sender knows its receive process before it runs.
    EXPECT_EQ(b.kept(after[0].pid)->l3ReceiveAtStart, c.otherGroupShares ? before[1].pid : after[1].pid);
  }
  auto ev = b.debugEvents();
  EXPECT_NE(std::find(ev.begin(), ev.end(), std::string(c.detected)), ev.end());
}

INSTANTIATE_TEST_SUITE_P(
    Types, ProbeDeath,
    ::testing::Values(
        DeathCase{"Tcp", SHC_TYPE_TCP, false, false, "ShcRealmMaster:HandleSignal: detected TCP health check death."},
        DeathCase{"Ldap3", SHC_TYPE_LDAP3, false, false, "ShcRealmMaster:HandleSignal: detected LDAP health check death"},
        DeathCase{"IcmpSender", SHC_TYPE_ICMP, false, false,
                  "ShcRealmMaster:HandleSignal: detected ICMP health check death."},
        DeathCase{"IcmpReceive", SHC_TYPE_ICMP, true, false,
                  "ShcRealmMaster:HandleSignal: detected ICMP (Receive) health check death."},
        DeathCase{"IcmpReceiveSharedWithAnotherGroup", SHC_TYPE_ICMP, true, true,
                  "ShcRealmMaster:HandleSignal: detected ICMP (Receive) health check death."}),
    [](const ::testing::TestParamInfo<DeathCase>& i) { return std::string(i.param.what); });

TEST(RmTree, ABadServerReportAndForgedDeathNoticesChangeNothing) {
  RmBoard b;
  auto tcp = b.create(SHC_TYPE_TCP, 5, 7);
  ASSERT_EQ(tcp.size(), 1u);
  PROCESS rm = b.realmMaster(), results = b.pid_of("shcDatabase.1");
  // 3077 from the ICMP receive process is taken and freed; death notices from
  // live processes (the probe's own, the results process's) are no deaths.
  const std::pair<SIGSELECT, PROCESS> notices[] = {{shcrm::kBadServerInfo, b.pid_of("lbCtl.1")},
                                                    {SIGSELECT{3081}, tcp[0].pid},
                                                    {shcrm::kResultsDeath, results},
                                                    {shcrm::kSlotMasterDeath, b.ombrel}};
  for (const auto& [no, from] : notices) {
    SIGNAL* s = alloc(no == shcrm::kBadServerInfo ? 44 : 12, no);
    wire::put32(s, 4, 5);
    wire::put8(s, 8, 7);
    send_w_s(&s, from, rm);
    b.k.run_for(50);
  }
  EXPECT_TRUE(b.alive(rm));
  EXPECT_EQ(b.pid_of("shcDatabase.1"), results);
  auto now = b.entry(5);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].pid, tcp[0].pid);
  EXPECT_TRUE(b.debugEvents().empty());
}

TEST(RmTree, ALoadBalancerRequestDuringTheReplayIsHandledBeforeItsEnd) {
  RmBoard b;
  // Without a broker the new realm master's replay cannot end.
  b.broker.kill();
  size_t doneBefore = b.replaysDone();
  b.crash(b.realmMaster());
  b.k.run_for(500);
  ASSERT_TRUE(b.alive(b.realmMaster()));
  peers::LbServiceGroup g;
  g.id = 5;
  g.name = "web";
  g.profile = "tcp80";
  g.vRouter = 7;
  g.services = {{1, 0x0A000001, 1, 80, 7, "rs1", false}};
  ASSERT_TRUE(b.lb.createGroup(g));
  b.k.run_for(100);
  uint32_t filed = 0;
  b.run([&](ShcRealmMaster& m) { filed = m.groups()->SearchForServiceGroup(5) ? 1 : 0; });
  EXPECT_EQ(filed, 1u);
  EXPECT_EQ(b.replaysDone(), doneBefore);
  b.broker.restart();
  b.k.run_for(5000);
  EXPECT_EQ(b.replaysDone(), doneBefore + 1);
}

TEST(RmTree, AProbeOfAGroupDeletedMeanwhileIsNotCreatedAgainAndItsCompanionGoes) {
  RmBoard b;
  auto icmp = b.create(SHC_TYPE_ICMP, 5, 7);
  ASSERT_EQ(icmp.size(), 2u);
  b.lb.deleteGroup(5);
  b.k.run_for(10);
  b.crash(icmp[0].pid);
  b.k.run_for(100);
  EXPECT_TRUE(b.entry(5).empty());
  EXPECT_FALSE(b.alive(icmp[1].pid));
  EXPECT_EQ(b.pid_of("shcLayerThree.x.7"), 0u);
  EXPECT_EQ(b.pid_of("shcLayerThreeRcv.x.7"), 0u);
}

TEST(RmTree, TheSlotMasterTakesNoDeathNoticeFromALiveRealmMaster) {
  RmBoard b;
  PROCESS rm = b.realmMaster();
  SIGNAL* s = alloc(4, shcrm::kRealmMasterDeath);
  send_w_s(&s, rm, b.ombrel);
  b.k.run_for(100);
  size_t masters = 0;
  for (const auto& p : b.k.processes()) masters += p.name == "shcRealmMaster.1";
  EXPECT_EQ(masters, 1u);
  EXPECT_EQ(b.realmMaster(), rm);
}

// The realm master's error handler: a non-fatal error is reported and the
// process goes on; a fatal one ends it, and the slot master creates it again.
TEST(RmTree, TheRealmMastersErrorHandlerReportsAndEndsItOnlyOnAFatalError) {
  RmBoard b;
  PROCESS rm = b.realmMaster();
  b.run([](ShcRealmMaster&) { error2(0x123, 0x45); });
  EXPECT_TRUE(b.alive(rm));
  EXPECT_NE(b.ring.text().find("shcRealmMaster: Non fatal error: user_called 0x00000001, ecode 0x00000123, extra "
                               "0x00000045.\n"),
            std::string::npos)
      << b.ring.text();
  SIGNAL* job = alloc(8, kJob);
  Job fatal = [](ShcRealmMaster&) { error2(0x80000123, 0x45); };
  wire::putptr(job, 4, &fatal);
  send(&job, rm);
  b.k.run_for(500);
  EXPECT_FALSE(b.alive(rm));
  EXPECT_NE(b.ring.text().find("shcRealmMaster: Can't fix this!\n"), std::string::npos) << b.ring.text();
  EXPECT_TRUE(b.alive(b.realmMaster()));
}

}  // namespace
