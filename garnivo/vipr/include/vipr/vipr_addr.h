// Interface and address rules of the IP layer: what can be decided from an
// address, a mask, the kind of a lower interface and the router's interfaces
// as they stand, with the answer each refusal gives. The router passes its
// interfaces in; nothing here holds state.
#pragma once

#include <cstdint>
#include <iterator>
#include <vector>

#include "embmgt/smf_signal.h"
#include "layer/descr.h"

// An interface address as the router keeps it (by value, 20 bytes on the wire).
struct IpIfAddr {
  uint32_t address = 0;
  uint32_t mask = 0;  // contiguous ones from the top; 0xFFFFFFFF for host entries
  uint8_t protocol = 0;  // of the address's redirect rule; 0 all protocols
  uint32_t ruleHandle = 0;
  uint32_t flags = 0;
};
constexpr uint32_t kIpAddrSystem = 1u << 31;    // put on the router by the system, not configured
constexpr uint32_t kIpAddrRedirect = 1u << 30;  // redirectTraffic
constexpr uint32_t kIpAddrStandby = 1u << 29;   // from a policy route's standby bit

// One IP interface as the rules see it: the lower interface it is stacked on
// and its addresses in list order. A router's interfaces come in downlink-id order.
struct ViprIfAddrs {
  LayerIfIndex lower = kNoIfIndex;
  std::vector<IpIfAddr> addrs;
};
using ViprIfList = std::vector<ViprIfAddrs>;

// The rules over interfaces take any range of them, the router's own
// included, without copying: for an element e, vipr_lowerOf(e) is its lower
// interface and vipr_addrsOf(e) its addresses, found by argument-dependent
// lookup; router addresses likewise through vipr_rtrAddrOf.
inline LayerIfIndex vipr_lowerOf(const ViprIfAddrs& i) { return i.lower; }
inline const std::vector<IpIfAddr>& vipr_addrsOf(const ViprIfAddrs& i) { return i.addrs; }
inline uint32_t vipr_rtrAddrOf(uint32_t a) { return a; }

// Message numbers of the ipIfAdd and ipIfAddr tables (their place in ip.vext).
enum IpIfAddMsg : uint32_t {
  IPIFADD_MGMT_ONLY_MGMT = 9,
  IPIFADD_ADDR_DELETE = 10,
  IPIFADD_LOLAYER_FIRST = 11,
  IPIFADD_CONFIRM_CREATE = 12,
  IPIFADD_OWN_VROUTER = 13,
  IPIFADD_ACLGROUP_DELETE = 14,
  IPIFADD_ACLGROUP_ADDR_DELETE = 15,
  IPIFADD_ACL_PENDING = 16,
};
enum IpIfAddrMsg : uint32_t {
  IPIFADDR_ADDR_IN_USE = 1,
  IPIFADDR_ADDR_RESERVED = 2,
  IPIFADDR_HOST_ZERO = 4,
  IPIFADDR_DUP_SUBNET = 5,
  IPIFADDR_ADDR_UNKNOWN = 6,
  IPIFADDR_BAD_INTF = 7,
  IPIFADDR_MGMT_ONLY_MGMT = 8,
  IPIFADDR_OWN_VROUTER = 9,
  IPIFADDR_CONFIRM_CREATE = 10,
  IPIFADDR_LOLAYER_FIRST = 11,
  IPIFADDR_ONLY_ETHMGMT_SNMP_MANAGEABLE = 12,
};

// Row fields a refusal marks in error.
enum ViprField : uint32_t {
  VIPR_F_LOLAYER = 1u << 0,
  VIPR_F_IPADDR = 1u << 1,
  VIPR_F_NETMASK = 1u << 2,
  VIPR_F_SNMPVIRT = 1u << 3,
  VIPR_F_TTL = 1u << 4,
};

// The answer of a rule: SMF_OK, or the code, the table's message number
// (0 for none) and the fields in error.
struct ViprVerdict {
  smf_err err = SMF_OK;
  uint32_t msg = 0;
  uint32_t fields = 0;
  bool ok() const { return err == SMF_OK; }
  bool operator==(const ViprVerdict&) const = default;
};

// The table whose request an interface is created for.
enum class ViprIfTable { IpIfAdd, IpIfAddr };

// Where the router stands, for the rules on lower interfaces.
struct ViprSite {
  uint32_t vr = 0;               // virtual router number
  LayerIfIndex ownLayer = 0;     // the router's own layer index
  bool simulatedPlatform = false;
};

// ---- addresses and masks --------------------------------------------------------------------
// The mask of the address's class: 255.0.0.0, 255.255.0.0, 255.255.255.0, or 0 past class C.
uint32_t vipr_classMask(uint32_t addr);
// Multicast, the range above it up to 247.255.255.255, or 127.0.0.0/8.
bool vipr_inReservedRange(uint32_t addr);
// Address and mask of an interface address: SMF_OK, or SMF_ERROR with netMask
// (bad mask), ERR_ADDR_RESERVED or ERR_HOST_ZERO on ipAddr. Both hosts of a
// /31 are allowed.
ViprVerdict vipr_valIfAddr(uint32_t addr, uint32_t mask);
// The ipCfg ttl: 1 to 255, else SMF_ERROR on ttl.
ViprVerdict vipr_valTtl(uint32_t ttl);

// ---- lower interfaces -----------------------------------------------------------------------
// Whether a lower interface may carry an IP interface of this router (the
// checks before stacking), with the messages of the table being served.
ViprVerdict vipr_checkLower(LayerIfIndex lower, ViprIfTable table, const ViprSite& site);
// ---- interface kinds (over the router's interfaces) ------------------------------------
bool vipr_isMgmtKind(LayerType t);  // management port
bool vipr_isIrKind(LayerType t);    // another router's IP layer
bool vipr_isNpKind(LayerType t);    // vlan, lag, eth

template <class Ifs>
uint32_t vipr_countKind(const Ifs& ifs, bool (*kind)(LayerType)) {
  uint32_t n = 0;
  for (const auto& i : ifs) n += kind(lii_type(vipr_lowerOf(i))) ? 1 : 0;
  return n;
}
template <class Ifs>
uint32_t vipr_numEthMgmtIntf(const Ifs& ifs) { return vipr_countKind(ifs, vipr_isMgmtKind); }
template <class Ifs>
uint32_t vipr_numIrIntf(const Ifs& ifs) { return vipr_countKind(ifs, vipr_isIrKind); }
template <class Ifs>
uint32_t vipr_numEthNpIntf(const Ifs& ifs) { return vipr_countKind(ifs, vipr_isNpKind); }
// How many interfaces of the other kind a new interface on lower would be mixed
// with: network-processor ones for a management port, management ports for
// vlan, lag or eth, 0 otherwise.
template <class Ifs>
uint32_t vipr_ifCnfmRequired(LayerIfIndex lower, const Ifs& ifs) {
  const LayerType t = lii_type(lower);
  if (vipr_isMgmtKind(t)) return vipr_numEthNpIntf(ifs);
  if (vipr_isNpKind(t)) return vipr_numEthMgmtIntf(ifs);
  return 0;
}
// The question a create that mixes the kinds asks (SMF_QUESTION with the
// table's CONFIRM_CREATE) while a forwarding, replayed router has not been
// answered yes; else SMF_OK.
ViprVerdict vipr_confirmVerdict(ViprIfTable table, bool replayed, bool forwarding, bool confirmed, uint32_t mixed);
template <class Ifs>
ViprVerdict vipr_confirmCreate(LayerIfIndex lower, ViprIfTable table, const Ifs& ifs, bool replayed, bool forwarding,
                               bool confirmed) {
  return vipr_confirmVerdict(table, replayed, forwarding, confirmed, vipr_ifCnfmRequired(lower, ifs));
}

// ---- lookups over all interfaces (first match in interface, then list, order) -----------
namespace vipr_detail {
inline bool in_subnet(uint32_t addr, const IpIfAddr& a) { return (addr & a.mask) == (a.address & a.mask); }
constexpr uint32_t kMask30 = 0xFFFFFFFC;
// The first entry, in interface then list order, that the test takes.
template <class Ifs, class Test>
auto first_entry(const Ifs& ifs, const IpIfAddr** rec, Test test) -> decltype(&*std::begin(ifs)) {
  for (const auto& i : ifs)
    for (const IpIfAddr& a : vipr_addrsOf(i)) {
      if (!test(i, a)) continue;
      if (rec) *rec = &a;
      return &i;
    }
  return nullptr;
}
}  // namespace vipr_detail

// The interface stacked on lower (not the IP-layer search of the framework).
template <class Ifs>
auto vipr_ifOn(const Ifs& ifs, LayerIfIndex lower) -> decltype(&*std::begin(ifs)) {
  for (const auto& i : ifs)
    if (vipr_lowerOf(i) == lower) return &i;
  return nullptr;
}
// The interface and record owning exactly addr.
template <class Ifs>
auto vipr_findIfAddr(const Ifs& ifs, uint32_t addr, const IpIfAddr** rec = nullptr) {
  return vipr_detail::first_entry(ifs, rec, [addr](const auto&, const IpIfAddr& a) { return a.address == addr; });
}
// An address of exactly this mask whose subnet holds addr, on an interface
// whose lower layer is not skip.
template <class Ifs>
auto vipr_findIfSubnet(const Ifs& ifs, uint32_t addr, uint32_t mask, const IpIfAddr** rec = nullptr,
                       const LayerId* skip = nullptr) {
  return vipr_detail::first_entry(ifs, rec, [=](const auto& i, const IpIfAddr& a) {
    return !(skip && lii_layerId(vipr_lowerOf(i)) == *skip) && a.mask == mask && vipr_detail::in_subnet(addr, a);
  });
}
// addr is the directed broadcast of one of the interface's subnets of /30 or shorter.
template <class Ifs>
auto vipr_locDirBcast(const Ifs& ifs, uint32_t addr, const IpIfAddr** rec = nullptr) {
  return vipr_detail::first_entry(ifs, rec, [addr](const auto&, const IpIfAddr& a) {
    return vipr_detail::in_subnet(addr, a) && (addr | a.mask) == 0xFFFFFFFF && a.mask <= vipr_detail::kMask30;
  });
}
// Any subnet holds addr.
template <class Ifs>
auto vipr_locSubnet(const Ifs& ifs, uint32_t addr) {
  return vipr_detail::first_entry(ifs, nullptr,
                                  [addr](const auto&, const IpIfAddr& a) { return vipr_detail::in_subnet(addr, a); });
}
// Longest-prefix match; of equal masks the first found.
template <class Ifs>
auto vipr_matchIfAddr(const Ifs& ifs, uint32_t addr, const IpIfAddr** rec = nullptr) -> decltype(&*std::begin(ifs)) {
  decltype(&*std::begin(ifs)) best = nullptr;
  const IpIfAddr* bestRec = nullptr;
  for (const auto& i : ifs)
    for (const IpIfAddr& a : vipr_addrsOf(i)) {
      if (!vipr_detail::in_subnet(addr, a) || (bestRec && a.mask <= bestRec->mask)) continue;
      best = &i;
      bestRec = &a;
    }
  if (best && rec) *rec = bestRec;
  return best;
}

// ---- an ipIfAddr create ---------------------------------------------------------------------
struct ViprAddrRow {
  LayerIfIndex loLayer = kNoIfIndex;
  uint32_t ipAddr = 0;
  bool netMaskPresent = false;
  uint32_t netMask = 0;
  bool snmpVirtNamed = false;  // snmpVirt present with a non-empty name
};
// A router address (belonging to no interface): 0, 0x30000 in use, 0x40000 reserved.
template <class Ifs, class Rtrs>
uint32_t vipr_checkRtrAddr(uint32_t addr, const Ifs& ifs, const Rtrs& rtrAddrs) {
  if (vipr_inReservedRange(addr)) return 0x40000;
  for (const auto& r : rtrAddrs)
    if (vipr_rtrAddrOf(r) == addr) return 0x30000;
  return vipr_findIfAddr(ifs, addr) ? 0x30000 : 0;
}
// The row checks after the address's own (vipr_valIfAddr): in use, the same
// subnet on another lower layer, snmpVirt off the management port, a vsa interface.
ViprVerdict vipr_checkAddrPlace(const ViprAddrRow& row, bool inUse, bool dupSubnet, LayerIfIndex existingLower);
// The checks of a new address before it is put on an interface. An absent
// netMask takes the class mask (written into the row and marked present), which
// is checked as if given. An address for an existing vsa interface answers
// SMF_NO_SUCH_ROW with ERR_BAD_INTF.
template <class Ifs, class Rtrs>
ViprVerdict vipr_checkNewIfAddr(ViprAddrRow& row, const Ifs& ifs, const Rtrs& rtrAddrs) {
  if (!row.netMaskPresent) {
    row.netMask = vipr_classMask(row.ipAddr);
    row.netMaskPresent = true;
  }
  if (ViprVerdict v = vipr_valIfAddr(row.ipAddr, row.netMask); !v.ok()) return v;
  const LayerId own = lii_layerId(row.loLayer);
  const auto on = vipr_ifOn(ifs, row.loLayer);
  return vipr_checkAddrPlace(row, vipr_checkRtrAddr(row.ipAddr, ifs, rtrAddrs) == 0x30000,
                             vipr_findIfSubnet(ifs, row.ipAddr, row.netMask, nullptr, &own) != nullptr,
                             on ? vipr_lowerOf(*on) : kNoIfIndex);
}
