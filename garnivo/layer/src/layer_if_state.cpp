// The interface's state, its link state towards and from its peer, its
// configuration and its status record.
#include <cstring>

#include "embmgt/embmgt_events.h"
#include "layer/layer_if.h"
#include "layer/layer_util.h"
#include "layer_private.h"
#include "loadmod/dize.h"
#include "ose/wire.h"

using ose::wire::get32;
using ose::wire::put16;
using ose::wire::put32;
using ose::wire::put8;

namespace {
bool isZero(const uint8_t* mac) {
  static const uint8_t zero[6] = {};
  return memcmp(mac, zero, 6) == 0;
}
}  // namespace

LayerIfState LayerIf::lif_selfTest() {
  if (isDownlink() && !lif_cfgInited && !lif_stackInited) {
    LAYER_EVT(lif_logLevel, 7, layer_evt_ifstate_uninited, lif_name);
    return LS_UNINIT;
  }
  if (lif_connState != LCS_CONNECTED) {
    LOGEVT(7, "%s IfState Down: not connected", lif_name);
    return LS_DOWN;
  }
  if (!lif_admin || !lif_layer.adminEnabled) return LS_DOWN;
  if (isDownlink()) {
    if (lii_dir(lif_remIf) == LIF_UPLINK) return lif_remState == LS_UP ? LS_UP : LS_DOWN;
    return lif_remState == LS_TESTING || lif_remState == LS_UP ? LS_UP : LS_TESTING;
  }
  return lif_layer.state == LS_UP ? LS_UP : LS_DOWN;
}

void LayerIf::lif_updateState(LayerIfState requested) {
  LayerIfState next = layer_detail::stateStep(lif_state, requested, [this] { return lif_selfTest(); });
  if (next == lif_state) return;
  LayerIfState before = lif_prevState;
  lif_prevState = lif_state;
  lif_layer.l_ifStateMoved(*this, lif_state, next);
  lif_state = next;
  if (next == LS_TESTING) {
    // Two downlinks bring each other up by telling each other they test.
    if (isDownlink() && lii_dir(lif_remIf) == LIF_DNLINK && lif_prevState != LS_UP) lif_sendLinkState();
    lif_updateState(LS_UP);
    return;
  }
  if (lif_prevState == LS_TESTING && next == before) return;  // back where it began: silent
  lif_stateChanged();
}

void LayerIf::lif_stateChanged() {
  lif_lastChange = ose::get_ticks();
  LOGEVT(isDownlink() ? 6 : 7, "LayerIf %s state <%s>", lif_name, lifStateText(lif_state));
  if (lif_linkTrap && (lif_state == LS_UP || lif_state == LS_DOWN))
    genevent(lif_state == LS_UP ? &rfc_trap_link_up : &rfc_trap_link_down, lif_ifIndex, uint32_t{lif_admin},
             ifStateToMib(lif_state));
  if (isDownlink()) lif_layer.l_updateState(lif_layer.l_selfTest());
  // An uplink's peer is always a downlink: every change travels up.
  LayerIfIndex peer = lif_remIfIndex();
  if (peer && lii_dir(peer) == LIF_DNLINK) lif_sendLinkState();
}

void LayerIf::lif_sendLinkState() {
  if (lif_connState != LCS_CONNECTED) return;
  LOGEVT(7, "LayerIf %s sending linkState <%s> msg to %s", lif_name, lifStateText(lif_state), lif_remName);
  namespace ls = lcm::linkState;
  ose::SIGNAL* s = nalloc(ls::kSize, lcm::kLinkState);
  if (!s) {
    lif_layer.l_retryLater(this, LIFR_LINK);
    return;
  }
  memset(ose::bytes(s) + 4, 0, ls::kSize - 4);
  lif_fillLinkState(s);
  put32(s, ls::kDest, lif_remIf);
  put32(s, ls::kSender, lif_ifIndex);
  put32(s, ls::kState, lif_state);
  memcpy(ose::bytes(s) + ls::kMac, lif_mac, 6);
  put32(s, ls::kSpeed, lif_speed);
  memcpy(ose::bytes(s) + ls::kMac2, lif_mac2, 6);
  memcpy(ose::bytes(s) + ls::kMac3, lif_mac3, 6);
  lif_layer.l_sendCtl(&s, ls::kSize, lif_remPid);
}

int LayerIf::lif_rxLinkState(LCM_linkState* m) {
  namespace ls = lcm::linkState;
  LayerIfIndex from = get32(m, ls::kSender);
  LayerIfState st = get32(m, ls::kState);
  // Only the connected peer's link state, and only a state there is.
  if (!isDownlink() || lif_connState != LCS_CONNECTED || !lif_fromPeer(m, from) || st > LS_UP) {
    LAYER_EVT(lif_logLevel, 4, layer_evt_ignore_linkstate, lif_name, lifStateText(st), from);
    return 0;
  }
  const uint8_t* mac = ose::bytes(m) + ls::kMac;
  uint32_t speed = get32(m, ls::kSpeed);
  LOGEVT(7, "LayerIf %s rxd linkState <%s> from %s addr %02x:%02x:%02x:%02x:%02x:%02x  Speed %dMbps", lif_name,
         lifStateText(st), lif_remName, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], speed);
  lif_remState = st;
  if (lii_dir(from) == LIF_UPLINK) {
    memcpy(lif_mac, mac, 6);
    memcpy(lif_mac3, ose::bytes(m) + ls::kMac3, 6);
    lif_speed = speed;
    if (!isZero(lif_mac) && st == LS_UP && lif_layer.mgt) {
      LOGEVT(7, "%s registering with SMF for IfRcvAddress", lif_name);
      lif_layer.mgt->rcvAddressRow(lif_ifIndex, lif_mac);
    }
  }
  lif_updateState(lif_remState);
  return 0;
}

int LayerIf::lif_setIfCfg(int mode, int linkTrap, int promisc, const char* alias, int evtFilt, int pktTrace,
                          bool save, int mtu) {
  LOGEVT(7, "%s rxd set ifConfig mode:%d linkTrap:%d promisc:%d alias:%s evtFilt:%d pktTrace:%d save:%d mtu:%d",
         lif_name, mode, linkTrap, promisc, alias ? alias : "", evtFilt, pktTrace, save ? 1 : 0, mtu);
  if (mode != -1 && (mode != 0) != (lif_admin != 0)) {
    lif_admin = mode != 0;
    lif_updateState(lif_admin ? LS_UP : LS_DOWN);
  }
  if (linkTrap != -1) lif_linkTrap = linkTrap != 0;
  if (evtFilt != -1) lif_logLevel = evtFilt;
  if (pktTrace != -1) lif_trace = pktTrace != 0;
  if (mtu != -1) lif_mtu = static_cast<uint32_t>(mtu);
  if (save) lif_saveIfCfg();
  return 0;
}

uint32_t LayerIf::lif_saveIfCfg() {
  if (!lif_layer.mgt) return 0;
  IfCfgRow row;
  row.ifIndex = lif_ifIndex;
  row.adminStatus = lif_admin ? 1 : 0;
  row.eventFilter = lif_logLevel;
  row.linkUpDownTrap = lif_linkTrap ? 1 : 2;
  row.hasMtu = true;
  row.mtu = lif_mtu;
  row.packetTrace = lif_trace ? 1 : 0;
  return lif_layer.mgt->saveIfCfg(row);
}

int LayerIf::lif_smfInited(LCM_smfInited* m) {
  uint32_t table = get32(m, lcm::smfInited::kTable);
  LayerMgtHooks* mgt = lif_layer.mgt;
  bool named = false;
  if (mgt && table == mgt->tableIndex(LMT_IF_CFG)) {
    LOGEVT(7, "%s SMF INITED IfConfig table 0x%x ifIndex 0x%0x", lif_name, table, lif_ifIndex);
    lif_cfgInited = 1;
    named = true;
  } else if (mgt && table == mgt->tableIndex(LMT_IF_STACK_CFG)) {
    LOGEVT(7, "%s SMF INITED IfStack table 0x%x ifIndex 0x%0x", lif_name, table, lif_ifIndex);
    if (!lif_stackInited) lif_layer.l_ifStackReplayed(*this);
    lif_stackInited = 1;
    named = true;
    if (lif_layer.l_dnlinkStacksInited()) lif_layer.l_postDnlinksStackCfg();
  }
  if (named && lif_replaysPending) --lif_replaysPending;
  if (lif_cfgInited && lif_stackInited) {
    lif_updateState(LS_UP);
    if (named && !lif_cfgAwaitsPairs) lif_saveIfCfg();
  }
  return 0;
}

void LayerIf::lif_getStatus(uint8_t* rec) const {
  memset(rec, 0, lcm::layerStatus::kRecordSize);
  put16(rec, 0, lif_id);
  put8(rec, 2, lif_admin);
  put32(rec, 4, lif_state);
  put32(rec, 8, lif_mtu);
  put32(rec, 12, lif_speed);
  put32(rec, 16, lif_lastChange);
  bool peer = lif_remPid != 0;
  put32(rec, 24, peer ? lif_remPid : 0);
  put32(rec, 28, peer ? lif_remIf : 0);
  put32(rec, 32, peer ? lif_remState : LS_DOWN);
}
