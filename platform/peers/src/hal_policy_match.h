// The simulated hardware's policy tables at work on IPv4 packets: a packet
// against one 64-byte policy record, and an interface's table in a
// direction applied to a packet, first match wins, its hit counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "peers/hal_agent.h"

namespace peers::detail {

// An interface as a rule's interface field may name it: the lower interface
// the router's IP interface is registered on with the hardware (its VLAN,
// group or port), or that IP interface's own index. 0: none, or not known.
struct PolicyIf {
  uint32_t lower = 0, own = 0;
  bool named_by(uint32_t field) const { return field != 0 && (field == lower || field == own); }
};
// The interface of router `vRouter` on that lower interface.
PolicyIf hal_policy_if(const HalState& hw, uint32_t vRouter, uint32_t lower);

// Whether the packet (`ip`, `size` bytes from its header on), arriving on
// `in` and leaving by `out`, matches the record: a non-zero interface field
// names the interface of its direction; addresses in the ranges; by the
// match kind the protocol range (with the first two payload bytes under
// their masks), or UDP or TCP with the port ranges and the ACK flag. A field
// is read only when the rule constrains it, and one past the packet's end
// (its total length or the bytes at hand, whichever is shorter) or behind
// the first fragment never matches.
bool hal_policy_matches(const uint8_t* rule, const uint8_t* ip, size_t size, const PolicyIf& in,
                        const PolicyIf& out);

// What the first matching applied rule of a table says; None when no rule
// of the table matched (no table at all, or one without a last catch-all).
struct PolicyVerdict {
  enum class Act : uint8_t { None, Permit, Drop, Route };
  Act act = Act::None;
  uint32_t nextHop = 0;  // Route: where the rule sends the packet
};
// The table of interface `in` (inbound) or `out` (outbound), its rules in
// the order they were added; held rules and those of a download not yet
// applied do not act. A route rule without a next hop permits.
PolicyVerdict hal_policy_apply(HalState& hw, const uint8_t* ip, size_t size, const PolicyIf& in,
                               const PolicyIf& out, bool inbound);

// A record's action, and its match beyond the protocol range, in words for the console.
std::string hal_policy_text(const uint8_t* rule);

}  // namespace peers::detail
