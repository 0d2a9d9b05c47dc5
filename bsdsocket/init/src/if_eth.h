// The Ethernet-like interface "eth" that stands for the whole IP layer.
#pragma once

#include "netstack/stack.h"

namespace bsd {

// Builds and attaches "eth" unit `unit`; null when its memory cannot be had.
netstack::ifnet* ethAttach(netstack::Stack& st, int unit);

}  // namespace bsd
