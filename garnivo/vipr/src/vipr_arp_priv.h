// What the ARP cache's files share: the interface's name in its events and
// the destination MAC written into a packet.
#pragma once

#include <cstdint>

#include "vipr/vipr.h"
#include "vipr/vipr_arp.h"

namespace arp {

inline uint32_t octet(uint32_t addr, int n) { return (addr >> (24 - 8 * n)) & 0xFF; }
#define ARP_OCTETS(a) arp::octet(a, 0), arp::octet(a, 1), arp::octet(a, 2), arp::octet(a, 3)

// An event of the cache's interface, named as management shows it, raised
// when the interface's event level reaches it.
template <typename... Args>
void raise(const ArpCache& c, const EventRecord& rec, Args... args) {
  vipr_raise(c.lif.lif_logLevel, rec, c.lif.lif_remName ? c.lif.lif_remName : "", args...);
}

// The destination MAC into the packet's Ethernet header; false when it has none.
bool putDestMac(PduSig* p, const uint8_t mac[6]);

}  // namespace arp
