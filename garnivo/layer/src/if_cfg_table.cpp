// The interfaces configuration table: stored settings of the layer and of
// its interfaces, with the rules on who may change the MTU.
#include "layer/if_tables.h"

namespace {

constexpr uint32_t kMinMtu = 576, kLayerMtu = 1500;

// Applies configuration to an interface or (lif null) to the layer; -1
// leaves a value, as does a pdusPerYield of 0 or less.
void setIfCfg(Layer& l, LayerIf* lif, int mode, int linkTrap, const char* alias, int evtFilt, int pktTrace,
              int pdusPerYield, int mtu) {
  (void)alias;
  if (lif) {
    if (mode != -1 && (mode != 0) != (lif->lif_admin != 0)) {
      lif->lif_admin = mode != 0;
      lif->lif_updateState(lif->lif_admin ? LS_UP : LS_DOWN);
    }
    if (linkTrap != -1) lif->lif_linkTrap = linkTrap != 0;
    if (evtFilt != -1) lif->lif_logLevel = evtFilt;
    if (pktTrace != -1) lif->lif_trace = pktTrace != 0;
    if (mtu != -1) lif->lif_mtu = static_cast<uint32_t>(mtu);
    return;
  }
  if (mode != -1) l.adminEnabled = mode != 0;
  if (linkTrap != -1) l.linkTraps = linkTrap != 0;
  if (evtFilt != -1) l.logLevel = evtFilt;
  if (pktTrace != -1) l.pktTrace = pktTrace != 0;
  if (pdusPerYield > 0) l.pdusPerYield = static_cast<uint32_t>(pdusPerYield);
}

}  // namespace

uint8_t if_cfgTable::mtuRefusal(LayerIf* lif) const {
  if (!lif) return mtu == kLayerMtu ? 0 : 1;
  if (mtu == lif->lif_mtu) return 0;
  if (layer_.descr->type != LT_IP) return 1;
  if (lii_type(lif->lif_remIf) == LT_ETHMGMT) return 2;
  return mtu < kMinMtu ? 3 : 0;
}

smf_err if_cfgTable::modify_imp() {
  LayerIf* lif = nullptr;
  if (!layer_.l_findIf(static_cast<LayerIfIndex>(ifIndex), &lif)) return SMF_NO_SUCH_ROW;
  int newMtu = -1;
  if (isPresent(f_mtu)) {
    if (uint8_t m = mtuRefusal(lif)) {
      setMessage(m);
      setError(f_mtu);
      return SMF_ERROR;
    }
    newMtu = static_cast<int>(mtu);
    // Only ports carry an MTU of the layer itself; others take 1500 silently.
    if (!lif && layer_.descr->type != LT_ETH && layer_.descr->type != LT_ETHMGMT) clearPresent(f_mtu);
  }
  int mode = isPresent(f_adminStatus) ? (adminStatus ? 1 : 0) : -1;
  int linkTrap = isPresent(f_linkUpDownTrap) ? (linkUpDownTrap == 2 ? 0 : 1) : -1;
  int evtFilt = isPresent(f_eventFilter) ? eventFilter : -1;
  int pktTrace = isPresent(f_packetTrace) ? (packetTrace ? 1 : 0) : -1;
  const char* text = isPresent(f_alias) ? alias.c_str() : nullptr;
  setIfCfg(layer_, lif, mode, linkTrap, text, evtFilt, pktTrace, -1, newMtu);
  return SMF_OK;
}

smf_err if_cfgTable::remove_imp() {
  LayerIf* lif = nullptr;
  if (!layer_.l_findIf(static_cast<LayerIfIndex>(ifIndex), &lif)) return SMF_NO_SUCH_ROW;
  // Back to the settings a new row starts from: packet trace off and ten
  // packets per yield, as at the layer's start.
  setIfCfg(layer_, lif, 1, 1, "", 6, 0, 10, static_cast<int>(kLayerMtu));
  return SMF_OK;
}
