// The 802.1D bridge of one VLAN: the bridge-wide elements of procedure.
#include "stp/bridge.h"

#include <algorithm>
#include <cstring>

#include "ose/wire.h"

#include "stp/port.h"

namespace stp {

const char* portStateName(uint32_t s) {
  switch (s) {
    case Disabled: return "disabled";
    case Blocking: return "blocking";
    case Listening: return "listening";
    case Learning: return "learning";
    case Forwarding: return "forwarding";
    case RootInconsistent: return "root-inconsistent";
    case ErrDisable: return "err-disable";
    default: return "unknown";
  }
}

// Returns 0 when the times fit together, 1 when max age is too long for the forward delay and 2
// when it is too short for the hello time; field is written only with a non-zero result. Values
// absent from the row are taken from the arguments. A max age of 20 passes with a forward delay of
// 15 (22 against 30), gives 1 with 10 (22 against 20), and gives 2 with a hello time of 10 (20 is
// below 22).
int checkBridgeConfig(const BridgeConfig& row, uint32_t maxAge, uint32_t helloTime, uint32_t forwardDelay,
                      int* field) {
  auto tooLong = [](uint32_t m, uint32_t f) { return m + 2 > 2 * f; };  // m > 2f - 2, without wrapping
  auto tooShort = [](uint32_t m, uint32_t h) { return m < 2 * h + 2; };
  if (row.maxAge) {
    if (tooLong(*row.maxAge, row.forwardDelay.value_or(forwardDelay))) {
      *field = 2;
      return 1;
    }
    if (tooShort(*row.maxAge, row.helloTime.value_or(helloTime))) {
      *field = 2;
      return 2;
    }
    return 0;
  }
  if (row.forwardDelay && tooLong(maxAge, *row.forwardDelay)) {
    *field = 4;
    return 1;
  }
  if (row.helloTime && tooShort(maxAge, *row.helloTime)) {
    *field = 3;
    return 2;
  }
  return 0;
}

SpanningTreeBridge::SpanningTreeBridge(VlanHost& vlan)
    : vlan_(vlan),
      hello_(helloTime_, Hello, vlan, false),
      tcn_(bridgeHelloTime_, Tcn, vlan, false),
      topChange_(topChangeTime_, TopChange, vlan, false) {
  // Until a port brings a MAC the identifier holds the priority alone, and the bridge starts out
  // as its own root.
  bridgeId_.setPriority(priority_);
  designatedRoot_ = bridgeId_;
}

SpanningTreeBridge::~SpanningTreeBridge() = default;

// Keeps the ports sorted by stpKey, a newcomer behind those with an equal key; the list order also
// decides which MAC recalculateBridgeId picks.
void SpanningTreeBridge::attach(SpanningTreePort* p) {
  auto at = std::upper_bound(ports_.begin(), ports_.end(), p, [](SpanningTreePort* a, SpanningTreePort* b) {
    return a->vif().stpKey() < b->vif().stpKey();
  });
  ports_.insert(at, p);
  designationChanged();
}

void SpanningTreeBridge::detach(SpanningTreePort* p) {
  ports_.erase(std::remove(ports_.begin(), ports_.end(), p), ports_.end());
  designationChanged();
}

// The root port is kept as a number, 0 for none, and looked up on each call, so a port that has
// left the list gives null and not a dangling pointer.
SpanningTreePort* SpanningTreeBridge::getRootPort() const {
  if (!rootPort_) return nullptr;
  for (SpanningTreePort* p : ports_)
    if (p->portNumber() == rootPort_) return p;
  return nullptr;
}

void SpanningTreeBridge::flush() {
  STP_RAISE(vlan_, Evt::AddrFlush, {vlanId()});
  vlan_.stpFlush();
}

// With the protocol off this only brings the ports up, which enableInterface then sets forwarding.
// With it on, the ports are initialised first, so the selection and the first BPDUs work on fresh
// port information.
void SpanningTreeBridge::enable() {
  for (SpanningTreePort* p : ports_) p->enableInterface();
  if (admin_ != 1) return;
  STP_RAISE(vlan_, Evt::Enabled, {});
  vlan_.stpHalBridge(true);
  portStateSelection();
  configBPDUgeneration();
  hello_.start(helloTime_);
}

void SpanningTreeBridge::disable() {
  STP_RAISE(vlan_, Evt::Disabled, {});
  vlan_.stpHalBridge(false);
  // The flag is cleared with the flush, so a later topology change starts with a flush of its own.
  if (tc_) {
    flush();
    tc_ = false;
  }
  // With spanning tree off every live port forwards.
  for (SpanningTreePort* p : ports_) {
    // This also takes the port out of the root election and clears its timers and pending BPDU
    // before it is set forwarding.
    p->disableInterface();
    if (p->vif().stpIfUp() && vlan_.stpVlanUp()) p->setPortState(Forwarding);
  }
  // Stopped after the loop: disableInterface can make the bridge root, and takeRootRole starts
  // this timer whatever the admin state.
  hello_.stop();
  // A topology change in progress ends with the protocol: a running tcn timer
  // would go on sending notifications from a bridge that runs no spanning tree.
  tcn_.stop();
  topChange_.stop();
  tcDetected_ = false;
}

void SpanningTreeBridge::shutdown() {
  STP_RAISE(vlan_, Evt::Shutdown, {vlanId()});
  vlan_.stpHalBridge(false);
}

// The first non-zero MAC offered becomes part of the identifier; once idSet_ is true later ports
// do not change it, until recalculateBridgeId finds no other MAC and clears the mark.
void SpanningTreeBridge::updateBridgeId(const uint8_t* mac) {
  static constexpr uint8_t zero[6] = {};
  if (idSet_ || !mac || memcmp(mac, zero, 6) == 0) return;
  BridgeId old = bridgeId_, id = bridgeId_;
  id.setMac(mac);
  setIdentifier(id);
  STP_RAISE(vlan_, Evt::UpdateBridgeId, {bridgeId_});
  designatedRoot_ = bridgeId_;
  idSet_ = true;
  // Ports made before the identifier had its MAC hold the bare priority as
  // theirs, a better root than the bridge itself.
  for (SpanningTreePort* p : ports_) {
    if (p->designatedBridge_ == old) p->designatedBridge_ = bridgeId_;
    if (p->designatedRoot_ == old) p->designatedRoot_ = bridgeId_;
  }
}

// Run from a port's destructor while that port is still listed. Its MAC is the one in the
// identifier, so the search passes over it and takes the first port with a different one. When
// there is none the identifier stays as it is, and the next port made may supply a new MAC.
void SpanningTreeBridge::recalculateBridgeId() {
  const uint8_t* mac = nullptr;
  for (SpanningTreePort* p : ports_)
    if (!bridgeId_.macEquals(p->vif().stpMac())) {
      mac = p->vif().stpMac();
      break;
    }
  if (!mac) {
    idSet_ = false;
    return;
  }
  idSet_ = true;
  if (admin_ == 1) STP_RAISE(vlan_, Evt::NewBridgeId, {});
  // Taken before the identifier changes, because afterIdentifierChange has to know whether the
  // root role is new.
  bool wasRoot = isRootBridge();
  // The designated ports are rewritten before the bridge takes the new identifier:
  // isDesignatedPort compares the two, and the other way round no port would be recognised as
  // designated any more.
  for (SpanningTreePort* p : ports_)
    if (p->isDesignatedPort()) p->designatedBridge_.setMac(mac);
  BridgeId id = bridgeId_;
  id.setMac(mac);
  setIdentifier(id);
  if (wasRoot) designatedRoot_ = bridgeId_;
  afterIdentifierChange(wasRoot);
}

void SpanningTreeBridge::setBridgePriority() {
  bool wasRoot = isRootBridge();
  // As with a new MAC, the ports follow while they still match the old identifier.
  for (SpanningTreePort* p : ports_)
    if (p->isDesignatedPort()) p->designatedBridge_.setPriority(priority_);
  BridgeId id = bridgeId_;
  id.setPriority(priority_);
  setIdentifier(id);
  afterIdentifierChange(wasRoot);
}

// Repeats the election under the new identifier. A bridge that has just become root goes over to
// its own configured times and announces itself; one that was root before runs on them already.
void SpanningTreeBridge::afterIdentifierChange(bool wasRoot) {
  configurationUpdate();
  portStateSelection();
  if (isRootBridge() && !wasRoot) {
    maxAge_ = bridgeMaxAge_;
    helloTime_ = bridgeHelloTime_;
    forwardDelay_ = bridgeForwardDelay_;
    if (admin_ == 1) {
      topologyChangeDetection();
      tcn_.stop();
      configBPDUgeneration();
      hello_.start(helloTime_);
    }
  }
}

// For callers that have seen the bridge turn from non-root to root. It stops using the times
// learnt from the former root, and the notification timer ends because a root has nobody to
// notify.
void SpanningTreeBridge::takeRootRole() {
  maxAge_ = bridgeMaxAge_;
  helloTime_ = bridgeHelloTime_;
  forwardDelay_ = bridgeForwardDelay_;
  topologyChangeDetection();
  tcn_.stop();
  configBPDUgeneration();
  hello_.start(helloTime_);
}

void SpanningTreeBridge::configurationUpdate() {
  // The order matters: the designated ports are chosen by comparing with the root and path cost
  // that this step settles.
  rootSelection();
  designatedPortSelection();
}

// Looks for the port with the best way to a root better than this bridge. Ties are broken in turn
// by root, total cost, the neighbour's bridge, the neighbour's port and the own port identifier,
// lower winning each time. Designated ports are left out, since they hold this bridge's own
// information.
void SpanningTreeBridge::rootSelection() {
  SpanningTreePort* best = nullptr;
  for (SpanningTreePort* p : ports_) {
    // A port whose path to the root would cost more than a cost can say
    // leads nowhere.
    if (p->isDesignatedPort() || p->state_ == RootInconsistent || !p->admin_ ||
        !(p->designatedRoot_ < bridgeId_) || uint64_t{p->designatedCost_} + p->pathCost_ > UINT32_MAX)
      continue;
    if (!best) {
      best = p;
      continue;
    }
    int r = p->designatedRoot_.cmp(best->designatedRoot_);
    if (r < 0) {
      best = p;
      continue;
    }
    if (r > 0) continue;
    // The cost to the root is what the neighbour claims plus this port's own cost: 19 + 4 = 23
    // loses to 0 + 19 = 19.
    uint64_t pc = uint64_t{p->designatedCost_} + p->pathCost_, bc = uint64_t{best->designatedCost_} + best->pathCost_;
    if (pc != bc) {
      if (pc < bc) best = p;
      continue;
    }
    int b = p->designatedBridge_.cmp(best->designatedBridge_);
    if (b != 0) {
      if (b < 0) best = p;
      continue;
    }
    if (p->designatedPort_ != best->designatedPort_) {
      if (p->designatedPort_ < best->designatedPort_) best = p;
      continue;
    }
    if (p->portId_ < best->portId_) best = p;
  }
  if (!best) {
    rootPort_ = 0;
    // Tested before the old root and cost are overwritten: only a bridge that had a path of
    // non-zero cost to another root reports the new root, not one that was root already.
    if (designatedRoot_ != bridgeId_ && rootPathCost_ != 0 && admin_ == 1) {
      STP_RAISE(vlan_, Evt::Root, {vlanId()});
      vlan_.stpTrap(Trap::NewRoot);
    }
    designatedRoot_ = bridgeId_;
    rootPathCost_ = 0;
    return;
  }
  if (best->portNumber() != rootPort_) {
    // Null when there was no root port or it has since been removed; the event then names the new
    // port alone.
    SpanningTreePort* old = getRootPort();
    if (old)
      STP_RAISE(vlan_, Evt::RootPortChange,
            {uint32_t{rootPort_}, old->vif().stpName(), uint32_t{best->portNumber()}, best->vif().stpName()});
    else
      STP_RAISE(vlan_, Evt::NewRootPort, {uint32_t{rootPort_}, uint32_t{best->portNumber()}, best->vif().stpName()});
  }
  rootPort_ = best->portNumber();
  designatedRoot_ = best->designatedRoot_;
  // Cannot wrap, as ports whose sum exceeds 32 bits were left out above.
  rootPathCost_ = best->designatedCost_ + best->pathCost_;
}

void SpanningTreeBridge::designatedPortSelection() {
  for (SpanningTreePort* p : ports_) {
    // The bridge takes the port if what it could send there beats what was heard there. With a
    // root path cost of 19 it wins over a neighbour offering 23 and loses to one offering 0; at
    // equal cost the lower bridge, then the lower port, decides. Ports already designated pass
    // too, so that they pick up a changed root or cost.
    bool become = p->isDesignatedPort() || p->designatedRoot_ != designatedRoot_ ||
                  rootPathCost_ < p->designatedCost_ ||
                  (rootPathCost_ == p->designatedCost_ &&
                   (bridgeId_ < p->designatedBridge_ ||
                    (bridgeId_ == p->designatedBridge_ && p->portId_ <= p->designatedPort_)));
    if (become) p->becomeDesignatedPort();
  }
}

// Turns the roles into states: the root port and the designated ports head for forwarding, the
// others block. It is repeated after many events, which is harmless because makeForwarding and
// makeBlocking do nothing for a port already on its way or already there.
void SpanningTreeBridge::portStateSelection() {
  for (SpanningTreePort* p : ports_) {
    if (rootPort_ && p->portNumber() == rootPort_) {
      // Configuration BPDUs go out on designated ports, so a BPDU or acknowledgement still waiting
      // here is dropped.
      p->configPending_ = false;
      p->tcAck_ = false;
      p->makeForwarding();
    } else if (p->state_ == ErrDisable) {
    } else if (p->state_ == RootInconsistent && p->messageAge_.isActive()) {
      // Held while the superior information it refused is younger than max
      // age: the next selection, set off by any port's BPDU, must not free it.
    } else if (p->isDesignatedPort()) {
      if (p->state_ == RootInconsistent) {
        STP_RAISE(p->vif(), Evt::RootConsistent, {uint32_t{vlanId()}, p->vif().stpName()});
        // makeForwarding acts only on a blocking port, so the state is set back first.
        p->state_ = Blocking;
        p->messageAge_.stop();
      }
      p->makeForwarding();
    } else {
      p->configPending_ = false;
      p->tcAck_ = false;
      if (p->state_ != Blocking) STP_RAISE(vlan_, Evt::PortBlock, {uint32_t{p->portNumber()}, p->vif().stpName()});
      p->makeBlocking();
    }
  }
}

bool SpanningTreeBridge::designatedForSomePort() const {
  for (SpanningTreePort* p : ports_)
    if (p->designatedBridge_ == bridgeId_) return true;
  return false;
}

// The root flushes once when a change begins, and each further detection restarts the period: with
// a max age of 20 and a forward delay of 15 it ends 35 seconds after the last one. Another bridge
// notifies the root, repeated by the tcn timer until it is acknowledged; detections in between
// only count and renew the time stamp.
void SpanningTreeBridge::topologyChangeDetection() {
  if (admin_ != 1) return;
  if (isRootBridge()) {
    if (!tc_) flush();
    tc_ = true;
    topChange_.start(topChangeTime_);
  } else if (!tcDetected_) {
    transmitTcn();
    tcn_.start(bridgeHelloTime_);
  }
  tcDetected_ = true;
  STP_RAISE(vlan_, Evt::TopChange, {});
  ++topChanges_;
  lastTopChange_ = clockCentiseconds();
}

void SpanningTreeBridge::topologyChangeAcknowledged() {
  // From here on a new detection sends a notification again.
  tcDetected_ = false;
  tcn_.stop();
  STP_RAISE(vlan_, Evt::TopChangeAck, {});
}

void SpanningTreeBridge::configBPDUgeneration() {
  if (admin_ != 1) return;
  // Sending changes no designation, so the list holds through the loop.
  for (SpanningTreePort* p : designatedPorts())
    if (!p->silent() && p->sendConfBpdu()) STP_RAISE(p->vif(), Evt::CbpduNoSend, {p->vif().stpName()});
}

// Rebuilds the list only after a designation has changed. Callers get the cache itself, which a
// later call may refill in place.
const std::vector<SpanningTreePort*>& SpanningTreeBridge::designatedPorts() {
  if (designatedStale_) {
    designated_.clear();
    for (SpanningTreePort* p : ports_)
      if (p->isDesignatedPort()) designated_.push_back(p);
    designatedStale_ = false;
  }
  return designated_;
}

void SpanningTreeBridge::transmitTcn() {
  SpanningTreePort* root = getRootPort();
  if (root && !root->silent() && root->sendTcnBpdu()) STP_RAISE(vlan_, Evt::TbpduNoSend, {});
}

// Adopts the root's times, which arrive in units of 1/256 second: 0x1400 is 5120 / 256 = 20
// seconds. Each value is checked by itself, and one out of range leaves the previous value in
// force.
void SpanningTreeBridge::recordConfigTimeoutValues(const bpdu::Config& c) {
  uint32_t m = c.maxAge >> 8, h = c.hello >> 8, f = c.forwardDelay >> 8;
  if (m >= 6 && m <= 40)
    maxAge_ = m;
  else
    STP_RAISE(vlan_, Evt::BadMaxAge, {uint32_t{c.maxAge}});
  if (h >= 1 && h <= 10)
    helloTime_ = h;
  else
    STP_RAISE(vlan_, Evt::BadHelloTime, {uint32_t{c.hello}});
  if (f >= 4 && f <= 30)
    forwardDelay_ = f;
  else
    STP_RAISE(vlan_, Evt::BadFwdDelay, {uint32_t{c.forwardDelay}});
  bool flag = c.flags & bpdu::kFlagTc;
  // Both edges count: addresses are flushed when the root announces a change and again when it
  // ends.
  if (flag != tc_) flush();
  tc_ = flag;
}

void SpanningTreeBridge::timerExpired(uint8_t type) {
  SpanningTreeTimer* t = type == Hello ? &hello_ : type == Tcn ? &tcn_ : type == TopChange ? &topChange_ : nullptr;
  // Signals left over from a stopped or restarted timer end here, before any procedure runs.
  if (!t || !t->expired()) return;
  switch (type) {
    case Hello: helloTimerExpired(); break;
    case Tcn: tcnTimerExpired(); break;
    case TopChange: topologyChangeTimerExpired(); break;
    default: break;
  }
}

void SpanningTreeBridge::helloTimerExpired() {
  hello_.stop();
  STP_RAISE(vlan_, Evt::HelloTimerExpired, {});
  configBPDUgeneration();
  // The time is read afresh, so a changed hello time applies from the next period at the latest.
  hello_.start(helloTime_);
}

void SpanningTreeBridge::tcnTimerExpired() {
  tcn_.stop();
  STP_RAISE(vlan_, Evt::TcnTimerExpired, {});
  transmitTcn();
  // The notification repeats until the root port hears an acknowledgement or the bridge becomes
  // root.
  tcn_.start(bridgeHelloTime_);
}

void SpanningTreeBridge::topologyChangeTimerExpired() {
  topChange_.stop();
  STP_RAISE(vlan_, Evt::TcTimerExpired, {});
  tcDetected_ = false;
  // Cleared so that the following configuration BPDUs no longer carry the topology change flag.
  tc_ = false;
  flush();
}

BridgeOper SpanningTreeBridge::oper() const {
  BridgeOper o;
  o.timeSinceTopologyChange = clockCentiseconds() - lastTopChange_;
  o.topChanges = topChanges_;
  o.designatedRoot = designatedRoot_;
  o.rootCost = rootPathCost_;
  SpanningTreePort* root = getRootPort();
  o.rootPort = root ? root->vif().stpLowerIfIndex() : 0;
  o.maxAge = maxAge_;
  o.helloTime = helloTime_;
  o.holdTime = holdTime_;
  o.forwardDelay = forwardDelay_;
  return o;
}

// Applies the fields that are present and differ, so writing the same row again restarts nothing.
// Ranges are not checked here; that is the work of checkBridgeConfig.
void SpanningTreeBridge::setConfig(const BridgeConfig& row) {
  bool adminChanged = false, prioChanged = false;
  if (row.adminState && *row.adminState != admin_) {
    admin_ = *row.adminState;
    adminChanged = true;
  }
  if (row.priority && *row.priority != priority_) {
    priority_ = *row.priority;
    prioChanged = true;
  }
  if (row.maxAge && *row.maxAge != bridgeMaxAge_) {
    bridgeMaxAge_ = *row.maxAge;
    topChangeTime_ = bridgeMaxAge_ + bridgeForwardDelay_;
    if (admin_ == 1) topChange_.start(topChangeTime_);
    // The configured times are in force only on the root; another bridge keeps those it learnt
    // from the root.
    if (isRootBridge()) maxAge_ = bridgeMaxAge_;
  }
  if (row.helloTime && *row.helloTime != bridgeHelloTime_) {
    bridgeHelloTime_ = *row.helloTime;
    if (admin_ == 1) hello_.start(bridgeHelloTime_);
    if (isRootBridge()) helloTime_ = bridgeHelloTime_;
  }
  if (row.forwardDelay && *row.forwardDelay != bridgeForwardDelay_) {
    bridgeForwardDelay_ = *row.forwardDelay;
    topChangeTime_ = bridgeMaxAge_ + bridgeForwardDelay_;
    if (admin_ == 1) topChange_.start(topChangeTime_);
    if (isRootBridge()) forwardDelay_ = bridgeForwardDelay_;
  }
  // Priority comes before the admin change, so that enable already elects with the new identifier.
  if (prioChanged) setBridgePriority();
  if (adminChanged) {
    if (admin_ == 1)
      enable();
    else
      disable();
  }
}

}  // namespace stp
