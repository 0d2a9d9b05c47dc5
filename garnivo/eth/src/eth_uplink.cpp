// A port's upper interface, and its configuration table.
#include <cstring>
#include <new>

#include "eth/eth_port.h"
#include "loadmod/dize.h"
#include "ose/wire.h"
#include "utils/sysmem.h"

using ose::wire::put32;

EthUplink::EthUplink(Eth& port_, unsigned short id, EthMac routerMac)
    : LayerIf(port_, LIF_UPLINK, id), port(port_) {
  lif_mtu = 1500;
  lif_speed = port.fastPort ? 100 : 1000;
  port.activeMac.cpy(lif_mac);
  port.hwMac.cpy(lif_mac2);
  routerMac.cpy(lif_mac3);
}

void EthUplink::lif_setSpeed(unsigned char code) {
  static const uint32_t speeds[] = {10, 100, 1000};
  if (code < 3) lif_speed = speeds[code];
}

void EthUplink::lif_stateChanged() {
  if (port.state == LS_UP) {
    if (!port.fastPort)
      lif_speed = 1000;
    else if (port.cfg8(ethcfg::kAutoNeg))
      lif_setSpeed(port.halSpeedCode);
    else
      lif_speed = port.cfg8(ethcfg::kPhySpeed) ? 100 : 10;
  }
  LayerIf::lif_stateChanged();
}

// The speed and duplex the port runs at go with every link state.
void EthUplink::lif_fillLinkState(ose::SIGNAL* s) {
  bool half;
  if (port.cfg8(ethcfg::kAutoNeg)) {
    lif_setSpeed(port.halSpeedCode);
    half = port.halDuplexCode == 0;
  } else {
    half = port.cfg8(ethcfg::kPhyDuplex) == 0;
  }
  // A gigabit port runs at 1000 whatever the code says.
  if (!port.fastPort) lif_speed = 1000;
  ose::wire::put8(s, lcm::linkState::kDuplex, half ? 1 : 0);
}

void EthUplink::lif_connStateChanged() {
  LayerType peer = lii_type(lif_remIf);
  uint16_t vlanKey = static_cast<uint16_t>(lif_remIf & 0xFFF);
  if (lif_connState == LCS_CONNECTED) {
    switch (peer) {
      case LT_IP:
        port.ipUplink = this;
        lif_createPortBandwidth();
        if (port.canBeEnabled()) port.enablePort();
        break;
      case LT_LAG: port.lagUplink = this; break;
      case LT_VLAN:
        try {
          port.vlanUplinks[vlanKey] = this;
        } catch (const std::bad_alloc&) {
          break;
        }
        port.config_forVlan();
        lif_createPortBandwidth();
        if (port.canBeEnabled()) port.enablePort();
        break;
      default: break;
    }
  } else if (lif_connState == LCS_DISCONNECTED || lif_connState == LCS_PEER_DISCONNECTED) {
    bool wasUser = false;
    switch (peer) {
      case LT_IP:
        if (port.ipUplink == this) {
          port.ipUplink = nullptr;
          wasUser = true;
          port.removeSubPortBandwidth(lif_remVSwitch);
        }
        break;
      case LT_VLAN:
        if (auto it = port.vlanUplinks.find(vlanKey); it != port.vlanUplinks.end() && it->second == this) {
          port.vlanUplinks.erase(it);
          wasUser = true;
          if (port.vlanUplinks.empty()) {
            port.config_noVlan();
            port.removeSubPortBandwidth(lif_remVSwitch);
          }
        }
        break;
      case LT_LAG:
        if (port.lagUplink == this) {
          port.lagUplink = nullptr;
          wasUser = true;
          port.removeSubPortBandwidth(port.lagVSwitch);
          port.lagVSwitch = 0;
          port.config_noLag();
        }
        break;
      default: break;
    }
    if (wasUser) port.noUplinks();
    if (wasUser && lif_remVSwitch == 0) port.cleanUpSharedPBW();
  }
  LayerIf::lif_connStateChanged();
}

void EthUplink::lif_createPortBandwidth() {
  if (!port.findBandwidthResource(lif_remVSwitch)) {
    // Without memory the upper layer runs without a policer.
    if (void* block = sys::malloc(sizeof(bandwidthResource_t))) {
      auto* r = new (block) bandwidthResource_t{};
      r->vSwitch = lif_remVSwitch;
      port.addBandwidthResource(r);
      if (port.findBandwidthResource(lif_remVSwitch) == r) port.writeBandwidthResource(r, true);
    }
  }
  // Virtual switch 0's uplinks carry every configured virtual switch.
  if (lif_remVSwitch == 0) port.getSubscriberConfig();
}

// ---- the configuration table ---------------------------------------------------------------

dot3PortConfigTable::dot3PortConfigTable(unsigned emh, Eth& port)
    : dot3PortConfigBaseTable(emh, em_Owner, 0xFF00), port_(port) {
  ifIndex = static_cast<int>(port.ifIndex);
  setPresent(f_ifIndex);
}

smf_err dot3PortConfigTable::modify_imp() {
  if (static_cast<uint32_t>(ifIndex) != port_.ifIndex) return SMF_NO_SUCH_ROW;
  enum : uint8_t { kMsgInLag = 1, kMsgGigSpeed = 3, kMsgFastSpeed = 5, kMsgGigDuplex = 6, kMsgGigAdv = 7 };
  bool gig = !port_.fastPort;
  struct Check {
    bool fails;
    unsigned field;
    uint8_t message;
  } checks[] = {
      {isPresent(f_physpeed) && gig && physpeed != 2 && physpeed != 3, f_physpeed, kMsgGigSpeed},
      {isPresent(f_physpeed) && !gig && physpeed == 2, f_physpeed, kMsgFastSpeed},
      {isPresent(f_phyduplex) && gig && phyduplex != 1, f_phyduplex, kMsgGigDuplex},
      {isPresent(f_advspeed) && gig && advspeed != 2, f_advspeed, kMsgGigAdv},
      {isPresent(f_advduplex) && gig && advduplex != 1, f_advduplex, kMsgGigAdv},
      {isPresent(f_advspeed) && !gig && advspeed == 2, f_advspeed, kMsgFastSpeed},
  };
  for (const Check& c : checks)
    if (c.fails) {
      setError(c.field);
      setMessage(c.message);
      return SMF_ERROR;
    }
  const char* vlanName = isPresent(f_defVlan) && defVlan.named() ? defVlan.name() : nullptr;
  if (vlanName && strlen(vlanName) > ethlcm::kNameChars) {
    setError(f_defVlan);
    return SMF_ERROR;
  }
  using namespace ethcfg;
  uint32_t mask = 0;
  auto set = [&](size_t at, int value, uint32_t bits) {
    if (port_.cfg8(at) == static_cast<uint8_t>(value)) return;
    port_.setCfg8(at, static_cast<uint8_t>(value));
    mask |= bits;
  };
  if (isPresent(f_physpeed)) {
    set(kAutoNeg, physpeed == 3 ? 1 : 0, kPhySettings);
    if (physpeed != 3) set(kPhySpeed, physpeed, kPhySettings);
  }
  if (isPresent(f_phyduplex)) set(kPhyDuplex, phyduplex, kPhySettings);
  if (isPresent(f_advspeed)) set(kAdvSpeed, advspeed, kPhySettings);
  if (isPresent(f_advduplex)) set(kAdvDuplex, advduplex, kPhySettings);
  if (isPresent(f_phymode)) set(kPhyMode, phymode, kMode);
  if (isPresent(f_jumboframes)) set(kJumbo, jumboframes ? 1 : 0, kJumboBit);
  if (isPresent(f_defVlan)) {
    // Discard by its name, another VLAN by its id or by a name the system's VLANs resolve later.
    uint32_t id = vlanName && strcmp(vlanName, "discard") == 0 ? kDiscardVlan
                  : defVlan.index != smf_NamedIndex_t::kUnset ? defVlan.index
                                                              : get32(port_.portCfg, kDefaultVlan);
    size_t n = vlanName ? strlen(vlanName) : 0;
    memcpy(port_.defVlanName, vlanName ? vlanName : "", n);
    port_.defVlanName[n] = 0;
    if (id != get32(port_.portCfg, kDefaultVlan)) {
      put32(port_.portCfg, kDefaultVlan, id);
      mask |= kDefVlan;
    }
  }
  if (mask) port_.applyConfig(mask);
  if (port_.lagUplink && (isPresent(f_defVlan) || isPresent(f_jumboframes))) setMessage(kMsgInLag);
  return SMF_OK;
}

// ---- the router MAC table ------------------------------------------------------------------

PortRtrMACConfigTable::PortRtrMACConfigTable(unsigned emh, Eth& port)
    : PortRtrMACConfigBaseTable(emh, em_Owner, 0xFF00), port_(port) {
  ifIndex = static_cast<int>(port.ifIndex);
  setPresent(f_ifIndex);
}

smf_err PortRtrMACConfigTable::modify_imp() {
  if (static_cast<uint32_t>(ifIndex) != port_.ifIndex) return SMF_NO_SUCH_ROW;
  static const uint8_t zero[6] = {};
  // A router MAC is a unicast address.
  if (!isPresent(f_rtrMac) || memcmp(rtrMac.addr, zero, 6) == 0 || (rtrMac.addr[0] & 1) != 0) {
    setError(f_rtrMac);
    return SMF_ERROR;
  }
  if (memcmp(rtrMac.addr, port_.portCfg.bytes + ethcfg::kRouterMac, 6) != 0) port_.setRouterMac(rtrMac.addr);
  return SMF_OK;
}

smf_err PortRtrMACConfigTable::remove_imp() {
  if (static_cast<uint32_t>(ifIndex) != port_.ifIndex) return SMF_NO_SUCH_ROW;
  port_.setRouterMac(port_.ethMod.basePortMac.bytes());
  return SMF_OK;
}
