// The simulated hardware in words, for the console.
#pragma once

#include <string>

#include "peers/hal_agent.h"

namespace peers {

// What the hardware holds of "ports", "vlans", "macs", "ip", "routes",
// "arp", "lags", "policers", "rules" or "mirrors", or of all with an empty
// kind; one line each, empty when there is none.
std::string hal_state_text(const HalState& hw, const std::string& what);

}  // namespace peers
