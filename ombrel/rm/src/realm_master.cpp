// The realm master.
#include "shcrm/realm_master.h"

ShcRealmMaster::ShcRealmMaster() {}
ShcRealmMaster::~ShcRealmMaster() {}
uint32_t ShcRealmMaster::Initialize() { return 1; }
void ShcRealmMaster::HandleSignal() {
  for (;;) {
    ose::SIGNAL* s = ose::receive(nullptr);
    ose::free_buf(&s);
  }
}
uint32_t ShcRealmMaster::CreateHealthCheckResult() { return 1; }
uint32_t ShcRealmMaster::CreateDefaultProfile() { return 1; }
uint32_t ShcRealmMaster::HandleBadServerUpdate(ose::SIGNAL*) { return 1; }
uint32_t ShcRealmMaster::HandleGroupConfigUpdate() { return 1; }
void ShcRealmMaster::PrintDebugInfo() const {}
void shcRealmMasterEntry() {}
ose::OSADDRESS shcRealmMaster_ErrHandler(ose::OSBOOLEAN, ose::OSERRCODE, ose::OSERRCODE) { return 0; }
ShcRealmMaster* shcRealmMasterOf(uint32_t) { return nullptr; }
