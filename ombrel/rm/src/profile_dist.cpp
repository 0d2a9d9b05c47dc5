// The realm master's profile distribution: a changed profile goes to the
// results process always and to the probe processes of the groups that use
// it (directly or through an aggregate), and a re-created process is given
// every group's profile and whole image again.
#include <cstring>

#include "ombrel/schema/shc_tables.h"
#include "ose/wire.h"
#include "shc/shc_alloc.h"
#include "shc/shc_env.h"
#include "shcrm/group_message.h"
#include "shcrm/realm_master.h"
#include "shcrm/signals.h"

namespace {

// Profile message: +0 number, +4 kind 0, +8 action, +12 the record (links
// zeroed), +644 unused.
constexpr uint32_t kKind = 4, kAction = 8, kRecord = 12, kProfileMsgSize = 648;
constexpr uint32_t kKindProfile = 0, kKindGroup = 1000;

const char* operName(uint32_t action) {
  switch (action) {
    case HealthCheckConfigRecord::kCreate: return "CREATE-OPER";
    case HealthCheckConfigRecord::kModify: return "MODIFY-OPER";
    case HealthCheckConfigRecord::kDelete: return "DELETE-OPER";
    default: return "UNKNOWN-OPER";
  }
}

ose::SIGNAL* profileMessage(const HealthCheckConfigRecord& profile, ose::SIGSELECT no, uint32_t action) {
  ose::SIGNAL* m = SHC_SIGALLOC_ZERO(kProfileMsgSize, no);
  if (!m) return nullptr;
  ose::wire::put32(m, kKind, kKindProfile);
  ose::wire::put32(m, kAction, action);
  uint8_t* rec = ose::bytes(m) + kRecord;
  memcpy(rec, profile.data(), HealthCheckConfigRecord::kSize);
  // The table's own links mean nothing to a receiver.
  memset(rec, 0, 8);
  return m;
}

ose::SIGNAL* copyOf(ose::SIGNAL* msg, ose::SIGSELECT no) {
  uint32_t size = ose::sigsize(&msg);
  ose::SIGNAL* c = SHC_SIGALLOC(size, no);
  if (!c) return nullptr;
  memcpy(ose::bytes(c) + 4, ose::bytes(msg) + 4, size - 4);
  return c;
}

void sendOrFree(ose::SIGNAL** msg, ose::PROCESS to) {
  if (!*msg) return;
  if (to)
    ose::send(msg, to);
  else
    ose::free_buf(msg);
}

// The profile a profile message carries, as the table holds it.
const HealthCheckConfigRecord* carried(ServerHealthCheckConfig* profiles, ose::SIGNAL* msg) {
  if (!profiles || ose::sigsize(&msg) < kProfileMsgSize) return nullptr;
  char name[HealthCheckConfigRecord::kNameSize];
  memcpy(name, ose::bytes(msg) + kRecord + HealthCheckConfigRecord::kName, sizeof name);
  name[sizeof name - 1] = 0;
  return profiles->SearchForProfile(nullptr, name);
}

void yieldToPeers() {
  ose::PROCESS self = ose::current_process();
  ose::set_pri(ose::get_pri(self));
}

}  // namespace

uint32_t ShcRealmMaster::HandleProfileConfigUpdate(const HealthCheckConfigRecord* profile) {
  return DistributeProfile(profile, nullptr);
}

uint32_t ShcRealmMaster::DistributeProfile(const HealthCheckConfigRecord* profile, const ProfileChain* outer) {
  if (!profile || !profiles_) return 1;
  shc_debug(SHC_DBG_SIGTRACE, "ShcRealmMaster::HandleProfileConfigUpdate: --STARTING-- '%s'\n", profile->name());
  const HealthCheckConfigRecord* parent = profiles_->FindParentProfile(nullptr, profile->name());
  if (parent && !strcmp(parent->name(), profile->name())) {
    shc_debug(SHC_DBG_SIGTRACE,
              "ShcRealmMaster::HandleProfileConfigUpdate: prof: '%s' Parent/Profile lookup ERROR! %08x %08x parent: "
              "'%s'\n",
              profile->name(), static_cast<unsigned>(reinterpret_cast<uintptr_t>(profile)),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(parent)), parent->name());
    parent = nullptr;
  }
  // A parent already being distributed is not distributed again.
  for (const ProfileChain* c = outer; parent && c; c = c->outer)
    if (!strcmp(c->profile->name(), parent->name())) parent = nullptr;
  if (parent) {
    const ProfileChain chain{profile, outer};
    DistributeProfile(parent, &chain);
    if (profile->action() == HealthCheckConfigRecord::kDelete)
      SendProfileMessage(parent, resultsPid_, HealthCheckConfigRecord::kDelete);
  }
  bool sent = false;
  if (ShcRawGroupEntry* group = groups_ ? groups_->SearchForServiceGroup(nullptr, profile->name()) : nullptr) {
    uint32_t sg = group->shcRealServiceGroup.group();
    ShcProbeProcessListEntry* entry = probes_.LookupProbeListEntry(sg);
    if ((profile->action() == HealthCheckConfigRecord::kDelete || profile->type() == SHC_TYPE_LIST) && entry) {
      shc_debug(SHC_DBG_SIGTRACE, "ShcRealmMaster::HandleProfileConfigUpdate: Delete SG  to proc-list\n");
      DelSgAllProbesInProcessListEntry(group);
      KillAllProbesInProcessListEntry(entry->attachRefs, entry->probes, 0);
      probes_.RemoveProbeListEntry(entry);
    }
    bool complete = profile->type() != SHC_TYPE_LIST || AreAllChildProfilesPresent(profile);
    if (complete && profile->action() != HealthCheckConfigRecord::kDelete) {
      CreateProfileMessage(profile, 1u);
      sent = true;
    }
  }
  shc_debug(SHC_DBG_SIGTRACE, "ShcRealmMaster::HandleProfileConfigUpdate: --FINISHED-- '%s'\n", profile->name());
  if (!sent) SendProfileMessage(profile, resultsPid_, 0);
  return 1;
}

uint32_t ShcRealmMaster::CreateProfileMessage(const HealthCheckConfigRecord* profile, unsigned int propagate) {
  if (!profile) return 0;
  ose::SIGNAL* toResults = profileMessage(*profile, shcrm::kResultsConfig, profile->action());
  sendOrFree(&toResults, resultsPid_);
  if (ose::SIGNAL* toProbes = profileMessage(*profile, shcrm::kProbeConfig, profile->action()))
    FindOrCreateProbeToReceiveProfileMessage(toProbes, profile->type());
  if (propagate && profile->action() != HealthCheckConfigRecord::kDelete)
    PropagateServiceGroups(profile->type(), profile->name());
  return 1;
}

uint32_t ShcRealmMaster::CreateProfileMessage(const HealthCheckConfigRecord* profile,
                                              ShcProbeProcessListEntry* entry) {
  if (!profile) return 0;
  ose::SIGNAL* toResults = profileMessage(*profile, shcrm::kResultsConfig, profile->action());
  sendOrFree(&toResults, resultsPid_);
  if (!entry) return 1;
  ose::SIGNAL* msg = profileMessage(*profile, shcrm::kProbeConfig, HealthCheckConfigRecord::kCreate);
  if (!msg) return 1;
  if (profile->type() == SHC_TYPE_ICMP) {
    if (ose::PROCESS rx = LookupProbeByTypeInProbeListEntry(SHC_TYPE_ICMP_RECEIVE, entry->probes)) {
      ose::SIGNAL* c = copyOf(msg, shcrm::kProbeConfig);
      sendOrFree(&c, rx);
    }
  }
  if (profile->type() == SHC_TYPE_LIST)
    SendMessageToAnAggregateProbe(msg, SHC_TYPE_LIST, kKindProfile, entry);
  else
    sendOrFree(&msg, LookupProbeByTypeInProbeListEntry(profile->type(), entry->probes));
  return 1;
}

uint32_t ShcRealmMaster::SendProfileMessage(const HealthCheckConfigRecord* profile, ose::PROCESS pid,
                                            uint32_t action) {
  if (!profile) {
    shc_debug(SHC_DBG_ERROR, "ShcRealmMaster::SendProfileMessage: NULL raw Entry ptr\n");
    return 0;
  }
  uint32_t a = action ? action : profile->action();
  if (action)
    shc_debug(SHC_DBG_TRACE, "ShcRealmMaster::SendProfileMessage: name: '%s', pid: %08x, action: %d '%s'\n",
              profile->name(), pid, a, operName(a));
  else
    shc_debug(SHC_DBG_TRACE, "ShcRealmMaster::SendProfileMessage: name: '%s', pid: %08x, using 'raw action': %d '%s'\n",
              profile->name(), pid, a, operName(a));
  ose::SIGNAL* m = profileMessage(*profile, shcrm::kProbeConfig, a);
  sendOrFree(&m, pid);
  return 1;
}

uint32_t ShcRealmMaster::FindOrCreateProbeToReceiveProfileMessage(ose::SIGNAL* msg, uint32_t type) {
  if (!msg) return 1;
  const HealthCheckConfigRecord* profile = carried(profiles_, msg);
  const HealthCheckConfigRecord* parent = nullptr;
  ShcRawGroupEntry* group = nullptr;
  if (profile && groups_) {
    group = groups_->SearchForServiceGroup(nullptr, profile->name());
    if (!group) {
      parent = profiles_->FindParentProfile(nullptr, profile->name());
      if (parent) group = groups_->SearchForServiceGroup(nullptr, parent->name());
    }
  }
  uint32_t kind = ose::wire::get32(msg, kKind);
  while (group) {
    yieldToPeers();
    uint32_t sg = group->shcRealServiceGroup.group();
    ShcProbeProcessListEntry* entry = probes_.LookupProbeListEntry(sg);
    if (!entry) {
      CreateCheckForProfile(sg, group->shcRealServiceGroup.vrouter(), parent ? parent : profile);
      entry = probes_.LookupProbeListEntry(sg);
    }
    if (ose::SIGNAL* c = copyOf(msg, ose::sig_no(msg))) {
      if (parent)
        SendConfigMessage(SHC_TYPE_LIST, kind, parent, entry, c);
      else
        SendConfigMessage(type, kind, profile, entry, c);
    }
    // Through a parent only its first group is served.
    group = parent ? nullptr : groups_->SearchForServiceGroup(group, profile->name());
  }
  ose::free_buf(&msg);
  return 1;
}

uint32_t ShcRealmMaster::SendConfigMessage(uint32_t type, uint32_t kind, const HealthCheckConfigRecord* profile,
                                           ShcProbeProcessListEntry* entry, ose::SIGNAL* msg) {
  if (!msg) return 1;
  ose::PROCESS to = 0, receive = 0;
  if (type == kKindGroup) {
    to = resultsPid_;
  } else if (entry && profile) {
    to = LookupProbeByTypeInProbeListEntry(profile->type(), entry->probes);
    if (type == SHC_TYPE_ICMP) receive = LookupProbeByTypeInProbeListEntry(SHC_TYPE_ICMP_RECEIVE, entry->probes);
  }
  switch (type) {
    case SHC_TYPE_ICMP:
      if (receive) {
        ose::SIGNAL* c = copyOf(msg, shcrm::kProbeConfig);
        sendOrFree(&c, receive);
      }
      sendOrFree(&msg, to);
      break;
    case SHC_TYPE_TCP:
    case SHC_TYPE_HTTP:
    case SHC_TYPE_FTP:
    case SHC_TYPE_DNS_UDP:
    case SHC_TYPE_DNS_TCP:
    case SHC_TYPE_RADIUS:
    case SHC_TYPE_RAW_UDP:
    case SHC_TYPE_RAW_TCP:
    case SHC_TYPE_RTSP:
    case SHC_TYPE_SCRIPT:
    case SHC_TYPE_POP3:
    case SHC_TYPE_SMTP:
    case SHC_TYPE_IMAP4:
    case SHC_TYPE_ECHO_TCP:
    case SHC_TYPE_ECHO_UDP:
    case SHC_TYPE_LDAP3:
    case kKindGroup:
      sendOrFree(&msg, to);
      break;
    case SHC_TYPE_LIST:
      SendMessageToAnAggregateProbe(msg, SHC_TYPE_LIST, kind, entry);
      break;
    default:
      shc_debug(SHC_DBG_ERROR,
                "\nShcRealmMaster::SendConfigMessage: _DefaultCase_ directed to forward command to unknown probe type "
                "%d\n",
                type);
      ose::free_buf(&msg);
      break;
  }
  return 1;
}

uint32_t ShcRealmMaster::SendMessageToAnAggregateProbe(ose::SIGNAL* msg, uint32_t, uint32_t kind,
                                                       ShcProbeProcessListEntry* entry) {
  if (!msg) return entry ? 1 : 0;
  if (!entry) {
    ose::free_buf(&msg);
    return 0;
  }
  char slot[kShcProfileNameRoom];
  for (uint32_t i = 0; i < kShcProbeSlots; ++i) {
    const ShcProbePair& pair = entry->probes[i];
    if (!pair.type) continue;
    memcpy(slot, entry->profileNames[i], sizeof slot);
    slot[sizeof slot - 1] = 0;
    const HealthCheckConfigRecord* named = profiles_ ? profiles_->SearchForProfile(nullptr, slot) : nullptr;
    if (kind == kKindProfile) {
      if (named) SendProfileMessage(named, pair.pid, 0);
      continue;
    }
    ose::SIGNAL* c = copyOf(msg, ose::sig_no(msg));
    if (!c) continue;
    bool rename = i == 0 ? !(named && named->type() == SHC_TYPE_HTTP) : pair.pid != entry->probes[i - 1].pid;
    // A first slot whose profile is gone keeps the name the message carries.
    if (rename && (i > 0 || named))
      ose::wire::putstr(c, shcmsg::kImageAt + shcgrp::kProfile, shcgrp::kNameWidth, slot);
    ose::send(&c, pair.pid);
  }
  ose::free_buf(&msg);
  return 1;
}

uint32_t ShcRealmMaster::ReplayConfigToProbe(uint32_t type) {
  if (!groups_ || !profiles_) return 1;
  for (ShcRawGroupEntry* e = *groups_->head(); e; e = e->next) {
    yieldToPeers();
    const HealthCheckConfigRecord* profile = profiles_->SearchForProfile(nullptr, e->shcRealServiceGroup.profile());
    if (!profile || (type != kKindGroup && profile->type() != type)) continue;
    if (ose::SIGNAL* p = profileMessage(*profile, shcrm::kProbeConfig, profile->action()))
      FindOrCreateProbeToReceiveProfileMessage(p, type);
    // The profile's step made the group's processes: the image goes straight to them.
    shcWholeGroupMessages(*e, type == kKindGroup ? shcrm::kResultsConfig : shcrm::kProbeConfig,
                          [&](ose::SIGNAL* g) {
                            SendConfigMessage(type, kKindGroup, profile,
                                              probes_.LookupProbeListEntry(e->shcRealServiceGroup.group()), g);
                          });
  }
  return 1;
}
