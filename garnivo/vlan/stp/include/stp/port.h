// The per-port half of a VLAN's spanning tree, one per VLAN interface: the
// port's protocol parameters and state machine, its learning and forwarding
// in the hardware, the hold, forward-delay and message-age timers, the BPDUs
// it sends and those it takes in; port-fast, root guard, BPDU guard and, on
// an aggregation group, the check that the group hears one sender only; and
// the port's configuration with its path cost derived from the link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "stp/bpdu.h"
#include "stp/bridge.h"
#include "stp/host.h"
#include "stp/timer.h"

namespace stp {

// The default path cost of a link: by speed in Mbit/s, duplex and whether the
// lower interface is an aggregation group.
uint32_t defaultPathCost(uint32_t speedMbps, bool halfDuplex, bool lag);
// The port identifier: the priority's low byte over the number's.
uint16_t makePortId(uint32_t priority, uint16_t number);

// A port configuration row's fields; those absent are left as they are.
struct PortConfig {
  std::optional<uint32_t> priority, adminState, pathCost, rootGuard, portFast, bpduGuard;
};

// Cache-line aligned: thousands are visited at every hello.
class alignas(64) SpanningTreePort {
 public:
  SpanningTreePort(IfHost& vif, SpanningTreeBridge& bridge);
  ~SpanningTreePort();
  SpanningTreePort(const SpanningTreePort&) = delete;
  SpanningTreePort& operator=(const SpanningTreePort&) = delete;

  // A frame the VLAN interface accepted (from its link header on).
  void rxFrame(const uint8_t* frame, size_t len);
  // The expiry signal 0x1007 to 0x1009 of a timer of this type came; as the
  // bridge's.
  void timerExpired(uint8_t type);
  // The lower interface's link report: its state, speed, duplex and MAC.
  void linkState(bool up, uint32_t speedMbps, bool halfDuplex, const uint8_t* mac);
  // The end of the configuration replay when no row was stored: the path cost
  // the default row carries (1 when the default is out of range).
  uint32_t defaultRow();
  // Without stored configuration the port runs on the defaults: its path cost
  // follows the link from now on.
  void useDefaults();
  // Refusal of a configuration row: 0, or the message (1 BPDU guard needs
  // port-fast, 2 BPDU guard must go before port-fast; *field 6 BPDU guard, 5
  // port-fast). 3 is the warning that port-fast stays on; the row is applied.
  int checkConfig(const PortConfig& row, int* field) const;
  // Applies a checked row.
  void setConfig(const PortConfig& row);
  // With spanning tree off on the bridge, a live port forwards.
  void forwardForDisabledBridge();

  // The standard's Enable Port and Disable Port, run as they are asked.
  void enableInterface();
  void disableInterface();
  // The VLAN interface went up or down: Enable Port when the port becomes
  // live, Disable Port when it stops being so. A report that changes neither
  // (a LAG member's link, a new MAC) leaves the port's state as it is.
  void interfaceChanged();
  // The member was registered with the hardware (again): its learning and
  // forwarding as the port's state has them.
  void reprogram();

  uint32_t state() const { return state_; }
  uint16_t portId() const { return portId_; }
  uint16_t portNumber() const { return portNumber_; }
  uint32_t pathCost() const { return pathCost_; }
  uint32_t defaultCost() const { return defaultPathCost_; }
  uint32_t portPriority() const { return priority_; }
  bool admin() const { return admin_; }
  bool portFast() const { return portFast_; }
  bool rootGuard() const { return rootGuard_; }
  bool bpduGuard() const { return bpduGuard_; }
  const BridgeId& designatedRoot() const { return designatedRoot_; }
  uint32_t designatedCost() const { return designatedCost_; }
  const BridgeId& designatedBridge() const { return designatedBridge_; }
  uint16_t designatedPort() const { return designatedPort_; }
  uint32_t forwardTransitions() const { return forwardTransitions_; }
  bool isDesignatedPort() const;
  // A disabled or err-disabled port takes part in nothing: it sends no BPDU,
  // takes none and is no candidate for the root port.
  bool silent() const { return state_ == Disabled || state_ == ErrDisable; }
  bool configPending() const { return configPending_; }
  bool tcAck() const { return tcAck_; }
  const SpanningTreeTimer& messageAgeTimer() const { return messageAge_; }
  const SpanningTreeTimer& forwardDelayTimer() const { return forwardDelay_; }
  const SpanningTreeTimer& holdTimer() const { return hold_; }
  IfHost& vif() const { return vif_; }
  // The port's role as the console shows it.
  const char* role() const;

 private:
  friend class SpanningTreeBridge;

  void initializePort();
  void becomeDesignatedPort();
  // Sets the designated bridge and port, telling the bridge when they changed.
  void designate(const BridgeId& bridge, uint16_t port);
  void makeForwarding();
  void makeBlocking();
  void makeRootInconsistent();
  void stpStateForwarding();
  void setPortState(uint32_t s);
  int sendConfBpdu();
  int sendTcnBpdu();
  void replyConfBpdu();
  void receiveConfBpdu(const bpdu::Config& c);
  void receiveTcnBpdu();
  bool supersedes(const bpdu::Config& c);
  void recordConfigInformation(const bpdu::Config& c);
  // The max age a received BPDU's information is kept for: its own when it
  // is one a bridge may use, else the one in effect here.
  uint32_t keptFor(uint16_t maxAge) const;
  // Selections after the path cost changed.
  void costChanged();
  void bpduGuardHit(const bpdu::Parsed& p);
  bool lagRefuses(const bpdu::Config& c);
  void holdTimerExpired();
  void forwardDelayTimerExpired();
  void messageAgeTimerExpired();
  void setPortPriority();
  void setPathCost();
  void setPortFast();
  void setRootGuard();
  void setBpduGuard();

  // A hello reads of a designated port its first cache line alone: the
  // fields every BPDU sent or received reads, then the hold timer, whose
  // deferred runs keep to its first 24 bytes. A BPDU received reads the
  // message-age timer in the second.
  IfHost& vif_;
  SpanningTreeBridge& bridge_;
  BridgeId designatedRoot_;
  BridgeId designatedBridge_;
  uint32_t designatedCost_ = 0;
  uint32_t pathCost_ = 0;
  uint16_t portId_ = 0, designatedPort_ = 0;
  uint8_t state_ = Disabled;
  bool admin_ : 1 = true, configPending_ : 1 = false, tcAck_ : 1 = false, lagCheck_ : 1 = false;
  bool portFast_ : 1 = false, rootGuard_ : 1 = false, bpduGuard_ : 1 = false, pathCostSet_ : 1 = false;
  SpanningTreePortTimer hold_, messageAge_;
  uint32_t defaultPathCost_ = 0;
  uint32_t forwardTransitions_ = 0;
  uint32_t priority_ = 128;
  bool rowPresent_ = false;
  uint16_t portNumber_ = 0;
  BridgeId firstSender_;
  uint8_t firstSenderPort_ = 0;
  SpanningTreePortTimer forwardDelay_;
};

}  // namespace stp
