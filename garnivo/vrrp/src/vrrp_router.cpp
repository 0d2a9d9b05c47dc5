// One virtual router: its timers' lengths, its actual priority, its virtual
// addresses and MAC, and its interface's name for the events.
#include <algorithm>
#include <cstring>
#include <vector>

#include "layer/descr.h"
#include "utils/fmt.h"
#include "utils/sysmem.h"
#include "vrrp/vrrp.h"

namespace vrrp {

namespace {

constexpr uint8_t kMaxActualPriority = 254;  // an owner gives way while boosted

}  // namespace

VrrpVirtRouter::VrrpVirtRouter(Vrrp& owner, LayerIfIndex ifIdx, uint8_t id, const std::list<uint32_t>& addrs,
                               uint32_t primary, uint8_t prio, uint16_t interval, uint32_t preempt, bool icmp)
    : ifIndex(ifIdx),
      vrId(id),
      ipAddrs(addrs),
      advInterval(interval),
      preemptMode(preempt),
      primaryIpAddr(primary),
      vrrp(owner),
      icmpEnabled(icmp) {
  ipAddrs.sort();
  setPriority(prio);
  std::memcpy(macAddr, macAddrPrefix, macAddrPrefixLen);
  macAddr[macAddrPrefixLen] = vrId;
  vrrp.notifyIpLayer(*this, VRRP_STATE_BACKUP);
}

VrrpVirtRouter::~VrrpVirtRouter() = default;

void VrrpVirtRouter::setPriority(uint8_t p) {
  priority = p;
  skewTime = static_cast<uint16_t>((256000u - uint32_t{p} * 1000u) / 256u);
  setAdvInterval(advInterval);
}

void VrrpVirtRouter::setAdvInterval(uint16_t secs) {
  advInterval = secs;
  masterDownInterval = uint32_t{secs} * 3000u + skewTime;
}

uint8_t VrrpVirtRouter::getActualPriority() const {
  if (vrrp.monitor.redundancyState != kRedActive) return priority;
  return static_cast<uint8_t>(std::min<uint32_t>(uint32_t{priority} + vrrp.monitor.boost, kMaxActualPriority));
}

bool VrrpVirtRouter::ipAddrInList(uint32_t addr) const {
  return std::find(ipAddrs.begin(), ipAddrs.end(), addr) != ipAddrs.end();
}

uint32_t VrrpVirtRouter::findNextIpAddr(uint32_t addr) const {
  auto it = std::upper_bound(ipAddrs.begin(), ipAddrs.end(), addr);
  return it == ipAddrs.end() ? 0 : *it;
}

void VrrpVirtRouter::getMacAddr(uint8_t out[6]) const { std::memcpy(out, macAddr, sizeof macAddr); }

// The IP layer holds a router's virtual addresses exactly while it is master
// (given on becoming master, taken back on leaving): telling it of a backup's
// address would announce the virtual MAC from a router that does not forward.
void VrrpVirtRouter::addIpAddr(uint32_t addr) {
  ipAddrs.push_back(addr);
  ipAddrs.sort();
  vrrp.indexAddrs(*this, {addr}, true);
  if (state == kMaster) vrrp.ipAddressUpdate(*this, {addr}, {});
}

void VrrpVirtRouter::removeIpAddr(uint32_t addr) {
  ipAddrs.remove(addr);
  vrrp.indexAddrs(*this, {addr}, false);
  if (state == kMaster) vrrp.ipAddressUpdate(*this, {}, {addr});
}

void VrrpVirtRouter::modifyIpAddresses(const std::list<uint32_t>& addrs) {
  std::vector<uint32_t> next(addrs.begin(), addrs.end());
  std::sort(next.begin(), next.end());
  std::list<uint32_t> added, removed;
  auto once = [](std::list<uint32_t>& l, uint32_t a) {
    if (std::find(l.begin(), l.end(), a) == l.end()) l.push_back(a);
  };
  for (uint32_t a : ipAddrs)
    if (!std::binary_search(next.begin(), next.end(), a)) once(removed, a);
  for (uint32_t a : next)
    if (!ipAddrInList(a)) once(added, a);
  ipAddrs.assign(next.begin(), next.end());
  vrrp.indexAddrs(*this, removed, false);
  vrrp.indexAddrs(*this, added, true);
  if (state == kMaster) vrrp.ipAddressUpdate(*this, added, removed);
}

const char* VrrpVirtRouter::getIfName(char* out, size_t size) const {
  if (!out || !size) return "";
  if (char* n = allocIfName(ifIndex)) {
    sys::snprintf(out, size, "%s", n);
    sys::free(n);
  } else {
    sys::snprintf(out, size, "%x", ifIndex);
  }
  return out;
}

}  // namespace vrrp
