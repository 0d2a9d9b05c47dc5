// A spanning-tree port: the per-port elements of procedure, the port state
// machine, BPDUs sent and received, and the guards.
#include "stp/port.h"

#include <array>

#include "ose/wire.h"

namespace stp {

// Priority goes in the high byte and the low eight bits of the number in the low byte: priority
// 128 and number 5 give 0x8005. A lower priority therefore wins before the number is looked at.
uint16_t makePortId(uint32_t priority, uint16_t number) {
  return static_cast<uint16_t>(((priority & 0xFF) << 8) | (number & 0xFF));
}

SpanningTreePort::SpanningTreePort(IfHost& vif, SpanningTreeBridge& bridge)
    : vif_(vif),
      bridge_(bridge),
      hold_(bridge.holdTime(), Hold, vif, false),
      messageAge_(bridge.maxAge(), MessageAge, vif, true),
      forwardDelay_(bridge.forwardDelay(), ForwardDelay, vif, false) {
  portNumber_ = vif.stpIfId() & 0x0FFF;
  portId_ = makePortId(priority_, portNumber_);
  designatedPort_ = portId_;
  // Must come before the two reads below: the first port may give the bridge its MAC, and the port
  // then starts with the finished identifier.
  bridge_.updateBridgeId(vif.stpMac());
  designatedRoot_ = bridge_.designatedRoot();
  designatedBridge_ = bridge_.bridgeId();
  bridge_.attach(this);
}

SpanningTreePort::~SpanningTreePort() {
  // Done before detach, as the bridge still walks its list and passes over this port by its MAC.
  if (bridge_.bridgeId().macEquals(vif_.stpMac())) bridge_.recalculateBridgeId();
  bridge_.detach(this);
}

// The role is derived and not stored: a port is designated while the best information it holds is
// its own. Whoever changes the bridge or port identifier has to update these copies as well.
bool SpanningTreePort::isDesignatedPort() const {
  return designatedBridge_ == bridge_.bridgeId() && designatedPort_ == portId_;
}

const char* SpanningTreePort::role() const {
  if (state_ == Disabled || state_ == ErrDisable) return "disabled";
  if (bridge_.rootPortNumber() && bridge_.rootPortNumber() == portNumber_) return "root";
  if (isDesignatedPort()) return "designated";
  return "alternate";
}

// ---- state machine --------------------------------------------------------------

void SpanningTreePort::setPortState(uint32_t s) {
  // Counts a normal arrival from Learning and a fast port's direct jump. A port set forwarding
  // because the protocol is off is not counted, unless it is a fast port or was learning.
  if (s == Forwarding && (state_ == Learning || (portFast_ && state_ != Forwarding))) ++forwardTransitions_;
  if (s == state_) return;
  STP_RAISE(vif_, Evt::StateChange, {vif_.stpName(), portStateName(state_), portStateName(s)});
  state_ = s;
  // The first argument switches address learning and the second forwarding, so Learning gives true
  // and false. The other states switch both off, and only while the interface is registered.
  if (s == Forwarding)
    vif_.stpProgram(true, true);
  else if (s == Learning)
    vif_.stpProgram(true, false);
  else if (vif_.stpRegistered())
    vif_.stpProgram(false, false);
}

// Overwrites what a neighbour said with the bridge's current root and cost, so after a new
// election it must run once rootSelection is done.
void SpanningTreePort::becomeDesignatedPort() {
  designatedRoot_ = bridge_.designatedRoot();
  designatedCost_ = bridge_.rootPathCost();
  designate(bridge_.bridgeId(), portId_);
}

void SpanningTreePort::designate(const BridgeId& bridge, uint16_t port) {
  // The periodic BPDU that repeats the known sender ends here and leaves the cached list of
  // designated ports valid.
  if (designatedBridge_ == bridge && designatedPort_ == port) return;
  designatedBridge_ = bridge;
  designatedPort_ = port;
  bridge_.designationChanged();
}

void SpanningTreePort::makeForwarding() {
  // A port already listening, learning or forwarding goes on undisturbed, so repeated selections
  // do not restart its forward delay, and a disabled one stays disabled.
  if (state_ != Blocking) return;
  bool root = bridge_.rootPortNumber() && bridge_.rootPortNumber() == portNumber_;
  STP_RAISE(vif_, Evt::Fwd, {root ? "root" : "designated", uint32_t{portNumber_}, vif_.stpName()});
  if (portFast_) {
    stpStateForwarding();
    return;
  }
  setPortState(Listening);
  forwardDelay_.start(bridge_.forwardDelay());
}

void SpanningTreePort::makeBlocking() {
  if (!admin_ || state_ == Blocking) return;
  // Only a port that was learning or forwarding can have addresses pointing to it, so blocking a
  // listening port is no topology change.
  if (state_ == Forwarding || state_ == Learning) {
    bridge_.topologyChangeDetection();
    bridge_.vlan().stpTrap(Trap::TopologyChange);
  }
  setPortState(Blocking);
  forwardDelay_.stop();
}

void SpanningTreePort::makeRootInconsistent() {
  if (!admin_ || state_ == RootInconsistent) return;
  setPortState(RootInconsistent);
  forwardDelay_.stop();
}

void SpanningTreePort::stpStateForwarding() {
  if (state_ != Forwarding) bridge_.vlan().stpTrap(Trap::TopologyChange);
  setPortState(Forwarding);
  // The new path matters to the rest of the network only if the bridge serves some segment, so
  // without a designated port no change is reported.
  if (bridge_.designatedForSomePort()) bridge_.topologyChangeDetection();
}

void SpanningTreePort::initializePort() {
  // The first configuration BPDU after this decides again which sender lagRefuses accepts.
  if (vif_.stpOnLag()) {
    firstSender_.clear();
    firstSenderPort_ = 0;
    lagCheck_ = true;
  }
  // The port starts as designated but blocking; the caller's portStateSelection then moves it on.
  becomeDesignatedPort();
  setPortState(Blocking);
  tcAck_ = false;
  configPending_ = false;
  messageAge_.stop();
  forwardDelay_.stop();
  // No hold is left over, so the first BPDU can go at once.
  hold_.stop();
}

void SpanningTreePort::enableInterface() {
  bool up = vif_.stpIfUp();
  if (up && bridge_.adminState() == 1 && admin_) {
    STP_RAISE(vif_, Evt::PortEnabled, {vif_.stpName()});
    initializePort();
    bridge_.portStateSelection();
  } else if (up && bridge_.adminState() != 1) {
    // Without spanning tree a live port forwards, whatever its own admin setting.
    setPortState(Forwarding);
  } else if (up) {
    // Taken out of spanning tree by management: disabled whatever comes.
    if (state_ != Disabled) disableInterface();
  } else {
    disableInterface();
  }
}

void SpanningTreePort::interfaceChanged() {
  // Live means that the link is up and that either the port takes part or the bridge runs no
  // spanning tree. Since only a switch between live and Disabled acts, an err-disabled port is not
  // freed by a repeated link-up, but losing the link takes it to Disabled.
  bool live = vif_.stpIfUp() && (admin_ || bridge_.adminState() != 1);
  if (live && state_ == Disabled)
    enableInterface();
  else if (!live && state_ != Disabled)
    disableInterface();
}

// Writes the current state to the interface again, which setPortState would skip because the state
// is unchanged.
void SpanningTreePort::reprogram() {
  if (state_ == Forwarding)
    vif_.stpProgram(true, true);
  else if (state_ == Learning)
    vif_.stpProgram(true, false);
  else
    vif_.stpProgram(false, false);
}

void SpanningTreePort::disableInterface() {
  STP_RAISE(vif_, Evt::PortDisabled, {vif_.stpName()});
  // Remembered because losing this port may cost the bridge its path to the root.
  bool wasRoot = bridge_.isRootBridge();
  becomeDesignatedPort();
  setPortState(Disabled);
  tcAck_ = false;
  // With nothing pending, a hold timer that still runs sends nothing when it expires.
  configPending_ = false;
  messageAge_.stop();
  forwardDelay_.stop();
  // The port now holds only the bridge's own information, so the election looks for another root
  // port, and without one the bridge becomes root itself.
  bridge_.configurationUpdate();
  bridge_.portStateSelection();
  if (bridge_.isRootBridge() && !wasRoot) bridge_.takeRootRole();
}

void SpanningTreePort::forwardForDisabledBridge() {
  if (bridge_.adminState() == 0 && vif_.stpIfUp()) setPortState(Forwarding);
}

// ---- BPDUs sent -------------------------------------------------------------------

int SpanningTreePort::sendConfBpdu() {
  // Without a signal to wait with, the hold timer is idle and the BPDU goes
  // now, as after a hold start that found none.
  if (hold_.isActive() && hold_.wait()) {
    // Only the wish to send is kept. The BPDU is built when the hold ends, from the values of that
    // moment, so several requests within one hold result in a single BPDU. The result 0 thus means
    // sent or waiting.
    configPending_ = true;
    return 0;
  }
  bpdu::Config c;
  c.flags = static_cast<uint8_t>((bridge_.topologyChange() ? bpdu::kFlagTc : 0) | (tcAck_ ? bpdu::kFlagTcAck : 0));
  c.root = bridge_.designatedRoot();
  c.cost = bridge_.rootPathCost();
  c.bridge = bridge_.bridgeId();
  c.port = portId_;
  if (!bridge_.isRootBridge()) {
    SpanningTreePort* root = bridge_.getRootPort();
    if (!root) return 1;
    // Passes on the age of the root's information plus one second for this hop, in units of 1/256
    // second. If it arrived with age 1 two seconds ago, value() is 3 and 4 * 256 = 1024 is sent.
    c.messageAge = static_cast<uint16_t>((root->messageAge_.value() + 1) * 256);
  }
  c.maxAge = static_cast<uint16_t>(bridge_.maxAge() * 256);
  c.hello = static_cast<uint16_t>(bridge_.helloTime() * 256);
  c.forwardDelay = static_cast<uint16_t>(bridge_.forwardDelay() * 256);
  // Information that has reached its max age is not passed on: with a max age of 20 and a root
  // port value of 19, 20 * 256 equals the limit and nothing goes out.
  if (c.messageAge >= c.maxAge) return 1;
  // Cleared only after both refusals above, so an acknowledgement that could not go out waits for
  // the next BPDU.
  tcAck_ = false;
  STP_RAISE(vif_, Evt::SendConfigBpdu, {vif_.stpName(), c.root});
  std::array<uint8_t, bpdu::kFrameLen> frame;
  bpdu::encodeConfig(frame.data(), vif_.stpMac(), vif_.stpTagged(), bridge_.vlanId(), c);
  if (!vif_.stpTransmit(frame.data(), frame.size())) return 1;
  configPending_ = false;
  // The hold's expiry only sends a BPDU that waits for it: unless its events
  // are wanted, the time-out server is asked when one comes to wait, not
  // after every BPDU (a round trip that cost a third of each hello).
  if (wanted(vif_, Evt::HoldTimerExpired) || wanted(vif_, Evt::IfTimerStop))
    hold_.start(bridge_.holdTime());
  else
    hold_.startDeferred(bridge_.holdTime());
  return 0;
}

// Returns 0 when the frame was accepted for sending and 1 otherwise. The hold timer does not
// apply; the bridge's tcn timer spaces the repeats.
int SpanningTreePort::sendTcnBpdu() {
  STP_RAISE(vif_, Evt::SendTcnBpdu, {vif_.stpName()});
  std::array<uint8_t, bpdu::kFrameLen> frame;
  bpdu::encodeTcn(frame.data(), vif_.stpMac(), vif_.stpTagged(), bridge_.vlanId());
  return vif_.stpTransmit(frame.data(), frame.size()) ? 0 : 1;
}

void SpanningTreePort::replyConfBpdu() {
  if (!silent() && sendConfBpdu()) STP_RAISE(vif_, Evt::CbpduNoSend, {vif_.stpName()});
}

// ---- BPDUs received ---------------------------------------------------------------

void SpanningTreePort::rxFrame(const uint8_t* frame, size_t len) {
  // A bridge that runs no spanning tree must not let a peer block its ports,
  // and a port whose link is down hears nothing.
  if (bridge_.adminState() != 1 || state_ == Disabled) return;
  bpdu::Parsed p = bpdu::parse(frame, len);
  switch (p.kind) {
    case bpdu::Kind::Short: return;
    case bpdu::Kind::BadProtocol: STP_RAISE(vif_, Evt::BadProtId, {vif_.stpName(), uint32_t{p.protocol}}); return;
    case bpdu::Kind::BadVersion: STP_RAISE(vif_, Evt::BadVer, {vif_.stpName(), uint32_t{p.version}}); return;
    default: break;
  }
  // Checked after protocol and version but before the type, so a BPDU of unknown type or one cut
  // short also trips the guard.
  if (portFast_ && bpduGuard_) {
    bpduGuardHit(p);
    return;
  }
  switch (p.kind) {
    case bpdu::Kind::Config:
      // Information as old as its max age is no information: recorded, it
      // would expire at once and set off a topology change each time.
      if ((p.config.messageAge >> 8) < (p.config.maxAge >> 8)) receiveConfBpdu(p.config);
      break;
    case bpdu::Kind::Tcn: receiveTcnBpdu(); break;
    case bpdu::Kind::BadFlags: STP_RAISE(vif_, Evt::BadCbpduFlags, {vif_.stpName(), uint32_t{p.config.flags}}); break;
    case bpdu::Kind::BadType: STP_RAISE(vif_, Evt::BadBpduType, {vif_.stpName(), uint32_t{p.type}}); break;
    default: break;  // a configuration BPDU cut short
  }
}

void SpanningTreePort::bpduGuardHit(const bpdu::Parsed& p) {
  if (state_ != ErrDisable) {
    disableInterface();
    STP_RAISE(vif_, Evt::BpduGuard, {uint32_t{bridge_.vlanId()}, vif_.stpName()});
    // Set directly after disableInterface, which has already stopped the traffic and given up the
    // role. Unlike Disabled, this state lets rxFrame go on listening, so every further BPDU renews
    // the wait.
    state_ = ErrDisable;
  } else {
    messageAge_.stop();
  }
  // The port stays err-disabled until it has heard nothing for a max age:
  // the sender's own when its configuration BPDU carries one, else ours.
  if (p.agesHeld)
    messageAge_.start(keptFor(p.config.maxAge), p.config.messageAge >> 8);
  else
    messageAge_.start(bridge_.bridgeMaxAge());
}

// On a link aggregation all configuration BPDUs should come from one sender, the first one heard
// since initializePort. If that is this very port the link loops back, and if a later one differs
// the members lead to different partners. Returning true makes receiveConfBpdu ignore the BPDU.
bool SpanningTreePort::lagRefuses(const bpdu::Config& c) {
  if (firstSender_.unset()) {
    firstSender_ = c.bridge;
    firstSenderPort_ = static_cast<uint8_t>(c.port);
  }
  Evt e;
  if (firstSender_ == bridge_.bridgeId() && firstSenderPort_ == (portNumber_ & 0xFF))
    e = Evt::LagLoopback;
  else if (c.bridge != firstSender_ || static_cast<uint8_t>(c.port) != firstSenderPort_)
    e = Evt::LagBadConfig;
  else
    return false;
  // The event comes only when the port leaves its state, not with each refused BPDU.
  if (state_ != Blocking) {
    STP_RAISE(vif_, e, {vif_.stpName()});
    makeBlocking();
  }
  return true;
}

// Compares root, cost, bridge and port in that order, the lower value being better and the first
// difference deciding. Equal information also counts as superseding, which keeps the port's
// information young.
bool SpanningTreePort::supersedes(const bpdu::Config& c) {
  const BridgeId& own = bridge_.bridgeId();
  STP_RAISE(vif_, Evt::RcvRootId, {vif_.stpName(), c.root, designatedRoot_});
  int r = c.root.cmp(designatedRoot_);
  if (r != 0) return r < 0;
  STP_RAISE(vif_, Evt::RcvCost, {vif_.stpName(), c.cost, designatedCost_});
  if (c.cost != designatedCost_) return c.cost < designatedCost_;
  STP_RAISE(vif_, Evt::RcvBridgeId1, {vif_.stpName(), c.bridge, designatedBridge_});
  int b = c.bridge.cmp(designatedBridge_);
  if (b != 0) return b < 0;
  STP_RAISE(vif_, Evt::RcvBridgeId2, {vif_.stpName(), c.bridge, own});
  STP_RAISE(vif_, Evt::RcvPort,
        {vif_.stpName(), uint32_t{c.port} >> 8, uint32_t{c.port & 0xFFu}, uint32_t{designatedPort_} >> 8,
         uint32_t{designatedPort_ & 0xFFu}});
  // The sender here is the designated bridge already recorded. Another bridge may repeat itself
  // from any of its ports. When the bridge hears itself, the lower port wins: a port 0x8002 gives
  // way to 0x8001 but not to 0x8003.
  return c.bridge != own || c.port <= designatedPort_;
}

// The sender's max age in whole seconds if it lies between 6 and 40, else the bridge's own: 0x1400
// gives 20, while 0x2900 would be 41 and is not used.
uint32_t SpanningTreePort::keptFor(uint16_t maxAge) const {
  uint32_t m = maxAge >> 8;
  return m >= 6 && m <= 40 ? m : bridge_.maxAge();
}

void SpanningTreePort::recordConfigInformation(const bpdu::Config& c) {
  designatedRoot_ = c.root;
  designatedCost_ = c.cost;
  designate(c.bridge, c.port);
  // The age already spent counts: a max age of 20 with a message age of 3 expires in 17 seconds,
  // and value() starts at 3.
  messageAge_.start(keptFor(c.maxAge), c.messageAge >> 8);
}

void SpanningTreePort::receiveConfBpdu(const bpdu::Config& c) {
  // Needed further down to notice that this BPDU took the root role away.
  bool wasRoot = bridge_.isRootBridge();
  if (!admin_) return;
  if (lagCheck_ && lagRefuses(c)) return;
  if (supersedes(c)) {
    if (rootGuard_) {
      if (state_ != RootInconsistent) {
        STP_RAISE(vif_, Evt::RootInconsistent, {uint32_t{bridge_.vlanId()}, vif_.stpName()});
        makeRootInconsistent();
      }
      // The refused information is not recorded, so the port keeps its own designation. The timer
      // alone holds it inconsistent, and each superior BPDU renews it.
      messageAge_.start(keptFor(c.maxAge), c.messageAge >> 8);
      return;
    }
    STP_RAISE(vif_, Evt::BetterBpdu, {vif_.stpName()});
    // The same information again (the root's every hello time) only keeps it
    // young: the selections it set off the first time would end as they are.
    bool same = c.root == designatedRoot_ && c.cost == designatedCost_ && c.bridge == designatedBridge_ &&
                c.port == designatedPort_;
    recordConfigInformation(c);
    if (!same) {
      bridge_.configurationUpdate();
      bridge_.portStateSelection();
    }
    if (wasRoot && !bridge_.isRootBridge()) {
      STP_RAISE(vif_, Evt::BetterRootBridge, {vif_.stpName()});
      // A bridge that is no longer root sends its BPDUs when one arrives on the root port, not by
      // its own clock.
      bridge_.hello_.stop();
      // A change still in progress is handed over: the root's period ends, and the new root is
      // notified until it acknowledges.
      if (bridge_.tcDetected_) {
        bridge_.topChange_.stop();
        if (!silent() && sendTcnBpdu()) STP_RAISE(bridge_.vlan(), Evt::TbpduNoSend, {});
        bridge_.tcn_.start(bridge_.bridgeHelloTime());
      }
    }
    if (bridge_.getRootPort() == this) {
      // The times are taken over before the BPDUs are sent, so the ones passed on carry the root's
      // values.
      bridge_.recordConfigTimeoutValues(c);
      bridge_.configBPDUgeneration();
      if (c.flags & bpdu::kFlagTcAck) bridge_.topologyChangeAcknowledged();
    }
    return;
  }
  if (state_ == RootInconsistent) {
    STP_RAISE(vif_, Evt::RootConsistent, {uint32_t{bridge_.vlanId()}, vif_.stpName()});
    // The neighbour no longer claims to be better, so the port returns to Blocking, from where the
    // selection can start it towards forwarding.
    state_ = Blocking;
    messageAge_.stop();
    bridge_.portStateSelection();
  }
  // A neighbour with worse information is answered with the better one, so that it gives way.
  if (isDesignatedPort()) replyConfBpdu();
}

void SpanningTreePort::receiveTcnBpdu() {
  STP_RAISE(vif_, Evt::RcvTcnBpdu, {vif_.stpName()});
  if (!admin_ || !isDesignatedPort()) return;
  bridge_.topologyChangeDetection();
  // Set before the reply so that the flag goes with it; if the hold delays the BPDU, the
  // acknowledgement waits too.
  tcAck_ = true;
  replyConfBpdu();
}

// ---- timers -------------------------------------------------------------------------

void SpanningTreePort::timerExpired(uint8_t type) {
  SpanningTreeTimer* t = type == Hold ? &hold_ : type == ForwardDelay ? &forwardDelay_
                               : type == MessageAge ? &messageAge_ : nullptr;
  if (!t || !t->expired()) return;
  switch (type) {
    case Hold: holdTimerExpired(); break;
    case ForwardDelay: forwardDelayTimerExpired(); break;
    case MessageAge: messageAgeTimerExpired(); break;
    default: break;
  }
}

void SpanningTreePort::holdTimerExpired() {
  // Stopped first, as an active hold would make sendConfBpdu put the BPDU off again.
  hold_.stop();
  STP_RAISE(vif_, Evt::HoldTimerExpired, {vif_.stpName()});
  if (configPending_) replyConfBpdu();
}

void SpanningTreePort::forwardDelayTimerExpired() {
  forwardDelay_.stop();
  STP_RAISE(vif_, Evt::FwdDelayTimerExpired, {vif_.stpName()});
  if (state_ == Listening) {
    setPortState(Learning);
    // The delay runs twice, once listening and once learning, so with 15 seconds a port forwards
    // after 30.
    forwardDelay_.start(bridge_.forwardDelay());
  } else if (state_ == Learning) {
    stpStateForwarding();
  }
}

void SpanningTreePort::messageAgeTimerExpired() {
  messageAge_.stop();
  // For a guarded port the expiry means that the offending BPDUs have ceased. It goes back to
  // Blocking, since the selection below would leave an err-disabled port alone.
  if (state_ == RootInconsistent) {
    STP_RAISE(vif_, Evt::RootConsistent, {uint32_t{bridge_.vlanId()}, vif_.stpName()});
    state_ = Blocking;
  } else if (state_ == ErrDisable) {
    state_ = Blocking;
  }
  STP_RAISE(vif_, Evt::MsgAgeTimerExpired, {vif_.stpName()});
  bool wasRoot = bridge_.isRootBridge();
  // The neighbour has been silent too long, so its information is replaced by the bridge's own
  // before the election. If this was the last way to the root, the bridge takes the role itself.
  becomeDesignatedPort();
  bridge_.configurationUpdate();
  bridge_.portStateSelection();
  if (bridge_.isRootBridge() && !wasRoot) bridge_.takeRootRole();
}

}  // namespace stp
