// An IP interface's VRRP virtual routers: their forwarding state, which the
// hardware learns when it turns into or out of master; their virtual
// addresses, which become /32 system addresses of the interface while ICMP
// is on; gratuitous ARP for the service addresses they stand for; and the
// lookups of the packet path and ARP. Also the router's lookup of a virtual
// address over all interfaces.
#include <cstring>
#include <new>
#include <string>

#include "hal/halapi.h"
#include "utils/oshelp.h"
#include "vipr/vipr.h"
#include "vipr/vipr_pdu.h"
#include "vipr/vipr_services.h"

namespace {

constexpr uint32_t kHost = 0xFFFFFFFF;

// A virtual address as a /32 system address of the interface.
IpIfAddr systemHost(uint32_t addr) {
  IpIfAddr rec;
  rec.address = addr;
  rec.mask = kHost;
  rec.flags = kIpAddrSystem;
  return rec;
}

}  // namespace

IpVrrpEntry* ViprDnlink::vdl_vrrpEntry(uint8_t vrid) {
  for (IpVrrpEntry& e : vdl_vrrpEntries)
    if (e.vrid == vrid) return &e;
  return nullptr;
}

VrrpFwdState ViprDnlink::vdl_getVrrpState(uint8_t vrid) const {
  for (const IpVrrpEntry& e : vdl_vrrpEntries)
    if (e.vrid == vrid) return e.state;
  return VRRP_STATE_NONE;
}

const uint8_t* ViprDnlink::vdl_findVrrpEntry(uint32_t addr, uint32_t mask, IpVrrpEntry** entry) {
  for (IpVrrpEntry& e : vdl_vrrpEntries)
    for (const IpVrrpAddr& v : e.addrs)
      if ((v.address & mask) == (addr & mask)) {
        if (entry) *entry = &e;
        return v.mac;
      }
  return nullptr;
}

const uint8_t* ViprDnlink::vdl_myVrrpAddr(uint32_t addr) { return vdl_findVrrpEntry(addr, kHost); }

ViprDnlink* Vipr::vipr_matchVrrpAddr(uint32_t addr) const {
  for (ViprDnlink* d = firstIf(); d; d = nextIf(d))
    if (d->vdl_myVrrpAddr(addr)) return d;
  return nullptr;
}

// ---- forwarding state ----------------------------------------------------------------------

uint32_t ViprDnlink::vdl_updateVrrpState(uint8_t vrid, VrrpFwdState state) {
  IpVrrpEntry* e = vdl_vrrpEntry(vrid);
  if (!e) {
    if (state == VRRP_STATE_NONE) return vipr::kOk;
    try {
      e = &vdl_vrrpEntries.emplace_back();
    } catch (const std::bad_alloc&) {
      return LSTK_NO_MEMORY;
    }
    e->vrid = vrid;
  }
  const bool wasMaster = e->state == VRRP_STATE_MASTER, master = state == VRRP_STATE_MASTER;
  if (wasMaster != master) {
    const int rc = myVipr.l_halWait([&](ose::PROCESS hal, ose::SIGSELECT died, bool* gone) {
      return halapi_vrid_update_state(myVipr.vRouter, vdl_halIfIndex, vrid, master ? 1 : 0, hal, died, gone);
    });
    if (rc != 0) {
      LOGEVT(6, "%s HAL refused VRRP state %d of VRID %d", lif_remName, state, vrid);
      return vipr::kNotSent;
    }
  }
  if (state != VRRP_STATE_NONE) {
    e->state = state;
    return vipr::kOk;
  }
  // The virtual router is gone from the interface, and its addresses with it.
  while (!e->addrs.empty()) vdl_rmVrrpAddr(e->addrs.front().address, vrid);
  vdl_vrrpEntries.remove_if([vrid](const IpVrrpEntry& x) { return x.vrid == vrid; });
  return vipr::kOk;
}

// ---- virtual addresses ---------------------------------------------------------------------

namespace {
// The virtual address's /32 on the interface, with its redirect rule: 0, 0x30000 there already.
uint32_t putOnIf(ViprDnlink& d, IpVrrpAddr& v) {
  if (d.vdl_findIfSubnet(v.address, kHost)) return vipr::kExists;
  // Without its rule the hardware would not hand the address's packets up.
  if (d.vdl_addHalIpRedirectRule(v.address, 0, 1) != vipr::kOk) return vipr::kOk;
  const uint32_t r = d.vdl_addIfAddr(systemHost(v.address), false, true);
  v.onIf = r == vipr::kOk;
  return r;
}
}  // namespace

uint32_t ViprDnlink::vdl_addVrrpAddr(uint32_t addr, uint8_t vrid, const uint8_t mac[6]) {
  IpVrrpEntry* e = vdl_vrrpEntry(vrid);
  if (!e || !mac) return vipr::kNotFound;
  IpVrrpAddr* v = nullptr;
  for (IpVrrpAddr& held : e->addrs)
    if (held.address == addr) v = &held;
  const bool added = v == nullptr;
  if (added) {
    try {
      v = &e->addrs.emplace_back();
    } catch (const std::bad_alloc&) {
      return LSTK_NO_MEMORY;
    }
    v->address = addr;
    std::memcpy(v->mac, mac, 6);
  }
  arpCache->arp_flush(addr);
  // A backup announcing it would draw the LAN's traffic to a router that
  // does not forward; the master announces it when it becomes one.
  if (e->state == VRRP_STATE_MASTER) arpCache->arp_sendGratuitous(addr, v->mac);
  return added && e->icmpEnabled ? putOnIf(*this, *v) : vipr::kOk;
}

uint32_t ViprDnlink::vdl_rmVrrpAddr(uint32_t addr, uint8_t vrid) {
  IpVrrpEntry* e = vdl_vrrpEntry(vrid);
  if (!e) return vipr::kNotFound;
  bool found = false, onIf = false;
  for (auto it = e->addrs.begin(); it != e->addrs.end();) {
    if (it->address != addr) {
      ++it;
      continue;
    }
    found = true;
    onIf = onIf || it->onIf;
    it = e->addrs.erase(it);
  }
  // Only the /32 this virtual address put there goes, not one configured before it.
  uint32_t r = onIf ? vdl_rmIfAddr(addr, true) : vipr::kNotFound;
  if (found && r == vipr::kNotFound) r = vipr::kOk;
  return r;
}

uint32_t ViprDnlink::vdl_vrrpIcmpChange(uint32_t vrid, bool enable) {
  IpVrrpEntry* e = vdl_vrrpEntry(static_cast<uint8_t>(vrid));
  if (!e) {
    try {
      e = &vdl_vrrpEntries.emplace_back();
    } catch (const std::bad_alloc&) {
      return LSTK_NO_MEMORY;
    }
    e->vrid = static_cast<uint8_t>(vrid);
  }
  if (e->icmpEnabled == enable) return vipr::kOk;
  e->icmpEnabled = enable;
  if (enable) {
    for (IpVrrpAddr& v : e->addrs) {
      const uint32_t r = putOnIf(*this, v);
      if (r != vipr::kOk) return r;
    }
    return vipr::kOk;
  }
  uint32_t first = vipr::kOk;
  for (IpVrrpAddr& v : e->addrs) {
    if (!v.onIf) continue;
    v.onIf = false;
    const uint32_t r = vdl_rmIfAddr(v.address, true);
    if (first == vipr::kOk) first = r;
  }
  return first;
}

// ---- gratuitous ARP for service addresses --------------------------------------------------

uint32_t ViprDnlink::vdl_sendGratuitousArpVIP(uint8_t vrid, VrrpFwdState state, ViprDnlink* other) {
  if (!other || state == VRRP_STATE_BACKUP) return vipr::kOk;
  uint8_t mac[6];
  if (state == VRRP_STATE_MASTER)
    vrrp_virtualMac(vrid, mac);
  else
    std::memcpy(mac, lowerType() == LT_ETHMGMT ? lif_mac : lif_mac3, 6);
  for (const IpIfAddr& a : other->vdl_ifAddrs) {
    IpIfAddr* own = nullptr;
    if (!vdl_locSubnet(a.address, &own) || !own) continue;
    if (state != VRRP_STATE_NONE) {
      IpVrrpEntry* e = nullptr;
      if (!vdl_findVrrpEntry(own->address, own->mask, &e) || !e || e->vrid != vrid) continue;
    }
    arpCache->arp_sendGratuitous(a.address, mac);
  }
  return vipr::kOk;
}

// ---- ARP answers and sending for virtual and service addresses ------------------------------

int ViprDnlink::vdl_vrrpArpReply(uint32_t target, const uint8_t** mac) {
  IpVrrpEntry* e = nullptr;
  const uint8_t* v = vdl_findVrrpEntry(target, kHost, &e);
  if (!v || !e) return -1;
  // A backup answering too would pull the traffic away from the master.
  if (e->state != VRRP_STATE_MASTER) return 0;
  if (mac) *mac = v;
  return 1;
}

bool ViprDnlink::vdl_vrrpServiceArp(uint32_t sender, const uint8_t** mac) {
  IpIfAddr* rec = nullptr;
  if (!myVipr.vipr_matchIfAddr(sender, &rec) || !rec) return true;
  IpVrrpEntry* e = nullptr;
  const uint8_t* v = vdl_findVrrpEntry(sender, rec->mask, &e);
  if (!v || !e) return true;
  if (e->state == VRRP_STATE_BACKUP) return false;
  if (e->state == VRRP_STATE_MASTER && mac) *mac = v;
  return true;
}

bool ViprDnlink::vdl_vrrpHoldsBack(uint32_t src, uint32_t dst, const uint8_t** mac) {
  if (mac) *mac = nullptr;
  if (vdl_vrrpEntries.empty()) return false;
  ViprDnlink* owner = myVipr.vipr_findIfAddr(src);
  if (!owner || owner->lowerType() != LT_VSA) return false;
  IpIfAddr* rec = nullptr;
  if (!myVipr.vipr_matchIfAddr(myVipr.vipr_saLookup(dst), &rec) || !rec) return false;
  IpVrrpEntry* e = nullptr;
  const uint8_t* v = vdl_findVrrpEntry(src, rec->mask, &e);
  if (!v || !e) return false;
  if (e->state == VRRP_STATE_BACKUP) return true;
  if (e->state == VRRP_STATE_MASTER && mac) *mac = v;
  return false;
}

bool ViprDnlink::vdl_vrrpAdvertMac(PduSig* p, uint8_t mac[6]) {
  ViprIp ip;
  using namespace vrrp::adv;
  if (vipr_ipHeader(p, ip) != ViprIpCheck::Ok || ip.proto() != kProto || ip.total < ip.hl + kVrid + 1) return false;
  // Also when the VRID has just left the interface: a master that stops
  // gives mastership up after it stopped forwarding.
  const uint8_t vrid = ip.hdr[ip.hl + kVrid];
  vrrp_virtualMac(vrid, mac);
  return true;
}

// ---- in words ------------------------------------------------------------------------------

std::string ViprDnlink::vdl_vrrpDescribe() const {
  std::string out;
  for (const IpVrrpEntry& e : vdl_vrrpEntries) {
    out += out.empty() ? "; VRRP " : ", ";
    out += "vrid " + std::to_string(e.vrid) + " ";
    out += e.state == VRRP_STATE_MASTER ? "master" : e.state == VRRP_STATE_BACKUP ? "backup" : "initial";
    out += " virtual";
    if (e.addrs.empty()) out += " none";
    for (const IpVrrpAddr& v : e.addrs) out += std::string(" ") + ipAddrToChar(v.address);
    out += e.icmpEnabled ? " ICMP on" : " ICMP off";
  }
  return out;
}
