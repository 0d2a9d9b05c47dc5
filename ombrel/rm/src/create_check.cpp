// Probe creation for a profile: the processes of its type, or for an
// aggregate (LIST) profile those its children need.
#include "shcrm/create_check.h"

#include <cctype>
#include <cstring>

#include "ombrel/schema/shc_record.h"
#include "ombrel/schema/shc_tables.h"
#include "shc/shc_env.h"
#include "shcrm/realm_master.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Pairs a profile of the type adds to an entry (a LIST at least its HTTP
// process); 0 for a type without a process.
uint32_t pairsOf(uint32_t type) {
  if (type == SHC_TYPE_ICMP) return 2;
  if (type < SHC_TYPE_ICMP || type > SHC_TYPE_LDAP3) return 0;
  return 1;
}

uint32_t freePairs(const ShcProbeProcessListEntry* entry) {
  if (!entry) return kShcProbeSlots;
  uint32_t n = 0;
  for (const ShcProbePair& p : entry->probes)
    if (!p.pid) ++n;
  return n;
}

// The found children of an aggregate, in list order.
struct Children {
  char names[kShcListChildren][kShcChildNameSize] = {};
  const HealthCheckConfigRecord* found[kShcListChildren] = {};
};

Children childrenOf(const HealthCheckConfigRecord& aggregate, const ServerHealthCheckConfig* profiles) {
  Children c;
  for (unsigned i = 0; i < kShcListChildren; ++i) {
    RetrieveProfileEntry(i + 1, aggregate, c.names[i]);
    if (c.names[i][0] && profiles) c.found[i] = profiles->SearchForProfile(nullptr, c.names[i]);
  }
  return c;
}

// Whether an aggregate's children may be made through their own creation: a
// LIST child is expanded only when it is not the aggregate and names no LIST
// itself, so a list that names itself or a cycle of lists ends.
bool expandable(const HealthCheckConfigRecord& child, const HealthCheckConfigRecord& aggregate,
                const ServerHealthCheckConfig* profiles) {
  if (child.type() != SHC_TYPE_LIST) return true;
  if (&child == &aggregate || !strncmp(child.name(), aggregate.name(), HealthCheckConfigRecord::kNameSize))
    return false;
  const Children grand = childrenOf(child, profiles);
  for (const HealthCheckConfigRecord* g : grand.found)
    if (g && g->type() == SHC_TYPE_LIST) return false;
  return true;
}

}  // namespace

uint32_t RetrieveProfileEntry(unsigned index, const char* list, size_t size, char* name) {
  if (index < 1 || index > kShcListChildren || !name) return 0;
  name[0] = '\0';
  size_t i = 0;
  for (unsigned word = 1; list && word <= index; ++word) {
    while (i < size && list[i] && blank(list[i])) ++i;
    if (i == size || !list[i]) break;
    size_t start = i;
    while (i < size && list[i] && !blank(list[i])) ++i;
    if (word == index && isalnum(static_cast<unsigned char>(list[start]))) {
      size_t n = i - start < kShcChildNameSize - 1 ? i - start : kShcChildNameSize - 1;
      memcpy(name, list + start, n);
      name[n] = '\0';
    }
  }
  return 1;
}

uint32_t RetrieveProfileEntry(unsigned index, const HealthCheckConfigRecord& aggregate, char* name) {
  return RetrieveProfileEntry(index, aggregate.text(kShcProfileListAt), kShcProfileListSize, name);
}

uint32_t ShcRealmMaster::CreateCheckForProfile(uint32_t sg, uint32_t realm, const HealthCheckConfigRecord* profile) {
  if (!profile) return 1;
  const uint32_t type = profile->type();
  shc_debug(SHC_DBG_TRACE, "ShcRealmMaster::CreateCheckForProfile: svcgrp: %d, realm: %d, type: %d, name: %s\n", sg,
            realm, type, profile->name());
  if (type == SHC_TYPE_LIST) return CreateAggregateCheck(sg, realm, profile);
  const uint32_t pairs = pairsOf(type);
  if (!pairs) {
    shc_debug(SHC_DBG_ERROR,
              "ShcRealmMaster::CreateCheckForProfile: ERROR! _Default_ svcgrp: %d, realm: %d, UnKnown-type: %d, "
              "name: %s\n",
              sg, realm, type, profile->name());
    return 1;
  }
  ShcProbeProcessListEntry* entry = CreateForType(type, sg, static_cast<uint8_t>(realm & 0xFF));
  for (uint32_t i = 0; entry && i < pairs; ++i) AddProfileNameToProbeProcessEntry(entry, profile->name());
  return 1;
}

uint32_t ShcRealmMaster::CreateAggregateCheck(uint32_t sg, uint32_t realm, const HealthCheckConfigRecord* aggregate) {
  if (!aggregate) return 1;
  shc_debug(SHC_DBG_TRACE, "ShcRealmMaster::CreateAggregateCheck: svgrp: %d, realm: %d\n", sg, realm);
  const uint8_t vRouter = static_cast<uint8_t>(realm & 0xFF);
  const Children c = childrenOf(*aggregate, profiles_);
  uint32_t base = SHC_TYPE_HTTP;
  if (c.found[0]) {
    base = c.found[0]->type();
  } else if (c.names[0][0]) {
    shc_debug(SHC_DBG_ERROR,
              "ShcRealmMaster::CreateAggregateCheck: probe1 NOT Found assuming HTTP for now, so we can try to "
              "continue!\n");
  }
  bool oneType = true;
  for (const HealthCheckConfigRecord* child : c.found)
    if (child && child->type() != base) oneType = false;
  if (oneType) {
    // One HTTP process runs the whole list.
    ShcProbeProcessListEntry* entry = CreateHttpHealthCheck(sg, vRouter);
    ose::PROCESS http = entry ? LookupProbeByTypeInProbeListEntry(SHC_TYPE_HTTP, entry->probes) : 0;
    if (http) {
      AddProfileNameToProbeProcessEntry(entry, aggregate->name());
      for (unsigned i = 0; i < kShcListChildren; ++i) {
        if (!c.found[i]) continue;
        AddProfileNameToProbeProcessEntry(entry, c.names[i]);
        AddProcessIdToProbeProcessListEntry(SHC_TYPE_LIST, http, entry->probes);
      }
    }
  } else {
    // The first children that fit are kept: the list stops at one that does
    // not, as a process the entry cannot record would run unwatched.
    for (const HealthCheckConfigRecord* child : c.found) {
      if (!child) continue;
      if (!expandable(*child, *aggregate, profiles_)) {
        shc_debug(SHC_DBG_ERROR, "ShcRealmMaster::CreateAggregateCheck: svgrp: %d, list '%s' not nested in '%s'\n", sg,
                  child->name(), aggregate->name());
        continue;
      }
      if (pairsOf(child->type()) > freePairs(probes_.LookupProbeListEntry(sg))) break;
      CreateCheckForProfile(sg, realm, child);
    }
  }
  if (ShcProbeProcessListEntry* entry = probes_.LookupProbeListEntry(sg)) entry->entryType = SHC_TYPE_LIST;
  return 1;
}

uint32_t ShcRealmMaster::AreAllChildProfilesPresent(const HealthCheckConfigRecord* aggregate) const {
  if (!aggregate) return 0;
  const Children c = childrenOf(*aggregate, profiles_);
  for (unsigned i = 0; i < kShcListChildren; ++i)
    if (c.names[i][0] && !c.found[i]) return 0;
  return 1;
}
