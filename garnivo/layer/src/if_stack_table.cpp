// The interfaces-stack tables and actions: stored pairs, their status, each
// interface's connection, each layer's downlink peers, and the connect and
// disconnect actions with their deferred answers.
#include "layer/if_tables.h"
#include "layer/layer_util.h"

namespace {

uint32_t lowerHalf(uint32_t r) { return r & 0xFFFF; }

// A refused stacking: the lower half of the result, the message (0 none) and
// whether the lower name is the field in error.
struct Refusal {
  uint32_t code;
  uint8_t message;
  bool lower;
};
template <size_t N>
const Refusal* refusalOf(const Refusal (&list)[N], uint32_t result) {
  for (const Refusal& r : list)
    if (lowerHalf(result) == r.code) return &r;
  return nullptr;
}

// Answers a deferred stacking through `table`, or frees the request when the
// tables are gone.
template <typename Table>
void answerLater(LayerIf* lif, uint32_t result, void* request, Table IfTables::Objects::*which,
                 smf_err (Table::*resp)(unsigned int)) {
  auto* rq = static_cast<smf_Signal_t*>(request);
  IfTables* t = lif ? IfTables::of(lif->lif_layer) : nullptr;
  if (!t) {
    smf_free_buf(&rq);
    return;
  }
  Table& table = t->objectsOf(lif).*which;
  smf_err e = (table.*resp)(result);
  if (table.sendResponse(&rq, e, 0) != SMF_OK && rq) smf_free_buf(&rq);
}

}  // namespace

// ---- if_stack_cfg ------------------------------------------------------------------------------

smf_err if_stack_cfgTable::if_stack_cfg_resp(unsigned int result) {
  if (result == 0 || lstk_class(result) == 1) return SMF_OK;
  if (result == LSTK_NOT_FOUND) return SMF_NO_SUCH_ROW;
  static const Refusal refusals[] = {{2, 0, true},  {4, 0, true},  {5, 2, false}, {7, 3, false},
                                     {9, 4, false}, {0xA, 8, true}, {0xB, 5, true}, {0xC, 6, true},
                                     {0xD, 7, true}};
  if (const Refusal* r = refusalOf(refusals, result)) {
    if (r->message) setMessage(r->message);
    setError(r->lower ? f_IfLowerLayer : f_IfHigherLayer);
    return SMF_ERROR;
  }
  if (lowerHalf(result) == 0xE) {
    setMessage(10);
    return SMF_ERROR;
  }
  setError(f_IfHigherLayer);
  return SMF_ERROR;
}

smf_err if_stack_cfgTable::create_imp() {
  smf_Signal_t* rq = takeRequest();
  LayerIfIndex higher = IfHigherLayer;
  // The broker has stored the row already: the stacking saves nothing.
  uint32_t r = layer_.l_stack(higher, IfLowerLayer, false, false, if_stack_cfg_cb, rq);
  if (lstk_class(r) == 1) return SMF_DEFERRED;
  request_ = rq;
  return if_stack_cfg_resp(r);
}

smf_err if_stack_cfgTable::remove_imp() {
  return layer_.l_unstack(IfHigherLayer, IfLowerLayer, false, true) == 0 ? SMF_OK : SMF_NO_SUCH_ROW;
}

void if_stack_cfg_cb(LayerIf* lif, uint32_t result, void* request) {
  answerLater(lif, result, request, &IfTables::Objects::stackCfg, &if_stack_cfgTable::if_stack_cfg_resp);
}

// ---- if_stack_connect / if_stack_disconnect ----------------------------------------------------

smf_err if_stack_connectTable::if_stack_connect_resp(unsigned int result) {
  if (result == 0) return SMF_OK;
  if (lstk_class(result) == 1) {
    setMessage(9);
    return SMF_OK;
  }
  if (result == LSTK_NOT_FOUND) return SMF_NO_SUCH_ROW;
  static const Refusal refusals[] = {{2, 0, true}, {4, 0, true}, {5, 2, false}, {7, 3, false}, {9, 4, false},
                                     {0xA, 8, true}};
  if (const Refusal* r = refusalOf(refusals, result)) {
    if (r->message) setMessage(r->message);
    setError(r->lower ? f_LowerIfName : f_HigherIfName);
    return SMF_ERROR;
  }
  setError(f_HigherIfName);
  return SMF_ERROR;
}

smf_err if_stack_connectTable::create_imp() {
  const char* hi = isPresent(f_HigherIfName) ? HigherIfName.c_str() : nullptr;
  const char* lo = isPresent(f_LowerIfName) ? LowerIfName.c_str() : nullptr;
  smf_Signal_t* rq = takeRequest();
  uint32_t r = layer_.l_stack(hi, lo, false, true, if_stack_connect_cb, rq);
  if (lstk_class(r) == 1) return SMF_DEFERRED;
  request_ = rq;
  return if_stack_connect_resp(r);
}

void if_stack_connect_cb(LayerIf* lif, uint32_t result, void* request) {
  answerLater(lif, result, request, &IfTables::Objects::connect, &if_stack_connectTable::if_stack_connect_resp);
}

smf_err if_stack_disconnectTable::create_imp() {
  const char* hi = isPresent(f_HigherIfName) ? HigherIfName.c_str() : nullptr;
  const char* lo = isPresent(f_LowerIfName) ? LowerIfName.c_str() : nullptr;
  // A named interface that is not connected has nothing to disconnect: without
  // a lower name the layer would otherwise report success.
  LayerIf* named = layer_.l_findIf(hi);
  if (named && named->lif_connState == LCS_DISCONNECTED) {
    setMessage(2);
    setError(f_HigherIfName);
    return SMF_ERROR;
  }
  uint32_t r = layer_.l_unstack(hi, lo, true);
  if (r == 0) return SMF_OK;
  if (r == LSTK_NOT_FOUND) return SMF_NO_SUCH_ROW;
  uint32_t low = lowerHalf(r);
  if (low == 2 || low == 4 || low == 8) setMessage(2);
  setError(low == 2 || low == 4 ? f_LowerIfName : f_HigherIfName);
  return SMF_ERROR;
}

// ---- if_stack_status ---------------------------------------------------------------------------

void if_stack_statusTable::copy_values(LayerIf* lif, LayerIfIndex higher, LayerIfIndex lower) {
  present_.reset();
  IfHigherLayer = higher;
  IfLowerLayer = lower;
  if (lii_ifId(higher) == 0) {
    if (!lif && lower) lif = layer_.l_findIfByIndex(lower);
    IfHigherLayerName = layer_.ifName ? layer_.ifName : "";
    IfLowerLayerName = lif && lif->lif_name ? lif->lif_name : " ";
    IfAdminStatus = layer_.adminEnabled;
    IfOperStatus = static_cast<int>(layerOpStateToMib(layer_.state));
    if (lif) {
      IfConnStatus = 3;
      setPresent(f_IfConnStatus);
    }
  } else {
    IfHigherLayerName = lif->lif_name ? lif->lif_name : "";
    IfLowerLayerName = lif->lif_connState != LCS_DISCONNECTED && lif->lif_remName ? lif->lif_remName : " ";
    IfAdminStatus = lif->lif_admin != 0;
    IfOperStatus = static_cast<int>(ifOpStateToMib(lif->lif_state));
    IfConnStatus = static_cast<int>(ifConnStateToMib(lif->lif_connState));
    setPresent(f_IfConnStatus);
  }
  for (unsigned f : {f_IfHigherLayer, f_IfLowerLayer, f_IfHigherLayerName, f_IfLowerLayerName, f_IfAdminStatus,
                     f_IfOperStatus})
    setPresent(f);
}

smf_err if_stack_statusTable::get_imp() {
  LayerIf* lif = nullptr;
  if (!layer_.l_stacked(IfHigherLayer, IfLowerLayer, &lif)) return SMF_NO_SUCH_ROW;
  if (lii_ifId(IfHigherLayer) != 0 && !lif) return SMF_NO_SUCH_ROW;
  copy_values(lif, IfHigherLayer, IfLowerLayer);
  return SMF_OK;
}

smf_err if_stack_statusTable::next_imp() {
  LayerIfIndex higher = IfHigherLayer, lower = IfLowerLayer;
  LayerIf* lif = nullptr;
  if (!layer_.l_nextStacked(higher, lower, &lif)) return SMF_NO_SUCH_ROW;
  copy_values(lif, higher, lower);
  return SMF_OK;
}

// ---- if_stack_map ------------------------------------------------------------------------------

void if_stack_mapTable::fill(const LayerIf& lif) {
  present_.reset();
  interface = static_cast<int>(lif.lif_ifIndex);
  layer = static_cast<int>(layer_.ifIndex);
  layerId = lii_instance(layer_.ifIndex);
  connIf = static_cast<int>(lif.lif_remIfIndex());
  for (unsigned f : {f_interface, f_layer, f_layerId, f_connIf}) setPresent(f);
}

smf_err if_stack_mapTable::get_imp() {
  LayerIf* lif = layer_.l_findIfByIndex(static_cast<LayerIfIndex>(interface));
  if (!lif || lif->lif_connState != LCS_CONNECTED) return SMF_NO_SUCH_ROW;
  fill(*lif);
  return SMF_OK;
}

smf_err if_stack_mapTable::next_imp() {
  for (LayerIf* lif = layer_.l_nextIf(static_cast<LayerIfIndex>(interface)); lif;
       lif = layer_.l_nextIf(lif->lif_ifIndex))
    if (lif->lif_connState == LCS_CONNECTED) {
      fill(*lif);
      return SMF_OK;
    }
  return SMF_NO_SUCH_ROW;
}

// ---- if_stack_dnlinks --------------------------------------------------------------------------

void if_stack_dnlinksTable::fill() {
  present_.reset();
  layer = static_cast<int>(layer_.ifIndex);
  downlinks.clear();
  // Each peer once, in ascending order: the next peer above the last listed.
  for (LayerIf* lif = layer_.l_nextIfConn(0); lif; lif = layer_.l_nextIfConn(lif->lif_remIfIndex()))
    downlinks.push_back(static_cast<int>(lif->lif_remIfIndex()));
  setPresent(f_layer);
  setPresent(f_downlinks);
}

smf_err if_stack_dnlinksTable::get_imp() {
  if (static_cast<LayerIfIndex>(layer) != layer_.ifIndex) return SMF_NO_SUCH_ROW;
  fill();
  return SMF_OK;
}

smf_err if_stack_dnlinksTable::next_imp() {
  if (static_cast<LayerIfIndex>(layer) >= layer_.ifIndex) return SMF_NO_SUCH_ROW;
  fill();
  return SMF_OK;
}
