// Requests of the virtual router and of policies.
#include "halapi_private.h"

using namespace hal;
using namespace hal::detail;

// The interface index travels twice, as the handle at 24 and again at 48. A result of 0 says only
// that the request was sent; the caller is not told here whether the agent accepted it.
int halapi_vipr_add_if(uint32_t vRouter, uint32_t lowerIfIndex, uint32_t mode, uint32_t mtu, uint8_t flag,
                       uint32_t ifIndex, ose::PROCESS hal) {
  ose::SIGNAL* s = request(hal, 56, kViprAddIf, ifIndex);
  if (!s) return 1;
  put32(s, 28, vRouter);
  put32(s, 32, lowerIfIndex);
  put32(s, 36, mode);
  put32(s, 40, mtu);
  put8(s, 44, flag);
  put32(s, 48, ifIndex);
  return fire(s, hal);
}

int halapi_vipr_rm_if(uint32_t vRouter, uint32_t lowerIfIndex, ose::PROCESS hal) {
  ose::SIGNAL* s = request(hal, 36, kViprRmIf, kConstHandle);
  if (!s) return 1;
  put32(s, 28, vRouter);
  put32(s, 32, lowerIfIndex);
  return fire(s, hal);
}

namespace {
// A waiting request of one entry: the router, entry count 1, the caller's record at 36.
int one_entry(ose::SIGSELECT no, uint32_t size, uint32_t handle, uint32_t vRouter, const uint8_t* entry, size_t n,
              ose::PROCESS hal, ose::SIGSELECT diedSig, bool* died, int clearedByte = -1) {
  // Cleared before the first early return, so a caller that gets 1 for a null entry or a missing
  // agent does not read an old true.
  clear_died(died);
  // Refused before request() allocates, so there is no signal to free on this path.
  if (!entry) return 1;
  ose::SIGNAL* s = request(hal, size, no, handle);
  if (!s) return 1;
  put32(s, 28, vRouter);
  put16(s, 32, 1);
  // The record starts at 36, so size must be at least 36 + n.
  put_bytes(s, 36, entry, n);
  // Must follow the copy, which would otherwise bring the caller's byte back. For clearedByte 16
  // the zero lands at 36 + 16 = 52.
  if (clearedByte >= 0) put8(s, 36 + static_cast<size_t>(clearedByte), 0);
  // The tag runs over the handle, router, count and the whole record, so a queued reply about
  // another entry of the same router is not taken for this one.
  return wait(s, hal, diedSig, died, nullptr, 0, static_cast<uint32_t>(36 + n));
}
}  // namespace

// A null route reaches one_entry as a null entry and yields 1; the sizeof does not evaluate the
// pointer. Byte 16 of the record goes out as 0 whatever the caller left there.
int halapi_vipr_add_fwd(uint32_t vRouter, const hal_route_entry_s* route, ose::PROCESS hal, uint32_t handle,
                        ose::SIGSELECT diedSig, bool* died) {
  return one_entry(kViprAddFwd, 56, handle, vRouter, route ? route->bytes : nullptr, sizeof route->bytes, hal,
                   diedSig, died, 16);
}

int halapi_vipr_rm_fwd(uint32_t vRouter, const hal_prefix_s* prefix, ose::PROCESS hal, uint32_t handle,
                       ose::SIGSELECT diedSig, bool* died) {
  return one_entry(kViprRmFwd, 44, handle, vRouter, prefix ? prefix->bytes : nullptr, sizeof prefix->bytes, hal,
                   diedSig, died);
}

// Works in two ways. Without reply it sends and returns at once, leaving the agent's answer to the
// caller's queue. With reply it waits, and on 0 the caller owns the signal in *reply and must free
// it. A nonzero flag is sent as 1, so 7 becomes 1.
int halapi_vipr_query_fwd(uint32_t vRouter, uint32_t address, uint16_t prefixLength, ose::SIGNAL** reply,
                          uint32_t flag, ose::PROCESS hal, ose::SIGSELECT diedSig, bool* died) {
  clear_died(died);
  ose::SIGNAL* s = request(hal, 80, kViprQueryFwd, kConstHandle);
  if (!s) return 1;
  put32(s, 28, vRouter);
  put8(s, 32, flag ? 1 : 0);
  put32(s, 36, address);
  put16(s, 40, prefixLength);
  if (!reply) return fire(s, hal);
  *reply = nullptr;
  // The end 42 is offset 40 plus the two bytes of the prefix length.
  return wait(s, hal, diedSig, died, reply, 0, 42);  // tag: router, flag, address, prefix length
}

// The handle is fixed here, so it is the router and the record in the tag that tell one ARP reply
// from another.
int halapi_vipr_add_arp(uint32_t vRouter, const hal_arp_entry_s* entry, ose::PROCESS hal, ose::SIGSELECT diedSig,
                        bool* died) {
  return one_entry(kViprAddArp, 52, kConstHandle, vRouter, entry ? entry->bytes : nullptr, sizeof entry->bytes, hal,
                   diedSig, died);
}

int halapi_vipr_rm_arp(uint32_t vRouter, const hal_arp_key_s* key, ose::PROCESS hal, ose::SIGSELECT diedSig,
                       bool* died) {
  return one_entry(kViprRmArp, 44, kConstHandle, vRouter, key ? key->bytes : nullptr, sizeof key->bytes, hal, diedSig,
                   died);
}

namespace {
// Fills just the bytes from 28 to 32; the rest of the signal, up to the size given, stays zero. It
// does not wait, so no counters come back through the result.
int stats(ose::SIGSELECT no, uint32_t size, uint32_t which, uint8_t kind, uint32_t handle, ose::PROCESS hal) {
  ose::SIGNAL* s = request(hal, size, no, handle);
  if (!s) return 1;
  put32(s, 28, which);
  put8(s, 32, kind);
  return fire(s, hal);
}
}  // namespace

int halapi_vipr_get_ip_global_stats(uint32_t vRouter, uint8_t kind, uint32_t handle, ose::PROCESS hal) {
  return stats(kViprIpGlobalStats, 264, vRouter, kind, handle, hal);
}

int halapi_vipr_get_intf_stats(uint32_t ifIndex, uint8_t kind, uint32_t handle, ose::PROCESS hal) {
  return stats(kViprIntfStats, 120, ifIndex, kind, handle, hal);
}

// The arguments are not laid out in their order: b comes first at 28, then a at 32.
int halapi_vipr_add_realm(uint8_t a, uint32_t b, uint32_t c, uint32_t d, ose::PROCESS hal) {
  ose::SIGNAL* s = request(hal, 48, kViprAddRealm, kConstHandle);
  if (!s) return 1;
  put32(s, 28, b);
  put8(s, 32, a);
  put32(s, 36, c);
  // A fixed 1, not taken from the caller.
  put8(s, 40, 1);
  put32(s, 44, d);
  return fire(s, hal);
}

int halapi_vipr_rm_realm(uint32_t a, ose::PROCESS hal) {
  ose::SIGNAL* s = request(hal, 32, kViprRmRealm, kConstHandle);
  if (!s) return 1;
  put32(s, 28, a);
  return fire(s, hal);
}

// The two bytes lie in the reverse of the parameter order, forwarding at 36 and vrid at 37. The
// tag ends at 38 to take in both.
int halapi_vrid_update_state(uint32_t vRouter, uint32_t lowerIfIndex, uint8_t vrid, uint8_t forwarding,
                             ose::PROCESS hal, ose::SIGSELECT diedSig, bool* died) {
  clear_died(died);
  ose::SIGNAL* s = request(hal, 40, kVridUpdateState, kConstHandle);
  if (!s) return 1;
  put32(s, 28, vRouter);
  put32(s, 32, lowerIfIndex);
  put8(s, 36, forwarding);
  put8(s, 37, vrid);
  return wait(s, hal, diedSig, died, nullptr, 0, 38);
}

int halapi_vipr_send_credit(uint32_t vRouter, uint32_t credits, ose::PROCESS hal) {
  ose::SIGNAL* s = request(hal, 36, kViprCredit, kConstHandle);
  if (!s) return 1;
  put32(s, 28, vRouter);
  put32(s, 32, credits);
  return fire(s, hal);
}

// Sends a signal the caller has prepared, without looking at its contents. On 1 the signal still
// belongs to the caller; on 0 it has gone to the agent and the caller's pointer is no longer
// usable.
int halapi_vipr_send_packet(ose::SIGNAL** signal, ose::PROCESS hal) {
  if (hal == 0 || !signal || !*signal) return 1;
  ose::send(signal, hal);
  return 0;
}

// ---- policy ----------------------------------------------------------------------------

int halapi_policy_add_rule(uint8_t vSwitch, uint32_t vRouter, const hal_policy_rule_s* rule, ose::PROCESS hal,
                           uint32_t cookie, uint8_t option, uint32_t value) {
  if (!rule) return 1;
  ose::SIGNAL* s = request(hal, 116, kPolicyAddRule, cookie);
  if (!s) return 1;
  put8(s, 28, vSwitch);
  put32(s, 32, vRouter);
  // The record has room for 64 bytes, from 36 to the fixed byte at 100.
  put_bytes(s, 36, rule->bytes, sizeof rule->bytes);
  put8(s, 100, 1);
  put8(s, 101, option);
  put32(s, 104, value);
  return fire(s, hal);
}

int halapi_policy_rm_rule(uint8_t vSwitch, uint32_t ruleHandle, ose::PROCESS hal, uint32_t cookie, uint8_t option) {
  ose::SIGNAL* s = request(hal, 48, kPolicyRmRule, cookie);
  if (!s) return 1;
  put8(s, 28, vSwitch);
  put32(s, 32, ruleHandle);
  put8(s, 36, option);
  return fire(s, hal);
}

// The first argument is ignored; nothing of it reaches the signal.
int halapi_policy_manage_download(uint8_t, uint32_t vRouter, uint8_t start, ose::PROCESS hal, uint32_t handle) {
  ose::SIGNAL* s = request(hal, 40, kPolicyDownload, handle);
  if (!s) return 1;
  put32(s, 28, vRouter);
  put8(s, 32, start);
  return fire(s, hal);
}

int halapi_policy_query_rule(uint32_t ruleId, uint8_t flag, uint32_t counters[2], ose::PROCESS hal,
                             ose::SIGSELECT diedSig, bool* died) {
  clear_died(died);
  ose::SIGNAL* s = request(hal, 48, kPolicyQueryRule, kConstHandle);
  if (!s) return 1;
  put32(s, 28, ruleId);
  put8(s, 32, flag);
  ose::SIGNAL* r = nullptr;
  // The minimum of 48 is the end of the second counter, 44 + 4, so both reads below stay inside
  // the reply. On failure no reply is handed over and the counters keep their values.
  if (wait(s, hal, diedSig, died, &r, 48, 33) != 0) return 1;
  if (counters) {
    counters[0] = ose::wire::get32(r, 40);
    counters[1] = ose::wire::get32(r, 44);
  }
  // The wait handed the reply over, so it has to be freed here, also when counters is null.
  ose::free_buf(&r);
  return 0;
}

int halapi_policy_get_stats(ose::PROCESS hal) {
  ose::SIGNAL* s = request(hal, 112, kPolicyStats, kConstHandle);
  if (!s) return 1;
  return fire(s, hal);
}

int halapi_policy_set_sub_limits(uint8_t a, uint16_t b, ose::PROCESS hal, ose::SIGSELECT diedSig, bool* died) {
  clear_died(died);
  ose::SIGNAL* s = request(hal, 32, kPolicySubLimits, kConstHandle);
  if (!s) return 1;
  put8(s, 28, a);
  // The 16-bit value sits at 30; byte 29 stays zero and is part of the tag, which spans the
  // request to its end at 32.
  put16(s, 30, b);
  return wait(s, hal, diedSig, died, nullptr, 0, 32);
}
