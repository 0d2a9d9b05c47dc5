// The engine's life, its router map, the interface events and the peers'
// entry points that go on to the redundancy monitor.
#include "vrrp/vrrp.h"

#include "loadmod/events.h"
#include "vrrp/vrrp_events.h"

namespace vrrp {

Vrrp::Vrrp(VrrpHost& host) : host_(host), monitor(this) {}

Vrrp::~Vrrp() {
  // A router's running timer goes with it: its signal would come back for a
  // router that is gone.
  for (auto& [key, r] : routers) cancelTimer(*r);
  routers.clear();
  byAddr.clear();
  if (tables) freeTables(tables);
  tables = nullptr;
}

bool Vrrp::findInterface(LayerIfIndex lower) { return host_.ifExists(lower); }

// Gives null when the key is absent. The pointer is borrowed from the map and goes stale once that
// router is deleted.
VrrpVirtRouter* Vrrp::findVirtualRouter(LayerIfIndex lower, uint8_t vrId) {
  auto it = routers.find({lower, vrId});
  return it == routers.end() ? nullptr : it->second.get();
}

// Strictly after the key, which need not exist itself. With routers (3,1), (3,7) and (5,2), asking
// after (3,7) crosses to the next interface and gives (5,2).
VrrpVirtRouter* Vrrp::findNextVirtualRouter(LayerIfIndex lower, uint8_t vrId) {
  auto it = routers.upper_bound({lower, vrId});
  return it == routers.end() ? nullptr : it->second.get();
}

// Takes ownership. For a duplicate key try_emplace leaves both the map and r untouched, so the
// router already there stays and the newcomer is destroyed on return. Addresses are indexed only
// after the insert, because indexAddrs ignores a router the map does not hold.
void Vrrp::addVirtualRouter(std::unique_ptr<VrrpVirtRouter> r) {
  if (!r) return;
  Key key{r->ifIndex, r->vrId};
  auto [it, added] = routers.try_emplace(key, std::move(r));
  if (added) indexAddrs(*it->second, it->second->ipAddrs, true);
}

// Keeps byAddr, from address to the keys of its holders, in step with the address lists. Routers
// may share an address: removing one holder leaves the others, and the entry goes with its last
// one.
void Vrrp::indexAddrs(const VrrpVirtRouter& r, const std::list<uint32_t>& addrs, bool added) {
  const Key key{r.ifIndex, r.vrId};
  if (findVirtualRouter(key.first, key.second) != &r) return;  // not in the map (yet)
  for (uint32_t a : addrs) {
    if (added) {
      byAddr[a].insert(key);
    } else if (auto it = byAddr.find(a); it != byAddr.end()) {
      it->second.erase(key);
      if (it->second.empty()) byAddr.erase(it);
    }
  }
}

// The report, the timer and the index all need the live router, and indexAddrs needs it still in
// the map, so the erase comes last. No stop transition runs here; ifDeleted raises one beforehand.
void Vrrp::deleteVirtualRouter(LayerIfIndex lower, uint8_t vrId) {
  auto it = routers.find({lower, vrId});
  if (it == routers.end()) return;
  VrrpVirtRouter& r = *it->second;
  sendVsrpStateSignal(r, kRouterDeleted);
  cancelTimer(r);
  indexAddrs(r, r.ipAddrs, false);
  routers.erase(it);
}

void Vrrp::startVirtualRouter(VrrpVirtRouter* r) {
  if (!r) return;
  // Set before the transition, since initAction returns at once unless adminState is 1.
  r->adminState = 1;
  VrrpStt::executeTransition(*r, VrrpStt::kStart);
}

void Vrrp::stopVirtualRouter(LayerIfIndex lower, uint8_t vrId) {
  if (VrrpVirtRouter* r = findVirtualRouter(lower, vrId)) stopVirtualRouter(*r);
}

void Vrrp::stopVirtualRouter(VrrpVirtRouter& r) {
  r.adminState = 2;
  VrrpStt::executeTransition(r, VrrpStt::kStop);
}

// One of the interface's own addresses: the smallest above addr - 1 is addr.
bool Vrrp::primaryIpOk(uint32_t addr, LayerIfIndex lower) {
  // Zero is ruled out first because addr - 1 would wrap to 0xFFFFFFFF. For 0x0A000005 the host is
  // asked for the next address above 0x0A000004, and any other answer means the interface lacks
  // it.
  return addr != 0 && host_.nextIfAddr(lower, addr - 1) == addr;
}

bool Vrrp::virtualRouterIpsOk(LayerIfIndex lower, const std::list<uint32_t>& addrs) {
  // One refused address fails the whole list; an empty list passes.
  for (uint32_t a : addrs)
    if (!host_.addrValidForIf(a, lower)) return false;
  return true;
}

// The routers of one interface, in map order.
std::vector<VrrpVirtRouter*> Vrrp::routersOf(LayerIfIndex lower) {
  // A copy of the pointers, so that ifDeleted can erase routers from the map while it walks them.
  std::vector<VrrpVirtRouter*> out;
  for (auto it = routers.lower_bound({lower, 0}); it != routers.end() && it->first.first == lower; ++it)
    out.push_back(it->second.get());
  return out;
}

void Vrrp::ifUp(LayerIfIndex lower) {
  for (VrrpVirtRouter* r : routersOf(lower)) {
    if (r->state == kInitialize)
      VrrpStt::executeTransition(*r, VrrpStt::kStart);
    else
      genevent(&vrrpevt_generic_debug,
               "Virtual router not in the initialize state and received an interface up notification");
  }
}

// adminState is left alone, unlike in stopVirtualRouter, so a later ifUp can bring the router
// back.
void Vrrp::ifDown(LayerIfIndex lower) {
  for (VrrpVirtRouter* r : routersOf(lower))
    if (r->state != kInitialize) VrrpStt::executeTransition(*r, VrrpStt::kStop);
}

void Vrrp::ifDeleted(LayerIfIndex lower) {
  for (VrrpVirtRouter* r : routersOf(lower)) {
    // Stopping first lets the down action inform the IP layer and send its own report before the
    // deletion report.
    if (r->state != kInitialize) VrrpStt::executeTransition(*r, VrrpStt::kStop);
    // Copied because r must not be read once its router is deleted.
    const uint8_t vrId = r->vrId;
    deleteStoredConfig(*this, lower, vrId);
    deleteVirtualRouter(lower, vrId);
  }
}

// The first router in map order that holds the address decides.
bool Vrrp::ipAddressActive(uint32_t addr) {
  auto it = byAddr.find(addr);
  if (it == byAddr.end() || it->second.empty()) return false;
  // The index holds keys, not pointers, hence the lookup. If (3,1) is backup and (5,2) is master
  // for the same address, (3,1) decides and the answer is false.
  const VrrpVirtRouter* r = findVirtualRouter(it->second.begin()->first, it->second.begin()->second);
  return r && r->state == kMaster && r->icmpEnabled;
}

}  // namespace vrrp

using vrrp::Vrrp;

// The caller owns the engine and ends it with vrrp_destroy. The host is kept by reference, so it
// must outlive the engine.
Vrrp* vrrp_create(vrrp::VrrpHost* host) { return host ? new Vrrp(*host) : nullptr; }
void vrrp_destroy(Vrrp* v) { delete v; }
void vrrp_handleIfUp(Vrrp* v, LayerIfIndex lower) {
  if (v) v->ifUp(lower);
}
void vrrp_handleIfDown(Vrrp* v, LayerIfIndex lower) {
  if (v) v->ifDown(lower);
}
void vrrp_handleIfDeleted(Vrrp* v, LayerIfIndex lower) {
  if (v) v->ifDeleted(lower);
}
void vrrp_handleEvtMgrAttached(Vrrp* v) {
  if (v) v->monitor.vmeEvtMgrAttached();
}
void vrrp_handleEvtMgrDied(Vrrp* v) {
  if (v) v->monitor.vmeEvtMgrDied();
}
void vrrp_handleVsrpAttached(Vrrp* v) {
  if (v) v->monitor.vmeVsrpAttached();
}
void vrrp_handleVsrpDied(Vrrp* v) {
  if (v) v->monitor.vmeVsrpDied();
}
// The monitor reads the signals; the IP layer frees them.
bool vrrp_handleEvtMgrAck(Vrrp* v, void* signal) {
  // A null engine or signal is ignored. The result is false either way, which leaves the signal
  // with the caller.
  if (v && signal) v->monitor.vmeRegRspRcvd(static_cast<ose::SIGNAL*>(signal));
  return false;
}
bool vrrp_handleEvent(Vrrp* v, void* signal) {
  if (v && signal) v->monitor.vmeVsrpEventRcvd(static_cast<ose::SIGNAL*>(signal));
  return false;
}
bool vrrp_handleVsrpRsp(Vrrp* v, void* signal) {
  if (v && signal) v->monitor.vmeRcvdVsrpState(static_cast<ose::SIGNAL*>(signal));
  return false;
}
bool vrrp_ipAddressActive(Vrrp* v, uint32_t addr) { return v && v->ipAddressActive(addr); }
