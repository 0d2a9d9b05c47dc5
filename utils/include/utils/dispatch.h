// Per-process signal dispatcher: handlers registered by signal number (or, for
// event signals, by event id), and the receive calls of the layer main loop.
#pragma once

#include <cstdint>

#include "ose/ose.h"

extern "C" {

using dispatch_handler_t = uint8_t (*)(ose::SIGNAL* sig, uint32_t user);

struct dispatch_map_s {
  uint32_t signal;
  dispatch_handler_t handler;
};

enum : uint32_t {
  DISPATCH_OK = 0,
  DISPATCH_NO_HANDLER = 1,
  DISPATCH_BAD_ARGUMENT = 2,
  DISPATCH_BAD_HANDLE = 3,
  DISPATCH_NO_MEMORY = 4,
};

uint32_t dispatch_Init(uint32_t* handle);
uint32_t dispatch_Register(uint32_t handle, const dispatch_map_s* rows, uint32_t count, uint32_t* registration,
                           uint32_t user);
uint32_t dispatch_Deregister(uint32_t handle, uint32_t registration);
uint32_t dispatch_DispatchSignal(uint32_t handle, ose::SIGNAL* sig, uint8_t* taken);
// The list is allocated with the system's malloc; the caller frees it.
uint32_t dispatch_GenerateSigSelectList(uint32_t handle, ose::SIGSELECT** out);
uint32_t dispatch_InitReceive(uint32_t handle, int32_t yield_after, int32_t priority_run_limit);
uint32_t dispatch_receive(uint32_t handle, ose::SIGNAL** out, const ose::SIGSELECT* priority_sel,
                          const ose::SIGSELECT* sel);
uint32_t dispatch_receive_w_tmo(uint32_t handle, ose::SIGNAL** out, ose::OSTIME tmo,
                                const ose::SIGSELECT* priority_sel, const ose::SIGSELECT* sel);
uint32_t dispatch_Cleanup(uint32_t handle);

}  // extern "C"
