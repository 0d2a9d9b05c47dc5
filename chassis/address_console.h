// The addresses of virtual router 0's interfaces as its routing daemon last
// pulled them: the configured ones and those the system put on (a
// service-address layer's policies, VRRP and NAT addresses), which have no
// stored row and show nowhere else.
#pragma once

#include <string>
#include <vector>

#include "console.h"
#include "peers/gated_core.h"

// "addresses": a line per address, "<lower interface> <address>/<length>",
// followed by "system" for an address the system put on. Standby addresses
// are not reported to the daemon and are not listed.
Console::Reply console_addresses(const peers::GatedCore& gated, const std::vector<std::string>& args);
// The lines of a pulled address list.
std::string console_address_lines(const std::vector<peers::GatedAddr>& addrs);
