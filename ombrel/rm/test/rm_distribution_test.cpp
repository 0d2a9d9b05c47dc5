// Service-group distribution as the stand-ins record it: each change the
// load balancer makes gives the results process and the group's probe
// processes their exact sequences of configuration messages; and the rules
// of the probe-process list (one entry per group, the kill that follows
// proc-share, one delete per pair).
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "ombrel/schema/shc_tables.h"
#include "rm_config_log.h"

namespace {

using namespace rmtest;

// Signal numbers of the configuration messages: expected logs of a probe process use 3089, those
// of the results process 3090.
constexpr uint32_t P = 3089, R = 3090;

// Adds the load balancer's steps to the board. Each step runs the kernel before it returns, so its
// messages are delivered before the next step begins. A failed ASSERT in these void helpers leaves
// only the helper; the test itself goes on.
struct GroupBoard : RmBoard {
  // A profile of the type filed straight into the table, as a created row is.
  void profile(const std::string& name, uint32_t type) {
    run([&](ShcRealmMaster& rm) {
      HealthCheckConfigRecord r;
      r.setText(HealthCheckConfigRecord::kName, HealthCheckConfigRecord::kNameSize, name.c_str());
      r.setWord(HealthCheckConfigRecord::kType, type);
      r.setAction(HealthCheckConfigRecord::kCreate);
      rm.profiles()->AddHealthCheckListEntry(r);
    });
  }
  // Success here means only that the load balancer accepted the group. One with the profile
  // "nosuch" passes as well, although no configuration message follows from it.
  void group(uint32_t id, const std::string& profile, std::vector<uint32_t> services) {
    ASSERT_TRUE(lbGroup(*this, id, profile, services));
  }
  void add(uint32_t id, std::vector<uint32_t> services) {
    std::vector<peers::LbRealService> rs;
    for (uint32_t s : services) rs.push_back(lbService(s));
    ASSERT_TRUE(lb.addServices(id, rs));
    k.run_for(50);
  }
  void drop(uint32_t id, std::vector<uint32_t> services) {
    ASSERT_TRUE(lb.deleteServices(id, services));
    k.run_for(50);
  }
  void remove(uint32_t id) {
    ASSERT_TRUE(lb.deleteGroup(id));
    k.run_for(50);
  }
  std::vector<Msg> log(PROCESS pid) { return configLog(*this, pid); }
  // Looked up by name on each call, so no pid is held from an earlier moment.
  PROCESS results() { return pid_of("shcDatabase.1"); }
  PROCESS probe(uint32_t sg, uint32_t type) { return probeOf(*this, sg, type); }
};

constexpr uint32_t kTcp = SHC_TYPE_TCP, kHttp = SHC_TYPE_HTTP;

// Real service ids from..to; a kept message shows the first 16 of its own.
std::vector<uint32_t> ids(uint32_t from, uint32_t to) {
  std::vector<uint32_t> out;
  for (uint32_t i = from; i <= to; ++i) out.push_back(i);
  return out;
}
// Example: when services 178 to 200 arrive in one message, the kept copy shows 178 to 193, which
// is shown(178).
std::vector<uint32_t> shown(uint32_t from) { return ids(from, from + 15); }
// One above the first test group id, 1073741824 (0x40000000), so it falls in the test range.
constexpr uint32_t kTest = 0x40000001;

// The steps run on a fresh board on which only "tcp1" has been filed. Both logs are compared
// whole, so an extra, missing or reordered message fails the case.
struct OrderCase {
  const char* what;
  std::function<void(GroupBoard&)> steps;
  std::vector<Msg> results;        // what the results process kept
  uint32_t sg;                     // the group whose TCP process is looked at
  std::vector<Msg> probe;          // what it kept; empty: it has none
};

// The second argument of groupMsg tells the kinds apart: 1 carries a group from its start, 4 adds
// real services to it, 3 deletes it. An ordinary polled group is announced before its profile;
// with "none" the profile comes first.
TEST(RmGroupDistribution, EachChangeGivesItsReceiversTheirSequence) {
  const OrderCase cases[] = {
      {"a new group with a polled profile",
       [](GroupBoard& b) { b.group(5, "tcp1", {1, 2}); },
       {groupMsg(R, 1, 5, "tcp1", {1, 2}), profileMsg(R, 1, "tcp1")},
       5,
       {groupMsg(P, 1, 5, "tcp1", {1, 2}), profileMsg(P, 1, "tcp1")}},
      {"a new test group: no group message to the results process",
       [](GroupBoard& b) { b.group(kTest, "tcp1", {1}); },
       {profileMsg(R, 1, "tcp1")},
       kTest,
       {groupMsg(P, 1, kTest, "tcp1", {1}), profileMsg(P, 1, "tcp1")}},
      {"a group deleted: 276 bytes without real services to the results process",
       [](GroupBoard& b) {
         // The delete also takes the group's entry, so no TCP process can be found afterwards and
         // only the results log is left to compare.
         b.group(5, "tcp1", {1, 2});
         b.remove(5);
       },
       {groupMsg(R, 1, 5, "tcp1", {1, 2}), profileMsg(R, 1, "tcp1"), groupMsg(R, 3, 5, "", {})},
       5,
       {}},
      {"real services added: only the new block",
       [](GroupBoard& b) {
         // An addition does not repeat the profile: the receivers already have it from the group's
         // creation.
         b.group(5, "tcp1", {1, 2});
         b.add(5, {3});
       },
       {groupMsg(R, 1, 5, "tcp1", {1, 2}), profileMsg(R, 1, "tcp1"), groupMsg(R, 4, 5, "tcp1", {3})},
       5,
       {groupMsg(P, 1, 5, "tcp1", {1, 2}), profileMsg(P, 1, "tcp1"), groupMsg(P, 4, 5, "tcp1", {3})}},
      // The module's largest buffer holds a group message of 177 real services.
      {"a group larger than one message: the rest follows as additions",
       [](GroupBoard& b) { b.group(5, "tcp1", ids(1, 200)); },
       {groupMsg(R, 1, 5, "tcp1", shown(1)), groupMsg(R, 4, 5, "tcp1", shown(178)), profileMsg(R, 1, "tcp1")},
       5,
       {groupMsg(P, 1, 5, "tcp1", shown(1)), groupMsg(P, 4, 5, "tcp1", shown(178)), profileMsg(P, 1, "tcp1")}},
      {"real services deleted from a group grown past one message: whole again, in two",
       [](GroupBoard& b) {
         // Both steps fit one message each, 120 and then 80 services. Dropping service 1 leaves
         // 199, which do not: the first message takes 2 to 178, which is 177 services, and the
         // second takes 179 to 200, of which the log shows 179 to 194.
         b.group(5, "tcp1", ids(1, 120));
         b.add(5, ids(121, 200));
         b.drop(5, {1});
       },
       {groupMsg(R, 1, 5, "tcp1", shown(1)), profileMsg(R, 1, "tcp1"), groupMsg(R, 4, 5, "tcp1", shown(121)),
        groupMsg(R, 1, 5, "tcp1", shown(2)), groupMsg(R, 4, 5, "tcp1", shown(179))},
       5,
       {groupMsg(P, 1, 5, "tcp1", shown(1)), profileMsg(P, 1, "tcp1"), groupMsg(P, 4, 5, "tcp1", shown(121)),
        groupMsg(P, 1, 5, "tcp1", shown(2)), groupMsg(P, 4, 5, "tcp1", shown(179))}},
      {"real services deleted: the group again, whole, without them, to the same process",
       [](GroupBoard& b) {
         // No message names the dropped service. The group is sent again as kind 1 with 2 and 3 in
         // a single block, although 3 came as an addition, and the receiver has to replace what it
         // held.
         b.group(5, "tcp1", {1, 2});
         b.add(5, {3});
         b.drop(5, {1});
       },
       {groupMsg(R, 1, 5, "tcp1", {1, 2}), profileMsg(R, 1, "tcp1"), groupMsg(R, 4, 5, "tcp1", {3}), groupMsg(R, 1, 5, "tcp1", {2, 3})},
       5,
       {groupMsg(P, 1, 5, "tcp1", {1, 2}), profileMsg(P, 1, "tcp1"), groupMsg(P, 4, 5, "tcp1", {3}), groupMsg(P, 1, 5, "tcp1", {2, 3})}},
      {"a group with \"none\": the profile, then the group, to the results process only",
       [](GroupBoard& b) { b.group(5, "none", {1}); },
       {profileMsg(R, 1, "none"), groupMsg(R, 1, 5, "none", {1})},
       5,
       {}},
      {"a test group with \"none\" reaches the results process too",
       [](GroupBoard& b) { b.group(kTest, "none", {1}); },
       {profileMsg(R, 1, "none"), groupMsg(R, 1, kTest, "none", {1})},
       kTest,
       {}},
      {"a group whose profile does not exist: nothing",
       [](GroupBoard& b) { b.group(5, "nosuch", {1}); },
       {},
       5,
       {}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new board for each case starts both logs empty and leaves no process or group from the
    // case before.
    GroupBoard b;
    // Must come before the steps: a group whose profile is not in the table yields no messages at
    // all, as the last case shows.
    b.profile("tcp1", kTcp);
    c.steps(b);
    EXPECT_EQ(b.log(b.results()), c.results);
    PROCESS p = b.probe(c.sg, kTcp);
    // An empty list demands that no TCP process exists, which is stricter than one that merely
    // received nothing.
    if (c.probe.empty())
      EXPECT_EQ(p, 0u);
    else
      EXPECT_EQ(b.log(p), c.probe);
  }
}

TEST(RmGroupDistribution, AGroupCreatedAgainHasItsProcessesRebuilt) {
  GroupBoard b;
  b.profile("tcp1", kTcp);
  b.group(5, "tcp1", {1, 2});
  PROCESS old = b.probe(5, kTcp);
  ASSERT_NE(old, 0u);
  // Same id, new contents: the load balancer sends a creation for a group that is already filed,
  // with no delete in between.
  b.group(5, "tcp1", {4});
  EXPECT_FALSE(b.alive(old));
  PROCESS fresh = b.probe(5, kTcp);
  ASSERT_NE(fresh, 0u);
  EXPECT_NE(fresh, old);
  // The results process lives through the rebuild, so its log holds both rounds back to back and
  // no delete message between them. The new probe process knows only the second round.
  EXPECT_EQ(b.log(b.results()), (std::vector<Msg>{groupMsg(R, 1, 5, "tcp1", {1, 2}), profileMsg(R, 1, "tcp1"),
                                                  groupMsg(R, 1, 5, "tcp1", {4}), profileMsg(R, 1, "tcp1")}));
  EXPECT_EQ(b.log(fresh), (std::vector<Msg>{groupMsg(P, 1, 5, "tcp1", {4}), profileMsg(P, 1, "tcp1")}));
}

// Works on the bare list without a board. The group id alone is the key: looking up with vRouter
// 9, adding with 2 and removing with 7 all reach the entry made with vRouter 1, and that entry
// keeps its first realm.
TEST(RmProbeList, OneEntryPerGroupWhateverTheVirtualRouter) {
  ShcProbeProcessList list;
  ShcProbeProcessListEntry* e = list.AddProbeListEntry(5, 1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(list.LookupProbeListEntry(5, 9), e);
  EXPECT_EQ(list.AddProbeListEntry(5, 2), e);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(e->realm, 1);
  EXPECT_FALSE(list.RemoveProbeListEntry(6, 1));
  EXPECT_TRUE(list.RemoveProbeListEntry(5, 7));
  EXPECT_EQ(list.LookupProbeListEntry(5), nullptr);
  EXPECT_EQ(list.first(), nullptr);
}

TEST(RmProbeList, SlotsFillInOrderAndTheSeventhIsDropped) {
  GroupBoard b;
  // In a process of the module: the debug prints read its settings.
  b.run([](ShcRealmMaster&) {
    ShcProbeProcessList list;
    ShcProbeProcessListEntry* e = list.AddProbeListEntry(5, 1);
    // Types 1 to 7 are paired with pids 101 to 107 and attachments 201 to 207. Six of each find a
    // slot; the seventh is refused with false and leaves the entry as it was.
    for (uint32_t i = 1; i <= 7; ++i) {
      EXPECT_EQ(AddProcessIdToProbeProcessListEntry(i, 100 + i, e->probes), i <= 6);
      EXPECT_EQ(AddAttachReference(200 + i, e->attachRefs), i <= 6);
      EXPECT_EQ(AddProfileNameToProbeProcessEntry(e, ("p" + std::to_string(i)).c_str()), i <= 6);
    }
    EXPECT_EQ(LookupProbeByTypeInProbeListEntry(3, e->probes), 103u);
    // A type without a slot gives 0, the same value that stands for no process elsewhere in these
    // tests.
    EXPECT_EQ(LookupProbeByTypeInProbeListEntry(7, e->probes), 0u);
    EXPECT_STREQ(e->profileNames[5], "p6");
    EXPECT_TRUE(list.shcProcIdStillInUse(106));
    // Pid 107 was refused above, so it must not count as in use.
    EXPECT_FALSE(list.shcProcIdStillInUse(107));
    // A longer name is cut, not refused: of 80 characters the first 63 remain, and the stored text
    // is still terminated.
    std::string longName(80, 'x');
    ShcProbeProcessListEntry* f = list.AddProbeListEntry(6, 1);
    AddProfileNameToProbeProcessEntry(f, longName.c_str());
    EXPECT_EQ(std::string(f->profileNames[0]), std::string(63, 'x'));
  });
}

// An aggregate's HTTP process: one attached pair and two LIST pairs without
// attachments; its teardown with proc-share on leaves it running.
struct ShareCase {
  uint32_t share;
  bool survives;
};
TEST(RmProbeList, AnAggregatesProcessSurvivesItsTeardownOnlyWithProcShare) {
  for (const ShareCase c : {ShareCase{1, true}, ShareCase{0, false}}) {
    SCOPED_TRACE(c.share);
    GroupBoard b;
    // Has to precede the group, since the setting decides how its process is created as well as
    // how it is torn down.
    b.env().procShare = c.share;
    b.profile("h1", kHttp);
    b.group(5, "h1", {1});
    PROCESS http = b.probe(5, kHttp);
    ASSERT_NE(http, 0u);
    int32_t deletes = 0;
    b.run([&](ShcRealmMaster& rm) {
      ShcProbeProcessListEntry* e = const_cast<ShcProbeProcessListEntry*>(rm.probes().LookupProbeListEntry(5));
      // The entry already holds the HTTP pair made with the group. These two calls bring it to
      // three pairs on one pid, with still a single attachment.
      AddProcessIdToProbeProcessListEntry(SHC_TYPE_LIST, http, e->probes);
      AddProcessIdToProbeProcessListEntry(SHC_TYPE_LIST, http, e->probes);
      // Deletes go out before the kill, because afterwards the process may be gone. The return
      // value counts the pairs served, not the distinct processes.
      deletes = rm.DelSgAllProbesInProcessListEntry(rm.groups()->SearchForServiceGroup(5));
      rm.KillAllProbesInProcessListEntry(e->attachRefs, e->probes, 0);
    });
    b.k.run_for(10);
    // One delete per pair, though all three name the one process.
    EXPECT_EQ(deletes, 3);
    EXPECT_EQ(b.alive(http), c.survives);
    if (c.survives) {
      std::vector<Msg> kept = b.log(http);
      // Guards the loop below: with fewer than three messages the unsigned size() - 3 would wrap
      // to a huge index.
      ASSERT_GE(kept.size(), 3u);
      // A probe's delete message still carries the profile name and the real services, while the
      // one to the results process has neither.
      for (size_t i = kept.size() - 3; i < kept.size(); ++i) EXPECT_EQ(kept[i], groupMsg(P, 3, 5, "h1", {1}));
    }
  }
}

TEST(RmProbeList, ADeleteWithoutGroupOrEntryIsAnError) {
  GroupBoard b;
  int32_t none = 0, noEntry = 0;
  // A group with an unknown profile is filed but gets no probe processes, which provides a group
  // without an entry for the second call.
  b.group(9, "nosuch", {1});
  b.run([&](ShcRealmMaster& rm) {
    none = rm.DelSgAllProbesInProcessListEntry(nullptr);
    noEntry = rm.DelSgAllProbesInProcessListEntry(rm.groups()->SearchForServiceGroup(9));
  });
  EXPECT_EQ(none, -1);
  EXPECT_EQ(noEntry, -1);
}

// A profile's groups in list order, through re-creations, a change of
// profile and a delete.
TEST(RmGroupIndex, AProfilesGroupsInListOrderAndAGroupByItsId) {
  GroupBoard b;
  // The list runs 5, 6, 7 at first. Creating 5 again makes it 6, 7, 5, creating 7 again makes it
  // 6, 5, 7, and removing 6 leaves 5, 7. The profiles need not exist for the groups to be filed
  // and found by name.
  b.group(5, "tcp1", {1});
  b.group(6, "h1", {1});
  b.group(7, "tcp1", {1});
  b.group(5, "tcp1", {2});  // again: now the list's last
  b.group(7, "h1", {1});    // moves to the other profile
  b.remove(6);
  auto groupsOf = [&](const char* profile) {
    std::vector<uint32_t> ids;
    b.run([&](ShcRealmMaster& rm) {
      // A null start gives the profile's first group; passing the last hit back in continues
      // behind it, until null ends the walk.
      for (ShcRawGroupEntry* e = rm.groups()->SearchForServiceGroup(nullptr, profile); e;
           e = rm.groups()->SearchForServiceGroup(e, profile))
        ids.push_back(e->shcRealServiceGroup.group());
    });
    return ids;
  };
  EXPECT_EQ(groupsOf("tcp1"), (std::vector<uint32_t>{5}));
  EXPECT_EQ(groupsOf("h1"), (std::vector<uint32_t>{7}));
  EXPECT_TRUE(groupsOf("none").empty());
  b.run([&](ShcRealmMaster& rm) {
    EXPECT_EQ(rm.groups()->size(), 2u);
    EXPECT_EQ(rm.groups()->SearchForServiceGroup(6), nullptr);
    ShcRawGroupEntry* five = rm.groups()->SearchForServiceGroup(5);
    ASSERT_NE(five, nullptr);
    // Creating the group again replaced its services instead of adding to them: only service 2 is
    // left.
    EXPECT_EQ(five->shcRealServiceGroup.count(), 1u);
    EXPECT_EQ(rm.groups()->tail(), rm.groups()->SearchForServiceGroup(7));
  });
}

// The dump of a group with two later additions: its own real services, then
// the chain, newest block first, numbered 1 and 2; passwords never in clear.
TEST(RmDump, AGroupsOwnServicesThenItsChainNewestFirst) {
  GroupBoard b;
  b.profile("tcp1", kTcp);
  b.group(5, "tcp1", {1, 2});
  // The two additions stay separate blocks on the group's chain, so the dump can show them apart
  // and in reverse order of arrival.
  b.add(5, {3});
  b.add(5, {4, 6});
  b.run([](ShcRealmMaster& rm) {
    HealthCheckConfigRecord r;
    r.setText(HealthCheckConfigRecord::kName, HealthCheckConfigRecord::kNameSize, "ftp1");
    r.setWord(HealthCheckConfigRecord::kType, SHC_TYPE_FTP);
    // The two text fields adjoin, 108 + 65 = 173; the dump below prints them as the user name and
    // the password.
    r.setText(108, 65, "anna");
    r.setText(173, 65, "s3cret");
    rm.profiles()->AddHealthCheckListEntry(r);
  });
  std::string out;
  // The callback writes into a local string, so it is taken off again right after the dump, before
  // that string can go out of scope.
  b.k.set_console([&](std::string_view t) { out.append(t); });
  uint32_t ok = 0;
  b.run([&](ShcRealmMaster& rm) { ok = rm.PrintDebugInfo(); });
  b.k.set_console(nullptr);
  EXPECT_EQ(ok, 1u);
  // The count of 2 covers only the services the group was created with; those added later appear
  // under the chain.
  const std::string expected =
      "\t shcRawGroupEntry->shcRealServiceGroup.numEntries = 2\n"
      "\t shcRawGroupEntry->shcRealServiceGroup.serviceGroup = 5\n"
      "\t shcRawGroupEntry->shcRealServiceGroup.serviceGroupName = sg5\n"
      "\t shcRawGroupEntry->shcRealServiceGroup.profileName = tcp1\n"
      "\n\t Dumping 2 realService(s)\n"
      "\t Real Service 1, server 10.0.0.1, realm 1, state 0, port 80, weight 1\n"
      "\t Real Service 2, server 10.0.0.2, realm 1, state 0, port 80, weight 1\n"
      "\t Printing shcRealServiceGroup chain...\n";
  size_t at = out.find(expected);
  ASSERT_NE(at, std::string::npos) << out;
  std::string chain = out.substr(at + expected.size());
  // Block addresses differ between runs, so they are matched by pattern, while the order of blocks
  // and services stays fixed.
  std::regex blocks(
      "\t shcRealServiceGroup  entry 1 = 0x[0-9a-f]+\n\n\t Dumping 2 realService\\(s\\)\n"
      "\t Real Service 4, [^\n]*\n\t Real Service 6, [^\n]*\n"
      "\t shcRealServiceGroup  entry 2 = 0x[0-9a-f]+\n\n\t Dumping 1 realService\\(s\\)\n"
      "\t Real Service 3, [^\n]*\n");
  // The match must begin right behind the chain heading, so nothing may be printed between that
  // heading and the newest block.
  EXPECT_TRUE(std::regex_search(chain, blocks, std::regex_constants::match_continuous)) << chain;
  // RS counts the group's own two services and leaves out the three on the chain. Of the three
  // profiles this test filed two; the other was already in the table.
  EXPECT_NE(out.find(" Totals: SG 1, RS: 2, Profile: 3\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\t shcRawProfileEntry->FTPSpecific.username = anna\n"
                     "\t shcRawProfileEntry->FTPSpecific.password = ********\n"),
            std::string::npos)
      << out;
  // Searches the entire output, so the password may not show up in any other part of the dump
  // either.
  EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
}

}  // namespace
