// The layer's side of its management tables: registration, the replays it
// waits for, configuration written to the layer and its stored row.
#include <cstring>

#include "embmgt/em_lib.h"
#include "layer/if_tables.h"
#include "layer/layer.h"
#include "layer/layer_if.h"
#include "layer_private.h"
#include "ose/wire.h"

using ose::wire::get32;

void LayerMgtHooks::replay(LayerIfIndex, LayerMgtTable, ose::SIGNAL* done) {
  // No stored rows: the replay ends at once.
  if (done) ose::send(&done, ose::current_process());
}

bool Layer::poolLow() const {
  ose::PoolInfo info{};
  return poolRoomAtStart_ && ose::get_pool_info(ose::current_process(), &info) && info.room < poolRoomAtStart_ / 4;
}

bool Layer::l_askReplay(LayerIf* lif, LayerMgtTable t) {
  if (!mgt) return false;
  LayerIfIndex owner = lif ? lif->lif_ifIndex : ifIndex;
  // Without its completion signal the replay is not asked: it would never
  // be known to have ended. The completions are held until the agent has
  // registered and replayed, which takes signals of the same pool: hundreds
  // of interfaces made at once must not leave the agent without any, so an
  // interface's replay waits while the pool runs low.
  ose::SIGNAL* done = lif && poolLow() ? nullptr : lcm::make_smfInited(owner, mgt->tableIndex(t));
  if (!done) {
    if (lif)
      l_retryLater(lif, t == LMT_IF_CFG ? LIFR_CFG : LIFR_STACK);
    else
      l_retryLater(t == LMT_IF_CFG ? LR_CFG : LR_STACK);
    return false;
  }
  mgt->replay(owner, t, done);
  return true;
}

void Layer::l_initMgt() {
  if (!mgt) {
    // The layer's own interfaces and stack tables, on the process's agent.
    auto* lib = reinterpret_cast<em_Lib*>(static_cast<uintptr_t>(agent));
    if (!lib && (lib = em_InitWithEzns(dispatcher, ezns, (uint32_t{vSwitch} << 8) | vRouter, nullptr))) {
      agent = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(lib));
      ownAgent_ = true;
    }
    if (lib) ownMgt_ = sys::make<IfTables>(lib, *this);
  }
  if (!mgt) {
    // No tables could be had: nothing to wait for.
    ifCfgInited = ifStackInited = true;
    l_updateState(LS_UP);
    return;
  }
  mgt->layerInitMgt(*this);
  LOGEVT(7, "%s querying SMF for IfConfig entry 0x%0x", ifName, ifIndex);
  l_askReplay(nullptr, LMT_IF_CFG);
  LOGEVT(7, "%s querying SMF for IfStack entry 0x%0x", ifName, ifIndex);
  l_askReplay(nullptr, LMT_IF_STACK_CFG);
}

void Layer::l_deRegMgt() {
  if (mgt) mgt->layerDeRegMgt(*this);
  if (ownMgt_) {
    sys::destroy(ownMgt_);
    ownMgt_ = nullptr;
    mgt = nullptr;
  }
  if (ownAgent_) {
    em_Cleanup(reinterpret_cast<em_Lib*>(static_cast<uintptr_t>(agent)));
    agent = 0;
    ownAgent_ = false;
  }
}

void Layer::l_initIfMgt() {
  for (IfMap* m : {&downlinks, &uplinks})
    for (auto& [id, lif] : *m) lif->lif_initMgt();
}

void LayerIf::lif_initMgt() {
  LayerMgtHooks* mgt = lif_layer.mgt;
  if (!isDownlink() || !mgt) return;
  mgt->ifInitMgt(*this);
  LAYER_EVT(lif_logLevel, 7, layer_evt_smf_ifconfig_replay, lif_name, lif_ifIndex);
  if (lif_layer.l_askReplay(this, LMT_IF_CFG)) ++lif_replaysPending;
  LAYER_EVT(lif_logLevel, 7, layer_evt_smf_ifstack_replay, lif_name, lif_ifIndex);
  if (lif_layer.l_askReplay(this, LMT_IF_STACK_CFG)) ++lif_replaysPending;
}

void LayerIf::lif_deRegMgt() {
  if (lif_layer.mgt) lif_layer.mgt->ifDeRegMgt(*this);
}

int Layer::l_smfInited(LCM_smfInited* m) {
  LayerIfIndex own = get32(m, lcm::smfInited::kOwn);
  if (lii_ifId(own)) {
    if (LayerIf* lif = l_findIf(lii_ifId(own))) return lif->lif_smfInited(m);
    if (pendingSmfInited) {
      --pendingSmfInited;  // due for an interface that was deleted
      return 0;
    }
    LAYER_EVT(logLevel, 4, layer_evt_bad_if_smfinit, ifName, own);
    return 0;
  }
  uint32_t table = get32(m, lcm::smfInited::kTable);
  bool named = false;
  if (mgt && table == mgt->tableIndex(LMT_IF_CFG)) {
    LOGEVT(7, "%s SMF INITED IfConfig table 0x%x ifIndex 0x%0x", ifName, table, ifIndex);
    ifCfgInited = named = true;
  } else if (mgt && table == mgt->tableIndex(LMT_IF_STACK_CFG)) {
    LOGEVT(7, "%s SMF INITED IfStack table 0x%x ifIndex 0x%0x", ifName, table, ifIndex);
    ifStackInited = named = true;
  }
  if (ifCfgInited && ifStackInited) l_updateState(LS_UP);
  if (named) l_saveIfCfg();
  return 0;
}

bool Layer::l_dnlinkStacksInited() const { return unreplayedDownlinks_ == 0; }

int Layer::l_setIfCfg(LayerIf* lif, int mode, int linkTrap, int promisc, const char* alias, int evtFilt,
                      int pktTrace_, int pdusPerYield_, bool save, int mtu) {
  if (lif) return lif->lif_setIfCfg(mode, linkTrap, promisc, alias, evtFilt, pktTrace_, save, mtu);
  LOGEVT(7, "%s received set ifConfig mode:%d linkTrap:%d promisc:%d alias:%s evtFilt:%d pktTrace:%d pdusPerYield:%d "
         "save:%d", ifName, mode, linkTrap, promisc, alias ? alias : "", evtFilt, pktTrace_, pdusPerYield_,
         save ? 1 : 0);
  if (mode != -1 && (mode != 0) != adminEnabled) {
    LayerState was = state;
    if (mode == 0) {
      adminEnabled = false;
      for (auto& [id, d] : downlinks) d->lif_updateState(LS_DOWN);
      l_updateState(LS_DOWN);
    } else {
      adminEnabled = true;
      // The downlinks must see their layer up while they re-test.
      state = LS_UP;
      for (auto& [id, d] : downlinks) d->lif_updateState(LS_UP);
      state = LS_DOWN;
      l_updateState(LS_UP);
    }
    // A layer that stays down reports its new administrative state all the same.
    if (state == was) l_sendStatus(0xFFFF, 0);
  }
  if (linkTrap != -1) linkTraps = linkTrap != 0;
  if (evtFilt != -1) logLevel = evtFilt;
  if (pktTrace_ != -1) pktTrace = pktTrace_ != 0;
  if (pdusPerYield_ > 0) pdusPerYield = static_cast<uint32_t>(pdusPerYield_);
  if (save) l_saveIfCfg();
  return 0;
}

uint32_t Layer::l_saveIfCfg() {
  if (!mgt) return 0;
  IfCfgRow row;
  row.ifIndex = ifIndex;
  row.adminStatus = adminEnabled ? 1 : 0;
  row.eventFilter = logLevel;
  row.linkUpDownTrap = linkTraps ? 1 : 2;
  row.hasMtu = descr->type == LT_ETH || descr->type == LT_ETHMGMT;
  row.mtu = row.hasMtu ? 1500 : 0;
  row.packetTrace = pktTrace ? 1 : 0;
  return mgt->saveIfCfg(row);
}
