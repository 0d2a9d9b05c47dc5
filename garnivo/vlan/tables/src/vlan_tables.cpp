// The handlers of the VLAN tables: each finds the row's VLAN or VLAN
// interface and calls the VLAN code; what waits for the hardware or for a
// stacking is answered later through VlanTables.
#include "vlan/vlan_tables.h"

#include <cstring>

#include "embmgt/em_smf.h"
#include "layer/stack_answer.h"

namespace {

// Pending stackings and stored warnings are both found by this id, so a deferred create and its
// later callback must read it from the same signal.
uint32_t requestId(const smf_Signal_t* rq) { return smf_get32(rq, smfh::kReqId); }

// Default VLAN values that never raise the changed-default warning in vlanIfAdd's create.
constexpr uint16_t kNoDefVlan = 0xFFFF, kDiscardVlan = 4095;

// vlanIfAdd's messages.
enum : uint8_t {
  kMsgAddIf = 2, kMsgConnDisallowed = 3, kMsgHiConnected = 4, kMsgInLag = 5, kMsgInVlan = 6, kMsgInIp = 7,
  kMsgConfigured = 8, kMsgLowerFirst = 10, kMsgTooManyIfs = 11, kMsgMirrorObserver = 12, kMsgDefVlanChanged = 13,
};
}  // namespace

// ---- vlanId ------------------------------------------------------------------------------------

smf_err vlanIdTable::create_imp() {
  VlanMod* m = owner();
  if (!m) return SMF_NO_SUCH_ROW;
  // The id is given with the row or never: without one there is no VLAN.
  if (!isPresent(f_vlanId)) return outOfRange_imp();
  // Stays 0 unless the VLAN code sets a message, and 0 is never put on the answer.
  uint32_t message = 0;
  smf_err e = m->vlan_create(vlanName, static_cast<unsigned short>(vlanId), &message);
  // Only SMF_ERROR carries a message and a field. The field is the name when the name is in use,
  // else the id. Other results go back as they are.
  if (e == SMF_ERROR) {
    if (message) setMessage(static_cast<uint8_t>(message));
    setError(message == vlan::kMsgNameInUse ? f_vlanName : f_vlanId);
  }
  return e;
}

smf_err vlanIdTable::remove_imp() {
  VlanMod* m = owner();
  if (!m) return SMF_NO_SUCH_ROW;
  uint32_t message = 0;
  smf_err e = m->vlan_markForRm(vlanName.name() ? vlanName.name() : "", &message);
  // Unlike in create, a message is passed on whatever the result is, so a removal that is accepted
  // can carry one too.
  if (message) setMessage(static_cast<uint8_t>(message));
  return e;
}

smf_err vlanIdTable::outOfRange_imp() {
  setMessage(vlan::kMsgIdRange);
  setError(f_vlanId);
  return SMF_ERROR;
}

// ---- vlanCfg -----------------------------------------------------------------------------------

smf_err vlanCfgTable::modify_imp() {
  // The lookup checks the range before it narrows the id to 16 bits. Otherwise 65537 would become
  // 1 and the row would change VLAN 1.
  Vlan* v = vlanWithId(vlanId);
  if (!v) return SMF_NO_SUCH_ROW;
  uint8_t learn = learning, balance = bridgeModeLoadBalancing;
  // A column that was not given goes in as null, so the VLAN can tell it from one given as 0.
  // Create comes here too, so a new row may also give just some columns.
  return v->vlan_setCfg(isPresent(f_learning) ? &learn : nullptr,
                        isPresent(f_bridgeModeLoadBalancing) ? &balance : nullptr);
}

// Removing the row only checks that the VLAN exists. The VLAN's settings are not touched here.
smf_err vlanCfgTable::remove_imp() { return vlanWithId(vlanId) ? SMF_OK : SMF_NO_SUCH_ROW; }

// ---- vlanStatus --------------------------------------------------------------------------------

smf_err vlanStatusTable::fill(Vlan& v) {
  // The key is written as well, because after a next the row belongs to another VLAN than the one
  // asked for.
  vlanId = v.vlanId();
  vlanIfIndex = static_cast<int>(v.ifIndex);
  setPresent(f_vlanId);
  setPresent(f_vlanIfIndex);
  return SMF_OK;
}

smf_err vlanStatusTable::get_imp() {
  Vlan* v = vlanWithId(vlanId);
  return v ? fill(*v) : SMF_NO_SUCH_ROW;
}

smf_err vlanStatusTable::next_imp() {
  VlanMod* m = owner();
  if (!m) return SMF_NO_SUCH_ROW;
  // An id above the maximum ends the walk here, before the cast. Cast to 16 bits, 65537 would be
  // 1, and the walk would start over near the lowest VLAN.
  Vlan* v = isPresent(f_vlanId) && vlanId > vlan::kMaxVlanId ? nullptr
                                                              : m->get_nextVlan(static_cast<unsigned short>(vlanId));
  return v ? fill(*v) : SMF_NO_SUCH_ROW;
}

// ---- vlanStats ---------------------------------------------------------------------------------

void vlanStatsTable::fillRow(Vlan& v, uint64_t in, uint64_t out, uint64_t discards) {
  vlanName.setName(v.name());
  inFrames = in;
  outFrames = out;
  inDiscards = discards;
  for (unsigned f : {f_vlanName, f_inFrames, f_outFrames, f_inDiscards}) setPresent(f);
}

smf_err vlanStatsTable::stats(Vlan& v) {
  uint64_t in = 0, out = 0, discards = 0;
  smf_err e = v.vlan_getStats(request(), &in, &out, &discards);
  // On a deferral the request must leave the table, so that no answer is made now and the VLAN
  // keeps the signal to answer with. fillRow then runs later, not here.
  if (e == SMF_DEFERRED) {
    takeRequest();  // the VLAN answers when the interfaces' counters are in
    return e;
  }
  if (e == SMF_OK) fillRow(v, in, out, discards);
  return e;
}

smf_err vlanStatsTable::get_imp() {
  Vlan* v = vlanNamed(vlanName);
  return v ? stats(*v) : SMF_NO_SUCH_ROW;
}

smf_err vlanStatsTable::next_imp() {
  VlanMod* m = owner();
  Vlan* v = m ? m->get_nextVlan(vlanName.name() ? vlanName.name() : "") : nullptr;
  return v ? stats(*v) : SMF_NO_SUCH_ROW;
}

// ---- vlanStaticAddrs ---------------------------------------------------------------------------

smf_err vlanStaticAddrsTable::modify_imp() {
  Vlan* v = vlanNamed(vlanName);
  if (!v) return SMF_NO_SUCH_ROW;
  // Create and modify share this code, so a modify must name the port too, even when only the
  // address matters to the caller.
  if (!isPresent(f_port)) {
    setError(f_port);
    return SMF_ERROR;
  }
  uint32_t bad = 0;
  smf_err e = v->vlan_setStMac(macAddress.addr, static_cast<LayerIfIndex>(port), &bad);
  // The VLAN reports which argument it refused: 2 is the address, and any other value is put down
  // to the port.
  if (e == SMF_ERROR) setError(bad == 2 ? f_macAddress : f_port);
  return e;
}

smf_err vlanStaticAddrsTable::remove_imp() {
  Vlan* v = vlanNamed(vlanName);
  return v ? v->vlan_rmStMac(macAddress.addr) : SMF_NO_SUCH_ROW;
}

// ---- vlanAddrs ---------------------------------------------------------------------------------

smf_err vlanAddrsTable::get_imp() {
  Vlan* v = vlanNamed(vlanName);
  if (!v) return SMF_NO_SUCH_ROW;
  smf_err e = v->vlan_getAddr(request(), macAddress.addr);
  if (e == SMF_DEFERRED) takeRequest();
  return e;
}

smf_err vlanAddrsTable::next_imp() {
  VlanMod* m = owner();
  if (!m) return SMF_NO_SUCH_ROW;
  const char* name = vlanName.name() ? vlanName.name() : "";
  // An unset name skips the lookup and starts the walk. A name that is set but has no VLAN takes
  // the same path below, so a VLAN deleted in mid-walk does not end it.
  Vlan* v = vlanName.index == smf_NamedIndex_t::kUnset ? nullptr : m->get_vlan(name);
  if (!v) {
    // The start of a walk, or a VLAN that is not there: from the lowest
    // address of the VLAN that follows.
    v = m->get_nextVlan(name);
    std::memset(macAddress.addr, 0, sizeof macAddress.addr);
  }
  if (!v) return SMF_NO_SUCH_ROW;
  smf_err e = v->vlan_nextAddr(request(), macAddress.addr);
  if (e == SMF_DEFERRED) takeRequest();
  return e;
}

// ---- vlanIfCfg ---------------------------------------------------------------------------------

smf_err vlanIfCfgTable::modify_imp() {
  Vlan* v = vlanNamed(vlanName);
  VlanDnlink* dl = v ? v->memberOn(static_cast<LayerIfIndex>(port)) : nullptr;
  if (!dl) return SMF_NO_SUCH_ROW;
  uint8_t tag = tagging;
  return dl->vif_setCfg(isPresent(f_tagging) ? &tag : nullptr);
}

// The row goes away with its interface (vlanIfAdd remove).
smf_err vlanIfCfgTable::remove_imp() {
  Vlan* v = vlanNamed(vlanName);
  return v && v->memberOn(static_cast<LayerIfIndex>(port)) ? SMF_IF_CONNECTED : SMF_NO_SUCH_ROW;
}

// ---- vlanIfStatus and vlanIfStats --------------------------------------------------------------

bool vlanNextMember(VlanMod& mod, const smf_NamedIndex_t& name, LayerIfIndex port, Vlan** vlan, VlanDnlink** dl) {
  const char* n = name.name() ? name.name() : "";
  Vlan* v = mod.get_vlan(n);
  if (!v) {
    v = mod.get_nextVlan(n);
    port = 0;
  }
  // The port goes back to 0 at each change of VLAN. With ports 3 and 5 in the first VLAN and 2 in
  // the second, the step after port 5 finds nothing more in the first and must look from 0 in the
  // second, or port 2 would be skipped. When nothing follows, the output pointers are left unset.
  for (; v; v = mod.get_nextVlan(v->name()), port = 0) {
    if (LayerIf* lif = v->l_nextIfConn(port)) {
      *vlan = v;
      *dl = static_cast<VlanDnlink*>(lif);  // a VLAN's downlinks are all members
      return true;
    }
  }
  return false;
}

smf_err vlanIfStatusTable::get_imp() {
  Vlan* v = vlanNamed(vlanName);
  VlanDnlink* dl = v ? v->memberOn(static_cast<LayerIfIndex>(port)) : nullptr;
  if (!dl) return SMF_NO_SUCH_ROW;
  vlanIfIndex = static_cast<int>(dl->vif_getStatus());
  setPresent(f_vlanIfIndex);
  return SMF_OK;
}

smf_err vlanIfStatusTable::next_imp() {
  VlanMod* m = owner();
  Vlan* v = nullptr;
  VlanDnlink* dl = nullptr;
  // Without a port the search starts at 0, which gives the first interface of the named VLAN.
  if (!m || !vlanNextMember(*m, vlanName, isPresent(f_port) ? static_cast<LayerIfIndex>(port) : 0, &v, &dl))
    return SMF_NO_SUCH_ROW;
  vlanName.setName(v->name());
  port = static_cast<int>(dl->port());
  vlanIfIndex = static_cast<int>(dl->vif_getStatus());
  for (unsigned f : {f_vlanName, f_port, f_vlanIfIndex}) setPresent(f);
  return SMF_OK;
}

void vlanIfStatsTable::fillRow(Vlan& v, VlanDnlink& dl, uint64_t in, uint64_t out, uint64_t discards,
                               uint64_t mtu) {
  vlanName.setName(v.name());
  port = static_cast<int>(dl.port());
  inFrames = in;
  outFrames = out;
  inDiscards = discards;
  mtuExceeded = mtu;
  // This loop needs the field ids from f_vlanName to f_mtuExceeded to be consecutive. A column
  // added outside that range has to be set present separately.
  for (unsigned f = f_vlanName; f <= f_mtuExceeded; ++f) setPresent(f);
}

smf_err vlanIfStatsTable::stats(Vlan& v, VlanDnlink& dl) {
  smf_err e = dl.vif_getStats(false, requestId(request()), request());
  if (e == SMF_DEFERRED) {
    takeRequest();  // the interface answers with the agent's counters
    return e;
  }
  fillRow(v, dl, 0, 0, 0, 0);
  return SMF_OK;
}

smf_err vlanIfStatsTable::get_imp() {
  Vlan* v = vlanNamed(vlanName);
  VlanDnlink* dl = v ? v->memberOn(static_cast<LayerIfIndex>(port)) : nullptr;
  return dl ? stats(*v, *dl) : SMF_NO_SUCH_ROW;
}

smf_err vlanIfStatsTable::next_imp() {
  VlanMod* m = owner();
  Vlan* v = nullptr;
  VlanDnlink* dl = nullptr;
  if (!m || !vlanNextMember(*m, vlanName, isPresent(f_port) ? static_cast<LayerIfIndex>(port) : 0, &v, &dl))
    return SMF_NO_SUCH_ROW;
  return stats(*v, *dl);
}

// ---- vlanIfAdd ---------------------------------------------------------------------------------

smf_err vlanIfAddTable::stackConnectResp(unsigned int result) {
  static constexpr StackRefusal refusals[] = {
      {5, kMsgAddIf, true},  {7, kMsgConnDisallowed, true}, {9, kMsgHiConnected, true},
      {10, kMsgConfigured, true}, {11, kMsgInLag, true},    {12, kMsgInVlan, true},
      {13, kMsgInIp, true},  {14, kMsgMirrorObserver, false},
  };
  // The table above pairs a stack result with its message: result 11, for example, gives
  // kMsgInLag, which is 5. A result without a message leaves the table's message alone.
  StackAnswer a = lstk_answer(result, refusals);
  if (a.message) setMessage(a.message);
  if (a.portInError) setError(f_port);
  return a.err;
}

void vlanIfAddTable::setVlanTaggingWarning(uint32_t id) {
  auto it = warnings_.find(id);
  if (it == warnings_.end()) return;
  // A stored 0 means the create had no warning. The entry is erased either way, so the map holds
  // only creates still waiting.
  if (it->second) setMessage(it->second);
  warnings_.erase(it);
}

smf_err vlanIfAddTable::create_imp() {
  Vlan* v = vlanNamed(vlanName);
  if (!v) return SMF_NO_SUCH_ROW;
  const LayerIfIndex p = static_cast<LayerIfIndex>(port);
  if (VlanDnlink* dl = v->memberOn(p)) {
    // A member that exists already may still lack its LAG observer, so it is given here before the
    // answer. giveLagCfg gives it once only.
    if (dl->onLag() && tables_) tables_->giveLagCfg(*dl);
    // A stored row that rebuilds the member its stacking rebuilt already is
    // no refusal.
    return replayedRow() ? SMF_OK : SMF_ROW_EXISTS;
  }
  const bool eth = lii_type(p) == LT_ETH;
  if (eth && lii_port(p) == 0) {
    setError(f_port);
    return SMF_ERROR;
  }
  uint8_t warning = 0;
  if (eth && tables_ && tables_->portConfig) {
    // A port whose default VLAN is another VLAN gets this one: the user is warned.
    vlanDot3PortConfigTable& cfg = *tables_->portConfig;
    // The configuration table is one shared object, so it is cleared before the read and again
    // after it. Columns left from one port would otherwise be taken for another's.
    cfg.fresh();
    cfg.ifIndex = static_cast<int>(p);
    cfg.setPresent(dot3PortConfigBaseTable::f_ifIndex);
    // If the port's row cannot be read, the create goes on without a warning.
    if (cfg.get(p) == SMF_OK && cfg.isPresent(dot3PortConfigBaseTable::f_defVlan)) {
      uint16_t def = static_cast<uint16_t>(cfg.defVlan.index & 0xFFFF);
      // Adding a port to VLAN 20 while its default is 10 gives the warning. A default of 20, 4095
      // or 0xFFFF gives none.
      if (def != kNoDefVlan && def != kDiscardVlan && def != v->vlanId()) warning = kMsgDefVlanChanged;
    }
    cfg.fresh();
  }
  // Checked while the table still holds the request, so the refusal is answered in the normal way.
  if (vlan::interfaceCount() >= vlan::kMaxVlanIfs) {
    setMessage(kMsgTooManyIfs);
    setError(f_port);
    return SMF_ERROR;
  }
  // The request is taken before stacking because it is the callback's context. Its id is read now,
  // since the callback may answer and free the signal.
  smf_Signal_t* rq = takeRequest();
  const uint32_t id = requestId(rq);
  LayerIfIndex higher = v->ifIndex;
  uint32_t r = v->l_stack(higher, p, false, true, vlan_if_cb, rq);
  // Class 1 means the result comes later through vlan_if_cb. The id is noted as pending and the
  // warning is kept under it, even when it is 0.
  if (lstk_class(r) == 1) {
    v->pendingStacks.insert(id);
    warnings_[id] = warning;
    if (lii_type(p) == LT_LAG && tables_)
      if (VlanDnlink* dl = v->memberOn(p)) tables_->giveLagCfg(*dl);
    return SMF_DEFERRED;
  }
  // The stacking finished or failed at once, so the request goes back to the table, which answers
  // it with the result returned here.
  request_ = rq;
  if (r == LSTK_DONE) return SMF_OK;
  if (lstk_class(r) == 2 && lii_type(p) == LT_LAG) setMessage(kMsgLowerFirst);
  setError(f_port);
  return SMF_ERROR;
}

smf_err vlanIfAddTable::remove_imp() {
  Vlan* v = vlanNamed(vlanName);
  const LayerIfIndex p = static_cast<LayerIfIndex>(port);
  VlanDnlink* dl = v ? v->memberOn(p) : nullptr;
  if (!dl) return SMF_NO_SUCH_ROW;
  // The unstacking destroys the interface, so dl must not be used after this call.
  v->vlan_unstackMember(dl);
  return SMF_OK;
}

// This callback owns the request. It answers it now, leaves it with the interface as
// waitingCreate, or frees it at the end.
void vlan_if_cb(LayerIf* lif, unsigned int result, void* request) {
  auto* rq = static_cast<smf_Signal_t*>(request);
  auto& v = static_cast<Vlan&>(lif->lif_layer);
  smf_err e = v.vlan_if_cb(result, requestId(rq));
  auto* tables = static_cast<VlanTables*>(v.owner.vmgt);
  if (e == SMF_OK && lif->isDownlink()) {
    auto* dl = static_cast<VlanDnlink*>(lif);
    // Answered once the interface has replayed its rows; at once when it has.
    if (tables && dl->lif_cfgInited && dl->lif_stackInited)
      tables->ifAnswerCreate(*dl, rq);
    else
      dl->waitingCreate = rq;
    return;
  }
  if (tables && tables->vlanIfAdd) {
    tables->vlanIfAdd->setVlanTaggingWarning(requestId(rq));  // forgotten: no answer of 0 carries it
    // The table is shared by all VLANs, so fields of an earlier row are cleared before the refusal
    // is built.
    tables->vlanIfAdd->fresh();
    tables->vlanIfAdd->stackConnectResp(result);
    tables->vlanIfAdd->vlanName.setName(v.name());
    tables->vlanIfAdd->setPresent(vlanIfAddBaseTable::f_vlanName);
    // This branch is also reached with SMF_OK when the interface is no downlink. The result is
    // then turned into SMF_ERROR, so the create is not reported as done.
    tables->vlanIfAdd->sendResponse(&rq, e == SMF_OK ? SMF_ERROR : e, 0);
  }
  // Frees the request if it was not used up by an answer, as when there is no table to send one.
  if (rq) smf_free_buf(&rq);
}

// ---- vlanAddressFlush --------------------------------------------------------------------------

smf_err vlanAddressFlushTable::create_imp() {
  // The create acts as a command: each one flushes the VLAN's addresses again, and no row is kept
  // here.
  Vlan* v = vlanNamed(vlanName);
  return v ? v->vlan_flushAddrs() : SMF_NO_SUCH_ROW;
}

// ---- realmConfig and subscriberConfig ----------------------------------------------------------

template <class Base>
void VlanAdminRowTable<Base>::setAdminState(VlanMod& m, bool up) {
  // The flag changes before the state update and the enable or disable, so code run by them
  // already sees the new state.
  m.realmUp = up;
  m.l_updateState(up ? LS_UP : LS_DOWN);
  if (up)
    m.vlan_enable();
  else
    m.vlan_disable();
}

// setAdminState is defined in this source file but called from the header. Without these two
// instantiations other sources using the tables would not link, and a further base table needs its
// own line.
template class VlanAdminRowTable<realmConfigBaseTable>;
template class VlanAdminRowTable<subscriberConfigBaseTable>;

// ---- vlan_ifCfgTable ---------------------------------------------------------------------------

vlan_ifCfgTable::vlan_ifCfgTable(unsigned emh, VlanDnlink& dl, VlanTables& tables)
    : if_cfgBaseTable(emh, em_Observer, 0xFF00), dl_(&dl), tables_(tables) {}

bool vlan_ifCfgTable::operator()(smf_Signal_t* request, smf_Signal_t** response) {
  // While this flag is set, dispose() only marks the object. Deleting it there would pull it from
  // under the base handler that is still running.
  handling_ = true;
  bool consumed = if_cfgBaseTable::operator()(request, response);
  handling_ = false;
  if (disposed_) sys::destroy(this);  // the member went with this request; its answer is made
  return consumed;
}

void vlan_ifCfgTable::dispose() {
  // The member is dropped first, so a removal that still reaches a marked table finds no row
  // instead of using a destroyed interface.
  dl_ = nullptr;
  if (handling_)
    disposed_ = true;
  else
    sys::destroy(this);
}

smf_err vlan_ifCfgTable::remove_imp() {
  if (!dl_) return SMF_NO_SUCH_ROW;
  const LayerIfIndex idx = static_cast<LayerIfIndex>(ifIndex);
  // Only bits 16 to 27 of the two indexes are compared: 0x00050003 matches 0x00050000, while
  // 0x00060000 does not. An index with a direction other than 0 is refused too.
  if ((idx & 0x0FFF0000) != (dl_->lif_remIf & 0x0FFF0000) || lii_dir(idx) != 0) return SMF_NO_SUCH_ROW;
  // The rows are deregistered before the member is removed, since that removal may dispose of this
  // table. After it, dl_ may be null, so nothing of the member is used again.
  deregisterRows();
  tables_.removeMemberRow(*dl_->vlan, idx);
  return SMF_OK;
}
