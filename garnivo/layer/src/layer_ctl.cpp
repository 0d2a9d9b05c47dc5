// Layer-control dispatch and stacking.
#include <cstring>
#include <new>
#include <vector>

#include "layer/layer.h"
#include "layer/layer_if.h"
#include "layer_private.h"
#include "ose/wire.h"

using ose::wire::get32;
using ose::wire::get8;
using ose::wire::put32;

int Layer::l_rxCtl(LCM_SIGNAL* sig) {
  ose::SIGSELECT no = ose::sig_no(sig);
  if (no <= lcm::kPdu || no >= lcm::kEnd) return 1;
  // Nothing of a signal shorter than its layout is read, not even its
  // destination.
  if (!lcm::fits(sig, lcm::layoutSize(no))) {
    LOGEVT(6, "%s dropping LCM 0x%x of %u bytes", ifName, no, static_cast<unsigned>(ose::sigsize(&sig)));
    ose::free_buf(&sig);
    return 0;
  }
  if (lii_layerId(lcm::destination(sig)) != layerId) {
    LAYER_EVT(logLevel, 4, layer_evt_bad_generic_lcm, ifName, no, get32(sig, 8), get32(sig, 12));
    ose::free_buf(&sig);
    return 0;
  }
  ose::PROCESS from = ose::sender(&sig);
  if (!senderMayControl(no, from)) {
    LOGEVT(6, "%s dropping LCM 0x%x from process %x", ifName, no, from);
    ose::free_buf(&sig);
    return 0;
  }
  int kept = 0;
  switch (no) {
    case lcm::kHunt: kept = l_hunt(sig, from); break;
    case lcm::kDetach:
    case lcm::kHalDetach: kept = l_detach(sig); break;
    case lcm::kSmfInited: kept = l_smfInited(sig); break;
    case lcm::kConnRqst: kept = l_connRqst(sig, from); break;
    case lcm::kConnResp: kept = l_connResp(sig, from); break;
    case lcm::kConnTmo: kept = l_connTmo(sig); break;
    case lcm::kDisconnect: kept = l_disconnect(sig); break;
    case lcm::kGetStatus: kept = l_getStatus(sig, from); break;
    case lcm::kLinkState: kept = l_rxLinkState(sig); break;
    case lcm::kDelIf: kept = l_rxDelIf(sig); break;
    case lcm::kPreShutdown: kept = l_rxPreShutdown(sig); break;
    default: LAYER_EVT(logLevel, 4, layer_evt_unknown_generic_lcm, ifName, no); break;
  }
  if (!kept) ose::free_buf(&sig);
  return 0;
}

bool Layer::senderMayControl(ose::SIGSELECT no, ose::PROCESS from) const {
  switch (no) {
    // The replay end, the retry timer and the deletion come from the layer's
    // own process only.
    case lcm::kSmfInited:
    case lcm::kConnTmo:
    case lcm::kDelIf: return from == ose::current_process();
    // Status goes to the layer manager, also one that has not been found yet.
    case lcm::kGetStatus: {
      if (from && from == layerMgrPid) return true;
      ose::PROCESS mgr = 0;
      return ose::hunt(kLayerMgrName, 0, &mgr, nullptr) && mgr == from;
    }
    // Death notices come from the dead process itself, through the kernel's
    // attach: a process that still runs cannot have sent one.
    case lcm::kDetach:
    case lcm::kHalDetach: {
      ose::PROCESS_TYPE t = ose::get_ptype(from);
      return from != ose::current_process() && (t == ose::OS_ZOOMBIE || t == ose::OS_ILLEGAL);
    }
    // The connected peer's own signals are checked by the interface.
    default: return true;
  }
}

int Layer::l_sendCtl(ose::SIGNAL** sig, int, ose::PROCESS pid) {
  ose::send(sig, pid);
  return 0;
}

int Layer::l_sendConnResp(uint32_t result, LCM_connRqst* rq, ose::PROCESS to) {
  lcm::to_connResp(rq, result);
  ose::set_sigsize(&rq, lcm::connResp::kSize);
  ose::send(&rq, to);
  return 1;
}

int Layer::l_hunt(LCM_hunt* h, ose::PROCESS sender) {
  LayerIfIndex own = get32(h, lcm::hunt::kOwn);
  if (!lii_ifId(own)) return serviceHunt(h, sender);
  // The peer's hunt serves every interface hunting it, also when the one
  // that armed it has gone or stopped hunting.
  LayerId peer = lii_layerId(get32(h, lcm::hunt::kTarget));
  huntsArmed_.erase(peer);
  LayerIf* lif = l_findIf(lii_ifId(own));
  if (!lif) LAYER_EVT(logLevel, 4, layer_evt_bad_hunt, ifName, own, get32(h, lcm::hunt::kTarget));
  std::vector<LayerIf*, sys::StdAllocator<LayerIf*>> others;
  for (auto& [num, d] : downlinks)
    if (d != lif && d->lif_connState == LCS_HUNTING && lii_layerId(d->lif_remIf) == peer) others.push_back(d);
  int kept = lif ? lif->lif_hunt(h, sender) : 0;
  if (!kept)
    for (LayerIf* d : others)
      if (d->lif_connState == LCS_HUNTING) d->lif_hunt(h, sender);
  return kept;
}

void Layer::l_noteHuntArmed(LayerId peer) {
  try {
    huntsArmed_[peer] = true;
  } catch (const std::bad_alloc&) {
    // Unnoted, the next interface hunting the peer arms a hunt of its own.
  }
}


int Layer::l_connRqst(LCM_connRqst* rq, ose::PROCESS sender) {
  LayerIfIndex target = get32(rq, lcm::connRqst::kTarget);
  LayerIfIndex requester = get32(rq, lcm::connRqst::kRequester);
  uint32_t result = 0;
  uint32_t dir = lii_dir(target);
  if (dir == LIF_UPLINK || dir == LIF_DNLINK) {
    bool allowed = dir == LIF_UPLINK ? descr->ld_isAllowedUp(lii_type(requester))
                                     : descr->ld_isAllowedDn(lii_type(requester), lii_dir(requester));
    if (!allowed) {
      LAYER_EVT(logLevel, 4, layer_evt_reject_connect, ifName, requester);
      result = LSTK_NOT_ALLOWED;
    } else if (lii_id(target) == 0 && !(dir == LIF_UPLINK ? descr->dynUplinks : descr->dynDnlinks)) {
      target |= 1;
      put32(rq, lcm::connRqst::kTarget, target);
    }
  } else {
    result = LSTK_NOT_ALLOWED;
  }
  if (!result) {
    LayerIf* lif = lii_id(target) ? l_findIf(lii_ifId(target)) : nullptr;
    if (!lif) lif = l_addIf(lii_ifId(target));
    if (lif) return lif->lif_connRqst(rq, sender);
    LAYER_EVT(logLevel, 4, layer_evt_failed_connect, ifName, requester, target);
    result = LSTK_NO_LOCAL_IF;
  }
  return l_sendConnResp(result, rq, sender);
}

int Layer::l_connResp(LCM_connResp* rs, ose::PROCESS sender) {
  LayerIfIndex requester = get32(rs, lcm::connResp::kRequester);
  if (LayerIf* lif = l_findIf(lii_ifId(requester))) return lif->lif_connResp(rs, sender);
  // No record speaks of a response to a missing interface; this one names
  // the responder and its process like the interface's own warning.
  LAYER_EVT(logLevel, 4, layer_evt_invalid_ifconnected, ifName, get32(rs, lcm::connResp::kResponder), sender);
  return 0;
}

int Layer::l_connTmo(LCM_connTmo* t) {
  LayerIfIndex dest = get32(t, lcm::connTmo::kDest);
  if (dest == ifIndex && !retryTmo_ && retryRef_) {
    // The retry timer: its signal is kept for the next time.
    retryTmo_ = t;
    retryRef_ = 0;
    runRetries();
    return 1;
  }
  if (LayerIf* lif = l_findIf(lii_ifId(dest))) return lif->lif_connTmo(t);
  LAYER_EVT(logLevel, 4, layer_evt_ignore_connect, ifName, get32(t, lcm::connTmo::kPeer), dest);
  return 0;
}

int Layer::l_disconnect(LCM_disconnect* d) {
  LayerIfIndex dest = get32(d, lcm::disconnect::kDest);
  LayerIf* lif = l_findIf(lii_ifId(dest));
  if (!lif) {
    LAYER_EVT(logLevel, 4, layer_evt_reject_disconnect, ifName, get32(d, lcm::disconnect::kSender), dest);
    return 0;
  }
  // Only the peer's own disconnect may delete the interface.
  bool fromPeer = lif->lif_fromPeer(d, get32(d, lcm::disconnect::kSender));
  int r = lif->lif_disconnect(d);
  if (fromPeer && get8(d, lcm::disconnect::kDelete)) l_rmIf(lii_ifId(dest));
  return r;
}

int Layer::l_rxLinkState(LCM_linkState* ls) {
  LayerIfIndex dest = get32(ls, lcm::linkState::kDest);
  if (LayerIf* lif = l_findIf(lii_ifId(dest)))
    lif->lif_rxLinkState(ls);
  else
    LAYER_EVT(logLevel, 4, layer_evt_invalid_linkstate, ifName, dest);
  return 0;
}

int Layer::l_rxDelIf(LCM_delIf* d) {
  LayerIfIndex own = get32(d, lcm::delIf::kOwn);
  // An interface taken again by a stacking since the deletion was queued
  // stays.
  LayerIf* queued = l_findIf(lii_ifId(own));
  if (queued && !queued->lif_delQueued) return 0;
  uint32_t r = l_rmIf(lii_ifId(own));
  if (lstk_class(r) == 2)
    LAYER_EVT(logLevel, 4, layer_evt_invalid_delete_if, ifName, own);
  else if (r)
    LAYER_EVT(logLevel, 4, layer_evt_failed_delete_if, ifName, own);
  else
    pendingSmfInited = static_cast<uint8_t>(pendingSmfInited + get8(d, lcm::delIf::kReplays));
  return 0;
}

// ---- stacking ------------------------------------------------------------------------

uint32_t Layer::l_stack(LayerIfIndex& higher, LayerIfIndex lower, bool wait, bool save, LayerStackCb cb,
                        void* cookie) {
  if (lii_layerId(higher) != layerId) return LSTK_NOT_FOUND;
  LOGEVT(7, "%s rxd stack connect: hi 0x%0x lo 0x%0x; %s", ifName, higher, lower, save ? "save" : "no-save");
  if (lii_layerId(lower) == layerId) {
    if (lii_ifId(higher) != 0 || lii_ifId(lower) == 0) return LSTK_NO_LOCAL_IF;
    LayerIf* lif = l_addIf(lii_ifId(lower));
    if (!lif) return LSTK_NO_LOCAL_IF;
    if (save) l_saveIfStack(lif->lif_ifIndex, false);
    higher = lif->lif_ifIndex;
    return LSTK_DONE;
  }
  LayerDescr* lowerDescr = LayerDescr::ld_find(lii_type(lower));
  if (!lowerDescr) return LSTK_NO_PEER_DESCR;
  if (lii_ifId(lower) == 0) {
    if (lowerDescr->ld_isAllowedUp(descr->type))
      lower |= uint32_t{LIF_UPLINK} << 12;
    else if (lowerDescr->ld_isAllowedDn(descr->type))
      lower |= uint32_t{LIF_DNLINK} << 12;
    else
      return LSTK_NOT_ALLOWED;
  }
  if (!descr->ld_isAllowedDn(lowerDescr->type, lii_dir(lower))) return LSTK_NOT_ALLOWED;
  LifConnFlags flags = 0;
  LayerIf* lif = nullptr;
  if (lii_id(higher) != 0)
    lif = l_findIf(lii_ifId(higher));
  else
    higher = (higher & 0xFFFF0000) | (uint32_t{LIF_DNLINK} << 12);
  bool created = false;
  if (!lif) {
    lif = l_addIf(lii_ifId(higher));
    if (!lif) return LSTK_CANNOT_CREATE_HIGHER;
    higher = lif->lif_ifIndex;
    flags |= LIF_DELETE_ON_FAILURE;
    created = true;
  }
  if (save) flags |= LIF_SAVE;
  if (wait) flags |= LIF_WAIT;
  uint32_t r = lif->lif_stack(lii_layerId(lower), lii_ifId(lower), flags, lowerDescr, cb, cookie);
  if (created && r != LSTK_DONE && lstk_class(r) != 1) l_rmIf(lif->lif_id);
  return r;
}

uint32_t Layer::l_stack(const char* higherName, const char* lowerName, bool wait, bool save, LayerStackCb cb,
                        void* cookie) {
  LayerIfIndex higher = l_parseIfName(higherName);
  if (higher == kNoIfIndex) return LSTK_BAD_HIGHER_NAME;
  if (lii_layerId(higher) != layerId) return LSTK_NOT_FOUND;
  if (lii_ifId(higher) == 0) higher |= uint32_t{LIF_DNLINK} << 12;
  LayerIfIndex lower = l_parseIfName(lowerName);
  if (lower == kNoIfIndex) return LSTK_BAD_LOWER_NAME;
  return l_stack(higher, lower, wait, save, cb, cookie);
}

LayerIf* Layer::l_stack(LayerType lowerType, uint16_t lowerInstance, bool wait, bool save, LayerStackCb cb,
                        void* cookie) {
  LayerIfIndex higher = ifIndex | (uint32_t{LIF_DNLINK} << 12);
  LayerIfIndex lower = uint32_t{lid_make(lowerType, lowerInstance)} << 16;
  uint32_t r = l_stack(higher, lower, wait, save, cb, cookie);
  return lstk_ok(r) ? l_findIfByIndex(higher) : nullptr;
}

uint32_t Layer::l_unstack(LayerIfIndex higher, LayerIfIndex lower, bool clearSaved, bool removePeer) {
  LayerIf* lif = nullptr;
  if (!l_stacked(higher, lower, &lif)) return LSTK_NOT_FOUND;
  LOGEVT(7, "%s rxd stack disconnect: hi 0x%0x lo 0x%0x; %s", ifName, higher, lower,
         clearSaved ? "save" : "no-save");
  if (higher == ifIndex) {
    uint32_t r = l_rmIf(lii_ifId(lower));
    if (r == 0 && clearSaved) l_saveIfStack(lower, true);
    return r;
  }
  return lif->lif_unstack(lii_layerId(lower), lii_ifId(lower), clearSaved, removePeer);
}

uint32_t Layer::l_unstack(const char* higherName, const char* lowerName, bool clearSaved) {
  LayerIfIndex higher = l_parseIfName(higherName);
  if (higher == kNoIfIndex) return LSTK_BAD_HIGHER_NAME;
  if (lii_layerId(higher) != layerId) return LSTK_NOT_FOUND;
  LayerIfIndex lower;
  if (lowerName) {
    lower = l_parseIfName(lowerName);
    if (lower == kNoIfIndex) return LSTK_BAD_LOWER_NAME;
  } else {
    LayerIf* lif = l_findIfByIndex(higher);
    if (!lif) return LSTK_BAD_LOWER_NAME;
    lower = lif->lif_remIfIndex();
  }
  return l_unstack(higher, lower, clearSaved, true);
}

bool Layer::l_stacked(LayerIfIndex higher, LayerIfIndex lower, LayerIf** lif) {
  *lif = nullptr;
  if (higher == ifIndex) {
    if (lower == 0) return downlinks.empty();
    if (lower == ifIndex) return false;
    LayerIf* x = l_findIfByIndex(lower);
    *lif = x;
    return x != nullptr;
  }
  LayerIf* x = l_findIfByIndex(higher);
  if (!x) return false;
  *lif = x;
  return x->lif_remIfIndex() == lower;
}

bool Layer::l_nextStacked(LayerIfIndex& higher, LayerIfIndex& lower, LayerIf** lif) {
  *lif = nullptr;
  if (higher < ifIndex) {
    higher = ifIndex;
    lower = downlinks.empty() ? 0 : downlinks.begin()->second->lif_ifIndex;
    return true;
  }
  if (higher == ifIndex) {
    if (LayerIf* next = l_nextIf(lower < ifIndex ? ifIndex : lower)) {
      lower = next->lif_ifIndex;
      *lif = next;
      return true;
    }
  } else if (LayerIf* x = l_findIfByIndex(higher); x && x->isDownlink() && x->lif_remIfIndex() > lower) {
    lower = x->lif_remIfIndex();
    *lif = x;
    return true;
  }
  LayerIf* next = l_nextIf(higher);
  if (!next) return false;
  higher = next->lif_ifIndex;
  lower = next->lif_remIfIndex();
  *lif = next;
  return true;
}

uint32_t Layer::l_saveIfStack(LayerIfIndex lower, bool clear) {
  if (mgt) mgt->saveIfStack(ifIndex, lower, clear);
  LOGEVT(7, "%s %s downlink interface higher ifIndex 0x%x lower ifIndex 0x%x", ifName, clear ? "CLEARED" : "SAVED",
         ifIndex, lower);
  return 0;
}

LayerIfIndex Layer::l_parseIfName(const char* name) const {
  LayerIfIndex idx = LayerDescr::ld_parseIfName(name);
  if (idx == LayerIfIndex{LT_LOOPBACK} << 28) idx |= uint32_t{vRouter} << 16;
  return idx;
}

// ---- retries after refused allocations -----------------------------------------------

void Layer::l_retryLater(uint32_t what) {
  retryWhat_ |= what;
  armRetry();
}

void Layer::l_retryLater(LayerIf* lif, uint32_t what) {
  if (!lif->lif_retryWhat) {
    lif->lif_retryPrev = nullptr;
    lif->lif_retryNext = retryHead_;
    if (retryHead_) retryHead_->lif_retryPrev = lif;
    retryHead_ = lif;
  }
  lif->lif_retryWhat |= what;
  armRetry();
}

void Layer::l_retryForget(LayerIf* lif) {
  if (!lif->lif_retryWhat) return;
  if (lif->lif_retryPrev)
    lif->lif_retryPrev->lif_retryNext = lif->lif_retryNext;
  else
    retryHead_ = lif->lif_retryNext;
  if (lif->lif_retryNext) lif->lif_retryNext->lif_retryPrev = lif->lif_retryPrev;
  lif->lif_retryPrev = lif->lif_retryNext = nullptr;
  lif->lif_retryWhat = 0;
}

void Layer::armRetry() {
  if (retryRef_) return;
  if (!retryTmo_) retryTmo_ = lcm::make_connTmo(ifIndex, 0);
  if (!retryTmo_) return;  // nothing can wait without a signal
  retryRef_ = ose::request_tmo(kRetryMs, &retryTmo_);
}

void Layer::runRetries() {
  uint32_t what = retryWhat_;
  retryWhat_ = 0;
  // The list is taken whole: a step refused again joins a new one.
  LayerIf* next = retryHead_;
  retryHead_ = nullptr;
  while (LayerIf* lif = next) {
    next = lif->lif_retryNext;
    if (next) next->lif_retryPrev = nullptr;
    lif->lif_retryPrev = lif->lif_retryNext = nullptr;
    lif->lif_retry();
  }
  if (what & LR_CFG) l_askReplay(nullptr, LMT_IF_CFG);
  if (what & LR_STACK) l_askReplay(nullptr, LMT_IF_STACK_CFG);
  if (what & LR_STATUS) l_sendStatus(0xFFFF, 0);
}
