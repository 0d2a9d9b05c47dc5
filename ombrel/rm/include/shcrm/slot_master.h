// The health-check module's own process ("ombrel"): the slot master, which
// creates the realm master of the module's virtual switch, creates it again
// whenever it dies, and turns the replay-complete signal the realm master
// forwards into the agent's replay-done event.
#pragma once

#include <cstdint>

#include "ose/ose.h"

class ShcSlotMaster {
 public:
  ShcSlotMaster() = default;
  // Kills the calling process.
  virtual ~ShcSlotMaster();
  ShcSlotMaster(const ShcSlotMaster&) = delete;
  ShcSlotMaster& operator=(const ShcSlotMaster&) = delete;

  uint32_t Initialize();
  uint32_t CreateRealmMaster();
  // The signal loop; does not return.
  void HandleSignal();
};

int shc_main(int argc, char** argv);
ose::OSADDRESS shc_slotMasterErrHandler(ose::OSBOOLEAN user_called, ose::OSERRCODE ecode, ose::OSERRCODE extra);
