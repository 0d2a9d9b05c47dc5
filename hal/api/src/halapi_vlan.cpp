// Requests of VLANs and of the layer-2 address manager.
#include "halapi_private.h"

using namespace hal;
using namespace hal::detail;

// The local answers of simulation mode: the reply of the same size with the
// request's fields, less the ones a real agent does not echo.
int halapi_fake_vlan_add_req(ose::SIGNAL* s) {
  // Cleared in the request itself, because answer_locally turns this same signal into the reply.
  put8(s, 45, 0);  // option2
  return answer_locally(s);
}
int halapi_fake_vlan_rm_req(ose::SIGNAL* s) { return answer_locally(s); }
int halapi_fake_vlan_add_if_req(ose::SIGNAL* s) {
  put32(s, 36, 0);  // member index
  return answer_locally(s);
}
int halapi_fake_vlan_rm_if_req(ose::SIGNAL* s) { return answer_locally(s); }
int halapi_fake_vlan_set_if_req(ose::SIGNAL* s) { return answer_locally(s); }
// The counters live in the module's state, not per VLAN, so successive queries count on whichever
// VLAN or member they name. Without that state the reply goes out with the counter fields as they
// came, zero from halapi_vlan_query_if.
int halapi_fake_vlan_query_if(ose::SIGNAL* s) {
  put8(s, 29, 0);  // unregistering
  State* st = state();
  if (st) {
    uint32_t ticks = ose::get_ticks();
    // The growth comes from the clock: at tick count 0x1234 transmitted rises by 0x34 = 52 and
    // received by 0x12 = 18. A zero byte in the tick count leaves its counter unchanged.
    st->fake_vlan_txFrames += ticks & 0xFF;
    st->fake_vlan_rxFrames += (ticks >> 8) & 0xFF;
    st->fake_vlan_rxDiscards += 7;
    ose::wire::put64(ose::bytes(s), kVlanRxFrames, st->fake_vlan_rxFrames);
    ose::wire::put64(ose::bytes(s), kVlanTxFrames, st->fake_vlan_txFrames);
    ose::wire::put64(ose::bytes(s), kVlanRxDiscards, st->fake_vlan_rxDiscards);
    // Frames over the MTU count up for counter set 0 alone; for other sets the field is left as it
    // is.
    if (ose::wire::get8(s, 28) == 0) {
      st->fake_vlan_mtuExceeded += 27;
      ose::wire::put64(ose::bytes(s), kVlanMtuExceeded, st->fake_vlan_mtuExceeded);
    }
  }
  return answer_locally(s);
}

namespace {
// A VLAN request: to the agent, or to the local answer in simulation mode.
// Every request but the query carries the VLAN's index as handle and, except
// the add, again at 28.
ose::SIGNAL* vlan_request(ose::PROCESS hal, uint32_t size, ose::SIGSELECT no, uint32_t handle, bool indexAt28) {
  // In simulation mode build() is used because callers may pass 0 as the agent, which request()
  // would refuse.
  ose::SIGNAL* s = faking() ? build(size, no, handle) : request(hal, size, no, handle);
  if (s && indexAt28) put32(s, 28, handle);
  return s;
}
// Either branch consumes the signal. In simulation mode hal is not used at all.
int vlan_send(ose::SIGNAL* s, ose::PROCESS hal, int (*fake)(ose::SIGNAL*)) {
  return faking() ? fake(s) : fire(s, hal);
}
}  // namespace

// The index goes to 24 and 36. It cannot also stand at 28 as in the other VLAN changes, since that
// byte holds vSwitch here.
int halapi_vlan_add_req(uint8_t vSwitch, uint32_t vRouter, uint32_t vlanIfIndex, uint32_t vlanId, uint8_t option1,
                        uint8_t option2, ose::PROCESS hal) {
  ose::SIGNAL* s = vlan_request(hal, 48, kVlanAdd, vlanIfIndex, false);
  if (!s) return 1;
  put8(s, 28, vSwitch);
  put32(s, 32, vRouter);
  put32(s, 36, vlanIfIndex);
  put32(s, 40, vlanId);
  put8(s, 44, option1);
  put8(s, 45, option2);
  return vlan_send(s, hal, halapi_fake_vlan_add_req);
}

// The index, written as handle and at 28, is the whole content of this request.
int halapi_vlan_rm_req(uint32_t vlanIfIndex, ose::PROCESS hal) {
  ose::SIGNAL* s = vlan_request(hal, 32, kVlanRm, vlanIfIndex, true);
  return s ? vlan_send(s, hal, halapi_fake_vlan_rm_req) : 1;
}

int halapi_vlan_add_if_req(uint32_t vlanIfIndex, uint32_t lowerIfIndex, uint32_t memberIfIndex, uint8_t flag,
                           uint8_t option, ose::PROCESS hal) {
  ose::SIGNAL* s = vlan_request(hal, 44, kVlanAddIf, vlanIfIndex, true);
  if (!s) return 1;
  put32(s, 32, lowerIfIndex);
  put32(s, 36, memberIfIndex);
  put8(s, 40, flag);
  put8(s, 41, option);
  return vlan_send(s, hal, halapi_fake_vlan_add_if_req);
}

int halapi_vlan_rm_if_req(uint32_t vlanIfIndex, uint32_t lowerIfIndex, ose::PROCESS hal) {
  ose::SIGNAL* s = vlan_request(hal, 36, kVlanRmIf, vlanIfIndex, true);
  if (!s) return 1;
  put32(s, 32, lowerIfIndex);
  return vlan_send(s, hal, halapi_fake_vlan_rm_if_req);
}

// Learning and forwarding are separate bytes, so 0,0 and 1,0 are different requests; neither is
// derived from the other.
int halapi_vlan_set_if_req(uint32_t vlanIfIndex, uint32_t lowerIfIndex, uint8_t learning, uint8_t forwarding,
                           ose::PROCESS hal) {
  ose::SIGNAL* s = vlan_request(hal, 40, kVlanSetIf, vlanIfIndex, true);
  if (!s) return 1;
  put32(s, 32, lowerIfIndex);
  put8(s, 36, learning);
  put8(s, 37, forwarding);
  return vlan_send(s, hal, halapi_fake_vlan_set_if_req);
}

// Here the handle is the caller's own value and the VLAN index moves to 32. The 80 bytes also
// leave room for the counters that the local answer writes into the same signal.
int halapi_vlan_query_if(uint8_t counterSet, uint8_t unregistering, uint32_t vlanIfIndex, uint32_t memberIfIndex,
                         uint32_t handle, ose::PROCESS hal) {
  ose::SIGNAL* s = vlan_request(hal, 80, kVlanQueryIf, handle, false);
  if (!s) return 1;
  put8(s, 28, counterSet);
  put8(s, 29, unregistering);
  put32(s, 32, vlanIfIndex);
  put32(s, 36, memberIfIndex);
  return vlan_send(s, hal, halapi_fake_vlan_query_if);
}

// ---- layer-2 address manager -------------------------------------------------------------

namespace {
int mac_entries(ose::SIGSELECT no, uint16_t count, const hal_l2am_mac_entry_s* entries, bool added, ose::PROCESS hal,
                ose::SIGSELECT diedSig, bool* died) {
  clear_died(died);
  // A count of 0 passes even with null entries and sends a request without records.
  if (count && !entries) return 1;
  // Entries of 20 bytes start at 32, so two of them end at 72 while the signal has 52 + 40 = 92
  // bytes. The extra 20 keep the tag's end at 52 inside the signal even for count 0. The largest
  // count, 65535, gives 1310752 and does not overflow.
  ose::SIGNAL* s = request(hal, 52 + 20u * count, no, kConstHandle);
  if (!s) return 1;
  put16(s, 28, count);
  for (uint32_t i = 0; i < count; ++i) {
    put_bytes(s, 32 + 20 * i, entries[i].bytes, sizeof entries[i].bytes);
    // Overwrites the last word of the copied entry, so it has to come after the copy. For the
    // first entry that is offset 48, for the second 68.
    if (added) put32(s, 32 + 20 * i + 16, 1);
  }
  // Later entries are not compared with the reply.
  return wait(s, hal, diedSig, died, nullptr, 0, 52);  // tag: the count and the first entry
}

// Sends a single key entry and does not wait; the answer carries the caller's handle. A null key
// is refused before a signal is allocated.
int mac_query(ose::SIGSELECT no, uint8_t kind, uint8_t next, const hal_l2am_mac_entry_s* key, uint32_t handle,
              ose::PROCESS hal, uint32_t vlanIfIndex) {
  if (!key) return 1;
  ose::SIGNAL* s = request(hal, 56, no, handle);
  if (!s) return 1;
  put8(s, 28, kind);
  put8(s, 29, next);
  put_bytes(s, 32, key->bytes, sizeof key->bytes);
  put32(s, 52, vlanIfIndex);
  return fire(s, hal);
}

// The size also selects the content: 36 makes room for b at 32, while 32 drops it. It serves as
// the tag's end too, so the reply must echo the whole request from the handle on.
int one_word_wait(ose::SIGSELECT no, uint32_t size, uint32_t a, uint32_t b, ose::PROCESS hal, ose::SIGSELECT diedSig,
                  bool* died) {
  clear_died(died);
  ose::SIGNAL* s = request(hal, size, no, kConstHandle);
  if (!s) return 1;
  put32(s, 28, a);
  if (size > 32) put32(s, 32, b);
  return wait(s, hal, diedSig, died, nullptr, 0, size);
}
}  // namespace

// The first argument is not sent. Of the four entry requests this is the one that passes true,
// which sets the last word of each entry to 1.
int halapi_umac_add_req(uint32_t, uint16_t count, const hal_l2am_mac_entry_s* entries, ose::PROCESS hal,
                        ose::SIGSELECT diedSig, bool* died) {
  return mac_entries(kUmacAdd, count, entries, true, hal, diedSig, died);
}
int halapi_umac_remove_req(uint32_t, uint16_t count, const hal_l2am_mac_entry_s* entries, ose::PROCESS hal,
                           ose::SIGSELECT diedSig, bool* died) {
  return mac_entries(kUmacRemove, count, entries, false, hal, diedSig, died);
}
// Unlike halapi_umac_add_req, this sends the caller's entries byte for byte.
int halapi_mmac_add_req(uint32_t, uint16_t count, const hal_l2am_mac_entry_s* entries, ose::PROCESS hal,
                        ose::SIGSELECT diedSig, bool* died) {
  return mac_entries(kMmacAdd, count, entries, false, hal, diedSig, died);
}
int halapi_mmac_remove_req(uint32_t, uint16_t count, const hal_l2am_mac_entry_s* entries, ose::PROCESS hal,
                           ose::SIGSELECT diedSig, bool* died) {
  return mac_entries(kMmacRemove, count, entries, false, hal, diedSig, died);
}
int halapi_umac_query_req(uint32_t, uint8_t kind, uint8_t next, const hal_l2am_mac_entry_s* key, uint32_t handle,
                          ose::PROCESS hal, uint32_t vlanIfIndex) {
  return mac_query(kUmacQuery, kind, next, key, handle, hal, vlanIfIndex);
}
int halapi_mmac_query_req(uint32_t, uint8_t kind, uint8_t next, const hal_l2am_mac_entry_s* key, uint32_t handle,
                          ose::PROCESS hal, uint32_t vlanIfIndex) {
  return mac_query(kMmacQuery, kind, next, key, handle, hal, vlanIfIndex);
}
// Needs the 36-byte form, because the interface index is the second word.
int halapi_umac_purge_req(uint32_t vlanId, uint32_t ifIndex, ose::PROCESS hal, ose::SIGSELECT diedSig, bool* died) {
  return one_word_wait(kUmacPurge, 36, vlanId, ifIndex, hal, diedSig, died);
}
// The 0 is a filler: at size 32 the second word is not written.
int halapi_bridge_add_req(uint32_t, uint32_t ifIndex, ose::PROCESS hal, ose::SIGSELECT diedSig, bool* died) {
  return one_word_wait(kBridgeAdd, 32, ifIndex, 0, hal, diedSig, died);
}
int halapi_bridge_remove_req(uint32_t, uint32_t ifIndex, ose::PROCESS hal, ose::SIGSELECT diedSig, bool* died) {
  return one_word_wait(kBridgeRemove, 32, ifIndex, 0, hal, diedSig, died);
}
int halapi_l2am_send_credit(uint32_t credits, ose::PROCESS hal) {
  ose::SIGNAL* s = request(hal, 32, kL2amCredit, kConstHandle);
  if (!s) return 1;
  put32(s, 28, credits);
  return fire(s, hal);
}
