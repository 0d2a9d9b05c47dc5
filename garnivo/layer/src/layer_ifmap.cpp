// The layer's interface map, its watches on peer processes and pre-shutdown.
#include <cstring>
#include <new>
#include <vector>

#include "layer/layer.h"
#include "layer/layer_if.h"
#include "layer_private.h"
#include "ose/wire.h"

using ose::wire::get32;

Layer::IfMap* Layer::mapOf(uint32_t dir) {
  return dir == LIF_UPLINK ? &uplinks : dir == LIF_DNLINK ? &downlinks : nullptr;
}
const Layer::IfMap* Layer::mapOf(uint32_t dir) const {
  return dir == LIF_UPLINK ? &uplinks : dir == LIF_DNLINK ? &downlinks : nullptr;
}

LayerIf* Layer::l_findIf(LayerIfId id) const {
  const IfMap* m = mapOf(lifid_dir(id));
  if (!m) return nullptr;
  auto it = m->find(static_cast<uint16_t>(lifid_num(id)));
  return it == m->end() ? nullptr : it->second;
}

bool Layer::l_findIf(LayerIfIndex idx, LayerIf** lif) const {
  *lif = nullptr;
  if (lii_layerId(idx) != layerId) return false;
  if (lii_ifId(idx) == 0) return true;
  *lif = l_findIf(lii_ifId(idx));
  return *lif != nullptr;
}

LayerIf* Layer::l_findIfByIndex(LayerIfIndex idx) const {
  LayerIf* lif = nullptr;
  l_findIf(idx, &lif);
  return lif;
}

LayerIf* Layer::l_findIf(const char* name) const {
  if (!name) return nullptr;
  for (const auto& [id, lif] : downlinks)
    if (lif->lif_name && strcmp(lif->lif_name, name) == 0) return lif;
  return nullptr;
}

uint32_t Layer::l_numIfs(uint32_t dir) const {
  uint32_t n = 0;
  if (dir & LIF_UPLINK) n += static_cast<uint32_t>(uplinks.size());
  if (dir & LIF_DNLINK) n += static_cast<uint32_t>(downlinks.size());
  return n;
}

namespace {
template <typename Pred>
uint32_t count_ifs(const Layer& l, uint32_t dir, Pred pred) {
  uint32_t n = 0;
  for (const Layer::IfMap* m : {&l.uplinks, &l.downlinks}) {
    if (!(dir & (m == &l.uplinks ? LIF_UPLINK : LIF_DNLINK))) continue;
    for (const auto& [id, lif] : *m) n += pred(*lif) ? 1 : 0;
  }
  return n;
}
}  // namespace

uint32_t Layer::l_numIfs(uint32_t dir, uint32_t s) const {
  return count_ifs(*this, dir, [s](const LayerIf& lif) { return lif.lif_state == s; });
}
uint32_t Layer::l_numIfs(uint32_t dir, LayerConnState c) const {
  return count_ifs(*this, dir, [c](const LayerIf& lif) { return lif.lif_connState == c; });
}

bool Layer::l_nextIf(LayerIfIndex after, LayerIf** lif) const {
  *lif = nullptr;
  if (lii_layerId(after) < layerId) return true;
  if (lii_layerId(after) > layerId) return false;
  auto it = downlinks.upper_bound(static_cast<uint16_t>(lii_id(after)));
  if (it == downlinks.end()) return false;
  *lif = it->second;
  return true;
}

LayerIf* Layer::l_nextIf(LayerIfIndex after) const {
  LayerIf* lif = nullptr;
  l_nextIf(after < ifIndex ? ifIndex : after, &lif);
  return lif;
}

LayerIf* Layer::l_findIfConn(LayerIfIndex peer) {
  for (auto& [id, lif] : downlinks)
    if (lif->lif_remIfIndex() == peer) return lif;
  return nullptr;
}

LayerIf* Layer::l_nextIfConn(LayerIfIndex peer) const {
  LayerIf* best = nullptr;
  for (const auto& [id, lif] : downlinks) {
    LayerIfIndex r = lif->lif_remIfIndex();
    if (r > peer && (!best || r < best->lif_remIfIndex())) best = lif;
  }
  return best;
}

bool Layer::l_viprIntMatch(const LayerIfIndex& idx) const {
  if (lii_type(idx) != LT_IP) return false;
  for (const auto& [id, lif] : downlinks) {
    LayerIfIndex r = lif->lif_remIfIndex();
    if (lii_layerId(r) == lii_layerId(idx)) return lii_ifId(r) != lii_ifId(idx);
  }
  return false;
}

uint16_t Layer::onDemandNumber(uint32_t dir) {
  IfMap* m = mapOf(dir);
  uint16_t& hint = onDemandHint_[dir == LIF_UPLINK];
  uint32_t expected = hint;
  for (auto it = m->lower_bound(hint); it != m->end() && it->first == expected; ++it, ++expected)
    if (it->second->lif_connState == LCS_DISCONNECTED) break;
  if (expected > 0xFFF) return 0;
  hint = static_cast<uint16_t>(expected);
  return hint;
}

LayerIf* Layer::l_addIf(LayerIfId id) {
  uint32_t dir = lifid_dir(id);
  IfMap* m = mapOf(dir);
  if (!m || !(dir == LIF_UPLINK ? descr->dynUplinks : descr->dynDnlinks)) return nullptr;
  uint32_t num = lifid_num(id);
  if (num == 0) {
    num = onDemandNumber(dir);
    if (!num) return nullptr;
  }
  if (auto it = m->find(static_cast<uint16_t>(num)); it != m->end()) {
    it->second->lif_delQueued = false;  // taken again
    return it->second;
  }
  LayerIf* lif = l_newIf(lifid_make(dir, num));
  if (!lif) return nullptr;
  try {
    (*m)[static_cast<uint16_t>(num)] = lif;
  } catch (const std::bad_alloc&) {
    sys::destroy(lif);  // no room in the map: as if it could not be made
    return nullptr;
  }
  lif->lif_initMgt();
  return lif;
}

void Layer::l_ifMayBeIdle(const LayerIf& lif) {
  uint32_t dir = lif.lif_dir();
  if (dir != LIF_UPLINK && dir != LIF_DNLINK) return;
  uint16_t& hint = onDemandHint_[dir == LIF_UPLINK];
  auto num = static_cast<uint16_t>(lifid_num(lif.lif_id));
  if (num && num < hint) hint = num;
}

void Layer::l_ifCreated(const LayerIf& lif) {
  if (lif.isDownlink() && !lif.lif_stackInited) ++unreplayedDownlinks_;
}

void Layer::l_ifGone(const LayerIf& lif) {
  if (lif.isDownlink() && !lif.lif_stackInited && unreplayedDownlinks_) --unreplayedDownlinks_;
}

void Layer::l_ifStackReplayed(const LayerIf& lif) {
  if (lif.isDownlink() && unreplayedDownlinks_) --unreplayedDownlinks_;
}

void Layer::l_ifStateMoved(const LayerIf& lif, uint32_t from, uint32_t to) {
  if (!lif.isDownlink() || (from == LS_UP) == (to == LS_UP)) return;
  if (to == LS_UP)
    ++upDownlinks_;
  else if (upDownlinks_)
    --upDownlinks_;
}

uint32_t Layer::l_rmIf(LayerIfId id) {
  uint32_t dir = lifid_dir(id);
  IfMap* m = mapOf(dir);
  if (!m) return 0;
  if (!(dir == LIF_UPLINK ? descr->dynUplinks : descr->dynDnlinks)) return LSTK_FIXED_IFS;
  auto it = m->find(static_cast<uint16_t>(lifid_num(id)));
  if (it == m->end()) return LSTK_NO_SUCH_IF;
  LayerIf* lif = it->second;
  // The peer is told, so that it does not stay connected to nothing; the
  // interface's stored configuration goes with it, so that the next
  // interface of its number does not inherit it.
  lif->lif_disconnect(false);
  if (mgt && lif->isDownlink()) mgt->removeIfCfg(lif->lif_ifIndex);
  m->erase(it);
  l_ifMayBeIdle(*lif);  // its number is free again
  sys::destroy(lif);
  return 0;
}

void Layer::l_removeDownlinks() {
  IfMap taken;
  taken.swap(downlinks);
  onDemandHint_[0] = 1;
  for (auto& [id, lif] : taken) sys::destroy(lif);
}

// ---- watches on peer processes ---------------------------------------------------------

int Layer::l_attach(LayerId peer, ose::PROCESS pid) {
  if (pid == ose::current_process() || attachments.count(pid)) return 0;
  ose::SIGSELECT no = peer == kHalLayerId ? lcm::kHalDetach : lcm::kDetach;
  ose::SIGNAL* notice = lcm::make_detach(no, ifIndex, uint32_t{peer} << 16, pid);
  if (!notice) return 0;  // the peer is used without a watch
  try {
    ose::OSATTREF& ref = attachments[pid];
    ref = ose::attach(&notice, pid);
  } catch (const std::bad_alloc&) {
    ose::free_buf(&notice);  // no room to keep the watch: used without one
  }
  return 0;
}

int Layer::l_unattach(ose::PROCESS pid, bool cancel) {
  auto it = attachments.find(pid);
  if (it == attachments.end()) return 0;
  for (const IfMap* m : {&uplinks, &downlinks})
    for (const auto& [id, lif] : *m)
      if (lif->lif_remPid == pid && lif->lif_connState != LCS_DISCONNECTED) return 0;
  if (cancel) ose::detach(&it->second);
  attachments.erase(it);
  return 0;
}

int Layer::l_attach_erase(ose::PROCESS pid) {
  attachments.erase(pid);
  return 0;
}

int Layer::l_detach(LCM_detach* d) {
  // The dead process is the notice's sender (l_rxCtl let only such notices
  // through); the process id written inside is not trusted.
  ose::PROCESS pid = ose::sender(&d);
  uint32_t who = get32(d, lcm::detach::kWho);
  if (serviceDetach(d, pid)) return 0;
  // The interfaces told, in id order, uplinks first; taken before any of them
  // reacts, since a reaction may stack again.
  std::vector<LayerIf*, sys::StdAllocator<LayerIf*>> told[2];
  bool announced = false;
  for (int i = 0; i < 2; ++i)
    for (auto& [id, lif] : i == 0 ? uplinks : downlinks)
      if (lif->lif_remPid == pid && lif->lif_connState != LCS_DISCONNECTED) {
        told[i].push_back(lif);
        announced |= lif->lif_peerPreShutdown != 0;
      }
  bool anyTold = !told[0].empty() || !told[1].empty();
  if (anyTold && !shuttingDown && !announced) LAYER_EVT(logLevel, 4, layer_evt_rxd_layer_detach, ifName, who);
  for (auto& list : told)
    for (size_t i = 0; i < list.size(); ++i) {
      bool shared = false;
      for (size_t j = 0; j < i && !shared; ++j)
        shared = list[j]->lif_remDescr && list[j]->lif_remDescr->sharedProcess;
      list[i]->lif_detach(shared);
    }
  l_attach_erase(pid);
  return 0;
}

// ---- pre-shutdown ------------------------------------------------------------------------

int Layer::l_rxSig(ose::SIGNAL* sig) {
  if (ose::sig_no(sig) == kSpaPreShutdown) return l_rxSpaPreShutdown(sig, ose::sender(&sig), true);
  return 0;
}

int Layer::l_rxSpaPreShutdown(ose::SIGNAL* sig, ose::PROCESS sender, bool reply) {
  shuttingDown = true;
  for (auto& [id, lif] : downlinks) {
    if (lif->lif_connState != LCS_CONNECTED) continue;
    if (ose::SIGNAL* p = lcm::make_preShutdown(lif->lif_remIf)) l_sendCtl(&p, lcm::preShutdown::kSize, lif->lif_remPid);
  }
  if (!reply) return 0;
  ose::set_sig_no(sig, kSpaPreShutdownReply);
  ose::send(&sig, sender);
  return 1;
}

int Layer::l_rxPreShutdown(LCM_preShutdown* p) {
  LayerIf* lif = l_findIf(lii_ifId(get32(p, lcm::preShutdown::kDest)));
  // Only the connected peer announces its own shutdown.
  if (lif && lif->lif_connState == LCS_CONNECTED && ose::sender(&p) == lif->lif_remPid) lif->lif_preShutdown();
  return 0;
}
