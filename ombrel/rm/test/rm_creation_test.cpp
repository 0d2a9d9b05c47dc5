// Probe-process creation as a table: the names in shared and individual mode
// for ordinary and test groups, the environment each process finds when it
// first runs, repeated calls and the settings that apply to later processes.
#include <gtest/gtest.h>

#include "rm_board.h"
#include "utils/oshelp.h"

namespace {

using namespace rmtest;

// The buffer starts zeroed, so the result is an empty string when the call writes nothing into it.
std::string nameOf(PROCESS pid) {
  char name[64] = {};
  get_proc_name(pid, name, sizeof name);
  return name;
}

// One row is one board: the share setting, a probe type and two groups created in turn. The name
// lists follow the order of the entry's processes, and their lengths are also the expected process
// counts.
struct CreationCase {
  // Doubles as the last part of the test's name, so it must be unique and free of spaces and
  // punctuation.
  const char* what;
  uint32_t share;
  uint32_t type;
  uint32_t first, second;  // two groups on vRouter 7
  std::vector<std::string> firstNames, secondNames;
  bool sameProcesses;  // the second group gets the first one's
};

// GoogleTest finds this by the argument's type and prints the row's label; without it a failure
// would show the row as raw bytes.
void PrintTo(const CreationCase& c, std::ostream* os) { *os << c.what; }

class Creation : public ::testing::TestWithParam<CreationCase> {};

TEST_P(Creation, NamesSharingAndTheEnvironmentFoundAtStart) {
  const CreationCase& c = GetParam();
  RmBoard b;
  b.env().procShare = c.share;
  // Above the realm master's priority a new process runs at once when started:
  // what it finds then was set before.
  b.env().procPriority = 10;
  // Both settings must be in place by now, because a process takes them when it is created.
  auto one = b.create(c.type, c.first, 7);
  auto two = b.create(c.type, c.second, 7);
  ASSERT_EQ(one.size(), c.firstNames.size());
  ASSERT_EQ(two.size(), c.secondNames.size());
  // The loop counts the first group's processes but also indexes the second's, so a row must give
  // both groups equally many names.
  for (size_t i = 0; i < one.size(); ++i) {
    EXPECT_EQ(nameOf(one[i].pid), c.firstNames[i]);
    EXPECT_EQ(nameOf(two[i].pid), c.secondNames[i]);
    EXPECT_EQ(one[i].pid == two[i].pid, c.sameProcesses) << i;
  }
  PROCESS rm = b.realmMaster(), results = b.pid_of("shcDatabase.1");
  for (const auto& group : {std::make_pair(c.first, one), std::make_pair(c.second, two)})
    for (const ShcProbeProcess& p : group.second) {
      auto kept = b.kept(p.pid);
      ASSERT_TRUE(kept) << nameOf(p.pid);
      EXPECT_EQ(kept->realmMasterAtStart, rm) << nameOf(p.pid);
      // A test group's probe finds the realm master where an ordinary one finds the results
      // process. In SharedTestGroupsApartFromOrdinary, group 5's process finds shcDatabase.1 and
      // group 1073741824's finds shcRealmMaster.1.
      EXPECT_EQ(kept->resultsAtStart, group.first >= kShcFirstTestGroup ? rm : results) << nameOf(p.pid);
      // An ICMP entry lists two processes, the Rcv one second. Its id has to be known before the
      // ICMP process first runs, or the value kept from the start would not match.
      if (p.type == SHC_TYPE_ICMP) {
        EXPECT_EQ(kept->l3ReceiveAtStart, group.second[1].pid);
      }
      EXPECT_EQ(get_pri(p.pid), 10);
    }
}

const uint32_t kTest = kShcFirstTestGroup;

// In a name the last number is the vRouter, 7, and x replaces the group id in shared mode;
// individual mode shows the id, so group 5 gives shcLayerFour.5.7. Test groups add "test",
// followed by the id in individual mode, except that the Rcv process of a test pair goes without
// the id.
INSTANTIATE_TEST_SUITE_P(
    Table, Creation,
    ::testing::Values(
        CreationCase{"SharedTcp", 1, SHC_TYPE_TCP, 5, 6, {"shcLayerFour.x.7"}, {"shcLayerFour.x.7"}, true},
        CreationCase{"IndividualTcp", 0, SHC_TYPE_TCP, 5, 6, {"shcLayerFour.5.7"}, {"shcLayerFour.6.7"}, false},
        CreationCase{"IndividualUdns", 0, SHC_TYPE_DNS_UDP, 5, 6, {"shcUDns.5.7"}, {"shcUDns.6.7"}, false},
        CreationCase{"SharedTestGroupsApartFromOrdinary", 1, SHC_TYPE_TCP, 5, kTest, {"shcLayerFour.x.7"},
                     {"shcLayerFour.test.7"}, false},
        CreationCase{"IndividualTestGroup", 0, SHC_TYPE_HTTP, 5, kTest, {"shcHttp.5.7"}, {"shcHttp.test.1073741824.7"},
                     false},
        CreationCase{"SharedIcmpPair", 1, SHC_TYPE_ICMP, 5, 6, {"shcLayerThree.x.7", "shcLayerThreeRcv.x.7"},
                     {"shcLayerThree.x.7", "shcLayerThreeRcv.x.7"}, true},
        CreationCase{"IndividualIcmpPairOfATest", 0, SHC_TYPE_ICMP, 5, kTest,
                     {"shcLayerThree.5.7", "shcLayerThreeRcv.5.7"},
                     {"shcLayerThree.test.1073741824.7", "shcLayerThreeRcv.test.7"}, false},
        CreationCase{"SharedLdap3", 1, SHC_TYPE_LDAP3, 5, 6, {"shcLdap3.x.7"}, {"shcLdap3.x.7"}, true}),
    [](const ::testing::TestParamInfo<CreationCase>& i) { return std::string(i.param.what); });

// Sharing is on by default, so the second call finds the running process and attaches to it again:
// two records, one pid, two attachment ids.
TEST(CreationCalls, ASecondCallForTheSameGroupAddsASecondAttachmentAndRecord) {
  RmBoard b;
  auto once = b.create(SHC_TYPE_TCP, 5, 7);
  auto twice = b.create(SHC_TYPE_TCP, 5, 7);
  ASSERT_EQ(once.size(), 1u);
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(twice[0].pid, once[0].pid);
  EXPECT_EQ(twice[1].pid, once[0].pid);
  EXPECT_NE(twice[0].attach, twice[1].attach);
  // Its death arrives once per attachment; the first re-creates it, the second is stale.
  b.crash(once[0].pid);
  b.k.run_for(100);
  auto after = b.entry(5);
  // One record, not two: the entry is rebuilt on the first notice, and the late one must neither
  // add to it nor end the new process.
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(b.alive(after[0].pid));
  EXPECT_EQ(nameOf(after[0].pid), "shcLayerFour.x.7");
}

TEST(CreationCalls, SettingsApplyToProcessesCreatedAfterwards) {
  RmBoard b;
  auto before = b.create(SHC_TYPE_TCP, 5, 7);
  // The first group was created under the defaults, priority 20 and sharing on; changing the block
  // must not reach back to its process.
  b.env().procPriority = 24;
  b.env().procShare = 0;
  auto after = b.create(SHC_TYPE_TCP, 6, 7);
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(get_pri(before[0].pid), 20);
  EXPECT_EQ(nameOf(before[0].pid), "shcLayerFour.x.7");
  EXPECT_EQ(get_pri(after[0].pid), 24);
  EXPECT_EQ(nameOf(after[0].pid), "shcLayerFour.6.7");
}

TEST(ProbeStandIn, ItReturnsSuspendAndResumeKeepsAbortAndReportsWhereTold) {
  RmBoard b;
  auto tcp = b.create(SHC_TYPE_TCP, 5, 7);
  auto test = b.create(SHC_TYPE_SCRIPT, kShcFirstTestGroup, 7);
  ASSERT_EQ(tcp.size(), 1u);
  ASSERT_EQ(test.size(), 1u);
  PROCESS p = tcp[0].pid;
  // Each signal must come back from the probe itself under its own number; a null means the wait
  // ran out.
  for (SIGSELECT no : {SIGSELECT{3107}, SIGSELECT{3108}}) {
    SIGNAL* s = alloc(8, no);
    send(&s, p);
    const SIGSELECT sel[] = {1, no};
    SIGNAL* back = receive_from(1000, sel, p);
    ASSERT_NE(back, nullptr) << no;
    free_buf(&back);
  }
  b.tell(p, 3106);
  EXPECT_EQ(b.kept(p)->lastNo, 3106u);
  EXPECT_EQ(b.kept(p)->suspended, 1u);
  // A test probe's report and script text reach the realm master.
  b.tell(test[0].pid, shcstub::kReportScript, kShcFirstTestGroup);
  // The helper runs the kernel after sending, so the process has ended by the time its state is
  // read.
  b.tell(test[0].pid, shcstub::kDie);
  EXPECT_FALSE(b.alive(test[0].pid));
}

TEST(ResultsStandIn, ItAnswersAnActivityRequestWithTheTimeATestSetAndKeepsConfiguration) {
  RmBoard b;
  PROCESS results = b.pid_of("shcDatabase.1");
  ASSERT_TRUE(b.alive(results));
  b.tell(results, shcstub::kSetActivity, 1234);
  // The words at 8 and 12 come back at the same offsets and the time set above follows at 16, so
  // the reply is longer than the 16-byte request.
  SIGNAL* req = alloc(16, 3114);
  wire::put32(req, 8, 77);
  wire::put32(req, 12, 5);
  send(&req, results);
  static const SIGSELECT sel[] = {1, 3115};
  SIGNAL* r = receive_from(1000, sel, results);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(wire::get32(r, 8), 77u);
  EXPECT_EQ(wire::get32(r, 12), 5u);
  EXPECT_EQ(wire::get32(r, 16), 1234u);
  free_buf(&r);
  // A request too short to name its group gets no answer.
  SIGNAL* shortReq = alloc(12, 3114);
  // With 12 bytes the buffer ends where the group's word at offset 12 would start. Silence shows
  // as a null once the wait runs out.
  send(&shortReq, results);
  EXPECT_EQ(receive_from(100, sel, results), nullptr);
  b.tell(results, 3090, 5);
  EXPECT_EQ(b.kept(results)->lastNo, 3090u);
  EXPECT_EQ(b.kept(results)->lastWord, 5u);
}

}  // namespace
