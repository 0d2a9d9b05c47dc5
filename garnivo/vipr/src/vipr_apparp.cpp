// Application ARP entries: addresses an application has the router keep
// resolved on the interface of their subnet, for as long as it lives.
#include <cstring>

#include "loadmod/dize.h"
#include "ose/wire.h"
#include "vipr/vipr.h"
#include "vipr/vipr_services.h"

using ose::wire::get32;
using ose::wire::get8;
using ose::wire::put16;
using ose::wire::put32;

namespace {

// 0xF1C: +20 u32 n, +24 n entries of 16 bytes {u8 operation, +1 the lower
// interface, +8 the address, +12 the result}. 0xF1D: 20 bytes, +4 the key of
// the attach it came from.
constexpr size_t kAppCount = 20, kAppEntries = 24, kAppEntry = 16, kAppOp = 0, kAppLower = 1, kAppAddr = 8,
                 kAppResult = 12;
constexpr size_t kAttachSize = 20, kAttachKey = 4;
// The longest process name an event carries.
constexpr size_t kNameMax = 99;

uint32_t octet(uint32_t addr, int n) { return (addr >> (24 - 8 * n)) & 0xFF; }
#define APP_DOTTED(a) octet(a, 0), octet(a, 1), octet(a, 2), octet(a, 3)

// The unaligned 4 bytes of the lower interface's index.
uint32_t lowerOf(LCM_SIGNAL* sig, size_t o) {
  return uint32_t{get8(sig, o)} << 24 | uint32_t{get8(sig, o + 1)} << 16 | uint32_t{get8(sig, o + 2)} << 8 |
         get8(sig, o + 3);
}

// The process's name, cut to what the events hold; empty when it has none.
struct ProcName {
  explicit ProcName(ose::PROCESS pid) {
    if (ose::PCB* pcb = ose::get_pcb(pid)) {
      std::strncpy(text, pcb->name ? pcb->name : "", kNameMax);
      ose::SIGNAL* s = reinterpret_cast<ose::SIGNAL*>(pcb);
      ose::free_buf(&s);
    }
  }
  char text[kNameMax + 1] = {};
};

bool usable(const ViprDnlink* d) { return d && d->lif_state == LS_UP && d->lif_connState == LCS_CONNECTED; }

// Another application's entry of the address is installed on that
// interface: the cache's mark, which is per address, is still wanted.
bool markShared(const Vipr& r, uint32_t addr, ose::PROCESS owner, LayerIfIndex lower) {
  for (auto it = r.vipr_appArps.lower_bound(Vipr::AppArpId{addr, 0}); it != r.vipr_appArps.end() && it->first.addr == addr;
       ++it)
    if (it->first.owner != owner && it->second.lower == lower) return true;
  return false;
}

// Takes the address's mark off the cache of the interface on `lower`,
// unless another application's entry still holds it there.
void unmark(Vipr& r, uint32_t addr, ose::PROCESS owner, LayerIfIndex lower, bool flush) {
  if (markShared(r, addr, owner, lower)) return;
  LayerIf* l = r.l_findIfConn(lower);
  if (!l || !l->isDownlink()) return;
  if (ArpCache* c = static_cast<ViprDnlink*>(l)->arpCache) c->arp_delAppEntry(addr, flush);
}

}  // namespace

int Vipr::handle_app_arp(LCM_SIGNAL* sig) {
  const uint32_t n = get32(sig, kAppCount);
  const size_t size = ose::sigsize(&sig);
  // Entries the signal does not hold are never read or written.
  if (size < kAppEntries || (size - kAppEntries) / kAppEntry < n) {
    vipr_raise(logLevel, vipr_evt_bad_lcm, ifName, vipr::kAppArp, get32(sig, vipr::kLcmDest),
               get32(sig, vipr::kLcmSource));
    return 0;
  }
  const ose::PROCESS from = ose::sender(&sig);
  const LayerIfIndex dest = get32(sig, vipr::kLcmDest), src = get32(sig, vipr::kLcmSource);
  for (uint32_t i = 0; i < n; ++i) {
    const size_t o = kAppEntries + kAppEntry * i;
    const uint32_t addr = get32(sig, o + kAppAddr);
    const int r = get8(sig, o + kAppOp) ? vipr_addAppArpEntry(addr, lowerOf(sig, o + kAppLower), from, dest, src)
                                        : vipr_deleteAppArpEntry(addr, from);
    put32(sig, o + kAppResult, static_cast<uint32_t>(r));
  }
  ose::send(&sig, from);
  return 1;
}

int Vipr::handle_app_arp_attach(LCM_SIGNAL* sig, ose::PROCESS from) {
  // The signal comes from the process that died, and only that owner's own
  // attach carries its key: another process cannot end someone's entries.
  auto owner = vipr_appArpOwners.find(from);
  if (owner == vipr_appArpOwners.end() || !owner->second.attach || ose::sigsize(&sig) < kAttachSize ||
      get32(sig, kAttachKey) != owner->second.key) {
    vipr_raise(logLevel, vipr_evt_bad_lcm, ifName, vipr::kAppArpAttach, get32(sig, vipr::kLcmDest),
               get32(sig, vipr::kLcmSource));
    return 0;
  }
  // The attach fired: nothing is left to detach.
  owner->second.attach = 0;
  while (!owner->second.addrs.empty()) {
    vipr_deleteAppArpEntry(*owner->second.addrs.begin(), from);
    owner = vipr_appArpOwners.find(from);
    if (owner == vipr_appArpOwners.end()) break;
  }
  return 0;
}

int Vipr::vipr_addAppArpEntry(uint32_t addr, LayerIfIndex lower, ose::PROCESS owner, LayerIfIndex rqDest,
                              LayerIfIndex rqSrc) {
  auto known = vipr_appArpOwners.find(owner);
  const bool first = known == vipr_appArpOwners.end();
  AppArpOwner& o = first ? vipr_appArpOwners[owner] : known->second;
  auto [it, created] = vipr_appArps.emplace(AppArpId{addr, owner}, AppArpEntry{});
  o.addrs.insert(addr);
  AppArpEntry& e = it->second;
  if (first) {
    // Tells of the owner's death; without it the entries live until deleted.
    if (ose::SIGNAL* note = nalloc(kAttachSize, vipr::kAppArpAttach)) {
      o.key = ++vipr_appArpKey;
      put32(note, kAttachKey, o.key);
      put32(note, 8, 0);
      put32(note, vipr::kLcmDest, rqDest);
      put32(note, vipr::kLcmSource, rqSrc);
      o.attach = ose::attach(&note, owner);
    }
  }
  ViprDnlink* d = nullptr;
  if (lower) {
    LayerIf* l = l_findIfConn(lower);
    d = l && l->isDownlink() ? static_cast<ViprDnlink*>(l) : nullptr;
  } else {
    d = vipr_locSubnet(addr);
  }
  // Installed elsewhere: it leaves that cache before it goes into another.
  if (!created && e.lower && (!d || d->lif_remIfIndex() != e.lower)) {
    unmark(*this, addr, owner, e.lower, true);
    e.lower = 0;
  }
  if (!usable(d) || !d->arpCache) return 0;
  if (d->arpCache->arp_addAppEntry(addr) != 0) {
    vipr_raise(logLevel, vipr_evt_app_arp_add_failed, APP_DOTTED(addr), ProcName(owner).text, owner);
    return -1;
  }
  e.lower = d->lif_remIfIndex();
  return 0;
}

int Vipr::vipr_deleteAppArpEntry(uint32_t addr, ose::PROCESS owner) {
  auto it = vipr_appArps.find(AppArpId{addr, owner});
  if (it == vipr_appArps.end()) {
    vipr_raise(logLevel, vipr_evt_app_arp_delete_failed, APP_DOTTED(addr), ProcName(owner).text, owner,
               static_cast<uint32_t>(-1));
    return -1;
  }
  if (it->second.lower) unmark(*this, addr, owner, it->second.lower, false);
  vipr_appArps.erase(it);
  auto o = vipr_appArpOwners.find(owner);
  if (o == vipr_appArpOwners.end()) return 0;
  o->second.addrs.erase(addr);
  if (o->second.addrs.empty()) {
    if (o->second.attach) ose::detach(&o->second.attach);
    vipr_appArpOwners.erase(o);
  }
  return 0;
}

void Vipr::vipr_updateAppArpEntry() {
  if (vipr_appArpHeld) {
    vipr_appArpDue = true;
    return;
  }
  for (auto& [id, e] : vipr_appArps) {
    if (e.lower) {
      LayerIf* l = l_findIfConn(e.lower);
      auto* d = l && l->isDownlink() ? static_cast<ViprDnlink*>(l) : nullptr;
      if (usable(d)) continue;
      // Down or disconnected, or gone with its cache: waiting again.
      if (d && d->arpCache) d->arpCache->arp_delAppEntry(id.addr, true);
      e.lower = 0;
    }
    ViprDnlink* d = vipr_locSubnet(id.addr);
    if (!usable(d) || !d->arpCache) continue;
    if (d->arpCache->arp_addAppEntry(id.addr) != 0) {
      vipr_raise(logLevel, vipr_evt_app_arp_add_failed, APP_DOTTED(id.addr), ProcName(id.owner).text, id.owner);
      continue;
    }
    e.lower = d->lif_remIfIndex();
  }
}
