// The echo identifier of a socket-lab prober, from its process id.
#pragma once

#include <cstdint>

// Identifiers 1..0x7FFF are the router's own pings: a prober's has bit 15
// set, so that the IP layer hands its replies to the socket layer.
inline uint16_t lab_probe_ident(uint32_t pid) { return static_cast<uint16_t>(0x8000u | (pid & 0x7FFFu)); }
