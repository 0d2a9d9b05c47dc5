// One VLAN of a virtual router: its programming into the HAL agent, its state,
// its static and learned addresses, its statistics and its removal.
#include <cstdio>
#include <cstring>

#include "ose/wire.h"
#include "utils/sysmem.h"
#include "vlan_private.h"

using ose::wire::get32;
using ose::wire::get8;
using ose::wire::put16;
using ose::wire::put32;

namespace {
uint32_t requestIdOf(const smf_Signal_t* request) { return request ? smf::get32(request, smf::kRequestId) : 0; }
constexpr uint8_t kZeroMac[6] = {};
constexpr uint8_t kBroadcastMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
bool isGroup(const uint8_t* mac) { return (mac[0] & 1) != 0; }
}  // namespace

VlanUplink::VlanUplink(Vlan& vlan) : LayerIf(vlan, LIF_UPLINK, 1) { std::memset(lif_mac, 0, sizeof lif_mac); }

Vlan::Vlan(const smf_NamedIndex_t& name, unsigned short id, unsigned char subscriber, unsigned char realm,
           VlanMod& owner_, unsigned int dispatcher_, unsigned int nameService)
    : Layer(vlanDescr(), id, subscriber, realm, dispatcher_, nameService),
      owner(owner_),
      halUsed(owner_.huntsHal() ? 1 : 0),
      vlanId_(id),
      name_(name) {
  uplinks.clear();
  downlinks.clear();
  uplink = sys::make<VlanUplink>(*this);
  if (uplink) uplinks[1] = uplink;
  realmUp = owner.realmUp;
  halPid = owner.halPid;
  halInited = owner.halInited;
  agent = owner.agent;
  logLevel = owner.logLevel;
}

Vlan::~Vlan() {
  halapi_vlan_rm_req(ifIndex, halPid);
  for (auto& [key, e] : stMacs) sys::destroy(e);
  stMacs.clear();
  pendingStacks.clear();
  for (auto& [id, r] : pendingStats) {
    smf_free_buf(&r->request);
    sys::destroy(r);
  }
  pendingStats.clear();
  for (auto& [id, r] : pendingAddrs) {
    smf_free_buf(&r->request);
    sys::destroy(r);
  }
  pendingAddrs.clear();
  if (mgtStarted && owner.vmgt) owner.vmgt->vlanDeRegMgt(*this);
  removeDownlinks();
  if (bridge && owner.stp) owner.stp->destroy(bridge);
  bridge = nullptr;
}

int Vlan::LOGEVT(int pri, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = vlan::detail::logevt(pri, pktTrace, logLevel, fmt, ap);
  va_end(ap);
  return r;
}

void Vlan::l_main() {
  // A VLAN runs inside its process's loop; its own loop is never entered.
  dbgprintf("Vlan::l_main called for %s\n", ifName);
  ose::kill_proc(ose::current_process());
}

LayerIf* Vlan::l_newIf(LayerIfId id) {
  if (lifid_dir(id) != LIF_DNLINK) return nullptr;
  return sys::make<VlanDnlink>(*this, static_cast<unsigned short>(id & 0xFFF));
}

VlanDnlink* Vlan::nextIf(VlanDnlink* after) const {
  auto it = after ? downlinks.upper_bound(static_cast<uint16_t>(lifid_num(after->lif_id))) : downlinks.begin();
  return it == downlinks.end() ? nullptr : static_cast<VlanDnlink*>(it->second);
}

uint32_t Vlan::vlan_addMember(LayerIfIndex port, bool save, LayerStackCb cb, void* cookie) {
  if (memberOn(port & 0xFFFF0000)) return LSTK_TARGET_CONNECTED;
  LayerIfIndex higher = ifIndex;
  return l_stack(higher, port, false, save, cb, cookie);
}

VlanDnlink* Vlan::memberOn(LayerIfIndex port) const {
  for (VlanDnlink* d = nextIf(nullptr); d; d = nextIf(d))
    if (d->port() == port) return d;
  return nullptr;
}

// ---- management --------------------------------------------------------------------------

void Vlan::l_initMgt() {
  Layer::l_initMgt();
  mgtStarted = 1;
  VlanMgt* m = owner.vmgt;
  vlanCfgTableIndex = m ? m->vlanInitMgt(*this) : 0;
  if (owner.stp) bridge = owner.stp->newBridge(*this);
  if (!vlanCfgTableIndex) {
    cfgReplayDone();
    return;
  }
  ose::SIGNAL* done = lcm::make_smfInited(ifIndex, vlanCfgTableIndex);
  if (!done) {
    VLAN_EVT(logLevel, vlan_evt_no_resource);
    return;
  }
  VLAN_EVT(logLevel, vlan_evt_smf_vlan_replay, ifIndex);
  if (!m->vlanReplayCfg(*this, done)) {
    ose::free_buf(&done);
    cfgReplayDone();
  }
}

void Vlan::cfgReplayDone() {
  VLAN_EVT(logLevel, vlan_evt_smf_cfg_init_tbl, vlanCfgTableIndex);
  cfgReplayed = 1;
  halAddOutstanding = 1;
  if (sendHalAdd() != 0) halAddOutstanding = 0;
  l_updateState(l_selfTest());
}

int Vlan::l_smfInited(LCM_smfInited* m) {
  if (!mgtStarted || get32(m, lcm::smfInited::kOwn) != ifIndex) return Layer::l_smfInited(m);
  uint32_t table = get32(m, lcm::smfInited::kTable);
  if (vlanCfgTableIndex && table == vlanCfgTableIndex) {
    cfgReplayDone();
    return 0;
  }
  if (bridge) bridge->smfInited(m);
  int r = Layer::l_smfInited(m);
  // Without members the framework has no member's stack replay to end with.
  if (ifStackInited && downlinks.empty()) l_postDnlinksStackCfg();
  return r;
}

void Vlan::l_postDnlinksStackCfg() {
  if (membersReplayed_) return;
  membersReplayed_ = true;
  if (owner.vmgt) owner.vmgt->vlanReplayMembers(*this);
}

int Vlan::sendHalAdd() {
  return halapi_vlan_add_req(vSwitch, vRouter, ifIndex, vlanId_, learning, loadBalancing, halPid);
}

smf_err Vlan::vlan_setCfg(const uint8_t* learning_, const uint8_t* loadBalancing_) {
  bool changed = false;
  if (learning_ && *learning_ != learning) {
    learning = *learning_;
    changed = true;
  }
  if (loadBalancing_ && *loadBalancing_ != loadBalancing) {
    loadBalancing = *loadBalancing_;
    changed = true;
  }
  if (changed) sendHalAdd();
  return SMF_OK;
}

// ---- state -------------------------------------------------------------------------------

LayerState Vlan::l_selfTest() {
  if (halUsed && !halInited) {
    VLAN_EVT(logLevel, vlan_evt_uninit_state_hal);
    return LS_UNINIT;
  }
  if (!cfgReplayed) {
    VLAN_EVT(logLevel, vlan_evt_uninit_state_vlancfg);
    return LS_UNINIT;
  }
  if (halUsed && !halVlanAdded) {
    // Repeated by every self test until the agent answers.
    if (!halAddOutstanding && halPid) sendHalAdd();
    VLAN_EVT(logLevel, vlan_evt_uninit_state_hal_incomplete);
    return LS_UNINIT;
  }
  return Layer::l_selfTest();
}

void Vlan::l_stateChanged() {
  if (state == LS_UP) {
    for (VlanDnlink* d = nextIf(nullptr); d; d = nextIf(d)) d->vif_halRegIf();
    if (bridge) bridge->enable();
  } else if (state == LS_DOWN) {
    if (bridge) bridge->disable();
    for (VlanDnlink* d = nextIf(nullptr); d; d = nextIf(d)) d->vif_halUnregIf();
  }
  Layer::l_stateChanged();
}

void Vlan::v_shutdown() {
  halapi_vlan_rm_req(ifIndex, halPid);
  if (bridge) bridge->shutdown();
}

int Vlan::l_rxSpaPreShutdown(ose::SIGNAL*, ose::PROCESS, bool) {
  v_shutdown();
  return 1;
}

// ---- control signals -------------------------------------------------------------------

int Vlan::l_rxCtl(LCM_SIGNAL* sig) {
  ose::SIGSELECT no = ose::sig_no(sig);
  switch (no) {
    case vlan::kHalVlanAddRsp:
      if (get8(sig, vlan::kRspStatus) == 0) {
        VLAN_EVT(logLevel, vlan_evt_hal_vlan_add_success);
        halVlanAdded = 1;
        l_updateState(LS_UP);
        for (VlanDnlink* d = nextIf(nullptr); d; d = nextIf(d))
          if (d->lif_state == LS_DOWN && d->portUp()) d->lif_selfTest();
      } else {
        VLAN_EVT(logLevel, vlan_evt_bad_hal_add);
        halVlanAdded = 0;
        l_updateState(LS_DOWN);
      }
      break;
    case vlan::kHalVlanRmRsp:
    case vlan::kHalRmIfRsp:
    case vlan::kHalSetIfRsp:
      break;
    case vlan::kHalAddIfRsp: {
      if (ose::sigsize(&sig) < vlan::kAddIfPort + 4) break;
      LayerIfIndex port = get32(sig, vlan::kAddIfPort);
      if (VlanDnlink* d = memberOn(port))
        d->vif_halAddIfResp(sig);
      else
        VLAN_EVT(logLevel, vlan_evt_bad_add_if, port);
      break;
    }
    case vlan::kHalQueryIfRsp:
      // A reply too short for its counters counts as a failed one.
      if (ose::sigsize(&sig) >= vlan::kQueryIfPort + 4) vlan_halStatResp(sig);
      break;
    case vlan::kHalUmacQueryRsp:
    case vlan::kHalMmacQueryRsp:
      if (ose::sigsize(&sig) >= vlan::kAddrSize) vlan_addrResp(sig);
      break;
    case vlan::kBridgeTmoFirst:
    case vlan::kBridgeTmoFirst + 1:
    case vlan::kBridgeTmoLast:
      if (bridge) bridge->timerExpired(get8(sig, vlan::kTmoWhich));
      break;
    case vlan::kPortTmoFirst:
    case vlan::kPortTmoFirst + 1:
    case vlan::kPortTmoLast: {
      LayerIfIndex which = get32(sig, vlan::kTmoKey);
      // Only a downlink is a member: the uplink's key names no port timer.
      auto* d = lii_dir(which) == LIF_DNLINK ? static_cast<VlanDnlink*>(l_findIf(which)) : nullptr;
      if (!d)
        VLAN_EVT(logLevel, vlan_evt_bad_port_tmo, which);
      else if (d->stpPort)
        d->stpPort->timerExpired(get8(sig, vlan::kTmoWhich));
      break;
    }
    case vlan::kLagGone: {
      LayerIfIndex which = get32(sig, vlan::kLagGoneIf);
      auto* d = lii_dir(which) == LIF_DNLINK ? static_cast<VlanDnlink*>(l_findIf(which)) : nullptr;
      // Only the LAG the member is stacked on takes it away.
      if (d && d->onLag() && d->lif_remPid && ose::sender(&sig) == d->lif_remPid) {
        LOGEVT(7, "Removing Vlan downlink %s", d->lif_name);
        vlan_removeDnlnk(d);
        l_unstack(ifIndex, which, true, true);
      }
      break;
    }
    default:
      return Layer::l_rxCtl(sig);
  }
  ose::free_buf(&sig);
  return 0;
}

// ---- static addresses ------------------------------------------------------------------

void Vlan::vlan_macToHalMac(const VlanMacEnt& e, uint16_t vlanId, hal_l2am_mac_entry_s& out) {
  std::memset(out.bytes, 0, sizeof out.bytes);
  std::memcpy(out.bytes, e.mac, 6);
  ose::wire::put32(out.bytes, 8, vlanId);
  ose::wire::put16(out.bytes, 12, e.port);
}

void Vlan::vlan_halMacToVlanMac(const hal_l2am_mac_entry_s& in, VlanMacEnt& out) const {
  out = VlanMacEnt{};
  if (ose::wire::get32(in.bytes, 8) != vlanId_) return;
  std::memcpy(out.mac, in.bytes, 6);
  out.port = ose::wire::get16(in.bytes, 12);
}

bool Vlan::writeHalMac(const VlanMacEnt& e, bool add) {
  hal_l2am_mac_entry_s m;
  vlan_macToHalMac(e, vlanId_, m);
  bool group = isGroup(e.mac);
  bool died = false;
  l_halWait([&](ose::PROCESS hal, ose::SIGSELECT diedSig, bool* d) {
    auto call = group ? (add ? halapi_mmac_add_req : halapi_mmac_remove_req)
                      : (add ? halapi_umac_add_req : halapi_umac_remove_req);
    int r = call(vRouter, 1, &m, hal, diedSig, d);
    died = *d;
    return r;
  });
  return !died;
}

smf_err Vlan::vlan_setStMac(const uint8_t mac[6], LayerIfIndex port, uint32_t* badField) {
  if (!memberOn(port)) {
    if (badField) *badField = 1;
    return SMF_ERROR;
  }
  if (!std::memcmp(mac, kZeroMac, 6) || !std::memcmp(mac, kBroadcastMac, 6)) {
    if (badField) *badField = 2;
    return SMF_ERROR;
  }
  VlanMacEnt* e = sys::make<VlanMacEnt>();
  if (!e) return SMF_NO_MEMORY;
  std::memcpy(e->mac, mac, 6);
  vlan_rmStMac(mac);
  e->port = lii_layerId(port);
  VlanMac key;
  std::memcpy(key.b, mac, 6);
  try {
    stMacs[key] = e;
  } catch (const std::bad_alloc&) {
    sys::destroy(e);
    return SMF_NO_MEMORY;
  }
  if (halInited) {
    writeHalMac(*e, true);
  } else {
    LOGEVT(7, "Adding static MAC address failed, Hal not up, for vrouter %d", vRouter);
    e->waitingHal = 1;
  }
  return SMF_OK;
}

smf_err Vlan::vlan_rmStMac(const uint8_t* mac) {
  VlanMac key;
  std::memcpy(key.b, mac, 6);
  auto it = stMacs.find(key);
  if (it == stMacs.end()) return SMF_NO_SUCH_ROW;
  VlanMacEnt* e = it->second;
  stMacs.erase(it);
  if (halInited && !e->waitingHal) writeHalMac(*e, false);
  sys::destroy(e);
  return SMF_OK;
}

// ---- learned addresses -------------------------------------------------------------------

bool Vlan::addrQuery(bool multicast, bool next, const uint8_t mac[6], uint32_t requestId) {
  hal_l2am_mac_entry_s key{};
  std::memcpy(key.bytes, mac ? mac : kZeroMac, 6);
  ose::wire::put32(key.bytes, 8, vlanId_);
  auto query = multicast ? halapi_mmac_query_req : halapi_umac_query_req;
  return query(vRouter, 0, next ? 1 : 0, &key, requestId, halPid, ifIndex) == 0;
}

smf_err Vlan::startAddrQuery(smf_Signal_t* request, const uint8_t* mac, bool exact) {
  if (!request) return SMF_NO_SUCH_ROW;
  uint32_t id = requestIdOf(request);
  const uint8_t* key = mac ? mac : kZeroMac;
  if (pendingAddrs.count(id)) return SMF_BUSY;
  VlanAddrReq* r = sys::make<VlanAddrReq>();
  if (!r) return SMF_NO_MEMORY;
  try {
    r->name = name();
    pendingAddrs[id] = r;
  } catch (const std::bad_alloc&) {
    sys::destroy(r);
    return SMF_NO_MEMORY;
  }
  if (!addrQuery(isGroup(key), !exact, key, id)) {
    pendingAddrs.erase(id);
    sys::destroy(r);
    return SMF_NO_SUCH_ROW;
  }
  r->request = request;
  r->exact = exact ? 1 : 0;
  return SMF_DEFERRED;
}

smf_err Vlan::vlan_getAddr(smf_Signal_t* request, const uint8_t mac[6]) { return startAddrQuery(request, mac, true); }

smf_err Vlan::vlan_nextAddr(smf_Signal_t* request, const uint8_t mac[6]) { return startAddrQuery(request, mac, false); }

void Vlan::addrDone(AddrMap::iterator it, smf_err err, ose::SIGNAL* reply) {
  VlanAddrReq* r = it->second;
  pendingAddrs.erase(it);
  smf_Signal_t* request = r->request;
  sys::destroy(r);
  if (!owner.vmgt) {
    smf_free_buf(&request);
    return;
  }
  if (err != SMF_OK) {
    owner.vmgt->answerAddr(*this, request, err, nullptr, nullptr, 0);
    return;
  }
  const uint8_t* mac = ose::bytes(reply) + vlan::kAddrMac;
  uint32_t port = get32(reply, vlan::kAddrPort), type = vlan::kAddrDynamic;
  bool hasPort = true;
  if (get32(reply, vlan::kAddrType) != vlan::kHalAddrLearned) {
    // A configured entry is one of the VLAN's static addresses, on its port;
    // any other is the hardware's own.
    VlanMac key;
    std::memcpy(key.b, mac, 6);
    auto st = stMacs.find(key);
    type = st != stMacs.end() ? vlan::kAddrStatic : vlan::kAddrPermanent;
    hasPort = st != stMacs.end();
    if (hasPort) port = uint32_t{st->second->port} << 16;
  }
  owner.vmgt->answerAddr(*this, request, SMF_OK, mac, hasPort ? &port : nullptr, type);
}

void Vlan::vlan_addrResp(LCM_SIGNAL* reply) {
  auto it = pendingAddrs.find(get32(reply, vlan::kRspHandle));
  if (it == pendingAddrs.end()) return;
  VlanAddrReq* r = it->second;
  bool unicast = ose::sig_no(reply) == vlan::kHalUmacQueryRsp;
  bool found = get8(reply, vlan::kRspStatus) == 0 && get32(reply, vlan::kAddrVlanId) == vlanId_;
  if (found) {
    addrDone(it, SMF_OK, reply);
    return;
  }
  if (r->exact) {
    addrDone(it, SMF_NO_SUCH_ROW, reply);
    return;
  }
  if (unicast) {
    // The unicast walk has left this VLAN: on with its multicast addresses.
    if (!addrQuery(true, true, kZeroMac, it->first)) addrDone(it, SMF_NO_SUCH_ROW, reply);
    return;
  }
  // On with the VLAN whose name follows, under its own record.
  Vlan* next = owner.get_nextVlan(name());
  if (next && owner.vmgt) owner.vmgt->keyAddrRow(*next);
  if (!next || owner.get_nextVlanAddr(name(), r->request) != SMF_DEFERRED) {
    addrDone(it, SMF_NO_SUCH_ROW, reply);
    return;
  }
  pendingAddrs.erase(it);
  sys::destroy(r);
}

smf_err Vlan::vlan_flushAddrs() {
  bool died = false;
  int r = l_halWait([&](ose::PROCESS hal, ose::SIGSELECT diedSig, bool* d) {
    int rc = halapi_umac_purge_req(vlanId_, 0, hal, diedSig, d);
    died = *d;
    return rc;
  });
  return r == 0 && !died ? SMF_OK : SMF_NO_SUCH_ROW;
}

// ---- statistics ----------------------------------------------------------------------------

smf_err Vlan::vlan_getStats(smf_Signal_t* request, uint64_t* in, uint64_t* out, uint64_t* discards) {
  *in = *out = *discards = 0;
  if (state != LS_UP || !request) return SMF_OK;
  uint32_t id = requestIdOf(request);
  if (pendingStats.count(id)) return SMF_BUSY;
  LayerStatsReq* r = sys::make<LayerStatsReq>();
  if (!r) return SMF_OK;
  try {
    pendingStats[id] = r;
  } catch (const std::bad_alloc&) {
    sys::destroy(r);
    return SMF_OK;
  }
  for (VlanDnlink* d = nextIf(nullptr); d; d = nextIf(d))
    if (d->vif_getStats(true, id) == SMF_DEFERRED) ++r->count;
  if (r->count) {
    r->request = request;
    return SMF_DEFERRED;
  }
  pendingStats.erase(id);
  sys::destroy(r);
  return SMF_OK;
}

void Vlan::vlan_halStatResp(ose::SIGNAL* reply) {
  uint32_t id = get32(reply, vlan::kRspHandle);
  auto it = pendingStats.find(id);
  if (it == pendingStats.end()) return;
  LayerStatsReq* r = it->second;
  LayerIfIndex port = get32(reply, vlan::kQueryIfPort);
  bool whole = ose::sigsize(&reply) >= vlan::kQueryIfSize;
  uint8_t status = whole ? get8(reply, vlan::kRspStatus) : 0xFF;
  if (r->count == 0) {
    // One interface's query: the interface answers it.
    smf_Signal_t* request = r->request;
    pendingStats.erase(it);
    sys::destroy(r);
    if (VlanDnlink* d = memberOn(port)) {
      d->vif_statsResp(reply, request);
    } else {
      VLAN_EVT(logLevel, vlan_evt_bad_stats_resp, port);
      smf_free_buf(&request);
    }
    return;
  }
  --r->count;
  if (status == 0) {
    r->inFrames += ose::wire::get64(ose::bytes(reply), hal::kVlanRxFrames);
    r->outFrames += ose::wire::get64(ose::bytes(reply), hal::kVlanTxFrames);
    r->inDiscards += ose::wire::get64(ose::bytes(reply), hal::kVlanRxDiscards);
  } else if (whole && get32(reply, vlan::kRspRetry) == 1) {
    VlanDnlink* d = memberOn(port);
    if (!d)
      VLAN_EVT(logLevel, vlan_evt_bad_stats_resp, port);
    else if (d->vif_getStats(true, id) == SMF_DEFERRED)
      ++r->count;
  } else {
    VLAN_EVT(logLevel, vlan_evt_stats_hal_bad_resp);
  }
  if (r->count) return;
  pendingStats.erase(it);
  smf_Signal_t* request = r->request;
  uint64_t in = r->inFrames, out = r->outFrames, discards = r->inDiscards;
  sys::destroy(r);
  if (owner.vmgt)
    owner.vmgt->answerStats(*this, request, in, out, discards);
  else
    smf_free_buf(&request);
}

// ---- members -----------------------------------------------------------------------------

smf_err Vlan::vlan_if_cb(unsigned int result, uint32_t requestId) {
  auto it = pendingStacks.find(requestId);
  if (it == pendingStacks.end()) {
    VLAN_EVT(logLevel, vlan_evt_bad_rqst_id, ifName, requestId);
    return SMF_NO_SUCH_ROW;
  }
  pendingStacks.erase(it);
  if (owner.vmgt) return owner.vmgt->answerStack(*this, result, requestId);
  return lstk_ok(result) ? SMF_OK : SMF_ERROR;
}

void Vlan::vlan_unstackMember(VlanDnlink* dl) {
  LayerIfIndex own = dl->lif_ifIndex, port = dl->port();
  dl->vif_rmStMacs();
  dl->vif_removeCfg();
  if (port) l_unstack(own, port, true, true);
  l_unstack(ifIndex, own, true, true);
}

void Vlan::vlan_removeDnlnk(VlanDnlink* dl) {
  if (owner.vmgt)
    owner.vmgt->vlanRemoveMember(*this, *dl);
  else
    vlan_unstackMember(dl);
}

smf_err Vlan::vlan_removeCfg() {
  LOGEVT(7, "removeCfg started");
  for (VlanDnlink *d = nextIf(nullptr), *next = nullptr; d; d = next) {
    next = nextIf(d);
    vlan_removeDnlnk(d);
  }
  if (owner.vmgt) {
    owner.vmgt->vlanRemoveCfg(*this);
    owner.vmgt->vlanRemoveStpCfg(*this);
  }
  if (bridge) bridge->removeCfg();
  // The VLAN's own interface row goes with it.
  if (mgt) mgt->removeIfCfg(ifIndex);
  LOGEVT(7, "removeCfg all done");
  return SMF_OK;
}

void Vlan::removeDownlinks() {
  // Nothing is unstacked here: a removed VLAN has unstacked its members already, and a process that ends keeps
  // its stored rows for its restart (its peers see it end).
  Layer::l_removeDownlinks();
}

// ---- watches on peer processes, shared by the VLANs of the process ------------------------

int Vlan::l_attach(LayerId peer, ose::PROCESS pid) {
  if (pid == ose::current_process()) return 0;
  try {
    attachments.emplace(pid, 0);
    if (owner.attachUsers[pid]++ == 0 && !owner.attachments.count(pid)) {
      ose::SIGSELECT no = peer == kHalLayerId ? lcm::kHalDetach : lcm::kDetach;
      ose::SIGNAL* notice = lcm::make_detach(no, ifIndex, uint32_t{peer} << 16, pid);
      if (notice) owner.attachments[pid] = ose::attach(&notice, pid);
    }
  } catch (const std::bad_alloc&) {
    // No room to note the watch: the peer is used without one.
  }
  return 0;
}

bool Vlan::attachInUse(ose::PROCESS pid) const {
  for (const IfMap* m : {&uplinks, &downlinks})
    for (const auto& [id, lif] : *m)
      if (lif->lif_remPid == pid && lif->lif_connState != LCS_DISCONNECTED) return true;
  auto it = owner.attachUsers.find(pid);
  return it != owner.attachUsers.end() && it->second > (attachments.count(pid) ? 1u : 0u);
}

int Vlan::l_unattach(ose::PROCESS pid, bool cancel) {
  for (const IfMap* m : {&uplinks, &downlinks})
    for (const auto& [id, lif] : *m)
      if (lif->lif_remPid == pid && lif->lif_connState != LCS_DISCONNECTED) return 0;
  if (attachments.erase(pid)) {
    auto users = owner.attachUsers.find(pid);
    if (users != owner.attachUsers.end() && --users->second == 0) owner.attachUsers.erase(users);
  }
  if (owner.attachUsers.count(pid)) return 0;
  auto it = owner.attachments.find(pid);
  if (it == owner.attachments.end()) return 0;
  if (cancel) ose::detach(&it->second);
  owner.attachments.erase(it);
  return 0;
}

int Vlan::l_attach_erase(ose::PROCESS pid) {
  attachments.erase(pid);
  owner.attachUsers.erase(pid);
  owner.attachments.erase(pid);
  return 0;
}

int Vlan::l_detach(LCM_detach* d) {
  Layer::l_detach(d);
  // Kept only for the next VLAN of the process's fan-out; one addressed to
  // this VLAN alone is the framework's to free.
  return owner.fanningOutDetach() ? 1 : 0;
}
