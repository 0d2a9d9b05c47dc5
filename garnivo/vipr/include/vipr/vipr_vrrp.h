// What an IP interface keeps of the VRRP virtual routers that run on it: one
// entry per virtual router id with its forwarding state, whether its virtual
// addresses answer ICMP, and those addresses with their virtual MAC.
#pragma once

#include <cstdint>
#include <cstring>
#include <list>

#include "utils/sysalloc.h"
#include "vrrp/vrrp_types.h"

// The virtual MAC of a virtual router: 00-00-5E-00-01-<vrid>.
inline void vrrp_virtualMac(uint8_t vrid, uint8_t mac[6]) {
  static const uint8_t prefix[5] = {0x00, 0x00, 0x5E, 0x00, 0x01};
  std::memcpy(mac, prefix, 5);
  mac[5] = vrid;
}

struct IpVrrpAddr {
  uint32_t address = 0;
  uint8_t mac[6] = {};
  // This address put a /32 system address on the interface (ICMP on), which
  // goes with it; an address that was there before stays.
  bool onIf = false;
};

struct IpVrrpEntry {
  using AddrList = std::list<IpVrrpAddr, sys::StdAllocator<IpVrrpAddr>>;
  uint8_t vrid = 0;
  VrrpFwdState state = VRRP_STATE_BACKUP;
  bool icmpEnabled = false;
  AddrList addrs;
};
