// The ARP cache of an IP interface: its entries by address, the packets
// waiting for a next hop being resolved, the entries' request, aging and
// refresh timers, the network processor's copies and the statistics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>

#include "layer/lcm.h"
#include "ose/ose.h"
#include "utils/sysalloc.h"
#include "vipr/vipr_pdu.h"

class ViprDnlink;
class ArpCache;
class ArpEntry;

// A cache's entries in address order, for the management walk.
using ArpMap = std::map<uint32_t, ArpEntry*, std::less<uint32_t>, sys::StdAllocator<std::pair<const uint32_t, ArpEntry*>>>;
// A cache's entry timers by expiry (ms of the clock), in the order they were set.
using ArpTimers =
    std::multimap<uint64_t, ArpEntry*, std::less<uint64_t>, sys::StdAllocator<std::pair<const uint64_t, ArpEntry*>>>;

// A cache's entries by address: open addressing over a power-of-two table
// that doubles before it is half full, so that a resolve is one multiply
// and a short probe, whatever the cache holds.
class ArpIndex {
 public:
  ArpIndex() = default;
  ~ArpIndex();
  ArpIndex(const ArpIndex&) = delete;
  ArpIndex& operator=(const ArpIndex&) = delete;

  ArpEntry* find(uint32_t ip) const {
    if (!slots_) return nullptr;
    for (uint32_t i = home(ip);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (!s.e || s.ip == ip) return s.e;
    }
  }
  // Adds an address not yet there: false when the table could not grow.
  bool add(uint32_t ip, ArpEntry* e);
  void remove(uint32_t ip);

 private:
  struct Slot {
    uint32_t ip;
    ArpEntry* e;  // none: free
  };
  // Fibonacci hashing: the product's top bits, which spread neighbouring
  // addresses (a subnet's hosts) evenly over the table.
  uint32_t home(uint32_t ip) const { return (ip * 0x9E3779B1u) >> shift_; }
  bool grow();
  Slot* slots_ = nullptr;
  uint32_t mask_ = 0;   // slots less one
  uint32_t shift_ = 0;  // 32 less the bits of a slot number
  uint32_t used_ = 0;
};

// An entry's identity as it is handed in and out; a MAC of zeros: unresolved.
struct ArpAddr {
  uint32_t ip = 0;
  bool dynamic = true;  // timed: resolved by ARP and aged; false static
  bool app = false;     // an application holds it
  uint8_t mac[6] = {};
};

// One next hop of a cache. Plain dynamic entries are aged and evicted;
// application entries refresh and fall back to unresolved; static entries
// keep no timer. It owns its waiting packets and its one timer, which its
// cache runs.
class ArpEntry {
 public:
  static constexpr size_t kQueueMax = 8;  // packets waiting for one next hop

  ArpEntry(ArpCache& c, uint32_t ip, bool dynamic, bool app);
  ArpEntry(ArpCache& c, uint32_t ip, const uint8_t* mac, bool dynamic, bool app);
  ArpEntry(ArpCache& c, const ArpAddr& a);
  // Cancels the timer, frees the waiting packets and takes the entry out of
  // the network processor.
  ~ArpEntry();
  ArpEntry(const ArpEntry&) = delete;
  ArpEntry& operator=(const ArpEntry&) = delete;

  // Offers the entry to the network processor, then asks for an unresolved
  // one or starts a resolved one's aging: 0, 4 no timer.
  uint32_t activate();
  // A request or reply from the address with that MAC: aging restarts; a
  // new MAC is programmed and the waiting packets go, whatever the network
  // processor answered. A static entry is left alone.
  void update(const uint8_t* mac);
  // Holds the packet (taken either way): false when it was dropped (its TTL
  // ran out, or the router's queues are full).
  bool quePkt(PduSig* p);
  // Sends the waiting packets to the entry's MAC; the number sent.
  size_t sendPkts();
  // Frees the waiting packets; their number.
  size_t flushPkts();
  // (Re-)arms the entry's one timer: false when the cache could not keep it.
  bool setTmr(uint32_t ms, uint8_t retries);
  void canTmr();
  // The entry's timer expired with `retries` left: asks again, falls back
  // to unresolved, or sets `remove` when the entry is to go.
  void rxTmo(uint8_t retries, bool& remove);
  // Into / out of the network processor: 0, 2 not there.
  uint32_t halAdd();
  uint32_t halRm();
  // 0 when mac is the entry's.
  int cmp(const uint8_t* mac) const;
  bool resolved() const {
    static constexpr uint8_t zero[6] = {};
    return std::memcmp(mac, zero, 6) != 0;
  }
  ArpAddr addr() const {
    ArpAddr a;
    a.ip = ip;
    a.dynamic = dynamic;
    a.app = app;
    std::memcpy(a.mac, mac, 6);
    return a;
  }
  bool armed() const { return timed_; }
  size_t queued() const { return count_; }

  ArpCache& owner;
  uint32_t ip;
  bool dynamic, app;
  uint8_t mac[6] = {};

 private:
  friend class ArpCache;
  PduSig* pop();
  bool timed_ = false;  // its timer runs: at tmrPos_, with retries_ left
  uint8_t retries_ = 0;
  ArpTimers::iterator tmrPos_;
  PduSig* queue_[kQueueMax] = {};
  size_t head_ = 0, count_ = 0;
  bool programmed_ = false;  // the network processor holds it
  bool evictable_ = false;   // on the cache's eviction list
  ArpEntry* older_ = nullptr;  // its neighbours on that list
  ArpEntry* newer_ = nullptr;
  ArpMap::iterator mapPos_;  // its place in the cache's walk
  ArpEntry* nextAddr_ = nullptr;  // the entry of the next address up, the walk's next step
  ArpEntry* prevAddr_ = nullptr;
};

// The ARP cache of one interface. Results: 0 done, 1 pending, 2 not
// possible on this interface, 3 already there, 4 no memory or timer, 5 not
// found, 6 failed.
class ArpCache {
 public:
  static constexpr size_t kMaxEntries = 3000;
  static constexpr size_t kQueueMax = ArpEntry::kQueueMax;
  static constexpr uint64_t kRouterQueueMax = 16;  // waiting packets of all caches of a router
  static constexpr uint32_t kDone = 0, kPending = 1, kNotHere = 2, kExists = 3, kNoMemory = 4, kNotFound = 5,
                            kFailed = 6;

  explicit ArpCache(ViprDnlink& l);
  ~ArpCache();
  ArpCache(const ArpCache&) = delete;
  ArpCache& operator=(const ArpCache&) = delete;

  // Resolves nextHop for the packet, whose Ethernet header is in place: 0
  // resolved (its destination MAC written; a directed broadcast gets the
  // broadcast MAC and no entry), 1 pending (the packet is taken: queued, or
  // dropped by the queue limits or its TTL); 2 outside the interface's
  // subnets, 6 no entry could be made (the packet stays the caller's).
  // Without a packet it only starts resolving; `app` marks a new entry.
  uint32_t arp_resolve(PduSig* p, uint32_t nextHop, bool app);
  // The entry of addr: 1 and its identity, or 0.
  int arp_find(uint32_t addr, ArpAddr& out) const;
  // The entry of the smallest address above addr: 1 and its identity, or 0.
  int arp_next(uint32_t addr, ArpAddr& out) const;
  // A static (or dynamic) entry from management: 0, 3 a static or
  // application entry is there, 4, 6. A plain dynamic one is replaced.
  uint32_t arp_addEntry(const ArpAddr& a);
  // 0, or 5 no entry; a static entry an application held leaves it a
  // dynamic one, resolving at once.
  uint32_t arp_rmEntry(uint32_t addr);
  // Removes the plain dynamic entries of addr (0 every address) and
  // re-verifies the resolved application entries; static ones stay. The
  // number of entries flushed or re-verified.
  uint32_t arp_flush(uint32_t addr);
  // Marks the entry of addr as an application's, resolving it when there is
  // none: 0, else the result of the resolution.
  uint32_t arp_addAppEntry(uint32_t addr);
  // Clears the mark; with flush the entry goes unless it is static. 0.
  uint32_t arp_delAppEntry(uint32_t addr, bool flush);
  bool arp_isAppEntry(uint32_t addr) const;
  // Whether the interface's entries are programmed into the network
  // processor (stacked on a port, a LAG or a VLAN).
  bool arp_halIf() const;
  // Offers every entry to the network processor / takes them all out of
  // it; the entries stay. 0, or 2 when the interface has none.
  uint32_t arp_halInit();
  uint32_t arp_halPurge();
  // The settings changed: every dynamic entry's timer starts anew.
  void restartTmrs();
  // The cache's timer signal (0xF06), which stays the caller's: the
  // entries whose timers are due are handled, earliest first. 0.
  uint32_t arp_rxTmo(LCM_SIGNAL* sig);

  // The entry of ip, or none.
  ArpEntry* arp_entry(uint32_t ip);
  // A new entry, room made by evicting the oldest plain dynamic one when the
  // cache is full, activated and counted; none when refused.
  ArpEntry* arp_newEntry(const ArpAddr& a);
  // A resolved dynamic entry of addr: the existing one updated, else made.
  void arp_setEntry(uint32_t addr, const uint8_t mac[6]);
  // The entry's MAC; none while unresolved.
  const uint8_t* arp_lookup(uint32_t addr) const;
  size_t arp_queued(uint32_t addr) const;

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

  ViprDnlink& lif;
  // The cache's statistics beside the packet side's.
  uint32_t entries = 0, agedOut = 0, queOverflow = 0;
  // Copies of the router's settings.
  uint32_t requestTimeout = 2, retryCount = 2, agingTimeout = 300;
  bool checkForDuplicateMacs = true;

  // The next aging timer's spread: +10 ms each time, within 30 s.
  uint32_t nextStagger();

 private:
  friend class ArpEntry;
  using Map = ArpMap;
  // Makes, counts and activates an entry: 0, 4 or 6.
  uint32_t create(const ArpAddr& a, ArpEntry** made);
  // Unlinks, removes and destroys the entry.
  Map::iterator remove(Map::iterator it);
  // The oldest plain dynamic entry goes: false when there is none.
  bool evictOldest();
  // Onto the end of / off the eviction list.
  void evictLink(ArpEntry& e);
  void evictUnlink(ArpEntry& e);
  // Re-verifies a resolved entry soon.
  void reverify(ArpEntry& e);
  // The entry of an address, by hash: resolution does not walk the map.
  ArpEntry* find(uint32_t ip) const { return index_.find(ip); }
  // The entries' timers, kept here so that a cache of any size holds one
  // time-out of the operating system (for the earliest), not one signal of
  // the router's pool per entry: false when it could not be kept.
  bool schedule(ArpEntry& e, uint32_t ms, uint8_t retries);
  void unschedule(ArpEntry& e);
  // The time-out for the earliest timer, unless one as early is armed.
  bool arm();
  ArpTimers timers_;
  ose::OSADDRESS tmo_ = 0;         // the armed time-out; 0 none
  const void* tmoSig_ = nullptr;   // its signal, to know it when it comes back
  uint64_t tmoAt_ = 0;             // when it expires
  bool expiring_ = false;          // in arp_rxTmo: it arms once at the end
  uint32_t stagger_ = 0;
  Map map_;  // by address, for the walk
  ArpIndex index_;
  // The plain dynamic entries, oldest first, linked through the entries.
  ArpEntry* oldest_ = nullptr;
  ArpEntry* newest_ = nullptr;
};
