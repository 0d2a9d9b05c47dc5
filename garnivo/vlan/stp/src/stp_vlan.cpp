// The spanning tree's seam to the VLAN process: the VLAN and VLAN interface
// as the bridge and ports see them, their events in the VLAN's event list.
#include "stp/stp_vlan.h"

#include <cstring>

#include "embmgt/embmgt_events.h"
#include "loadmod/dize.h"
#include "ose/wire.h"
#include "stp/bridge.h"
#include "stp/port.h"
#include "utils/sysalloc.h"

namespace stp {

namespace {

using ose::wire::get32;
using ose::wire::get8;
using ose::wire::put32;
using ose::wire::put8;

// The switch has no default, so a compiler can warn about an enumerator without a case. A value
// that matches none gives null, and raiseEvent then drops the event.
const EventRecord* recordOf(Evt e) {
  switch (e) {
    case Evt::IfTimerStart: return &vlan_evt_stp_if_timer_start;
    case Evt::TimerStart: return &vlan_evt_stp_timer_start;
    case Evt::IfTimerStop: return &vlan_evt_stp_if_timer_stop;
    case Evt::TimerStop: return &vlan_evt_stp_timer_stop;
    case Evt::NoResource: return &vlan_evt_stp_no_resource;
    case Evt::IfNoResource: return &vlan_evt_stp_if_no_resource;
    case Evt::TimerNoResource: return &vlan_evt_stp_timer_no_resource;
    case Evt::IfTimerNoResource: return &vlan_evt_stp_if_timer_no_resource;
    case Evt::CbpduNoSend: return &vlan_evt_stp_cbpdu_no_send;
    case Evt::TbpduNoSend: return &vlan_evt_stp_tbpdu_no_send;
    case Evt::SmfStpReplay: return &vlan_evt_smf_stp_replay;
    case Evt::Enabled: return &vlan_evt_stp_enabled;
    case Evt::Disabled: return &vlan_evt_stp_disabled;
    case Evt::Shutdown: return &vlan_evt_stp_shutdown;
    case Evt::Fwd: return &vlan_evt_stp_fwd;
    case Evt::PortBlock: return &vlan_evt_stp_port_block;
    case Evt::UpdateBridgeId: return &vlan_evt_stp_update_bridgeid;
    case Evt::Root: return &vlan_evt_stp_root;
    case Evt::NewRootPort: return &vlan_evt_stp_new_root_port;
    case Evt::RootPortChange: return &vlan_evt_stp_root_port_change;
    case Evt::TopChange: return &vlan_evt_stp_top_change;
    case Evt::BadMaxAge: return &vlan_evt_stp_bad_maxage;
    case Evt::BadHelloTime: return &vlan_evt_stp_bad_hello_time;
    case Evt::BadFwdDelay: return &vlan_evt_stp_bad_fwd_delay;
    case Evt::TopChangeAck: return &vlan_evt_stp_top_change_ack;
    case Evt::HelloTimerExpired: return &vlan_evt_stp_hello_timer_expired;
    case Evt::TcnTimerExpired: return &vlan_evt_stp_tcn_timer_expired;
    case Evt::TcTimerExpired: return &vlan_evt_stp_tc_timer_expired;
    case Evt::SmfStpPortReplay: return &vlan_evt_smf_stp_port_replay;
    case Evt::PortEnabled: return &vlan_evt_stp_port_enabled;
    case Evt::PortDisabled: return &vlan_evt_stp_port_disabled;
    case Evt::HoldTimerExpired: return &vlan_evt_stp_hold_timer_expired;
    case Evt::FwdDelayTimerExpired: return &vlan_evt_stp_fwd_delay_timer_expired;
    case Evt::MsgAgeTimerExpired: return &vlan_evt_stp_msg_age_timer_expired;
    case Evt::StateChange: return &vlan_evt_stp_state_change;
    case Evt::SendConfigBpdu: return &vlan_evt_stp_send_config_bpdu;
    case Evt::SendTcnBpdu: return &vlan_evt_stp_send_tcn_bpdu;
    case Evt::RcvRootId: return &vlan_evt_stp_rcv_config_bpdu_rootid;
    case Evt::RcvCost: return &vlan_evt_stp_rcv_config_bpdu_cost;
    case Evt::RcvBridgeId1: return &vlan_evt_stp_rcv_config_bpdu_bridgeid1;
    case Evt::RcvBridgeId2: return &vlan_evt_stp_rcv_config_bpdu_bridgeid2;
    case Evt::RcvPort: return &vlan_evt_stp_rcv_config_bpdu_port;
    case Evt::BetterBpdu: return &vlan_evt_stp_better_bpdu;
    case Evt::BetterRootBridge: return &vlan_evt_stp_better_root_bridge;
    case Evt::RcvTcnBpdu: return &vlan_evt_stp_rcv_tcn_bpdu;
    case Evt::BadProtId: return &vlan_evt_stp_bad_prot_id;
    case Evt::BadVer: return &vlan_evt_stp_bad_ver;
    case Evt::BadCbpduFlags: return &vlan_evt_stp_bad_cbpdu_flags;
    case Evt::BadBpduType: return &vlan_evt_stp_bad_bpdu_type;
    case Evt::RootInconsistent: return &vlan_evt_stp_root_inconsistent;
    case Evt::RootConsistent: return &vlan_evt_stp_root_consistent;
    case Evt::BpduGuard: return &vlan_evt_stp_bpdu_guard;
    case Evt::AddrFlush: return &vlan_evt_stp_addr_flush;
    case Evt::NewBridgeId: return &vlan_evt_stp_new_bridge_id;
    case Evt::LagLoopback: return &vlan_evt_stp_lag_loopback;
    case Evt::LagBadConfig: return &vlan_evt_stp_lag_bad_config;
    case Evt::InvalidPathCost: return &vlan_evt_stp_invalid_path_cost;
  }
  return nullptr;
}

// The event's arguments as the event list takes them: one word each, an
// identifier as its eight bytes.
void raiseEvent(Evt e, std::span<const Arg> args) {
  const EventRecord* rec = recordOf(e);
  if (!rec) return;
  // Room for two identifiers and one more word, 8 + 8 + 1. All 17 words go to genevent whatever
  // the event, so the unused ones are zero, and arguments beyond the limit are dropped.
  uintptr_t w[17] = {};
  size_t n = 0;
  for (const Arg& a : args) {
    if (a.kind == Arg::Value && n < 17) {
      w[n++] = a.value;
    } else if (a.kind == Arg::Text && n < 17) {
      // Text travels as a pointer in its word, with a null replaced by an empty string.
      w[n++] = reinterpret_cast<uintptr_t>(a.text ? a.text : "");
    } else if (a.kind == Arg::Id) {
      auto b = a.id->bytes();
      for (int i = 0; i < 8 && n < 17; ++i) w[n++] = b[i];
    }
  }
  genevent(rec, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11], w[12], w[13], w[14], w[15],
           w[16]);
}

// Stands between the VLAN and its bridge. The VLAN drives it through VlanBridgeStp, and those
// calls are passed on to the bridge; the bridge reaches back through VlanHost for the VLAN's id,
// state, events and signals. Management rows are optional, so each use of them is guarded.
class StpVlan final : public VlanBridgeStp, public VlanHost {
 public:
  // The bridge is built with a reference to this object, and vlan_ is declared ahead of it so that
  // it is already bound by then. The rows come last because they are given the finished bridge.
  StpVlan(Vlan& v, const StpRows* rows) : vlan_(v), bridge_(*this), make_(rows) {
    if (make_ && make_->bridge) rows_ = make_->bridge(v, bridge_);
  }
  ~StpVlan() override {
    // Members are destroyed after this body, so the rows go while the bridge they were given still
    // exists. A non-null rows_ implies a non-null make_.
    if (rows_) make_->destroyBridge(rows_);
  }
  // bridge_ was given this very object as its host, so a copy would hold a bridge tied to the
  // wrong one.
  StpVlan(const StpVlan&) = delete;
  StpVlan& operator=(const StpVlan&) = delete;
  SpanningTreeBridge& bridge() { return bridge_; }
  const StpRows* rows() const { return make_; }

  void enable() override { bridge_.enable(); }
  void disable() override { bridge_.disable(); }
  void shutdown() override { bridge_.shutdown(); }
  void timerExpired(uint8_t type) override { bridge_.timerExpired(type); }
  int smfInited(LCM_smfInited* m) override {
    if (rows_) rows_->smfInited(m);
    return 0;
  }
  void removeCfg() override {
    if (rows_) rows_->removeCfg();
  }

  // The same key is written into each timer signal of this owner.
  uint32_t stpKey() const override { return vlan_.ifIndex; }
  // A negative level would turn into a huge unsigned number, so it counts as 0.
  unsigned stpLogLevel() const override { return vlan_.logLevel < 0 ? 0 : static_cast<unsigned>(vlan_.logLevel); }
  void stpEvent(Evt e, std::span<const Arg> args) override { raiseEvent(e, args); }
  ose::SIGNAL* stpAllocTimer(ose::OSBUFSIZE size, ose::SIGSELECT no) override { return ::nalloc(size, no); }
  uint16_t stpVlanId() const override { return vlan_.vlanId(); }
  bool stpVlanUp() const override { return vlan_.state == LS_UP; }
  void stpTrap(Trap t) override { genevent(t == Trap::NewRoot ? &rfc_trap_new_root : &rfc_trap_topology_change); }
  void stpFlush() override { vlan_.vlan_flushAddrs(); }
  void stpHalBridge(bool add) override {
    // Without an initialised HAL nothing is sent, neither for an add nor for a remove.
    if (!vlan_.halInited) return;
    // l_halWait supplies the HAL process and the signal and flag for its death. The lambda holds
    // add by reference, so it has to run before this method returns.
    vlan_.l_halWait([&](ose::PROCESS hal, ose::SIGSELECT diedSig, bool* died) {
      return add ? halapi_bridge_add_req(vlan_.vRouter, vlan_.ifIndex, hal, diedSig, died)
                 : halapi_bridge_remove_req(vlan_.vRouter, vlan_.ifIndex, hal, diedSig, died);
    });
  }

 private:
  Vlan& vlan_;
  SpanningTreeBridge bridge_;
  const StpRows* make_;
  BridgeRows* rows_ = nullptr;
};

// The counterpart of StpVlan for one VLAN interface: VlanPortStp brings in link reports, packets
// and timer expiries, and IfHost gives the port its interface facts, transmission and HAL
// programming. Unlike the bridge's rows, the port's are made in initMgt and not in the
// constructor.
class StpVlanIf final : public VlanPortStp, public IfHost {
 public:
  StpVlanIf(VlanDnlink& d, SpanningTreeBridge& b, const StpRows* rows) : d_(d), port_(*this, b), make_(rows) {}
  ~StpVlanIf() override {
    if (rows_) make_->destroyPort(rows_);
  }
  StpVlanIf(const StpVlanIf&) = delete;
  StpVlanIf& operator=(const StpVlanIf&) = delete;
  SpanningTreePort& port() { return port_; }

  // Without the spanning-tree tables the port runs on its defaults, its path
  // cost following the link.
  void initMgt() override {
    // Rows already made are kept, so a repeated call does not create a second set.
    if (!rows_ && make_ && make_->port) rows_ = make_->port(d_, port_);
    if (!rows_) port_.useDefaults();
  }
  int smfInited(LCM_smfInited* m) override {
    if (rows_) rows_->smfInited(m);
    return 0;
  }
  void interfaceChanged() override { port_.interfaceChanged(); }
  void registered() override { port_.reprogram(); }
  void disableInterface() override { port_.disableInterface(); }
  void rxLinkState(LCM_linkState* m) override {
    // A message too short to hold the fields read below is ignored.
    if (ose::sigsize(&m) < lcm::linkState::kSize) return;
    bool up = get32(m, lcm::linkState::kState) == LS_UP;
    // The port decides whether the report moves its cost, so the value is compared before and
    // after; the rows hear of it only when it differs.
    uint32_t cost = port_.pathCost();
    // A non-zero duplex byte is passed on as half duplex.
    port_.linkState(up, get32(m, lcm::linkState::kSpeed), get8(m, lcm::linkState::kDuplex) != 0,
                    ose::bytes(m) + lcm::linkState::kMac);
    if (rows_ && port_.pathCost() != cost) rows_->pathCostChanged();
  }
  // Every packet the interface accepts is a frame for the spanning tree, freed here.
  int rxPdu(PduSig* p) override {
    uint32_t size = ose::sigsize(&p), end = get32(p, lcm::pdu::kEnd);
    uint32_t net = get8(p, lcm::pdu::kHeadroom), link = get8(p, kLinkLen);
    // The tests run in this order so that net - link can't go below zero and the frame ends inside
    // the signal. With net 32, link 18 and end 70, the frame starts at 14 and is 56 bytes long. A
    // packet that fails is freed unread.
    if (link <= net && net <= end && end <= size - lcm::pdu::kData)
      port_.rxFrame(ose::bytes(p) + lcm::pdu::kData + (net - link), end - (net - link));
    ose::free_buf(&p);
    return 1;
  }
  void timerExpired(uint8_t type) override { port_.timerExpired(type); }
  void removeCfg() override {
    if (rows_) rows_->removeCfg();
  }

  uint32_t stpKey() const override { return d_.lif_ifIndex; }
  unsigned stpLogLevel() const override { return d_.lif_logLevel < 0 ? 0 : static_cast<unsigned>(d_.lif_logLevel); }
  void stpEvent(Evt e, std::span<const Arg> args) override { raiseEvent(e, args); }
  ose::SIGNAL* stpAllocTimer(ose::OSBUFSIZE size, ose::SIGSELECT no) override { return ::nalloc(size, no); }
  // Only the low 12 bits are kept: 0x1005 becomes 0x005.
  uint16_t stpIfId() const override { return static_cast<uint16_t>(d_.lif_id & 0x0FFF); }
  const uint8_t* stpMac() const override { return d_.lif_mac; }
  bool stpTagged() const override { return d_.tagging != 0; }
  bool stpIfUp() const override { return d_.lif_state == LS_UP; }
  bool stpOnLag() const override { return d_.onLag(); }
  bool stpRegistered() const override { return d_.halAdded != 0; }
  const char* stpName() const override { return d_.lif_remName ? d_.lif_remName : ""; }
  uint32_t stpLowerIfIndex() const override { return d_.port(); }
  // The frame arrives with its link header in front, so len must be at least that header's length.
  // False covers both a failed allocation and a refused send.
  bool stpTransmit(const uint8_t* frame, size_t len) override {
    // Chosen by the same tagging field that stpTagged reports, so the length split off here
    // matches the header the port is told to use.
    uint16_t link = d_.tagging ? bpdu::kTaggedHeader : bpdu::kUntaggedHeader;
    PduSig* p = d_.lif_allocPdu(static_cast<uint16_t>(len - link), link);
    if (!p) return false;
    // rxPdu reads this same byte to find where a frame's link header begins.
    put8(p, kLinkLen, static_cast<uint8_t>(link));
    memcpy(ose::bytes(p) + lcm::pdu::kData, frame, len);
    // A successful send passes the packet on; a refused one is still ours and is freed below.
    if (d_.lif_txPdu(p)) return true;
    ose::free_buf(&p);
    return false;
  }
  void stpProgram(bool learn, bool forward) override {
    // newPort creates a port only for an interface that has a VLAN, which is why the pointer is
    // not tested.
    Vlan& v = *d_.vlan;
    if (!v.halInited || !d_.port()) return;
    // The HAL gets the port index with its low 16 bits cleared: 0x00031234 becomes 0x00030000.
    halapi_vlan_set_if_req(v.ifIndex, d_.port() & 0xFFFF0000u, learn, forward, v.halPid);
  }

 private:
  static constexpr size_t kLinkLen = 30;  // the packet's link-header length
  VlanDnlink& d_;
  // Holds a reference to this object as its host, which is why the class can't be copied.
  SpanningTreePort port_;
  const StpRows* make_;
  PortRows* rows_ = nullptr;
};

// Creates the adapters and gives each one the same rows pointer, which may be null. What sys::make
// builds here has to come back through destroy.
class Factory final : public VlanStpFactory {
 public:
  explicit Factory(const StpRows* rows) : rows_(rows) {}
  VlanBridgeStp* newBridge(Vlan& v) override { return sys::make<StpVlan>(v, rows_); }
  VlanPortStp* newPort(VlanDnlink& d) override {
    // A port needs its VLAN's bridge, so the bridge has to be created first; otherwise the result
    // is null. The cast relies on that bridge having come from this kind of factory.
    auto* b = d.vlan && d.vlan->bridge ? static_cast<StpVlan*>(d.vlan->bridge) : nullptr;
    return b ? sys::make<StpVlanIf>(d, b->bridge(), rows_) : nullptr;
  }
  // Cast back to the concrete type, so that sys::destroy works on the type that sys::make created.
  void destroy(VlanBridgeStp* b) override { sys::destroy(static_cast<StpVlan*>(b)); }
  void destroy(VlanPortStp* p) override { sys::destroy(static_cast<StpVlanIf*>(p)); }

 private:
  const StpRows* rows_;
};

// Guards the casts in bridgeOf and portOf: only when the VLAN's factory is this class are its
// bridge and port objects of the types defined here. A null factory gives false.
bool ours(const VlanStpFactory* f) { return dynamic_cast<const Factory*>(f) != nullptr; }

}  // namespace

// Stateless but for the rows, which a module names once.
VlanStpFactory* vlanStpFactory(const StpRows* rows) {
  // Both statics are built during the first call, so withRows keeps the pointer passed then. The
  // rows must therefore come with the first call; a different pointer later changes nothing.
  static Factory plain{nullptr};
  static Factory withRows{rows};
  return rows ? &withRows : &plain;
}

// Null when the VLAN has no bridge or its spanning tree comes from another kind of factory, so
// callers must test the result.
SpanningTreeBridge* bridgeOf(const Vlan& v) {
  return v.bridge && ours(v.owner.stp) ? &static_cast<StpVlan*>(v.bridge)->bridge() : nullptr;
}
SpanningTreePort* portOf(const VlanDnlink& d) {
  // The VLAN is tested before its owner is read, since the factory is known only through it.
  return d.stpPort && d.vlan && ours(d.vlan->owner.stp) ? &static_cast<StpVlanIf*>(d.stpPort)->port() : nullptr;
}

}  // namespace stp
