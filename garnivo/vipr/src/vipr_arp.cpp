// The ARP cache stand-in of an IP interface: resolved entries, the packets
// waiting for an unresolved next hop, and the replies that resolve them.
#include <cstring>

#include "ose/wire.h"
#include "vipr/vipr.h"
#include "vipr/vipr_pdu.h"
#include "vipr/vipr_services.h"

using ose::wire::get32;
using ose::wire::get8;
namespace pdu = vipr::pdu;

namespace {

// Entries held at most: resolution of more next hops fails until some go.
constexpr size_t kMaxUnresolved = 256;

// The destination MAC into the packet's Ethernet header; false when it has none.
bool putDestMac(PduSig* p, const uint8_t mac[6]) {
  const uint32_t off = get8(p, pdu::kLinkOff), end = get32(p, pdu::kEnd);
  if (get8(p, pdu::kLinkLen) != pdu::kEthHdr || off > end || end - off < pdu::kEthHdr) return false;
  std::memcpy(pdu::data(p) + off + pdu::kEthDst, mac, 6);
  return true;
}

}  // namespace

ArpCache::~ArpCache() {
  for (auto& [addr, e] : entries_) drop(e);
}

void ArpCache::drop(Entry& e) {
  for (size_t i = 0; i < e.queued; ++i) ose::free_buf(&e.queue[i]);
  e.queued = 0;
}

uint32_t ArpCache::arp_resolve(PduSig* p, uint32_t nextHop, bool) {
  auto it = entries_.find(nextHop);
  if (it != entries_.end() && it->second.resolved) {
    if (p && !putDestMac(p, it->second.mac)) return 2;
    return 0;
  }
  if (!lif.vdl_locSubnet(nextHop)) return 2;
  if (it == entries_.end()) {
    if (entries_.size() >= kMaxUnresolved) return 2;
    it = entries_.emplace(nextHop, Entry{}).first;
  }
  if (!p) return 1;
  Entry& e = it->second;
  // A packet that expired is answered and freed rather than held.
  if (lif.myVipr.vipr_sendChecks(&lif, p)) return 1;
  if (e.queued == kQueueMax) {
    ++lif.myVipr.swCtrs[vipr::IPC_ARP_TOTAL_QUE_OVERFLOW];
    return 2;
  }
  e.queue[e.queued++] = p;
  ++lif.myVipr.swCtrs[vipr::IPC_ARP_TOTAL_QUE];
  return 1;
}

void ArpCache::arp_setEntry(uint32_t addr, const uint8_t mac[6]) {
  Entry& e = entries_[addr];
  std::memcpy(e.mac, mac, 6);
  e.resolved = true;
  // The queue is emptied before the packets go: sending may come back here.
  PduSig* waiting[kQueueMax];
  const size_t n = e.queued;
  std::memcpy(waiting, e.queue, n * sizeof(PduSig*));
  e.queued = 0;
  for (size_t i = 0; i < n; ++i)
    if (!putDestMac(waiting[i], mac) || !lif.lif_txPdu(waiting[i])) ose::free_buf(&waiting[i]);
}

const uint8_t* ArpCache::arp_lookup(uint32_t addr) const {
  auto it = entries_.find(addr);
  return it != entries_.end() && it->second.resolved ? it->second.mac : nullptr;
}

size_t ArpCache::arp_queued(uint32_t addr) const {
  auto it = entries_.find(addr);
  return it == entries_.end() ? 0 : it->second.queued;
}

void ArpCache::arp_flush(uint32_t addr) {
  if (addr == 0) {
    for (auto& [a, e] : entries_) drop(e);
    entries_.clear();
    return;
  }
  auto it = entries_.find(addr);
  if (it == entries_.end()) return;
  drop(it->second);
  entries_.erase(it);
}

uint32_t ArpCache::arp_addAppEntry(uint32_t addr) {
  auto it = entries_.find(addr);
  if (it == entries_.end()) {
    if (!lif.vdl_locSubnet(addr) || entries_.size() >= kMaxUnresolved) return 2;
    it = entries_.emplace(addr, Entry{}).first;
  }
  it->second.app = true;
  return 0;
}

uint32_t ArpCache::arp_delAppEntry(uint32_t addr, bool flush) {
  auto it = entries_.find(addr);
  if (it == entries_.end()) return 0;
  if (flush) {
    drop(it->second);
    entries_.erase(it);
  } else {
    it->second.app = false;
  }
  return 0;
}

bool ArpCache::arp_isAppEntry(uint32_t addr) const {
  auto it = entries_.find(addr);
  return it != entries_.end() && it->second.app;
}
