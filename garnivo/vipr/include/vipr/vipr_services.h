// The services that run inside the IP layer process, as far as the router
// needs them now: ICMP, VRRP, the ARP cache of an interface, the ACL, ping
// and traceroute tables, the route and policy-route tables. Each keeps only
// what the router and its interfaces ask of it; the libraries of those
// services replace them.
#pragma once

#include <cstdint>
#include <list>
#include <map>

#include "embmgt/smf_signal.h"
#include "layer/lcm.h"
#include "utils/sysalloc.h"
#include "vipr/vipr_arp.h"
#include "vipr/vipr_icmp.h"
#include "vipr/vipr_pdu.h"
#include "vipr/vipr_ping.h"
#include "vipr/vipr_polrt.h"
#include "vipr/vipr_rttbl.h"
#include "vipr/vipr_tracert.h"

class Vipr;
class ViprDnlink;
class ipPingTable;
class webIpPingTable;
class systemPingTable;
class systemWebPingTable;
class ipTraceRtTable;
class webIpTraceRtTable;

class Vrrp {
 public:
  explicit Vrrp(Vipr& r) : router(r) {}

  // Advertisements taken, and the lower interface of the last.
  uint64_t received = 0;
  LayerIfIndex lastLower = 0;
  // What the router told VRRP: the calls of each kind, and the lower
  // interface of the last interface event of each.
  enum Told : uint32_t { IfUp, IfDown, IfDeleted, EvtMgrAttached, EvtMgrDied, VsrpAttached, VsrpDied, kTold };
  uint32_t told[kTold] = {};
  LayerIfIndex toldIf[IfDeleted + 1] = {};
  Vipr& router;
};
Vrrp* vrrp_create(Vipr* router);
void vrrp_destroy(Vrrp* vrrp);
// The interface of that lower index came up, went down, or is gone.
void vrrp_handleIfUp(Vrrp* vrrp, LayerIfIndex lower);
void vrrp_handleIfDown(Vrrp* vrrp, LayerIfIndex lower);
void vrrp_handleIfDeleted(Vrrp* vrrp, LayerIfIndex lower);
// The event manager and the redundancy service came or went.
void vrrp_handleEvtMgrAttached(Vrrp* vrrp);
void vrrp_handleEvtMgrDied(Vrrp* vrrp);
void vrrp_handleVsrpAttached(Vrrp* vrrp);
void vrrp_handleVsrpDied(Vrrp* vrrp);
// A VRRP packet received on the interface of that lower index: taken (1).
inline uint32_t vrrp_rxPdu(Vrrp* vrrp, PduSig* p, LayerIfIndex lower) {
  if (!vrrp) return 0;
  ++vrrp->received;
  vrrp->lastLower = lower;
  ose::free_buf(&p);
  return 1;
}

