// Service-group distribution: the group message, the changes the load
// balancer's requests make, and taking a group's processes down.
#include <cstring>

#include "ose/wire.h"
#include "shc/shc_alloc.h"
#include "shc/shc_env.h"
#include "shcrm/group_message.h"
#include "shcrm/realm_master.h"
#include "shcrm/signals.h"
#include "utils/oshelp.h"
#include "gone.h"

ose::SIGNAL* ShcRealmMaster::CreateServiceGroupMessage(const ShcRealServiceGroup* group, uint32_t action) {
  if (!group || !group->bytes) return nullptr;
  uint32_t n = group->count();
  ose::SIGNAL* msg = SHC_SIGALLOC_ZERO(shcmsg::groupSize(n), 0);
  if (!msg) return nullptr;
  uint8_t* m = ose::bytes(msg);
  ose::wire::put32(m, shcmsg::kKindAt, shcmsg::kGroupKind);
  ose::wire::put32(m, shcmsg::kActionAt, action);
  memcpy(m + shcmsg::kImageAt, group->bytes, shcgrp::kHeader + shcgrp::kService * n);
  // Receivers ignore the link: it is no address of theirs.
  ose::wire::put32(m, shcmsg::kImageAt + shcgrp::kLink, 0);
  return msg;
}

int32_t ShcRealmMaster::DelSgAllProbesInProcessListEntry(const ShcRawGroupEntry* group) {
  if (!group) {
    shc_debug(SHC_DBG_ERROR, "ShcRealmMaster::DelSgAllProbesInProcessListEntry: null p_rg ptr\n");
    shc_debug(SHC_DBG_ERROR, "ShcRealmMaster::DelSgAllProbesInProcessListEntry: return ERROR -1\n");
    return -1;
  }
  const ShcRealServiceGroup& g = group->shcRealServiceGroup;
  ShcProbeProcessListEntry* entry = probes_.LookupProbeListEntry(g.group(), g.vrouter());
  shc_debug(SHC_DBG_TRACE,
            "ShcRealmMaster::DelSgAllProbesInProcessListEntry: serviceGroup: %lu, realm: %lu p_rg: %08x, procList: "
            "%08x\n",
            static_cast<unsigned long>(g.group()), static_cast<unsigned long>(g.vrouter()),
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(group)),
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry)));
  if (!entry) {
    shc_debug(SHC_DBG_ERROR, "ShcRealmMaster::DelSgAllProbesInProcessListEntry: null ProcListEntry ptr\n");
    shc_debug(SHC_DBG_ERROR, "ShcRealmMaster::DelSgAllProbesInProcessListEntry: return ERROR -1\n");
    return -1;
  }
  int32_t sent = 0;
  for (const ShcProbePair& p : entry->probes) {
    if (!p.pid) continue;
    ose::SIGNAL* msg = CreateServiceGroupMessage(&g, SHC_DELETE_OPER);
    if (!msg) {
      shc_debug(SHC_DBG_ERROR, "ShcRealmMaster::DelSgAllProbesInProcessListEntry: null signal malloc\n");
      shc_debug(SHC_DBG_ERROR, "ShcRealmMaster::DelSgAllProbesInProcessListEntry: return ERROR -1\n");
      return -1;
    }
    ose::set_sig_no(msg, shcrm::kProbeConfig);
    ose::send(&msg, p.pid);
    shc_count(&ShcStats::rm_tx_cfg_sg);
    if (shc_debugOn(SHC_DBG_TRACE)) {
      char name[60] = {};
      get_proc_name(p.pid, name, sizeof name);
      shc_debug(SHC_DBG_TRACE, "ShcRealmMaster::DelSgAllProbesInProcessListEntry: DELete sent to %s\n", name);
    }
    ++sent;
  }
  shc_debug(SHC_DBG_TRACE, "ShcRealmMaster::DelSgAllProbesInProcessListEntry: return OK, %d\n", sent);
  return sent;
}

void ShcRealmMaster::KillAllProbesInProcessListEntry(ose::OSATTREF* refs, ShcProbePair* probes, ose::PROCESS keep) {
  const ShcEnv* env = shc_env();
  bool share = !env || env->procShare != 0;
  for (uint32_t i = 0; i < kShcProbeSlots && refs[i] != 0; ++i) {
    if (probes[i].pid == keep) continue;
    ose::PROCESS old = probes[i].pid;
    ose::detach(&refs[i]);
    // The entry's own pair must not count in the in-use test below.
    probes[i].pid = keep;
    if (!share) {
      shc_debug(SHC_DBG_TRACE, "ShcRealmMaster::KillAllProbesInProcessListEntry: proc-share OFF, killing proc %08x\n",
                old);
    } else if (!probes_.shcProcIdStillInUse(old)) {
      shc_debug(SHC_DBG_TRACE, "ShcRealmMaster::KillAllProbesInProcessListEntry: proc-share ON, killing proc %08x\n",
                old);
    } else {
      shc_debug(SHC_DBG_TRACE,
                "ShcRealmMaster::KillAllProbesInProcessListEntry: proc-share ON, NOT killing proc %08x, still in use\n",
                old);
      continue;
    }
    // A process named by two pairs is killed at the first.
    if (old && !shcrm::gone(old)) ose::kill_proc(old);
  }
}

uint32_t ShcRealmMaster::HandleGroupConfigUpdate() {
  if (groups_) groups_->ClearList();
  return 1;
}

uint32_t ShcRealmMaster::FindOrCreateProbeToReceiveGroupMessage(ose::SIGNAL* msg, uint32_t) {
  if (msg) ose::free_buf(&msg);
  return 1;
}

uint32_t ShcRealmMaster::PropagateServiceGroups(uint32_t, const char*) { return 1; }
