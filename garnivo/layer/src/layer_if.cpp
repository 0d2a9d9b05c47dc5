// The layer interface and its connection state machine.
#include "layer/layer_if.h"

#include <cstring>

#include "layer_private.h"
#include "ose/wire.h"
#include "utils/sysmem.h"

using ose::wire::get32;
using ose::wire::get8;
using ose::wire::put32;

namespace {
// Floor for the remote name buffer, not a limit. "<disconnected>" needs 15 bytes with its
// terminator and still gets 17; a longer name gets its full length.
constexpr uint32_t kRemNameSize = 17;
const char kDisconnected[] = "<disconnected>";
const char kDetached[] = "<detached>";
}  // namespace

const char* lifDirText(uint32_t dir) {
  return dir == LIF_DNLINK ? "downlink" : dir == LIF_UPLINK ? "uplink" : "unknown";
}

const char* lifStateText(LayerIfState s) {
  static const char* const texts[] = {"uninitialized", "down", "testing", "up"};
  // The enum value is the index, so the table must follow the order of LayerIfState with LS_UP
  // last; anything above it yields "<invalid>".
  return s <= LS_UP ? texts[s] : "<invalid>";
}

LayerIf::LayerIf(Layer& layer, uint32_t dir, uint16_t id)
    : lif_layer(layer),
      lif_id(lifid_make(dir, id)),
      lif_logLevel(layer.logLevel),
      lif_trace(layer.pktTrace ? 1 : 0),
      lif_ifIndex(lii_make(layer.layerId, lifid_make(dir, id))) {
  lif_name = LayerDescr::ld_allocIfName(lif_ifIndex);
  // setRemName frees the old pointer, so lif_remName must already be null or a valid block here.
  // Both names are set before the layer is told of the interface.
  setRemName(kDisconnected);
  layer.l_ifCreated(*this);
  LAYER_EVT(lif_logLevel, 6, layer_evt_if_create, layer.ifName, lifDirText(dir), uint32_t{id}, lif_ifIndex);
}

LayerIf::~LayerIf() {
  // A stacking still waiting for its outcome is answered before the tables go.
  answer(LSTK_NOT_FOUND);
  lif_updateState(LS_DOWN);
  LAYER_EVT(lif_logLevel, 6, layer_evt_if_delete, lif_name);
  lif_canConnTmo();
  // Retries are queued with this object's pointer, so they are dropped before the object goes.
  lif_layer.l_retryForget(this);
  lif_layer.l_ifGone(*this);
  lif_deRegMgt();
  // The steps above may still log with both names, so these are released last.
  sys::free(lif_name);
  sys::free(lif_remName);
}

// Copies text into a new block and frees the old one only afterwards, so a failed allocation
// leaves a usable name. "<detached>" takes 11 bytes and gets 17; a 20-character name gets 21.
void LayerIf::setRemName(const char* text) {
  size_t n = strlen(text) + 1;
  char* p = static_cast<char*>(sys::malloc(n < kRemNameSize ? kRemNameSize : n));
  if (!p) return;  // keeps the previous name
  memcpy(p, text, n);
  sys::free(lif_remName);
  lif_remName = p;
}

int LayerIf::LOGEVT(int pri, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = layer_detail::logevt(pri, lif_trace != 0, lif_logLevel, fmt, ap);
  va_end(ap);
  return r;
}


// Delivers the outcome of a stacking at most once. The callback and cookie are cleared before the
// call, so a second answer, such as the destructor's, does nothing, and a callback that stacks
// again can register a new pair.
void LayerIf::answer(uint32_t result) {
  LayerStackCb cb = lif_stackCb;
  void* cookie = lif_stackCookie;
  lif_stackCb = nullptr;
  lif_stackCookie = nullptr;
  if (cb) cb(this, result, cookie);
}

// Builds the name to hunt for; the caller frees it and must expect null. For a VLAN peer it comes
// from this layer's own switch, router and slot, otherwise from lif_remIf, which must therefore be
// set first.
char* LayerIf::peerProcName() const {
  if (lii_type(lif_remIf) == LT_VLAN)
    return LayerDescr::ld_allocLayerProcName(LT_VLANMOD, lif_layer.vSwitch, lif_layer.vRouter,
                                             static_cast<uint8_t>(lii_slot(lif_layer.ifIndex)));
  return LayerDescr::ld_allocLayerProcName(lif_remIf);
}

// ---- stacking (requester) --------------------------------------------------------------------

uint32_t LayerIf::lif_stack(LayerId peerLayer, LayerIfId peerIf, LifConnFlags flags, LayerDescr* d, LayerStackCb cb,
                            void* cookie) {
  // Only the downlink side starts a stacking. The uplink side is connected by lif_connRqst.
  if (!isDownlink()) return LSTK_NOT_DNLINK;
  lif_delQueued = false;
  LayerIfId remId = lii_ifId(lif_remIf);
  // The peer of a disconnected interface is only the one it last had.
  if (lif_connState != LCS_DISCONNECTED && peerLayer == lii_layerId(lif_remIf) &&
      (peerIf == remId || (lifid_dir(peerIf) == lifid_dir(remId) && lifid_num(peerIf) == 0)))
    return LSTK_DONE;
  // The layer type sits in the top four bits of the layer id: 0x3205 >> 12 gives type 3.
  if (!d) d = LayerDescr::ld_find(LayerType{peerLayer} >> 12);
  if (!d) return LSTK_NO_PEER_DESCR;
  // The same peer was answered with LSTK_DONE above, so this refuses a second, different peer
  // while one is connected or being sought.
  if (lif_connState != LCS_DISCONNECTED) return LSTK_BUSY;

  lif_connState = LCS_HUNTING;
  lif_remPid = 0;
  // Must precede huntPeer, which takes both the process name and the hunted layer from lif_remIf.
  lif_remIf = lii_make(peerLayer, peerIf);
  if (char* n = allocIfName(lif_remIf)) {
    setRemName(n);
    sys::free(n);
  }
  lif_remState = LS_DOWN;
  lif_remDescr = d;
  lif_stackCb = cb;
  lif_stackCookie = cookie;
  // LIF_INITIATOR is what later makes lif_detach hunt again instead of just disconnecting. Of the
  // caller's flags only these two are kept; LIF_WAIT steers this call alone.
  lif_connFlags = LIF_INITIATOR | (d->ld_isEtherType() ? LifConnFlags{LIF_ETHER_PEER} : 0u) | (flags & (LIF_SAVE | LIF_DELETE_ON_FAILURE));
  // Until both lif_cfgInited and lif_stackInited are set, the configuration is marked as waiting,
  // and savePairs deals with it after writing the pairs.
  if ((flags & LIF_SAVE) && isDownlink() && !(lif_cfgInited && lif_stackInited)) lif_cfgAwaitsPairs = 1;

  bool waiting = (flags & LIF_WAIT) || lif_layer.state == LS_UNINIT ||
                 (cookie && lif_layer.mgt && lif_layer.mgt->isReplayedRequest(cookie));
  // The hunt stays armed while the peer is absent: a later start of its
  // process sends the hunt signal back, found at once it comes back too. An
  // interface made for this answer-at-once stacking is removed when the peer
  // is absent: its hunt would only hold a buffer.
  bool arm = waiting || !(flags & LIF_DELETE_ON_FAILURE);
  ose::PROCESS pid = 0;
  int found = huntPeer(arm, &pid);
  if (found < 0 && !waiting && cb) {
    // The state is still LCS_HUNTING here, so no disconnect is reported. The callback is dropped
    // because the return value is the answer.
    lif_setDisconnected();
    lif_stackCb = nullptr;  // answered at once
    lif_stackCookie = nullptr;
    return LSTK_NO_MEMORY;
  }
  if (found > 0) {
    // Finding the process only starts the handshake; the outcome arrives in lif_connResp, hence
    // LSTK_PENDING below.
    lif_connect(peerLayer, pid);
  } else if (waiting || found < 0) {
    // A refused hunt of a stacking that waits, or of the layer's own hunt
    // again after a death, is tried again later.
    if (found < 0) lif_layer.l_retryLater(this, LIFR_HUNT);
    lif_pendingAnswered = 0;
    LOGEVT(7, "%s connecting/hunting for %s", lif_name, lif_remName);
  } else {
    // Answered at once: the request is released by the caller, so neither
    // a later connect nor a timer may answer it again.
    lif_stackCb = nullptr;
    lif_stackCookie = nullptr;
    // The state stays LCS_HUNTING without a timer, so a hunt that was armed can still connect the
    // interface through lif_hunt when the peer starts.
    return LSTK_NOT_FOUND;
  }
  lif_setConnTmo(kConnTmoMs);
  return LSTK_PENDING;
}

// Returns 1 with *pid set when the peer runs, 0 when it is absent, and -1 when memory ran out for
// the name or the signal.
int LayerIf::huntPeer(bool arm, ose::PROCESS* pid) {
  char* proc = peerProcName();
  if (!proc) return -1;
  // A peer that runs is found without a signal; for an absent one a hunt is
  // armed unless one is already armed for its layer, which serves this
  // interface too.
  LayerId peer = lii_layerId(lif_remIf);
  bool found = ose::hunt(proc, 0, pid, nullptr);
  if (!found && arm && !lif_layer.l_huntArmed(peer)) {
    // The signal carries the peer's layer id in the upper half, 0x3205 becoming 0x32050000, and
    // lif_hunt reads it back with lii_layerId.
    ose::SIGNAL* h = lcm::make_hunt(lif_ifIndex, uint32_t{peer} << 16);
    if (!h) {
      sys::free(proc);
      return -1;
    }
    // The peer may have started since the first hunt, so this result counts too. The hunt is noted
    // as armed only if the peer is still absent.
    found = ose::hunt(proc, 0, pid, &h);
    if (h) ose::free_buf(&h);
    if (!found) lif_layer.l_noteHuntArmed(peer);
  }
  sys::free(proc);
  return found ? 1 : 0;
}

uint32_t LayerIf::lif_stack(LayerType type, uint16_t instance, uint32_t dir, uint16_t id) {
  return lif_stack(lid_make(type, instance), lifid_make(dir, id), 0, nullptr, nullptr, nullptr);
}

uint32_t LayerIf::lif_stack(LayerType type, uint8_t slot, uint8_t port) {
  // Type 3, slot 2, port 5 gives 0x3205. Only the low four bits of the slot are used, so a slot of
  // 16 or more wraps. Interface number 0 leaves the choice of uplink to the peer.
  auto peer = static_cast<LayerId>((type << 12) | ((slot & 0xF) << 8) | port);
  return lif_stack(peer, lifid_make(LIF_UPLINK, 0), 0, nullptr, nullptr, nullptr);
}

int LayerIf::lif_hunt(LCM_hunt* h, ose::PROCESS pid) {
  lif_connect(lii_layerId(get32(h, lcm::hunt::kTarget)), pid);
  return 0;
}

void LayerIf::lif_connect(LayerId peerLayer, ose::PROCESS pid) {
  // Drops a hunt signal that comes back late, after the interface has connected, given up or
  // turned to another peer.
  if (peerLayer != lii_layerId(lif_remIf) || lif_connState != LCS_HUNTING) return;
  lif_connState = LCS_CONNECTING;
  // Needed before sendConnRqst, which sends to this pid, and checked again when the response
  // arrives.
  lif_remPid = pid;
  LOGEVT(7, "%s connect found %s, pid %x", lif_name, lif_remName, pid);
  // Balanced by l_unattach in lif_setDisconnected or by l_attach_erase in lif_detach.
  lif_layer.l_attach(peerLayer, pid);
  sendConnRqst();
}

void LayerIf::sendConnRqst() {
  // No memory: the request goes later, and the timer goes on reporting.
  ose::SIGNAL* rq = lcm::make_connRqst(lif_remIf, lif_ifIndex, ose::current_process(), lif_layer.vSwitch);
  if (!rq) {
    lif_layer.l_retryLater(this, LIFR_RQST);
    return;
  }
  lif_layer.l_sendCtl(&rq, lcm::connRqst::kSize, lif_remPid);
}

void LayerIf::lif_retry() {
  uint32_t what = lif_retryWhat;
  // Cleared before the work starts, so a step that fails again can queue itself for the next
  // round. Each step rechecks the state, since the attempt may have ended meanwhile.
  lif_retryWhat = 0;
  if ((what & LIFR_HUNT) && lif_connState == LCS_HUNTING) {
    ose::PROCESS pid = 0;
    int found = huntPeer(true, &pid);
    if (found < 0) lif_layer.l_retryLater(this, LIFR_HUNT);
    if (found > 0) lif_connect(lii_layerId(lif_remIf), pid);
  }
  if ((what & LIFR_RQST) && lif_connState == LCS_CONNECTING) sendConnRqst();
  if ((what & LIFR_TMO) && !lif_connTmoRef && (lif_connState == LCS_HUNTING || lif_connState == LCS_CONNECTING))
    lif_setConnTmo(kConnTmoMs);
  if (what & LIFR_LINK) lif_sendLinkState();
  if ((what & LIFR_SAVE) && lif_connState == LCS_CONNECTED && (lif_connFlags & LIF_SAVE))
    lif_saveIfStack(lif_remIfIndex(), false);
  if ((what & LIFR_CFG) && lif_layer.l_askReplay(this, LMT_IF_CFG)) ++lif_replaysPending;
  if ((what & LIFR_STACK) && lif_layer.l_askReplay(this, LMT_IF_STACK_CFG)) ++lif_replaysPending;
}

// ---- connect request (responder) --------------------------------------------------------------

int LayerIf::lif_connRqst(LCM_connRqst* rq, ose::PROCESS pid) {
  LayerIfIndex requester = get32(rq, lcm::connRqst::kRequester);
  LayerDescr* rd = LayerDescr::ld_find(lii_type(requester));
  uint32_t result = 0;
  if (!rd) {
    LAYER_EVT(lif_logLevel, 4, layer_evt_reject_if_connect_unknown, lif_name, requester);
    result = LSTK_NOT_DNLINK;
  } else if (lif_connState != LCS_DISCONNECTED) {
    LAYER_EVT(lif_logLevel, 7, layer_evt_reject_if_connect_already, lif_name, requester);
    // The refusal code tells the requester which kind of layer is already taken; types without a
    // code of their own give LSTK_TARGET_CONNECTED.
    switch (lif_layer.descr->type) {
      case LT_LAG: result = LSTK_IN_USE_LAG; break;
      case LT_VLAN: result = LSTK_IN_USE_VLAN; break;
      case LT_IP: result = LSTK_IN_USE_IP; break;
      default: result = LSTK_TARGET_CONNECTED; break;
    }
  } else {
    lif_connState = LCS_CONNECTED;
    lif_remPid = pid;
    lif_remIf = requester;
    if (char* n = allocIfName(requester)) {
      setRemName(n);
      sys::free(n);
    }
    lif_remVSwitch = get8(rq, lcm::connRqst::kVSwitch);
    lif_remState = LS_DOWN;
    lif_remDescr = rd;
    // LIF_INITIATOR is left out: if the requester dies, lif_detach only disconnects this side and
    // leaves the new hunt to the requester.
    lif_connFlags = rd->ld_isEtherType() ? LifConnFlags{LIF_ETHER_PEER} : 0u;
    LOGEVT(7, "LayerIf %s accepted connect request from %s", lif_name, lif_remName);
    lif_layer.l_attach(lii_layerId(requester), pid);
    lif_connStateChanged();
  }
  // The request doubles as the body of the response. Writing this interface's own index into it
  // tells the requester who answered, on refusal too.
  put32(rq, lcm::connRqst::kTarget, lif_ifIndex);
  lif_layer.l_sendConnResp(result, rq, pid);
  if (!result && lii_dir(requester) == LIF_DNLINK) lif_updateState(LS_UP);
  return 1;
}

// ---- connect response and timer (requester) -------------------------------------------------

void LayerIf::savePairs() {
  lif_layer.l_saveIfStack(lif_ifIndex, false);
  lif_saveIfStack(lif_remIfIndex(), false);
  if (!lif_cfgAwaitsPairs) return;
  lif_cfgAwaitsPairs = 0;
  if (lif_cfgInited && lif_stackInited) lif_saveIfCfg();
}

int LayerIf::lif_connResp(LCM_connResp* rs, ose::PROCESS pid) {
  LayerIfIndex responder = get32(rs, lcm::connResp::kResponder);
  uint32_t result = get32(rs, lcm::connResp::kResult);
  // Only the layer is compared, not the whole index, because a request for interface number 0 may
  // be answered by an interface with another number.
  if (lii_layerId(responder) != lii_layerId(lif_remIf) || pid != lif_remPid || lif_connState != LCS_CONNECTING) {
    LAYER_EVT(lif_logLevel, 4, layer_evt_invalid_ifconnected, lif_name, responder, pid);
    return 0;
  }
  if (lstk_class(result) == 0) {
    lif_connState = LCS_CONNECTED;
    // From here on the real index replaces the requested one. This must come before savePairs,
    // which stores lif_remIf, and before the report of the connect.
    if (responder != lif_remIf) {
      lif_remIf = responder;
      if (char* n = allocIfName(responder)) {
        setRemName(n);
        sys::free(n);
      }
    }
    if (lif_connFlags & LIF_SAVE) savePairs();
    lif_connStateChanged();
  } else {
    LOGEVT(6, "LayerIf %s connected to %s FAILED", lif_name, lif_remName);
    lif_setDisconnected();
  }
  lif_canConnTmo();
  // lif_setDisconnected leaves lif_connFlags alone, so the flags still describe the attempt that
  // failed.
  bool deleteMe = lstk_class(result) != 0 && (lif_connFlags & LIF_DELETE_ON_FAILURE);
  answer(result);
  if (deleteMe)
    if (ose::SIGNAL* d = lcm::make_delIf(lif_ifIndex, lif_replaysPending)) {
      // Deletion goes through a signal to the own process, because this method and its caller are
      // still using the object.
      lif_delQueued = true;
      lif_layer.l_sendCtl(&d, lcm::delIf::kSize, ose::current_process());
    }
  return 0;
}

bool LayerIf::lif_setConnTmo(uint32_t ms) {
  lif_canConnTmo();  // one timer per interface
  ose::SIGNAL* t = lcm::make_connTmo(lif_ifIndex, lif_remIf);
  if (!t) {
    lif_layer.l_retryLater(this, LIFR_TMO);
    return false;
  }
  lif_connTmoRef = ose::request_tmo(ms, &t);
  // Counts timer signals requested but neither received nor cancelled. If a timer fires and is
  // restarted before its signal is read, the count goes from 1 to 2; the stale signal lowers it to
  // 1 and is ignored, the next one reaches 0 and is acted on.
  ++tmoDue_;
  return true;
}

void LayerIf::lif_canConnTmo() {
  if (!lif_connTmoRef) return;
  // When nothing is handed back, the signal is already on its way, so the count must stay for
  // lif_connTmo to lower.
  if (ose::SIGNAL* back = ose::cancel_tmo(&lif_connTmoRef)) {
    --tmoDue_;
    ose::free_buf(&back);
  }
  lif_connTmoRef = 0;
}

int LayerIf::lif_connTmo(LCM_connTmo*) {
  if (tmoDue_) --tmoDue_;
  // One that fired before its timer was stopped or started again.
  if (tmoDue_ || !lif_connTmoRef) return 0;
  lif_connTmoRef = 0;
  // The attempt ended otherwise: nothing is reported, saved or answered.
  if (lif_connState != LCS_HUNTING && lif_connState != LCS_CONNECTING) return 0;
  if (lif_logLevel >= 4) {
    if (lif_remotePidPresent())
      genevent(&layer_evt_connect_timedout_hunting, lif_name, lif_remName, 2u);
    else
      genevent(&layer_evt_connect_timedout_hunting_debug, lif_name, lif_remName, 2u);
  }
  // Started again on each expiry, so the reports go on while the attempt lasts. Only the first
  // expiry saves the pairs and answers LSTK_PENDING; a later connect then finds no callback left.
  lif_setConnTmo(kConnTmoMs);
  if (!lif_pendingAnswered) {
    if (lif_connFlags & LIF_SAVE) savePairs();
    answer(LSTK_PENDING);
    lif_pendingAnswered = 1;
  }
  return 0;
}

bool LayerIf::lif_remotePidPresent() const {
  char* proc = peerProcName();
  ose::PROCESS pid = 0;
  // Passing no signal makes this a plain lookup that leaves no hunt armed.
  bool present = proc && ose::hunt(proc, 0, &pid, nullptr);
  sys::free(proc);
  return present;
}

LayerIfIndex LayerIf::lif_remIfIndex() const {
  if (lif_connState == LCS_DISCONNECTED) return 0;
  // An uplink peer is identified by its layer alone: any index 0x3205xxxx becomes 0x32050000. A
  // downlink peer keeps its full index.
  return lii_dir(lif_remIf) == LIF_UPLINK ? lif_remIf & 0xFFFF0000 : lif_remIf;
}

// ---- disconnects --------------------------------------------------------------------------

void LayerIf::lif_disconnect(bool removePeer) {
  if (lif_connState == LCS_DISCONNECTED) return;
  LOGEVT(6, "LayerIf %s disconnecting from %s", lif_name, lif_remName);
  lif_updateState(LS_DOWN);
  // While hunting there is no peer process yet to notify. In other states the signal must go
  // before lif_setDisconnected clears lif_remPid.
  if (lif_connState != LCS_HUNTING)
    if (ose::SIGNAL* d = lcm::make_disconnect(lif_remIf, lif_ifIndex, removePeer))
      lif_layer.l_sendCtl(&d, lcm::disconnect::kSize, lif_remPid);
  lif_canConnTmo();
  lif_setDisconnected();
  answer(LSTK_NOT_FOUND);
}

bool LayerIf::lif_fromPeer(ose::SIGNAL* sig, LayerIfIndex from) const {
  if (lif_connState == LCS_DISCONNECTED || lif_connState == LCS_HUNTING) return false;
  // Both the index in the signal and the process that sent it must match, so a signal from an
  // earlier peer cannot end the present connection.
  return from == lif_remIf && lif_remPid && ose::sender(&sig) == lif_remPid;
}

int LayerIf::lif_disconnect(LCM_disconnect* d) {
  if (lif_connState == LCS_DISCONNECTED) return 0;
  LayerIfIndex from = get32(d, lcm::disconnect::kSender);
  if (!lif_fromPeer(d, from)) {
    LAYER_EVT(lif_logLevel, 4, layer_evt_if_reject_disconnect, lif_name, lif_remName, from);
    return 0;
  }
  LOGEVT(7, "LayerIf %s accepted disconnect from %s", lif_name, lif_remName);
  // Marks that the peer began this, so no disconnect is sent back; lif_setDisconnected still
  // reports the change for this state.
  lif_connState = LCS_PEER_DISCONNECTED;
  lif_updateState(LS_DOWN);
  lif_canConnTmo();
  lif_setDisconnected();
  answer(LSTK_NOT_FOUND);
  return 0;
}

void LayerIf::lif_setDisconnected() {
  LayerConnState was = lif_connState;
  lif_connState = LCS_DISCONNECTED;
  lif_layer.l_ifMayBeIdle(*this);
  if (lif_remPid) lif_layer.l_unattach(lif_remPid, true);
  // Must run before the fields below are reset, because the report logs the peer's name. lif_remIf
  // is deliberately kept, so lif_unstack can still match the last peer.
  if (was == LCS_CONNECTED || was == LCS_PEER_DISCONNECTED) lif_connStateChanged();
  lif_remPid = 0;
  lif_remState = LS_DOWN;
  lif_remDescr = nullptr;
  setRemName(kDisconnected);
}

uint32_t LayerIf::lif_unstack(LayerId peerLayer, LayerIfId peerIf, bool clearSaved, bool removePeer) {
  if (!isDownlink()) return LSTK_NOT_DNLINK;
  if (peerLayer != lii_layerId(lif_remIf)) return LSTK_NOT_STACKED_ON_PEER;
  LayerIfId remId = lii_ifId(lif_remIf);
  if (peerIf != 0 && peerIf != remId) return LSTK_NOT_STACKED_ON_PEER;
  // Zero stands for whichever uplink is connected; a downlink peer has to be named explicitly.
  if (peerIf == 0 && lifid_dir(remId) == LIF_DNLINK) return LSTK_UNSTACK_PEER_DNLINK;
  // Taken before the disconnect, after which lif_remIfIndex returns 0.
  LayerIfIndex lower = lif_remIfIndex();
  if (lif_connState != LCS_DISCONNECTED) lif_disconnect(removePeer);
  if (clearSaved) lif_saveIfStack(lower, true);
  return 0;
}

uint32_t LayerIf::lif_saveIfStack(LayerIfIndex lower, bool clear) {
  // A downlink with id 0 names no particular interface, so it is not stored as a lower end.
  // Clearing skips this check.
  if (!clear && lii_dir(lower) == LIF_DNLINK && lii_id(lower) == 0) {
    LAYER_EVT(lif_logLevel, 6, layer_evt_bad_stack_save, lif_name, lif_remIf);
    return LSTK_BAD_SAVE;
  }
  if (lif_layer.mgt && !lif_layer.mgt->saveIfStack(lif_ifIndex, lower, clear))
    lif_layer.l_retryLater(this, LIFR_SAVE);
  LOGEVT(7, "%s %s SMF stack config higher ifIndex 0x%x lower ifIndex 0x%x", lif_name, clear ? "CLEARED" : "SAVED",
         lif_ifIndex, lower);
  return 0;
}

// ---- the peer's process died, or announced its shutdown ------------------------------------

void LayerIf::lif_detach(bool sharedPeer) {
  if (lif_connState == LCS_DISCONNECTED) return;
  lif_peerPreShutdown = 0;
  ose::PROCESS pid = lif_remPid;
  // The responder side ends here; only the initiator goes on to hunt for the peer again.
  if (!(lif_connFlags & LIF_INITIATOR)) {
    lif_layer.l_attach_erase(pid);
    lif_disconnect(false);
    return;
  }
  // Copied now because lif_remIf is zeroed below and the new stacking needs both parts.
  LayerId peerLayer = lii_layerId(lif_remIf);
  LayerIfId peerIf = lii_ifId(lif_remIf);
  lif_updateState(LS_DOWN);
  lif_canConnTmo();
  // Set directly rather than through lif_setDisconnected, which would clear lif_remDescr, still
  // needed for the new stacking. lif_stack would return LSTK_BUSY in any other state.
  lif_connState = LCS_DISCONNECTED;
  lif_layer.l_ifMayBeIdle(*this);
  lif_remState = LS_DOWN;
  if (!sharedPeer) lif_layer.l_attach_erase(pid);
  lif_remPid = 0;
  lif_remIf = 0;
  setRemName(kDetached);
  // The attempt this death ends is answered before the interface hunts again.
  answer(LSTK_NOT_FOUND);
  // Nobody removes the interface when this stacking finds no peer, so its
  // hunt is armed even for one the layer made for its first stacking: the
  // peer's return connects it. A refused connect still removes it.
  LifConnFlags flags = lif_connFlags & (LIF_SAVE | LIF_DELETE_ON_FAILURE);
  lif_stack(peerLayer, peerIf, flags & ~LifConnFlags{LIF_DELETE_ON_FAILURE}, lif_remDescr, nullptr, nullptr);
  // Put back once the new attempt is under way, so lif_connResp can see it if the peer refuses.
  if (lif_connState != LCS_DISCONNECTED) lif_connFlags |= flags & LIF_DELETE_ON_FAILURE;
}

int LayerIf::lif_preShutdown() {
  lif_peerPreShutdown = 1;
  return 0;
}

// ---- reports of connects and disconnects ---------------------------------------------------

void LayerIf::lif_connStateChanged() {
  bool connected = lif_connState == LCS_CONNECTED;
  if (isDownlink()) {
    LayerType own = lif_layer.descr->type;
    LayerType peer = lii_type(lif_remIf);
    // Rows are written from the downlink side only and never when either end is LT_VSA. During
    // shutdown the removal of rows is skipped.
    if (own != LT_VSA && peer != LT_VSA && lif_layer.mgt && (connected || !lif_layer.shuttingDown)) {
      LayerIfIndex p = lif_remIf;
      // Uplink peers, and IP stacked on IP, are recorded by layer, with the interface half of the
      // index cleared.
      if (lii_dir(p) == LIF_UPLINK || (own == LT_IP && peer == LT_IP)) p &= 0xFFFF0000;
      lif_layer.mgt->connMapRow(lif_layer.ifIndex, p, connected);
      if (connected) LOGEVT(7, "registering with SMF for IfConnMap- %s/%s", lif_layer.ifName, lif_remName);
    }
    if (connected)
      LOGEVT(6, "LayerIf %s CONNECTED to %s", lif_name, lif_remName);
    else
      LOGEVT(6, "LayerIf %s DISCONNECTED from %s", lif_name, lif_remName);
  }
  lif_layer.l_connStateChanged(this);
}
