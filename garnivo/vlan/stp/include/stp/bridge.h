// The per-VLAN 802.1D bridge: the bridge identifier and protocol parameters,
// the bridge-wide elements of procedure over the VLAN's ports, the hello,
// topology-change-notification and topology-change timers, the hardware
// bridge registration, the address flushes around topology changes and the
// new-root and topology-change traps. It runs in the VLAN's process only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "stp/bpdu.h"
#include "stp/bridge_id.h"
#include "stp/host.h"
#include "stp/timer.h"

namespace stp {

class SpanningTreePort;

enum StpState : uint32_t {
  Disabled = 1, Blocking = 2, Listening = 3, Learning = 4, Forwarding = 5, RootInconsistent = 7, ErrDisable = 8
};
const char* portStateName(uint32_t state);

// A configuration row's fields; those absent are left as they are.
struct BridgeConfig {
  std::optional<uint32_t> adminState, priority, maxAge, helloTime, forwardDelay;
};
// The relations a configuration must keep with the bridge's own values: 0
// when it holds them, 1 when max age > 2 * (forward delay - 1), 2 when max
// age < 2 * (hello time + 1); *field names the field in error (one of the
// BridgeConfig members: 2 max age, 3 hello time, 4 forward delay).
int checkBridgeConfig(const BridgeConfig& row, uint32_t maxAge, uint32_t helloTime, uint32_t forwardDelay,
                      int* field);

// The operational row.
struct BridgeOper {
  uint32_t timeSinceTopologyChange = 0, topChanges = 0;
  BridgeId designatedRoot;
  uint32_t rootCost = 0, rootPort = 0;  // the root port's lower interface index, 0 on the root bridge
  uint32_t maxAge = 0, helloTime = 0, holdTime = 0, forwardDelay = 0;
};

class SpanningTreeBridge {
 public:
  explicit SpanningTreeBridge(VlanHost& vlan);
  ~SpanningTreeBridge();
  SpanningTreeBridge(const SpanningTreeBridge&) = delete;
  SpanningTreeBridge& operator=(const SpanningTreeBridge&) = delete;

  // The VLAN came up (its interfaces registered with the hardware) or goes down.
  void enable();
  void disable();
  void shutdown();
  // The expiry signal 0x1004 to 0x1006 of a timer of this type came: its
  // procedure runs unless the expiry is stale (the timer since stopped or
  // restarted) or the type is not a bridge timer's.
  void timerExpired(uint8_t type);
  // Applies a configuration row (its relations already checked).
  void setConfig(const BridgeConfig& row);
  BridgeOper oper() const;

  // The bridge's view, for the ports, the tables and the console.
  uint16_t vlanId() const { return vlan_.stpVlanId(); }
  uint32_t adminState() const { return admin_; }
  const BridgeId& bridgeId() const { return bridgeId_; }
  const BridgeId& designatedRoot() const { return designatedRoot_; }
  uint32_t rootPathCost() const { return rootPathCost_; }
  uint16_t rootPortNumber() const { return rootPort_; }
  uint32_t maxAge() const { return maxAge_; }
  uint32_t helloTime() const { return helloTime_; }
  uint32_t forwardDelay() const { return forwardDelay_; }
  uint32_t bridgeMaxAge() const { return bridgeMaxAge_; }
  uint32_t bridgeHelloTime() const { return bridgeHelloTime_; }
  uint32_t bridgeForwardDelay() const { return bridgeForwardDelay_; }
  uint32_t holdTime() const { return holdTime_; }
  uint32_t priority() const { return priority_; }
  uint32_t topChanges() const { return topChanges_; }
  bool topologyChange() const { return tc_; }
  bool topologyChangeDetected() const { return tcDetected_; }
  bool isRootBridge() const { return designatedRoot_ == bridgeId_; }
  const SpanningTreeTimer& helloTimer() const { return hello_; }
  const SpanningTreeTimer& tcnTimer() const { return tcn_; }
  const SpanningTreeTimer& topologyChangeTimer() const { return topChange_; }
  SpanningTreePort* getRootPort() const;
  const std::vector<SpanningTreePort*>& ports() const { return ports_; }
  // The designated ports in port order, for the hello, which need not visit
  // the others (half the ports of a loop, thousands in a large VLAN set);
  // found again after a port's designation or the bridge's identifier changed.
  const std::vector<SpanningTreePort*>& designatedPorts();
  VlanHost& vlan() const { return vlan_; }

 private:
  friend class SpanningTreePort;

  // Ports join in the VLAN's interface order, by their interface's key.
  void attach(SpanningTreePort* p);
  void detach(SpanningTreePort* p);
  void updateBridgeId(const uint8_t* mac);
  void recalculateBridgeId();
  void setBridgePriority();
  void afterIdentifierChange(bool wasRoot);
  void configurationUpdate();
  void rootSelection();
  void designatedPortSelection();
  void portStateSelection();
  bool designatedForSomePort() const;
  void topologyChangeDetection();
  void topologyChangeAcknowledged();
  void configBPDUgeneration();
  void designationChanged() { designatedStale_ = true; }
  // Every change of the identifier comes here: designations compare with it.
  void setIdentifier(const BridgeId& id) {
    bridgeId_ = id;
    designationChanged();
  }
  void transmitTcn();
  void recordConfigTimeoutValues(const bpdu::Config& c);
  // This bridge became root: its own times, a topology change, no more TCNs,
  // its configuration BPDUs and the hello timer.
  void takeRootRole();
  void flush();
  void helloTimerExpired();
  void tcnTimerExpired();
  void topologyChangeTimerExpired();

  VlanHost& vlan_;
  uint32_t admin_ = 0;
  BridgeId designatedRoot_;
  uint32_t rootPathCost_ = 0;
  uint16_t rootPort_ = 0;
  uint32_t maxAge_ = 20, helloTime_ = 2, forwardDelay_ = 15;
  BridgeId bridgeId_;
  uint32_t bridgeMaxAge_ = 20, bridgeHelloTime_ = 2, bridgeForwardDelay_ = 15;
  uint32_t topChanges_ = 0, lastTopChange_ = 0, topChangeTime_ = 35, holdTime_ = 1, priority_ = 32768;
  bool tc_ = false, tcDetected_ = false, idSet_ = false;
  SpanningTreeTimer hello_, tcn_, topChange_;
  std::vector<SpanningTreePort*> ports_;
  std::vector<SpanningTreePort*> designated_;
  bool designatedStale_ = true;
};

}  // namespace stp
