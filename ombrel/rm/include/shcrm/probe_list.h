// The realm master's record of the probe processes of each service group:
// six {process, probe type} pairs, the attach references of their death
// signals and the profile names they were created for, each filled in order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "ose/ose.h"
#include "utils/sysalloc.h"

constexpr uint32_t kShcProbeSlots = 6;
constexpr uint32_t kShcProfileNameRoom = 64;

// One pair; a pid of 0 is a free pair.
struct ShcProbePair {
  ose::PROCESS pid;
  uint32_t type;
};

// A process of an entry with the attachment filed alongside its pair (0 for
// a pair added without one), as tests and the dump read them.
struct ShcProbeProcess {
  ose::PROCESS pid;
  uint32_t type;
  ose::OSATTREF attach;
};

struct ShcProbeProcessListEntry {
  ShcProbeProcessListEntry* next;
  ShcProbeProcessListEntry* prev;
  uint8_t realm;
  uint32_t serviceGroup;
  uint32_t entryType;  // 7 once it serves an aggregate profile, else 0
  ShcProbePair probes[kShcProbeSlots];
  ose::OSATTREF attachRefs[kShcProbeSlots];
  char profileNames[kShcProbeSlots][kShcProfileNameRoom];

  // True when a pair holds pid.
  bool holds(ose::PROCESS pid) const;
  // The filled pairs in order, each with the attach reference of its slot.
  std::vector<ShcProbeProcess> processes() const;
};

// Each stores into the first free slot of six and drops the value when all
// six are used; false then.
bool AddAttachReference(ose::OSATTREF ref, ose::OSATTREF* refs);
bool AddProcessIdToProbeProcessListEntry(uint32_t type, ose::PROCESS pid, ShcProbePair* probes);
// Copies at most 63 characters of name.
bool AddProfileNameToProbeProcessEntry(ShcProbeProcessListEntry* entry, const char* name);
// The process of the first pair of the type, or 0.
ose::PROCESS LookupProbeByTypeInProbeListEntry(uint32_t type, const ShcProbePair* probes);

// The list itself: entries in the order added, found by service group
// through an index. An entry is zero-filled when made.
class ShcProbeProcessList {
 public:
  ShcProbeProcessList() = default;
  ~ShcProbeProcessList();
  ShcProbeProcessList(const ShcProbeProcessList&) = delete;
  ShcProbeProcessList& operator=(const ShcProbeProcessList&) = delete;

  // The realm is recorded, never compared: one entry per group.
  ShcProbeProcessListEntry* LookupProbeListEntry(uint32_t serviceGroup, uint8_t realm = 0) const;
  ShcProbeProcessListEntry* AddProbeListEntry(uint32_t serviceGroup, uint8_t realm);
  // Unlinks and frees the group's entry (its attachments are not touched);
  // false when there is none.
  bool RemoveProbeListEntry(uint32_t serviceGroup, uint8_t realm = 0);
  void RemoveProbeListEntry(ShcProbeProcessListEntry* entry);
  // True when any pair of any entry holds pid.
  bool shcProcIdStillInUse(ose::PROCESS pid) const;
  ShcProbeProcessListEntry* first() const { return head_; }
  size_t size() const { return index_.size(); }

 private:
  using Index = std::map<uint32_t, ShcProbeProcessListEntry*, std::less<uint32_t>,
                         sys::StdAllocator<std::pair<const uint32_t, ShcProbeProcessListEntry*>>>;
  ShcProbeProcessListEntry* head_ = nullptr;
  ShcProbeProcessListEntry* tail_ = nullptr;
  Index index_;
};
