#include "vipr/vipr_addr.h"

namespace {

ViprVerdict refuse(uint32_t msg, uint32_t fields, smf_err err = SMF_ERROR) { return {err, msg, fields}; }

// The same message has its own number in each table.
uint32_t msg_of(ViprIfTable t, IpIfAddrMsg addrMsg, IpIfAddMsg addMsg) {
  return t == ViprIfTable::IpIfAddr ? uint32_t{addrMsg} : uint32_t{addMsg};
}

}  // namespace

uint32_t vipr_classMask(uint32_t addr) {
  if ((addr & 0x80000000) == 0) return 0xFF000000;
  if ((addr & 0xC0000000) == 0x80000000) return 0xFFFF0000;
  if ((addr & 0xE0000000) == 0xC0000000) return 0xFFFFFF00;
  return 0;
}

bool vipr_inReservedRange(uint32_t addr) {
  return (addr >= 0xE0000000 && addr <= 0xF7FFFFFF) || (addr >> 24) == 127;
}

ViprVerdict vipr_valIfAddr(uint32_t addr, uint32_t mask) {
  const uint32_t host = ~mask;
  // Contiguous ones from the top: the host part plus one is a power of two.
  if (mask == 0 || mask == 0xFFFFFFFF || (host & (host + 1)) != 0) return refuse(0, VIPR_F_NETMASK);
  // A /31 point-to-point link has neither a network nor a broadcast address:
  // both of its hosts are addresses like any other.
  const bool subnetted = mask <= vipr_detail::kMask30;
  const bool broadcast = (addr | mask) == 0xFFFFFFFF && subnetted;
  if (addr == 0 || vipr_inReservedRange(addr) || broadcast) return refuse(IPIFADDR_ADDR_RESERVED, VIPR_F_IPADDR);
  if ((addr & host) == 0 && subnetted) return refuse(IPIFADDR_HOST_ZERO, VIPR_F_IPADDR);
  return {};
}

ViprVerdict vipr_valTtl(uint32_t ttl) {
  if (ttl == 0 || ttl > 255) return refuse(0, VIPR_F_TTL);
  return {};
}

ViprVerdict vipr_checkLower(LayerIfIndex lower, ViprIfTable table, const ViprSite& site) {
  switch (lii_type(lower)) {
    case LT_ETH:
      if (lii_port(lower) == 0) return refuse(0, VIPR_F_LOLAYER);
      break;
    case LT_ETHMGMT:
      if (!site.simulatedPlatform && site.vr != 0)
        return refuse(msg_of(table, IPIFADDR_MGMT_ONLY_MGMT, IPIFADD_MGMT_ONLY_MGMT), VIPR_F_LOLAYER);
      break;
    case LT_LOOPBACK:
      if (lii_instance(lower) != site.vr) return refuse(0, VIPR_F_LOLAYER);
      break;
    case LT_IP:
      if (lower == site.ownLayer)
        return refuse(msg_of(table, IPIFADDR_OWN_VROUTER, IPIFADD_OWN_VROUTER), VIPR_F_LOLAYER);
      // An inter-router interface names the other router's layer itself.
      if (lii_ifId(lower) != 0) return refuse(0, VIPR_F_LOLAYER);
      break;
    default:
      break;
  }
  return {};
}

bool vipr_isMgmtKind(LayerType t) { return t == LT_ETHMGMT; }
bool vipr_isIrKind(LayerType t) { return t == LT_IP; }
bool vipr_isNpKind(LayerType t) { return t == LT_VLAN || t == LT_LAG || t == LT_ETH; }

ViprVerdict vipr_confirmVerdict(ViprIfTable table, bool replayed, bool forwarding, bool confirmed, uint32_t mixed) {
  if (!replayed || !forwarding || confirmed || mixed == 0) return {};
  return refuse(msg_of(table, IPIFADDR_CONFIRM_CREATE, IPIFADD_CONFIRM_CREATE), 0, SMF_QUESTION);
}

ViprVerdict vipr_checkAddrPlace(const ViprAddrRow& row, bool inUse, bool dupSubnet, LayerIfIndex existingLower) {
  if (inUse) return refuse(IPIFADDR_ADDR_IN_USE, VIPR_F_IPADDR);
  if (dupSubnet) return refuse(IPIFADDR_DUP_SUBNET, VIPR_F_IPADDR | VIPR_F_NETMASK);
  if (row.snmpVirtNamed && lii_type(row.loLayer) != LT_ETHMGMT)
    return refuse(IPIFADDR_ONLY_ETHMGMT_SNMP_MANAGEABLE, VIPR_F_SNMPVIRT);
  if (existingLower != kNoIfIndex && lii_type(existingLower) == LT_VSA) return refuse(IPIFADDR_BAD_INTF, 0, SMF_NO_SUCH_ROW);
  return {};
}
