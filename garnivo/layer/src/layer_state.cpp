// The layer's state: its self-test, the passage through testing, and its
// reports to the log, as traps, to its uplinks and to the layer manager.
#include <cstring>

#include "embmgt/embmgt_events.h"
#include "layer/layer.h"
#include "layer/layer_if.h"
#include "layer/layer_util.h"
#include "layer_private.h"
#include "loadmod/dize.h"
#include "ose/wire.h"

using ose::wire::get32;
using ose::wire::put16;
using ose::wire::put32;
using ose::wire::put8;

const char* layerStateText(LayerState s) { return lifStateText(s); }


LayerState Layer::l_selfTest() {
  if (useHal && (!halPid || !halInited)) {
    LOGEVT(7, "%s State Uninitialized: HAL not inited", ifName);
    return LS_UNINIT;
  }
  if (!ifCfgInited || !ifStackInited) {
    LOGEVT(7, "%s State Uninitialized: ifTbl's not inited", ifName);
    return LS_UNINIT;
  }
  if (!adminEnabled) {
    LOGEVT(7, "%s State Down: layer disabled", ifName);
    return LS_DOWN;
  }
  if (!realmUp) {
    LOGEVT(7, "%s State Down: realm down", ifName);
    return LS_DOWN;
  }
  if (descr->layerClass != 4 && upDownlinks_ == 0) {
    LOGEVT(7, "%s State Down: No interfaces up", ifName);
    return LS_DOWN;
  }
  return LS_UP;
}

void Layer::l_updateState(LayerState requested) {
  LayerState next = layer_detail::stateStep(state, requested, [this] { return l_selfTest(); });
  if (next == state) return;
  LayerState before = prevState;
  prevState = state;
  state = next;
  if (next == LS_TESTING) {
    l_updateState(LS_UP);
    return;
  }
  if (prevState == LS_TESTING && next == before) return;  // the test ended where it began
  l_stateChanged();
}

void Layer::l_stateChanged() {
  lastChange = ose::get_ticks();
  LOGEVT(7, "Layer %s state changed to <%s>", ifName, layerStateText(state));
  if (linkTraps && (state == LS_UP || state == LS_DOWN))
    genevent(state == LS_UP ? &rfc_trap_link_up : &rfc_trap_link_down, ifIndex, adminEnabled ? 1u : 0u,
             layerStateToMib(state));
  // An uplink's reaction may reach back into this layer's maps only through
  // its peer's signals, so the walk is safe.
  for (auto& [id, lif] : uplinks) lif->lif_updateState(state == LS_UP ? LS_UP : LS_DOWN);
  l_sendStatus(0xFFFF, 0);
}

int Layer::l_getStatus(LCM_getStatus* g, ose::PROCESS sender) {
  l_sendStatus(static_cast<LayerIfId>(get32(g, lcm::getStatus::kDest) & 0xFFFF), sender);
  return 0;
}

namespace {
// Records per status signal: as many as the pool's largest buffer holds.
size_t recordsPerStatus() {
  namespace ls = lcm::layerStatus;
  ose::PoolInfo info{};
  size_t largest = 0;
  if (ose::get_pool_info(ose::current_process(), &info) && info.sizes[0]) largest = info.sizes[info.sizes[0]];
  return largest > ls::kSize + ls::kRecordSize ? (largest - ls::kSize) / ls::kRecordSize : 1;
}
}  // namespace

void Layer::l_sendStatus(LayerIfId which, ose::PROCESS to) {
  if (!to) to = layerMgrPid;
  if (!to) return;
  namespace ls = lcm::layerStatus;
  bool all = which == 0xFFFF;
  const LayerIf* one = !all && which != 0 ? l_findIf(which) : nullptr;
  // Many interfaces go in several signals, each with the layer's header and
  // the count of its own records; the first carries the uplinks.
  size_t total = all ? uplinks.size() + downlinks.size() : one ? 1 : 0;
  size_t per = recordsPerStatus();
  auto up = uplinks.begin();
  auto dn = downlinks.begin();
  size_t sent = 0;
  do {
    size_t n = total - sent < per ? total - sent : per;
    ose::SIGNAL* s = nalloc(static_cast<uint32_t>(ls::kSize + ls::kRecordSize * n), lcm::kLayerStatus);
    if (!s) {
      l_retryLater(LR_STATUS);
      return;
    }
    memset(ose::bytes(s) + 4, 0, ose::sigsize(&s) - 4);
    put32(s, ls::kIndex, ifIndex);
    put8(s, ls::kAdmin, adminEnabled ? 1 : 0);
    put32(s, ls::kState, state);
    put32(s, ls::kLastChange, lastChange);
    put8(s, ls::kVSwitch, vSwitch);
    put8(s, ls::kVRouter, vRouter);
    uint16_t count = 0;
    auto record = [&](const LayerIf* lif) {
      lif->lif_getStatus(ose::bytes(s) + ls::kRecords + ls::kRecordSize * count++);
    };
    if (one) {
      record(one);
    } else if (all) {
      for (; up != uplinks.end() && count < n; ++up) record(up->second);
      for (; dn != downlinks.end() && count < n; ++dn) record(dn->second);
    }
    put16(s, ls::kCount, count);
    sent += count;
    LOGEVT(8, "Layer %s sending layerStatus to layerMgr: state %s interfaces %d", ifName, layerStateText(state),
           int{count});
    ose::send(&s, to);
  } while (sent < total);
}
