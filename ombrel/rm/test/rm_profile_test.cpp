// Profile distribution as the stand-ins record it: each change of a profile
// row, asked through the broker as the console asks, gives the results
// process and the probe processes of the groups that use it their exact
// sequences of configuration messages; a re-created results process or
// probe process is given every group again, whole.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "embmgt/smf_codec.h"
#include "ombrel/schema/shc_tables.h"
#include "peers/mgmt_app.h"
#include "peers/smf_wire.h"
#include "rm_config_log.h"
#include "shc_row_values.h"

namespace {

using namespace rmtest;
namespace smfw = peers::smfw;
using Bytes = std::vector<uint8_t>;

Bytes u32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
using shctest::named;
constexpr auto listOf = shctest::list_of;

struct ProfileBoard : RmBoard {
  peers::MgmtApp app{k, "tester"};

  // A profile row request to the realm master's agent; its error (0 done).
  uint32_t profile(ose::SIGSELECT op, std::vector<smfw::Entry> fields) {
    auto a = app.request({.op = op, .table = "ServerHealthCheckType", .fields = std::move(fields),
                          .sub_realm = 0x100, .flags = smfw::kInteractive},
                         5000);
    k.run_for(50);
    return a ? a->error : 0xFFFFFFFF;
  }
  uint32_t create(const std::string& name, uint32_t type, std::vector<std::string> list = {}) {
    std::vector<smfw::Entry> f{{0x100, named(name)}, {0x101, u32(type)}};
    if (!list.empty()) f.push_back({0x10E, listOf(list)});
    return profile(smfw::kCreate, f);
  }
  uint32_t modify(const std::string& name, uint32_t interval) {
    return profile(smfw::kModify, {{0x100, named(name)}, {0x102, u32(interval)}});
  }
  // A delete, confirmed when the profile is in use.
  uint32_t removeConfirmed(const std::string& name) {
    auto a = app.dialogue({.op = smfw::kDelete, .table = "ServerHealthCheckType", .fields = {{0x100, named(name)}},
                           .sub_realm = 0x100, .flags = smfw::kInteractive},
                          [](const peers::MgmtQuestion&) -> std::optional<std::string> { return "yes"; });
    k.run_for(50);
    return a ? a->error : 0xFFFFFFFF;
  }

  std::vector<Msg> log(ose::PROCESS pid) { return configLog(*this, pid); }
  PROCESS results() { return pid_of("shcDatabase.1"); }
  // The process of the type in the group's entry, or 0.
  PROCESS probe(uint32_t sg, uint32_t type) { return probeOf(*this, sg, type); }
  bool group(uint32_t id, const std::string& profile, std::vector<uint32_t> services) {
    return lbGroup(*this, id, profile, services);
  }
};

constexpr uint32_t kTcp = SHC_TYPE_TCP, kHttp = SHC_TYPE_HTTP, kIcmp = SHC_TYPE_ICMP, kList = SHC_TYPE_LIST;
constexpr uint32_t P = 3089, R = 3090;

TEST(ProfileDistribution, ANewProfileNoGroupUsesReachesOnlyTheResultsProcess) {
  ProfileBoard b;
  ASSERT_EQ(b.create("tcp1", kTcp), 0u);
  EXPECT_EQ(b.log(b.results()), (std::vector<Msg>{profileMsg(P, 1, "tcp1")}));
  EXPECT_TRUE(b.entry(9).empty());
}

// Each case's steps, then every configuration message each process kept, in
// order: a profile a group uses is followed by the group.
struct Seen {
  uint32_t sg, type;  // the group's process of the type; sg 0: the results process
  std::vector<Msg> msgs;
};
struct DistCase {
  const char* what;
  std::function<void(ProfileBoard&)> steps;
  std::vector<Seen> seen;
  std::vector<uint32_t> noEntry;  // groups left without processes
};

TEST(ProfileDistribution, EachChangeReachesItsProcessesInOrder) {
  const DistCase cases[] = {
      {"a new profile no group uses: the results process only, as a probe would get it",
       [](ProfileBoard& b) { ASSERT_EQ(b.create("tcp1", kTcp), 0u); },
       {{0, 0, {profileMsg(P, 1, "tcp1")}}},
       {9}},
      {"a new profile a group already uses: the results process, then the group's new process",
       [](ProfileBoard& b) {
         ASSERT_TRUE(b.group(5, "tcp1", {1, 2}));
         ASSERT_EQ(b.create("tcp1", kTcp), 0u);
       },
       {{0, 0, {profileMsg(R, 1, "tcp1"), groupMsg(R, 1, 5, "tcp1", {1, 2})}}, {5, kTcp, {profileMsg(P, 1, "tcp1"), groupMsg(P, 1, 5, "tcp1", {1, 2})}}},
       {}},
      {"a modify carries its own action to the group's processes",
       [](ProfileBoard& b) {
         ASSERT_TRUE(b.group(5, "tcp1", {1, 2}));
         ASSERT_EQ(b.create("tcp1", kTcp), 0u);
         ASSERT_EQ(b.modify("tcp1", 30), 0u);
       },
       {{0, 0, {profileMsg(R, 1, "tcp1"), groupMsg(R, 1, 5, "tcp1", {1, 2}), profileMsg(R, 2, "tcp1"), groupMsg(R, 1, 5, "tcp1", {1, 2})}},
        {5, kTcp, {profileMsg(P, 1, "tcp1"), groupMsg(P, 1, 5, "tcp1", {1, 2}), profileMsg(P, 2, "tcp1"), groupMsg(P, 1, 5, "tcp1", {1, 2})}}},
       {}},
      {"a profile sent to one entry's processes is a create to them",
       [](ProfileBoard& b) {
         ASSERT_TRUE(b.group(5, "tcp1", {1, 2}));
         ASSERT_EQ(b.create("tcp1", kTcp), 0u);
         ASSERT_EQ(b.modify("tcp1", 30), 0u);
         b.run([](ShcRealmMaster& rm) {
           rm.CreateProfileMessage(rm.profiles()->SearchForProfile(nullptr, "tcp1"),
                                   rm.probes().LookupProbeListEntry(5));
         });
       },
       {{0, 0, {profileMsg(R, 1, "tcp1"), groupMsg(R, 1, 5, "tcp1", {1, 2}), profileMsg(R, 2, "tcp1"), groupMsg(R, 1, 5, "tcp1", {1, 2}), profileMsg(R, 2, "tcp1")}},
        {5, kTcp, {profileMsg(P, 1, "tcp1"), groupMsg(P, 1, 5, "tcp1", {1, 2}), profileMsg(P, 2, "tcp1"), groupMsg(P, 1, 5, "tcp1", {1, 2}), profileMsg(P, 1, "tcp1")}}},
       {}},
      {"a deleted profile takes its group's processes down; the results process gets the delete",
       [](ProfileBoard& b) {
         ASSERT_TRUE(b.group(5, "tcp1", {1, 2}));
         ASSERT_EQ(b.create("tcp1", kTcp), 0u);
         ASSERT_EQ(b.removeConfirmed("tcp1"), 0u);
       },
       {{0, 0, {profileMsg(R, 1, "tcp1"), groupMsg(R, 1, 5, "tcp1", {1, 2}), profileMsg(P, 3, "tcp1")}}},
       {5}},
      {"the ICMP receive process gets what its sender gets",
       [](ProfileBoard& b) {
         ASSERT_TRUE(b.group(5, "ping", {1}));
         ASSERT_EQ(b.create("ping", kIcmp), 0u);
         ASSERT_EQ(b.modify("ping", 30), 0u);
       },
       {{0, 0, {profileMsg(R, 1, "ping"), groupMsg(R, 1, 5, "ping", {1}), profileMsg(R, 2, "ping"), groupMsg(R, 1, 5, "ping", {1})}},
        {5, kIcmp, {profileMsg(P, 1, "ping"), groupMsg(P, 1, 5, "ping", {1}), profileMsg(P, 2, "ping"), groupMsg(P, 1, 5, "ping", {1})}},
        {5, SHC_TYPE_ICMP_RECEIVE, {profileMsg(P, 1, "ping"), groupMsg(P, 1, 5, "ping", {1}), profileMsg(P, 2, "ping"), groupMsg(P, 1, 5, "ping", {1})}}},
       {}},
      {"deleting an aggregate's child takes the aggregate's processes down and deletes it at the results process",
       [](ProfileBoard& b) {
         ASSERT_TRUE(b.group(5, "agg", {1}));
         ASSERT_EQ(b.create("h1", kHttp), 0u);
         ASSERT_EQ(b.create("h2", kHttp), 0u);
         ASSERT_EQ(b.create("agg", kList, {"h1", "h2"}), 0u);
         ASSERT_FALSE(b.entry(5).empty());
         ASSERT_EQ(b.removeConfirmed("h2"), 0u);
       },
       {{0, 0,
         {profileMsg(P, 1, "h1"), profileMsg(P, 1, "h2"), profileMsg(R, 1, "agg"), groupMsg(R, 1, 5, "agg", {1}), profileMsg(P, 1, "agg"),
          profileMsg(P, 3, "agg"), profileMsg(P, 3, "h2")}}},
       {5}},
      {"a missing child created later builds the aggregate's processes",
       [](ProfileBoard& b) {
         ASSERT_TRUE(b.group(5, "agg", {1}));
         ASSERT_EQ(b.create("h1", kHttp), 0u);
         ASSERT_EQ(b.create("agg", kList, {"h1", "h2"}), 0u);
         ASSERT_TRUE(b.entry(5).empty());
         ASSERT_EQ(b.create("h2", kHttp), 0u);
       },
       {{0, 0,
         {profileMsg(P, 1, "h1"), profileMsg(P, 1, "agg"), profileMsg(R, 1, "agg"), groupMsg(R, 1, 5, "agg", {1}),
          profileMsg(P, 1, "h2")}}},
       {}},
  };
  for (const DistCase& c : cases) {
    SCOPED_TRACE(c.what);
    ProfileBoard b;
    c.steps(b);
    for (const Seen& s : c.seen) {
      PROCESS pid = s.sg ? b.probe(s.sg, s.type) : b.results();
      ASSERT_NE(pid, 0u) << "sg " << s.sg << " type " << s.type;
      EXPECT_EQ(b.log(pid), s.msgs) << "sg " << s.sg << " type " << s.type;
    }
    for (uint32_t sg : c.noEntry) EXPECT_TRUE(b.entry(sg).empty()) << "sg " << sg;
  }
}

TEST(ProfileDistribution, AnAggregateAfterTheChildrenReachesItsProcessOncePerChild) {
  ProfileBoard b;
  ASSERT_TRUE(b.group(5, "agg", {1}));
  ASSERT_EQ(b.create("h1", kHttp), 0u);
  ASSERT_EQ(b.create("h2", kHttp), 0u);
  ASSERT_EQ(b.create("agg", kList, {"h1", "h2"}), 0u);
  PROCESS http = b.probe(5, kHttp);
  ASSERT_NE(http, 0u);
  // Its pairs name the aggregate and each child: each is sent its own record,
  // then the group follows once per pair, under the aggregate's name.
  EXPECT_EQ(b.log(http), (std::vector<Msg>{profileMsg(P, 1, "agg"), profileMsg(P, 1, "h1"), profileMsg(P, 1, "h2"),
                                           groupMsg(P, 1, 5, "agg", {1}), groupMsg(P, 1, 5, "agg", {1}),
                                           groupMsg(P, 1, 5, "agg", {1})}));
}

// A list naming itself, or two lists naming each other, end their parents'
// distribution: each list is distributed once.
TEST(ProfileDistribution, ListsThatNameThemselvesEndTheirParentChain) {
  ProfileBoard b;
  ASSERT_EQ(b.create("h1", kHttp), 0u);
  ASSERT_EQ(b.create("loop", kList, {"loop", "h1"}), 0u);
  EXPECT_TRUE(b.alive(b.realmMaster()));
  EXPECT_EQ(b.log(b.results()), (std::vector<Msg>{profileMsg(P, 1, "h1"), profileMsg(P, 1, "loop")}));
  ASSERT_EQ(b.create("a", kList, {"b"}), 0u);
  ASSERT_EQ(b.create("b", kList, {"a"}), 0u);
  ASSERT_TRUE(b.alive(b.realmMaster()));
  EXPECT_EQ(b.log(b.results()), (std::vector<Msg>{profileMsg(P, 1, "h1"), profileMsg(P, 1, "loop"),
                                                  profileMsg(P, 1, "a"), profileMsg(P, 1, "a"), profileMsg(P, 1, "b")}));
}

// A re-created process is given every group of its type again: the profile,
// then the group whole: the real services added later included, those
// deleted left out, as a create whatever changed the group last.
TEST(ProfileDistribution, ARecreatedProcessIsGivenEveryGroupWhole) {
  ProfileBoard b;
  ASSERT_TRUE(b.group(5, "tcp1", {1, 2}));
  ASSERT_TRUE(b.group(6, "h1", {7}));
  ASSERT_EQ(b.create("tcp1", kTcp), 0u);
  ASSERT_EQ(b.create("h1", kHttp), 0u);
  ASSERT_TRUE(b.lb.addServices(5, {{3, 0x0A000003, 1, 80, 1, "rs3", false}, {4, 0x0A000004, 1, 80, 1, "rs4", false}}));
  ASSERT_TRUE(b.lb.deleteServices(5, {1, 4}));
  b.k.run_for(50);
  PROCESS results = b.results(), tcp = b.probe(5, kTcp);
  b.crash(results);
  b.k.run_for(100);
  ASSERT_NE(b.results(), results);
  EXPECT_EQ(b.log(b.results()), (std::vector<Msg>{profileMsg(P, 1, "tcp1"), groupMsg(R, 1, 5, "tcp1", {2, 3}),
                                                  profileMsg(P, 1, "h1"), groupMsg(R, 1, 6, "h1", {7})}));
  // A probe's replay reaches only its own groups' processes.
  PROCESS http = b.probe(6, kHttp);
  size_t httpBefore = b.log(http).size();
  b.crash(tcp);
  b.k.run_for(100);
  PROCESS fresh = b.probe(5, kTcp);
  ASSERT_NE(fresh, 0u);
  ASSERT_NE(fresh, tcp);
  EXPECT_EQ(b.log(fresh), (std::vector<Msg>{profileMsg(P, 1, "tcp1"), groupMsg(P, 1, 5, "tcp1", {2, 3})}));
  EXPECT_EQ(b.log(http).size(), httpBefore);
}

}  // namespace
