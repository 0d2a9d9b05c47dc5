// The ARP cache of an IP interface: its entries by address, the eviction of
// the oldest plain dynamic entry when full, static and application entries,
// flushes, timers and the network processor's copies.
#include <bit>
#include <cstring>
#include <new>

#include "loadmod/dize.h"
#include "ose/wire.h"
#include "vipr/vipr.h"
#include "vipr/vipr_arp.h"
#include "vipr/vipr_events.h"
#include "vipr/vipr_pdu.h"
#include "vipr_arp_priv.h"

using ose::wire::get32;
using ose::wire::get8;
using ose::wire::put32;
namespace pdu = vipr::pdu;

namespace {
// The cache's timer signal: +4 the address of the entry that falls due
// first, +12 and +16 the interface, +20 that address again, +24 its retries.
constexpr size_t kTmoSize = 28, kTmoAddr = 4, kTmoKey = 20, kTmoRetries = 24;
}  // namespace

bool arp::putDestMac(PduSig* p, const uint8_t mac[6]) {
  const uint32_t off = get8(p, pdu::kLinkOff), end = get32(p, pdu::kEnd);
  if (get8(p, pdu::kLinkLen) != pdu::kEthHdr || off > end || end - off < pdu::kEthHdr) return false;
  std::memcpy(pdu::data(p) + off + pdu::kEthDst, mac, 6);
  return true;
}

// ---- the index by address -------------------------------------------------------------------

ArpIndex::~ArpIndex() { sys::free(slots_); }

bool ArpIndex::grow() {
  const uint32_t size = slots_ ? 2 * (mask_ + 1) : 16;
  auto* fresh = static_cast<Slot*>(sys::calloc(size, sizeof(Slot)));
  if (!fresh) return false;
  Slot* old = slots_;
  const uint32_t oldSize = slots_ ? mask_ + 1 : 0;
  slots_ = fresh;
  mask_ = size - 1;
  shift_ = 32 - static_cast<uint32_t>(std::countr_zero(size));
  for (uint32_t i = 0; i < oldSize; ++i) {
    if (!old[i].e) continue;
    uint32_t j = home(old[i].ip);
    while (slots_[j].e) j = (j + 1) & mask_;
    slots_[j] = old[i];
  }
  sys::free(old);
  return true;
}

bool ArpIndex::add(uint32_t ip, ArpEntry* e) {
  if ((!slots_ || 2 * (used_ + 1) > mask_ + 1) && !grow()) return false;
  uint32_t i = home(ip);
  while (slots_[i].e) i = (i + 1) & mask_;
  slots_[i] = {ip, e};
  ++used_;
  return true;
}

void ArpIndex::remove(uint32_t ip) {
  if (!slots_) return;
  uint32_t i = home(ip);
  for (; slots_[i].e; i = (i + 1) & mask_)
    if (slots_[i].ip == ip) break;
  if (!slots_[i].e) return;
  // Later slots of the same run move back into the hole unless their home
  // lies after it, so that no search stops early.
  for (uint32_t j = (i + 1) & mask_; slots_[j].e; j = (j + 1) & mask_) {
    const uint32_t k = home(slots_[j].ip);
    const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
    if (stays) continue;
    slots_[i] = slots_[j];
    i = j;
  }
  slots_[i] = {0, nullptr};
  --used_;
}

// ---- the cache -----------------------------------------------------------------------------

ArpCache::ArpCache(ViprDnlink& l)
    : lif(l),
      requestTimeout(l.myVipr.arpTimeout),
      retryCount(l.myVipr.arpRetries),
      agingTimeout(l.myVipr.arpAging),
      checkForDuplicateMacs(l.myVipr.arpDupMacCheck) {}

ArpCache::~ArpCache() {
  for (auto it = map_.begin(); it != map_.end();) it = remove(it);
  if (tmo_) {
    ose::SIGNAL* sig = ose::cancel_tmo(&tmo_);
    if (sig) ose::free_buf(&sig);
  }
}

uint32_t ArpCache::nextStagger() {
  stagger_ = (stagger_ + 10) % 30000;
  return stagger_;
}

// ---- entries -------------------------------------------------------------------------------

void ArpCache::evictLink(ArpEntry& e) {
  e.older_ = newest_;
  e.newer_ = nullptr;
  (newest_ ? newest_->newer_ : oldest_) = &e;
  newest_ = &e;
  e.evictable_ = true;
}

void ArpCache::evictUnlink(ArpEntry& e) {
  if (!e.evictable_) return;
  (e.older_ ? e.older_->newer_ : oldest_) = e.newer_;
  (e.newer_ ? e.newer_->older_ : newest_) = e.older_;
  e.older_ = e.newer_ = nullptr;
  e.evictable_ = false;
}

ArpCache::Map::iterator ArpCache::remove(Map::iterator it) {
  ArpEntry* e = it->second;
  evictUnlink(*e);
  if (e->prevAddr_) e->prevAddr_->nextAddr_ = e->nextAddr_;
  if (e->nextAddr_) e->nextAddr_->prevAddr_ = e->prevAddr_;
  index_.remove(e->ip);
  it = map_.erase(it);
  --entries;
  sys::destroy(e);
  return it;
}

bool ArpCache::evictOldest() {
  if (!oldest_) return false;
  remove(oldest_->mapPos_);
  return true;
}

uint32_t ArpCache::create(const ArpAddr& a, ArpEntry** made) {
  if (entries >= kMaxEntries && !evictOldest()) return kFailed;
  ArpEntry* e = sys::make<ArpEntry>(*this, a);
  if (!e) return kNoMemory;
  if (!index_.add(a.ip, e)) {
    sys::destroy(e);
    return kNoMemory;
  }
  e->mapPos_ = map_.emplace(a.ip, e).first;
  if (e->mapPos_ != map_.begin()) {
    ArpEntry* below = std::prev(e->mapPos_)->second;
    e->prevAddr_ = below;
    e->nextAddr_ = below->nextAddr_;
    below->nextAddr_ = e;
  } else if (map_.size() > 1) {
    e->nextAddr_ = std::next(e->mapPos_)->second;
  }
  if (e->nextAddr_) e->nextAddr_->prevAddr_ = e;
  ++entries;
  if (a.dynamic && !a.app) evictLink(*e);
  if (e->activate() != kDone) {
    // Found again: activation may have come back into the cache.
    if (find(a.ip) == e) remove(e->mapPos_);
    return kFailed;
  }
  if (made) *made = e;
  return kDone;
}

ArpEntry* ArpCache::arp_newEntry(const ArpAddr& a) {
  ArpEntry* e = nullptr;
  return create(a, &e) == kDone ? e : nullptr;
}

ArpEntry* ArpCache::arp_entry(uint32_t ip) { return const_cast<ArpEntry*>(find(ip)); }

int ArpCache::arp_find(uint32_t addr, ArpAddr& out) const {
  const ArpEntry* e = find(addr);
  if (!e) return 0;
  out = e->addr();
  return 1;
}

int ArpCache::arp_next(uint32_t addr, ArpAddr& out) const {
  // A walk goes on from the entry it returned last: no search for that.
  const ArpEntry* e = find(addr);
  if (e) {
    e = e->nextAddr_;
  } else {
    auto it = map_.upper_bound(addr);
    e = it == map_.end() ? nullptr : it->second;
  }
  if (!e) return 0;
  out = e->addr();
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

bool ArpCache::schedule(ArpEntry& e, uint32_t ms, uint8_t retries) {
  const uint64_t at = ose::get_milliseconds() + ms;
  try {
    if (e.timed_) {
      // Moved, not made again: a refresh allocates nothing.
      auto node = timers_.extract(e.tmrPos_);
      node.key() = at;
      e.tmrPos_ = timers_.insert(std::move(node));
    } else {
      e.tmrPos_ = timers_.emplace(at, &e);
    }
  } catch (const std::bad_alloc&) {
    e.timed_ = false;
    return false;
  }
  e.timed_ = true;
  e.retries_ = retries;
  if (arm()) return true;
  unschedule(e);
  return false;
}

void ArpCache::unschedule(ArpEntry& e) {
  if (!e.timed_) return;
  timers_.erase(e.tmrPos_);
  e.timed_ = false;
  // A time-out left armed for it finds nothing due and arms for the next.
}

bool ArpCache::arm() {
  if (expiring_ || timers_.empty()) return true;
  const auto& [first, e] = *timers_.begin();
  if (tmo_ && tmoAt_ <= first) return true;
  ose::SIGNAL* sig = tmo_ ? ose::cancel_tmo(&tmo_) : nullptr;
  tmo_ = 0;
  tmoSig_ = nullptr;
  if (!sig && !(sig = nalloc(kTmoSize, vipr::kArpTmo))) return false;
  put32(sig, kTmoAddr, e->ip);
  put32(sig, 8, 0);
  put32(sig, vipr::kLcmDest, lif.lif_ifIndex);
  put32(sig, vipr::kLcmSource, lif.lif_ifIndex);
  put32(sig, kTmoKey, e->ip);
  put32(sig, kTmoRetries, e->retries_);
  const uint64_t now = ose::get_milliseconds();
  const ose::SIGNAL* armed = sig;
  tmo_ = ose::request_tmo(static_cast<ose::OSTIME>(first > now ? first - now : 0), &sig);
  if (sig) {  // not taken by the time-out service
    ose::free_buf(&sig);
    tmo_ = 0;
    return false;
  }
  tmoSig_ = armed;
  tmoAt_ = first;
  return true;
}

uint32_t ArpCache::arp_rxTmo(LCM_SIGNAL* sig) {
  // Only the time-out armed now counts: one cancelled or made up is not.
  if (!tmo_ || sig != tmoSig_) return 0;
  tmo_ = 0;
  tmoSig_ = nullptr;
  const uint64_t now = ose::get_milliseconds();
  expiring_ = true;
  while (!timers_.empty() && timers_.begin()->first <= now) {
    ArpEntry* e = timers_.begin()->second;
    const uint8_t retries = e->retries_;
    unschedule(*e);
    bool gone = false;
    e->rxTmo(retries, gone);
    if (gone) {
      remove(e->mapPos_);
      ++agedOut;
    }
  }
  expiring_ = false;
  if (!arm()) {
    // No signal for the next: the entries waiting on it cannot be kept.
    while (!timers_.empty()) {
      ArpEntry* e = timers_.begin()->second;
      unschedule(*e);
      arp::raise(*this, vipr_evt_arp_bad_timer_alloc, ARP_OCTETS(e->ip));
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
