// The slot master: the module's own process.
#include "shcrm/slot_master.h"

ShcSlotMaster::~ShcSlotMaster() {}
uint32_t ShcSlotMaster::Initialize() { return CreateRealmMaster(); }
uint32_t ShcSlotMaster::CreateRealmMaster() { return 1; }
void ShcSlotMaster::HandleSignal() {
  for (;;) {
    ose::SIGNAL* s = ose::receive(nullptr);
    ose::free_buf(&s);
  }
}
int shc_main(int, char**) {
  ShcSlotMaster sm;
  sm.Initialize();
  sm.HandleSignal();
  return 0;
}
ose::OSADDRESS shc_slotMasterErrHandler(ose::OSBOOLEAN, ose::OSERRCODE, ose::OSERRCODE) { return 0; }
