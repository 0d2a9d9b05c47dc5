// What the socket API keeps per process beside its environments: the text
// of kepo_ntoa and the socket layers whose death another environment's call
// saw. It lives in a buffer the process owns (process variable KEPO_STATE),
// made on first use and gone with the process.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace kepo {

struct ProcState {
  char ntoa[16];
  static constexpr uint32_t kDeaths = 16;
  ose::PROCESS dead[kDeaths];  // oldest overwritten first
  uint32_t nextDead;
};

// The calling process's state; the error number cell (process variable
// ose_errno, 4 bytes) is its own buffer.
ProcState* procState();
uint32_t* errnoCell();

// A socket layer's death for the environment that watches it.
void noteDeath(ose::PROCESS sockPid);
// True once, when that death was noted (it is forgotten then).
bool takeDeath(ose::PROCESS sockPid);

}  // namespace kepo
