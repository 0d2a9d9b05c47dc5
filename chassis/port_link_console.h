// The console's hold on a front port's cable, for a board without TAP devices,
// and on how its wire treats frames.
#pragma once

#include <string>
#include <vector>

#include "console.h"
#include "peers/hal_agent.h"

// "portlink <port> up|down": plugs or pulls the cable of front port <port>
// (its number in "hardware ports"); the port's agent reports the change.
Console::Reply console_portlink(peers::HalAgent& hal, const std::vector<std::string>& args);
// "hardware wire [<port> [off|loss=<%>|delay=<ms>|jitter=<ms>|reorder=<%>|seed=<n>]...]":
// every impaired wire, or the port's (set first when words follow, from what
// it had); a bad word changes nothing.
Console::Reply console_wire(peers::HalAgent& hal, const std::vector<std::string>& args);
