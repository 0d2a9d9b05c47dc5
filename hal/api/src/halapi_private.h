// What the request families share: the module's library state, the header,
// the two calling patterns and the local answers of simulation mode.
#pragma once

#include <cstdint>
#include <cstring>

#include "hal/halapi.h"
#include "ose/wire.h"

namespace hal::detail {

// One copy per load module, shared by its processes.
struct State {
  uint32_t hal_pid = 0;
  const char* hal_name = nullptr;  // the name it was found under
  uint8_t fake_out_hal_agent = 0;
  // Counters that the local VLAN query answers.
  uint32_t fake_vlan_rxFrames = 0, fake_vlan_txFrames = 0, fake_vlan_rxDiscards = 0, fake_vlan_mtuExceeded = 0;
};
// Null outside a load module.
State* state();
bool faking();

// A zero-filled request with the header written; null when hal is 0 or no
// signal memory is left.
ose::SIGNAL* request(ose::PROCESS hal, uint32_t size, ose::SIGSELECT no, uint32_t handle);
// The same without the process-id test, for requests answered locally.
ose::SIGNAL* build(uint32_t size, ose::SIGSELECT no, uint32_t handle);
// Sends the request; 0.
int fire(ose::SIGNAL* s, ose::PROCESS hal);
// Sends the request and waits for its reply or the agent's death. Only the
// agent's signals count: its reply that echoes the request's tag (the bytes
// from the handle at +24 up to tagEnd) or diedSig from it; a reply of the
// same number that does not (a stale reply of an earlier request) goes back
// to the caller's queue after the wait, anything from another process stays
// where it is. For the wait the library watches the agent itself, so an agent
// that is gone already, or dies unwatched, ends it too. On status 0 the reply
// is handed over in *reply when given (else freed) and the result is 0.
// minReply: the bytes a reply must hold for its outputs to be read.
int wait(ose::SIGNAL* s, ose::PROCESS hal, ose::SIGSELECT diedSig, bool* died, ose::SIGNAL** reply = nullptr,
         uint32_t minReply = 0, uint32_t tagEnd = kHandle + 4);
// Turns the request into its own reply (number + 1, status 0) and sends it to
// the calling process; 0.
int answer_locally(ose::SIGNAL* s);

// Waiting requests report "not died" whatever ends them before the wait.
inline void clear_died(bool* died) {
  if (died) *died = false;
}

using ose::wire::put16;
using ose::wire::put32;
using ose::wire::put8;
inline void put_bytes(ose::SIGNAL* s, size_t off, const void* from, size_t n) {
  std::memcpy(ose::bytes(s) + off, from, n);
}

}  // namespace hal::detail

// The local answers of the VLAN requests; each consumes the request.
int halapi_fake_vlan_add_req(ose::SIGNAL* s);
int halapi_fake_vlan_rm_req(ose::SIGNAL* s);
int halapi_fake_vlan_add_if_req(ose::SIGNAL* s);
int halapi_fake_vlan_rm_if_req(ose::SIGNAL* s);
int halapi_fake_vlan_set_if_req(ose::SIGNAL* s);
int halapi_fake_vlan_query_if(ose::SIGNAL* s);
