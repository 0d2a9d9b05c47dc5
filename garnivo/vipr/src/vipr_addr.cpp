#include "vipr/vipr_addr.h"

#include <algorithm>

namespace {

constexpr uint32_t kMask30 = 0xFFFFFFFC;

bool in_subnet(uint32_t addr, const IpIfAddr& a) { return (addr & a.mask) == (a.address & a.mask); }

ViprVerdict refuse(uint32_t msg, uint32_t fields, smf_err err = SMF_ERROR) { return {err, msg, fields}; }

uint32_t count_if(const ViprIfList& ifs, bool (*kind)(LayerType)) {
  return static_cast<uint32_t>(
      std::count_if(ifs.begin(), ifs.end(), [kind](const ViprIfAddrs& i) { return kind(lii_type(i.lower)); }));
}

// The same message has its own number in each table.
uint32_t msg_of(ViprIfTable t, IpIfAddrMsg addrMsg, IpIfAddMsg addMsg) {
  return t == ViprIfTable::IpIfAddr ? uint32_t{addrMsg} : uint32_t{addMsg};
}

bool is_mgmt(LayerType t) { return t == LT_ETHMGMT; }
bool is_ir(LayerType t) { return t == LT_IP; }
bool is_np(LayerType t) { return t == LT_VLAN || t == LT_LAG || t == LT_ETH; }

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
  const bool subnetted = mask <= kMask30;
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

uint32_t vipr_numEthMgmtIntf(const ViprIfList& ifs) { return count_if(ifs, is_mgmt); }
uint32_t vipr_numIrIntf(const ViprIfList& ifs) { return count_if(ifs, is_ir); }
uint32_t vipr_numEthNpIntf(const ViprIfList& ifs) { return count_if(ifs, is_np); }

uint32_t vipr_ifCnfmRequired(LayerIfIndex lower, const ViprIfList& ifs) {
  const LayerType t = lii_type(lower);
  if (is_mgmt(t)) return vipr_numEthNpIntf(ifs);
  if (is_np(t)) return vipr_numEthMgmtIntf(ifs);
  return 0;
}

ViprVerdict vipr_confirmCreate(LayerIfIndex lower, ViprIfTable table, const ViprIfList& ifs, bool replayed,
                               bool forwarding, bool confirmed) {
  if (!replayed || !forwarding || confirmed || vipr_ifCnfmRequired(lower, ifs) == 0) return {};
  return refuse(msg_of(table, IPIFADDR_CONFIRM_CREATE, IPIFADD_CONFIRM_CREATE), 0, SMF_QUESTION);
}

ViprVerdict vipr_checkNewIfAddr(ViprAddrRow& row, const ViprIfList& ifs, const std::vector<uint32_t>& rtrAddrs) {
  if (!row.netMaskPresent) {
    row.netMask = vipr_classMask(row.ipAddr);
    row.netMaskPresent = true;
  }
  if (ViprVerdict v = vipr_valIfAddr(row.ipAddr, row.netMask); !v.ok()) return v;
  if (vipr_checkRtrAddr(row.ipAddr, ifs, rtrAddrs) == 0x30000) return refuse(IPIFADDR_ADDR_IN_USE, VIPR_F_IPADDR);
  const LayerId own = lii_layerId(row.loLayer);
  if (vipr_findIfSubnet(ifs, row.ipAddr, row.netMask, nullptr, &own))
    return refuse(IPIFADDR_DUP_SUBNET, VIPR_F_IPADDR | VIPR_F_NETMASK);
  if (row.snmpVirtNamed && lii_type(row.loLayer) != LT_ETHMGMT)
    return refuse(IPIFADDR_ONLY_ETHMGMT_SNMP_MANAGEABLE, VIPR_F_SNMPVIRT);
  const ViprIfAddrs* on = vipr_ifOn(ifs, row.loLayer);
  if (on && lii_type(on->lower) == LT_VSA) return refuse(IPIFADDR_BAD_INTF, 0, SMF_NO_SUCH_ROW);
  return {};
}

uint32_t vipr_checkRtrAddr(uint32_t addr, const ViprIfList& ifs, const std::vector<uint32_t>& rtrAddrs) {
  if (vipr_inReservedRange(addr)) return 0x40000;
  if (std::find(rtrAddrs.begin(), rtrAddrs.end(), addr) != rtrAddrs.end() || vipr_findIfAddr(ifs, addr))
    return 0x30000;
  return 0;
}

const ViprIfAddrs* vipr_ifOn(const ViprIfList& ifs, LayerIfIndex lower) {
  auto it = std::find_if(ifs.begin(), ifs.end(), [lower](const ViprIfAddrs& i) { return i.lower == lower; });
  return it == ifs.end() ? nullptr : &*it;
}

namespace {

// The first entry, in interface then list order, that the test takes.
template <typename Test>
const ViprIfAddrs* first_entry(const ViprIfList& ifs, const IpIfAddr** rec, Test test) {
  for (const ViprIfAddrs& i : ifs) {
    for (const IpIfAddr& a : i.addrs) {
      if (!test(i, a)) continue;
      if (rec) *rec = &a;
      return &i;
    }
  }
  return nullptr;
}

}  // namespace

const ViprIfAddrs* vipr_findIfAddr(const ViprIfList& ifs, uint32_t addr, const IpIfAddr** rec) {
  return first_entry(ifs, rec, [addr](const ViprIfAddrs&, const IpIfAddr& a) { return a.address == addr; });
}

const ViprIfAddrs* vipr_findIfSubnet(const ViprIfList& ifs, uint32_t addr, uint32_t mask, const IpIfAddr** rec,
                                     const LayerId* skip) {
  return first_entry(ifs, rec, [=](const ViprIfAddrs& i, const IpIfAddr& a) {
    return !(skip && lii_layerId(i.lower) == *skip) && a.mask == mask && in_subnet(addr, a);
  });
}

const ViprIfAddrs* vipr_locDirBcast(const ViprIfList& ifs, uint32_t addr, const IpIfAddr** rec) {
  return first_entry(ifs, rec, [addr](const ViprIfAddrs&, const IpIfAddr& a) {
    return in_subnet(addr, a) && (addr | a.mask) == 0xFFFFFFFF && a.mask <= kMask30;
  });
}

const ViprIfAddrs* vipr_locSubnet(const ViprIfList& ifs, uint32_t addr) {
  return first_entry(ifs, nullptr, [addr](const ViprIfAddrs&, const IpIfAddr& a) { return in_subnet(addr, a); });
}

const ViprIfAddrs* vipr_matchIfAddr(const ViprIfList& ifs, uint32_t addr, const IpIfAddr** rec) {
  const ViprIfAddrs* best = nullptr;
  const IpIfAddr* bestRec = nullptr;
  for (const ViprIfAddrs& i : ifs) {
    for (const IpIfAddr& a : i.addrs) {
      if (!in_subnet(addr, a) || (bestRec && a.mask <= bestRec->mask)) continue;
      best = &i;
      bestRec = &a;
    }
  }
  if (best && rec) *rec = bestRec;
  return best;
}
