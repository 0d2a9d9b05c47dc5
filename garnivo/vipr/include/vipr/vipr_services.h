// The services that run inside the IP layer process, as far as the router
// needs them now: ICMP, VRRP, the ARP cache of an interface, the ACL, ping
// and traceroute tables, the route and policy-route tables. Each keeps only
// what the router and its interfaces ask of it; the libraries of those
// services replace them.
#pragma once

#include <cstdint>

#include "embmgt/smf_signal.h"
#include "layer/lcm.h"
#include "vipr/vipr_rttbl.h"

class Vipr;
class ViprDnlink;
class ipPingTable;
class webIpPingTable;
class systemPingTable;
class systemWebPingTable;
class ipTraceRtTable;
class webIpTraceRtTable;

class Icmp {
 public:
  explicit Icmp(Vipr& r) : router(r) {}
  // Counts an ICMP message of that type that the router sent.
  void countOut(uint8_t type) { ++outByType[type]; }
  uint64_t outByType[256] = {};
  Vipr& router;
};

class Vrrp {
 public:
  explicit Vrrp(Vipr& r) : router(r) {}

  Vipr& router;
};
Vrrp* vrrp_create(Vipr* router);
void vrrp_destroy(Vrrp* vrrp);

// The ARP cache of one interface: resolution comes with ARP itself.
class ArpCache {
 public:
  explicit ArpCache(ViprDnlink& l) : lif(l) {}
  // Removes the entry of addr; 0 every entry.
  void arp_flush(uint32_t) {}
  // Re-adds the resolved entries to the hardware / removes them from it.
  void arp_halInit() {}
  void arp_halPurge() {}
  // An entry's timer; its result.
  uint32_t arp_rxTmo(LCM_SIGNAL*) { return 0; }

  ViprDnlink& lif;
};

class AclTbl {
 public:
  explicit AclTbl(Vipr& r) : router(r) {}
  // The ACL timer while a download is pending: 1 kept, 0 not.
  int aclTimerExpired(LCM_SIGNAL*) { return 0; }

  Vipr& router;
};

// Ping and traceroute runs for management applications: 4 running (results
// follow as push messages), any other value the error.
class PingTbl {
 public:
  explicit PingTbl(Vipr& r) : router(r) {}
  smf_err start(ipPingTable&, unsigned long) { return SMF_NOT_SUPPORTED; }
  smf_err start(webIpPingTable&, unsigned long) { return SMF_NOT_SUPPORTED; }
  smf_err start(systemPingTable&, unsigned long) { return SMF_NOT_SUPPORTED; }
  smf_err start(systemWebPingTable&, unsigned long) { return SMF_NOT_SUPPORTED; }
  // A run's timer signal; the table owns it afterwards.
  void rxTmo(LCM_SIGNAL* sig);

  Vipr& router;
};

class TraceRtTbl {
 public:
  explicit TraceRtTbl(Vipr& r) : router(r) {}
  smf_err start(ipTraceRtTable&, unsigned long) { return SMF_NOT_SUPPORTED; }
  smf_err start(webIpTraceRtTable&, unsigned long) { return SMF_NOT_SUPPORTED; }
  void rxTmo(LCM_SIGNAL* sig);

  Vipr& router;
};

class ViprPolRtTbl {
 public:
  explicit ViprPolRtTbl(Vipr& r) : router(r) {}

  Vipr& router;
};
