// The interfaces tables: state and counters, receive address and connection
// map, answered from the owning layer's interfaces.
#include <cstring>

#include "layer/if_tables.h"
#include "layer/layer_util.h"

namespace {

bool zeroMac(const uint8_t* m) {
  static const uint8_t zero[6] = {};
  return std::memcmp(m, zero, 6) == 0;
}

bool isOwnRow(const Layer& l, LayerIfIndex idx) { return idx == l.ifIndex; }

}  // namespace

// ---- the slots that fill rows ------------------------------------------------------------------

int Layer::l_getIfStats(if_statTable& row) {
  row.ifIndex = static_cast<int>(ifIndex);
  row.descr = descr->info ? descr->info : "";
  row.type = 1;
  row.physAddress = smf_MacAddress_t{};
  row.operStatus = static_cast<int>(layerStateToMib(state));
  row.lastChange = lastChange;
  row.name = ifName ? ifName : "";
  row.ifindexNum = ifIndex;
  for (unsigned f : {if_statTable::f_ifIndex, if_statTable::f_descr, if_statTable::f_type, if_statTable::f_physAddress,
                     if_statTable::f_operStatus, if_statTable::f_lastChange, if_statTable::f_name,
                     if_statTable::f_ifindexNum})
    row.setPresent(f);
  return 0;
}

int LayerIf::lif_getIfStats(if_statTable& row) {
  row.ifIndex = static_cast<int>(lif_ifIndex);
  row.ifindexNum = lif_ifIndex;
  row.name = lif_name ? lif_name : "";
  row.operStatus = static_cast<int>(ifStateToMib(lif_state));
  row.lastChange = lif_lastChange;
  row.descr = lif_layer.descr->info ? lif_layer.descr->info : "";
  row.type = 1;
  for (unsigned f : {if_statTable::f_ifIndex, if_statTable::f_ifindexNum, if_statTable::f_name,
                     if_statTable::f_operStatus, if_statTable::f_lastChange, if_statTable::f_descr,
                     if_statTable::f_type, if_statTable::f_physAddress})
    row.setPresent(f);
  if (lif_speed) {
    row.speed = lif_speed * 1000000u;
    row.setPresent(if_statTable::f_speed);
  }
  // An IP interface shows the address its lower layer keeps for it (the
  // third), except over the management port; the others their first.
  bool third = lif_layer.descr->type == LT_IP && lii_type(lif_remIf) != LT_ETHMGMT;
  const uint8_t* mac = third ? lif_mac3 : lif_mac;
  row.physAddress = smf_MacAddress_t{};
  if (!zeroMac(mac)) std::memcpy(row.physAddress.addr, mac, 6);
  return 0;
}

int LayerIf::lif_getIfRcv(ifRcvAddressTable& row) {
  row.ifIndex = static_cast<int>(lif_ifIndex);
  row.setPresent(ifRcvAddressTable::f_ifIndex);
  if (!zeroMac(lif_mac)) {
    std::memcpy(row.address.addr, lif_mac, 6);
    row.setPresent(ifRcvAddressTable::f_address);
  } else {
    row.clearPresent(ifRcvAddressTable::f_address);
  }
  row.type = 1;
  row.setPresent(ifRcvAddressTable::f_type);
  return 0;
}

// ---- if_stat ---------------------------------------------------------------------------------------

smf_err if_statTable::fill(LayerIf* lif) {
  present_.reset();
  if (lif) {
    lif->lif_getIfStats(*this);
    return SMF_OK;
  }
  // A layer whose counters come from elsewhere answers later.
  return layer_.l_getIfStats(*this) == 3 ? SMF_DEFERRED : SMF_OK;
}

smf_err if_statTable::get_imp() {
  LayerIf* lif = nullptr;
  if (!layer_.l_findIf(static_cast<LayerIfIndex>(ifIndex), &lif)) return SMF_NO_SUCH_ROW;
  return fill(lif);
}

smf_err if_statTable::next_imp() {
  auto idx = static_cast<LayerIfIndex>(ifIndex);
  if (idx < layer_.ifIndex) return fill(nullptr);
  LayerIf* lif = layer_.l_nextIf(idx);
  if (!lif) return SMF_NO_SUCH_ROW;
  return fill(lif);
}

// ---- ifRcvAddress ------------------------------------------------------------------------------

void ifRcvAddressTable::fill(const LayerIf& lif) {
  present_.reset();
  const_cast<LayerIf&>(lif).lif_getIfRcv(*this);
}

smf_err ifRcvAddressTable::get_imp() {
  auto idx = static_cast<LayerIfIndex>(ifIndex);
  LayerIf* lif = isOwnRow(layer_, idx) ? nullptr : layer_.l_findIfByIndex(idx);
  if (!lif) return SMF_NO_SUCH_ROW;
  fill(*lif);
  return SMF_OK;
}

smf_err ifRcvAddressTable::next_imp() {
  LayerIf* lif = layer_.l_nextIf(static_cast<LayerIfIndex>(ifIndex));
  if (!lif) return SMF_NO_SUCH_ROW;
  fill(*lif);
  return SMF_OK;
}

// ---- if_conn_map -------------------------------------------------------------------------------

namespace {
bool isIp(LayerIfIndex i) { return lii_type(i) == LT_IP; }
}  // namespace

smf_err if_conn_mapTable::get_imp() {
  LayerIfIndex a = connIndex.ifIndex, b = connIndex.connIndex;
  present_.reset();
  setPresent(f_connIndex);
  if (b == 0) {
    downLink = static_cast<int>(a);
    setPresent(f_downLink);
    return SMF_OK;
  }
  LayerIf* lif = isIp(a) && isIp(b) ? layer_.l_nextIfConn(b) : layer_.l_findIfConn(b);
  if (!lif) return SMF_NO_SUCH_ROW;
  downLink = static_cast<int>(lif->lif_ifIndex);
  setPresent(f_downLink);
  return SMF_OK;
}

smf_err if_conn_mapTable::next_imp() {
  LayerIfIndex a = connIndex.ifIndex, b = connIndex.connIndex;
  present_.reset();
  if (a < layer_.ifIndex) {
    connIndex = {layer_.ifIndex, 0};
    downLink = static_cast<int>(layer_.ifIndex);
    setPresent(f_connIndex);
    setPresent(f_downLink);
    return SMF_OK;
  }
  LayerIfIndex cursor = 0;
  if (b != 0) {
    LayerIf* at = isIp(b) ? layer_.l_nextIfConn(b) : layer_.l_findIfConn(b);
    if (!at) return SMF_NO_SUCH_ROW;
    cursor = at->lif_ifIndex;
  }
  for (LayerIf* lif = layer_.l_nextIf(cursor); lif; lif = layer_.l_nextIf(lif->lif_ifIndex)) {
    LayerIfIndex peer = lif->lif_remIfIndex();
    if (lif->lif_connState == LCS_DISCONNECTED || lii_type(peer) == LT_VSA) continue;
    if (b != 0 && lii_layerId(peer) == lii_layerId(b)) continue;
    if (layer_.l_viprIntMatch(peer)) continue;
    connIndex = {layer_.ifIndex, isIp(peer) ? peer & 0xFFFF0000u : peer};
    downLink = static_cast<int>(lif->lif_ifIndex);
    setPresent(f_connIndex);
    setPresent(f_downLink);
    return SMF_OK;
  }
  return SMF_NO_SUCH_ROW;
}
