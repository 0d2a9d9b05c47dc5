// A spanning-tree port's configuration: the path cost from the link, the
// link's reports as Enable Port and Disable Port, and the management settings.
#include "stp/port.h"

namespace stp {

// Half duplex is tested first, so a half-duplex LAG port costs 100 or 19, not a LAG figure. A
// speed without an entry takes the last value of its line: full duplex at 100 off a LAG gives 18.
uint32_t defaultPathCost(uint32_t speed, bool half, bool lag) {
  if (half) return speed == 10 ? 100 : 19;
  if (lag) return speed == 100 ? 15 : speed == 1000 ? 3 : 90;
  return speed == 10 ? 95 : speed == 1000 ? 4 : 18;
}

void SpanningTreePort::linkState(bool up, uint32_t speed, bool half, const uint8_t* mac) {
  bool costMoved = false;
  // Once management has set a cost the link no longer moves it. The default is kept even without a
  // row, for defaultRow or useDefaults to pick up.
  if (!pathCostSet_) {
    defaultPathCost_ = defaultPathCost(speed, half, vif_.stpOnLag());
    // Before the row exists the default waits for the end of the replay.
    if (defaultPathCost_ != pathCost_ && rowPresent_) {
      pathCost_ = defaultPathCost_;
      costMoved = true;
    }
  }
  bridge_.updateBridgeId(mac);
  // A report is a state only when it changes one; on a port that stays up a
  // new speed or duplex is a new cost, not a new start.
  bool wasSilent = silent();
  if (up)
    interfaceChanged();
  else if (state_ != Disabled)
    disableInterface();
  // The recalculation is only for a port that was not silent before the report and is not silent
  // after it. When the port starts or stops above, the new cost is already in pathCost_.
  if (costMoved && !wasSilent && !silent()) costChanged();
}

void SpanningTreePort::costChanged() {
  bridge_.configurationUpdate();
  bridge_.portStateSelection();
}

uint32_t SpanningTreePort::defaultRow() {
  if (pathCostSet_) return pathCost_;
  if (defaultPathCost_ >= 1 && defaultPathCost_ <= 65535) {
    pathCost_ = defaultPathCost_;
  } else {
    // defaultPathCost yields 3 to 100, so this catches a default it has not set. pathCostSet_
    // stays false, so a later link report can still replace the 1.
    pathCost_ = 1;
    STP_RAISE(vif_, Evt::InvalidPathCost, {vif_.stpName()});
  }
  rowPresent_ = true;
  return pathCost_;
}

void SpanningTreePort::useDefaults() {
  rowPresent_ = true;
  if (!pathCostSet_ && defaultPathCost_) pathCost_ = defaultPathCost_;
}

// Judges the row against the settings as they would stand afterwards, changing nothing. With both
// flags on, a row that clears only portFast gives 2, one that clears only bpduGuard gives 3, and
// one that clears both gives 0. With 3, field is not written.
int SpanningTreePort::checkConfig(const PortConfig& row, int* field) const {
  auto changed = [](const std::optional<uint32_t>& v, bool cur) { return v && (*v != 0) != cur; };
  bool guardChanged = changed(row.bpduGuard, bpduGuard_), fastChanged = changed(row.portFast, portFast_);
  bool fastAfter = row.portFast ? *row.portFast != 0 : portFast_;
  bool guardAfter = row.bpduGuard ? *row.bpduGuard != 0 : bpduGuard_;
  if (guardChanged && guardAfter && !fastAfter) {
    *field = 6;
    return 1;
  }
  if (fastChanged && !fastAfter && guardAfter) {
    *field = 5;
    return 2;
  }
  if (guardChanged && !fastChanged && !guardAfter && fastAfter) return 3;
  return 0;
}

// All new values are stored before any handler runs, because handlers read each other's flags. If
// one row clears portFast and bpduGuard on an ErrDisable port, setPortFast finds the guard already
// off and leaves the single restart to setBpduGuard.
void SpanningTreePort::setConfig(const PortConfig& row) {
  rowPresent_ = true;
  auto flag = [](const std::optional<uint32_t>& v, bool cur) { return v && (*v != 0) != cur; };
  bool prio = row.priority && *row.priority != priority_;
  bool adm = flag(row.adminState, admin_);
  bool cost = row.pathCost && *row.pathCost != pathCost_;
  bool guard = flag(row.rootGuard, rootGuard_);
  bool fast = flag(row.portFast, portFast_);
  bool bguard = flag(row.bpduGuard, bpduGuard_);
  if (prio) priority_ = *row.priority;
  if (adm) admin_ = *row.adminState != 0;
  if (cost) pathCost_ = *row.pathCost;
  if (guard) rootGuard_ = *row.rootGuard != 0;
  if (fast) portFast_ = *row.portFast != 0;
  if (bguard) bpduGuard_ = *row.bpduGuard != 0;
  if (prio) setPortPriority();
  if (cost) setPathCost();
  if (fast) setPortFast();
  if (guard) setRootGuard();
  if (bguard) setBpduGuard();
  // Last, so that an administrative disable stands even when a handler above has just enabled the
  // port.
  if (adm) {
    if (admin_)
      enableInterface();
    else
      disableInterface();
  }
}

void SpanningTreePort::setPortPriority() {
  uint16_t id = makePortId(priority_, portNumber_);
  // Asked while portId_ still holds the old id. A designated port renames its own record here, so
  // the comparison below is false for it.
  if (isDesignatedPort()) designatedPort_ = id;
  portId_ = id;
  // Another port of this bridge is designated on the same segment. If designatedPort_ is 0x8002
  // and this id drops from 0x8003 to 0x4003, this port takes over.
  if (designatedBridge_ == bridge_.bridgeId() && portId_ < designatedPort_) {
    becomeDesignatedPort();
    bridge_.portStateSelection();
  }
}

void SpanningTreePort::setPathCost() {
  pathCostSet_ = true;
  costChanged();
}

void SpanningTreePort::setPortFast() {
  if (portFast_) {
    if (bpduGuard_) {
      setBpduGuard();
    } else if (state_ == Listening || state_ == Learning) {
      // The delay is cut short, so its timer must not expire later on a port that already
      // forwards.
      forwardDelay_.stop();
      stpStateForwarding();
    }
  } else if (bpduGuard_ && state_ == ErrDisable) {
    enableInterface();
  }
}

void SpanningTreePort::setRootGuard() {
  if (!rootGuard_) {
    if (state_ == RootInconsistent) enableInterface();
    return;
  }
  if (bridge_.getRootPort() != this) return;  // takes effect with the next superior BPDU
  STP_RAISE(vif_, Evt::RootInconsistent, {uint32_t{bridge_.vlanId()}, vif_.stpName()});
  // The root was reached through this port, so the bridge first claims the root itself. These
  // fields go before becomeDesignatedPort, which in 802.1D copies the bridge's root and cost into
  // the port.
  bridge_.designatedRoot_ = bridge_.bridgeId_;
  bridge_.rootPathCost_ = 0;
  bridge_.rootPort_ = 0;
  makeRootInconsistent();
  becomeDesignatedPort();
  // The root's information is refused for as long as it would have been kept.
  messageAge_.start(bridge_.maxAge());
  bridge_.configurationUpdate();
  bridge_.portStateSelection();
  bridge_.takeRootRole();
}

void SpanningTreePort::setBpduGuard() {
  if (!bpduGuard_) {
    if (state_ == ErrDisable) enableInterface();
    return;
  }
  // Being the root port shows that BPDUs already arrive here, so the guard trips at once.
  if (portFast_ && bridge_.getRootPort() == this) {
    STP_RAISE(vif_, Evt::BpduGuard, {uint32_t{bridge_.vlanId()}, vif_.stpName()});
    disableInterface();
    // Set after the disable so that this state remains; clearing either flag later looks for
    // ErrDisable before it restarts the port.
    state_ = ErrDisable;
  }
}

}  // namespace stp
