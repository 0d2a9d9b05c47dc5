// The realm master's record of the probe processes of each service group:
// the processes (with their probe type) and the attachments that watch them.
#pragma once

#include <cstdint>
#include <vector>

#include "ose/ose.h"
#include "utils/sysalloc.h"

// One process of a group and the attachment that watches it for the group.
struct ShcProbeProcess {
  ose::PROCESS pid;
  uint32_t type;
  ose::OSATTREF attach;
};

struct ShcProbeProcessListEntry {
  ShcProbeProcessListEntry* next = nullptr;
  ShcProbeProcessListEntry* prev = nullptr;
  uint32_t serviceGroup = 0;
  uint8_t vRouter = 0;
  char profileName[65] = {};
  std::vector<ShcProbeProcess, sys::StdAllocator<ShcProbeProcess>> processes;

  bool holds(ose::PROCESS pid) const;
};

// The list itself: entries by service group, in the order added.
class ShcProbeProcessList {
 public:
  ShcProbeProcessList() = default;
  ~ShcProbeProcessList();
  ShcProbeProcessList(const ShcProbeProcessList&) = delete;
  ShcProbeProcessList& operator=(const ShcProbeProcessList&) = delete;

  ShcProbeProcessListEntry* LookupProbeListEntry(uint32_t serviceGroup) const;
  ShcProbeProcessListEntry* AddProbeListEntry(uint32_t serviceGroup, uint8_t vRouter);
  // Unlinks and frees the entry (its attachments are not touched).
  void RemoveProbeListEntry(ShcProbeProcessListEntry* entry);
  // True when an entry other than `except` records the process.
  bool UsedElsewhere(ose::PROCESS pid, const ShcProbeProcessListEntry* except) const;
  ShcProbeProcessListEntry* first() const { return head_; }

 private:
  ShcProbeProcessListEntry* head_ = nullptr;
  ShcProbeProcessListEntry* tail_ = nullptr;
};
