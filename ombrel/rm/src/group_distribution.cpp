// Service-group distribution: the group message, the changes the load
// balancer's requests make, and taking a group's processes down.
#include <cstring>

#include "ombrel/schema/shc_tables.h"
#include "ose/wire.h"
#include "shc/shc_alloc.h"
#include "shc/shc_env.h"
#include "shcrm/group_message.h"
#include "shcrm/realm_master.h"
#include "shcrm/signals.h"
#include "utils/oshelp.h"
#include "gone.h"

namespace {

ose::SIGNAL* groupMessage(const uint8_t* header, const uint8_t* services, uint32_t n, uint32_t action,
                          ose::SIGSELECT no) {
  ose::SIGNAL* msg = SHC_SIGALLOC_ZERO(shcmsg::groupSize(n), no);
  if (!msg) return nullptr;
  uint8_t* m = ose::bytes(msg);
  ose::wire::put32(m, shcmsg::kKindAt, shcmsg::kGroupKind);
  ose::wire::put32(m, shcmsg::kActionAt, action);
  memcpy(m + shcmsg::kImageAt, header, shcgrp::kHeader);
  if (n) memcpy(m + shcmsg::kImageAt + shcgrp::kHeader, services, shcgrp::kService * n);
  // Receivers ignore the link: it is no address of theirs.
  ose::wire::put32(m, shcmsg::kImageAt + shcgrp::kLink, 0);
  ose::wire::put32(m, shcmsg::kImageAt + shcgrp::kCount, n);
  return msg;
}

}  // namespace

uint32_t shcGroupMessageRoom() {
  ose::PoolInfo info{};
  if (!ose::get_pool_info(ose::current_process(), &info) || info.sizes[0] == 0) return shcgrp::kMaxServices;
  uint32_t largest = info.sizes[info.sizes[0] < 32 ? info.sizes[0] : 31];
  return largest < shcmsg::groupSize(1) ? 1 : shcmsg::groupRoom(largest);
}

bool shcGroupMessages(const uint8_t* header, const uint8_t* services, uint32_t n, uint32_t action, ose::SIGSELECT no,
                      const ShcSendGroupMessage& send) {
  // A group larger than one buffer must not make its allocation fail: that
  // ends the realm master as if memory had run out, and every group with it.
  uint32_t room = shcGroupMessageRoom();
  uint32_t done = 0;
  do {
    uint32_t take = n - done < room ? n - done : room;
    ose::SIGNAL* m = groupMessage(header, services + shcgrp::kService * done, take, done ? SHC_ADD_RS_OPER : action, no);
    if (!m) return false;
    send(m);
    done += take;
  } while (done < n);
  return true;
}

ose::SIGNAL* ShcRealmMaster::CreateServiceGroupMessage(const ShcRealServiceGroup* group, uint32_t action) {
  if (!group || !group->bytes || group->count() > shcGroupMessageRoom()) return nullptr;
  return groupMessage(group->bytes, group->bytes + shcgrp::kHeader, group->count(), action, 0);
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

namespace {

bool testGroup(uint32_t sg) { return sg >= kShcFirstTestGroup; }

void yieldToPeers() {
  ose::PROCESS self = ose::current_process();
  ose::set_pri(ose::get_pri(self));
}

}  // namespace

bool shcWholeGroupMessages(const ShcRawGroupEntry& e, ose::SIGSELECT no, const ShcSendGroupMessage& send) {
  const ShcRealServiceGroup& g = e.shcRealServiceGroup;
  if (!g.bytes) return false;
  uint32_t n = g.count();
  for (const ShcRealServiceGroup* a = e.additions; a; a = a->older) n += a->count();
  if (n > shcgrp::kMaxServices) return false;
  if (!e.additions) return shcGroupMessages(g.bytes, g.bytes + shcgrp::kHeader, n, SHC_CREATE_OPER, no, send);
  auto* services = static_cast<uint8_t*>(SHC_BMALLOC(shcgrp::kService * n));
  if (!services) return false;
  memcpy(services, g.bytes + shcgrp::kHeader, shcgrp::kService * g.count());
  uint8_t* at = services + shcgrp::kService * g.count();
  // The chain is newest first: the services go in the order they were added.
  uint32_t blocks = 0;
  for (const ShcRealServiceGroup* a = e.additions; a; a = a->older) ++blocks;
  for (uint32_t b = blocks; b-- > 0;) {
    const ShcRealServiceGroup* a = e.additions;
    for (uint32_t i = 0; i < b; ++i) a = a->older;
    memcpy(at, a->bytes + shcgrp::kHeader, shcgrp::kService * a->count());
    at += shcgrp::kService * a->count();
  }
  // Whole, the group is a create to its receiver, whatever changed it last.
  bool ok = shcGroupMessages(g.bytes, services, n, SHC_CREATE_OPER, no, send);
  SHC_FREE(services);
  return ok;
}

// Numbers a message and sends it to the results process (freed without one).
void ShcRealmMaster::SendGroupToResults(ose::SIGNAL* msg) {
  if (!msg) return;
  ose::set_sig_no(msg, shcrm::kResultsConfig);
  if (!resultsPid_) {
    ose::free_buf(&msg);
    return;
  }
  ose::send(&msg, resultsPid_);
  shc_count(&ShcStats::rm_tx_cfg_sg);
}

void ShcRealmMaster::SendGroupToResults(const ShcRealServiceGroup* g, uint32_t action) {
  if (g && g->bytes)
    shcGroupMessages(g->bytes, g->bytes + shcgrp::kHeader, g->count(), action, shcrm::kResultsConfig,
                     [this](ose::SIGNAL* m) { SendGroupToResults(m); });
}

void ShcRealmMaster::SendGroupToProbes(const ShcRealServiceGroup* g, uint32_t action, uint32_t type) {
  if (g && g->bytes)
    shcGroupMessages(g->bytes, g->bytes + shcgrp::kHeader, g->count(), action, shcrm::kProbeConfig,
                     [this, type](ose::SIGNAL* m) { SendGroupToProbes(m, type); });
}

// Numbers a message 3089 and hands it to the group's probe processes.
void ShcRealmMaster::SendGroupToProbes(ose::SIGNAL* msg, uint32_t type) {
  if (!msg) return;
  ose::set_sig_no(msg, shcrm::kProbeConfig);
  FindOrCreateProbeToReceiveGroupMessage(msg, type);
}

uint32_t ShcRealmMaster::HandleGroupConfigUpdate() {
  shc_debug(SHC_DBG_SIGTRACE, "ShcRealmMaster::HandleGroupConfigUpdate: ...\n");
  ShcRawGroupEntry* changed = groups_ ? groups_->ServeChangedEntriesList() : nullptr;
  if (changed && profiles_) ApplyGroupChange(*changed);
  if (groups_) groups_->ClearList();
  return 1;
}

void ShcRealmMaster::ApplyGroupChange(const ShcRawGroupEntry& e) {
  const ShcRealServiceGroup& g = e.shcRealServiceGroup;
  uint32_t sg = g.group(), action = e.operation;
  ShcProbeProcessListEntry* entry = probes_.LookupProbeListEntry(sg, g.vrouter());
  const HealthCheckConfigRecord* profile = profiles_->SearchForProfile(nullptr, g.profile());

  if (action == SHC_ADD_RS_OPER) {
    // Only the new block: the receivers hold the rest.
    if (profile && e.additions) {
      SendGroupToResults(e.additions, SHC_ADD_RS_OPER);
      shc_debug(SHC_DBG_SIGTRACE, "ShcRealmMaster::HandleGroupConfigUpdate: ...DB-Send-1, ADD_RS\n");
      SendGroupToProbes(e.additions, SHC_ADD_RS_OPER, profile->type());
    }
    return;
  }
  if (action == SHC_DEL_RS_OPER) {
    // The group keeps its other real services and its processes: it goes
    // again, whole, in place of what the receivers hold.
    if (!profile) return;
    bool none = profile->type() == HealthCheckConfigRecord::kTypeNone;
    if (!testGroup(sg) || none)
      shcWholeGroupMessages(e, shcrm::kResultsConfig, [this](ose::SIGNAL* m) { SendGroupToResults(m); });
    if (!none)
      shcWholeGroupMessages(e, shcrm::kProbeConfig,
                            [this, profile](ose::SIGNAL* m) { SendGroupToProbes(m, profile->type()); });
    return;
  }

  bool teardown = action == SHC_DELETE_OPER || (entry && strcmp(entry->profileNames[0], g.profile()) != 0) ||
                  (entry && profile && entry->entryType != profile->type());
  bool resultsHaveIt = false;
  if (teardown) {
    if (entry) {
      shc_debug(SHC_DBG_SIGTRACE, "ShcRealmMaster::HandleGroupConfigUpdate: Delete SG  to proc-list\n");
      DelSgAllProbesInProcessListEntry(&e);
      KillAllProbesInProcessListEntry(entry->attachRefs, entry->probes, 0);
      probes_.RemoveProbeListEntry(entry);
    }
    if (!testGroup(sg)) {
      SendGroupToResults(&g, action);
      shc_debug(SHC_DBG_SIGTRACE, "ShcRealmMaster::HandleGroupConfigUpdate: ...DB-Send-2, Profile\n");
      resultsHaveIt = true;
    }
  }

  profile = profiles_->SearchForProfile(nullptr, g.profile());
  if (!profile) return;
  if (profile->type() == HealthCheckConfigRecord::kTypeNone) {
    shc_debug(SHC_DBG_SIGTRACE, "ShcRealmMaster::HandleGroupConfigUpdate: profile name: '%s', of type %d is NOT polled\n",
              g.profile(), profile->type());
    CreateProfileMessage(profile, static_cast<ShcProbeProcessListEntry*>(nullptr));
    if (!resultsHaveIt) {
      SendGroupToResults(&g, action);
      shc_debug(SHC_DBG_SIGTRACE, "ShcRealmMaster::HandleGroupConfigUpdate: ...DB-Send-3 None\n");
    } else {
      shc_debug(SHC_DBG_SIGTRACE, "ShcRealmMaster::HandleGroupConfigUpdate: ...NO-DB-Send-3 None\n");
    }
    return;
  }
  shc_debug(SHC_DBG_SIGTRACE, "ShcRealmMaster::HandleGroupConfigUpdate: profile name: '%s', of type %d found OK\n",
            g.profile(), profile->type());
  if (!testGroup(sg) && !resultsHaveIt) {
    SendGroupToResults(&g, action);
    shc_debug(SHC_DBG_SIGTRACE, "ShcRealmMaster::HandleGroupConfigUpdate: ...DB-Send-4, RawProfile\n");
  } else {
    shc_debug(SHC_DBG_SIGTRACE, "ShcRealmMaster::HandleGroupConfigUpdate: ...NO-DB-Send-4, RawProfile\n");
  }
  if (action != SHC_DELETE_OPER) SendGroupToProbes(&g, action, profile->type());
  CreateProfileMessage(profile, probes_.LookupProbeListEntry(sg, g.vrouter()));
}

uint32_t ShcRealmMaster::FindOrCreateProbeToReceiveGroupMessage(ose::SIGNAL* msg, uint32_t type) {
  if (!msg) return 1;
  uint32_t size = ose::sigsize(&msg);
  const uint8_t* img = ose::bytes(msg) + shcmsg::kImageAt;
  if (size < shcmsg::kGroupBase || !profiles_) {
    ose::free_buf(&msg);
    return 1;
  }
  uint32_t sg = ose::wire::get32(img, shcgrp::kGroup);
  uint8_t realm = img[shcgrp::kVrouter];
  char name[shcgrp::kNameWidth];
  memcpy(name, img + shcgrp::kProfile, sizeof name);
  name[sizeof name - 1] = 0;
  const HealthCheckConfigRecord* profile = profiles_->SearchForProfile(nullptr, name);
  if (!profile) {
    ose::free_buf(&msg);
    return 1;
  }
  ShcProbeProcessListEntry* entry = probes_.LookupProbeListEntry(sg, realm);
  if (!entry) {
    CreateCheckForProfile(sg, realm, profile);
    entry = probes_.LookupProbeListEntry(sg, realm);
  }
  if (entry)
    SendConfigMessage(type, shcmsg::kGroupKind, profile, entry, msg);
  else
    ose::free_buf(&msg);
  return 1;
}

uint32_t ShcRealmMaster::PropagateServiceGroups(uint32_t type, const char* profileName) {
  shc_debug(SHC_DBG_TRACE, "ShcRealmMaster::PropagateServiceGroups: prof: %s\n", profileName ? profileName : "??");
  if (!groups_ || !profiles_ || !profileName) return 1;
  ShcRawGroupEntry* e = groups_->SearchForServiceGroup(nullptr, profileName);
  if (!e) {
    // A child reaches only the first group of the aggregate that lists it.
    if (const HealthCheckConfigRecord* parent = profiles_->FindParentProfile(nullptr, profileName))
      e = groups_->SearchForServiceGroup(nullptr, parent->name());
  }
  while (e) {
    const ShcRealServiceGroup& g = e->shcRealServiceGroup;
    yieldToPeers();
    SendGroupToResults(&g, SHC_CREATE_OPER);
    SendGroupToProbes(&g, SHC_CREATE_OPER, type);
    shc_debug(SHC_DBG_SIGTRACE, "<*>ShcRealmMaster::PropagateServiceGroups: prof: %s\nrawTTID: %d, rawSG: %d, '%s'\n",
              profileName, g.ttId(), g.group(), g.name());
    if (e->operation != SHC_DELETE_OPER) {
      for (const ShcRealServiceGroup* a = e->additions; a; a = a->older) {
        yieldToPeers();
        SendGroupToResults(a, SHC_ADD_RS_OPER);
        SendGroupToProbes(a, SHC_ADD_RS_OPER, type);
        shc_debug(SHC_DBG_SIGTRACE,
                  "<*>ShcRealmMaster::PropagateServiceGroups: prof: %s\nrawTTID: %d, rawSG: %d, '%s', realTTID: %d, "
                  "realSG: %d, '%s'\n",
                  profileName, g.ttId(), g.group(), g.name(), a->ttId(), a->group(), a->name());
      }
    }
    e = groups_->SearchForServiceGroup(e, profileName);
  }
  return 1;
}
