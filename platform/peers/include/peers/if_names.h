// Interface names as the layers write them (eth.2.5, ethMgmt.2, vlan.10,
// vlan.10.2 for its downlink 2, lag.1, ip.0, vlanMod.0, loopback) and the
// interface indexes they stand for: type in bits 31-28; slot and port, or
// the instance in bits 27-16; an interface's direction and id below.
#pragma once

#include <cstdint>
#include <string>

namespace peers {

// The name of a layer or of a downlink; empty for any index that no name
// reads back as (an uplink, an unknown type).
std::string if_name(uint32_t index);
// The index of a name; false for any other text.
bool if_index(const std::string& name, uint32_t* index);
// The name where there is one, else the index in hexadecimal.
std::string if_text(uint32_t index);

}  // namespace peers
