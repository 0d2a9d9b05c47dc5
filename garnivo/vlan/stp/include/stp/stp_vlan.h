// Spanning tree in the VLAN process: the VLAN's hooks (vlan/vlan_parts.h)
// filled in with a bridge per VLAN and a port per VLAN interface, which reach
// the VLAN and its interfaces through stp/host.h.
#pragma once

#include "vlan/vlan.h"

namespace stp {

class SpanningTreeBridge;
class SpanningTreePort;

// The management rows of a VLAN's bridge and of an interface's port, made
// with the bridge and when the interface starts its management.
class BridgeRows {
 public:
  virtual ~BridgeRows() = default;
  virtual void smfInited(LCM_smfInited*) {}
  // The VLAN is deleted: its stored configuration row goes.
  virtual void removeCfg() {}
};
class PortRows {
 public:
  virtual ~PortRows() = default;
  virtual void smfInited(LCM_smfInited*) {}
  // The link gave the port a new default path cost, the stored row follows.
  virtual void pathCostChanged() {}
  // The VLAN interface is removed: its stored configuration row goes.
  virtual void removeCfg() {}
};
struct StpRows {
  BridgeRows* (*bridge)(Vlan&, SpanningTreeBridge&) = nullptr;
  void (*destroyBridge)(BridgeRows*) = nullptr;
  PortRows* (*port)(VlanDnlink&, SpanningTreePort&) = nullptr;
  void (*destroyPort)(PortRows*) = nullptr;
};

// The factory the VLAN process takes as VlanParts::stp, one for the module:
// without rows the ports run on their defaults.
VlanStpFactory* vlanStpFactory(const StpRows* rows = nullptr);
// The bridge of a VLAN and the port of a VLAN interface, null without spanning tree.
SpanningTreeBridge* bridgeOf(const Vlan& v);
SpanningTreePort* portOf(const VlanDnlink& d);

}  // namespace stp
