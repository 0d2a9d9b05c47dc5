// One member of a VLAN, stacked on a port, the management port or a LAG: its
// membership in the HAL agent, the port's default VLAN, its BPDUs, its rows
// and the static addresses of its port.
#include <cstring>

#include "eth/eth_port.h"
#include "ose/wire.h"
#include "utils/sysmem.h"
#include "vlan_private.h"

using ose::wire::get32;
using ose::wire::get8;
using ose::wire::put32;
using ose::wire::put8;

VlanDnlink::VlanDnlink(Vlan& vlan_, unsigned short id) : LayerIf(vlan_, LIF_DNLINK, id), vlan(&vlan_) {
  if (vlan->owner.stp) stpPort = vlan->owner.stp->newPort(*this);
  vlan::detail::countInterface(1);
}

VlanDnlink::~VlanDnlink() {
  if (stpPort) stpPort->disableInterface();
  vif_halUnregIf();
  if (rowsRegistered_ && vlan->owner.vmgt) vlan->owner.vmgt->ifDeRegMgt(*this);
  if (waitingCreate) smf_free_buf(&waitingCreate);
  if (stpPort && vlan->owner.stp) vlan->owner.stp->destroy(stpPort);
  stpPort = nullptr;
  vlan::detail::countInterface(-1);
}

int VlanDnlink::LOGEVT(int pri, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = vlan::detail::logevt(pri, lif_trace != 0, lif_logLevel, fmt, ap);
  va_end(ap);
  return r;
}

// ---- initialisation --------------------------------------------------------------------

int VlanDnlink::lif_smfInited(LCM_smfInited* m) {
  if (!lif_cfgInited || !lif_stackInited) {
    int r = LayerIf::lif_smfInited(m);
    if (lif_cfgInited && lif_stackInited) {
      // A stacking cut short stored the VLAN's pair but not the port's: the
      // member stands on nothing and goes with its pair.
      if (!waitingCreate && !lif_remIf) {
        dropUnfinished();
        return r;
      }
      vif_initMgt();
      if (stpPort) stpPort->initMgt();
      VlanMgt* mgt = vlan->owner.vmgt;
      if (waitingCreate) {
        smf_Signal_t* create = waitingCreate;
        waitingCreate = nullptr;
        if (mgt)
          mgt->ifAnswerCreate(*this, create);
        else
          smf_free_buf(&create);
      } else if (mgt) {
        // Rebuilt from its stored pairs: its own row is stored too, also when
        // the create that made it ended before its answer.
        mgt->ifWriteAddRow(*this);
      }
    }
    return r;
  }
  if (lif_replaysPending) --lif_replaysPending;
  if (ifCfgTableIndex && get32(m, lcm::smfInited::kTable) == ifCfgTableIndex) {
    ifCfgDone();
    return 0;
  }
  return stpPort ? stpPort->smfInited(m) : 0;
}

void VlanDnlink::dropUnfinished() {
  LOGEVT(6, "%s has no port: its stacking is removed", lif_name);
  vlan->l_saveIfStack(lif_ifIndex, true);
  if (ose::SIGNAL* d = lcm::make_delIf(lif_ifIndex, lif_replaysPending)) {
    lif_delQueued = true;
    vlan->l_sendCtl(&d, lcm::delIf::kSize, ose::current_process());
  }
}

void VlanDnlink::vif_initMgt() {
  VlanMgt* m = vlan->owner.vmgt;
  rowsRegistered_ = m != nullptr;
  ifCfgTableIndex = m ? m->ifInitMgt(*this) : 0;
  if (!ifCfgTableIndex) {
    ifCfgDone();
    return;
  }
  ose::SIGNAL* done = lcm::make_smfInited(lif_ifIndex, ifCfgTableIndex);
  if (!done) {
    VLAN_EVT(lif_logLevel, vlan_evt_if_no_resource, lif_name);
    return;
  }
  VLAN_EVT(lif_logLevel, vlan_evt_smf_vlanif_replay, lif_name, lif_ifIndex);
  if (!m->ifReplayCfg(*this, done)) {
    ose::free_buf(&done);
    ifCfgDone();
    return;
  }
  ++lif_replaysPending;
}

void VlanDnlink::ifCfgDone() {
  VLAN_EVT(lif_logLevel, vlan_evt_smf_ifcfg_init_tbl, lif_name, ifCfgTableIndex);
  cfgReplayed = 1;
  vif_writeCfg();
  // An untagged member's port carries the VLAN untagged from the start, not
  // only once the row is modified.
  if (!tagging && lif_connState == LCS_CONNECTED) sendDefaultVlan(vlan->vlanId(), vlan->name());
  lif_updateState(LS_DOWN);
  vif_halRegIf();
}

smf_err VlanDnlink::vif_writeCfg() { return vlan->owner.vmgt ? vlan->owner.vmgt->ifWriteCfg(*this) : SMF_OK; }

smf_err VlanDnlink::vif_removeCfg() {
  smf_err e = vlan->owner.vmgt ? vlan->owner.vmgt->ifRemoveCfg(*this) : SMF_OK;
  if (stpPort) stpPort->removeCfg();
  // A LAG's default VLAN is one it is an untagged member of, the discard
  // VLAN when there is none left.
  if (onLag() && !tagging && lif_remPid) {
    VlanDnlink* other = nullptr;
    for (auto& [id, v] : vlan->owner.byId)
      if (VlanDnlink* d = v != vlan ? v->memberOn(port()) : nullptr; d && !d->tagging && !other) other = d;
    if (other)
      other->vif_claimDefaultVlan();
    else
      vif_releaseDefaultVlan();
  }
  return e;
}

// ---- state -------------------------------------------------------------------------------

LayerIfState VlanDnlink::lif_selfTest() {
  if (!cfgReplayed) {
    VLAN_EVT(lif_logLevel, vlan_evt_ifcfg_not_inited, lif_name);
    return LS_UNINIT;
  }
  if (!halAdded) {
    vif_halRegIf();
    VLAN_EVT(lif_logLevel, vlan_evt_addif_incomplete, lif_name);
    return LS_DOWN;
  }
  return LayerIf::lif_selfTest();
}

void VlanDnlink::lif_stateChanged() {
  if (lif_state == LS_UP) {
    if (stpPort) stpPort->interfaceChanged();
  } else if (lif_state == LS_DOWN) {
    if (stpPort) stpPort->interfaceChanged();
    // What the port learned is stale once it went down.
    if (lif_prevState == LS_UP) purgeLearned();
  }
  LayerIf::lif_stateChanged();
}

void VlanDnlink::lif_connStateChanged() {
  LayerIf::lif_connStateChanged();
  if (lif_connState == LCS_CONNECTED && cfgReplayed && !tagging) sendDefaultVlan(vlan->vlanId(), vlan->name());
}

int VlanDnlink::lif_rxLinkState(LCM_linkState* m) {
  if (stpPort) stpPort->rxLinkState(m);
  LayerIf::lif_rxLinkState(m);
  static const uint8_t zero[6] = {};
  if (std::memcmp(lif_mac3, zero, 6) != 0 && vlan->uplink) std::memcpy(vlan->uplink->lif_mac3, lif_mac3, 6);
  return 0;
}

bool VlanDnlink::purgeLearned() {
  LayerIfIndex p = halPort ? halPort : port();
  if (onLag() || !p) return true;
  bool died = false;
  vlan->l_halWait([&](ose::PROCESS hal, ose::SIGSELECT diedSig, bool* d) {
    int r = halapi_umac_purge_req(vlan->vlanId(), p, hal, diedSig, d);
    died = *d;
    return r;
  });
  return !died;
}

// ---- HAL membership ------------------------------------------------------------------------

bool VlanDnlink::vif_halRegIf() {
  if (!vlan->halInited) return false;
  if (!halPort && portUp()) {
    halPort = port();
    halapi_vlan_add_if_req(vlan->ifIndex, halPort, lif_ifIndex, tagging ? 0 : 1, 0, vlan->halPid);
  }
  return true;
}

void VlanDnlink::vif_halAddIfResp(ose::SIGNAL* reply) {
  if (get8(reply, vlan::kRspStatus) != 0) {
    halPort = 0;
    VLAN_EVT(lif_logLevel, vlan_evt_bad_hal_add_if, lif_name);
    lif_updateState(LS_DOWN);
    return;
  }
  if (!halPort) {
    lif_selfTest();
    return;
  }
  VLAN_EVT(lif_logLevel, vlan_evt_addif, lif_name);
  halAdded = 1;
  lif_updateState(LS_UP);
  if (stpPort) stpPort->registered();
  vif_addStMacs();
}

void VlanDnlink::vif_halUnregIf() {
  if (!vlan->halInited || !halPort) return;
  halapi_vlan_query_if(1, 1, vlan->ifIndex, halPort, 0, vlan->halPid);
  if (!purgeLearned()) return;
  halapi_vlan_rm_if_req(vlan->ifIndex, halPort, vlan->halPid);
  halPort = 0;
  halAdded = 0;
}

// ---- configuration -------------------------------------------------------------------------

smf_err VlanDnlink::vif_setCfg(const uint8_t* tagging_) {
  if (tagging_ && *tagging_ != tagging) {
    tagging = *tagging_;
    // While the port is down the value waits for the next registration.
    if (vlan->halInited && portUp()) {
      halPort = port();
      halapi_vlan_add_if_req(vlan->ifIndex, halPort, lif_ifIndex, tagging ? 0 : 1, 0, vlan->halPid);
    }
  }
  if (!tagging && lif_remPid) sendDefaultVlan(vlan->vlanId(), vlan->name());
  return SMF_OK;
}

void VlanDnlink::vif_releaseDefaultVlan() {
  if (lif_remPid) sendDefaultVlan(ethcfg::kDiscardVlan, "discard");
}

void VlanDnlink::sendDefaultVlan(uint16_t id, const char* name) {
  using namespace ethlcm;
  ose::SIGNAL* s = nalloc(kDefVlanSize, kChangeDefVlan);
  if (!s) return;
  std::memset(ose::bytes(s) + 4, 0, kDefVlanSize - 4);
  put32(s, lcm::kDest, lif_remIf);  // the port's uplink this member is connected to
  put32(s, kSender, lif_ifIndex);
  put32(s, kDefVlanId, id);
  std::strncpy(reinterpret_cast<char*>(ose::bytes(s) + kDefVlanName), name, kNameChars - 1);
  vlan->l_sendCtl(&s, kDefVlanSize, lif_remPid);
}

// ---- statistics ----------------------------------------------------------------------------

smf_err VlanDnlink::vif_getStats(bool forVlan, uint32_t requestId, smf_Signal_t* request) {
  if (lif_state != LS_UP) return SMF_OK;
  if (!forVlan && (!request || vlan->pendingStats.count(requestId))) return SMF_OK;
  if (halapi_vlan_query_if(1, 0, vlan->ifIndex, halPort, requestId, vlan->halPid) != 0) return SMF_OK;
  if (forVlan) return SMF_DEFERRED;
  LayerStatsReq* r = sys::make<LayerStatsReq>();
  if (!r) return SMF_OK;  // the reply then matches nothing
  try {
    vlan->pendingStats[requestId] = r;
  } catch (const std::bad_alloc&) {
    sys::destroy(r);
    return SMF_OK;
  }
  r->request = request;
  return SMF_DEFERRED;
}

void VlanDnlink::vif_statsResp(ose::SIGNAL* reply, smf_Signal_t* request) {
  VlanMgt* m = vlan->owner.vmgt;
  bool whole = ose::sigsize(&reply) >= vlan::kQueryIfSize;
  if (whole && get8(reply, vlan::kRspStatus) == 0) {
    const uint8_t* b = ose::bytes(reply);
    if (m)
      m->ifAnswerStats(*this, request, SMF_OK, ose::wire::get64(b, hal::kVlanRxFrames),
                       ose::wire::get64(b, hal::kVlanTxFrames), ose::wire::get64(b, hal::kVlanRxDiscards),
                       ose::wire::get64(b, hal::kVlanMtuExceeded));
    else
      smf_free_buf(&request);
    return;
  }
  if (whole && get32(reply, vlan::kRspRetry) == 1) {
    uint32_t id = get32(reply, vlan::kRspHandle);
    if (vif_getStats(false, id, request) == SMF_DEFERRED) return;
    if (m)
      m->ifAnswerStats(*this, request, SMF_OK, 0, 0, 0, 0);
    else
      smf_free_buf(&request);
    return;
  }
  VLAN_EVT(lif_logLevel, vlan_evt_ifstats_bad_resp, lif_name);
  if (m)
    m->ifAnswerStats(*this, request, SMF_NO_SUCH_ROW, 0, 0, 0, 0);
  else
    smf_free_buf(&request);
}

// ---- static addresses of the port ------------------------------------------------------------

smf_err VlanDnlink::vif_addStMacs() {
  if (!vlan->halInited) return SMF_OK;
  LayerId mine = lii_layerId(port());
  for (auto& [key, e] : vlan->stMacs) {
    if (e->port != mine || !e->waitingHal) continue;
    e->waitingHal = 0;
    if (!vlan->writeHalMac(*e, true)) return SMF_OK;  // the agent died: the process ends
    LOGEVT(6, "Adding static MAC address 0x%x.%x.%x.%x.%x.%x after Hal init", e->mac[0], e->mac[1], e->mac[2],
           e->mac[3], e->mac[4], e->mac[5]);
  }
  return SMF_OK;
}

smf_err VlanDnlink::vif_rmStMacs() {
  LayerId mine = lii_layerId(port());
  for (auto it = vlan->stMacs.begin(); it != vlan->stMacs.end();) {
    VlanMacEnt* e = it->second;
    ++it;
    if (e->port != mine) continue;
    uint8_t mac[6];
    std::memcpy(mac, e->mac, 6);
    if (vlan->owner.vmgt) vlan->owner.vmgt->ifRemoveStMacRow(*this, mac);
    vlan->vlan_rmStMac(mac);
  }
  return SMF_OK;
}

// ---- packets -------------------------------------------------------------------------------

int VlanDnlink::lif_rxPdu(PduSig* p) {
  if (!lif_rxPduCheck(p)) return 1;  // refused and freed
  return stpPort && stpPort->rxPdu(p) ? 1 : 0;
}

bool VlanDnlink::lif_txPdu(PduSig* p) {
  if (lif_state != LS_UP || !portUp()) return false;
  if (!lif_remPid) {
    dbgprintf("VlanDnlink %s: assertion lif_remPid != 0 failed\n", lif_name);
    ose::kill_proc(ose::current_process());
    return false;
  }
  put32(p, lcm::pdu::kSource, lif_ifIndex);
  put32(p, lcm::kDest, port());
  put8(p, lcm::pdu::kVRouter, vlan->vRouter);
  if (lif_trace) {
    uint32_t length = get32(p, lcm::pdu::kEnd) - get8(p, lcm::pdu::kHeadroom);
    genevent(&vlan_evt_pkt_sending, lif_name, lif_remName ? lif_remName : "", length);
  }
  if (halapi_vipr_send_packet(&p, vlan->halPid) != 0) return false;
  if (lif_trace) genevent(&vlan_evt_pkt_sent, lif_name, lif_remName ? lif_remName : "");
  return true;
}
