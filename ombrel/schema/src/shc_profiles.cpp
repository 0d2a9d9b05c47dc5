#include "ombrel/schema/shc_tables.h"

unsigned shc_agentHandle(em_Lib* agent) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(agent)); }

ServerHealthCheckConfig::ServerHealthCheckConfig(em_Lib* agent) : ServerHealthCheckTypeBaseTable(shc_agentHandle(agent)) {}
ServerHealthCheckConfig::~ServerHealthCheckConfig() = default;

void ServerHealthCheckConfig::AddHealthCheckListEntry(const HealthCheckConfigRecord& record) {
  profiles_.push_back(record);
  profiles_.back().setAction(HealthCheckConfigRecord::kCreate);
}

const HealthCheckConfigRecord* ServerHealthCheckConfig::SearchForProfile(const HealthCheckConfigRecord*, const char*) const {
  return nullptr;
}
const HealthCheckConfigRecord* ServerHealthCheckConfig::FindParentProfile(const HealthCheckConfigRecord*, const char*) const {
  return nullptr;
}
HealthCheckConfigRecord* ServerHealthCheckConfig::find(const char*) { return nullptr; }
smf_err ServerHealthCheckConfig::create_imp() { return SMF_NOT_SUPPORTED; }
smf_err ServerHealthCheckConfig::modify_imp() { return SMF_NOT_SUPPORTED; }
smf_err ServerHealthCheckConfig::remove_imp() { return SMF_NOT_SUPPORTED; }
