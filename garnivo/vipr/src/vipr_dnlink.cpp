// One IP interface of a virtual router: its state, its registration with the
// HAL, its management rows, its addresses and their redirect rules, the
// lookups over them and its answer to ARP requests.
#include <cstring>
#include <new>

#include "hal/halapi.h"
#include "layer/if_tables.h"
#include "ose/wire.h"
#include "utils/platform.h"
#include "utils/sysmem.h"
#include "vipr/vipr.h"
#include "vipr/vipr_services.h"
#include "vipr/vipr_tables.h"

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::get8;
using ose::wire::put16;
using ose::wire::put32;
using ose::wire::put8;

namespace {

constexpr uint32_t kDevBoard = 3;  // the simulated development board's platform type

bool onDevBoard() {
  PlatInfo* info = platGetInfo();
  return info && platGetPlatType(info) == kDevBoard;
}

uint32_t platWord(const uint8_t* p) { return p ? get32(p, 0) : 0; }

// Byte n (0 the most significant) of an address, for the dotted formats.
uint32_t octet(uint32_t addr, int n) { return (addr >> (24 - 8 * n)) & 0xFF; }

// The HAL policy replies: the rule add's address and priority (in the rule
// from +36) and its handle, the cookie of either.
constexpr size_t kRspCookie = 24, kRspStatus = 12, kAddRspAddr = 44, kAddRspPriority = 64, kAddRspHandle = 108,
                 kAddRspSize = 112, kRmRspHandle = 32, kRmRspSize = 36;

// The rule that hands packets for addr (of the protocol, 0 any) to the
// control processor.
hal_policy_rule_s redirectRule(uint32_t addr, uint8_t protocol, uint16_t priority) {
  hal_policy_rule_s r{};
  put32(r.bytes, 4, 0xFFFFFFFF);  // any source
  put32(r.bytes, 8, addr);
  put32(r.bytes, 12, addr);
  put16(r.bytes, 28, priority);
  put32(r.bytes, 32, 3);  // to the control processor
  put8(r.bytes, 36, 1);
  put32(r.bytes, 40, priority == 1 ? 0 : 1);
  put8(r.bytes, 52, protocol);
  put8(r.bytes, 53, protocol ? protocol : 0xFF);
  return r;
}

// The table cleared and keyed by an interface's lower layer, for a
// registration or a client request of its own; none without the table.
template <class Table>
Table* keyed(Table* t, LayerIfIndex key) {
  if (!t) return nullptr;
  t->fresh();
  t->loLayer = static_cast<int>(key);
  t->setPresent(Table::f_loLayer);
  return t;
}

}  // namespace

// ---- construction --------------------------------------------------------------------------

ViprDnlink::ViprDnlink(Vipr& router, unsigned short downlinkId)
    : LayerIf(router, LIF_DNLINK, downlinkId),
      myVipr(router),
      vdl_vlanIfCfgTbl(router.vlanIfCfgTbl),
      vdl_lagIfCfgTbl(router.lagIfCfgTbl) {
  arpCache = sys::make<ArpCache>(*this);
  OSE_ASSERT(arpCache != nullptr);
}

ViprDnlink::~ViprDnlink() {
  vdl_aclForget();
  if (vdl_rowsKey) {
    if (ipIfCfgTable* t = keyed(myVipr.ipIfCfg, vdl_rowsKey)) t->deregisterRows();
    if (ipIfStatusTable* t = keyed(myVipr.ipIfStatus, vdl_rowsKey)) t->deregisterRows();
  }
  sys::destroy(arpCache);
  arpCache = nullptr;
  vdl_ifAddrs.clear();
  if (vdl_halIfIndex && myVipr.halPid) halapi_vipr_rm_if(myVipr.vRouter, vdl_halIfIndex, myVipr.halPid);
  // The VLAN's or LAG's own row was watched for this interface only.
  LayerIfIndex lower = lowerIndex();
  ip_ifCfgTable* cfg = lowerType() == LT_VLAN ? vdl_vlanIfCfgTbl : lowerType() == LT_LAG ? vdl_lagIfCfgTbl : nullptr;
  if (cfg && lower) {
    cfg->fresh();
    cfg->ifIndex = static_cast<int>(lower);
    cfg->setPresent(ip_ifCfgTable::f_ifIndex);
    cfg->deregisterRows();
  }
  if (smf_Signal_t* rq = vdl_pendingRqst) {
    // The router's entry of an address request holds the same signal.
    vdl_pendingRqst = nullptr;
    auto it = myVipr.vipr_ifRqsts.find(smf::get32(rq, smf::kRequestId));
    if (it != myVipr.vipr_ifRqsts.end() && it->second && it->second->rqst == rq) {
      sys::destroy(it->second->addr);
      sys::destroy(it->second);
      myVipr.vipr_ifRqsts.erase(it);
    }
    smf_free_buf(&rq);
  }
}

int ViprDnlink::LOGEVT(int pri, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = vipr_logText(vipr_textEvents, pri, lif_trace != 0, lif_logLevel, fmt, ap);
  va_end(ap);
  return r;
}

LayerIfIndex ViprDnlink::lowerIndex() const {
  // The last peer is kept after a disconnect, so that what was registered
  // for it can go with the interface.
  return lii_dir(lif_remIf) == LIF_UPLINK ? lif_remIf & 0xFFFF0000 : lif_remIf;
}

LayerIfIndex ViprDnlink::rowKey() const {
  LayerIfIndex lower = lowerIndex();
  return lii_type(lower) == LT_IP ? lower & 0xFFFF0000 : lower;
}

// ---- state -----------------------------------------------------------------------------------

LayerIfState ViprDnlink::lif_selfTest() {
  if (!vdl_ipIfCfgInited) {
    vipr_raiseAt(lif_logLevel, 7, vipr_evt_ipifcfg_uninit, lif_remName);
    return LS_UNINIT;
  }
  if (vdl_halRegRetry) {
    vdl_halRegRetry = false;
    vdl_halRegIf();
    if (vdl_halRegRetry) {
      genevent(&vipr_evt_halregif_failed, lif_remName);
      return LS_DOWN;
    }
  }
  if (lif_connState == LCS_CONNECTED && lii_dir(lif_remIf) == LIF_UPLINK) {
    if (vdl_ifAddrs.empty()) {
      if (lowerType() == LT_ETHMGMT && !onDevBoard() && !vdl_eepromAddrUsed && boardAddr()) {
        if (vdl_useEEpromIpAddr() == 0) return LS_UNINIT;
      } else {
        vipr_raiseAt(lif_logLevel, 7, vipr_evt_down_no_addr, lif_remName);
        return LS_DOWN;
      }
    } else if (lowerType() == LT_LOOPBACK) {
      return LS_UP;
    }
  }
  return LayerIf::lif_selfTest();
}

void ViprDnlink::lif_stateChanged() {
  myVipr.vipr_checkIntfTypes();
  LayerIf::lif_stateChanged();
  LayerIfIndex peer = lif_remIfIndex();
  if (lif_state == LS_UP) {
    vdl_halRegIf();
    // Not in the hardware, the interface is down until a registration is sent.
    if (vdl_halRegRetry) {
      lif_updateState(LS_DOWN);
      return;
    }
    if (myVipr.vipr_rtTbl) myVipr.vipr_rtTbl->rtIfUp(this);
    myVipr.vipr_vrrpIfUp(peer);
  } else if (lif_state == LS_DOWN) {
    if (myVipr.vipr_rtTbl) myVipr.vipr_rtTbl->rtIfDown(this);
    myVipr.vipr_vrrpIfDown(peer);
    arpCache->arp_flush(0);
    vdl_halDeregIf();
  }
  // The loopback layer follows its interface.
  if (lowerType() == LT_LOOPBACK) lif_sendLinkState();
  myVipr.vipr_gatedWakeUp();
  myVipr.vipr_updateRedirectTraffic();
  myVipr.vipr_sendGratuitousArpVIP();
  myVipr.vipr_updateAppArpEntry();
}

// ---- the HAL -------------------------------------------------------------------------------

void ViprDnlink::vdl_halReady() {
  if (vdl_halRegRetry) lif_updateState(LS_UP);
}

bool ViprDnlink::sendAddIf() {
  return halapi_vipr_add_if(myVipr.vRouter, vdl_halIfIndex, 1, lif_mtu, 0, lif_ifIndex, myVipr.halPid) == 0;
}

void ViprDnlink::addIfFailed() {
  if (lif_logLevel < 4) return;
  genevent(lif_remotePidPresent() ? &vipr_evt_bad_add_if : &vipr_evt_bad_add_if_debug, lif_remName, vdl_halIfIndex);
}

uint32_t ViprDnlink::vdl_halRegIf() {
  // The management port is no network processor's: there is nothing to register.
  if (lowerType() == LT_ETHMGMT) {
    vdl_halIfIndex = 0;
    vdl_aclRegistered(true);
    return 0;
  }
  if (vdl_halIfIndex) return 0;
  vdl_halIfIndex = lif_remIfIndex();
  if (sendAddIf()) {
    vipr_raiseAt(lif_logLevel, 7, vipr_evt_hal_add_if, lif_remName, vdl_halIfIndex);
    arpCache->arp_halInit();
    vdl_aclRegistered(true);
    return 1;
  }
  addIfFailed();
  if (!onDevBoard()) {
    vdl_halIfIndex = 0;
    vdl_halRegRetry = true;
  }
  return 0;
}

uint32_t ViprDnlink::vdl_halDeregIf() {
  if (!vdl_halIfIndex) return 0;
  vdl_aclRegistered(false);
  arpCache->arp_halPurge();
  if (halapi_vipr_rm_if(myVipr.vRouter, vdl_halIfIndex, myVipr.halPid) != 0) {
    // Kept, so that the removal is tried again when the interface goes.
    vipr_raiseAt(lif_logLevel, 4, vipr_evt_bad_rm_if, lif_remName, vdl_halIfIndex);
    return 0;
  }
  vipr_raiseAt(lif_logLevel, 7, vipr_evt_hal_rm_if, lif_remName, vdl_halIfIndex);
  vdl_halIfIndex = 0;
  return 1;
}

int ViprDnlink::lif_setIfCfg(int mode, int linkTrap, int promisc, const char* alias, int evtFilt, int pktTrace,
                             bool save, int mtu) {
  bool mtuChanged = mtu != -1 && static_cast<uint32_t>(mtu) != lif_mtu;
  LayerIf::lif_setIfCfg(mode, linkTrap, promisc, alias, evtFilt, pktTrace, save, mtu);
  if (vdl_halIfIndex && mtuChanged && !sendAddIf()) {
    addIfFailed();
    return static_cast<int>(vipr::kInvalid);
  }
  return 0;
}

int ViprDnlink::lif_getIfStats(if_statTable& row) {
  LayerIf::lif_getIfStats(row);
  row.descr += vdl_vrrpDescribe();
  row.type = 126;  // ip
  row.connPresent = 2;
  row.setPresent(if_statTable::f_connPresent);
  // The control processor counts nothing of the interface's traffic.
  for (unsigned int* c : {&row.inOctets, &row.inUcastPkts, &row.inNucastPkts, &row.inDiscards, &row.inErrors,
                          &row.inUnknownProtos, &row.outOctets, &row.outUcastPkts, &row.outNucastPkts,
                          &row.outDiscards, &row.outErrors, &row.outQueLen, &row.inMcastPkts, &row.inBcastPkts})
    *c = 0;
  for (unsigned long long* c : {&row.inOctets64, &row.inUcastPkts64, &row.inMcastPkts64, &row.inBcastPkts64,
                                &row.outOctets64, &row.outUcastPkts64, &row.outMcastPkts64, &row.outBcastPkts64})
    *c = 0;
  for (unsigned f : {if_statTable::f_inOctets, if_statTable::f_inUcastPkts, if_statTable::f_inNucastPkts,
                     if_statTable::f_inDiscards, if_statTable::f_inErrors, if_statTable::f_inUnknownProtos,
                     if_statTable::f_outOctets, if_statTable::f_outUcastPkts, if_statTable::f_outNucastPkts,
                     if_statTable::f_outDiscards, if_statTable::f_outErrors, if_statTable::f_outQueLen,
                     if_statTable::f_inMcastPkts, if_statTable::f_inBcastPkts, if_statTable::f_inOctets64,
                     if_statTable::f_inUcastPkts64, if_statTable::f_inMcastPkts64, if_statTable::f_inBcastPkts64,
                     if_statTable::f_outOctets64, if_statTable::f_outUcastPkts64, if_statTable::f_outMcastPkts64,
                     if_statTable::f_outBcastPkts64})
    row.setPresent(f);
  return 0;
}

// ---- connection ----------------------------------------------------------------------------

int ViprDnlink::lif_hunt(LCM_hunt* h, ose::PROCESS sender) {
  // The management port's process takes the router's receive credits.
  if (lowerType() == LT_ETHMGMT) myVipr.mgmtPortPid = sender;
  return LayerIf::lif_hunt(h, sender);
}

int ViprDnlink::lif_connRqst(LCM_connRqst* rq, ose::PROCESS sender) {
  namespace cr = lcm::connRqst;
  LayerIfIndex requester = get32(rq, cr::kRequester);
  bool toLayer = lifid_num(lii_ifId(get32(rq, cr::kTarget))) == 0;
  bool was = lif_connState == LCS_CONNECTED;
  int r = LayerIf::lif_connRqst(rq, sender);  // answered and kept
  if (was || lif_connState != LCS_CONNECTED || lif_remIf != requester) return r;
  LayerType t = lowerType();
  if (t == LT_IP || t == LT_VSA) vdl_halRegIf();
  if (t == LT_IP && myVipr.ipIfAdd) {
    // Another router's interface stands in this router's configuration too.
    keyed(myVipr.ipIfAdd, rowKey())->create(smf::kOwnSubRealm);
    if (toLayer) {
      myVipr.l_saveIfStack(lif_ifIndex, false);
      lif_saveIfStack(lif_remIfIndex(), false);
    }
  }
  return r;
}

int ViprDnlink::lif_disconnect(LCM_disconnect* d) {
  // The other router removed its interface: so goes this router's row of it.
  if (lowerType() == LT_IP && myVipr.ipIfAdd && lif_fromPeer(d, get32(d, lcm::disconnect::kSender)))
    keyed(myVipr.ipIfAdd, rowKey())->remove(smf::kOwnSubRealm);
  return LayerIf::lif_disconnect(d);
}

// ---- management ----------------------------------------------------------------------------

int ViprDnlink::lif_smfInited(LCM_smfInited* m) {
  if (!lcm::fits(m, lcm::smfInited::kSize)) return 0;
  if (!lif_cfgInited || !lif_stackInited) {
    int r = LayerIf::lif_smfInited(m);
    if (lif_cfgInited && lif_stackInited) {
      vdl_initMgt();
      answerPending();
    }
    return r;
  }
  if (lif_replaysPending) --lif_replaysPending;
  uint32_t table = get32(m, lcm::smfInited::kTable);
  if (myVipr.ipIfCfg && table == myVipr.ipIfCfg->tableIndex()) {
    vipr_raiseAt(lif_logLevel, 7, vipr_evt_smf_cfg_init_tbl, lif_remName, table);
    vdl_ipIfCfgInited = true;
    lif_updateState(LS_UP);
    return 0;
  }
  return LayerIf::lif_smfInited(m);
}

int ViprDnlink::vdl_initMgt() {
  ipIfCfgTable* cfg = keyed(myVipr.ipIfCfg, rowKey());
  if (!cfg) return 0;
  vdl_rowsKey = rowKey();
  cfg->registerRows();
  if (ipIfStatusTable* st = keyed(myVipr.ipIfStatus, vdl_rowsKey)) st->registerRows();
  ose::SIGNAL* done = lcm::make_smfInited(lif_ifIndex, cfg->tableIndex());
  if (!done) return 0;  // the row is not replayed: the interface stays uninitialised
  vipr_raiseAt(lif_logLevel, 7, vipr_evt_smf_cfg_replay, lif_remName);
  // A replay that was not asked for leaves the interface uninitialised, as
  // one without a signal does.
  smf_err asked = cfg->replay(&done);
  if (done) ose::free_buf(&done);
  if (asked == SMF_OK) ++lif_replaysPending;
  return 0;
}

void ViprDnlink::vdl_setPendingRqst(smf_Signal_t* rqst) {
  if (vdl_pendingRqst) smf_free_buf(&vdl_pendingRqst);
  vdl_pendingRqst = rqst;
  // The stacking may end after the interface's own rows were replayed.
  if (lif_cfgInited && lif_stackInited) answerPending();
}

void ViprDnlink::answerPending() {
  smf_Signal_t* rq = vdl_pendingRqst;
  if (!rq) return;
  vdl_pendingRqst = nullptr;
  auto it = myVipr.vipr_ifRqsts.find(smf::get32(rq, smf::kRequestId));
  em_Table* via = myVipr.ipIfAdd;
  if (it != myVipr.vipr_ifRqsts.end()) {
    // An address made this interface: the interface becomes configuration
    // of its own, and the address goes on it.
    ViprAddrOrIntfRequest* waiting = it->second;
    myVipr.vipr_ifRqsts.erase(it);
    if (ipIfAddTable* add = keyed(myVipr.ipIfAdd, rowKey())) add->create(smf::kOwnSubRealm);
    if (waiting && waiting->addr) myVipr.vipr_finalizeIfAddr(*waiting->addr, this);
    if (waiting) {
      sys::destroy(waiting->addr);
      sys::destroy(waiting);
    }
    via = myVipr.ipIfAddr;
  }
  if (via)
    via->sendResponse(&rq, SMF_OK, 0);
  else
    smf_free_buf(&rq);
}

smf_err ViprDnlink::vdl_getStatus(ipIfStatusTable& row) {
  row.loLayer = static_cast<int>(rowKey());
  row.ipIfIndex = static_cast<int>(lif_ifIndex);
  row.setPresent(ipIfStatusTable::f_loLayer);
  row.setPresent(ipIfStatusTable::f_ipIfIndex);
  return SMF_OK;
}

// ---- addresses -----------------------------------------------------------------------------

void ViprDnlink::addrsChanged() {
  myVipr.vipr_gatedWakeUp();
  myVipr.vipr_updateRedirectTraffic();
}

uint32_t ViprDnlink::vdl_addIfAddr(const IpIfAddr& rec, bool, bool notify) {
  try {
    vdl_ifAddrs.push_back(rec);
  } catch (const std::bad_alloc&) {
    return LSTK_NO_MEMORY;
  }
  myVipr.vipr_addrIndexed(rec.address, this);
  if (notify) {
    addrsChanged();
    lif_updateState(LS_UP);
  }
  // The address and its subnet are routable from here on, daemon or not.
  IpIfAddr routed = rec;
  if (myVipr.vipr_rtTbl) myVipr.vipr_rtTbl->addIntRt(this, routed);
  if (lowerType() == LT_VSA)
    myVipr.vipr_sendGratuitousArpVIP();
  else if (myVipr.uplink)
    myVipr.uplink->vul_addAddr(rec.address);
  myVipr.vipr_updateAppArpEntry();
  return vipr::kOk;
}

uint32_t ViprDnlink::vdl_rmIfAddr(uint32_t addr, bool notify) {
  bool removed = false;
  for (auto it = vdl_ifAddrs.begin(); it != vdl_ifAddrs.end();) {
    if (it->address != addr) {
      ++it;
      continue;
    }
    if (it->ruleHandle) vdl_rmHalIPRule(it->ruleHandle);
    if (myVipr.vipr_rtTbl) myVipr.vipr_rtTbl->rmIntRt(*it);
    it = vdl_ifAddrs.erase(it);
    removed = true;
  }
  if (!removed) return vipr::kNotFound;
  myVipr.vipr_addrIndexed(addr, this);
  bool vsa = lowerType() == LT_VSA;
  if (notify) {
    addrsChanged();
    if (vdl_ifAddrs.empty() && !vsa) lif_updateState(LS_DOWN);
  }
  if (!vsa && myVipr.uplink) myVipr.uplink->vul_remAddr(addr);
  myVipr.vipr_sendGratuitousArpVIP();
  myVipr.vipr_updateAppArpEntry();
  return vipr::kOk;
}

bool ViprDnlink::boardAddr(uint32_t* addr, uint32_t* mask) const {
  PlatInfo* info = platGetInfo();
  uint32_t a = info ? platWord(platGetIPAddress(info)) : 0, m = info ? platWord(platGetIPMask(info)) : 0;
  if (addr) *addr = a;
  if (mask) *mask = m;
  // A board without a stored address keeps zeros there.
  return vipr_valIfAddr(a, m).ok();
}

uint32_t ViprDnlink::vdl_useEEpromIpAddr() {
  uint32_t addr = 0, mask = 0;
  if (!boardAddr(&addr, &mask) || !myVipr.halInited) return 0;
  if (myVipr.vipr_myRtrAddr(addr) || myVipr.vipr_findIfAddr(addr) || myVipr.vipr_findIfSubnet(addr, mask)) return 0;
  if (ipIfAddrTable* t = keyed(myVipr.ipIfAddr, rowKey())) {
    t->ipAddr = addr;
    t->netMask = mask;
    t->setPresent(ipIfAddrTable::f_ipAddr);
    t->setPresent(ipIfAddrTable::f_netMask);
    t->create(smf::kOwnSubRealm);
  }
  IpIfAddr rec;
  rec.address = addr;
  rec.mask = mask;
  vdl_addHalIpRedirectRule(addr, 0, 1);
  vdl_addIfAddr(rec, false, true);
  vdl_eepromAddrUsed = true;
  return 1;
}

// ---- redirect rules ------------------------------------------------------------------------

uint32_t ViprDnlink::vdl_addHalIpRedirectRule(uint32_t addr, uint8_t protocol, uint16_t priority) {
  LOGEVT(7, "%s adding Hal IP redirect rule", lif_remName);
  hal_policy_rule_s rule = redirectRule(addr, protocol, priority);
  if (halapi_policy_add_rule(myVipr.vSwitch, myVipr.vRouter, &rule, myVipr.vipr_policyPid, 0, 0, 0) != 0) {
    vipr_raiseAt(lif_logLevel, 4, vipr_evt_ip_rule_hal_add_fail, lif_remName, octet(addr, 0), octet(addr, 1),
               octet(addr, 2), octet(addr, 3), uint32_t{priority});
    return vipr::kNotSent;
  }
  LOGEVT(7, "%s Sent IP policy add to HAL %d.%d.%d.%d priority %d", lif_remName, octet(addr, 0), octet(addr, 1),
         octet(addr, 2), octet(addr, 3), priority);
  return vipr::kOk;
}

uint32_t ViprDnlink::vdl_rmHalIPRule(uint32_t handle) {
  if (halapi_policy_rm_rule(myVipr.vSwitch, handle, myVipr.vipr_policyPid, 0, 0) != 0) {
    vipr_raiseAt(lif_logLevel, 4, vipr_evt_ip_rule_hal_rm_fail, lif_remName, handle);
    return vipr::kNotSent;
  }
  LOGEVT(7, "%s sent IP policy rm to HAL- handle %d", lif_remName, handle);
  return vipr::kOk;
}

uint32_t ViprDnlink::vdl_addPoliciesToHal() {
  for (const IpIfAddr& a : vdl_ifAddrs) vdl_addHalIpRedirectRule(a.address, a.protocol, 1);
  return vipr::kOk;
}

namespace {
// A policy reply comes from the policy service, or from this process in fake mode.
bool fromPolicyService(const Vipr& r, ose::SIGNAL* reply) {
  ose::PROCESS from = ose::sender(&reply);
  return from == ose::current_process() || (r.vipr_policyPid && from == r.vipr_policyPid);
}
}  // namespace

bool vdl_halPolicyAddRsp(Vipr& r, ose::SIGNAL* reply) {
  if (!lcm::fits(reply, kRspCookie + 4) || get32(reply, kRspCookie) != 0) return false;
  if (!lcm::fits(reply, kAddRspSize) || !fromPolicyService(r, reply)) return true;
  uint32_t addr = get32(reply, kAddRspAddr), handle = get32(reply, kAddRspHandle);
  uint32_t priority = get16(reply, kAddRspPriority);
  const bool added = get8(reply, kRspStatus) == 0;
  // A rule no address can own (the address went, or has a rule already,
  // before the reply came) would stay in the hardware for good.
  auto drop = [&] {
    if (added) halapi_policy_rm_rule(r.vSwitch, handle, r.vipr_policyPid, 0, 0);
  };
  IpIfAddr* rec = nullptr;
  ViprDnlink* lif = r.vipr_findIfAddr(addr, &rec);
  if (!lif || !rec) {
    r.LOGEVT(7, "%s Mismatched VSA policy add response %d.%d.%d.%d priority %d", r.ifName, octet(addr, 0),
             octet(addr, 1), octet(addr, 2), octet(addr, 3), priority);
    drop();
    return true;
  }
  if (added && rec->ruleHandle && rec->ruleHandle != handle) {
    drop();
    return true;
  }
  if (!added) {
    lif->LOGEVT(4, "%s HAL Vipr policy add failed 1", lif->lif_remName);
    vipr_raiseAt(lif->lif_logLevel, 4, vipr_evt_ip_rule_hal_add_fail, lif->lif_remName, octet(addr, 0), octet(addr, 1),
               octet(addr, 2), octet(addr, 3), priority);
    return true;
  }
  rec->ruleHandle = handle;
  lif->LOGEVT(7, "%s HAL Vipr policy add succeeded %d.%d.%d.%d priority %d", lif->lif_remName, octet(addr, 0),
              octet(addr, 1), octet(addr, 2), octet(addr, 3), priority);
  return true;
}

bool vdl_halPolicyRmRsp(Vipr& r, ose::SIGNAL* reply) {
  if (!lcm::fits(reply, kRspCookie + 4) || get32(reply, kRspCookie) != 0) return false;
  if (!lcm::fits(reply, kRmRspSize) || !fromPolicyService(r, reply)) return true;
  uint32_t handle = get32(reply, kRmRspHandle);
  if (get8(reply, kRspStatus) == 0)
    r.LOGEVT(7, "HAL removed IP policy rule handle %d", handle);
  else
    vipr_raiseAt(r.logLevel, 4, vipr_evt_ip_rule_hal_rm_failed, handle);
  return true;
}

// ---- lookups -------------------------------------------------------------------------------

// The router's rules over interfaces, on this one alone.
static LayerIfIndex vipr_lowerOf(const ViprDnlink* d) { return d->rowKey(); }
static const ViprDnlink::AddrList& vipr_addrsOf(const ViprDnlink* d) { return d->vdl_ifAddrs; }

namespace {
// The record a rule found on the interface (none when it found none); the
// rule sees the interface as a one-element range.
template <class Rule>
IpIfAddr* found(const ViprDnlink* d, Rule rule) {
  const ViprDnlink* self[] = {d};
  const IpIfAddr* rec = nullptr;
  return rule(self, &rec) ? const_cast<IpIfAddr*>(rec) : nullptr;
}
}  // namespace

bool ViprDnlink::vdl_myIfAddr(uint32_t addr) const {
  return found(this, [addr](const auto& self, const IpIfAddr** rec) { return vipr_findIfAddr(self, addr, rec); });
}

IpIfAddr* ViprDnlink::vdl_findIfAddr(uint32_t addr) {
  return found(this, [addr](const auto& self, const IpIfAddr** rec) { return vipr_findIfAddr(self, addr, rec); });
}

IpIfAddr* ViprDnlink::vdl_findIfSubnet(uint32_t addr, uint32_t mask) {
  return found(this, [=](const auto& self, const IpIfAddr** rec) { return vipr_findIfSubnet(self, addr, mask, rec); });
}

uint32_t ViprDnlink::vdl_locSubnet(uint32_t addr, IpIfAddr** rec) {
  IpIfAddr* a = found(this, [addr](const auto& self, const IpIfAddr** r) {
    return vipr_detail::first_entry(self, r, [addr](const auto&, const IpIfAddr& e) {
      return vipr_detail::in_subnet(addr, e);
    });
  });
  if (!a) return 0;
  if (rec) *rec = a;
  return a->address;
}

IpIfAddr* ViprDnlink::vdl_locDirBcast(uint32_t addr) {
  return found(this, [addr](const auto& self, const IpIfAddr** rec) { return vipr_locDirBcast(self, addr, rec); });
}

uint32_t ViprDnlink::vdl_arpReply(uint32_t target, uint32_t sender, const uint8_t** mac) {
  if (mac) *mac = nullptr;
  // A virtual address is answered by its master alone, with the virtual MAC.
  if (int v = vdl_vrrpArpReply(target, mac); v >= 0) return static_cast<uint32_t>(v);
  if (vdl_myIfAddr(target)) return 1;
  IpIfAddr* own = nullptr;
  vdl_locSubnet(target, &own);
  if (!own) return 0;
  if (myVipr.vipr_myRtrAddr(target)) return 1;
  // Another interface's address, reached through this one, is answered with
  // this interface's MAC; a service address with the virtual MAC of the
  // requester's subnet (VRRP decides, vipr_dnlink_vrrp.cpp).
  if (ViprDnlink* owner = myVipr.vipr_findIfAddr(target)) {
    if (owner->lowerType() != LT_VSA || vdl_vrrpServiceArp(sender, mac)) return 1;
  }
  return myVipr.vipr_withinNatRange(target) ? 1 : 0;
}
