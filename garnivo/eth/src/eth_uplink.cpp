// A port's upper interface.
#include <cstring>
#include <new>

#include "eth/eth_port.h"
#include "loadmod/dize.h"
#include "ose/wire.h"
#include "utils/sysmem.h"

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
  if (port.state == LS_UP) lif_speed = port.speedMbps();
  LayerIf::lif_stateChanged();
}

// The speed and duplex the port runs at go with every link state.
void EthUplink::lif_fillLinkState(ose::SIGNAL* s) {
  if (port.cfg8(ethcfg::kAutoNeg) || !port.fastPort) lif_speed = port.speedMbps();
  ose::wire::put8(s, lcm::linkState::kDuplex, port.halfDuplex() ? 1 : 0);
}

uint32_t Eth::speedMbps() const {
  if (!fastPort) return 1000;
  if (cfg8(ethcfg::kAutoNeg)) return halSpeedCode == 0 ? 10 : halSpeedCode == 2 ? 1000 : 100;
  return cfg8(ethcfg::kPhySpeed) ? 100 : 10;
}

bool Eth::halfDuplex() const {
  return cfg8(ethcfg::kAutoNeg) ? halDuplexCode == 0 : cfg8(ethcfg::kPhyDuplex) == 0;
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
