// A probe's configuration: the profiles and service groups the realm master
// sends, kept as the process's own lists with one target per real service
// and one interval timer per group. Messages come from another process and
// are read within their size: one that does not hold what it claims changes
// nothing.
#include <cstring>
#include <new>

#include "ose/wire.h"
#include "shc/shc_alloc.h"
#include "shc/shc_env.h"
#include "shc/shc_probe.h"

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::get8;
using R = HealthCheckConfigRecord;

namespace {

constexpr uint32_t kAddRealServices = 4;
constexpr int kAddAttempts = 11;  // the first and 10 retries
constexpr int kAddRetryMs = 300;
constexpr int kOutOfMemoryHoldMs = 15000;
constexpr size_t kTraceNamesMax = 75;

bool sameName(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

// The process's lists: doubly linked through next and prev, head and tail kept.
template <class N>
void linkLast(N* n, N*& head, N*& tail) {
  n->next = nullptr;
  n->prev = tail;
  if (tail)
    tail->next = n;
  else
    head = n;
  tail = n;
}
template <class N>
void unlink(N* n, N*& head, N*& tail) {
  if (n->prev)
    n->prev->next = n->next;
  else
    head = n->next;
  if (n->next)
    n->next->prev = n->prev;
  else
    tail = n->prev;
}

uint32_t sizeOf(ose::SIGNAL* sig) { return sig ? ose::sigsize(&sig) : 0; }

// A group message's header as read from its image.
struct GroupHeader {
  uint32_t count, type, group, ttId, standby;
  char name[shcwire::grp::kNameWidth];
  char profile[shcwire::grp::kNameWidth];
};

void copyText(char* to, size_t width, const uint8_t* from) {
  memcpy(to, from, width - 1);
  to[width - 1] = 0;
}

GroupHeader readHeader(const uint8_t* img) {
  namespace g = shcwire::grp;
  GroupHeader h{};
  h.count = get32(img, g::kCount);
  h.type = get32(img, g::kType);
  h.group = get32(img, g::kGroup);
  h.ttId = get32(img, g::kTtId);
  h.standby = get8(img, g::kStandby);
  copyText(h.name, sizeof h.name, img + g::kName);
  copyText(h.profile, sizeof h.profile, img + g::kProfile);
  return h;
}

ShcRealServiceInfo readService(const uint8_t* img, uint32_t i) {
  namespace g = shcwire::grp;
  const uint8_t* rs = img + g::kHeader + g::kService * i;
  return {get32(rs, g::rs::kId), get32(rs, g::rs::kAddress), get8(rs, g::rs::kRealm), get16(rs, g::rs::kPort),
          get32(rs, g::rs::kFarEnd)};
}

// The real services' names joined while the text stays under 75 characters,
// "..." once the next would not fit.
void joinNames(const uint8_t* img, uint32_t count, char* out, size_t outSize) {
  namespace g = shcwire::grp;
  out[0] = 0;
  size_t used = 0;
  for (uint32_t i = 0; i < count; ++i) {
    char name[g::rs::kNameWidth];
    copyText(name, sizeof name, img + g::kHeader + g::kService * i + g::rs::kName);
    const size_t n = strlen(name);
    if (used + n >= kTraceNamesMax) {
      strncat(out, "...", outSize - used - 1);
      return;
    }
    memcpy(out + used, name, n + 1);
    used += n;
  }
}

}  // namespace

uint32_t ShcProbe::shc_HandleConfigMessage(ose::SIGNAL* sig) {
  if (!sig) return 1;
  if (sizeOf(sig) < shcwire::kBody) {
    ose::free_buf(&sig);
    return 1;
  }
  switch (get32(sig, shcwire::kKind)) {
    case 0: return HandleHealthCheckConfigUpdate(sig);
    case SHC_KIND_GROUP: return HandleGroupConfigUpdate(sig);
    default:
      shc_debug(SHC_DBG_ERROR, "ShcProbe::shc_HandleConfigMessage: '%s', unexpected kind %u\n", debugProcessName,
                get32(sig, shcwire::kKind));
      ose::free_buf(&sig);
      return 1;
  }
}

// ---- Profiles ----

uint32_t ShcProbe::HandleHealthCheckConfigUpdate(ose::SIGNAL* sig) {
  if (!sig) return 1;
  if (sizeOf(sig) < shcwire::kProfileMsgMin) {
    shc_debug(SHC_DBG_ERROR, "ShcProbe::HandleHealthCheckConfigUpdate: '%s', short message of %u bytes\n",
              debugProcessName, sizeOf(sig));
    ose::free_buf(&sig);
    return 1;
  }
  const uint32_t op = get32(sig, shcwire::kOperation);
  R rec;
  memcpy(rec.data(), ose::bytes(sig) + shcwire::kBody, R::kSize);
  memset(rec.data(), 0, 8);
  rec.data()[R::kName + R::kNameSize - 1] = 0;
  ose::free_buf(&sig);

  shc_debug(SHC_DBG_TRACE, "%s: ", debugProcessName);
  shc_debug(SHC_DBG_SIGTRACE,
            "ShcProbe::HandleHealthCheckConfigUpdate: action: %d (%s), name: '%s', type: %d, interval: %d, retries: "
            "%d, failThr: %d, timeout: %d, count: %d\n",
            op, shc_CfgOperationToName(op), rec.name(), rec.type(), rec.word(R::kInterval), rec.word(R::kRetries),
            rec.word(R::kFailureThreshold), rec.word(R::kTimeout), rec.word(R::kCount));

  HealthCheckConfigRecord* found = LookupServerHealthCheckRecord(rec.name());
  switch (op) {
    case R::kDelete:
      if (found) RemoveServerHealthCheckRecord(rec.name());
      break;
    default:
      if (op != R::kCreate && op != R::kModify)
        shc_debug(SHC_DBG_ERROR, "ShcProbe::HandleHealthCheckConfigUpdate: unexpected action %d\n", op);
      if (found)
        ModifyServerHealthCheckRecord(&rec, found);
      else
        AddServerHealthCheckRecord(&rec);
      break;
  }

  // Every group is brought in line with the profiles as they are now: its
  // link, and its timer running with its profile's interval.
  for (ShcProbeTargetMasterListEntry* e = shcProbeTargetMasterListHead; e; e = e->next) {
    HealthCheckConfigRecord* p = LookupServerHealthCheckRecord(e->profileName);
    if (p && op != R::kDelete) {
      if (e->profile != p) {
        shc_debug(SHC_DBG_ERROR, "ShcProbe::HandleHealthCheckConfigUpdate: sg %u Profile PtrProblem being FIXED\n",
                  e->serviceGroup);
        e->profile = p;
      }
      const uint32_t interval = p->word(R::kInterval);
      if (probeType != SHC_TYPE_ICMP_RECEIVE && interval) {
        const ShcAlarmInfo* t = LookupProbeTimer(e->serviceGroup);
        if (!t || t->probeInterval != interval || !t->alarmInfo.sigNo) {
          shc_debug(SHC_DBG_ERROR, "ShcProbe::HandleHealthCheckConfigUpdate: sg %u %s being FIXED\n",
                    e->serviceGroup, t ? "TimerProblem-Interval" : "TimerProblem-NULL");
          ConfigureProbeTimer(e->serviceGroup, interval, 0);
        }
      }
    } else if (!p && op == R::kDelete) {
      if (e->profile) {
        shc_debug(SHC_DBG_ERROR,
                  "ShcProbe::HandleHealthCheckConfigUpdate: sg %u (del) Profile PtrProblem being FIXED\n",
                  e->serviceGroup);
        e->profile = nullptr;
        CancelProbeTimer(e->serviceGroup);
      }
    } else {
      shc_debug(SHC_DBG_ERROR,
                "ShcProbe::HandleHealthCheckConfigUpdate: Cfg Recrod Lookup failure, sg %d, profile '%s'\n",
                e->serviceGroup, e->profileName);
    }
    // A group whose profile went has nothing to open its interface for: its
    // sockets were just closed.
    if (e->targetCount && e->profile && sameName(e->profileName, rec.name())) {
      ModifyTargetList(e);
      if (probeType != SHC_TYPE_ICMP_RECEIVE && probeType != SHC_TYPE_ICMP) InitializeNetworkInterface(e);
    }
  }
  return 1;
}

uint32_t ShcProbe::AddServerHealthCheckRecord(const HealthCheckConfigRecord* rec) {
  if (!rec) return 0;
  void* mem = nullptr;
  for (int attempt = 0; attempt < kAddAttempts && !mem; ++attempt) {
    if (attempt) shc_delay(kAddRetryMs);
    mem = SHC_BMALLOC(sizeof(ShcProfileListEntry));
  }
  if (!mem) {
    shc_debug(SHC_DBG_ERROR, "ShcProbe::AddServerHealthCheckRecord: memory Error\n");
    // The realm master re-creates the process and replays its configuration.
    shc_delay(kOutOfMemoryHoldMs);
    ose::kill_proc(ose::current_process());
    return 0;
  }
  auto* node = new (mem) ShcProfileListEntry{nullptr, nullptr, *rec};
  memset(node->record.data(), 0, 8);
  linkLast(node, healthCheckConfigRecordListHead, healthCheckConfigRecordListTail);
  if (ShcProbeTargetMasterListEntry* e = LookupProbeTargetMasterListEntry(node->record.name()))
    e->profile = &node->record;
  return 1;
}

uint32_t ShcProbe::ModifyServerHealthCheckRecord(const HealthCheckConfigRecord* newRec,
                                                 HealthCheckConfigRecord* oldRec) {
  if (!newRec || !oldRec) return 1;
  ShcProbeTargetMasterListEntry* e = LookupProbeTargetMasterListEntry(oldRec->name());
  const uint32_t interval = newRec->word(R::kInterval);
  if (interval != oldRec->word(R::kInterval)) {
    oldRec->setWord(R::kInterval, interval);
    if (e && probeType != SHC_TYPE_ICMP_RECEIVE) {
      shc_debug(SHC_DBG_TRACE, "ShcProbe::ModifyServerHealthCheckRecord: starting probe timer\n");
      if (interval)
        ConfigureProbeTimer(e->serviceGroup, interval, 0);
      else
        CancelProbeTimer(e->serviceGroup);
    }
  }
  memcpy(oldRec->data() + 8, newRec->data() + 8, R::kSize - 8);
  return 1;
}

HealthCheckConfigRecord* ShcProbe::LookupServerHealthCheckRecord(const char* name) const {
  if (!name) return nullptr;
  for (ShcProfileListEntry* n = healthCheckConfigRecordListHead; n; n = n->next)
    if (sameName(n->record.name(), name)) return &n->record;
  return nullptr;
}

uint32_t ShcProbe::RemoveServerHealthCheckRecord(const char* name) {
  ShcProfileListEntry* n = healthCheckConfigRecordListHead;
  while (n && !sameName(n->record.name(), name)) n = n->next;
  if (!n) return 0;
  for (ShcProbeTargetMasterListEntry* e = shcProbeTargetMasterListHead; e; e = e->next) {
    if (!sameName(e->profileName, name)) continue;
    if (probeType != SHC_TYPE_ICMP_RECEIVE) CancelProbeTimer(e->serviceGroup);
    e->profile = nullptr;
    CloseNetworkInterface(e);
  }
  // A group linked to the record under another name lets go of it too.
  for (ShcProbeTargetMasterListEntry* e = shcProbeTargetMasterListHead; e; e = e->next)
    if (e->profile == &n->record) e->profile = nullptr;
  unlink(n, healthCheckConfigRecordListHead, healthCheckConfigRecordListTail);
  SHC_FREE(n);
  return 1;
}

// ---- Service groups and targets ----

uint32_t ShcProbe::HandleGroupConfigUpdate(ose::SIGNAL* sig) {
  if (!sig) return 1;
  const uint32_t size = sizeOf(sig);
  const uint8_t* img = ose::bytes(sig) + shcwire::kBody;
  const uint32_t room = shcwire::grp::room(size);
  if (size < shcwire::grp::kBase || get32(img, shcwire::grp::kCount) > room) {
    shc_debug(SHC_DBG_ERROR, "ShcProbe::HandleGroupConfigUpdate: '%s', message of %u bytes does not hold its group\n",
              debugProcessName, size);
    ose::free_buf(&sig);
    return 1;
  }
  const uint32_t op = get32(sig, shcwire::kOperation);
  const GroupHeader h = readHeader(img);
  if (shc_debugOn(SHC_DBG_SIGTRACE)) {
    char names[kTraceNamesMax + 4];
    joinNames(img, h.count, names, sizeof names);
    shc_debug(SHC_DBG_SIGTRACE,
              "ShcProbe::HandleGroupConfigUpdate: '%s' numEntries: %d, type: %d, ttID: %d, sg: %d, sgname: '%s', "
              "hcprofname: '%s' weight: %d, realservices: '%s\n",
              debugProcessName, h.count, h.type, h.ttId, h.group, h.name, h.profile, h.standby, names);
  }

  ShcProbeTargetMasterListEntry* e = LookupProbeTargetMasterListEntry(h.group);
  if (!e && op != R::kDelete) e = AddProbeTargetMasterListEntry(h.group);
  if (e) copyText(e->profileName, sizeof e->profileName, reinterpret_cast<const uint8_t*>(h.profile));

  auto addServices = [&] {
    for (uint32_t i = 0; i < h.count; ++i) {
      const ShcRealServiceInfo rs = readService(img, i);
      InitializeTarget(rs.server, h.group, rs.port);
      InitializeTargetInfo(h.group, rs);
    }
  };
  // A group runs while its profile has an interval.
  auto startGroup = [&] {
    const HealthCheckConfigRecord* p = LookupServerHealthCheckRecord(h.profile);
    if (!p || !p->word(R::kInterval) || !e) return;
    if (probeType != SHC_TYPE_ICMP_RECEIVE) ConfigureProbeTimer(h.group, p->word(R::kInterval), 0);
    if (probeType != SHC_TYPE_ICMP_RECEIVE && probeType != SHC_TYPE_ICMP) InitializeNetworkInterface(e);
  };

  switch (op) {
    case R::kDelete:
      shc_debug(SHC_DBG_TRACE, "'%s' DELete\n", debugProcessName);
      if (!e) break;
      // The sockets go while the targets still hold them.
      CloseNetworkInterface(e);
      RemoveTargetsByServiceGroupId(h.group);
      if (probeType != SHC_TYPE_ICMP_RECEIVE) CancelProbeTimer(h.group);
      RemoveProbeTargetMasterListEntry(h.group);
      break;
    case R::kModify:
      shc_debug(SHC_DBG_TRACE, "'%s' MODify\n", debugProcessName);
      if (h.count) RemoveTargetsByServiceGroupId(h.group);
      addServices();
      startGroup();
      break;
    case kAddRealServices:
      shc_debug(SHC_DBG_TRACE, "'%s' ADD_RS\n", debugProcessName);
      addServices();
      break;
    default:
      // Create, and remove-real-services, whose message carries the group's
      // remaining real services: the group is rebuilt from it.
      RemoveTargetsByServiceGroupId(h.group);
      // The process's own realm: the block's is shared by every process of
      // the module.
      if (h.count) ose::set_envp(ose::current_process(), kShcRealmVar, readService(img, 0).realm);
      if (e) e->profile = LookupServerHealthCheckRecord(h.profile);
      addServices();
      startGroup();
      break;
  }
  ose::free_buf(&sig);
  return 1;
}

ShcProbeTargetMasterListEntry* ShcProbe::AddProbeTargetMasterListEntry(unsigned int serviceGroup) {
  ShcProbeTargetMasterListEntry* e = shc_newMasterListEntry(serviceGroup);
  if (!e) return nullptr;
  linkLast(e, shcProbeTargetMasterListHead, shcProbeTargetMasterListTail);
  return e;
}

ShcProbeTargetMasterListEntry* ShcProbe::LookupProbeTargetMasterListEntry(unsigned int serviceGroup) const {
  for (ShcProbeTargetMasterListEntry* e = shcProbeTargetMasterListHead; e; e = e->next)
    if (e->serviceGroup == serviceGroup) return e;
  return nullptr;
}

ShcProbeTargetMasterListEntry* ShcProbe::LookupProbeTargetMasterListEntry(const char* profileName) const {
  if (!profileName) return nullptr;
  for (ShcProbeTargetMasterListEntry* e = shcProbeTargetMasterListHead; e; e = e->next)
    if (sameName(e->profileName, profileName)) return e;
  return nullptr;
}

uint32_t ShcProbe::RemoveProbeTargetMasterListEntry(unsigned int serviceGroup) {
  ShcProbeTargetMasterListEntry* e = LookupProbeTargetMasterListEntry(serviceGroup);
  if (!e) return 0;
  RemoveTargetsByServiceGroupId(serviceGroup);
  unlink(e, shcProbeTargetMasterListHead, shcProbeTargetMasterListTail);
  SHC_FREE(e);
  return 1;
}

uint32_t ShcProbe::InitializeTarget(unsigned int server, unsigned int serviceGroup, unsigned short port) {
  ShcProbeTargetMasterListEntry* e = LookupProbeTargetMasterListEntry(serviceGroup);
  if (!e) e = AddProbeTargetMasterListEntry(serviceGroup);
  if (!e) return 0;
  ShcProbeTarget* t = shc_newProbeTarget(serviceGroup, server, port, 0);
  if (!t) return 0;
  linkLast(t, e->shcProbeTargetListHead, e->shcProbeTargetListTail);
  ++e->targetCount;
  return 1;
}

uint32_t ShcProbe::InitializeTargetInfo(unsigned int serviceGroup, const ShcRealServiceInfo& rs) {
  ShcProbeTargetMasterListEntry* e = LookupProbeTargetMasterListEntry(serviceGroup);
  if (!e) {
    shc_debug(SHC_DBG_ERROR, "ShcProbe::InitializeTargetInfo: '%s', NULL Master entry for sg: %d\n",
              debugProcessName, serviceGroup);
    return 0;
  }
  ShcProbeTarget* t = e->shcProbeTargetListHead;
  while (t && !(t->server == rs.server && t->serverAddress.port == rs.port)) t = t->next;
  if (t) {
    t->realm = rs.realm;
    t->realServiceId = rs.id;
    t->passThruAddress = rs.farEnd;
    t->passThruSockAddress.addr = rs.farEnd;
    t->passThruSockAddress.port = t->serverAddress.port;
  }
  e->numRsRealms = 0;
  if (t) return 1;
  shc_debug(SHC_DBG_ERROR, "ShcProbe::InitializeTargetInfo: '%s', ret-ERROR\n", debugProcessName);
  return 0;
}

ShcProbeTarget* ShcProbe::LookupTarget(unsigned int server, unsigned int serviceGroup) const {
  const ShcProbeTargetMasterListEntry* e = LookupProbeTargetMasterListEntry(serviceGroup);
  for (ShcProbeTarget* t = e ? e->shcProbeTargetListHead : nullptr; t; t = t->next)
    if (t->server == server) return t;
  return nullptr;
}

uint32_t ShcProbe::RemoveTarget(unsigned int server, unsigned int serviceGroup) {
  ShcProbeTargetMasterListEntry* e = LookupProbeTargetMasterListEntry(serviceGroup);
  ShcProbeTarget* t = LookupTarget(server, serviceGroup);
  if (!e || !t) return 0;
  unlink(t, e->shcProbeTargetListHead, e->shcProbeTargetListTail);
  --e->targetCount;
  SHC_FREE(t);
  return 1;
}

uint32_t ShcProbe::RemoveTargetsByServiceGroupId(unsigned int serviceGroup) {
  const ShcProbeTargetMasterListEntry* e = LookupProbeTargetMasterListEntry(serviceGroup);
  uint32_t removed = 0;
  // The head is always the first target of its server.
  while (e && e->shcProbeTargetListHead && RemoveTarget(e->shcProbeTargetListHead->server, serviceGroup)) ++removed;
  return removed;
}

uint32_t ShcProbe::ModifyTargetList(ShcProbeTargetMasterListEntry* entry) {
  if (!entry || !entry->profile) return 0;
  for (ShcProbeTarget* t = entry->shcProbeTargetListHead; t; t = t->next) ModifyTarget(t, entry->profile);
  return 1;
}
