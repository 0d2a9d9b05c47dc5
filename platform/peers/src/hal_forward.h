// The simulated hardware's layer-2 switching of a frame that arrived at a
// port, from what the agents' requests programmed: VLAN classification,
// learning, forwarding and flooding over the VLAN's members, tags, the
// members' learning and forwarding flags, aggregation groups, and what goes
// up to the control processor instead.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "peers/hal_agent.h"

namespace peers::detail {

// What the switching asks of the agent.
class FrameOut {
 public:
  // Onto the wire of a port (which checks that it runs and that the frame fits).
  virtual bool out(uint32_t port, const uint8_t* frame, size_t size) = 0;
  // A 0xD00 to the process of that name for the HAL interface `dest`, received
  // on `port`, with the link header's length, the packet flags and the next
  // hop at +12 (reason 5).
  virtual bool up(const std::string& process, uint32_t dest, uint32_t port, uint32_t reason, const uint8_t* frame,
                  size_t size, uint8_t link, uint32_t flags, uint32_t nextHop = 0) = 0;

 protected:
  ~FrameOut() = default;
};

// The frame (of a size the wire allows) at `port`, registered and enabled,
// as the hardware switches it; true when it left by a port or went up.
bool switch_frame(HalState& hw, uint32_t port, const uint8_t* frame, size_t size, FrameOut& to);

// A frame the control processor sends on a VLAN (its interface index): to
// the member that holds its destination, else flooded to every member that
// forwards, tagged as each member is.
bool send_on_vlan(HalState& hw, uint32_t vlanIfIndex, const uint8_t* frame, size_t size, FrameOut& to);

// What the network processor does with an IPv4 packet to the router MAC of
// virtual router `vRouter` (`ip`: from its header to the end) that arrived on
// the lower interface `inIf`, from the rules, forwarding and ARP entries
// programmed: hand it up with a reason, send it out of interface `outIf` to
// `mac`, or drop it as a policy rule says. The inbound policy table of the
// interface it came in by acts on every packet, the outbound one of the
// interface it leaves by on those it routes; their hits are counted.
struct HalRoute {
  bool up = true;
  bool drop = false;  // a policy rule denied it
  uint32_t reason = 11, nextHop = 0;
  uint32_t upIf = 0;        // the IP interface it goes up to; 0: the receiving one
  uint32_t outIf = 0;       // the VLAN or port it leaves by
  std::array<uint8_t, 6> mac{};  // the next hop's
};
HalRoute hal_route(HalState& hw, uint32_t vRouter, uint32_t inIf, const uint8_t* ip, size_t size);
// The forwarding entry the network processor uses for `dst`: the longest
// programmed prefix of at most maxLen bits; none without one.
const std::array<uint8_t, 20>* hal_route_entry(const HalState& hw, uint32_t vRouter, uint32_t dst,
                                               uint32_t maxLen = 32);
// An IPv4 packet the router sends without a link header: `dest` 0 routes it
// by the forwarding entries, else it leaves by that interface, to `nextHop`
// (0: its destination). Out with the next hop's MAC behind the router's
// (`routerMac`), or up with reason 5 while the next hop has no ARP entry;
// otherwise (no route, an entry to the control processor) dropped.
HalRoute hal_route_sent(const HalState& hw, uint32_t vRouter, uint32_t dest, uint32_t nextHop, const uint8_t* ip,
                        size_t size, std::array<uint8_t, 6>* routerMac);
// The header of a packet forwarded in hardware: TTL one lower, the checksum
// adjusted for it (RFC 1624).
void hal_route_ttl(uint8_t* ip);

// A frame that a cable brings back while it is still being switched goes
// round at most this often.
constexpr int kMaxRounds = 16;

// The hardware's address table holds this many unicast entries at most: a
// new source beyond it is not learned.
constexpr size_t kMaxUnicast = 16384;

}  // namespace peers::detail
