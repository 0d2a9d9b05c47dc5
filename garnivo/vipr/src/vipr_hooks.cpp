// The router's side of VRRP, which runs in the same process: the state,
// virtual addresses and ICMP setting VRRP reports per interface, the
// interface events it is told; the follow-ups of every interface and address
// change (gratuitous ARP for service addresses, the redirect address); the
// HAL's answer to an interface's registration; the watch on the event
// manager and the redundancy service; and two packet helpers.
#include "ose/wire.h"
#include "vipr/vipr.h"
#include "vipr/vipr_services.h"
#include "vipr/vipr_tables.h"

using ose::wire::get32;
using ose::wire::get8;

namespace {

constexpr size_t kAddIfRspOwn = 24, kAddIfRspSize = 28;

// The multicast groups the router takes in itself: all hosts, all routers,
// OSPF's two, RIP 2 and VRRP.
constexpr uint32_t kLocalGroups[] = {0xE0000001, 0xE0000002, 0xE0000005, 0xE0000006, 0xE0000009, 0xE0000012};

constexpr uint8_t kOptEnd = 0, kOptNop = 1;

bool onServiceLayer(const ViprDnlink* d) { return d->lowerType() == LT_VSA; }

// VRRP names an interface by its lower interface (the uplink is none).
ViprDnlink* ipIfOn(Vipr& r, LayerIfIndex lower) {
  LayerIf* lif = r.l_findIfConn(lower);
  return lif && lif->isDownlink() ? static_cast<ViprDnlink*>(lif) : nullptr;
}

}  // namespace

// ---- what VRRP reports -------------------------------------------------------------------

uint32_t Vipr::vipr_vrrpRouterState(uint32_t vrid, LayerIfIndex lower, VrrpFwdState state) {
  ViprDnlink* d = ipIfOn(*this, lower);
  if (!d) return 0;
  // Announced only once taken: a master the hardware refused would draw
  // traffic to a virtual MAC nothing forwards for.
  const uint32_t r = d->vdl_updateVrrpState(static_cast<uint8_t>(vrid), state);
  if (r == vipr::kOk) vipr_sendGratuitousArpVIP(static_cast<uint8_t>(vrid), state, d);
  return r;
}

void Vipr::vipr_vrrpAddressUpdate(LayerIfIndex lower, const uint8_t mac[6], const uint32_t* added, size_t nAdded,
                                  const uint32_t* removed, size_t nRemoved) {
  ViprDnlink* d = ipIfOn(*this, lower);
  if (!d || !mac) return;
  const uint8_t vrid = mac[5];
  for (size_t i = 0; added && i < nAdded; ++i) d->vdl_addVrrpAddr(added[i], vrid, mac);
  for (size_t i = 0; removed && i < nRemoved; ++i) d->vdl_rmVrrpAddr(removed[i], vrid);
  vipr_sendGratuitousArpVIP(vrid, d->vdl_getVrrpState(vrid), d);
}

uint32_t Vipr::vipr_vrrpIcmpState(uint32_t vrid, LayerIfIndex lower, bool on) {
  ViprDnlink* d = ipIfOn(*this, lower);
  return d ? d->vdl_vrrpIcmpChange(vrid, on) : 0;
}

bool Vipr::vipr_vrrpIsIfUp(LayerIfIndex lower) {
  ViprDnlink* d = ipIfOn(*this, lower);
  return d && d->lif_state == LS_UP;
}

void Vipr::vipr_vrrpIfUp(LayerIfIndex lower) {
  if (vrrp) vrrp_handleIfUp(vrrp, lower);
}

void Vipr::vipr_vrrpIfDown(LayerIfIndex lower) {
  if (vrrp) vrrp_handleIfDown(vrrp, lower);
}

void Vipr::vipr_vrrpIfDeleted(LayerIfIndex lower) {
  if (vrrp) vrrp_handleIfDeleted(vrrp, lower);
}

// ---- follow-ups of interface and address changes -------------------------------------------

void Vipr::vipr_sendGratuitousArpVIP(uint8_t vrid, VrrpFwdState state, ViprDnlink* on) {
  if (!on) return;
  for (ViprDnlink* d = firstIf(); d; d = nextIf(d))
    if (onServiceLayer(d)) on->vdl_sendGratuitousArpVIP(vrid, state, d);
}

void Vipr::vipr_sendGratuitousArpVIP() {
  for (ViprDnlink* d = firstIf(); d; d = nextIf(d)) {
    if (onServiceLayer(d)) continue;
    if (d->vdl_vrrpEntries.empty()) {
      vipr_sendGratuitousArpVIP(0, VRRP_STATE_NONE, d);
      continue;
    }
    for (const IpVrrpEntry& e : d->vdl_vrrpEntries) vipr_sendGratuitousArpVIP(e.vrid, e.state, d);
  }
}

void Vipr::vipr_updateRedirectTraffic() {
  bool flagged = false, any = false;
  uint32_t a = 0, b = 0;
  for (ViprDnlink* d = firstIf(); d; d = nextIf(d)) {
    const LayerType t = d->lowerType();
    if (t == LT_VSA || t == LT_LOOPBACK || d->lif_state != LS_UP) continue;
    for (const IpIfAddr& rec : d->vdl_ifAddrs) {
      if (rec.flags & kIpAddrSystem) continue;
      if ((rec.flags & kIpAddrRedirect) && (!flagged || rec.address < a)) {
        a = rec.address;
        flagged = true;
      }
      if (!any || rec.address < b) {
        b = rec.address;
        any = true;
      }
    }
  }
  const uint32_t chosen = flagged ? a : any ? b : 0;
  if (chosen == vipr_redirectAddr) return;
  if (ipRedirectTraffic)
    ipRedirectTraffic->update_imp(chosen);
  else
    vipr_redirectAddr = chosen;  // a router without a management agent keeps it alone
}

// ---- the HAL's answer to a registration ----------------------------------------------------

void Vipr::handle_hal_addIfRsp(LCM_SIGNAL* sig) {
  if (ose::sigsize(&sig) < kAddIfRspSize) return;
  const uint32_t own = get32(sig, kAddIfRspOwn);
  ViprDnlink* d = firstIf();
  while (d && d->lif_ifIndex != own) d = nextIf(d);
  if (!d) return;
  if (get8(sig, vipr::kHalRspStatus) == 0) {
    d->vdl_halRegRetry = false;
    d->lif_updateState(d->lif_selfTest());
    return;
  }
  // Not in the hardware: down, and registered again at its next self-test,
  // which only an interface that holds no index sends.
  d->vdl_halIfIndex = 0;
  d->vdl_halRegRetry = true;
  genevent(&vipr_evt_halregif_failed, d->lif_remName);
  d->lif_updateState(LS_DOWN);
}

// ---- the event manager and the redundancy service ------------------------------------------

void Vipr::l_evtMgrAttached() {
  if (vrrp) vrrp_handleEvtMgrAttached(vrrp);
}

void Vipr::l_evtMgrDied() {
  Layer::l_evtMgrDied();
  if (vrrp) vrrp_handleEvtMgrDied(vrrp);
}

void Vipr::l_vsrpAttached() {
  if (vrrp) vrrp_handleVsrpAttached(vrrp);
}

void Vipr::l_vsrpDied() {
  vsrpPid = 0;
  if (vrrp) vrrp_handleVsrpDied(vrrp);
}

void Vipr::l_vsrpServiceRemoved() {
  // Its name went; the process, still watched, may serve again.
  if (vrrp) vrrp_handleVsrpDied(vrrp);
}

// ---- packet helpers ------------------------------------------------------------------------

bool Vipr::vipr_localMulticast(uint32_t addr) const {
  for (uint32_t g : kLocalGroups)
    if (addr == g) return true;
  return false;
}

bool Vipr::vipr_optionSet(const uint8_t* options, uint8_t type, uint32_t length) {
  if (!options) return false;
  uint32_t at = 0;
  while (at < length) {
    const uint8_t t = options[at];
    if (t == type) return true;
    if (t == kOptEnd) return false;
    if (t == kOptNop) {
      ++at;
      continue;
    }
    // The length byte must itself lie in the area.
    if (length - at < 2 || options[at + 1] < 2) return false;
    at += options[at + 1];
  }
  return false;
}
