// The IP layer's control entry: the IP-layer control family and the general
// signals, the hardware agent's replies the router takes, the end of the
// management replays, and the outcome of stacking a requested interface.
#include "hal/halapi.h"
#include "loadmod/dize.h"
#include "ose/wire.h"
#include "utils/sysmem.h"
#include "vipr/vipr.h"
#include "vipr/vipr_acltbl.h"
#include "vipr/vipr_echo.h"
#include "vipr/vipr_gated.h"
#include "vipr/vipr_services.h"
#include "vipr/vipr_tables.h"

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::get8;
using ose::wire::put32;

namespace {

constexpr size_t kArpTmoSize = 28, kHalKeyEnd = 28, kHalStatusEnd = 16;

// Whether the signal holds `size` bytes; a short one is freed.
bool holds(ose::SIGNAL*& sig, size_t size) {
  if (ose::sigsize(&sig) >= size) return true;
  ose::free_buf(&sig);
  return false;
}

// Answers a request taken out of its table; one that cannot be answered is freed.
void answerTaken(em_Table* t, smf_Signal_t*& rqst, smf_err err) {
  if (t && rqst) t->sendResponse(&rqst, err, 0);
  if (rqst) smf_free_buf(&rqst);
}

}  // namespace

// ---- dispatch ----------------------------------------------------------------------------

int Vipr::l_rxCtl(LCM_SIGNAL* sig) {
  const ose::SIGSELECT n = ose::sig_no(sig);
  const ose::PROCESS from = ose::sender(&sig), self = ose::current_process();
  if (n > 0xF00 && n < 0x1000) {
    if (!holds(sig, vipr::kLcmBody)) return 0;
    if (get16(sig, vipr::kLcmDest) != layerId) {
      vipr_raise(logLevel, vipr_evt_bad_lcm, ifName, n, get32(sig, vipr::kLcmDest), get32(sig, vipr::kLcmSource));
      ose::free_buf(&sig);
      return 0;
    }
    int kept = 0;
    // Timers are the process's own: the time-out service returns them.
    const bool timer = from == self;
    switch (n) {
      case vipr::kProtoReg: kept = vipr_protoReg(sig); break;
      case vipr::kSetPolRts: kept = vipr_setPolRts(sig); break;
      case vipr::kRmPolRts: kept = vipr_rmPolRts(sig); break;
      case vipr::kChangePolRts: kept = vipr_changePolRts(sig); break;
      case vipr::kArpTmo:
        if (timer) kept = vipr_arpTmo(sig);
        break;
      case vipr::kPingTmo:
        if (!timer) break;
        vipr_pingTbl->rxTmo(sig);
        return 0;
      case vipr::kTraceRtTmo:
        if (!timer) break;
        vipr_traceRtTbl->rxTmo(sig);
        return 0;
      case vipr::kAclTmo:
        if (timer) kept = aclTable->aclTimerExpired(sig);
        break;
      // The routing daemon's (vipr_gated.cpp, vipr_query.cpp).
      case vipr::kIfRqst: kept = vipr_ifRqst(sig, from); break;
      case vipr::kAddrRqst: kept = vipr_addrRqst(sig, from); break;
      case vipr::kGblRqst: kept = vipr_gblRqst(sig, from); break;
      case vipr::kSetRts: kept = vipr_setRts(sig, from); break;
      case vipr::kGatedGone: vipr_gatedGone(); break;
      case vipr::kGatedQueryGone: vipr_gatedQueryPid = 0; break;
      case vipr::kPurgeRsp: vipr_purgeRsp(sig); break;
      // NAT ranges and application ARP entries (vipr_nat.cpp, vipr_apparp.cpp).
      case vipr::kAddNatRange: kept = vipr_addNatRange(sig, from); break;
      case vipr::kRmNatRange: kept = vipr_rmNatRange(sig); break;
      case vipr::kAppArp: kept = handle_app_arp(sig); break;
      case vipr::kAppArpAttach: kept = handle_app_arp_attach(sig, from); break;
      default:
        // The routing daemon's, the policies', NAT's and application ARP's
        // signals come with those services.
        vipr_raise(logLevel, vipr_evt_unknown_lcm, ifName, n, get32(sig, vipr::kLcmDest),
                   get32(sig, vipr::kLcmSource));
        break;
    }
    if (!kept && sig) ose::free_buf(&sig);
    return 0;
  }
  const bool fromHal = (halPid && from == halPid) || from == self;
  const bool fromPolicy = (vipr_policyPid && from == vipr_policyPid) || from == self;
  const bool fromEvtMgr = evtMgrPid && from == evtMgrPid;
  switch (n) {
    case vipr::kHalAddRealmRsp:
      if (holds(sig, kHalStatusEnd) && fromHal) vipr_handleAddRealmRsp(sig);
      break;
    case vipr::kHalGlobalStatsRsp:
      if (holds(sig, kHalKeyEnd) && fromHal) vipr_handleGlobalIpRsp(sig);
      break;
    case vipr::kHalAddIfRsp:
      if (fromHal) handle_hal_addIfRsp(sig);
      break;
    case vipr::kHalRmIfRsp:
      break;
    // The policy service's (vipr_halpol.cpp), or this process's own in fake mode.
    case vipr::kHalPolicyAddRsp:
      if (fromPolicy) handle_hal_policyAddRsp(sig);
      break;
    case vipr::kHalPolicyRmRsp:
      if (fromPolicy) handle_hal_policyRmRsp(sig);
      break;
    case vipr::kHalPolicyDownloadRsp:
      if (fromPolicy) handle_hal_policyDownloadRsp(sig);
      break;
    case vipr::kHalPolicyStatsRsp:
      if (fromPolicy) handle_hal_policyQueryStatsRsp(sig);
      break;
    case vipr::kSaLookup:
      if (holds(sig, vipr::kSaSize)) vipr_rxSaLookup(sig);
      return 0;
    case vipr::kSysPingRetry:
      if (from == self) {
        sysPingRetryArmed_ = false;
        vipr_RegisterSystemPing();
      }
      break;
    case viprrt::kRetrySig:
      if (from == self) vipr_rtTbl->rtRetryTmo();
      break;
    case vipr::gated::kWake:
      vipr_gatedAnswered(from);
      break;
    case vipr::gated::kRtQuery:
      break;  // a route answer that came after its query gave up
    case vipr::kEchoAttach:
      vipr_EchoResponder_Attach(*this, sig);
      break;
    case vipr::kPktToken:
      if (holds(sig, vipr::kPktTokenSize)) vipr_handleUpLinkToken(sig);
      break;
    // VRRP's: its timers are the process's own, registration answers and
    // events the event manager's, the state reply the redundancy service's.
    // One from anyone else is not taken.
    case vrrp::sig::kTimer:
      if (from == self && vrrp && vrrp_handleTimeout(vrrp, sig)) return 0;
      break;
    case vrrp::sig::kEvtRegAck:
    case vrrp::sig::kEvtRegNak:
      if (fromEvtMgr && vrrp && vrrp_handleEvtMgrAck(vrrp, sig)) return 0;
      break;
    case vrrp::sig::kEvent:
      if (fromEvtMgr && vrrp && vrrp_handleEvent(vrrp, sig)) return 0;
      break;
    case vrrp::sig::kVsrpStateRsp:
      if (vsrpPid && from == vsrpPid && vrrp && vrrp_handleVsrpRsp(vrrp, sig)) return 0;
      break;
    default:
      // A layer-control signal for the loopback layer of this process.
      if (n > lcm::kPdu && n < lcm::kEnd && ose::sigsize(&sig) >= lcm::kDest + 4 &&
          lii_type(get32(sig, lcm::kDest)) == LT_LOOPBACK) {
        if (loopback) return loopback->l_rxCtl(sig);
        vipr_raise(logLevel, vipr_evt_no_loopback, n, get32(sig, lcm::kDest), get32(sig, lcm::kDest + 4));
        ose::free_buf(&sig);
        return 0;
      }
      return Layer::l_rxCtl(sig);
  }
  if (sig) ose::free_buf(&sig);
  return 0;
}

// ---- replies of the hardware agent -------------------------------------------------------

void Vipr::vipr_handleAddRealmRsp(LCM_SIGNAL* sig) {
  if (get8(sig, vipr::kHalRspStatus) != 0) return;
  LOGEVT(7, "%s halapi add_realm succeeded", ifName);
  Layer::l_initHal();
  for (ViprDnlink* d = firstIf(); d; d = nextIf(d)) d->vdl_halReady();
  if (vRouter != 0) return;
  for (ViprDnlink* d = firstIf(); d; d = nextIf(d))
    if (d->lowerType() == LT_ETHMGMT && d->lif_state == LS_UNINIT) d->lif_updateState(d->lif_selfTest());
}

void Vipr::vipr_handleGlobalIpRsp(LCM_SIGNAL* sig) {
  auto it = vipr_halRqsts.find(get32(sig, hal::kHandle));
  if (it == vipr_halRqsts.end()) return;
  ViprHalRequest waiting = it->second;
  vipr_halRqsts.erase(it);
  if (waiting.kind == 1) {
    smf_err err = vipr_updateIpStats(sig);
    answerTaken(ipCtrs, waiting.rqst, err);
  } else {
    smf_err err = vipr_updateIpDosAttackStats(sig);
    answerTaken(ipDosAttackCtrs, waiting.rqst, err);
  }
}

// ---- the end of a replay -----------------------------------------------------------------

int Vipr::l_smfInited(LCM_smfInited* m) {
  vipr_RegisterSystemPing();
  const uint32_t table = get32(m, lcm::smfInited::kTable);
  if (get32(m, lcm::smfInited::kOwn) == ifIndex && ipCfg && table == ipCfg->tableIndex()) {
    LOGEVT(7, "%s SMF IP inited table 0x%x ifIndex 0x%0x", ifName, table, ifIndex);
    if (downlinks.empty()) vipr_initDefStack();
    vipr_ipReplayed();
    return 0;
  }
  const bool stackWasInited = ifStackInited;
  int r = Layer::l_smfInited(m);
  if (!stackWasInited && ifStackInited)
    vipr_initIp();
  else if (ipRedirectTraffic)
    ipRedirectTraffic->update_imp(vipr_redirectAddr);
  return r;
}

// ---- the outcome of a requested stacking -------------------------------------------------

smf_err Vipr::vipr_if_cb(uint32_t result, smf_Signal_t* rqst) {
  if (!rqst) {
    // The router's default interface on the management port.
    smf_err err = ipIfAdd ? ipIfAdd->stackConnectResp(result) : SMF_OK;
    int instance = 0, slot = 0;
    uint8_t subscriber = 0, realm = 0;
    if (err == SMF_OK && ipIfCfg && Layer::l_getEnv(instance, subscriber, realm, slot)) {
      const LayerIfIndex mgmt = mgmtPortIndex(static_cast<uint32_t>(slot));
      if (l_findIfConn(mgmt)) {
        ipIfCfg->fresh();
        ipIfCfg->loLayer = static_cast<int>(mgmt);
        ipIfCfg->setPresent(ipIfCfgBaseTable::f_loLayer);
        ipIfCfg->create(0xFF00);
        ipIfCfg->fresh();
      }
    }
    return SMF_NO_SUCH_ROW;
  }
  const uint32_t id = smf::get32(rqst, smf::kRequestId);
  auto it = vipr_ifRqsts.find(id);
  if (it == vipr_ifRqsts.end()) {
    vipr_raise(logLevel, vipr_evt_bad_rqst_id, ifName, id);
    return SMF_NO_SUCH_ROW;
  }
  ViprAddrOrIntfRequest* e = it->second;
  // The answer carries the request's own fields.
  if (ipIfAdd && !e->addr) {
    ipIfAdd->unmarshall(rqst);
    ipIfAdd->takeRequest();
  }
  smf_err err = ipIfAdd ? ipIfAdd->stackConnectResp(result) : SMF_OK;
  if (err != SMF_OK) {
    if (e->addr && ipIfAddr) {
      // The address's own table answers: the lower layer in error, and the
      // one message both tables share.
      const bool loInError = ipIfAdd && ipIfAdd->isError(ipIfAddBaseTable::f_loLayer);
      ipIfAddr->unmarshall(rqst);
      ipIfAddr->takeRequest();
      if (loInError) ipIfAddr->setError(ipIfAddrBaseTable::f_loLayer);
      // A VLAN or LAG that is not there: its process knows no such layer.
      const LayerType lowerType = lii_type(static_cast<LayerIfIndex>(ipIfAddr->loLayer));
      const bool absent = lstk_class(result) == 2 || result == LSTK_NO_PEER_DESCR;
      if (absent && (lowerType == LT_VLAN || lowerType == LT_LAG)) ipIfAddr->setMessage(IPIFADDR_LOLAYER_FIRST);
      if (ipIfAdd) ipIfAdd->fresh();
      answerTaken(ipIfAddr, e->rqst, err);
    } else {
      answerTaken(ipIfAdd, e->rqst, err);
    }
  }
  // An address entry waits for the new interface's start, unless there is none.
  if (!e->addr || err != SMF_OK) {
    vipr_ifRqsts.erase(it);
    if (e->addr) sys::destroy(e->addr);
    sys::destroy(e);
  }
  return err;
}

// ---- the socket layer --------------------------------------------------------------------

int Vipr::vipr_protoReg(LCM_SIGNAL* sig) {
  LayerIf* lif = l_findIf(static_cast<LayerIfId>(get16(sig, vipr::kLcmDestIf)));
  if (lif && lif->lif_dir() == LIF_UPLINK) return static_cast<ViprUplink*>(lif)->vul_protoReg(sig);
  vipr_raise(logLevel, vipr_evt_bad_protoreg_lcm, ifName, get32(sig, vipr::kLcmDest), get32(sig, vipr::kLcmSource));
  return 0;
}

int Vipr::vipr_arpTmo(LCM_SIGNAL* sig) {
  LayerIf* lif = l_findIf(static_cast<LayerIfId>(get16(sig, vipr::kLcmDestIf)));
  if (lif && lif->isDownlink() && ose::sigsize(&sig) >= kArpTmoSize) {
    auto* d = static_cast<ViprDnlink*>(lif);
    return d->arpCache ? static_cast<int>(d->arpCache->arp_rxTmo(sig)) : 0;
  }
  vipr_raise(logLevel, vipr_evt_bad_arptimeout_lcm, ifName, get32(sig, vipr::kLcmDest));
  return 0;
}

int Vipr::vipr_rxSaLookup(LCM_SIGNAL* sig) {
  ose::PROCESS to = ose::sender(&sig);
  ose::set_sig_no(sig, vipr::kSaReply);
  put32(sig, vipr::kSaSource, vipr_saLookup(get32(sig, vipr::kSaDest)));
  ose::send(&sig, to);
  return 1;
}

void Vipr::vipr_handleUpLinkToken(LCM_SIGNAL* sig) {
  const uint32_t released = get32(sig, vipr::kPktTokenCount);
  // A token for more than the socket layer holds releases what it holds.
  vipr_sockPkts = released > vipr_sockPkts ? 0 : vipr_sockPkts - released;
  vipr_halCredit();
  vipr_mgmtCredit();
}
