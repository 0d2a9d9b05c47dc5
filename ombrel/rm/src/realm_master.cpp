// The realm master: construction, start and its signal loop.
#include "shcrm/realm_master.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "embmgt/em_lib.h"
#include "loadmod/dize.h"
#include "loadmod/events.h"
#include "ombrel/schema/shc_tables.h"
#include "ose/wire.h"
#include "shc/shc_alloc.h"
#include "shc/shc_env.h"
#include "shc/shc_shell.h"
#include "shc/shc_util.h"
#include "shcrm/probe_process.h"
#include "gone.h"
#include "shcrm/signals.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/oshelp.h"
#include "utils/sysalloc.h"

namespace {

// The argument sits at offset 80 and is 4 wide, and the started record carries 84, which is 80 +
// 4. The text argument is 100 wide from the same offset, and its record carries 180. A change to
// an argument's width has to be followed in its record.
constexpr EventArg kSubscriberArg[] = {evt::value(80, 4)};
constexpr EventArg kTextArg[] = {evt::string(80, 100)};
constexpr EventRecord ombrelEvtRec_RealmMasterStarted =
    evt::record(0x2B0000, 84, 7, "Ombrel Realm Master started for vSwitch %d", kSubscriberArg);
constexpr EventRecord ombrelEvtRec_RealmMasterDebug = evt::record(0x2B0001, 180, 7, "%s", kTextArg);

// The realm masters of a module by virtual switch, and a test's hook.
struct RmState {
  // The pointers are borrowed: the constructor enters a master and the destructor takes it out
  // again, so the map never deletes one.
  std::map<uint32_t, ShcRealmMaster*> masters;
  ShcRealmMasterHook hook = nullptr;
};
// Only the address of this constant matters. It is the key of this library's slot in the module
// context, unique within the program, and the value is never read.
const int kTag = 0;
// The state is made on first use and lives in the context's slot, so each module has its own
// masters and hook. The shared_ptr<void> remembers how to destroy an RmState although its static
// type is void. A null context gives nullptr, which callers have to test for.
RmState* rmState(ModuleContext* ctx) {
  if (!ctx) return nullptr;
  std::shared_ptr<void>& slot = ctx->libraries[&kTag];
  if (!slot) slot = std::make_shared<RmState>();
  return static_cast<RmState*>(slot.get());
}

void debugEvent(const char* text) { genevent(&ombrelEvtRec_RealmMasterDebug, text); }

using shcrm::gone;

// Any number outside the first three is named as the real service deletion, so call this only for
// the four load balancer requests.
const char* lbName(ose::SIGSELECT no) {
  switch (no) {
    case shcrm::kSgAddReq: return "HAL_VSA_SG_ADD_REQ";
    case shcrm::kSgDelReq: return "HAL_VSA_SG_DEL_REQ";
    case shcrm::kRsAddReq: return "HAL_VSA_RS_ADD_REQ";
    default: return "HAL_VSA_RS_DEL_REQ";
  }
}

}  // namespace

EVENT_RECORD_UNIT(ombrelRealmMaster, &ombrelEvtRec_RealmMasterStarted, &ombrelEvtRec_RealmMasterDebug)

ShcRealmMaster* shcRealmMasterOf(uint32_t subscriber) {
  RmState* st = rmState(dize_ctx());
  if (!st) return nullptr;
  auto it = st->masters.find(subscriber);
  return it == st->masters.end() ? nullptr : it->second;
}

// HandleOne calls the hook for signals that none of its own cases match. A hook that returns true
// has taken over the signal and must free or pass it on; after false, HandleOne logs and frees it.
void shcSetRealmMasterHook(ModuleContext* module, ShcRealmMasterHook hook) {
  if (RmState* st = rmState(module)) st->hook = hook;
}

// The order follows the dependencies: the agent is built on the dispatcher, the tables are
// registered with the agent, and the profile table's callback needs the group list. The destructor
// takes the parts down in the opposite direction.
ShcRealmMaster::ShcRealmMaster() {
  ose::PROCESS self = ose::current_process();
  shcCalculateDebugProcessName(0, debugProcessName, sizeof debugProcessName);
  // The number is read from the block's environment and copied into the process's own, where code
  // that asks the process instead of the block finds it.
  subscriber_ = ose::get_envp(ose::get_bid(self), "DIZE_SUBSCRIBER");
  ose::set_envp(self, "DIZE_SUBSCRIBER", subscriber_);
  dispatch_Init(&dispatcher);
  // The low eight bits of the subscriber become the high byte of a 16-bit value: subscriber 3
  // gives 0x0300 and 18 gives 0x1200.
  agent_ = em_Init(dispatcher, (subscriber_ << 8) & 0xFFFF, nullptr);
  groups_ = sys::make<ServiceGroupConfig>();
  ShcRealmTables tables = shc_registerRealmTables(agent_);
  profiles_ = tables.config;
  tests_ = tables.tests;
  if (profiles_ && groups_) {
    ServiceGroupConfig* groups = groups_;
    // The callback lets the profile table ask whether a service group still names a profile. It
    // holds the bare groups pointer, so the group list has to outlive the profile table.
    profiles_->setProfileInUse(
        [groups](const char* profile) { return groups->SearchForServiceGroup(nullptr, profile) != nullptr; });
  }
  if (RmState* st = rmState(dize_ctx())) st->masters[subscriber_] = this;
  // The agent hands the signal back when the replay of the stored rows is complete.
  ose::SIGNAL* done = SHC_SIGALLOC(shcrm::kSupervisionSize, shcrm::kSmfInitComplete);
  // If the replay fails and done is still set, the signal was not taken over and is freed here. On
  // success it comes back through the signal loop as kSmfInitComplete.
  if (done && agent_ && em_replayTables(agent_, &done) != SMF_OK && done) ose::free_buf(&done);
}

// Runs in the realm master's own process, because its last step kills the current process.
ShcRealmMaster::~ShcRealmMaster() {
  if (RmState* st = rmState(dize_ctx())) {
    auto it = st->masters.find(subscriber_);
    // The entry is erased only if it still points at this object; a master entered later for the
    // same subscriber keeps its place.
    if (it != st->masters.end() && it->second == this) st->masters.erase(it);
  }
  // The tables keep host memory of their own: they go, however the process ends.
  ShcRealmTables tables{profiles_, tests_};
  // The tables go first: the profile table's callback reads groups_, and both were registered with
  // the agent, so the group list and the agent must still be there.
  shc_releaseRealmTables(tables);
  profiles_ = nullptr;
  tests_ = nullptr;
  sys::destroy(groups_);
  groups_ = nullptr;
  if (agent_) em_Cleanup(agent_);
  agent_ = nullptr;
  dispatch_Cleanup(dispatcher);
  // Has to stay last, since nothing after it would run in this process.
  ose::kill_proc(ose::current_process());
}

// Returns 1 on every path, also when there is no slot master to watch or the results process could
// not be created.
uint32_t ShcRealmMaster::Initialize() {
  shc_initRMInfoShellCmd(this);
  ose::PROCESS self = ose::current_process();
  slotMasterPid_ = ose::get_envp(self, kShcSlotMasterVar);
  if (slotMasterPid_) {
    // The attached signal comes back when the slot master dies, and HandleOne then ends this
    // process too. Without a slot master in the environment no watch is set.
    ose::SIGNAL* watch = SHC_SIGALLOC(shcrm::kSupervisionSize, shcrm::kSlotMasterDeath);
    if (watch) ose::attach(&watch, slotMasterPid_);
  }
  resultsPid_ = 0;
  CreateHealthCheckResult();
  CreateDefaultProfile();
  return 1;
}

// Used at start and again by HandleResultsDeath. A failed creation leaves resultsPid_ at 0 and
// still returns 1, so callers learn of it only from that field.
uint32_t ShcRealmMaster::CreateHealthCheckResult() {
  char name[48];
  snprintf(name, sizeof name, "shcDatabase.%u", subscriber_);
  const ShcEnv* env = shc_env();
  ose::PROCESS self = ose::current_process();
  // The process is created but does not run before start, which leaves time to fill its
  // environment. Its priority is the low byte of the configured one, or 20 when there is no
  // environment block.
  ose::PROCESS pid =
      ose::create_process(ose::OS_PRI_PROC, name, shcHealthCheckResultsEntry, 8192,
                          static_cast<ose::OSPRIORITY>(env ? env->procPriority & 0xFF : 20), 0, ose::get_bid(self),
                          nullptr, 0, 0);
  resultsPid_ = pid;
  if (!pid) return 1;
  shcProcessEnvInit(pid, "CreateHealthCheckResult");
  // Must come before start: the results process reads this variable first and ends at once if it
  // is 0.
  ose::set_envp(pid, kShcRealmMasterVar, self);
  ose::start(pid);
  ose::SIGNAL* watch = SHC_SIGALLOC(shcrm::kSupervisionSize, shcrm::kResultsDeath);
  if (watch) resultsAttach_ = ose::attach(&watch, pid);
  return 1;
}

uint32_t ShcRealmMaster::CreateDefaultProfile() {
  if (profiles_) profiles_->AddHealthCheckListEntry(HealthCheckConfigRecord::none());
  return 1;
}

uint32_t ShcRealmMaster::HandleBadServerUpdate(ose::SIGNAL*) { return 1; }

// Registers the process's name, then receives and handles signals one at a time. The loop has no
// exit, so it ends only with the process. A failed name service setup skips just the registration.
void ShcRealmMaster::HandleSignal() {
  uint32_t ezns = 0;
  if (ezns_Init(&ezns, dispatcher) == 0) {
    char name[48];
    snprintf(name, sizeof name, "shcRealmMaster.%u", subscriber_);
    ezns_RegisterName(ezns, name);
  }
  ose::PROCESS self = ose::current_process();
  for (;;) {
    ose::set_pri(ose::get_pri(self));
    HandleOne(ose::receive(nullptr));
  }
}

// Owns the signal it is given. A branch that returns has freed it, sent it on or left it to a
// handler that does; a branch that breaks leaves it to the free at the end. Keep to one of the two
// in a new case, or the signal leaks or is freed twice.
void ShcRealmMaster::HandleOne(ose::SIGNAL* sig) {
  if (!sig) return;
  ose::SIGSELECT no = ose::sig_no(sig);
  ose::PROCESS from = ose::sender(&sig);
  if (shc_debugOn(SHC_DBG_SIGTRACE)) {
    char name[60] = {};
    get_proc_name(from, name, sizeof name);
    shc_debug(SHC_DBG_SIGTRACE, "ShcRealmMaster::HandleSignal: sigNo %08x, sender-pid %08x, sender '%s'\n", no, from,
              name);
  }
  uint8_t taken = 0;
  // The dispatcher gets the first look, because table requests arrive as signals it knows. The
  // taken flag tells whether it kept the signal, and HandleTableRequest frees it only if not.
  if (dispatch_DispatchSignal(dispatcher, sig, &taken) == DISPATCH_OK) {
    HandleTableRequest(sig, taken != 0);
    return;
  }
  if (const ShcProbeKind* kind = shcProbeKindOfDeath(no)) {
    HandleProbeDeath(sig, *kind);
    return;
  }
  switch (no) {
    case shcrm::kSmfInitComplete:
      // Only this process's agent hands the replay's end back.
      if (from == ose::current_process() && slotMasterPid_) {
        shc_debug(SHC_DBG_SIGTRACE,
                  "ShcRealmMaster::HandleSignal: SMF_INIT_COMPLETE Resending it to Ombrel/shc_slotManager PID %08x\n",
                  slotMasterPid_);
        // Sending gives the signal away, so this branch returns instead of reaching the free
        // below.
        ose::send(&sig, slotMasterPid_);
        return;
      }
      break;
    case shcrm::kProbeResults:
    case shcrm::kScriptError:
      // Only test probe processes report here (profile_test.cpp).
      ProcessProbeTestResult(sig);
      break;
    case shcrm::kProbeTimer:
      // The realm master's timers are its tests' deadlines.
      HandleTestDeadline(sig);
      break;
    case shcrm::kBadServerInfo:
      shc_debug(SHC_DBG_SIGTRACE, "ShcRealmMaster::HandleSignal: SHC_BAD_SERVER_INFO_SIG\n");
      HandleBadServerUpdate(sig);
      break;
    case shcrm::kResultsDeath:
      shc_debug(SHC_DBG_SIGTRACE, "ShcRealmMaster::HandleSignal: SHC_HCRP_ATTACH_SIG\n");
      HandleResultsDeath(sig);
      return;
    case shcrm::kSlotMasterDeath:
      shc_debug(SHC_DBG_SIGTRACE, "ShcRealmMaster::HandleSignal: SHC_SM_ATTACH_SIG\n");
      // The notice counts only if it comes from the slot master's pid and that process is really
      // gone. Otherwise it is dropped and the realm master lives on.
      if (from == slotMasterPid_ && gone(from)) {
        ose::free_buf(&sig);
        debugEvent("ShcRealmMaster:HandleSignal: detected slot master death, committing suicide.");
        ose::kill_proc(ose::current_process());
        return;
      }
      break;
    case shcrm::kSgAddReq:
    case shcrm::kSgDelReq:
    case shcrm::kRsAddReq:
    case shcrm::kRsDelReq:
      shc_debug(SHC_DBG_SIGTRACE, "ShcRealmMaster::HandleSignal: %s\n", lbName(no));
      HandleLoadBalancer(sig);
      return;
    default: {
      RmState* st = rmState(dize_ctx());
      // The hook comes after all the known signals, so it can't intercept any of those.
      if (st && st->hook && st->hook(*this, sig)) return;
      shc_debug(SHC_DBG_SIGTRACE, "ShcRealmMaster::HandleSignal: --default case hit-- %08x\n", no);
      shc_debug(SHC_DBG_ERROR, "\nShcRealmMaster::HandleSignal: received unknown signal 0x%x from 0x%x", no, from);
      break;
    }
  }
  ose::free_buf(&sig);
}

// Runs after the dispatcher has applied a table request and acts on what that changed. A changed
// test alone also triggers the profile update, with a null profile, before the test is run.
void ShcRealmMaster::HandleTableRequest(ose::SIGNAL* sig, bool taken) {
  const HealthCheckConfigRecord* profile = profiles_ ? profiles_->ServeChangedEntriesList() : nullptr;
  HealthCheckTest* test = tests_ ? tests_->ServeChangedEntriesList() : nullptr;
  if (profile || test) {
    shc_debug(SHC_DBG_SIGTRACE, "ShcRealmMaster::HandleSig: ..cfgUpdate --STARTING--\n");
    HandleProfileConfigUpdate(profile);
    shc_debug(SHC_DBG_SIGTRACE, "ShcRealmMaster::HandleSig: ..cfgUpdate --FINISHED--\n");
  }
  if (test) ExecuteProbeTest(test);
  // The change lists are cleared last because profile and test come from them and are used above.
  // Clearing also keeps the next request from serving the same changes again.
  if (profiles_) profiles_->ClearList();
  if (tests_) tests_->ClearList();
  if (!taken) ose::free_buf(&sig);
}

// Frees the signal on every path; the group list's handlers only get to read it here. Requests
// refused for their sender are not counted, while those that fail to be filed are.
void ShcRealmMaster::HandleLoadBalancer(ose::SIGNAL* sig) {
  ose::SIGSELECT no = ose::sig_no(sig);
  uint32_t size = ose::sigsize(&sig);
  // The load balancer is outside the module: of the module's own processes
  // (its block) only the realm master itself files groups (its tests').
  ose::PROCESS from = ose::sender(&sig);
  ose::PROCESS self = ose::current_process();
  // A process of the same block is refused unless it is the realm master itself, which files
  // groups for its own tests. A sender from another block passes.
  if (from != self && ose::get_bid(from) == ose::get_bid(self)) {
    shc_debug(SHC_DBG_ERROR, "\nShcRealmMaster::HandleSignal: %s from 0x%x of the module refused", lbName(no), from);
    ose::free_buf(&sig);
    return;
  }
  switch (no) {
    case shcrm::kSgAddReq: shc_count(&ShcStats::rm_rxVsaSgAdd); break;
    case shcrm::kSgDelReq: shc_count(&ShcStats::rm_rxVsaSgDel); break;
    case shcrm::kRsAddReq: shc_count(&ShcStats::rm_rxVsaRsAdd); break;
    default: shc_count(&ShcStats::rm_rxVsaRsDel); break;
  }
  if (no != shcrm::kSgDelReq) ose::set_pri(ose::get_pri(ose::current_process()));
  // Stays false when there is no group list or the handler rejects the message. That is only
  // logged, and the group update below runs either way.
  bool filed = false;
  if (groups_) switch (no) {
      case shcrm::kSgAddReq: filed = groups_->ServiceGroupCreateReqHandler(sig, size); break;
      case shcrm::kSgDelReq: filed = groups_->ServiceGroupDeleteReqHandler(sig, size); break;
      case shcrm::kRsAddReq: filed = groups_->RealServiceAddReqHandler(sig, size); break;
      default: filed = groups_->RealServiceDeleteReqHandler(sig, size); break;
    }
  if (!filed)
    shc_debug(SHC_DBG_ERROR, "\nShcRealmMaster::HandleSignal: %s of %u bytes from 0x%x not filed", lbName(no), size,
              from);
  HandleGroupConfigUpdate();
  ose::free_buf(&sig);
}

void ShcRealmMaster::HandleResultsDeath(ose::SIGNAL* sig) {
  // A notice of an earlier results process, or one a live process sent, restarts nothing.
  ose::PROCESS from = ose::sender(&sig);
  if (from != resultsPid_ || !gone(from)) {
    ose::free_buf(&sig);
    return;
  }
  ose::set_pri(ose::get_pri(ose::current_process()));
  debugEvent("ShcRealmMaster:HandleSignal: detected Database process death.");
  ose::free_buf(&sig);
  debugEvent("ShcRealmMaster:HandleSignal: restarting Database process.");
  CreateHealthCheckResult();
  // Has to follow the creation, which sets the new resultsPid_ that is handed out here, and
  // precede the replay, so that the probes know the new process by then.
  RefreshResultsPid();
  // The new process starts empty: it is given every group again.
  ReplayConfigToProbe(1000);
}

// Writes the current results pid into the environment of each running probe. Entries of test
// groups, numbered from kShcFirstTestGroup up, are left alone, and so are pairs without a process.
void ShcRealmMaster::RefreshResultsPid() {
  for (ShcProbeProcessListEntry* e = probes_.first(); e; e = e->next) {
    if (e->serviceGroup >= kShcFirstTestGroup) continue;
    for (const ShcProbePair& p : e->probes)
      if (p.pid) ose::set_envp(p.pid, kShcResultsVar, resultsPid_);
  }
}

// Replaces the whole set of processes of a group when one of them dies. The old entry is killed
// off and removed before a new one is created, and then the configuration is replayed for the
// type. A dead ICMP receiver is replayed as ICMP, since the two work as a pair.
void ShcRealmMaster::HandleProbeDeath(ose::SIGNAL* sig, const ShcProbeKind& kind) {
  ose::PROCESS dead = ose::sender(&sig);
  uint32_t sg = 0;
  uint8_t vRouter = 0;
  // The group number comes from the message itself, so a malformed one is dropped, as is a notice
  // whose sender is still alive.
  if (!shcrm::readProbeDeath(ose::bytes(sig), ose::sigsize(&sig), &sg, &vRouter) || !gone(dead)) {
    ose::free_buf(&sig);
    return;
  }
  shc_debug(SHC_DBG_SIGTRACE, "ShcRealmMaster::HandleSignal: %s\n", kind.debugName);
  ShcProbeProcessListEntry* entry = probes_.LookupProbeListEntry(sg);
  // Only a death of a process the group's entry holds restarts anything: a
  // later notice of a process already replaced is stale.
  if (!entry || !entry->holds(dead)) {
    ose::free_buf(&sig);
    return;
  }
  // This decides only when the restart event is written. ICMP and TCP write it after the group is
  // found, so a deleted group logs the detection alone; the other types write both events at once.
  bool pairOrTcp = kind.type == SHC_TYPE_ICMP || kind.type == SHC_TYPE_ICMP_RECEIVE || kind.type == SHC_TYPE_TCP;
  debugEvent(kind.detected);
  if (!pairOrTcp) debugEvent(kind.restarting);
  // Uses the entry's attach references and pids, so it must run before the entry is removed. The
  // dead pid is passed along to tell it from the others.
  KillAllProbesInProcessListEntry(entry->attachRefs, entry->probes, dead);
  probes_.RemoveProbeListEntry(entry);
  // A group the load balancer deleted meanwhile needs no probe any more.
  const ShcRawGroupEntry* group = groups_ ? groups_->SearchForServiceGroup(sg) : nullptr;
  if (!group) {
    ose::free_buf(&sig);
    return;
  }
  if (pairOrTcp) debugEvent(kind.restarting);
  // If no new entry can be made, only the naming is skipped; the replay still runs for the other
  // groups of the type.
  if (ShcProbeProcessListEntry* fresh = CreateForType(kind.type, sg, vRouter))
    AddProfileNameToProbeProcessEntry(fresh, group->shcRealServiceGroup.profile());
  ose::free_buf(&sig);
  // The new processes start empty: the groups of their type are given again.
  ReplayConfigToProbe(kind.type == SHC_TYPE_ICMP_RECEIVE ? SHC_TYPE_ICMP : kind.type);
}

// The error handler is installed before the master is built, so that errors raised during
// construction reach it too.
void shcRealmMasterEntry() {
  shc_debug(SHC_DBG_TRACE, "\nshcRealmMasterEntry: task started, entry point reached.");
  ose::create_error_handler(ose::current_process(), shcRealmMaster_ErrHandler, 1000);
  ShcRealmMaster rm;
  uint32_t ok = rm.Initialize();
  genevent(&ombrelEvtRec_RealmMasterStarted, rm.subscriber());
  if (ok) rm.HandleSignal();
}

ose::OSADDRESS shcRealmMaster_ErrHandler(ose::OSBOOLEAN user_called, ose::OSERRCODE ecode, ose::OSERRCODE extra) {
  shcErrorStop(user_called, ecode, extra);
  // The top bit of the code marks a fatal error: 0x80000001 kills the process, while 0x00000020 is
  // only printed and reported as handled.
  if (ecode & 0x80000000u) {
    shc_print("shcRealmMaster: Can't fix this!\n");
    shc_print("shcRealmMaster: user_called %d, ecode 0x%x, extra 0x%x.\n", user_called, ecode, extra);
    ose::kill_proc(ose::current_process());
  }
  shc_print("shcRealmMaster: Non fatal error: user_called 0x%08x, ecode 0x%08x, extra 0x%08x.\n", user_called, ecode,
            extra);
  // Handled: the kernel kills a process whose handlers all return 0.
  return 1;
}
