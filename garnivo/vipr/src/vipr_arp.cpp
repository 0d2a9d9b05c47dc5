// The ARP cache of an IP interface: its entries by address, the eviction of
// the oldest plain dynamic entry when full, static and application entries,
// flushes, timers and the network processor's copies.
#include <cstring>

#include "ose/wire.h"
#include "vipr/vipr.h"
#include "vipr/vipr_arp.h"
#include "vipr/vipr_pdu.h"
#include "vipr_arp_priv.h"

using ose::wire::get32;
using ose::wire::get8;
namespace pdu = vipr::pdu;

bool arp::putDestMac(PduSig* p, const uint8_t mac[6]) {
  const uint32_t off = get8(p, pdu::kLinkOff), end = get32(p, pdu::kEnd);
  if (get8(p, pdu::kLinkLen) != pdu::kEthHdr || off > end || end - off < pdu::kEthHdr) return false;
  std::memcpy(pdu::data(p) + off + pdu::kEthDst, mac, 6);
  return true;
}

ArpCache::ArpCache(ViprDnlink& l)
    : lif(l),
      requestTimeout(l.myVipr.arpTimeout),
      retryCount(l.myVipr.arpRetries),
      agingTimeout(l.myVipr.arpAging),
      checkForDuplicateMacs(l.myVipr.arpDupMacCheck) {
  index_.reserve(kMaxEntries);
}

ArpCache::~ArpCache() {
  for (auto it = map_.begin(); it != map_.end();) it = remove(it);
  evict_.clear();
}

uint32_t ArpCache::nextStagger() {
  stagger_ = (stagger_ + 10) % 30000;
  return stagger_;
}

// ---- entries -------------------------------------------------------------------------------

ArpCache::Map::iterator ArpCache::remove(Map::iterator it) {
  ArpEntry* e = it->second;
  if (e->evictable_) evict_.erase(e->evictPos_);
  e->evictable_ = false;
  index_.erase(e->ip);
  it = map_.erase(it);
  --entries;
  sys::destroy(e);
  return it;
}

bool ArpCache::evictOldest() {
  if (evict_.empty()) return false;
  ArpEntry* oldest = evict_.front();
  auto it = map_.find(oldest->ip);
  if (it == map_.end() || it->second != oldest) return false;
  remove(it);
  return true;
}

uint32_t ArpCache::create(const ArpAddr& a, ArpEntry** made) {
  if (entries >= kMaxEntries && !evictOldest()) return kFailed;
  ArpEntry* e = sys::make<ArpEntry>(*this, a);
  if (!e) return kNoMemory;
  map_[a.ip] = e;
  index_[a.ip] = e;
  ++entries;
  if (a.dynamic && !a.app) {
    evict_.push_back(e);
    e->evictPos_ = std::prev(evict_.end());
    e->evictable_ = true;
  }
  if (e->activate() != kDone) {
    auto it = map_.find(a.ip);
    if (it != map_.end() && it->second == e) remove(it);
    return kFailed;
  }
  if (made) *made = e;
  return kDone;
}

ArpEntry* ArpCache::arp_newEntry(const ArpAddr& a) {
  ArpEntry* e = nullptr;
  return create(a, &e) == kDone ? e : nullptr;
}

const ArpEntry* ArpCache::find(uint32_t ip) const {
  auto it = index_.find(ip);
  return it == index_.end() ? nullptr : it->second;
}

ArpEntry* ArpCache::arp_entry(uint32_t ip) { return const_cast<ArpEntry*>(find(ip)); }

int ArpCache::arp_find(uint32_t addr, ArpAddr& out) const {
  const ArpEntry* e = find(addr);
  if (!e) return 0;
  out = e->addr();
  return 1;
}

int ArpCache::arp_next(uint32_t addr, ArpAddr& out) const {
  auto it = map_.upper_bound(addr);
  if (it == map_.end()) return 0;
  out = it->second->addr();
  return 1;
}

const uint8_t* ArpCache::arp_lookup(uint32_t addr) const {
  const ArpEntry* e = find(addr);
  return e && e->resolved() ? e->mac : nullptr;
}

size_t ArpCache::arp_queued(uint32_t addr) const {
  const ArpEntry* e = find(addr);
  return e ? e->queued() : 0;
}

void ArpCache::arp_setEntry(uint32_t addr, const uint8_t mac[6]) {
  if (ArpEntry* e = arp_entry(addr)) {
    e->update(mac);
    return;
  }
  ArpAddr a;
  a.ip = addr;
  std::memcpy(a.mac, mac, 6);
  arp_newEntry(a);
}

// ---- resolution ----------------------------------------------------------------------------

uint32_t ArpCache::arp_resolve(PduSig* p, uint32_t nextHop, bool app) {
  static const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (ArpEntry* e = arp_entry(nextHop)) {
    if (e->resolved()) {
      if (p && !arp::putDestMac(p, e->mac)) return kNotHere;
      return kDone;
    }
    if (p) e->quePkt(p);
    return kPending;
  }
  if (lif.vdl_locDirBcast(nextHop)) {
    if (p && !arp::putDestMac(p, kBroadcast)) return kNotHere;
    return kDone;
  }
  if (!lif.vdl_locSubnet(nextHop)) return kNotHere;
  ArpAddr a;
  a.ip = nextHop;
  a.app = app;
  ArpEntry* e = arp_newEntry(a);
  if (!e) return kFailed;
  if (p) e->quePkt(p);
  return kPending;
}

// ---- management ----------------------------------------------------------------------------

uint32_t ArpCache::arp_addEntry(const ArpAddr& a) {
  auto it = map_.find(a.ip);
  if (it != map_.end()) {
    if (!it->second->dynamic || it->second->app) return kExists;
    remove(it);
  }
  return create(a, nullptr);
}

uint32_t ArpCache::arp_rmEntry(uint32_t addr) {
  auto it = map_.find(addr);
  if (it == map_.end()) return kNotFound;
  const bool heldStatic = !it->second->dynamic && it->second->app;
  remove(it);
  // The application keeps its address resolved.
  if (heldStatic) arp_resolve(nullptr, addr, true);
  return kDone;
}

void ArpCache::reverify(ArpEntry& e) {
  e.canTmr();
  e.setTmr(nextStagger(), 1);
}

uint32_t ArpCache::arp_flush(uint32_t addr) {
  if (addr != 0) {
    auto it = map_.find(addr);
    if (it == map_.end() || !it->second->dynamic) return 0;
    if (!it->second->app)
      remove(it);
    else if (it->second->resolved())
      reverify(*it->second);
    return 1;
  }
  uint32_t n = 0;
  for (auto it = map_.begin(); it != map_.end();) {
    ArpEntry& e = *it->second;
    if (e.app) {
      if (e.resolved()) {
        reverify(e);
        ++n;
      }
      ++it;
    } else if (e.dynamic) {
      it = remove(it);
      ++n;
    } else {
      ++it;
    }
  }
  return n;
}

uint32_t ArpCache::arp_addAppEntry(uint32_t addr) {
  if (ArpEntry* e = arp_entry(addr)) {
    e->app = true;
    return kDone;
  }
  const uint32_t r = arp_resolve(nullptr, addr, true);
  return r == kPending ? kDone : r;
}

uint32_t ArpCache::arp_delAppEntry(uint32_t addr, bool flush) {
  if (ArpEntry* e = arp_entry(addr)) e->app = false;
  if (flush) arp_flush(addr);
  return kDone;
}

bool ArpCache::arp_isAppEntry(uint32_t addr) const {
  const ArpEntry* e = find(addr);
  return e && e->app;
}

// ---- timers --------------------------------------------------------------------------------

void ArpCache::restartTmrs() {
  for (auto& [ip, e] : map_) {
    if (!e->dynamic) continue;
    if (!e->resolved()) {
      e->setTmr(requestTimeout * 1000, static_cast<uint8_t>(retryCount));
    } else if (agingTimeout) {
      const uint32_t stagger = nextStagger();
      e->setTmr(agingTimeout * 1000 + stagger, 1);
    } else {
      e->canTmr();
    }
  }
}

uint32_t ArpCache::arp_rxTmo(LCM_SIGNAL* sig) {
  constexpr size_t kTmoKey = 20;
  auto it = map_.find(get32(sig, kTmoKey));
  if (it == map_.end()) return 0;
  bool gone = false;
  it->second->rxTmo(sig, gone);
  if (gone) {
    // Found again: its request went out in between.
    auto at = map_.find(get32(sig, kTmoKey));
    if (at != map_.end()) {
      remove(at);
      ++agedOut;
    }
  }
  return 0;
}

// ---- the network processor -----------------------------------------------------------------

bool ArpCache::arp_halIf() const {
  if (!lif.lif_remIf) return false;
  const LayerType t = lif.lowerType();
  return t == LT_ETH || t == LT_LAG || t == LT_VLAN;
}

uint32_t ArpCache::arp_halInit() {
  if (!arp_halIf()) return kNotHere;
  for (auto& [ip, e] : map_) e->halAdd();
  return kDone;
}

uint32_t ArpCache::arp_halPurge() {
  if (!arp_halIf()) return kNotHere;
  for (auto& [ip, e] : map_) e->halRm();
  return kDone;
}
