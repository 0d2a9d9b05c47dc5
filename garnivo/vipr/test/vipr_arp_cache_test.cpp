// The ARP cache of an IP interface on the virtual clock: its limits and
// eviction, the queues of a next hop and of the router, the request, aging
// and refresh timers, the directed broadcast, static and application
// entries, flushes and the network processor's copies.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "hal/halapi.h"
#include "ose/wire.h"
#include "vipr/vipr.h"
#include "vipr/vipr_arp.h"
#include "vipr/vipr_pdu.h"
#include "vipr/vipr_rttbl.h"
#include "vipr_board.h"

namespace {

using viprtest::ip4;
using viprtest::ViprBoard;
using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;
namespace pdu = vipr::pdu;

// 10.1.0.1/20: room for more than a full cache of hosts.
constexpr uint32_t kOwn = ip4(10, 1, 0, 1), kMask = 0xFFFFF000, kBcast = ip4(10, 1, 15, 255);
constexpr uint32_t kHost = ip4(10, 1, 0, 2), kHost2 = ip4(10, 1, 0, 3), kHost3 = ip4(10, 1, 0, 4);
constexpr Mac kHostMac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, kOtherMac{0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
constexpr uint16_t kEthIp = 0x0800, kEthArp = 0x0806;
constexpr ose::SIGSELECT kAddArp = 0x114A, kRmArp = 0x114C;

constexpr uint32_t host(uint32_t n) { return ip4(10, 1, 0, 2) + n; }

// An interface that keeps what it sends, with the virtual time it left.
struct SentLink : ViprDnlink {
  SentLink(Vipr& r, unsigned short id) : ViprDnlink(r, id) {}
  bool lif_txPdu(PduSig* p) override {
    const uint32_t off = ose::wire::get8(p, pdu::kLinkOff), end = ose::wire::get32(p, pdu::kEnd);
    sent.push_back({ose::get_milliseconds(), Bytes(pdu::data(p) + off, pdu::data(p) + end)});
    ose::free_buf(&p);
    return true;
  }
  struct Frame {
    uint64_t at;
    Bytes bytes;
    uint16_t type() const { return ose::wire::get16(bytes.data(), 12); }
    uint32_t arpTarget() const { return ose::wire::get32(bytes.data(), 14 + 24); }
  };
  std::vector<Frame> sent;
  std::vector<Frame> of(uint16_t type) const {
    std::vector<Frame> out;
    for (const Frame& f : sent)
      if (f.type() == type) out.push_back(f);
    return out;
  }
};

struct CacheRouter : Vipr {
  CacheRouter() : Vipr(0, 5) {}
  LayerIf* l_newIf(LayerIfId id) override { return sys::make<SentLink>(*this, lifid_num(id)); }
  void l_handleHalDied() override { ++halDeaths; }
  uint32_t halDeaths = 0;
};

// A router with two interfaces up in a test layer's process, each with its
// cache, on VLANs 10 and 20 unless told otherwise; its timers are handed to
// the router as its process would.
struct CacheJob {
  CacheRouter router;
  SentLink* lif[2] = {};

  explicit CacheJob(LayerIfIndex lower = ViprBoard::vlanIndex(10)) {
    const LayerIfIndex lowers[2] = {lower, ViprBoard::vlanIndex(20)};
    for (unsigned i = 0; i < 2; ++i) {
      lif[i] = static_cast<SentLink*>(router.l_addIf(lifid_make(LIF_DNLINK, static_cast<uint16_t>(i + 1))));
      lif[i]->lif_remIf = lowers[i];
      lif[i]->lif_state = LS_UP;
      lif[i]->lif_remState = LS_UP;
      lif[i]->lif_connFlags |= LIF_ETHER_PEER;
      IpIfAddr rec;
      rec.address = i == 0 ? kOwn : ip4(10, 2, 0, 1);
      rec.mask = kMask;
      lif[i]->vdl_addIfAddr(rec, false, false);
    }
  }
  ArpCache& cache(unsigned i = 0) { return *lif[i]->arpCache; }
  // The board's agent programs the network processor.
  void useAgent(tboard::Board& b, bool watch = false) {
    router.halPid = b.hal.pid();
    router.halInited = true;
    for (SentLink* l : lif) l->vdl_halIfIndex = l->lif_remIf;
    if (watch) {
      ose::SIGNAL* note = ose::alloc(20, lcm::kHalDetach);
      router.halAttach = ose::attach(&note, router.halPid);
    }
  }
  // Runs the clock for ms, the router taking its ARP timers.
  void runFor(uint64_t ms) {
    static const ose::SIGSELECT sel[] = {1, vipr::kArpTmo};
    const uint64_t until = ose::get_milliseconds() + ms;
    for (uint64_t now = ose::get_milliseconds(); now < until; now = ose::get_milliseconds()) {
      ose::SIGNAL* s = ose::receive_w_tmo(static_cast<ose::OSTIME>(until - now), sel);
      if (!s) break;
      if (!router.vipr_arpTmo(s)) ose::free_buf(&s);
    }
  }
  // Hands the router the ARP timers already due, which a run that ends at
  // their time leaves for the process's next receive.
  void takeDue() {
    static const ose::SIGSELECT sel[] = {1, vipr::kArpTmo};
    while (ose::SIGNAL* s = ose::receive_w_tmo(0, sel))
      if (!router.vipr_arpTmo(s)) ose::free_buf(&s);
  }
  // Runs the clock until the entry of ip is gone: the time it took, or 0
  // when it is still there after maxMs.
  uint64_t goneAfter(uint32_t ip, uint64_t maxMs, unsigned i = 0) {
    const uint64_t start = ose::get_milliseconds();
    static const ose::SIGSELECT sel[] = {1, vipr::kArpTmo};
    ArpAddr a;
    while (cache(i).arp_find(ip, a)) {
      const uint64_t now = ose::get_milliseconds();
      if (now - start >= maxMs) return 0;
      ose::SIGNAL* s = ose::receive_w_tmo(static_cast<ose::OSTIME>(maxMs - (now - start)), sel);
      if (!s) return 0;
      if (!router.vipr_arpTmo(s)) ose::free_buf(&s);
    }
    return ose::get_milliseconds() - start;
  }
  // An IPv4 packet to `to` behind its Ethernet header, TTL and IP id given.
  PduSig* packet(uint32_t to, uint8_t ttl = 64, uint16_t id = 0) {
    Bytes ip(28, 0);
    ip[0] = 0x45;
    ose::wire::put16(ip.data(), 2, static_cast<uint16_t>(ip.size()));
    ose::wire::put16(ip.data(), 4, id);
    ip[8] = ttl;
    ip[9] = 17;
    ose::wire::put32(ip.data(), 12, ip4(10, 2, 0, 9));
    ose::wire::put32(ip.data(), 16, to);
    ose::wire::put16(ip.data(), 10, Vipr::vipr_cksum(ip.data(), 10));
    PduSig* p = router.l_allocPdu(static_cast<uint16_t>(14 + ip.size()), 0);
    uint8_t* d = pdu::data(p);
    std::memset(d, 0, 14);
    ose::wire::put16(d, 12, kEthIp);
    std::memcpy(d + 14, ip.data(), ip.size());
    ose::wire::put8(p, pdu::kLinkOff, 0);
    ose::wire::put8(p, pdu::kLinkLen, 14);
    ose::wire::put8(p, pdu::kNet, 14);
    ose::wire::put32(p, pdu::kFlags, pdu::kIpFrame);
    return p;
  }
  static ArpAddr staticEntry(uint32_t ip, const Mac& mac = kHostMac) {
    ArpAddr a;
    a.ip = ip;
    a.dynamic = false;
    std::memcpy(a.mac, mac.data(), 6);
    return a;
  }
  ArpAddr find(uint32_t ip, unsigned i = 0) {
    ArpAddr a;
    EXPECT_EQ(cache(i).arp_find(ip, a), 1) << std::hex << ip;
    return a;
  }
  bool has(uint32_t ip, unsigned i = 0) {
    ArpAddr a;
    return cache(i).arp_find(ip, a) == 1;
  }
};

// Runs the test's body in the process of a test IP layer on the virtual clock.
void inJob(const std::function<void(tboard::Board&)>& body) {
  tboard::Board b(viprtest::kHardware);
  ose::PROCESS host = b.start("tbip", 4);
  ASSERT_NE(host, 0u);
  ASSERT_TRUE(b.run_in(host, [&](tboard::BoardLayer&) { body(b); }));
}

uint16_t ipId(const SentLink::Frame& f) { return ose::wire::get16(f.bytes.data(), 14 + 4); }

// A full cache makes room by evicting its oldest plain dynamic entry; with
// only static or application entries there is none to evict.
TEST(ViprArpCache, AFullCacheEvictsItsOldestPlainDynamicEntryOrRefusesANewOne) {
  enum Fill { Dynamic, Static, App, DynamicThenApp };
  struct Case {
    const char* what;
    Fill fill;
    bool staticAdd;  // the new entry comes from management
    uint32_t result;
    bool oldestGone;
  } cases[] = {
      {"dynamic entries, a packet's next hop", Dynamic, false, ArpCache::kPending, true},
      {"dynamic entries, a static entry", Dynamic, true, ArpCache::kDone, true},
      {"static entries, a packet's next hop", Static, false, ArpCache::kFailed, false},
      {"static entries, a static entry", Static, true, ArpCache::kFailed, false},
      {"application entries, a packet's next hop", App, false, ArpCache::kFailed, false},
      {"dynamic entries an application took over", DynamicThenApp, false, ArpCache::kPending, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    inJob([&](tboard::Board&) {
      CacheJob j;
      ArpCache& a = j.cache();
      // Resolved entries that do not age hold no timer signal: the test
      // process's pool holds a full cache of them.
      a.agingTimeout = 0;
      for (uint32_t n = 0; n < ArpCache::kMaxEntries; ++n) {
        const uint32_t ip = host(n);
        if (c.fill == Static) {
          ASSERT_EQ(a.arp_addEntry(CacheJob::staticEntry(ip)), ArpCache::kDone) << n;
          continue;
        }
        if (c.fill == App) {
          ASSERT_EQ(a.arp_addAppEntry(ip), ArpCache::kDone) << n;
        }
        a.arp_setEntry(ip, kHostMac.data());
        if (c.fill == DynamicThenApp) a.arp_addAppEntry(ip);
      }
      ASSERT_EQ(a.entries, ArpCache::kMaxEntries);
      const uint32_t fresh = host(ArpCache::kMaxEntries);
      if (c.staticAdd) {
        EXPECT_EQ(a.arp_addEntry(CacheJob::staticEntry(fresh)), c.result);
      } else {
        PduSig* p = j.packet(fresh);
        const uint32_t r = a.arp_resolve(p, fresh, false);
        EXPECT_EQ(r, c.result);
        if (r == ArpCache::kFailed) ose::free_buf(&p);
      }
      EXPECT_EQ(a.entries, ArpCache::kMaxEntries);
      EXPECT_EQ(j.has(host(0)), !c.oldestGone);
      EXPECT_EQ(j.has(host(1)), true);
      EXPECT_EQ(j.has(fresh), c.oldestGone);
    });
  }
}

// Eight packets wait for a next hop, the ninth in place of the first; the
// router holds sixteen over all its interfaces and drops the seventeenth.
TEST(ViprArpCache, QueuesHoldEightPacketsPerNextHopAndSixteenPerRouter) {
  inJob([](tboard::Board&) {
    CacheJob j;
    for (uint16_t id = 1; id <= 9; ++id) EXPECT_EQ(j.cache(0).arp_resolve(j.packet(kHost, 64, id), kHost, false), 1u);
    EXPECT_EQ(j.cache(0).arp_queued(kHost), 8u);
    EXPECT_EQ(j.cache(0).queOverflow, 1u);
    EXPECT_EQ(j.router.arpQueued, 8u);
    // The other interface's next hop fills the router's budget.
    const uint32_t far = ip4(10, 2, 0, 2);
    for (uint16_t id = 1; id <= 8; ++id) EXPECT_EQ(j.cache(1).arp_resolve(j.packet(far, 64, id), far, false), 1u);
    EXPECT_EQ(j.router.arpQueued, 16u);
    EXPECT_EQ(j.cache(0).arp_resolve(j.packet(kHost2, 64, 77), kHost2, false), 1u);
    EXPECT_EQ(j.cache(0).arp_queued(kHost2), 0u) << "the seventeenth is dropped";
    EXPECT_EQ(j.cache(1).queOverflow, 0u);
    EXPECT_EQ(j.router.arpQueued, 16u);
    // Resolved, the first next hop sends the second to the ninth, oldest first.
    j.cache(0).arp_setEntry(kHost, kHostMac.data());
    std::vector<uint16_t> ids;
    for (const auto& f : j.lif[0]->of(kEthIp)) ids.push_back(ipId(f));
    EXPECT_EQ(ids, (std::vector<uint16_t>{2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(j.router.arpQueued, 8u);
    // Flushed, the other's packets give their room back.
    j.cache(1).arp_flush(0);
    EXPECT_EQ(j.router.arpQueued, 0u);
  });
}

// An unanswered next hop is asked retryCount + 1 times, requestTimeout
// apart, and deleted one requestTimeout after the last request.
TEST(ViprArpCache, AnUnansweredEntryIsAskedAgainAndDeletedAsTheSettingsSay) {
  struct Case {
    const char* what;
    uint32_t retries, timeout;
    bool app;
    std::vector<uint64_t> asked;  // ms after the first packet
    uint64_t deleted;
  } cases[] = {
      {"retryCount 2, requestTimeout 2", 2, 2, false, {0, 2000, 4000}, 6000},
      {"retryCount 0", 0, 2, false, {0}, 2000},
      {"retryCount 0, an application's entry", 0, 2, true, {0}, 2000},
      {"retryCount 1, requestTimeout 5", 1, 5, false, {0, 5000}, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    inJob([&](tboard::Board&) {
      CacheJob j;
      ArpCache& a = j.cache();
      a.retryCount = c.retries;
      a.requestTimeout = c.timeout;
      const uint64_t t0 = ose::get_milliseconds();
      ASSERT_EQ(a.arp_resolve(nullptr, kHost, c.app), 1u);
      EXPECT_EQ(j.goneAfter(kHost, 60000), c.deleted);
      std::vector<uint64_t> asked;
      for (const auto& f : j.lif[0]->of(kEthArp)) {
        EXPECT_EQ(f.arpTarget(), kHost);
        asked.push_back(f.at - t0);
      }
      EXPECT_EQ(asked, c.asked);
      EXPECT_EQ(a.agedOut, 1u);
      EXPECT_EQ(a.entries, 0u);
    });
  }
}

// A resolved entry is asked once more when its aging time ends and goes
// when no answer comes; with agingTimeout 0 it keeps no timer at all. A
// reply with the MAC the entry has restarts its aging, and neither sends
// nor programs anything.
TEST(ViprArpCache, AResolvedEntryAgesUnlessAgingIsOff) {
  inJob([](tboard::Board&) {
    CacheJob j;
    ArpCache& a = j.cache();
    a.agingTimeout = 10;
    const uint64_t t0 = ose::get_milliseconds();
    a.arp_setEntry(kHost, kHostMac.data());
    // The aging time, spread by the first 10 ms stagger, then requestTimeout.
    EXPECT_EQ(j.goneAfter(kHost, 20000), 10010u + 2000u);
    auto asked = j.lif[0]->of(kEthArp);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].at - t0, 10010u);
    EXPECT_EQ(a.agedOut, 1u);
  });
  inJob([](tboard::Board&) {
    CacheJob j;
    ArpCache& a = j.cache();
    a.agingTimeout = 0;
    a.arp_setEntry(kHost, kHostMac.data());
    EXPECT_FALSE(a.arp_entry(kHost)->armed());
    // Aging switched off while a timer runs stops it at once.
    a.agingTimeout = 10;
    a.arp_setEntry(kHost2, kHostMac.data());
    ASSERT_TRUE(a.arp_entry(kHost2)->armed());
    a.agingTimeout = 0;
    a.restartTmrs();
    EXPECT_FALSE(a.arp_entry(kHost2)->armed());
    j.runFor(20000);
    EXPECT_TRUE(j.has(kHost));
    EXPECT_TRUE(j.has(kHost2));
    EXPECT_TRUE(j.lif[0]->of(kEthArp).empty());
    EXPECT_EQ(a.agedOut, 0u);
  });
}

TEST(ViprArpCache, AReplyWithTheSameMacOnlyRestartsAging) {
  inJob([](tboard::Board& b) {
    CacheJob j;
    j.useAgent(b);
    ArpCache& a = j.cache();
    a.agingTimeout = 10;
    const uint64_t t0 = ose::get_milliseconds();
    a.arp_setEntry(kHost, kHostMac.data());
    EXPECT_EQ(b.hal.count(kAddArp), 1u);
    j.runFor(5000);
    a.arp_entry(kHost)->update(kHostMac.data());
    EXPECT_EQ(b.hal.count(kAddArp), 1u);
    EXPECT_TRUE(j.lif[0]->sent.empty());
    // Aging counts from the reply: the refresh comes 10 s (and the second
    // stagger) after it, not after the entry was made.
    j.runFor(12000);
    auto asked = j.lif[0]->of(kEthArp);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0].at - t0, 5000u + 10020u);
    // A new MAC is programmed.
    a.arp_entry(kHost)->update(kOtherMac.data());
    EXPECT_EQ(b.hal.count(kAddArp), 2u);
  });
}

// A packet loses one TTL at each hop the router forwards it, none when the
// router sent it, whether its next hop was resolved or it had to wait; its
// header checksum stays right. One whose TTL runs out is never held.
TEST(ViprArpCache, APacketLosesOneTtlPerForwardedHopWhateverItsRoad) {
  enum Road {
    Forwarded,  // by the router's own forwarding, from the other interface
    HandedUp,   // forwarded by the network processor, handed up for a missing entry
    Own,        // sent by the router
    Queued,     // handed to the cache as it is
  };
  struct Case {
    const char* what;
    Road road;
    bool resolved;  // the next hop's MAC is known before the packet comes
    uint8_t ttl;
    uint16_t id;
    int want;  // the TTL on the wire; -1 nothing sent
  } cases[] = {
      {"forwarded, resolved", Forwarded, true, 64, 0x1234, 63},
      {"forwarded, queued", Forwarded, false, 64, 0x1234, 63},
      {"forwarded with TTL 255, queued", Forwarded, false, 255, 0xFFFF, 254},
      {"forwarded with TTL 2, queued, the checksum carrying", Forwarded, false, 2, 0xFEFF, 1},
      {"forwarded with TTL 1, queued", Forwarded, false, 1, 7, -1},
      {"handed up, resolved", HandedUp, true, 64, 0x1234, 63},
      {"handed up, queued", HandedUp, false, 64, 0x1234, 63},
      {"handed up with TTL 1, queued", HandedUp, false, 1, 7, -1},
      {"the router's own, resolved", Own, true, 64, 0x1234, 64},
      {"the router's own, queued", Own, false, 64, 0x1234, 64},
      {"the router's own with TTL 1, queued", Own, false, 1, 7, 1},
      {"TTL 0 handed to the cache", Queued, false, 0, 7, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    inJob([&](tboard::Board&) {
      CacheJob j;
      // The interfaces' subnets routed, as the router's own table holds them.
      for (SentLink* l : j.lif) {
        IpIfAddr own = l->vdl_ifAddrs.front();
        j.router.vipr_rtTbl->addIntRt(l, own);
        j.router.vipr_rtTbl->rtIfUp(l);
      }
      if (c.resolved) j.cache().arp_setEntry(kHost, kHostMac.data());
      const uint64_t discards = j.router.swCtrs[vipr::IPC_OUT_DISCARDS];
      PduSig* p = j.packet(kHost, c.ttl, c.id);
      switch (c.road) {
        case Forwarded:
          EXPECT_EQ(j.router.l_rxDnlinkPdu(j.lif[1], p), 1);
          break;
        case HandedUp:
          ose::wire::put32(p, pdu::kSource, pdu::kFromHal << 16 | 7);
          ose::wire::put32(p, pdu::kReason, 5);
          ose::wire::put32(p, pdu::kNextHop, kHost);
          EXPECT_EQ(j.lif[0]->lif_rxPdu(p), 1);
          break;
        case Own: {
          // Out of the interface that holds its source, past the network processor.
          uint8_t* h = pdu::data(p) + 14;
          ose::wire::put32(h, 12, kOwn);
          ose::wire::put32(p, pdu::kIpFlags, 0x01000000);
          EXPECT_EQ(j.router.vipr_sendPdu(p), 1u);
          break;
        }
        case Queued:
          EXPECT_EQ(j.cache().arp_resolve(p, kHost, false), 1u);
          break;
      }
      EXPECT_EQ(j.cache().arp_queued(kHost), !c.resolved && c.want >= 0 ? 1u : 0u);
      EXPECT_EQ(j.router.swCtrs[vipr::IPC_OUT_DISCARDS] - discards, c.want < 0 ? 1u : 0u);
      if (!c.resolved) j.cache().arp_setEntry(kHost, kHostMac.data());
      auto out = j.lif[0]->of(kEthIp);
      ASSERT_EQ(out.size(), c.want < 0 ? 0u : 1u);
      if (c.want < 0) return;
      const uint8_t* h = out[0].bytes.data() + 14;
      EXPECT_TRUE(std::equal(kHostMac.begin(), kHostMac.end(), out[0].bytes.begin()));
      EXPECT_EQ(h[8], c.want);
      EXPECT_EQ(Vipr::vipr_cksum(h, 10), 0) << "the header checksum";
      EXPECT_EQ(ose::wire::get32(h, 16), kHost);
    });
  }
}

// The directed broadcast of the interface's subnet goes to every station,
// without an entry.
TEST(ViprArpCache, TheDirectedBroadcastIsResolvedWithoutAnEntry) {
  inJob([](tboard::Board&) {
    CacheJob j;
    PduSig* p = j.packet(kBcast);
    ASSERT_EQ(j.cache().arp_resolve(p, kBcast, false), 0u);
    const Mac all{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_TRUE(std::equal(all.begin(), all.end(), pdu::data(p)));
    ose::free_buf(&p);
    EXPECT_EQ(j.cache().entries, 0u);
    EXPECT_FALSE(j.has(kBcast));
    EXPECT_TRUE(j.lif[0]->sent.empty());
  });
}

// Flushing everything removes plain dynamic entries, keeps static ones and
// re-verifies the resolved application entries within 30 s.
TEST(ViprArpCache, FlushingAllKeepsStaticEntriesAndReverifiesApplicationEntries) {
  inJob([](tboard::Board&) {
    CacheJob j;
    ArpCache& a = j.cache();
    a.arp_setEntry(kHost, kHostMac.data());
    ASSERT_EQ(a.arp_addEntry(CacheJob::staticEntry(kHost2)), 0u);
    ASSERT_EQ(a.arp_addAppEntry(kHost3), 0u);
    a.arp_entry(kHost3)->update(kHostMac.data());
    j.lif[0]->sent.clear();
    const uint64_t t0 = ose::get_milliseconds();
    EXPECT_EQ(a.arp_flush(0), 2u);
    EXPECT_FALSE(j.has(kHost));
    EXPECT_FALSE(j.find(kHost2).dynamic);
    EXPECT_TRUE(j.find(kHost3).app);
    EXPECT_EQ(a.entries, 2u);
    j.runFor(20000);
    // Only the application's entry is asked for, first within the 30 s of
    // the stagger; unanswered, it falls back to unresolved and keeps asking.
    auto asked = j.lif[0]->of(kEthArp);
    ASSERT_GE(asked.size(), 3u);
    EXPECT_LE(asked[0].at - t0, 30000u);
    for (const auto& f : asked) EXPECT_EQ(f.arpTarget(), kHost3);
    EXPECT_TRUE(j.has(kHost3));
    EXPECT_FALSE(a.arp_lookup(kHost3));
    // One address: a static entry is no dynamic one to flush.
    EXPECT_EQ(a.arp_flush(kHost2), 0u);
    EXPECT_TRUE(j.has(kHost2));
  });
}

// A static entry replaces a plain dynamic one, never an application's or
// another static one.
TEST(ViprArpCache, AStaticEntryReplacesOnlyAPlainDynamicEntry) {
  enum Before { Dynamic, App, Static };
  struct Case {
    const char* what;
    Before before;
    uint32_t result;
  } cases[] = {
      {"over a dynamic entry", Dynamic, ArpCache::kDone},
      {"over an application entry", App, ArpCache::kExists},
      {"over a static entry", Static, ArpCache::kExists},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    inJob([&](tboard::Board&) {
      CacheJob j;
      ArpCache& a = j.cache();
      if (c.before == Static)
        a.arp_addEntry(CacheJob::staticEntry(kHost, kOtherMac));
      else
        a.arp_resolve(j.packet(kHost), kHost, c.before == App);
      EXPECT_EQ(a.arp_addEntry(CacheJob::staticEntry(kHost)), c.result);
      const ArpAddr e = j.find(kHost);
      EXPECT_EQ(a.entries, 1u);
      EXPECT_EQ(e.dynamic, c.before != Static && c.result != ArpCache::kDone);
      const Mac want = c.result == ArpCache::kDone ? kHostMac : c.before == Static ? kOtherMac : Mac{};
      EXPECT_TRUE(std::equal(want.begin(), want.end(), e.mac));
      // The replaced entry's packet went with it.
      EXPECT_EQ(j.router.arpQueued, c.before == App ? 1u : 0u);
    });
  }
}

// Removing a static entry that an application holds leaves it a dynamic
// application entry, which asks at once.
TEST(ViprArpCache, RemovingAStaticEntryAnApplicationHoldsKeepsItResolving) {
  inJob([](tboard::Board&) {
    CacheJob j;
    ArpCache& a = j.cache();
    ASSERT_EQ(a.arp_addEntry(CacheJob::staticEntry(kHost)), 0u);
    ASSERT_EQ(a.arp_addAppEntry(kHost), 0u);
    EXPECT_TRUE(j.lif[0]->of(kEthArp).empty());
    EXPECT_EQ(a.arp_rmEntry(kHost), 0u);
    const ArpAddr e = j.find(kHost);
    EXPECT_TRUE(e.dynamic);
    EXPECT_TRUE(e.app);
    EXPECT_FALSE(a.arp_lookup(kHost));
    auto asked = j.lif[0]->of(kEthArp);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].arpTarget(), kHost);
    EXPECT_EQ(a.arp_rmEntry(kHost2), ArpCache::kNotFound);
    // A plain static entry goes for good.
    a.arp_addEntry(CacheJob::staticEntry(kHost2));
    EXPECT_EQ(a.arp_rmEntry(kHost2), 0u);
    EXPECT_FALSE(j.has(kHost2));
  });
}

// Packets that waited for a next hop leave once its MAC is known, whether
// the network processor took the entry or not.
TEST(ViprArpCache, WaitingPacketsLeaveWhenTheNetworkProcessorRefusesTheEntry) {
  struct Case {
    const char* what;
    bool mgmt;    // on the management port, which programs nothing
    bool refuse;  // the agent refuses the entry
    size_t halCalls;
  } cases[] = {
      {"accepted", false, false, 1},
      {"refused by the agent", false, true, 1},
      {"on the management port", true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    inJob([&](tboard::Board& b) {
      CacheJob j(c.mgmt ? (uint32_t{LT_ETHMGMT} << 28) | (1u << 24) : ViprBoard::vlanIndex(10));
      j.useAgent(b);
      if (c.refuse) b.hal.set_status(kAddArp, 1);
      for (uint16_t id = 1; id <= 3; ++id) j.cache().arp_resolve(j.packet(kHost, 64, id), kHost, false);
      j.cache().arp_entry(kHost)->update(kHostMac.data());
      EXPECT_EQ(b.hal.count(kAddArp), c.halCalls);
      EXPECT_EQ(j.lif[0]->of(kEthIp).size(), 3u);
      EXPECT_EQ(j.cache().arp_queued(kHost), 0u);
      EXPECT_EQ(j.router.arpQueued, 0u);
      EXPECT_TRUE(j.cache().arp_lookup(kHost));
    });
  }
}

// The agent dying while it programs an entry is the router's agent death;
// the entry stays resolved and its packets still leave.
TEST(ViprArpCache, TheAgentDyingDuringTheCallIsTheRoutersAgentDeath) {
  inJob([](tboard::Board& b) {
    CacheJob j;
    j.useAgent(b, true);
    b.hal.die_on(kAddArp);
    j.cache().arp_resolve(j.packet(kHost), kHost, false);
    j.cache().arp_entry(kHost)->update(kHostMac.data());
    EXPECT_EQ(j.router.halDeaths, 1u);
    EXPECT_EQ(j.router.halPid, 0u);
    EXPECT_TRUE(j.cache().arp_lookup(kHost));
    EXPECT_EQ(j.lif[0]->of(kEthIp).size(), 1u);
  });
}

// The network processor holds the resolved entries: purged, they leave it
// and stay in the cache; initialised again, they come back.
TEST(ViprArpCache, TheNetworkProcessorsEntriesArePurgedAndAddedAgain) {
  inJob([](tboard::Board& b) {
    CacheJob j;
    j.useAgent(b);
    ArpCache& a = j.cache();
    a.arp_setEntry(kHost, kHostMac.data());
    a.arp_addEntry(CacheJob::staticEntry(kHost2));
    a.arp_resolve(nullptr, kHost3, false);  // unresolved: nothing to program
    EXPECT_EQ(b.hal.state().arps.size(), 2u);
    EXPECT_EQ(a.arp_halPurge(), 0u);
    EXPECT_EQ(b.hal.count(kRmArp), 2u);
    EXPECT_TRUE(b.hal.state().arps.empty());
    EXPECT_EQ(a.entries, 3u);
    EXPECT_EQ(a.arp_halInit(), 0u);
    EXPECT_EQ(b.hal.state().arps.size(), 2u);
    // A removed entry leaves the network processor with it.
    EXPECT_EQ(a.arp_rmEntry(kHost2), 0u);
    EXPECT_EQ(b.hal.state().arps.size(), 1u);
  });
  inJob([](tboard::Board& b) {
    CacheJob j((uint32_t{LT_ETHMGMT} << 28) | (1u << 24));
    j.useAgent(b);
    EXPECT_EQ(j.cache().arp_halInit(), ArpCache::kNotHere);
    EXPECT_EQ(j.cache().arp_halPurge(), ArpCache::kNotHere);
  });
}

// The management walk: entries in address order, static and unresolved
// ones included.
TEST(ViprArpCache, EntriesAreWalkedInAddressOrder) {
  inJob([](tboard::Board&) {
    CacheJob j;
    ArpCache& a = j.cache();
    a.arp_resolve(nullptr, kHost3, false);
    a.arp_addEntry(CacheJob::staticEntry(kHost));
    a.arp_setEntry(kHost2, kOtherMac.data());
    std::vector<uint32_t> walk;
    ArpAddr e;
    for (uint32_t at = 0; a.arp_next(at, e); at = e.ip) walk.push_back(e.ip);
    EXPECT_EQ(walk, (std::vector<uint32_t>{kHost, kHost2, kHost3}));
    EXPECT_EQ(a.arp_find(ip4(10, 1, 0, 9), e), 0);
  });
}

// Two full caches of aging entries hold 6,000 timers, more than the pool of
// the router's process holds signals: every entry still gets its timer, is
// asked for again when its aging ends and goes when nobody answers.
TEST(ViprArpCache, FullCachesKeepATimerForEveryEntry) {
  tboard::Board b(viprtest::kHardware);
  ose::PROCESS ip = b.start("tbip", 4);
  ASSERT_NE(ip, 0u);
  std::optional<CacheJob> j;
  const uint32_t first[2] = {host(0), ip4(10, 2, 0, 2)};
  ASSERT_TRUE(b.run_in(ip, [&](tboard::BoardLayer&) {
    j.emplace();
    for (unsigned i = 0; i < 2; ++i) {
      ArpCache& a = j->cache(i);
      for (uint32_t n = 0; n < ArpCache::kMaxEntries; ++n) a.arp_setEntry(first[i] + n, kHostMac.data());
      EXPECT_EQ(a.entries, ArpCache::kMaxEntries);
      size_t armed = 0;
      for (uint32_t n = 0; n < ArpCache::kMaxEntries; ++n)
        if (ArpEntry* e = a.arp_entry(first[i] + n); e && e->armed()) ++armed;
      EXPECT_EQ(armed, ArpCache::kMaxEntries);
      EXPECT_EQ(j->lif[i]->of(kEthArp).size(), 0u);
    }
  }));
  // Aging of 300 s, spread over 30 s, then one unanswered request of 2 s,
  // from when the entries were made; run in steps, each within the time a
  // job of the board is waited for.
  for (uint64_t ran = 0; ran < 300000 + 30000 + 2000 + 100; ran += 50000)
    ASSERT_TRUE(b.run_in(ip, [&](tboard::BoardLayer&) {
      j->runFor(50000);
      j->takeDue();
    }));
  ASSERT_TRUE(b.run_in(ip, [&](tboard::BoardLayer&) {
    for (unsigned i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      const ArpCache& a = j->cache(i);
      EXPECT_EQ(a.agedOut, ArpCache::kMaxEntries);
      EXPECT_EQ(a.entries, 0u);
      const auto asked = j->lif[i]->of(kEthArp);
      EXPECT_EQ(asked.size(), ArpCache::kMaxEntries);
      std::set<uint32_t> targets;
      for (const auto& f : asked) targets.insert(f.arpTarget());
      EXPECT_EQ(targets.size(), ArpCache::kMaxEntries);
      if (!targets.empty()) {
        EXPECT_EQ(*targets.begin(), first[i]);
      }
    }
    j.reset();
  }));
}

// Entries coming and going in any order are each found by address, and the
// walk steps through them in address order, from an entry or from an
// address between entries.
TEST(ViprArpCache, EntriesComingAndGoingAreFoundAndWalkedInOrder) {
  inJob([](tboard::Board&) {
    CacheJob j;
    ArpCache& a = j.cache();
    a.agingTimeout = 0;  // no timers: the test process's pool is small
    constexpr uint32_t kSpan = 1200;
    std::set<uint32_t> model;
    std::mt19937 rng(7);
    auto check = [&] {
      ArpAddr e;
      std::vector<uint32_t> walk;
      for (uint32_t at = 0; a.arp_next(at, e); at = e.ip) walk.push_back(e.ip);
      EXPECT_EQ(walk, std::vector<uint32_t>(model.begin(), model.end()));
      for (uint32_t n = 0; n < kSpan; ++n) {
        const uint32_t ip = host(n);
        ASSERT_EQ(a.arp_find(ip, e), model.count(ip) ? 1 : 0) << n;
        if (model.count(ip)) continue;
        auto up = model.upper_bound(ip);
        ASSERT_EQ(a.arp_next(ip, e), up != model.end() ? 1 : 0) << n;
        if (up != model.end()) {
          EXPECT_EQ(e.ip, *up) << n;
        }
      }
    };
    for (int step = 1; step <= 3000; ++step) {
      const uint32_t ip = host(rng() % kSpan);
      if (!model.count(ip)) {
        a.arp_setEntry(ip, kHostMac.data());
        model.insert(ip);
      } else if (rng() % 2) {
        EXPECT_EQ(a.arp_rmEntry(ip), ArpCache::kDone);
        model.erase(ip);
      } else {
        EXPECT_EQ(a.arp_flush(ip), 1u);
        model.erase(ip);
      }
      if (step % 250 == 0) {
        SCOPED_TRACE(step);
        ASSERT_NO_FATAL_FAILURE(check());
      }
    }
    EXPECT_EQ(a.entries, model.size());
    // Emptied, refilled: nothing of the old entries is left behind.
    a.arp_flush(0);
    model.clear();
    check();
    for (uint32_t n = kSpan; n-- > 0;) {
      a.arp_setEntry(host(n), kHostMac.data());
      model.insert(host(n));
    }
    check();
  });
}

}  // namespace
