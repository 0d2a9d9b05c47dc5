// The interface and address tables and the if_cfg rows of the lower VLANs
// and LAGs.
#include "vipr/vipr_tables.h"

#include <cstring>

#include "layer/stack_answer.h"

namespace {

// ipIfAdd's messages.
enum : uint8_t {
  kMsgAddIf = 1, kMsgConnDisallowed = 2, kMsgHiConnected = 3, kMsgInLag = 4, kMsgInVlan = 5, kMsgInIp = 6,
  kMsgConfigured = 7, kMsgMirrorObserver = 18,
};

ViprDnlink* ifOn(Vipr& r, LayerIfIndex lower) { return static_cast<ViprDnlink*>(r.l_findIfConn(lower)); }

}  // namespace

// ---- ipIfAdd -----------------------------------------------------------------------------------

smf_err ipIfAddTable::create_imp() {
  Vipr* r = router();
  if (!r) return SMF_NO_SUCH_ROW;
  const LayerIfIndex lower = static_cast<LayerIfIndex>(loLayer);
  ViprDnlink* lif = ifOn(*r, lower);
  if (!lif) return r->vipr_addIf(lower, nullptr);
  // The interface is there (a replay, or a second create): its lower VLAN's
  // or LAG's row is observed again.
  ip_ifCfgTable* cfg = lii_type(lower) == LT_VLAN ? lif->vdl_vlanIfCfgTbl
                       : lii_type(lower) == LT_LAG ? lif->vdl_lagIfCfgTbl
                                                   : nullptr;
  if (cfg) {
    cfg->fresh();
    cfg->ifIndex = loLayer;
    cfg->setPresent(if_cfgBaseTable::f_ifIndex);
    cfg->registerRows();
  }
  // A stored row finds its interface stacked again from the saved pairs.
  return replayedRow() ? SMF_OK : SMF_ROW_EXISTS;
}

smf_err ipIfAddTable::remove_imp() {
  Vipr* r = router();
  if (!r) return SMF_NO_SUCH_ROW;
  // The router answers the request itself when the interface's lists must
  // first leave the hardware: the download holds it until then.
  smf_err e = r->vipr_rmIf(static_cast<LayerIfIndex>(loLayer), false);
  if (e == SMF_DEFERRED && !r->vipr_aclHold(vipr::acl::kRqstIfAdd, *this)) e = SMF_OK;
  return e;
}

smf_err ipIfAddTable::stackConnectResp(unsigned int result) {
  static constexpr StackRefusal refusals[] = {
      {5, kMsgAddIf, true},       {7, kMsgConnDisallowed, true}, {9, kMsgHiConnected, true},
      {10, kMsgConfigured, true}, {11, kMsgInLag, true},         {12, kMsgInVlan, true},
      {13, kMsgInIp, true},       {14, kMsgMirrorObserver, true},
  };
  StackAnswer a = lstk_answer(result, refusals);
  if (a.message) setMessage(a.message);
  if (a.portInError) setError(f_loLayer);
  return a.err;
}

// ---- ipIfStatus --------------------------------------------------------------------------------

smf_err ipIfStatusTable::get_imp() {
  Vipr* r = router();
  ViprDnlink* lif = r ? ifOn(*r, static_cast<LayerIfIndex>(loLayer)) : nullptr;
  if (!lif) return SMF_NO_SUCH_ROW;
  ipIfIndex = static_cast<int>(lif->lif_ifIndex);
  setPresent(f_ipIfIndex);
  return lif->vdl_getStatus(*this);
}

smf_err ipIfStatusTable::next_imp() {
  Vipr* r = router();
  // A walk starts from no row.
  LayerIf* lif = r ? r->l_nextIfConn(isPresent(f_loLayer) ? static_cast<LayerIfIndex>(loLayer) : 0) : nullptr;
  return lif ? static_cast<ViprDnlink*>(lif)->vdl_getStatus(*this) : SMF_NO_SUCH_ROW;
}

// ---- ipIfAddr ----------------------------------------------------------------------------------

smf_err ipIfAddrTable::create_imp() {
  Vipr* r = router();
  return r ? r->vipr_addIfAddr(*this) : SMF_NO_SUCH_ROW;
}

smf_err ipIfAddrTable::modify_imp() {
  Vipr* r = router();
  return r ? r->vipr_setIfAddr(*this) : SMF_NO_SUCH_ROW;
}

smf_err ipIfAddrTable::remove_imp() {
  Vipr* r = router();
  if (!r) return SMF_NO_SUCH_ROW;
  switch (r->vipr_rmIfAddr(ipAddr) >> 16) {
    case 0: return SMF_OK;
    case 2: return SMF_NO_SUCH_ROW;
    case 3: return SMF_ROW_EXISTS;
    default: return SMF_ERROR;
  }
}

// ---- ipAddrMib ---------------------------------------------------------------------------------

bool ipAddrMibTable::visible(Vipr& r, uint32_t addr, smf_err* err) {
  *err = SMF_OK;
  if (r.vSwitch != 0 || r.vRouter != 0) return true;
  // The stored row of the address says which router SNMP manages through it:
  // the row of the interface that holds the address, wherever it is stacked.
  ViprDnlink* holder = r.vipr_findIfAddr(addr);
  if (!holder) {
    *err = SMF_NO_SUCH_ROW;
    return false;
  }
  ipIfAddrTable row(static_cast<unsigned>(reinterpret_cast<uintptr_t>(agent())), &r);
  row.loLayer = static_cast<int>(holder->rowKey());
  row.ipAddr = addr;
  row.setPresent(ipIfAddrBaseTable::f_loLayer);
  row.setPresent(ipIfAddrBaseTable::f_ipAddr);
  if (row.get(0xFF00) != SMF_OK) {
    *err = SMF_NO_SUCH_ROW;
    return false;
  }
  const char* name = row.snmpVirt.name() ? row.snmpVirt.name() : "";
  return !row.isPresent(ipIfAddrBaseTable::f_snmpVirt) || row.snmpVirt.index == smf_NamedIndex_t::kUnset ||
         std::strcmp(name, "system:management") == 0 || name[0] == '\0';
}

smf_err ipAddrMibTable::fill(uint32_t addr, const IpIfAddr& rec, uint32_t ifIdx, bool withKey) {
  if (withKey) {
    ipAddr = addr;
    setPresent(f_ipAddr);
  }
  ifIndex = static_cast<int>(ifIdx);
  netMask = rec.mask;
  bcastAddr = 1;
  reasmMaxSize = 1500;
  for (unsigned f : {f_ifIndex, f_netMask, f_bcastAddr, f_reasmMaxSize}) setPresent(f);
  return SMF_OK;
}

smf_err ipAddrMibTable::get_imp() {
  Vipr* r = router();
  IpIfAddr* rec = nullptr;
  uint32_t ifIdx = 0;
  if (!r || !r->vipr_getIpAddr(ipAddr, &rec, &ifIdx) || !rec) return SMF_NO_SUCH_ROW;
  smf_err e = SMF_OK;
  if (!visible(*r, ipAddr, &e)) return SMF_NO_SUCH_ROW;
  return fill(ipAddr, *rec, ifIdx, false);
}

smf_err ipAddrMibTable::next_imp() {
  Vipr* r = router();
  if (!r) return SMF_NO_SUCH_ROW;
  uint32_t addr = isPresent(f_ipAddr) ? ipAddr : 0;
  IpIfAddr* rec = nullptr;
  uint32_t ifIdx = 0;
  while (r->vipr_getNextIpAddr(addr, &rec, &ifIdx) && rec) {
    addr = rec->address;
    smf_err e = SMF_OK;
    if (visible(*r, addr, &e)) return fill(addr, *rec, ifIdx, true);
    if (e != SMF_OK) return e;
  }
  return SMF_NO_SUCH_ROW;
}

// ---- if_cfg of the lower VLANs and LAGs ----------------------------------------------------------

smf_err ip_ifCfgTable::remove_imp() {
  Vipr* r = router();
  if (!r) return SMF_NO_SUCH_ROW;
  const LayerIfIndex row = static_cast<LayerIfIndex>(ifIndex);
  ViprDnlink* lif = ifOn(*r, row);
  // Only the row of the lower layer itself names the interface's peer.
  if (!lif || ((row ^ lif->lif_remIfIndex()) & 0x0FFF0000) || lii_dir(row) != 0 || !r->ipIfAdd)
    return SMF_NO_SUCH_ROW;
  ipIfAddTable& add = *r->ipIfAdd;
  add.fresh();
  add.loLayer = ifIndex;
  add.setPresent(ipIfAddBaseTable::f_loLayer);
  add.remove(0xFF00);
  add.fresh();
  add.loLayer = ifIndex;
  add.setPresent(ipIfAddBaseTable::f_loLayer);
  add.removeIf();
  add.fresh();
  // The interface is gone; so is the observation of its lower layer's row.
  fresh();
  ifIndex = static_cast<int>(row);
  setPresent(f_ifIndex);
  deregisterRows();
  return SMF_OK;
}
