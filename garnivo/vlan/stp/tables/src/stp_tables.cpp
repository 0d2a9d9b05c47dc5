// The spanning-tree tables: each object serves the one row of its VLAN or
// VLAN interface, turns requests into calls on the bridge or port and keeps
// the relations between the bridge's timers and between port-fast and BPDU
// guard; and the rows' registration and replay for the bridge and port.
#include "stp/stp_tables.h"

#include <new>
#include <optional>
#include <vector>

#include "ose/wire.h"
#include "stp/bridge.h"
#include "stp/port.h"
#include "utils/dbgprintf.h"

namespace {

using stp::BridgeConfig;
using stp::PortConfig;
using stp::SpanningTreeBridge;
using stp::SpanningTreePort;

// Answers null for a null VLAN, one whose ifIndex is not of type LT_VLAN or one without a bridge,
// and the tables turn that null into SMF_NO_SUCH_ROW. The type is tested before the bridge is
// looked up.
SpanningTreeBridge* bridgeOf(Vlan* v) { return v && lii_type(v->ifIndex) == LT_VLAN ? stp::bridgeOf(*v) : nullptr; }
SpanningTreePort* portOf(VlanDnlink* d) { return d ? stp::portOf(*d) : nullptr; }

// The key of an interface's rows: the port or group it is connected to, or was last.
LayerIfIndex portKey(const VlanDnlink& d) { return d.port() ? d.port() : d.lif_remIf & 0xFFFF0000; }

std::vector<unsigned char> idBytes(const stp::BridgeId& id) {
  auto b = id.bytes();
  return {b.begin(), b.end()};
}

// Keeps a field the request left out apart from one it set to 0. A request holding just BPDU guard
// 0 gives bpduGuard 0 and leaves portFast empty, so the check and the port can tell a change from
// silence.
template <class T>
std::optional<uint32_t> field(const T& t, unsigned f, uint32_t value) {
  return t.isPresent(f) ? std::optional<uint32_t>(value) : std::nullopt;
}

// A walk's request that has not yet passed the row of these keys.
bool before(const em_Table& t, unsigned vlanField, uint32_t vlanAsked, uint32_t vlanOwn, int nKeys = 1,
            uint32_t portAsked = 0, uint32_t portOwn = 0) {
  // No VLAN key means the walk is at its start, so any row still lies ahead.
  if (!t.isPresent(vlanField)) return true;
  // With different VLANs the port plays no part: asked VLAN 0 has VLAN 10's rows ahead of it,
  // asked VLAN 20 has passed them.
  if (vlanAsked != vlanOwn) return vlanAsked < vlanOwn;
  // Equal keys count as passed, or the walk would get the same row again. In VLAN 10 a one-key row
  // is therefore done, while a walk at port 5 still has port 6 ahead. The port's field number must
  // directly follow the VLAN's.
  return nKeys == 2 && (!t.isPresent(vlanField + 1) || portAsked < portOwn);
}

}  // namespace

// ---- VLANStpOper ---------------------------------------------------------------------------------

smf_err VLANStpOperTable::fill() {
  SpanningTreeBridge* b = bridgeOf(vlan_);
  if (!b) return SMF_NO_SUCH_ROW;
  // One copy of the operational values feeds the whole row.
  const stp::BridgeOper o = b->oper();
  vlanId = b->vlanId();
  timesincetopologychange = o.timeSinceTopologyChange;
  topchanges = o.topChanges;
  designatedroot = idBytes(o.designatedRoot);
  rootcost = o.rootCost;
  rootport = static_cast<int>(o.rootPort);
  maxage = o.maxAge;
  hellotime = o.helloTime;
  holdtime = o.holdTime;
  forwarddelay = o.forwardDelay;
  // Marks the whole range of field numbers present, so a field added between these two must also
  // be assigned above or it is answered without a value of its own.
  for (unsigned f = f_vlanId; f <= f_forwarddelay; ++f) setPresent(f);
  return SMF_OK;
}

smf_err VLANStpOperTable::get_imp() {
  dbgprintf("StpConfigTable::get_imp\n");
  SpanningTreeBridge* b = bridgeOf(vlan_);
  // Compare before filling: fill() overwrites vlanId with the bridge's own number.
  if (!b || vlanId != b->vlanId()) return SMF_NO_SUCH_ROW;
  return fill();
}

smf_err VLANStpOperTable::next_imp() {
  dbgprintf("StpConfigTable::next_imp\n");
  SpanningTreeBridge* b = bridgeOf(vlan_);
  if (!b || !before(*this, f_vlanId, vlanId, b->vlanId())) return SMF_NO_SUCH_ROW;
  return fill();
}

// ---- VLANStpConfig -------------------------------------------------------------------------------

smf_err VLANStpConfigTable::create_imp() {
  if (!bridgeOf(vlan_)) return SMF_NO_SUCH_ROW;
  // Set before the values are judged, so it stays true even when modify_imp() refuses them, and
  // smfInited() then adds no default row.
  rowPresent = true;
  return modify_imp();
}

smf_err VLANStpConfigTable::modify_imp() {
  dbgprintf("StpConfigTable::modify_imp\n");
  SpanningTreeBridge* b = bridgeOf(vlan_);
  if (!b || vlanId != b->vlanId()) return SMF_NO_SUCH_ROW;
  BridgeConfig row;
  row.adminState = field(*this, f_adminState, static_cast<uint32_t>(adminState));
  row.priority = field(*this, f_priority, priority);
  row.maxAge = field(*this, f_bridgemaxage, bridgemaxage);
  row.helloTime = field(*this, f_bridgehellotime, bridgehellotime);
  row.forwardDelay = field(*this, f_bridgeforwarddelay, bridgeforwarddelay);
  int bad = 0;
  // The requested times are judged together with the bridge's present ones, since a request may
  // carry just one of them. Forward delay 10 alone under max age 20 is refused with message 1 and
  // field 4, which the last branch below maps to f_bridgeforwarddelay.
  if (int m = stp::checkBridgeConfig(row, b->bridgeMaxAge(), b->bridgeHelloTime(), b->bridgeForwardDelay(), &bad)) {
    setMessage(static_cast<uint8_t>(m));
    setError(bad == 2 ? f_bridgemaxage : bad == 3 ? f_bridgehellotime : f_bridgeforwarddelay);
    return SMF_ERROR;
  }
  // Reached only after the check, so a refused request leaves the bridge as it was.
  b->setConfig(row);
  return SMF_OK;
}

// ---- VLANStpInterfaceOper ------------------------------------------------------------------------

smf_err VLANStpInterfaceOperTable::fill() {
  SpanningTreePort* p = portOf(dl_);
  if (!p) return SMF_NO_SUCH_ROW;
  vlanId = dl_->vlan->vlanId();
  // Uses the same key as the configuration row, which falls back to the last connection when no
  // port is connected.
  port = static_cast<int>(portKey(*dl_));
  state = static_cast<int>(p->state());
  designatedroot = idBytes(p->designatedRoot());
  designatedcost = p->designatedCost();
  designatedbridge = idBytes(p->designatedBridge());
  // The identifier goes out as two octets, high one first: 0x8001 becomes 80 01.
  designatedport = {static_cast<unsigned char>(p->designatedPort() >> 8),
                    static_cast<unsigned char>(p->designatedPort())};
  forwardtransitions = p->forwardTransitions();
  for (unsigned f = f_vlanId; f <= f_forwardtransitions; ++f) setPresent(f);
  return SMF_OK;
}

smf_err VLANStpInterfaceOperTable::get_imp() { return fill(); }

smf_err VLANStpInterfaceOperTable::next_imp() {
  // The port test comes first because the key comparison dereferences dl_, which portOf() accepts
  // as null.
  if (!portOf(dl_) ||
      !before(*this, f_vlanId, vlanId, dl_->vlan->vlanId(), 2, static_cast<uint32_t>(port), portKey(*dl_)))
    return SMF_NO_SUCH_ROW;
  return fill();
}

// ---- VLANStpInterfaceConfig ----------------------------------------------------------------------

smf_err VLANStpInterfaceConfigTable::create_imp() {
  SpanningTreePort* p = portOf(dl_);
  if (!p) return SMF_NO_SUCH_ROW;
  rowPresent = true;
  smf_err e = modify_imp();
  // Runs after the configuration was tried, whether it was accepted or refused; the answer
  // returned is still that of modify_imp().
  p->forwardForDisabledBridge();
  return e;
}

smf_err VLANStpInterfaceConfigTable::modify_imp() {
  SpanningTreePort* p = portOf(dl_);
  if (!p) return SMF_NO_SUCH_ROW;
  PortConfig row;
  row.priority = field(*this, f_priority, priority);
  row.adminState = field(*this, f_adminState, static_cast<uint32_t>(adminState));
  row.pathCost = field(*this, f_pathcost, pathcost);
  row.portFast = field(*this, f_portfast, static_cast<uint32_t>(portfast));
  row.rootGuard = field(*this, f_rootguard, static_cast<uint32_t>(rootguard));
  row.bpduGuard = field(*this, f_bpduguard, static_cast<uint32_t>(bpduguard));
  int bad = 0;
  // Results 1 and 2 refuse the row, 3 accepts it with a message. BPDU guard on without port-fast
  // gives 1 and blames field 6, port-fast off under BPDU guard gives 2, and BPDU guard off while
  // port-fast stays on gives 3.
  int m = p->checkConfig(row, &bad);
  if (m == 1 || m == 2) {
    setMessage(static_cast<uint8_t>(m));
    setError(bad == 6 ? f_bpduguard : f_portfast);
    return SMF_ERROR;
  }
  if (m == 3) setMessage(3);
  p->setConfig(row);
  return SMF_OK;
}

// ---- the rows of a bridge and of a port ----------------------------------------------------------

namespace {

// Forgets the fields of the last request or answer, before the table is keyed for one of its own.
void fresh(em_Table& t) {
  t.clearValues();
  t.clearKeys();
}

// Owns the VLAN's two table objects. Either pointer can stay null, when the VLAN's owner has no
// agent or memory runs out, so the methods test config_ before using it.
class BridgeTables final : public stp::BridgeRows {
 public:
  BridgeTables(Vlan& v, SpanningTreeBridge& b) : vlan_(v) {
    const unsigned emh = v.owner.agent;
    if (!emh) return;
    config_ = new (std::nothrow) VLANStpConfigTable(emh, &v);
    if (!config_) return;
    // The keys must be in place before registerRows(), because they name the row this object
    // serves.
    keyConfig();
    config_->registerRows();
    // The signal carries this table's index, by which smfInited() recognises the end of its own
    // replay.
    if (ose::SIGNAL* done = lcm::make_smfInited(v.ifIndex, config_->tableIndex())) {
      stp::raise(b.vlan(), stp::Evt::SmfStpReplay, {v.ifIndex});
      keyConfig();
      // A replay that starts takes the signal over; one that fails leaves it here to be freed.
      if (config_->replay(&done) != SMF_OK) ose::free_buf(&done);
    } else {
      // No replay starts without the signal, yet the operational row below is still registered.
      stp::raise(b.vlan(), stp::Evt::NoResource, {});
    }
    oper_ = new (std::nothrow) VLANStpOperTable(emh, &v);
    if (oper_) {
      oper_->vlanId = v.vlanId();
      oper_->setPresent(VLANStpOperBaseTable::f_vlanId);
      oper_->registerRows();
    }
  }
  ~BridgeTables() override {
    delete config_;
    delete oper_;
  }
  // Copying would leave two owners deleting the same tables.
  BridgeTables(const BridgeTables&) = delete;
  BridgeTables& operator=(const BridgeTables&) = delete;

  // Without a stored row the VLAN gets one of the schema's defaults.
  void smfInited(LCM_smfInited* m) override {
    // Signals for another table are ignored, and so is the end of a replay that brought a stored
    // row.
    if (!config_ || ose::wire::get32(m, lcm::smfInited::kTable) != config_->tableIndex() || config_->rowPresent)
      return;
    // Set first, so a repeated signal does not create a second row. The row is created with its
    // key alone and every other field absent.
    config_->rowPresent = true;
    keyConfig();
    config_->create(0xFF00);
  }
  void removeCfg() override {
    if (!config_) return;
    keyConfig();
    // This takes away the stored row itself, whereas a removal requested by management ends in
    // remove_imp() and is refused.
    config_->remove(0xFF00);
  }

 private:
  void keyConfig() {
    fresh(*config_);
    config_->vlanId = vlan_.vlanId();
    config_->setPresent(VLANStpConfigBaseTable::f_vlanId);
  }
  Vlan& vlan_;
  VLANStpConfigTable* config_ = nullptr;
  VLANStpOperTable* oper_ = nullptr;
};

// Holds references to the interface and its port, so both must outlive it. It differs from the
// bridge's tables in also writing path costs back to the stored row.
class PortTables final : public stp::PortRows {
 public:
  PortTables(VlanDnlink& d, SpanningTreePort& p) : dl_(d), port_(p) {
    const unsigned emh = d.vlan->owner.agent;
    if (!emh) return;
    config_ = new (std::nothrow) VLANStpInterfaceConfigTable(emh, &d);
    if (!config_) return;
    keyConfig();
    config_->registerRows();
    ose::SIGNAL* done = lcm::make_smfInited(d.lif_ifIndex, config_->tableIndex());
    if (!done) {
      stp::raise(p.vif(), stp::Evt::IfNoResource, {p.vif().stpName()});
      // Leaves oper_ null, so the interface has no operational row in this case.
      return;
    }
    stp::raise(p.vif(), stp::Evt::SmfStpPortReplay, {p.vif().stpName(), d.lif_ifIndex});
    keyConfig();
    // Counts the replay as pending only once it has started; otherwise the signal is freed and
    // nothing is left to wait for.
    if (config_->replay(&done) == SMF_OK)
      ++d.lif_replaysPending;
    else
      ose::free_buf(&done);
    oper_ = new (std::nothrow) VLANStpInterfaceOperTable(emh, &d);
    if (oper_) {
      oper_->vlanId = d.vlan->vlanId();
      oper_->port = static_cast<int>(portKey(d));
      oper_->setPresent(VLANStpInterfaceOperBaseTable::f_vlanId);
      oper_->setPresent(VLANStpInterfaceOperBaseTable::f_port);
      oper_->registerRows();
    }
  }
  ~PortTables() override {
    delete config_;
    delete oper_;
  }
  PortTables(const PortTables&) = delete;
  PortTables& operator=(const PortTables&) = delete;

  // Without a stored row the interface gets one with the default path cost.
  void smfInited(LCM_smfInited* m) override {
    if (!config_ || ose::wire::get32(m, lcm::smfInited::kTable) != config_->tableIndex() || config_->rowPresent)
      return;
    // The port supplies the default cost, which is stored with the keys as the row's one value.
    uint32_t cost = port_.defaultRow();
    config_->rowPresent = true;
    keyConfig();
    config_->pathcost = cost;
    config_->setPresent(VLANStpInterfaceConfigBaseTable::f_pathcost);
    config_->create(0xFF00);
  }
  void pathCostChanged() override {
    // Before a row exists there is nothing to update; smfInited() or a replayed row comes first.
    if (!config_ || !config_->rowPresent) return;
    // Clears what an earlier request left, so the update carries the keys and the path cost alone.
    keyConfig();
    config_->pathcost = port_.pathCost();
    config_->setPresent(VLANStpInterfaceConfigBaseTable::f_pathcost);
    config_->modify(0xFF00);
  }
  void removeCfg() override {
    if (!config_) return;
    config_->rowPresent = false;  // no path cost writes it again
    keyConfig();
    config_->remove(0xFF00);
  }

 private:
  // Reads the VLAN and port afresh at each call, since the port key follows what the interface is
  // connected to.
  void keyConfig() {
    fresh(*config_);
    config_->vlanId = dl_.vlan->vlanId();
    config_->port = static_cast<int>(portKey(dl_));
    config_->setPresent(VLANStpInterfaceConfigBaseTable::f_vlanId);
    config_->setPresent(VLANStpInterfaceConfigBaseTable::f_port);
  }
  VlanDnlink& dl_;
  SpanningTreePort& port_;
  VLANStpInterfaceConfigTable* config_ = nullptr;
  VLANStpInterfaceOperTable* oper_ = nullptr;
};

// Answers null when memory runs out. What these make functions return must go back to the matching
// destroy function.
stp::BridgeRows* makeBridge(Vlan& v, SpanningTreeBridge& b) { return new (std::nothrow) BridgeTables(v, b); }
void destroyBridge(stp::BridgeRows* r) { delete r; }
stp::PortRows* makePort(VlanDnlink& d, SpanningTreePort& p) { return new (std::nothrow) PortTables(d, p); }
void destroyPort(stp::PortRows* r) { delete r; }

}  // namespace

const stp::StpRows* stp::stpTables() {
  // Built on the first call and kept until the program ends, so the pointer may be held. The order
  // is make and destroy for the bridge, then for the port.
  static const StpRows rows{makeBridge, destroyBridge, makePort, destroyPort};
  return &rows;
}
