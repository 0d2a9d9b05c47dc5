// Polling control: the realm master suspends, resumes or aborts the probe
// cycles of every probe process it keeps. A probe process returns a suspend
// or a resume to its sender and keeps an abort, so only those two are waited
// for: waiting for an abort would hold the realm master 30 s per process.
#include <cstring>

#include "ose/wire.h"
#include "shc/shc_alloc.h"
#include "shc/shc_env.h"
#include "shcrm/realm_master.h"
#include "shcrm/signals.h"
#include "utils/oshelp.h"

namespace {

// Polling-control message: +8 default vRouter, +12 service group, +16 0, +20 the mode's name.
constexpr uint32_t kSize = 48, kVrouter = 8, kGroup = 12, kName = 20, kNameWidth = 25;
constexpr uint32_t kWaits = 30, kWaitMs = 1000;
constexpr uint32_t kProcNameRoom = 40;

bool returned(uint32_t mode) { return mode == shcrm::kProbeSuspend || mode == shcrm::kProbeResume; }

}  // namespace

const char* shcPollingModeName(uint32_t mode) {
  switch (mode) {
    case shcrm::kProbeAbort: return "Abort";
    case shcrm::kProbeSuspend: return "Suspend";
    case shcrm::kProbeResume: return "Resume";
    default: return "??";
  }
}

ose::SIGNAL* shcPollingControlMessage(uint32_t mode, uint32_t vRouter, uint32_t sg) {
  ose::SIGNAL* msg = SHC_SIGALLOC_ZERO(kSize, mode);
  if (!msg) return nullptr;
  ose::wire::put32(msg, kVrouter, vRouter);
  ose::wire::put32(msg, kGroup, sg);
  ose::wire::putstr(msg, kName, kNameWidth, shcPollingModeName(mode));
  return msg;
}

uint32_t ShcRealmMaster::shcAllProbesSuspend() {
  shc_debug(SHC_DBG_TRACE, "shcRealmMaster::shcAllProbesSuspend: called\n");
  return shcAllProbesSetPollingMode(shcrm::kProbeSuspend);
}

uint32_t ShcRealmMaster::shcAllProbesResume() {
  shc_debug(SHC_DBG_TRACE, "shcRealmMaster::shcAllProbesResume: called\n");
  return shcAllProbesSetPollingMode(shcrm::kProbeResume);
}

uint32_t ShcRealmMaster::shcAllProbesSetPollingMode(uint32_t mode) {
  const char* name = shcPollingModeName(mode);
  shc_debug(SHC_DBG_TRACE | SHC_DBG_ERROR, "shcRealmMaster::shcAllProbesSetPollingMode: called with %08x (%d), %s\n",
            mode, mode, name);
  uint32_t position = 0;
  for (const ShcProbeProcessListEntry* e = probes_.first(); e; e = e->next) {
    ++position;
    for (uint32_t i = 0; i < kShcProbeSlots; ++i) {
      const ShcProbePair& p = e->probes[i];
      if (!p.pid) continue;
      if (shc_debugOn(SHC_DBG_ERROR)) {
        char procName[kProcNameRoom] = {};
        get_proc_name(p.pid, procName, sizeof procName);
        shc_debug(SHC_DBG_ERROR,
                  "ShcRealmMaster::shcAllProbesSetPollingMode: %s probeEntry: %d, sg: %d, realm: %lu, pid: %08x, "
                  "type: %d, procName: %s, profName: %s\n",
                  name, position, e->serviceGroup, static_cast<unsigned long>(e->realm), p.pid, p.type, procName,
                  e->profileNames[i]);
      }
      ose::SIGNAL* msg = shcPollingControlMessage(mode, e->realm, e->serviceGroup);
      if (!msg) {
        shc_debug(SHC_DBG_ERROR, "ShcRealmMaster::shcAllProbesSetPollingMode: NULL alloc error\n");
        continue;
      }
      ose::send(&msg, p.pid);
      if (!returned(mode)) continue;
      // Only this process's return ends the wait: a late one of a process
      // given up on earlier is no answer of this one.
      const ose::SIGSELECT sel[] = {1, mode};
      for (uint32_t wait = 1; wait <= kWaits; ++wait) {
        if (ose::SIGNAL* back = ose::receive_from(kWaitMs, sel, p.pid)) {
          ose::free_buf(&back);
          break;
        }
        shc_debug(SHC_DBG_ERROR, "ShcRealmMaster::shcAllProbesSetPollingMode: still waiting for reply %d\n", wait);
      }
    }
  }
  return 1;
}
