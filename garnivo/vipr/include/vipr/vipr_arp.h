// The ARP cache of an IP interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "layer/lcm.h"
#include "utils/sysalloc.h"
#include "vipr/vipr_pdu.h"

class ViprDnlink;

// The ARP cache of one interface, as far as packets need it until ARP
// itself comes: entries a test or an ARP reply gives, a short queue per
// unresolved next hop, nothing sent on the wire. Queued packets are owned
// here until they go or the entry is flushed.
class ArpCache {
 public:
  explicit ArpCache(ViprDnlink& l) : lif(l) {}
  ~ArpCache();
  ArpCache(const ArpCache&) = delete;
  ArpCache& operator=(const ArpCache&) = delete;

  // Resolves nextHop for the packet, whose Ethernet header is in place: 0
  // resolved (its destination MAC written), 1 queued or, its TTL run out,
  // answered and freed (the packet is taken),
  // 2 failed (not in a subnet of the interface, or the queue is full; the
  // packet stays the caller's). Without a packet it only marks the entry
  // wanted: 1, or 0 when resolved.
  uint32_t arp_resolve(PduSig* p, uint32_t nextHop, bool);
  // A resolved entry; the packets waiting for it go out.
  void arp_setEntry(uint32_t addr, const uint8_t mac[6]);
  // The entry's MAC; none while unresolved.
  const uint8_t* arp_lookup(uint32_t addr) const;
  size_t arp_queued(uint32_t addr) const;
  // Removes the entry of addr with its waiting packets; 0 every entry.
  void arp_flush(uint32_t addr);
  // Re-adds the resolved entries to the hardware / removes them from it.
  void arp_halInit() {}
  void arp_halPurge() {}
  // An entry's timer; its result.
  uint32_t arp_rxTmo(LCM_SIGNAL*) { return 0; }
  // Marks the entry of addr as an application's, never aged, and starts
  // resolving it when it is not cached: 0; 2 addr is in no subnet of the
  // interface or the cache is full.
  uint32_t arp_addAppEntry(uint32_t addr);
  // Clears the mark; with flush the entry leaves the cache, else it ages as
  // any other. 0.
  uint32_t arp_delAppEntry(uint32_t addr, bool flush);
  // Whether the entry of addr is there and marked as an application's.
  bool arp_isAppEntry(uint32_t addr) const;

  // ---- packet receive, reply, request and gratuitous sending (engineer B's; vipr_arp_pkt.cpp) ----
  // Takes a received ARP packet (always consumed, 1): one too short for the
  // ARP fields, malformed or of an unknown operation is counted in
  // inDiscards and freed; a request is learned from and, when the interface
  // answers for its target and the sender passes the checks, turned into the
  // reply in place and sent; a reply updates or makes its sender's entry.
  uint32_t arp_rxPdu(PduSig* p);
  // A request or a reply whose ARP fields rxPdu checked; takes the packet.
  void arp_rxRqst(PduSig* p);
  void arp_rxRply(PduSig* p);
  // Updates or makes the dynamic entry of a sender that passes the checks.
  void arp_learn(PduSig* p, const uint8_t* mac, uint32_t ip);
  // Results of the sends.
  static constexpr uint32_t kArpSent = 0, kArpNoSource = 2, kArpNoPacket = 4, kArpNotSent = 6;
  // A broadcast request for target from the interface address of its
  // subnet (else the first), with the interface's MAC: an entry's request.
  uint32_t arp_sendRqst(uint32_t target);
  // A gratuitous request announcing addr at mac, asked of the interface's
  // first address; nothing when the interface has none. 0.
  uint32_t arp_sendGratuitous(uint32_t addr, const uint8_t mac[6]);
  struct Gratuitous {
    uint32_t addr = 0;
    uint8_t mac[6] = {};
    bool sent = false;
  };
  // The announcements made, the latest kGratuitousKept of them.
  static constexpr size_t kGratuitousKept = 32;
  Gratuitous gratuitous[kGratuitousKept] = {};
  uint64_t gratuitousCount = 0;
  // The packet side's counts.
  uint32_t inTotal = 0, inRequests = 0, inReplies = 0, inDiscards = 0, inLearned = 0, outRequests = 0;
  // ---- end of B's block ----

  static constexpr size_t kQueueMax = 4;  // packets waiting for one next hop
  ViprDnlink& lif;

 private:
  struct Entry {
    uint8_t mac[6] = {};
    bool resolved = false;
    PduSig* queue[kQueueMax] = {};
    size_t queued = 0;
    bool app = false;  // an application's entry
  };
  void drop(Entry& e);
  std::map<uint32_t, Entry, std::less<uint32_t>, sys::StdAllocator<std::pair<const uint32_t, Entry>>> entries_;
};
