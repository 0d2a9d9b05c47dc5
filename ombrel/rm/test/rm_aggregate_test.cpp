// Probe creation for a profile as a table: ordinary profiles, aggregates of
// one type (one HTTP process) and of mixed types (each child its own), the
// list's first five names, absent children and the six-pair cap; the parse of
// a profile list and the completeness check of an aggregate.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/schema/shc_record.h"
#include "ombrel/schema/shc_tables.h"
#include "rm_board.h"
#include "shcrm/create_check.h"

namespace {

using namespace rmtest;
using R = HealthCheckConfigRecord;

R profile(const char* name, uint32_t type, const char* list = "") {
  R r;
  r.setText(R::kName, R::kNameSize, name);
  r.setWord(R::kType, type);
  r.setText(kShcProfileListAt, kShcProfileListSize, list);
  return r;
}

// The profiles every case may name.
struct Child {
  const char* name;
  uint32_t type;
  const char* list = "";
};
const std::vector<Child> kChildren = {
    {"h1", SHC_TYPE_HTTP}, {"h2", SHC_TYPE_HTTP}, {"h3", SHC_TYPE_HTTP}, {"h4", SHC_TYPE_HTTP},
    {"h5", SHC_TYPE_HTTP}, {"t1", SHC_TYPE_TCP},  {"-t1", SHC_TYPE_TCP}, {"f1", SHC_TYPE_FTP},
    {"f2", SHC_TYPE_FTP},  {"i1", SHC_TYPE_ICMP}, {"i2", SHC_TYPE_ICMP}, {"u1", SHC_TYPE_DNS_UDP},
    {"i3", SHC_TYPE_ICMP}, {"l1", SHC_TYPE_LDAP3}, {"n1", SHC_TYPE_LIST, "h1 h2"}, {"c1", SHC_TYPE_LIST, "agg h1"}};

std::string nameOf(PROCESS pid) {
  char name[64] = {};
  get_proc_name(pid, name, sizeof name);
  return name;
}

using Pairs = std::vector<std::pair<std::string, uint32_t>>;  // {process name, probe type}

struct AggregateCase {
  const char* what;
  uint32_t type;  // of the profile "agg"
  const char* list;
  Pairs pairs;  // none: no entry
  std::vector<std::string> names;
  uint32_t entryType;
  std::vector<std::string> noProcess;  // names no process may have
  uint32_t realm = 7;
};

void PrintTo(const AggregateCase& c, std::ostream* os) { *os << c.what; }

class RmAggregate : public ::testing::TestWithParam<AggregateCase> {};

TEST_P(RmAggregate, PairsNamesAndEntryTypeOfTheGroupsEntry) {
  const AggregateCase& c = GetParam();
  RmBoard b;
  bool entry = false;
  std::vector<std::pair<PROCESS, uint32_t>> pairs;
  std::vector<std::string> names;
  uint32_t entryType = 0, result = 0;
  ASSERT_TRUE(b.run([&](ShcRealmMaster& rm) {
    for (const Child& p : kChildren) rm.profiles()->AddHealthCheckListEntry(profile(p.name, p.type, p.list));
    rm.profiles()->AddHealthCheckListEntry(profile("agg", c.type, c.list));
    result = rm.CreateCheckForProfile(5, c.realm, rm.profiles()->SearchForProfile(nullptr, "agg"));
    ShcProbeProcessListEntry* e = rm.probes().LookupProbeListEntry(5);
    if (!(entry = e != nullptr)) return;
    entryType = e->entryType;
    for (const ShcProbePair& p : e->probes)
      if (p.pid) pairs.emplace_back(p.pid, p.type);
    for (const char* n : e->profileNames)
      if (n[0]) names.emplace_back(n);
  }));
  b.k.run_for(10);
  EXPECT_EQ(result, 1u);
  ASSERT_EQ(entry, !c.pairs.empty());
  Pairs got;
  for (const auto& [pid, type] : pairs) got.emplace_back(nameOf(pid), type);
  EXPECT_EQ(got, c.pairs);
  // A name stands for one process: the pairs of one name hold one id.
  for (size_t i = 0; i < pairs.size(); ++i)
    for (size_t j = 0; j < pairs.size(); ++j) {
      if (got[i].first == got[j].first) {
        EXPECT_EQ(pairs[i].first, pairs[j].first) << i << " " << j;
      }
    }
  EXPECT_EQ(names, c.names);
  if (entry) {
    EXPECT_EQ(entryType, c.entryType);
  }
  for (const std::string& n : c.noProcess) EXPECT_EQ(b.pid_of(n), 0u) << n;
}

const char* const kHttp = "shcHttp.x.7";
const char* const kTcp = "shcLayerFour.x.7";
const char* const kL3 = "shcLayerThree.x.7";
const char* const kL3Rcv = "shcLayerThreeRcv.x.7";

INSTANTIATE_TEST_SUITE_P(
    Table, RmAggregate,
    ::testing::Values(
        AggregateCase{"Tcp", SHC_TYPE_TCP, "", {{kTcp, 4}}, {"agg"}, 0, {}},
        AggregateCase{"IcmpGetsANamePerPair", SHC_TYPE_ICMP, "", {{kL3, 3}, {kL3Rcv, 1001}}, {"agg", "agg"}, 0, {}},
        AggregateCase{"TheVRouterIsTheRealmsLow8Bits", SHC_TYPE_TCP, "", {{kTcp, 4}}, {"agg"}, 0, {}, 0x107},
        AggregateCase{"ThreeHttpChildrenOneHttpProcess",
                      SHC_TYPE_LIST,
                      "h1 h2 h3",
                      {{kHttp, 5}, {kHttp, 7}, {kHttp, 7}, {kHttp, 7}},
                      {"agg", "h1", "h2", "h3"},
                      SHC_TYPE_LIST,
                      {}},
        AggregateCase{"HttpAndTcpEachItsOwn", SHC_TYPE_LIST, "h1 t1", {{kHttp, 5}, {kTcp, 4}}, {"h1", "t1"},
                      SHC_TYPE_LIST, {}},
        AggregateCase{"IcmpAndHttpThreePairs", SHC_TYPE_LIST, "i1 h1", {{kL3, 3}, {kL3Rcv, 1001}, {kHttp, 5}},
                      {"i1", "i1", "h1"}, SHC_TYPE_LIST, {}},
        AggregateCase{"MissingFirstChildTakenAsHttp", SHC_TYPE_LIST, "gone h1 h2", {{kHttp, 5}, {kHttp, 7}, {kHttp, 7}},
                      {"agg", "h1", "h2"}, SHC_TYPE_LIST, {}},
        AggregateCase{"MissingFirstChildWithATcpChildIsMixed", SHC_TYPE_LIST, "gone h1 t1", {{kHttp, 5}, {kTcp, 4}},
                      {"h1", "t1"}, SHC_TYPE_LIST, {}},
        AggregateCase{"AllFtpOneHttpProcess", SHC_TYPE_LIST, "f1 f2", {{kHttp, 5}, {kHttp, 7}, {kHttp, 7}},
                      {"agg", "f1", "f2"}, SHC_TYPE_LIST, {"shcFtp.x.7"}},
        AggregateCase{"SixNamesOnlyFiveUsed",
                      SHC_TYPE_LIST,
                      "h1 h2 h3 h4 h5 t1",
                      {{kHttp, 5}, {kHttp, 7}, {kHttp, 7}, {kHttp, 7}, {kHttp, 7}, {kHttp, 7}},
                      {"agg", "h1", "h2", "h3", "h4", "h5"},
                      SHC_TYPE_LIST,
                      {kTcp}},
        AggregateCase{"SecondWordNotAlphanumericIsAbsent", SHC_TYPE_LIST, "h1 -t1 h2",
                      {{kHttp, 5}, {kHttp, 7}, {kHttp, 7}}, {"agg", "h1", "h2"}, SHC_TYPE_LIST, {kTcp}},
        AggregateCase{"TabsAndNewlinesSeparate", SHC_TYPE_LIST, "\th1\n t1 ", {{kHttp, 5}, {kTcp, 4}}, {"h1", "t1"},
                      SHC_TYPE_LIST, {}},
        AggregateCase{"MoreThanSixPairsFirstSixKept",
                      SHC_TYPE_LIST,
                      "i1 i2 t1 u1 l1",
                      {{kL3, 3}, {kL3Rcv, 1001}, {kL3, 3}, {kL3Rcv, 1001}, {kTcp, 4}, {"shcUDns.x.7", 8}},
                      {"i1", "i1", "i2", "i2", "t1", "u1"},
                      SHC_TYPE_LIST,
                      {"shcLdap3.x.7"}},
        // The ICMP pair does not fit in the one pair left: neither process is made.
        AggregateCase{"APairThatDoesNotFitIsNotMade",
                      SHC_TYPE_LIST,
                      "t1 u1 i1 f1 i2",
                      {{kTcp, 4}, {"shcUDns.x.7", 8}, {kL3, 3}, {kL3Rcv, 1001}, {"shcFtp.x.7", 6}},
                      {"t1", "u1", "i1", "i1", "f1"},
                      SHC_TYPE_LIST,
                      {}},
        AggregateCase{"AfterAChildThatDoesNotFitNoneIsMade",
                      SHC_TYPE_LIST,
                      "i1 i2 t1 i3 u1",
                      {{kL3, 3}, {kL3Rcv, 1001}, {kL3, 3}, {kL3Rcv, 1001}, {kTcp, 4}},
                      {"i1", "i1", "i2", "i2", "t1"},
                      SHC_TYPE_LIST,
                      {"shcUDns.x.7"}},
        AggregateCase{"ANestedAggregateWithoutRoomIsNotMade",
                      SHC_TYPE_LIST,
                      "i1 i2 t1 u1 n1",
                      {{kL3, 3}, {kL3Rcv, 1001}, {kL3, 3}, {kL3Rcv, 1001}, {kTcp, 4}, {"shcUDns.x.7", 8}},
                      {"i1", "i1", "i2", "i2", "t1", "u1"},
                      SHC_TYPE_LIST,
                      {kHttp}},
        AggregateCase{"ANestedAggregateIsMadeAsItsOwn", SHC_TYPE_LIST, "t1 n1", {{kTcp, 4}, {kHttp, 5}, {kHttp, 7},
                      {kHttp, 7}}, {"t1", "n1", "h1", "h2"}, SHC_TYPE_LIST, {}},
        // Lists that name themselves, directly or through another list, end.
        AggregateCase{"AListNamingItselfAmongOthers", SHC_TYPE_LIST, "agg h1 t1", {{kHttp, 5}, {kTcp, 4}},
                      {"h1", "t1"}, SHC_TYPE_LIST, {}},
        AggregateCase{"ACycleOfLists", SHC_TYPE_LIST, "t1 c1", {{kTcp, 4}}, {"t1"}, SHC_TYPE_LIST, {}},
        AggregateCase{"NoneCreatesNothing", SHC_TYPE_NONE, "", {}, {}, 0, {}},
        AggregateCase{"TypeZeroCreatesNothing", 0, "", {}, {}, 0, {}},
        AggregateCase{"TypeTwoCreatesNothing", 2, "", {}, {}, 0, {}},
        AggregateCase{"IcmpReceiveIsNoProfileType", SHC_TYPE_ICMP_RECEIVE, "", {}, {}, 0, {kL3, kL3Rcv}},
        AggregateCase{"UnknownTypeCreatesNothing", 99, "", {}, {}, 0, {}}),
    [](const ::testing::TestParamInfo<AggregateCase>& i) { return std::string(i.param.what); });

// The parse of a list: words at white space, the first five, each cut to 64
// characters; a word not starting with a letter or digit is empty.
TEST(RmProfileList, WordsByIndexWithinTheListsBounds) {
  const std::string longWord(70, 'a');
  const std::string list = "  one\ttwo  #three four\nfive six " + longWord;
  const std::vector<std::string> want = {"one", "two", "", "four", "five"};
  for (unsigned i = 1; i <= 5; ++i) {
    char name[kShcChildNameSize];
    ASSERT_EQ(RetrieveProfileEntry(i, list.c_str(), list.size() + 1, name), 1u) << i;
    EXPECT_EQ(std::string(name), want[i - 1]) << i;
  }
  // An index outside 1 to 5 leaves the name as it was.
  for (unsigned i : {0u, 6u, 100u}) {
    char name[kShcChildNameSize] = "kept";
    EXPECT_EQ(RetrieveProfileEntry(i, list.c_str(), list.size() + 1, name), 0u) << i;
    EXPECT_STREQ(name, "kept") << i;
  }
  // A word longer than 64 characters is cut; missing words are empty.
  const std::string tail = "x " + longWord;
  char name[kShcChildNameSize];
  ASSERT_EQ(RetrieveProfileEntry(2, tail.c_str(), tail.size() + 1, name), 1u);
  EXPECT_EQ(std::string(name), std::string(64, 'a'));
  ASSERT_EQ(RetrieveProfileEntry(3, tail.c_str(), tail.size() + 1, name), 1u);
  EXPECT_STREQ(name, "");
  ASSERT_EQ(RetrieveProfileEntry(1, nullptr, 0, name), 1u);
  EXPECT_STREQ(name, "");
}

TEST(RmProfileList, AListWithoutItsEndIsReadOnlyToItsSize) {
  // Exactly `size` bytes of heap and no NUL among them: under asan any read
  // past them stops the test.
  std::vector<char> list(kShcProfileListSize, 'b');
  memcpy(list.data(), "ab cd", 5);
  std::unique_ptr<char[]> exact(new char[list.size()]);
  memcpy(exact.get(), list.data(), list.size());
  char name[kShcChildNameSize];
  ASSERT_EQ(RetrieveProfileEntry(2, exact.get(), list.size(), name), 1u);
  EXPECT_EQ(std::string(name), std::string(64, 'b').replace(0, 2, "cd"));
  ASSERT_EQ(RetrieveProfileEntry(3, exact.get(), list.size(), name), 1u);
  EXPECT_STREQ(name, "");
  // A record's list slot filled to its end: the words stop at the slot, not
  // in the field after it.
  R r = profile("agg", SHC_TYPE_LIST);
  memset(r.data() + kShcProfileListAt, 'c', kShcProfileListSize);
  memcpy(r.data() + kShcProfileListAt + kShcProfileListSize, " dd", 4);
  ASSERT_EQ(RetrieveProfileEntry(1, r, name), 1u);
  EXPECT_EQ(std::string(name), std::string(64, 'c'));
  ASSERT_EQ(RetrieveProfileEntry(2, r, name), 1u);
  EXPECT_STREQ(name, "");
}

TEST(RmProfileList, AllChildrenPresentLooksAtTheFirstFiveNamedOnly) {
  RmBoard b;
  // A profile name has up to 64 characters.
  const std::string longest(64, 'z'), withLongest = "h1 " + longest;
  const std::vector<std::pair<std::string, uint32_t>> cases = {
      {"h1 h2", 1}, {"h1 gone", 0},     {"gone", 0}, {"h1 h2 h3 h4 h5 gone", 1}, {"h1 #gone", 1},
      {"", 1},      {withLongest, 1}};
  std::vector<uint32_t> got;
  size_t pairs = 0;
  ASSERT_TRUE(b.run([&](ShcRealmMaster& rm) {
    for (const char* n : {"h1", "h2", "h3", "h4", "h5"}) rm.profiles()->AddHealthCheckListEntry(profile(n, 5));
    rm.profiles()->AddHealthCheckListEntry(profile(longest.c_str(), SHC_TYPE_TCP));
    for (const auto& c : cases) {
      R agg = profile("agg", SHC_TYPE_LIST, c.first.c_str());
      got.push_back(rm.AreAllChildProfilesPresent(&agg));
    }
    // The child of the longest name is made too.
    R agg = profile("agg", SHC_TYPE_LIST, withLongest.c_str());
    rm.CreateCheckForProfile(5, 7, &agg);
    if (ShcProbeProcessListEntry* e = rm.probes().LookupProbeListEntry(5)) pairs = e->processes().size();
  }));
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].second) << cases[i].first;
  EXPECT_EQ(pairs, 2u);
}

}  // namespace
