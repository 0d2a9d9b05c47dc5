// The layer's platform services: the layer manager, the hardware-abstraction
// agent, the event manager and the redundancy service, each hunted by name
// (the last three through the name service) and, but the layer manager,
// watched for death.
#include <cstring>

#include "layer/layer.h"
#include "layer_private.h"
#include "ose/wire.h"
#include "utils/ezns.h"
#include "utils/strutil.h"
#include "utils/sysmem.h"

using ose::wire::get32;

namespace {

// The three constants are the names given to the name service, not process names: the subscribe
// callbacks receive a service name and huntService needs the process name taken from it.
constexpr char kHalServiceName[] = "HALAGENT_L2L3";
constexpr char kEvtMgrServiceName[] = "eventMgrService";
constexpr char kVsrpServiceName[] = "VSRP_service";

// The name service hands back a 32-bit cookie, so the layer's address is narrowed into it. The
// round trip needs layer objects whose addresses fit in 32 bits.
Layer* layerOf(uint32_t cookie) { return reinterpret_cast<Layer*>(static_cast<uintptr_t>(cookie)); }
uint32_t cookieOf(Layer* l) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(l)); }

// A service's process carries its name without the card's namespace suffix.
char* processName(const char* service) {
  char* name = sys::strdup(service);
  if (name) zorl_strip_namespace(name);
  return name;
}

void subscribeCallBack(const char*, const char* service, uint32_t cookie) { layerOf(cookie)->l_subscribeHal(service); }
void removeCallBack(const char*, const char*, uint32_t) {}
void evtMgrSubscribeCallBack(const char*, const char* service, uint32_t cookie) {
  layerOf(cookie)->l_subscribeEvtMgr(service);
}
void vsrpSubscribeCallBack(const char*, const char* service, uint32_t cookie) {
  layerOf(cookie)->l_subscribeVsrp(service);
}
void vsrpRemoveCallBack(const char*, const char*, uint32_t cookie) { layerOf(cookie)->l_vsrpServiceRemoved(); }

}  // namespace

// The marker travels in the signal and is what serviceHunt later switches on, so one handler
// serves each kind of hunt.
void Layer::huntService(const char* name, uint32_t marker, ose::PROCESS* pid) {
  ose::SIGNAL* h = lcm::make_hunt(ifIndex, marker);
  if (!h) return;  // the service stays unknown
  // The signal comes back from the service's process, now or once it starts.
  ose::hunt(name, 0, pid, &h);
  // A signal still held after the call was not taken by the hunt, so it is freed here.
  if (h) ose::free_buf(&h);
}

// Attaches a signal that comes back when pid dies; serviceDetach reads the marker from it. A
// result of 0 means no watch, which is why users of the reference test it before detaching.
ose::OSATTREF Layer::watchService(uint32_t marker, ose::SIGSELECT no, ose::PROCESS pid) {
  ose::SIGNAL* d = lcm::make_detach(no, ifIndex, marker, pid);
  return d ? ose::attach(&d, pid) : 0;  // no memory: used without a watch
}

// The layer manager is hunted directly, without the name service. The pid may be filled in by the
// call itself; otherwise serviceHunt stores it when the signal arrives.
void Layer::l_huntLayerMgr() {
  huntService(kLayerMgrName, lcm::hunt::kLayerMgr, &layerMgrPid);
  if (!layerMgrPid) LOGEVT(7, "%s hunting for LayerMgr", ifName);
}

void Layer::l_huntHal() {
  halPid = 0;
  halInited = false;
  // A name that is already set is kept; the default fills in only when there is none.
  if (!halServiceName) halServiceName = sys::strdup(kHalServiceName);
  if (!halServiceName) return;
  ezns_SubscribeName(ezns, halServiceName, subscribeCallBack, removeCallBack, cookieOf(this));
}

void Layer::l_subscribeHal(const char* name) {
  char* copy = processName(name);
  // The old process name is released only once the new copy exists, so a failed allocation leaves
  // halProcName usable.
  if (!copy) return;
  sys::free(halProcName);
  halProcName = copy;
  // The pid found here is dropped on purpose: the agent is taken into use only when the hunt
  // signal reaches serviceHunt, so registration has a single path.
  ose::PROCESS found = 0;
  huntService(halProcName, lcm::hunt::kHal, &found);
}

void Layer::l_huntEvtMgr() {
  evtMgrPid = 0;
  ezns_SubscribeName(ezns, kEvtMgrServiceName, evtMgrSubscribeCallBack, removeCallBack, cookieOf(this));
}

void Layer::l_subscribeEvtMgr(const char* name) {
  char* proc = processName(name);
  if (!proc) return;
  ose::PROCESS found = 0;
  huntService(proc, lcm::hunt::kEvtMgr, &found);
  sys::free(proc);
}

void Layer::l_huntVsrp() {
  vsrpPid = 0;
  ezns_SubscribeName(ezns, kVsrpServiceName, vsrpSubscribeCallBack, vsrpRemoveCallBack, cookieOf(this));
}

void Layer::l_subscribeVsrp(const char* name) {
  // A service announced again while its process is known needs no new hunt, so l_vsrpAttached can
  // run more than once for the same process.
  if (vsrpPid) {
    l_vsrpAttached();
    return;
  }
  char* proc = processName(name);
  if (!proc) return;
  ose::PROCESS found = 0;
  huntService(proc, lcm::hunt::kVsrp, &found);
  sys::free(proc);
}

void Layer::l_initHal() {
  LOGEVT(7, "%s registering with HAL Agent", ifName);
  // Set before the self-test, so that anything computed from the flag there already counts the
  // agent as registered.
  halInited = true;
  l_updateState(l_selfTest());
}

void Layer::l_handleHalDied() { ose::kill_proc(ose::current_process()); }

void Layer::l_halDied() {
  // Kept for the event below, which is raised after halPid has been cleared.
  ose::PROCESS dead = halPid;
  if (halAttach) ose::detach(&halAttach);  // a watch that fired already: nothing to free
  halPid = 0;
  halInited = false;
  LAYER_EVT(logLevel, 4, layer_evt_rxd_hal_detach, ifName, dead);
  // The default handler kills the current process, so the self-test after it is reached only in a
  // layer that lives on, and then runs with halPid at 0.
  l_handleHalDied();
  l_updateState(l_selfTest());
}

// Returns true only for a process not yet known, so the caller's attach step runs once per
// process: if two hunts are answered by pid 0x1234, the first stores it and returns true, the
// second returns false.
bool Layer::serviceFound(ose::PROCESS& pid, ose::OSATTREF& ref, uint32_t marker, ose::SIGSELECT no,
                         ose::PROCESS sender, const char* what) {
  // A hunt left from an earlier subscription finds the same process again.
  if (pid == sender) return false;
  // The watch on the previous process must go before ref is overwritten, or its handle would be
  // lost.
  if (ref) ose::detach(&ref);
  pid = sender;
  LOGEVT(7, "%s found %s, pid %x", ifName, what, pid);
  ref = watchService(marker, no, pid);
  return true;
}

// The sender of a returned hunt signal is the process that was hunted. The signal is only read
// here, not freed.
int Layer::serviceHunt(LCM_hunt* h, ose::PROCESS sender) {
  uint32_t marker = get32(h, lcm::hunt::kTarget);
  switch (marker) {
    case lcm::hunt::kLayerMgr:
      layerMgrPid = sender;
      LOGEVT(7, "%s found LayerMgr, pid %x", ifName, layerMgrPid);
      break;
    case lcm::hunt::kHal:
      if (serviceFound(halPid, halAttach, marker, lcm::kHalDetach, sender, "HAL Agent")) l_initHal();
      break;
    case lcm::hunt::kEvtMgr:
      if (serviceFound(evtMgrPid, evtMgrAttach, marker, lcm::kDetach, sender, "evtMgr")) l_evtMgrAttached();
      break;
    case lcm::hunt::kVsrp:
      if (serviceFound(vsrpPid, vsrpAttach, marker, lcm::kDetach, sender, "vsrp")) l_vsrpAttached();
      break;
    default: LAYER_EVT(logLevel, 4, layer_evt_rcvd_bad_hunt, ifName, marker, sender); break;
  }
  return 0;
}

// True means the notice concerned one of these services, even when it was stale and changed
// nothing; false leaves it to the caller.
bool Layer::serviceDetach(LCM_detach* d, ose::PROCESS pid) {
  uint32_t who = get32(d, lcm::detach::kWho);
  if (ose::sig_no(d) == lcm::kHalDetach && who == lcm::hunt::kHal) {
    if (pid != halPid) return true;  // a watch of an agent already replaced
    // The watch has fired, so the reference is cleared first; otherwise l_halDied would detach it.
    halAttach = 0;
    l_halDied();
    return true;
  }
  if (who == lcm::hunt::kEvtMgr) {
    if (pid != evtMgrPid) return true;
    evtMgrAttach = 0;
    LAYER_EVT(logLevel, 4, layer_evt_rxd_evtmgr_detach, ifName, evtMgrPid);
    // Cleared after the event has reported the old pid and before the handler runs. The new
    // subscription comes last, so the handler finishes before a replacement is sought.
    evtMgrPid = 0;
    l_evtMgrDied();
    l_huntEvtMgr();
    return true;
  }
  if (who == lcm::hunt::kVsrp) {
    if (pid != vsrpPid) return true;
    vsrpAttach = 0;
    LAYER_EVT(logLevel, 4, layer_evt_rxd_vsrp_detach, ifName, vsrpPid);
    vsrpPid = 0;
    l_vsrpDied();
    l_huntVsrp();
    return true;
  }
  return false;
}
