// Small helpers shared by the layers: texts of interface directions and
// connection states, the management (MIB) view of layer states, and the
// parsing of IPv4 addresses, ranges and subnets as written in management rows.
// Addresses are host-order words, the first dotted number in the top byte.
#pragma once

#include <cstdint>

#include "layer/descr.h"
#include "layer/layer.h"

const char* ifDirStr(LayerIfDir dir);
const char* ifConnStateStr(uint32_t s);

// Operational status of the interfaces tables: up 1, down 2, testing 3,
// dormant 5 for uninitialized, unknown 4 for anything else. Layer and
// interface states share their values, so one mapping serves both.
uint32_t layerStateToMib(LayerState s);
inline uint32_t ifStateToMib(uint32_t s) { return layerStateToMib(s); }
inline uint32_t ifOpStateToMib(uint32_t s) { return layerStateToMib(s); }
inline uint32_t layerOpStateToMib(LayerState s) { return layerStateToMib(s); }
// Connection status of the stack tables: disconnected 1, connecting 2,
// connected 3, anything else (hunting, peer disconnected) 4.
uint32_t ifConnStateToMib(uint32_t s);

// True when (addr, mask) is not a usable subnet; a host mask passes only
// with allowHost.
bool invalidSubnet(unsigned int addr, unsigned int mask, bool allowHost);
// A dotted address of digits and dots; text after the fourth number is not
// examined.
bool sscanIpAddr(const char* text, unsigned int& addr);
// "any", "a-b" (either order), "a/prefix", "a/mask" (a wildcard mask is
// inverted) or one address; the first and last address of the range.
bool parseIpAddrRange(const char* text, unsigned int& lo, unsigned int& hi, bool allowHost);
