// The ARP cache stand-in of an IP interface: resolved entries, the packets
// waiting for an unresolved next hop, and the replies that resolve them.
#include <cstring>

#include "ose/wire.h"
#include "vipr/vipr.h"
#include "vipr/vipr_pdu.h"
#include "vipr/vipr_services.h"

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::get8;
namespace pdu = vipr::pdu;

namespace {

// An ARP packet for IPv4 over Ethernet: hardware type, protocol type, their
// lengths, the operation, sender MAC and address, target MAC and address.
constexpr size_t kArpSize = 28, kArpOp = 6, kArpSenderMac = 8, kArpSenderIp = 14, kArpTargetMac = 18,
                 kArpTargetIp = 24;
constexpr uint16_t kArpReply = 2;
// Entries held at most: resolution of more next hops fails until some go.
constexpr size_t kMaxUnresolved = 256;

bool wellFormed(const uint8_t* a) {
  return get16(a, 0) == 1 && get16(a, 2) == pdu::kEthIp && a[4] == 6 && a[5] == 4;
}
bool stationMac(const uint8_t* mac) {
  static const uint8_t zero[6] = {};
  return !(mac[0] & 1) && std::memcmp(mac, zero, 6) != 0;
}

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

uint32_t ArpCache::arp_rxPdu(PduSig* p) {
  const uint32_t net = get8(p, pdu::kNet), end = get32(p, pdu::kEnd), size = ose::sigsize(&p);
  if (size >= pdu::kData && end <= size - pdu::kData && net <= end && end - net >= kArpSize) {
    const uint8_t* a = pdu::data(p) + net;
    const uint32_t sender = get32(a, kArpSenderIp);
    // Only a next hop being resolved or already known is taken: an unasked
    // reply adds nothing to the cache.
    if (wellFormed(a) && get16(a, kArpOp) == kArpReply && stationMac(a + kArpSenderMac) && entries_.count(sender))
      arp_setEntry(sender, a + kArpSenderMac);
  }
  ose::free_buf(&p);
  return 1;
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

// ---- gratuitous ARP ------------------------------------------------------------------------

void ArpCache::arp_sendGratuitous(uint32_t addr, const uint8_t mac[6]) {
  static const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  constexpr uint16_t kEthArp = 0x0806, kArpRequest = 1;
  Gratuitous& g = gratuitous[gratuitousCount++ % kGratuitousKept];
  g = Gratuitous{};
  g.addr = addr;
  std::memcpy(g.mac, mac, 6);
  PduSig* p = lif.lif_allocPdu(kArpSize, pdu::kEthHdr);
  if (!p) return;
  uint8_t* f = pdu::data(p);
  std::memcpy(f + pdu::kEthDst, kBroadcast, 6);
  std::memcpy(f + pdu::kEthSrc, mac, 6);
  ose::wire::put16(f, pdu::kEthType, kEthArp);
  uint8_t* a = f + pdu::kEthHdr;
  ose::wire::put16(a, 0, 1);
  ose::wire::put16(a, 2, pdu::kEthIp);
  a[4] = 6;
  a[5] = 4;
  ose::wire::put16(a, kArpOp, kArpRequest);
  std::memcpy(a + kArpSenderMac, mac, 6);
  ose::wire::put32(a, kArpSenderIp, addr);
  std::memset(a + kArpTargetMac, 0, 6);
  ose::wire::put32(a, kArpTargetIp, addr);
  ose::wire::put8(p, pdu::kLinkOff, 0);
  ose::wire::put8(p, pdu::kLinkLen, pdu::kEthHdr);
  ose::wire::put32(p, pdu::kFlags, pdu::kArpFrame);
  g.sent = lif.lif_txPdu(p);
  if (!g.sent) ose::free_buf(&p);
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
