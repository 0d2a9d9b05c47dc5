// The simulated hardware in words, for the console.
#pragma once

#include <functional>
#include <string>

#include "peers/hal_agent.h"

namespace peers {

// What the hardware holds of "ports", "vlans", "macs", "ip", "routes",
// "arp", "vrids", "lags", "policers", "rules", "mirrors" or "wire", or of all with an empty
// kind; one line each, empty when there is none. Interface indexes in
// hexadecimal, or as `name` writes them.
std::string hal_state_text(const HalState& hw, const std::string& what,
                           const std::function<std::string(uint32_t)>& name = nullptr);

}  // namespace peers
