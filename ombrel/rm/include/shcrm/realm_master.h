// The realm master of one virtual switch ("shcRealmMaster.<subscriber>"):
// its management agent and tables, the service groups of the load balancer,
// the results process "shcDatabase.<subscriber>" and the probe processes,
// each watched and re-created when it dies.
#pragma once

#include <cstdint>

#include "ose/ose.h"
#include "shc/shc_probe.h"
#include "shcrm/probe_list.h"
#include "shcrm/probe_types.h"
#include "shcrm/service_group_config.h"

class em_Lib;
class ServerHealthCheckConfig;
class ServerHealthCheckTest;
struct HealthCheckTest;

// It uses its probe base's dispatcher and debug process name as its own.
class ShcRealmMaster : public ShcProbe {
 public:
  ShcRealmMaster();
  // Ends the calling process.
  virtual ~ShcRealmMaster();

  uint32_t Initialize() override;
  uint32_t InitializeTarget(unsigned int, unsigned int, unsigned short) override { return 0; }
  uint32_t ModifyTarget(ShcProbeTarget*, HealthCheckConfigRecord*) override { return 0; }
  // The signal loop; does not return.
  void HandleSignal() override;
  // One received signal, as the loop handles it; the signal is consumed.
  void HandleOne(ose::SIGNAL* sig);

  uint32_t CreateHealthCheckResult();
  uint32_t CreateDefaultProfile();
  uint32_t HandleBadServerUpdate(ose::SIGNAL* sig);

  // The creators: find or create the group's process(es) of the type, watch
  // them with the type's death signal and record them in the group's entry.
  ShcProbeProcessListEntry* CreateL3HealthCheck(uint32_t sg, uint8_t vRouter);
  ShcProbeProcessListEntry* CreateL4HealthCheck(uint32_t sg, uint8_t vRouter);
  ShcProbeProcessListEntry* CreateHttpHealthCheck(uint32_t sg, uint8_t vRouter);
  ShcProbeProcessListEntry* CreateFtpHealthCheck(uint32_t sg, uint8_t vRouter);
  ShcProbeProcessListEntry* CreateUDnsHealthCheck(uint32_t sg, uint8_t vRouter);
  ShcProbeProcessListEntry* CreateTDnsHealthCheck(uint32_t sg, uint8_t vRouter);
  ShcProbeProcessListEntry* CreateRadiusHealthCheck(uint32_t sg, uint8_t vRouter);
  ShcProbeProcessListEntry* CreateURawHealthCheck(uint32_t sg, uint8_t vRouter);
  ShcProbeProcessListEntry* CreateTRawHealthCheck(uint32_t sg, uint8_t vRouter);
  ShcProbeProcessListEntry* CreateRtspHealthCheck(uint32_t sg, uint8_t vRouter);
  ShcProbeProcessListEntry* CreateScriptHealthCheck(uint32_t sg, uint8_t vRouter);
  ShcProbeProcessListEntry* CreatePop3HealthCheck(uint32_t sg, uint8_t vRouter);
  ShcProbeProcessListEntry* CreateSmtpHealthCheck(uint32_t sg, uint8_t vRouter);
  ShcProbeProcessListEntry* CreateImap4HealthCheck(uint32_t sg, uint8_t vRouter);
  ShcProbeProcessListEntry* CreateTPassThruHealthCheck(uint32_t sg, uint8_t vRouter);
  ShcProbeProcessListEntry* CreateUPassThruHealthCheck(uint32_t sg, uint8_t vRouter);
  ShcProbeProcessListEntry* CreateLdap3HealthCheck(uint32_t sg, uint8_t vRouter);
  // The creator of a probe type (3 to 20 but 7); null for any other.
  ShcProbeProcessListEntry* CreateForType(uint32_t type, uint32_t sg, uint8_t vRouter);

  // Probe creation for a profile (create_check.cpp). Each creates (or, with
  // sharing, finds) the processes the profile needs for group sg on vRouter
  // realm (its low 8 bits) and records them with the profile names in the
  // group's entry; 1. A profile of no probe type creates nothing.
  uint32_t CreateCheckForProfile(uint32_t sg, uint32_t realm, const HealthCheckConfigRecord* profile);
  // A LIST profile: one HTTP process for children of one type, else each
  // child's own processes; the entry then has entryType LIST.
  uint32_t CreateAggregateCheck(uint32_t sg, uint32_t realm, const HealthCheckConfigRecord* aggregate);
  // 1 when every child the list names (its first five) is a profile, else 0.
  uint32_t AreAllChildProfilesPresent(const HealthCheckConfigRecord* aggregate) const;

  // Profile distribution (profile_dist.cpp). Each returns 1 unless noted.
  // The profile the last management request changed goes to the results
  // process and to the processes of the groups that use it.
  uint32_t HandleProfileConfigUpdate(const HealthCheckConfigRecord* profile);
  // To the results process and the probes of its groups; with propagate and
  // an action other than delete, its groups follow.
  uint32_t CreateProfileMessage(const HealthCheckConfigRecord* profile, unsigned int propagate);
  // To the results process and the processes of one entry (action create); 0 for null.
  uint32_t CreateProfileMessage(const HealthCheckConfigRecord* profile, ShcProbeProcessListEntry* entry);
  // One 3089 to pid, with action or, when 0, the profile's own; 0 for null.
  uint32_t SendProfileMessage(const HealthCheckConfigRecord* profile, ose::PROCESS pid, uint32_t action);
  // Delivers (and owns) a profile message to the probes of every group of the profile, creating them.
  uint32_t FindOrCreateProbeToReceiveProfileMessage(ose::SIGNAL* msg, uint32_t type);
  // Sends (and owns) a message of either kind to its destination: 1000 the results process.
  uint32_t SendConfigMessage(uint32_t type, uint32_t kind, const HealthCheckConfigRecord* profile,
                             ShcProbeProcessListEntry* entry, ose::SIGNAL* msg);
  // Each pair of an aggregate entry; owns msg; 0 for a null entry.
  uint32_t SendMessageToAnAggregateProbe(ose::SIGNAL* msg, uint32_t type, uint32_t kind,
                                         ShcProbeProcessListEntry* entry);
  // Every group of the type (1000: every group) again: its profile, then its whole image.
  uint32_t ReplayConfigToProbe(uint32_t type);

 private:
  // The profiles whose distribution is under way, innermost first: lists
  // that name each other end the chain of parents.
  struct ProfileChain {
    const HealthCheckConfigRecord* profile;
    const ProfileChain* outer;
  };
  uint32_t DistributeProfile(const HealthCheckConfigRecord* profile, const ProfileChain* outer);

 public:

  // Service-group distribution (group_distribution.cpp); each returns 1
  // unless noted. The group the last load-balancer request changed goes to
  // the results process and to its probe processes; the mark is cleared.
  uint32_t HandleGroupConfigUpdate();
  // A kind-1000 message of 276 + 92 * count bytes with the image and the
  // action, numbered 0 (the caller numbers it); null without memory.
  ose::SIGNAL* CreateServiceGroupMessage(const ShcRealServiceGroup* group, uint32_t action);
  // Delivers (and owns) a group message to the processes of its group,
  // creating them for the group's profile when the group has none.
  uint32_t FindOrCreateProbeToReceiveGroupMessage(ose::SIGNAL* msg, uint32_t type);
  // Every group of the profile (or, with none, the first of its parent)
  // again, whole and then its additions, to the results process and its probes.
  uint32_t PropagateServiceGroups(uint32_t type, const char* profileName);
  // The group's delete (3089, action 3) to each pair of its entry: the
  // number sent, or -1 (no group, no entry, no memory).
  int32_t DelSgAllProbesInProcessListEntry(const ShcRawGroupEntry* group);
  // Detaches and kills the processes of an entry's attached pairs but keep,
  // whose pairs become keep; a process still named elsewhere survives with
  // proc-share on.
  void KillAllProbesInProcessListEntry(ose::OSATTREF* refs, ShcProbePair* probes, ose::PROCESS keep);
  bool shcProcIdStillInUse(ose::PROCESS pid) const { return probes_.shcProcIdStillInUse(pid); }
  // The realm master's debug dump ("shc-pRm", rm_dump.cpp); 0 when it has
  // no group configuration or profile table.
  uint32_t PrintDebugInfo() const;

  // --- Profile tests (profile_test.cpp) ---
  // Runs the test the last management request queued, under the next test
  // group id: a one-server group of its own, requested of this process, whose
  // test probe reports here. 1 when the group was requested, 0 when the test
  // ended at once as failed (no such profile, "none", a vRouter that does not
  // read). A test that gets no usable report within the profile's interval,
  // its timeout and kShcTestMargin seconds ends as failed.
  uint32_t ExecuteProbeTest(HealthCheckTest* test);
  // Ends the test a test probe's report (3075) or script error text (3121)
  // belongs to, answering its requester, and removes its group; the caller
  // frees the signal. A report that is short, of more than one entry, for an
  // ordinary group or from a process its group's entry does not hold changes
  // nothing. 1 when a test group was ended.
  uint32_t ProcessProbeTestResult(ose::SIGNAL* result);

  // --- Polling control (polling_control.cpp) ---
  uint32_t shcAllProbesSuspend();
  uint32_t shcAllProbesResume();
  // Sends the polling-control message of `mode` to each pair of every entry;
  // a suspend or resume waits (other signals stay queued) up to 30 s for the
  // process to return it, an abort or any other mode waits for nothing, the
  // probe processes keeping those. Returns 1.
  uint32_t shcAllProbesSetPollingMode(uint32_t mode);

 private:
  // A test that requested its group ends: the requester is answered, the
  // group's processes go when no other pending test may share them, and the
  // group's delete is requested of this process.
  void EndProbeTest(uint32_t sg, uint32_t status, const char* text);
  // A test's deadline (its one-shot timer 3076) passed.
  void HandleTestDeadline(ose::SIGNAL* sig);

 public:
  uint32_t subscriber() const { return subscriber_; }
  ose::PROCESS resultsPid() const { return resultsPid_; }
  ose::PROCESS slotMasterPid() const { return slotMasterPid_; }
  em_Lib* agent() const { return agent_; }
  ServiceGroupConfig* groups() const { return groups_; }
  ServerHealthCheckConfig* profiles() const { return profiles_; }
  ServerHealthCheckTest* tests() const { return tests_; }
  const ShcProbeProcessList& probes() const { return probes_; }

 private:
  ShcProbeProcessListEntry* CreateProbe(const ShcProbeKind& kind, uint32_t sg, uint8_t vRouter);
  ose::PROCESS NewProbeProcess(const ShcProbeKind& kind, const char* name, uint32_t sg);
  ose::PROCESS FindOrNewProbe(const ShcProbeKind& kind, uint32_t sg, uint8_t vRouter, bool share, const char* tag,
                              bool* created);
  void Watch(ShcProbeProcessListEntry* entry, const ShcProbeKind& kind, ose::PROCESS pid);
  ShcProbeProcessListEntry* EntryFor(uint32_t sg, uint8_t vRouter);
  void HandleTableRequest(ose::SIGNAL* sig, bool taken);
  ShcProbeProcessListEntry* CreatePair(uint32_t sg, uint8_t vRouter);
  void HandleProbeDeath(ose::SIGNAL* sig, const ShcProbeKind& kind);
  void HandleResultsDeath(ose::SIGNAL* sig);
  void HandleLoadBalancer(ose::SIGNAL* sig);
  // Service-group distribution (group_distribution.cpp).
  void ApplyGroupChange(const ShcRawGroupEntry& group);
  void SendGroupToResults(ose::SIGNAL* msg);
  void SendGroupToProbes(ose::SIGNAL* msg, uint32_t type);
  // The group's image with `action`, in as many messages as its real services need.
  void SendGroupToResults(const ShcRealServiceGroup* group, uint32_t action);
  void SendGroupToProbes(const ShcRealServiceGroup* group, uint32_t action, uint32_t type);
  // Points every live probe of an ordinary group at the current results process.
  void RefreshResultsPid();

  ServiceGroupConfig* groups_ = nullptr;
  ServerHealthCheckConfig* profiles_ = nullptr;
  ServerHealthCheckTest* tests_ = nullptr;
  ShcProbeProcessList probes_;
  ose::PROCESS slotMasterPid_ = 0;
  em_Lib* agent_ = nullptr;
  ose::OSATTREF resultsAttach_ = 0;
  uint32_t subscriber_ = 0;
  ose::PROCESS resultsPid_ = 0;
};

// Profile tests and polling control (profile_test.cpp, polling_control.cpp).
// Seconds a test waits beyond its profile's interval and timeout for a report.
constexpr uint32_t kShcTestMargin = 5;
// The 8-bit vRouter a test's vRouter name ("vs1:vr2", "vr2" or "2") names;
// 1 for an empty name, 0 for one that does not read as 1 to 254.
uint8_t shcTestVrouter(const char* name);
// "Abort", "Suspend", "Resume", or "??" for any other mode.
const char* shcPollingModeName(uint32_t mode);
// The 48-byte polling-control message numbered `mode`; null without memory.
ose::SIGNAL* shcPollingControlMessage(uint32_t mode, uint32_t vRouter, uint32_t sg);

// Process entry of "shcRealmMaster.%d".
void shcRealmMasterEntry();
ose::OSADDRESS shcRealmMaster_ErrHandler(ose::OSBOOLEAN user_called, ose::OSERRCODE ecode, ose::OSERRCODE extra);

// The realm master of a virtual switch in the calling process's module, for
// its shell commands; null when that switch has none.
ShcRealmMaster* shcRealmMasterOf(uint32_t subscriber);

struct ModuleContext;
// A test's hook into the realm masters of a module: offered every signal the
// realm master does not know, before it is reported and freed; true when the
// hook took it. Nothing in the system sets one.
using ShcRealmMasterHook = bool (*)(ShcRealmMaster& rm, ose::SIGNAL* sig);
void shcSetRealmMasterHook(ModuleContext* module, ShcRealmMasterHook hook);
// Registers "shc-pRm.<n>", "shc-oasp.<n>" and "shc.<n>" for the realm master.
void shc_initRMInfoShellCmd(ShcRealmMaster* rm);
