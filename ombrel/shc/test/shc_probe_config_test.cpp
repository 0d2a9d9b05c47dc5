/*
 * Sends a probe object the configuration messages for profiles and service groups and checks what
 * they leave: records, target lists, timers, sockets and environment. Each message goes to the
 * probe's own process through Host::send, which runs the kernel until nothing is ready, so the
 * test can then read the object directly. Work that has to happen inside that process, such as
 * setting a socket or reading its environment, goes through Host::job. Timers run on virtual time
 * and advance only where a test lets time pass. Host records the timer signals and does not answer
 * them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probe_host.h"

using namespace ose;
using namespace probehost;

namespace {

// The low byte tells the three servers apart in the texts of targets(): kA on port 80 in realm 1
// reads "1:80/1".
constexpr uint32_t kA = 0x0A000001, kB = 0x0A000002, kC = 0x0A000003;

// Profile messages: what the process's list holds after each sequence.
TEST(ProbeConfig, ProfileMessagesKeepOneRecordPerName) {
  struct Step {
    const char* name;
    uint32_t op, interval, size;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> names;
    uint32_t interval;  // of the first record
  };
  // Steps are name, operation, interval and message size, with size 0 for a whole message. At 8
  // bytes the message ends before its kind and operation words are both complete, so the builder
  // writes neither. The cut messages ask for interval 8, which would show up if one were applied.
  const Case cases[] = {
      {"a create of a known profile modifies it", {{"p", 1, 5, 0}, {"p", 1, 7, 0}}, {"p"}, 7},
      {"modify of an unknown profile adds it", {{"p", 2, 9, 0}}, {"p"}, 9},
      {"an unknown operation acts as create", {{"p", 9, 4, 0}, {"q", 1, 3, 0}}, {"p", "q"}, 4},
      {"delete removes only its own", {{"p", 1, 5, 0}, {"q", 1, 6, 0}, {"p", 3, 0, 0}}, {"q"}, 6},
      {"deleting an unknown profile changes nothing", {{"p", 1, 5, 0}, {"x", 3, 0, 0}}, {"p"}, 5},
      {"a message short of its record changes nothing", {{"p", 1, 5, 0}, {"p", 1, 8, 643}, {"q", 1, 8, 100}}, {"p"}, 5},
      {"a message without its header changes nothing", {{"p", 1, 5, 8}}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShcBoard b;
    // Host is declared after the board and so destroyed before it. Its destructor needs the
    // running kernel to clear the probe and end its process.
    Host h(b);
    for (const Step& s : c.steps) h.send(profileMessage(profile(s.name, SHC_TYPE_TCP, s.interval), s.op, s.size));
    std::vector<std::string> names;
    for (const ShcProfileListEntry* n = h.probe->healthCheckConfigRecordListHead; n; n = n->next) {
      names.push_back(n->record.name());
      // The OR is zero only if both words are zero.
      EXPECT_EQ(n->record.word(0) | n->record.word(4), 0u);
    }
    EXPECT_EQ(names, c.names);
    // The list is empty in the last case, where there is no first record to read.
    if (!names.empty()) {
      EXPECT_EQ(h.probe->healthCheckConfigRecordListHead->record.word(R::kInterval), c.interval);
    }
  }
}

// Groups 1 and 2 use p, group 3 uses q: p's interval going from 5 to 10
// restarts the timers of 1 and 2 with 10 s and leaves 3's.
TEST(ProbeConfig, AnIntervalChangeRestartsTheTimersOfEveryGroupOfTheProfile) {
  ShcBoard b;
  Host h(b);
  h.send(profileMessage(profile("p", SHC_TYPE_TCP, 5), 1));
  h.send(profileMessage(profile("q", SHC_TYPE_TCP, 5), 1));
  h.send(groupMessage(1, 1, "p", {{1, kA, 80, 1}}));
  h.send(groupMessage(1, 2, "p", {{2, kB, 80, 1}}));
  h.send(groupMessage(1, 3, "q", {{3, kC, 80, 1}}));
  // The change comes one second into the running interval, so a restarted timer can be told from
  // one that merely kept its old start.
  b.k.run_for(1000);
  h.send(profileMessage(profile("p", SHC_TYPE_TCP, 10), 2));
  for (uint32_t g : {1u, 2u, 3u}) {
    const ShcAlarmInfo* t = h.probe->LookupProbeTimer(g);
    ASSERT_NE(t, nullptr) << g;
    EXPECT_EQ(t->probeInterval, g == 3 ? 5u : 10u) << g;
    // A nonzero signal number means that the alarm is armed, not just that an entry for the group
    // exists.
    EXPECT_NE(t->alarmInfo.sigNo, 0u) << g;
  }
  // This runs to 13 s. Group 3 fires at 5 s and groups 1 and 2 at 1 + 10 = 11 s, hence the 6000 ms
  // between the first two signals. Group 3 appears only once, since a timer does not repeat by
  // itself.
  b.k.run_for(12000);
  std::vector<uint32_t> order;
  for (const Fired& f : h.fired) order.push_back(f.group);
  // Group 3 fires at 5 s; the restarted ones 10 s after the change.
  EXPECT_EQ(order, (std::vector<uint32_t>{3, 1, 2}));
  ASSERT_EQ(h.fired.size(), 3u);
  EXPECT_EQ(h.fired[1].ms - h.fired[0].ms, 6000u);
}

TEST(ProbeConfig, AProfileDeleteCancelsItsGroupsTimersAndKeepsTheirTargets) {
  ShcBoard b;
  Host h(b);
  h.send(profileMessage(profile("p", SHC_TYPE_TCP, 5), 1));
  h.send(groupMessage(1, 1, "p", {{1, kA, 80, 1}, {2, kB, 80, 1}}));
  h.send(groupMessage(1, 2, "p", {{3, kC, 80, 1}}));
  // Targets start with socket -1; giving one of them 7 makes the order of the closing calls
  // visible below.
  h.job([](HostProbe& p) { p.LookupTarget(kA, 1)->socket = 7; });
  // Taken before the delete, because the groups' creation has already opened interfaces and only a
  // further opening would be wrong.
  const uint32_t inits = h.probe->networkInits;
  EXPECT_GT(inits, 0u);
  h.send(profileMessage(profile("p", SHC_TYPE_TCP, 5), 3));
  // Its groups' sockets are closed and not opened again.
  EXPECT_EQ(h.probe->networkInits, inits);
  // Longer than the 5 s interval, so a timer left running would have fired by now.
  b.k.run_for(6000);
  EXPECT_TRUE(h.fired.empty());
  EXPECT_EQ(h.probe->healthCheckConfigRecordListHead, nullptr);
  for (uint32_t g : {1u, 2u}) {
    const ShcProbeTargetMasterListEntry* e = h.probe->LookupProbeTargetMasterListEntry(g);
    ASSERT_NE(e, nullptr);
    // The record is gone from the list, so an entry that outlives its profile must not keep a
    // pointer to it.
    EXPECT_EQ(e->profile, nullptr);
    EXPECT_EQ(h.probe->LookupProbeTimer(g), nullptr);
  }
  EXPECT_EQ(targets(*h.probe, 1), (std::vector<std::string>{"1:80/1", "2:80/1"}));
  EXPECT_EQ(targets(*h.probe, 2), (std::vector<std::string>{"3:80/1"}));
  // Closing goes group by group and, within one, in list order: targets A and B of group 1, then C
  // of group 2.
  EXPECT_EQ(h.probe->closed, (std::vector<int32_t>{7, -1, -1}));
}

// A profile arriving after its groups links them (the first at once, the
// others in the repair pass) and starts every one's timer.
TEST(ProbeConfig, AProfileAfterItsGroupsLinksAndStartsThemAll) {
  ShcBoard b;
  Host h(b);
  h.send(groupMessage(1, 1, "p", {{1, kA, 80, 1}}));
  h.send(groupMessage(1, 2, "p", {{2, kB, 80, 1}}));
  // A group whose profile is not known yet is kept, but without an interval there is nothing to
  // arm.
  EXPECT_EQ(h.probe->LookupProbeTimer(1), nullptr);
  h.send(profileMessage(profile("p", SHC_TYPE_TCP, 4), 1));
  const HealthCheckConfigRecord* p = h.probe->LookupServerHealthCheckRecord("p");
  for (uint32_t g : {1u, 2u}) {
    // Both entries have to point at the very record in the profile list, not at one that merely
    // has equal contents.
    EXPECT_EQ(h.probe->LookupProbeTargetMasterListEntry(g)->profile, p) << g;
    ASSERT_NE(h.probe->LookupProbeTimer(g), nullptr) << g;
    EXPECT_EQ(h.probe->LookupProbeTimer(g)->probeInterval, 4u);
  }
}

// A profile without an interval (a list's own) arms no timer, neither for a
// group that comes after it nor in the repair pass, nor when modified to it.
TEST(ProbeConfig, AProfileWithoutAnIntervalArmsNoTimer) {
  ShcBoard b;
  Host h(b);
  h.send(profileMessage(profile("p", SHC_TYPE_LIST, 0), 1));
  h.send(groupMessage(1, 1, "p", {{1, kA, 80, 1}}));
  // A new profile sets off the repair pass while group 1 already exists, so the pass meets a group
  // whose interval is 0.
  h.send(profileMessage(profile("q", SHC_TYPE_TCP, 5), 1));
  h.send(groupMessage(1, 2, "q", {{2, kB, 80, 1}}));
  h.send(profileMessage(profile("p", SHC_TYPE_LIST, 0), 2));
  // Takes the interval from 5 to 0, the one change here that hits a group with a timer already
  // running.
  h.send(profileMessage(profile("q", SHC_TYPE_TCP, 0), 2));
  b.k.run_for(3000);
  EXPECT_TRUE(h.fired.empty());
  EXPECT_EQ(h.probe->LookupProbeTimer(1), nullptr);
}

// The ICMP receive process keeps no timers; neither ICMP process has its
// network interface opened by its configuration.
TEST(ProbeConfig, TheIcmpProcessesTimersAndInterfaces) {
  struct Case {
    uint32_t type;
    bool timer, interfaces;
  };
  const Case cases[] = {
      {SHC_TYPE_TCP, true, true}, {SHC_TYPE_ICMP, true, false}, {SHC_TYPE_ICMP_RECEIVE, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ShcBoard b;
    Host h(b, c.type);
    h.send(profileMessage(profile("p", SHC_TYPE_ICMP, 5), 1));
    h.send(groupMessage(1, 1, "p", {{1, kA, 0, 1}}));
    // Group 1 follows its profile and group 2 comes before its own, so both ways of linking are
    // tried for each process type.
    h.send(groupMessage(1, 2, "q", {{2, kB, 0, 1}}));
    h.send(profileMessage(profile("q", SHC_TYPE_ICMP, 5), 1));
    // The interval change goes down the restart path as well, which must not give the receive
    // process a timer either.
    h.send(profileMessage(profile("p", SHC_TYPE_ICMP, 7), 2));
    for (uint32_t g : {1u, 2u}) EXPECT_EQ(h.probe->LookupProbeTimer(g) != nullptr, c.timer) << g;
    EXPECT_EQ(h.probe->networkInits > 0, c.interfaces);
    h.send(groupMessage(3, 1, "p", {}));
    EXPECT_EQ(h.probe->LookupProbeTimer(1), nullptr);
  }
}

// Group messages on a group with targets A and B: what each leaves.
TEST(ProbeConfig, GroupOperationsAsTheyLeaveTheTargets) {
  struct Case {
    const char* what;
    uint32_t op;
    std::vector<Service> services;
    int64_t claimed;
    std::vector<std::string> left;
    bool entry;
  };
  // Operation 5 carries the services that stay, not those to remove: listing only A drops B.
  // Operation 2 replaces the list, but with no services it leaves the old one. The last row claims
  // 2 services where the message holds 1, and it must be refused before any target is touched, or
  // B would be lost. Elsewhere -1 makes the builder write the true count.
  const Case cases[] = {
      {"4 adds C to A and B", 4, {{3, kC, 80, 2}}, -1, {"1:80/1", "2:80/1", "3:80/2"}, true},
      {"5 listing only A leaves A", 5, {{1, kA, 80, 1}}, -1, {"1:80/1"}, true},
      {"2 replaces them", 2, {{3, kC, 81, 4}}, -1, {"3:81/4"}, true},
      {"2 without real services keeps them", 2, {}, -1, {"1:80/1", "2:80/1"}, true},
      {"1 again rebuilds the group", 1, {{2, kB, 80, 1}}, -1, {"2:80/1"}, true},
      {"3 removes the group", 3, {}, -1, {}, false},
      {"a count beyond the message changes nothing", 5, {{1, kA, 80, 1}}, 2, {"1:80/1", "2:80/1"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShcBoard b;
    Host h(b);
    h.send(profileMessage(profile("p", SHC_TYPE_TCP, 5), 1));
    h.send(groupMessage(1, 1, "p", {{1, kA, 80, 1}, {2, kB, 80, 1}}));
    h.send(groupMessage(c.op, 1, "p", c.services, c.claimed));
    EXPECT_EQ(targets(*h.probe, 1), c.left);
    const ShcProbeTargetMasterListEntry* e = h.probe->LookupProbeTargetMasterListEntry(1);
    EXPECT_EQ(e != nullptr, c.entry);
    if (e) {
      // The stored count has to follow the list through every operation.
      EXPECT_EQ(e->targetCount, c.left.size());
    }
    // The timer exists exactly as long as the group's entry, also after operation 1 has rebuilt
    // the group.
    EXPECT_EQ(h.probe->LookupProbeTimer(1) != nullptr, c.entry);
  }
}

TEST(ProbeConfig, TwoRealServicesOfOneServerWithTheirOwnPortsAndRealms) {
  ShcBoard b;
  Host h(b);
  h.send(groupMessage(1, 1, "p", {{11, kA, 80, 3, 0x0A010109}, {12, kA, 8080, 5}}));
  // Two services on one server stay two targets, because port and realm count as well as the
  // address.
  ASSERT_EQ(targets(*h.probe, 1), (std::vector<std::string>{"1:80/3", "1:8080/5"}));
  const ShcProbeTarget* t = h.probe->LookupProbeTargetMasterListEntry(1)->shcProbeTargetListHead;
  EXPECT_EQ(t->realServiceId, 11u);
  // The far-end address of the service ends up both in the plain field and in the socket address,
  // there together with the service's port. The second service gives none and keeps 0.
  EXPECT_EQ(t->passThruAddress, 0x0A010109u);
  EXPECT_EQ(t->passThruSockAddress.addr, 0x0A010109u);
  EXPECT_EQ(t->passThruSockAddress.port, 80u);
  EXPECT_EQ(t->next->realServiceId, 12u);
  EXPECT_EQ(t->next->passThruAddress, 0u);
  EXPECT_EQ(t->next->socket, -1);
}

// A group's delete closes the sockets its targets hold before it lets the
// targets go.
TEST(ProbeConfig, AGroupDeleteClosesItsTargetsSockets) {
  ShcBoard b;
  Host h(b);
  h.send(groupMessage(1, 1, "p", {{1, kA, 80, 1}, {2, kB, 80, 1}}));
  h.job([](HostProbe& p) {
    p.LookupTarget(kA, 1)->socket = 7;
    // Socket 0 is a valid descriptor, unlike the -1 of a target without one, and must reach the
    // closing hook unchanged.
    p.LookupTarget(kB, 1)->socket = 0;
  });
  h.send(groupMessage(3, 1, "p", {}));
  // The hook walks the group's target list, so the numbers appear here only if the targets still
  // existed when it was called.
  EXPECT_EQ(h.probe->closed, (std::vector<int32_t>{7, 0}));
  EXPECT_EQ(h.probe->shcProbeTargetMasterListHead, nullptr);
}

// A group's realm goes into the probe process's own DIZE_REALM; the block's,
// shared by every process of the module, stays.
TEST(ProbeConfig, AGroupCreateSetsTheProcessRealmNotTheBlocks) {
  ShcBoard b;
  Host h(b);
  const PROCESS block = get_bid(h.pid);
  set_envp(block, "DIZE_REALM", 3);
  h.send(groupMessage(1, 1, "p", {{1, kA, 80, 5}, {2, kB, 80, 6}}));
  EXPECT_EQ(get_envp(block, "DIZE_REALM"), 3u);
  OSADDRESS own = 0;
  // Read inside the probe's process, because current_process() has to name that process.
  h.job([&](HostProbe&) { own = get_envp(current_process(), "DIZE_REALM"); });
  // The services are in realms 5 and 6; the process takes the realm of the first.
  EXPECT_EQ(own, 5u);
}

TEST(ProbeConfig, TheTraceJoinsRealServiceNamesUnder75Characters) {
  ShcBoard b;
  // The trace is printed only when its class bit is set in the block, so this comes before the
  // group message.
  b.env().debugLevel = SHC_DBG_SIGTRACE;
  Host h(b);
  const std::string n30(30, 'x');
  h.send(groupMessage(1, 1, "p", {{1, kA, 80, 1, 0, n30.c_str()}, {2, kB, 80, 1, 0, n30.c_str()},
                                  {3, kC, 80, 1, 0, n30.c_str()}}));
  const std::string text = b.ring.text();
  // Two names make 60 characters and stay under 75; the third would make 90, so three dots stand
  // in its place. The names are joined without a separator.
  EXPECT_NE(text.find("realservices: '" + n30 + n30 + "...\n"), std::string::npos) << text;
}

TEST(ProbeConfig, TheDumpMasksPasswordsAndShowsHttpGroups) {
  ShcBoard b;
  Host h(b);
  R ftp = profile("f", SHC_TYPE_FTP, 5);
  // The texts are placed by byte offset within the record. The 65-byte fields at 108 and 173
  // adjoin, and the dump below shows them as user name and password.
  ftp.setText(108, 65, "anna");
  ftp.setText(173, 65, "s3cret");
  R ldap = profile("l", SHC_TYPE_LDAP3, 5);
  ldap.setText(116, 65, "ldapS3cret");
  h.send(profileMessage(ftp, 1));
  h.send(profileMessage(ldap, 1));
  h.send(profileMessage(profile("w", SHC_TYPE_HTTP, 5), 1));
  h.send(groupMessage(1, 1, "w", {{1, kA, 80, 1}}));
  b.console.clear();
  // Starts at 9, so the 0 expected below can only come from the dump itself.
  uint32_t rc = 9;
  h.job([&](HostProbe& p) { rc = p.PrintServerCheckInfo(); });
  EXPECT_EQ(rc, 0u);
  const std::string& out = b.console;
  EXPECT_NE(out.find("\t healthCheckConfigRecord->FTPSpecific.username = anna\n"
                     "\t healthCheckConfigRecord->FTPSpecific.password = ********\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\t healthCheckConfigRecord->LDAP3Specific.password = ********\n"), std::string::npos);
  // The two password texts differ in the case of one letter, so the search for the first cannot
  // match inside the second and each check speaks for its own record.
  EXPECT_EQ(out.find("s3cret"), std::string::npos);
  EXPECT_EQ(out.find("ldapS3cret"), std::string::npos);
  // The server word 0x0A000001 is printed in dotted form, most significant byte first.
  EXPECT_NE(out.find("\n      ServiceGroup-[1], IP-[10.0.0.1], Status-[0]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n========================================\n"), std::string::npos);
}

}  // namespace
