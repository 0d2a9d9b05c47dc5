// A port's configuration rows: its physical settings (dot3PortConfig) and its
// router MAC (PortRtrMACConfig).
#include <cstring>

#include "eth/eth_port.h"
#include "ose/wire.h"

using ethcfg::get32;
using ethcfg::put32;

namespace {
enum : uint8_t {
  kMsgInLag = 1, kMsgGigSpeed = 3, kMsgCopperSpeed = 4, kMsgFastSpeed = 5, kMsgGigDuplex = 6, kMsgGigAdv = 7
};
enum : uint8_t { kSpeed1000 = 2, kSpeedAuto = 3, kFullDuplex = 1 };
constexpr uint32_t kCopperGig = 2;  // mediaType
}  // namespace

dot3PortConfigTable::dot3PortConfigTable(unsigned emh, Eth& port)
    : dot3PortConfigBaseTable(emh, em_Owner, 0xFF00), port_(port) {
  ifIndex = static_cast<int>(port.ifIndex);
  setPresent(f_ifIndex);
}

bool dot3PortConfigTable::refuse(unsigned field, uint8_t message) {
  setError(field);
  if (message) setMessage(message);
  return false;
}

bool dot3PortConfigTable::check(hal_eth_if_config_s& cfg, uint8_t& warning) {
  using namespace ethcfg;
  // Each enumeration's values, as the schema gives them; nothing outside
  // them reaches the hardware.
  struct Range {
    unsigned field;
    int value, last;
  };
  const Range ranges[] = {{f_phymode, phymode, 1},  {f_physpeed, physpeed, 3},   {f_phyduplex, phyduplex, 1},
                          {f_advspeed, advspeed, 3}, {f_advduplex, advduplex, 2}};
  for (const Range& r : ranges)
    if (isPresent(r.field) && (r.value < 0 || r.value > r.last)) return refuse(r.field, 0);
  bool gig = !port_.fastPort;
  if (isPresent(f_physpeed)) {
    if (gig && port_.mediaType == kCopperGig) {
      int accepted = port_.copperFixedSpeed ? kSpeed1000 : kSpeedAuto;
      if (physpeed != accepted) {
        // Stored configuration of another transceiver is corrected, not lost.
        if (!internalizing() && !replayedRow()) return refuse(f_physpeed, kMsgCopperSpeed);
        physpeed = accepted;
        warning = kMsgCopperSpeed;
      }
    }
    if (physpeed == kSpeedAuto) {
      cfg.bytes[kAutoNeg] = 1;
    } else {
      if (!gig && physpeed == kSpeed1000) return refuse(f_physpeed, kMsgFastSpeed);
      if (gig && physpeed != kSpeed1000) return refuse(f_physpeed, kMsgGigSpeed);
      cfg.bytes[kAutoNeg] = 0;
      cfg.bytes[kPhySpeed] = static_cast<uint8_t>(physpeed);
    }
  }
  if (isPresent(f_phyduplex)) {
    if (gig && phyduplex != kFullDuplex) return refuse(f_phyduplex, kMsgGigDuplex);
    cfg.bytes[kPhyDuplex] = static_cast<uint8_t>(phyduplex);
  }
  if (isPresent(f_jumboframes)) {
    cfg.bytes[kJumbo] = jumboframes ? 1 : 0;
    if (port_.lagUplink) warning = kMsgInLag;
  }
  if (isPresent(f_advspeed)) {
    if (gig && advspeed != cfg.bytes[kAdvSpeed]) return refuse(f_advspeed, kMsgGigAdv);
    if (!gig && advspeed == kSpeed1000) return refuse(f_advspeed, kMsgFastSpeed);
    cfg.bytes[kAdvSpeed] = static_cast<uint8_t>(advspeed);
  }
  if (isPresent(f_advduplex)) {
    if (gig && advduplex != cfg.bytes[kAdvDuplex]) return refuse(f_advduplex, kMsgGigAdv);
    cfg.bytes[kAdvDuplex] = static_cast<uint8_t>(advduplex);
  }
  if (isPresent(f_defVlan)) {
    uint32_t id = defVlan.index == smf_NamedIndex_t::kUnset ? kDiscardVlan : defVlan.index;
    if (id == 0 || id > kDiscardVlan) return refuse(f_defVlan, 0);
    if (defVlan.named() && strlen(defVlan.name()) > ethlcm::kNameChars) return refuse(f_defVlan, 0);
    put32(cfg, kDefaultVlan, id);
    if (port_.lagUplink) warning = kMsgInLag;
  }
  if (isPresent(f_phymode)) cfg.bytes[kPhyMode] = static_cast<uint8_t>(phymode);
  return true;
}

smf_err dot3PortConfigTable::modify_imp() {
  if (static_cast<uint32_t>(ifIndex) != port_.ifIndex) return SMF_NO_SUCH_ROW;
  // Every field is checked on a copy before any reaches the port: a refused
  // request changes nothing, not even the loopback mode.
  hal_eth_if_config_s cfg = port_.portCfg;
  put32(cfg, ethcfg::kMask, 0);
  put32(cfg, ethcfg::kAuxMask, 0);
  uint8_t warning = 0;
  if (!check(cfg, warning)) return SMF_ERROR;
  if (isPresent(f_defVlan)) {
    const char* name = defVlan.named() ? defVlan.name() : "";
    size_t n = strlen(name);
    memcpy(port_.defVlanName, name, n);
    port_.defVlanName[n] = 0;
  }
  port_.setPortConfig(cfg);
  if (warning) setMessage(warning);
  return SMF_OK;
}

smf_err dot3PortConfigTable::remove_imp() {
  return static_cast<uint32_t>(ifIndex) == port_.ifIndex ? SMF_IF_CONNECTED : SMF_NO_SUCH_ROW;
}

smf_err dot3PortConfigTable::extern_imp() {
  // A copper transceiver decides its speed; the exported row leaves it out.
  if (!port_.fastPort && port_.mediaType == kCopperGig) clearPresent(f_physpeed);
  return SMF_OK;
}

void Eth::setPortConfig(const hal_eth_if_config_s& next) {
  using namespace ethcfg;
  auto changed = [&](size_t at) { return next.bytes[at] != portCfg.bytes[at]; };
  uint32_t mask = 0;
  // A LAG member's jumbo and VLAN settings wait in portCfg until it leaves the LAG.
  if (changed(kJumbo) && !lagUplink) mask |= kJumboBit;
  for (size_t at : {kAutoNeg, kPhySpeed, kPhyDuplex, kAdvDuplex, kAdvSpeed})
    if (changed(at)) mask |= kPhySettings;
  if (changed(kPhyMode)) mask |= kMode;
  if (get32(next, kDefaultVlan) != get32(portCfg, kDefaultVlan) && !lagUplink) mask |= kDefVlan;
  bool intoLoop = cfg8(kPhyMode) != 1 && next.bytes[kPhyMode] == 1;
  bool outOfLoop = cfg8(kPhyMode) == 1 && next.bytes[kPhyMode] != 1;
  portCfg = next;
  // In loopback the link counts as up; leaving it, the link is what the agent last said.
  if (intoLoop) {
    loopLinkFlag = linkFlag;
    if (!linkFlag) linkUp();
  } else if (outOfLoop) {
    linkFlag = loopLinkFlag;
    if (!linkFlag) linkDown();
  }
  if (!mask || !halPid || !started()) return;
  bool bounce = enabled && (mask & (kDuplex | kJumboBit | kMode)) != 0;
  if (bounce) disablePort();
  sendConfig(portCfg, mask);
  if (bounce) enablePort();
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
