// The service groups of the load balancer.
#include "shcrm/service_group_config.h"

uint32_t ShcRealServiceGroup::count() const { return 0; }
uint32_t ShcRealServiceGroup::group() const { return 0; }
uint8_t ShcRealServiceGroup::vrouter() const { return 0; }
const char* ShcRealServiceGroup::name() const { return ""; }
const char* ShcRealServiceGroup::profile() const { return ""; }
uint32_t ShcRealServiceGroup::carried() const { return 0; }
ServiceGroupConfig::~ServiceGroupConfig() {}
bool ServiceGroupConfig::ServiceGroupCreateReqHandler(const ose::SIGNAL*, uint32_t) { return false; }
bool ServiceGroupConfig::ServiceGroupDeleteReqHandler(const ose::SIGNAL*, uint32_t) { return false; }
bool ServiceGroupConfig::RealServiceAddReqHandler(const ose::SIGNAL*, uint32_t) { return false; }
bool ServiceGroupConfig::RealServiceDeleteReqHandler(const ose::SIGNAL*, uint32_t) { return false; }
ShcRawGroupEntry* ServiceGroupConfig::SearchForServiceGroup(uint32_t) const { return nullptr; }
ShcRawGroupEntry* ServiceGroupConfig::SearchForServiceGroup(const ShcRawGroupEntry*, const char*) const {
  return nullptr;
}
uint32_t ServiceGroupConfig::ClearList() {
  changedEntry_ = nullptr;
  return 1;
}
uint32_t ServiceGroupConfig::size() const { return 0; }
