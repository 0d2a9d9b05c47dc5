// The members of a LAG, each stacked on one front port, and the LAG's uplinks
// to an IP interface or VLANs.
#include <cstring>
#include <new>

#include "embmgt/em_lib.h"
#include "eth/eth_port.h"
#include "ethLag/eth_lag.h"
#include "hal/halapi.h"
#include "layer/if_tables.h"
#include "loadmod/dize.h"
#include "ose/wire.h"
#include "utils/sysmem.h"

using ose::wire::get32;
using ose::wire::put16;
using ose::wire::put32;
using ose::wire::put8;

void lagZeroCounters(if_statTable& row);

namespace {
bool isZeroMac(const uint8_t* m) {
  static const uint8_t zero[6] = {};
  return memcmp(m, zero, 6) == 0;
}
}  // namespace

// ---- a member ------------------------------------------------------------------------------

EthLagDnlink::EthLagDnlink(EthLag& lag_, unsigned short id) : LayerIf(lag_, LIF_DNLINK, id), lag(lag_) {}

EthLagDnlink::~EthLagDnlink() {
  if (pendingAddPort) answerAddPort(SMF_ERROR);
  if (lag.ifCfgTable) {
    keyRow(*lag.ifCfgTable);
    lag.ifCfgTable->deregisterRows();
  }
  if (lag.ifStatusTable) {
    keyRow(*lag.ifStatusTable);
    lag.ifStatusTable->deregisterRows();
  }
  if (lag.floodPort == this) lag.floodPort = nullptr;
  if (lag.macOwner == this) lag.macOwner = nullptr;
}

template <typename Table>
void EthLagDnlink::keyRow(Table& t) const {
  t.resetState();
  t.lagName = lag.lagIndex;
  t.port = static_cast<int>(portIndex());
  t.setPresent(Table::f_lagName);
  t.setPresent(Table::f_port);
}

void EthLagDnlink::answerAddPort(smf_err err) {
  smf_Signal_t* rq = pendingAddPort;
  pendingAddPort = nullptr;
  if (!rq) return;
  lagAddPortTable* t = lag.addPortTable;
  if (t) {
    keyRow(*t);
    if (err != SMF_OK) {
      t->setMessage(lagAddPortTable::kMsgAddIf);
      t->setError(lagAddPortTable::f_port);
    }
  }
  if (!t || t->sendResponse(&rq, err, 0) != SMF_OK) smf_free_buf(&rq);
}

void EthLagDnlink::edl_initMgt() {
  LayerIfIndex port = portIndex();
  if (lag.ifCfgTable) {
    LOGEVT(7, "%s registering with SMF for LAG IfConfig port 0x%x", lif_name, port);
    keyRow(*lag.ifCfgTable);
    lag.ifCfgTable->registerRows();
  }
  if (lag.ifStatusTable) {
    LOGEVT(7, "%s registering with SMF for LAG IfStatus", lif_name);
    keyRow(*lag.ifStatusTable);
    lag.ifStatusTable->registerRows();
  }
  bool waiting = false;
  if (lagIfCfgTable* t = lag.ifCfgTable) {
    LOGEVT(7, "%s querying SMF for LAG IfConfig", lif_name);
    keyRow(*t);
    ose::SIGNAL* done = lcm::make_smfInited(lif_ifIndex, t->tableIndex());
    bool withDone = done != nullptr;
    waiting = t->replay(withDone ? &done : nullptr) == SMF_OK && withDone;
    if (done) ose::free_buf(&done);
    if (waiting) ++lif_replaysPending;
  }
  // Without the replay's end the member's rows are as ready as they get.
  if (!waiting) {
    cfgReplayed = true;
    answerAddPort(SMF_OK);
    lif_updateState(LS_UP);
  }
}

int EthLagDnlink::lif_smfInited(LCM_smfInited* m) {
  uint32_t table = get32(m, lcm::smfInited::kTable);
  if (lif_cfgInited && lif_stackInited) {
    if (!lag.ifCfgTable || table != lag.ifCfgTable->tableIndex()) return LayerIf::lif_smfInited(m);
    if (lif_replaysPending) --lif_replaysPending;
    LOGEVT(7, "%s SMF LAG ifConfig inited table 0x%x", lif_name, table);
    cfgReplayed = true;
    edl_saveCfg();
    answerAddPort(SMF_OK);
    lif_updateState(LS_UP);
    return 0;
  }
  int r = LayerIf::lif_smfInited(m);
  if (lif_cfgInited && lif_stackInited) edl_initMgt();
  return r;
}

LayerIfState EthLagDnlink::lif_selfTest() {
  if (!cfgReplayed) {
    LOGEVT(7, "%s State Uninitialized: LAG if cfg not inited", lif_name);
    return LS_UNINIT;
  }
  return LayerIf::lif_selfTest();
}

void EthLagDnlink::lif_stateChanged() {
  LayerIf::lif_stateChanged();
  if (lif_state == LS_UP && lag.state == LS_UP) {
    edl_cfgEthPort(true);
    lag.lag_selFloodPort();
    if (lag.floodPort != this || !registeredPort) edl_halRegIf();
  } else if (lif_state != LS_UP) {
    if (lag.state == LS_UP && lag.floodPort == this) lag.lag_selFloodPort();
    edl_halUnregIf();
  }
}

int EthLagDnlink::lif_getIfStats(if_statTable& row) {
  LayerIf::lif_getIfStats(row);
  lagZeroCounters(row);
  return 0;
}

void EthLagDnlink::lif_connStateChanged() {
  if (lif_connState == LCS_CONNECTED) lag.lag_createSubPortBandwidth(this);
  LayerIf::lif_connStateChanged();
}

int EthLagDnlink::lif_rxLinkState(LCM_linkState* m) {
  namespace ls = lcm::linkState;
  // Only the port's own link state changes the member.
  bool fromPort = lif_connState == LCS_CONNECTED && lif_fromPeer(m, get32(m, ls::kSender));
  if (fromPort) {
    uint32_t speed = get32(m, ls::kSpeed);
    if (speed) {
      bool changed = false;
      if (!weightConfigured && weight != static_cast<uint16_t>(speed)) {
        weight = static_cast<uint16_t>(speed);
        changed = true;
      }
      if (!floodPrefConfigured && speed > 100 && floodPref != 4) {
        floodPref = 4;
        changed = true;
      }
      if (changed && cfgReplayed) edl_saveCfg();
    }
    memcpy(lif_mac2, ose::bytes(m) + ls::kMac2, 6);
  }
  int r = LayerIf::lif_rxLinkState(m);
  if (fromPort && !isZeroMac(lif_mac3)) memcpy(lag.routerMac, lif_mac3, 6);
  return r;
}

// ---- configuration ---------------------------------------------------------------------------

smf_err EthLagDnlink::edl_setCfg(lagIfCfgTable& row) {
  bool prefChanged = false, weightChanged = false;
  if (row.isPresent(lagIfCfgTable::f_floodPref) && (row.floodPref & 0xFF) != floodPref) {
    floodPref = static_cast<uint8_t>(row.floodPref & 0xFF);
    floodPrefConfigured = prefChanged = true;
  }
  if (row.isPresent(lagIfCfgTable::f_weight) && (row.weight & 0xFFFF) != weight) {
    weight = static_cast<uint16_t>(row.weight & 0xFFFF);
    weightConfigured = weightChanged = true;
  }
  if (!prefChanged && !weightChanged) return SMF_OK;
  if (up() && lag.state == LS_UP) {
    if (prefChanged) {
      lag.lag_selFloodPort();
      if (lag.floodPort != this) edl_halRegIf();
    } else {
      edl_halRegIf();
    }
  }
  return SMF_OK;
}

smf_err EthLagDnlink::edl_saveCfg() {
  lagIfCfgTable* t = lag.ifCfgTable;
  if (!t) return SMF_NO_SUCH_ROW;
  keyRow(*t);
  smf_err read = t->get();
  keyRow(*t);
  t->floodPref = floodPref;
  t->weight = weight;
  t->setPresent(lagIfCfgTable::f_floodPref);
  t->setPresent(lagIfCfgTable::f_weight);
  return read == SMF_OK ? t->modify() : t->create();
}

smf_err EthLagDnlink::edl_getStatus(lagIfStatusTable& row) {
  row.lagName = lag.lagIndex;
  row.port = static_cast<int>(portIndex());
  row.lagIfIndex = static_cast<int>(lif_ifIndex);
  row.operWeight = lag.lag_getOperWeight(this);
  for (unsigned f : {lagIfStatusTable::f_lagName, lagIfStatusTable::f_port, lagIfStatusTable::f_lagIfIndex,
                     lagIfStatusTable::f_operWeight})
    row.setPresent(f);
  return SMF_OK;
}

// ---- the port --------------------------------------------------------------------------------

ose::SIGNAL* EthLagDnlink::portCtl(ose::SIGSELECT no, size_t size) {
  if (lif_connState != LCS_CONNECTED) return nullptr;
  ose::SIGNAL* s = nalloc(static_cast<uint32_t>(size), no);
  if (!s) return nullptr;
  memset(ose::bytes(s) + 4, 0, size - 4);
  put32(s, 8, lif_remIf);
  put32(s, ethlcm::kSender, lif_ifIndex);
  return s;
}

void EthLagDnlink::edl_cfgEthPort(bool enable) {
  using namespace ethlcm;
  const char* name = lag.defVlanName();
  size_t len = strnlen(name, kNameChars);
  size_t size = 32 + len;
  ose::SIGNAL* s = portCtl(kSetCfg, size);
  if (!s) return;
  memcpy(ose::bytes(s) + kCfgMac, lag.operMac, 6);
  put8(s, kCfgJumbo, lag.jumboFrames ? 1 : 0);
  put8(s, kCfgBrouter, lag.hasVlanUplinks ? 1 : 0);
  put8(s, kCfgEnable, enable ? 1 : 0);
  put16(s, kCfgVlanId, lag.defVlanId());
  memcpy(ose::bytes(s) + kCfgName, name, len);
  lag.l_sendCtl(&s, static_cast<int>(size), lif_remPid);
}

void EthLagDnlink::edl_portBandwidth(unsigned char enable, unsigned char vSwitch) {
  ose::SIGNAL* s = portCtl(ethlcm::kSetPbw, ethlcm::kPbwSize);
  if (!s) return;
  put8(s, ethlcm::kPbwAction, enable);
  put8(s, ethlcm::kPbwVSwitch, vSwitch);
  lag.l_sendCtl(&s, ethlcm::kPbwSize, lif_remPid);
}

void EthLagDnlink::edl_portEnable() {
  if (ose::SIGNAL* s = portCtl(ethlcm::kEnablePort, 16)) lag.l_sendCtl(&s, 16, lif_remPid);
}

void EthLagDnlink::edl_portDisable() {
  if (ose::SIGNAL* s = portCtl(ethlcm::kDisablePort, 16)) lag.l_sendCtl(&s, 16, lif_remPid);
}

bool EthLagDnlink::edl_halRegIf() {
  registeredPort = portIndex();
  bool flood = lag.floodPort == this;
  if (halapi_lag_add_if(lag.ifIndex, registeredPort, weight, flood ? 1 : 0, lag.halPid) != 0) {
    if (lif_logLevel >= 4) genevent(&ethlag_evt_halapi_add_if_failed, lif_name, registeredPort);
    registeredPort = 0;
    return false;
  }
  LOGEVT(7, "%s halapi add_if 0x%x success %s", lif_name, registeredPort, flood ? ", Flood Port" : "");
  return true;
}

bool EthLagDnlink::edl_halUnregIf() {
  if (!registeredPort) return true;
  if (halapi_lag_rm_if(lag.ifIndex, registeredPort, lag.halPid) != 0) {
    if (lif_logLevel >= 4) genevent(&ethlag_evt_halapi_rm_if_failed, lif_name, registeredPort);
    return false;
  }
  LOGEVT(7, "%s halapi rm_if 0x%x success", lif_name, registeredPort);
  registeredPort = 0;
  return true;
}

// ---- an uplink -----------------------------------------------------------------------------

EthLagUplink::EthLagUplink(EthLag& lag_, unsigned short id, EthMac routerMac)
    : LayerIf(lag_, LIF_UPLINK, id), lag(lag_) {
  memcpy(lif_mac, lag.operMac, 6);
  routerMac.cpy(lif_mac3);
  lif_mtu = 1500;
}

void EthLagUplink::lif_connStateChanged() {
  LayerType peer = lii_type(lif_remIf);
  auto vlanId = static_cast<uint16_t>(lii_instance(lif_remIf));
  if (lif_connState == LCS_CONNECTED) {
    if (peer == LT_IP) {
      lag.ipUplink = this;
    } else if (peer == LT_VLAN) {
      try {
        lag.vlanUplinks[vlanId] = this;
        lag.hasVlanUplinks = true;
      } catch (const std::bad_alloc&) {
      }
    }
    lag.lag_PortBandwidth(1, lif_remVSwitch);
    lag.lag_PortEnable();
  } else if (lif_connState == LCS_DISCONNECTED || lif_connState == LCS_PEER_DISCONNECTED) {
    if (peer == LT_IP && lag.ipUplink == this) lag.ipUplink = nullptr;
    if (peer == LT_VLAN)
      if (auto it = lag.vlanUplinks.find(vlanId); it != lag.vlanUplinks.end() && it->second == this)
        lag.vlanUplinks.erase(it);
    if (lag.vlanUplinks.empty()) {
      lag.hasVlanUplinks = false;
      if (!lag.ipUplink) {
        lag.lag_PortBandwidth(0, lif_remVSwitch);
        lag.lag_PortDisable();
      }
    }
  }
  lag.l_updateState(lag.l_selfTest());
  LayerIf::lif_connStateChanged();
}

void EthLagUplink::lif_sendLinkState() {
  memcpy(lif_mac, lag.operMac, 6);
  memset(lif_mac2, 0, 6);
  memcpy(lif_mac3, lag.routerMac, 6);
  lif_speed = lag.lag_portSpeed();
  LayerIf::lif_sendLinkState();
}
