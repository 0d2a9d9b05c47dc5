// Spanning tree in the VLAN process: the VLAN's hooks (vlan/vlan_parts.h)
// filled in with a bridge per VLAN and a port per VLAN interface, which reach
// the VLAN and its interfaces through stp/host.h.
#pragma once

#include "vlan/vlan.h"

namespace stp {

// The factory the VLAN process takes as VlanParts::stp; one for the module.
VlanStpFactory* vlanStpFactory();

class SpanningTreeBridge;
class SpanningTreePort;
// The bridge of a VLAN and the port of a VLAN interface, null without spanning tree.
SpanningTreeBridge* bridgeOf(const Vlan& v);
SpanningTreePort* portOf(const VlanDnlink& d);

}  // namespace stp
