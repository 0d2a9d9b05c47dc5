// The probe-process list: one entry per service group with probe processes.
#include "shcrm/probe_list.h"

#include <cstring>

#include "shc/shc_env.h"

bool ShcProbeProcessListEntry::holds(ose::PROCESS pid) const {
  if (!pid) return false;
  for (const ShcProbePair& p : probes)
    if (p.pid == pid) return true;
  return false;
}

std::vector<ShcProbeProcess> ShcProbeProcessListEntry::processes() const {
  std::vector<ShcProbeProcess> out;
  for (uint32_t i = 0; i < kShcProbeSlots; ++i)
    if (probes[i].pid) out.push_back(ShcProbeProcess{probes[i].pid, probes[i].type, attachRefs[i]});
  return out;
}

bool AddAttachReference(ose::OSATTREF ref, ose::OSATTREF* refs) {
  for (uint32_t i = 0; i < kShcProbeSlots; ++i)
    if (refs[i] == 0) {
      refs[i] = ref;
      return true;
    }
  return false;
}

bool AddProcessIdToProbeProcessListEntry(uint32_t type, ose::PROCESS pid, ShcProbePair* probes) {
  for (uint32_t i = 0; i < kShcProbeSlots; ++i)
    if (probes[i].pid == 0) {
      probes[i] = ShcProbePair{pid, type};
      return true;
    }
  return false;
}

ose::PROCESS LookupProbeByTypeInProbeListEntry(uint32_t type, const ShcProbePair* probes) {
  for (uint32_t i = 0; i < kShcProbeSlots; ++i)
    if (probes[i].pid && probes[i].type == type) return probes[i].pid;
  return 0;
}

bool AddProfileNameToProbeProcessEntry(ShcProbeProcessListEntry* entry, const char* name) {
  if (!entry || !name) return false;
  shc_debug(SHC_DBG_INFO, "ShcRealmMaster::AddProfileNameToProbeProcessEntry: adding '%s'\n", name);
  bool stored = false;
  for (char* slot : entry->profileNames)
    if (slot[0] == '\0') {
      size_t n = strnlen(name, kShcProfileNameRoom - 1);
      memcpy(slot, name, n);
      slot[n] = '\0';
      stored = true;
      break;
    }
  const ShcEnv* env = shc_env();
  if (env && (env->debugLevel & SHC_DBG_TRACE)) {
    shc_debug(SHC_DBG_INFO, "ShcRealmMaster::AddProfileNameToProbeProcessEntry: Finished...\n");
    for (uint32_t i = 0; i < kShcProbeSlots; ++i)
      if (entry->profileNames[i][0])
        shc_debug(SHC_DBG_INFO, "ShcRealmMaster::AddProfileNameToProbeProcessEntry: ent-%d - %s\n", i,
                  entry->profileNames[i]);
  }
  return stored;
}

ShcProbeProcessList::~ShcProbeProcessList() {
  while (head_) RemoveProbeListEntry(head_);
}

ShcProbeProcessListEntry* ShcProbeProcessList::LookupProbeListEntry(uint32_t serviceGroup, uint8_t) const {
  auto it = index_.find(serviceGroup);
  return it == index_.end() ? nullptr : it->second;
}

ShcProbeProcessListEntry* ShcProbeProcessList::AddProbeListEntry(uint32_t serviceGroup, uint8_t realm) {
  // One entry per group: a second one would hide behind the first.
  if (ShcProbeProcessListEntry* e = LookupProbeListEntry(serviceGroup)) return e;
  auto* e = static_cast<ShcProbeProcessListEntry*>(sys::malloc(sizeof(ShcProbeProcessListEntry)));
  if (!e) return nullptr;
  memset(static_cast<void*>(e), 0, sizeof *e);
  try {
    index_.emplace(serviceGroup, e);
  } catch (const std::bad_alloc&) {
    sys::free(e);
    return nullptr;
  }
  e->serviceGroup = serviceGroup;
  e->realm = realm;
  e->prev = tail_;
  if (tail_)
    tail_->next = e;
  else
    head_ = e;
  tail_ = e;
  return e;
}

void ShcProbeProcessList::RemoveProbeListEntry(ShcProbeProcessListEntry* e) {
  if (!e) return;
  auto it = index_.find(e->serviceGroup);
  if (it != index_.end() && it->second == e) index_.erase(it);
  if (e->prev)
    e->prev->next = e->next;
  else
    head_ = e->next;
  if (e->next)
    e->next->prev = e->prev;
  else
    tail_ = e->prev;
  sys::free(e);
}

bool ShcProbeProcessList::RemoveProbeListEntry(uint32_t serviceGroup, uint8_t realm) {
  ShcProbeProcessListEntry* e = LookupProbeListEntry(serviceGroup, realm);
  if (!e) return false;
  RemoveProbeListEntry(e);
  return true;
}

bool ShcProbeProcessList::shcProcIdStillInUse(ose::PROCESS pid) const {
  for (ShcProbeProcessListEntry* e = head_; e; e = e->next)
    if (e->holds(pid)) return true;
  return false;
}
