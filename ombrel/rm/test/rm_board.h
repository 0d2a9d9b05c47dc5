// The health-check module booted on the virtual clock with the platform's
// peers: "ombrel" of vSwitch 1 runs the slot master, which creates
// "shcRealmMaster.1" and its results process. A test runs code inside the
// realm master (a job), asks the stand-ins what they kept and tells them to
// report or die, and drives the simulated load balancer.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "loadmod/dize.h"
#include "ombrel/module.h"
#include "ose/kernel.h"
#include "ose/wire.h"
#include "peers/app_manager.h"
#include "peers/debug_ring.h"
#include "peers/event_manager.h"
#include "peers/load_balancer.h"
#include "peers/log_manager.h"
#include "peers/memory_server.h"
#include "peers/name_server.h"
#include "peers/platform_process.h"
#include "peers/reserve_pool.h"
#include "peers/smf_broker.h"
#include "shc/shc_env.h"
#include "shc/shc_util.h"
#include "shcrm/probe_process.h"
#include "shcrm/realm_master.h"
#include "utils/oshelp.h"

namespace rmtest {

using namespace ose;

constexpr SIGSELECT kJob = 0x7A00, kJobDone = 0x7A01;
using Job = std::function<void(ShcRealmMaster&)>;

// The realm master's hook: runs a test's job in its process.
inline bool runJob(ShcRealmMaster& rm, SIGNAL* sig) {
  if (sig_no(sig) != kJob || sigsize(&sig) < 8) return false;
  (*static_cast<const Job*>(wire::getptr(sig, 4)))(rm);
  set_sig_no(sig, kJobDone);
  send(&sig, sender(&sig));
  return true;
}

// What a stand-in answered about itself.
struct Kept {
  uint32_t count = 0, lastNo = 0, lastWord = 0;
  PROCESS resultsNow = 0, realmMasterAtStart = 0, resultsAtStart = 0, l3ReceiveAtStart = 0;
  uint32_t suspended = 0;
};

struct RmBoard {
  Kernel k{KernelConfig{.echo_errors = false}};
  peers::MemoryServer mms{k};
  peers::AppManager am{k};
  peers::PlatformProcess plat{k, peers::boards::talvern()};
  peers::ReservePool reserve{k};
  PROCESS nameServer = peers::NameServer::start(k);
  peers::DebugRing ring{k};
  peers::EventManager evm{k};
  peers::LogManager logmgr{k};
  peers::SmfBroker broker{k};
  peers::LoadBalancer lb{k, 1};
  PROCESS ka = 0, mgmt = 0, ombrel = 0;

  RmBoard() {
    broker.set_key_count("eventFilterConfig", 0);
    k.run();
    const LoadModuleImage& img = ombrel_image();
    ka = k.load_module(img.block, img.size, img.main);
    k.run();
    mgmt = am.start_mgmt(ka, "OmbrelMgmt");
    k.run_for(1000);
    broker.owner_change("eventFilterConfig", peers::smfw::kModify, {{0x100, {1}}});
    k.run();
    shcSetRealmMasterHook(ctx(), runJob);
    am.start(mgmt, peers::StartRequest{"ombrel", true, 0, 1, 0, 0, {}});
    auto r = am.wait_for(peers::am::kStartRestartReply);
    if (r && r->u32(peers::am::kStatus) == 0) ombrel = r->u32(peers::am::kPid);
    k.run_for(2000);
  }
  ~RmBoard() {
    SIGNAL* end = alloc(16, 0x1811);
    send(&end, ka);
    k.run();
  }

  ModuleContext* ctx() { return static_cast<ModuleContext*>(k.module_data("Ombrel")); }
  ShcEnv& env() {
    ModuleContext* c = ctx();
    ShcEnv* e = nullptr;
    // The block lives in the module: read it from a process of the module.
    run([&](ShcRealmMaster&) { e = shc_env(); });
    (void)c;
    return *e;
  }
  PROCESS pid_of(const std::string& name) const {
    PROCESS pid = 0;
    return hunt(name.c_str(), 0, &pid, nullptr) ? pid : 0;
  }
  PROCESS realmMaster() const { return pid_of("shcRealmMaster.1"); }
  bool alive(PROCESS pid) const { return pid && k.alive(pid); }

  // Runs the job inside the realm master; false when it does not answer.
  bool run(const Job& job) {
    PROCESS rm = realmMaster();
    if (!rm) return false;
    SIGNAL* s = alloc(8, kJob);
    wire::putptr(s, 4, &job);
    send(&s, rm);
    static const SIGSELECT sel[] = {1, kJobDone};
    SIGNAL* r = receive_w_tmo(5000, sel);
    if (!r) return false;
    free_buf(&r);
    k.run();
    return true;
  }
  // The load balancer files the group (a probe is re-created only for a
  // group that is filed); then a creator is called in the realm master: the
  // entry's process ids.
  std::vector<ShcProbeProcess> create(uint32_t type, uint32_t sg, uint8_t vRouter) {
    peers::LbServiceGroup g;
    g.id = sg;
    g.name = "sg" + std::to_string(sg);
    g.profile = "p" + std::to_string(type);
    g.vRouter = vRouter;
    bool filed = false;
    run([&](ShcRealmMaster& rm) { filed = rm.groups()->SearchForServiceGroup(sg) != nullptr; });
    if (!filed) {
      lb.createGroup(g);
      k.run_for(10);
    }
    std::vector<ShcProbeProcess> out;
    run([&](ShcRealmMaster& rm) {
      if (ShcProbeProcessListEntry* e = rm.CreateForType(type, sg, vRouter)) out = e->processes();
    });
    k.run_for(10);
    return out;
  }
  std::vector<ShcProbeProcess> entry(uint32_t sg) {
    std::vector<ShcProbeProcess> out;
    run([&](ShcRealmMaster& rm) {
      if (ShcProbeProcessListEntry* e = rm.probes().LookupProbeListEntry(sg)) out = e->processes();
    });
    return out;
  }
  std::optional<Kept> kept(PROCESS pid) {
    if (!alive(pid)) return std::nullopt;
    SIGNAL* s = alloc(4, shcstub::kKept);
    send(&s, pid);
    static const SIGSELECT sel[] = {1, shcstub::kKeptReply};
    SIGNAL* r = receive_from(1000, sel, pid);
    if (!r) return std::nullopt;
    namespace kk = shcstub::kept;
    Kept out{wire::get32(r, kk::kCount),        wire::get32(r, kk::kLastNo),
             wire::get32(r, kk::kLastWord),     wire::get32(r, kk::kResultsNow),
             wire::get32(r, kk::kRealmMasterAtStart), wire::get32(r, kk::kResultsAtStart),
             wire::get32(r, kk::kL3ReceiveAtStart),   wire::get32(r, kk::kSuspended)};
    free_buf(&r);
    return out;
  }
  void tell(PROCESS pid, SIGSELECT no, uint32_t word = 0) {
    SIGNAL* s = alloc(8, no);
    wire::put32(s, 4, word);
    send(&s, pid);
    k.run_for(10);
  }
  // Ends a process as a crash would.
  void crash(PROCESS pid) {
    kill_proc(pid);
    k.run_for(10);
  }
  // The realm master's debug events' texts.
  std::vector<std::string> debugEvents() const {
    std::vector<std::string> out;
    for (const peers::Reply& e : evm.events())
      if (e.bytes.size() > 84 && e.u32(peers::evtmgr::kId) == 0x2B0001) out.push_back(e.str(peers::evtmgr::kArgs, 100));
    return out;
  }
  // Replay-done events that name the slot master.
  size_t replaysDone() const {
    char name[32] = {};
    get_proc_name(ombrel, name, sizeof name);
    size_t n = 0;
    for (const peers::Reply& e : evm.events())
      if (e.bytes.size() >= 112 && e.u32(peers::evtmgr::kId) == 0x290010 && e.str(peers::evtmgr::kArgs, 32) == name) ++n;
    return n;
  }
  size_t events(uint32_t id) const {
    size_t n = 0;
    for (const peers::Reply& e : evm.events())
      if (e.bytes.size() > 16 && e.u32(peers::evtmgr::kId) == id) ++n;
    return n;
  }
};

}  // namespace rmtest
