// The interfaces configuration table: stored settings of the layer and of
// its interfaces, with the rules on who may change the MTU.
#include "layer/if_tables.h"

namespace {

constexpr uint32_t kMinMtu = 576, kLayerMtu = 1500;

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
  int promisc = isPresent(f_promiscMode) ? (promiscMode == 2 ? 0 : 1) : -1;
  const char* text = isPresent(f_alias) ? alias.c_str() : nullptr;
  // The broker stores the row itself.
  layer_.l_setIfCfg(lif, mode, linkTrap, promisc, text, evtFilt, pktTrace, -1, false, newMtu);
  return SMF_OK;
}

// An MTU outside the document's range still gets the MTU rules' own message
// where one applies (too small, not an IP interface, the management port).
smf_err if_cfgTable::outOfRange_imp() {
  LayerIf* lif = nullptr;
  if (isOutOfRange(f_mtu) && layer_.l_findIf(static_cast<LayerIfIndex>(ifIndex), &lif))
    if (uint8_t m = mtuRefusal(lif)) setMessage(m);
  return LayerTable::outOfRange_imp();
}

smf_err if_cfgTable::remove_imp() {
  LayerIf* lif = nullptr;
  if (!layer_.l_findIf(static_cast<LayerIfIndex>(ifIndex), &lif)) return SMF_NO_SUCH_ROW;
  // Back to the settings a new row starts from: packet trace off and ten
  // packets per yield, as at the layer's start.
  layer_.l_setIfCfg(lif, 1, 1, 0, "", 6, 0, 10, false, static_cast<int>(kLayerMtu));
  return SMF_OK;
}
