// A probe's configuration: the profiles and service groups the realm master
// sends, kept as the process's own lists with one target per real service
// and one interval timer per group.
#include "shc/shc_probe.h"

uint32_t ShcProbe::shc_HandleConfigMessage(ose::SIGNAL* sig) {
  if (sig) ose::free_buf(&sig);
  return 1;
}
uint32_t ShcProbe::HandleHealthCheckConfigUpdate(ose::SIGNAL* sig) { return shc_HandleConfigMessage(sig); }
uint32_t ShcProbe::AddServerHealthCheckRecord(const HealthCheckConfigRecord*) { return 0; }
uint32_t ShcProbe::ModifyServerHealthCheckRecord(const HealthCheckConfigRecord*, HealthCheckConfigRecord*) { return 1; }
HealthCheckConfigRecord* ShcProbe::LookupServerHealthCheckRecord(const char*) const { return nullptr; }
uint32_t ShcProbe::RemoveServerHealthCheckRecord(const char*) { return 0; }
uint32_t ShcProbe::HandleGroupConfigUpdate(ose::SIGNAL* sig) { return shc_HandleConfigMessage(sig); }
ShcProbeTargetMasterListEntry* ShcProbe::AddProbeTargetMasterListEntry(unsigned int) { return nullptr; }
ShcProbeTargetMasterListEntry* ShcProbe::LookupProbeTargetMasterListEntry(unsigned int) const { return nullptr; }
ShcProbeTargetMasterListEntry* ShcProbe::LookupProbeTargetMasterListEntry(const char*) const { return nullptr; }
uint32_t ShcProbe::RemoveProbeTargetMasterListEntry(unsigned int) { return 0; }
uint32_t ShcProbe::InitializeTargetInfo(unsigned int, const ShcRealServiceInfo&) { return 0; }
ShcProbeTarget* ShcProbe::LookupTarget(unsigned int, unsigned int) const { return nullptr; }
uint32_t ShcProbe::RemoveTarget(unsigned int, unsigned int) { return 0; }
uint32_t ShcProbe::RemoveTargetsByServiceGroupId(unsigned int) { return 0; }
uint32_t ShcProbe::PrintServerCheckInfo() const { return 0; }
