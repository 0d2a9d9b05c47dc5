// The network processor's routing of an IPv4 packet to the router MAC: the
// inbound policy table of the interface it came in by, the router's rules
// that send to the control processor, then the longest programmed
// forwarding entry of its destination (or a route rule's next hop), the
// outbound policy table of the interface it leaves by and, for an entry
// through an interface, the ARP entry of its next hop.
#include <cstring>

#include "hal_forward.h"
#include "hal_policy_match.h"
#include "ose/wire.h"

namespace peers::detail {

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::put16;

namespace {

// Hand-up reasons of the network processor.
constexpr uint32_t kArpMiss = 5, kNoRoute = 7, kTtl = 10;
// A forwarding entry: +0 destination, +4 prefix length, +8 next hop (0:
// directly connected), +12 the HAL interface it leaves by (0: the control processor).
constexpr size_t kRtNextHop = 8, kRtIf = 12;
// An ARP entry: +0 address, +4 interface handle, +8 MAC.
constexpr size_t kArpIf = 4, kArpMac = 8;

// The next hop's entry on that interface, else one on any interface of the
// router: the agent keys entries by address and the cache's handle.
const std::array<uint8_t, 16>* arp_of(const HalState& hw, uint32_t vRouter, uint32_t addr, uint32_t ifIndex) {
  const uint64_t low = uint64_t{addr} << 32;
  if (auto it = hw.arps.find({vRouter, low | ifIndex}); it != hw.arps.end()) return &it->second;
  auto it = hw.arps.lower_bound({vRouter, low});
  if (it != hw.arps.end() && it->first.first == vRouter && (it->first.second >> 32) == addr) return &it->second;
  return nullptr;
}

// A policy rule of the router that sends the packet to the control
// processor: the rules of the router's own addresses (action 3, which the
// rules index by router). A rule holds its source range at +0, its
// destination range at +8 and its protocol range at +52.
bool for_cp(const HalState& hw, uint32_t vRouter, const uint8_t* ip) {
  const uint32_t src = get32(ip, 12), dst = get32(ip, 16);
  for (uint32_t handle : hw.rules.to_cp(vRouter)) {
    const uint8_t* b = hw.rules.at(handle).rule.data();
    if (get32(b, 0) <= src && src <= get32(b, 4) &&
        get32(b, 8) <= dst && dst <= get32(b, 12) && b[52] <= ip[9] && ip[9] <= b[53])
      return true;
  }
  return false;
}

// A policy rule's next hop and the interface to it: the one its ARP entry
// was given with, else the one its forwarding entry leaves by; false when
// the hardware knows no way there.
bool policy_hop(const HalState& hw, uint32_t vRouter, uint32_t nextHop, uint32_t& out, uint32_t& hop) {
  if (const auto* arp = arp_of(hw, vRouter, nextHop, 0)) {
    out = get32(arp->data(), kArpIf);
  } else {
    const auto* rt = hal_route_entry(hw, vRouter, nextHop);
    if (!rt || get32(rt->data(), kRtIf) == 0) return false;
    out = get32(rt->data(), kRtIf);
    if (const uint32_t gateway = get32(rt->data(), kRtNextHop)) nextHop = gateway;
  }
  hop = nextHop;
  return true;
}

// Out of `out` to the next hop's MAC, or up for its ARP entry (reason 5,
// the next hop and the IP interface of `out`).
void to_next_hop(const HalState& hw, uint32_t vRouter, uint32_t out, uint32_t hop, HalRoute& r) {
  const auto* arp = arp_of(hw, vRouter, hop, out);
  if (!arp) {
    r.reason = kArpMiss;
    r.nextHop = hop;
    if (auto ipIf = hw.ipIfs.find({vRouter, out}); ipIf != hw.ipIfs.end()) r.upIf = ipIf->second.ifIndex;
    return;
  }
  r.up = false;
  r.outIf = out;
  std::memcpy(r.mac.data(), arp->data() + kArpMac, 6);
}

HalRoute& dropped(HalRoute& r) {
  r.up = false;
  r.drop = true;
  return r;
}

}  // namespace

const std::array<uint8_t, 20>* hal_route_entry(const HalState& hw, uint32_t vRouter, uint32_t dst, uint32_t maxLen) {
  for (int len = static_cast<int>(maxLen > 32 ? 32 : maxLen); len >= 0; --len) {
    uint32_t mask = len == 0 ? 0 : ~uint32_t{0} << (32 - len);
    if (auto it = hw.routes.find({vRouter, dst & mask, static_cast<uint32_t>(len)}); it != hw.routes.end())
      return &it->second;
  }
  return nullptr;
}

HalRoute hal_route(HalState& hw, uint32_t vRouter, uint32_t inIf, const uint8_t* ip, size_t n) {
  HalRoute r;
  // A header the network processor cannot read goes up for the router to judge.
  if (n < 20 || (ip[0] >> 4) != 4 || (ip[0] & 0xF) < 5 || static_cast<size_t>(ip[0] & 0xF) * 4 > n) return r;
  const PolicyIf in = hal_policy_if(hw, vRouter, inIf);
  const PolicyVerdict policy = hal_policy_apply(hw, ip, n, in, {}, true);
  if (policy.act == PolicyVerdict::Act::Drop) return dropped(r);
  if (for_cp(hw, vRouter, ip)) return r;
  const uint32_t dst = get32(ip, 16);
  const auto* rt = hal_route_entry(hw, vRouter, dst);
  if (rt && get32(rt->data(), kRtIf) == 0) return r;  // the router's own addresses and broadcasts
  uint32_t out = 0, hop = 0;
  // A route rule sends it to its next hop, whatever the forwarding entries say.
  if (policy.act == PolicyVerdict::Act::Route ? !policy_hop(hw, vRouter, policy.nextHop, out, hop) : !rt) {
    r.reason = kNoRoute;
    return r;
  }
  if (policy.act != PolicyVerdict::Act::Route) {
    out = get32(rt->data(), kRtIf);
    const uint32_t gateway = get32(rt->data(), kRtNextHop);
    hop = gateway ? gateway : dst;
  }
  if (ip[8] <= 1) {
    r.reason = kTtl;
    return r;
  }
  const PolicyVerdict leaving = hal_policy_apply(hw, ip, n, in, hal_policy_if(hw, vRouter, out), false);
  if (leaving.act == PolicyVerdict::Act::Drop) return dropped(r);
  if (leaving.act == PolicyVerdict::Act::Route && !policy_hop(hw, vRouter, leaving.nextHop, out, hop)) {
    r.reason = kNoRoute;
    return r;
  }
  to_next_hop(hw, vRouter, out, hop, r);
  return r;
}

HalRoute hal_route_sent(const HalState& hw, uint32_t vRouter, uint32_t dest, uint32_t nextHop, const uint8_t* ip,
                        size_t n, std::array<uint8_t, 6>* routerMac) {
  HalRoute r;
  r.reason = kNoRoute;
  if (n < 20 || (ip[0] >> 4) != 4) return r;
  const uint32_t dst = get32(ip, 16);
  uint32_t out = dest, hop = nextHop ? nextHop : dst;
  if (dest == 0) {
    const auto* rt = hal_route_entry(hw, vRouter, dst);
    if (!rt || get32(rt->data(), kRtIf) == 0) return r;
    out = get32(rt->data(), kRtIf);
    const uint32_t gateway = get32(rt->data(), kRtNextHop);
    hop = gateway ? gateway : dst;
  }
  // The router's MAC as its ports hold it: the port it leaves by, or the
  // first member's of the VLAN.
  const HalPort* port = hw.port_of(out);
  if (auto v = hw.vlans.find(out); !port && v != hw.vlans.end())
    for (auto it = v->second.members.begin(); !port && it != v->second.members.end(); ++it) port = hw.port_of(it->first);
  if (!port) return r;
  to_next_hop(hw, vRouter, out, hop, r);
  if (!r.up && routerMac) std::memcpy(routerMac->data(), port->config.data() + 16, 6);
  return r;
}

void hal_route_ttl(uint8_t* ip) {
  const uint16_t old = get16(ip, 8);
  --ip[8];
  const uint16_t now = get16(ip, 8);
  // HC' = ~(~HC + ~m + m')
  uint32_t sum = static_cast<uint16_t>(~get16(ip, 10)) + static_cast<uint16_t>(~old) + now;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  put16(ip, 10, static_cast<uint16_t>(~sum));
}

}  // namespace peers::detail
