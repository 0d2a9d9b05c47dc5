// The probe-process list.
#include "shcrm/probe_list.h"

bool ShcProbeProcessListEntry::holds(ose::PROCESS) const { return false; }
ShcProbeProcessList::~ShcProbeProcessList() {}
ShcProbeProcessListEntry* ShcProbeProcessList::LookupProbeListEntry(uint32_t) const { return nullptr; }
ShcProbeProcessListEntry* ShcProbeProcessList::AddProbeListEntry(uint32_t, uint8_t) { return nullptr; }
void ShcProbeProcessList::RemoveProbeListEntry(ShcProbeProcessListEntry*) {}
bool ShcProbeProcessList::UsedElsewhere(ose::PROCESS, const ShcProbeProcessListEntry*) const { return false; }
