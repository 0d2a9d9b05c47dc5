// The probe-process list: one entry per service group with probe processes.
#include "shcrm/probe_list.h"

#include <new>

bool ShcProbeProcessListEntry::holds(ose::PROCESS pid) const {
  for (const ShcProbeProcess& p : processes)
    if (p.pid == pid) return true;
  return false;
}

ShcProbeProcessList::~ShcProbeProcessList() {
  while (head_) RemoveProbeListEntry(head_);
}

ShcProbeProcessListEntry* ShcProbeProcessList::LookupProbeListEntry(uint32_t serviceGroup) const {
  for (ShcProbeProcessListEntry* e = head_; e; e = e->next)
    if (e->serviceGroup == serviceGroup) return e;
  return nullptr;
}

ShcProbeProcessListEntry* ShcProbeProcessList::AddProbeListEntry(uint32_t serviceGroup, uint8_t vRouter) {
  auto* e = sys::make<ShcProbeProcessListEntry>();
  if (!e) return nullptr;
  e->serviceGroup = serviceGroup;
  e->vRouter = vRouter;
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
  if (e->prev)
    e->prev->next = e->next;
  else
    head_ = e->next;
  if (e->next)
    e->next->prev = e->prev;
  else
    tail_ = e->prev;
  sys::destroy(e);
}

bool ShcProbeProcessList::UsedElsewhere(ose::PROCESS pid, const ShcProbeProcessListEntry* except) const {
  for (ShcProbeProcessListEntry* e = head_; e; e = e->next)
    if (e != except && e->holds(pid)) return true;
  return false;
}
