// The simulated hardware's layer-2 switching of a frame that arrived at a
// port, from what the agents' requests programmed: VLAN classification,
// learning, forwarding and flooding over the VLAN's members, tags, the
// members' learning and forwarding flags, aggregation groups, and what goes
// up to the control processor instead.
#pragma once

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
  // on `port`, with the link header's length and the packet flags.
  virtual bool up(const std::string& process, uint32_t dest, uint32_t port, uint32_t reason, const uint8_t* frame,
                  size_t size, uint8_t link, uint32_t flags) = 0;

 protected:
  ~FrameOut() = default;
};

// The frame (of a size the wire allows) at `port`, registered and enabled,
// as the hardware switches it; true when it left by a port or went up.
bool switch_frame(HalState& hw, uint32_t port, const uint8_t* frame, size_t size, FrameOut& to);

// A frame that a cable brings back while it is still being switched goes
// round at most this often.
constexpr int kMaxRounds = 16;

// The hardware's address table holds this many unicast entries at most: a
// new source beyond it is not learned.
constexpr size_t kMaxUnicast = 16384;

}  // namespace peers::detail
