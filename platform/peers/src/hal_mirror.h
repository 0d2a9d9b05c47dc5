// Port mirroring in the simulated hardware: a port whose configuration names
// it a mirror source has its frames copied out of its observer port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "peers/hal_agent.h"

namespace peers {

// Sends a copy out of a port as the port sends a frame: counted there, and
// only while the port runs and the copy fits it.
using HalCopyOut = std::function<void(uint32_t port, const uint8_t* frame, size_t size)>;

// A frame the port received (`sent` false) or sent: when the port mirrors
// that direction, its observer port is given a copy to send.
// Only a port marked as observer takes copies, and what an observer sends is
// not mirrored again, so no configuration makes a loop.
void hal_mirror_copy(HalState& hw, uint32_t port, bool sent, const uint8_t* frame, size_t size, const HalCopyOut& out);

// One line per mirror source and per observer, for the console.
std::string hal_mirror_text(const HalState& hw, const std::function<std::string(uint32_t)>& index);

}  // namespace peers
