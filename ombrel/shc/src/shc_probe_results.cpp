// A probe's results: the report of each cycle in 3075 fragments, and the
// passive cycles that the real services' recent traffic allows.
#include "shc/shc_probe.h"

uint32_t ShcProbe::get_GatherProbeDataMaxFragId(int targets) {
  return targets <= 0 ? 0 : (static_cast<uint32_t>(targets) + shcwire::kMaxEntries - 1) / shcwire::kMaxEntries;
}
ose::SIGNAL* ShcProbe::get_GatherProbeDataSignal(ShcProbeTargetMasterListEntry*, int, int) { return nullptr; }
void ShcProbe::GatherProbeData(unsigned int) {}
void ShcProbe::GatherProbePassiveData(unsigned int) {}
void ShcProbe::RunPassiveProbe(unsigned int) {}
uint32_t ShcProbe::CheckForPassiveProbe(unsigned int, int) { return 0; }
uint32_t ShcProbe::Send_PassiveProbeUpdateRequest(unsigned int, ShcProbeTargetMasterListEntry*, int, int) {
  return 0;
}
uint32_t ShcProbe::shc_HandleActivityUpdateReport(ose::SIGNAL*) { return 0; }
