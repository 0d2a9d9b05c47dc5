// NAT ranges: blocks of addresses an outside sender has the router own as
// host addresses of an interface, and which ARP answers for.
#include <iterator>
#include <utility>

#include "loadmod/dize.h"
#include "ose/wire.h"
#include "vipr/vipr.h"

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::put16;
using ose::wire::put32;

namespace {

// 0xF13: +20 u16 n, +24 n entries {id, first, last}. 0xF14: +20 u16 n, +24 n
// entries {id, result}. 0xF15: +20 u16 n, +24 n ids.
constexpr size_t kNatCount = 20, kNatEntries = 24, kAddEntry = 12, kRspEntry = 8, kRspExtra = 8, kRmEntry = 4;
constexpr uint32_t kNatAdded = 2, kNatRefused = 0;
constexpr uint32_t kHostMask = 0xFFFFFFFF;

uint32_t octet(uint32_t addr, int n) { return (addr >> (24 - 8 * n)) & 0xFF; }
#define NAT_DOTTED(a) octet(a, 0), octet(a, 1), octet(a, 2), octet(a, 3)

// Whether the signal holds n entries of `entry` bytes after the header.
bool holdsEntries(LCM_SIGNAL* sig, size_t n, size_t entry) {
  const size_t size = ose::sigsize(&sig);
  return size >= kNatEntries && (size - kNatEntries) / entry >= n;
}

using Cover = Vipr::Map<uint32_t, Vipr::NatSeg>;

// A segment boundary just before `at`: the segment holding it is split there.
void splitAt(Cover& c, uint32_t at) {
  auto it = c.upper_bound(at);
  if (it == c.begin()) return;
  --it;
  if (it->first == at || it->second.last < at) return;
  c.emplace(at, Vipr::NatSeg{it->second.last, it->second.count});
  it->second.last = at - 1;
}

// Joins the segment starting at `at` to the one before when they touch and
// are held by the same ranges.
void joinAt(Cover& c, uint32_t at) {
  auto it = c.find(at);
  if (it == c.end() || it == c.begin()) return;
  auto prev = std::prev(it);
  if (prev->second.last + 1 != at || prev->second.count != it->second.count) return;
  prev->second.last = it->second.last;
  c.erase(it);
}

void cover(Cover& c, uint32_t first, uint32_t last) {
  splitAt(c, first);
  if (last != kHostMask) splitAt(c, last + 1);
  uint32_t at = first;
  auto it = c.lower_bound(first);
  for (;;) {
    uint32_t end;
    if (it != c.end() && it->first == at) {
      ++it->second.count;
      end = it->second.last;
      ++it;
    } else {
      // A gap up to the next segment or the range's end.
      end = it != c.end() && it->first <= last ? it->first - 1 : last;
      c.emplace_hint(it, at, Vipr::NatSeg{end, 1});
    }
    if (end >= last) return;
    at = end + 1;
  }
}

void uncover(Cover& c, uint32_t first, uint32_t last) {
  splitAt(c, first);
  if (last != kHostMask) splitAt(c, last + 1);
  for (auto it = c.lower_bound(first); it != c.end() && it->first <= last;)
    it = --it->second.count == 0 ? c.erase(it) : std::next(it);
  joinAt(c, first);
  if (last != kHostMask) joinAt(c, last + 1);
}

// Holds the application ARP entries' re-evaluation for the walk of a range's
// addresses, and makes it once at the end when one was asked for.
struct HeldAppArps {
  explicit HeldAppArps(Vipr& r) : router(r) { router.vipr_appArpHeld = true; }
  ~HeldAppArps() {
    router.vipr_appArpHeld = false;
    if (std::exchange(router.vipr_appArpDue, false)) router.vipr_updateAppArpEntry();
  }
  Vipr& router;
};

}  // namespace

bool Vipr::vipr_withinNatRange(uint32_t addr) const {
  auto it = vipr_natCover.upper_bound(addr);
  if (it == vipr_natCover.begin()) return false;
  return std::prev(it)->second.last >= addr;
}

int Vipr::vipr_addNatRange(LCM_SIGNAL* sig, ose::PROCESS from) {
  const uint32_t n = get16(sig, kNatCount);
  // Entries the signal does not hold are never read.
  if (!holdsEntries(sig, n, kAddEntry)) {
    vipr_raise(logLevel, vipr_evt_bad_lcm, ifName, vipr::kAddNatRange, get32(sig, vipr::kLcmDest),
               get32(sig, vipr::kLcmSource));
    return 0;
  }
  const size_t rspSize = kNatEntries + kRspEntry * n + kRspExtra;
  ose::SIGNAL* rsp = nalloc(static_cast<uint32_t>(rspSize), vipr::kNatRangeRsp);
  if (rsp) {
    for (size_t o = 4; o < rspSize; o += 4) put32(rsp, o, 0);
    put32(rsp, vipr::kLcmDest, get32(sig, vipr::kLcmSource));
    put32(rsp, vipr::kLcmSource, get32(sig, vipr::kLcmDest));
    put16(rsp, kNatCount, static_cast<uint16_t>(n));
  }
  auto answer = [&](uint32_t i, uint32_t id, uint32_t result) {
    if (!rsp) return;
    put32(rsp, kNatEntries + kRspEntry * i, id);
    put32(rsp, kNatEntries + kRspEntry * i + 4, result);
  };
  LayerIf* lif = l_findIf(static_cast<LayerIfId>(get16(sig, vipr::kLcmDestIf)));
  if (!lif || !lif->isDownlink()) {
    vipr_raise(logLevel, vipr_evt_bad_addnatrange_lcm, ifName, get32(sig, vipr::kLcmDest),
               get32(sig, vipr::kLcmSource));
    for (uint32_t i = 0; i < n; ++i) answer(i, get32(sig, kNatEntries + kAddEntry * i), kNatRefused);
  } else if (n == 0) {
    vipr_raise(logLevel, vipr_evt_empty_addnatrange_lcm, ifName);
  } else {
    auto* d = static_cast<ViprDnlink*>(lif);
    for (uint32_t i = 0; i < n; ++i) {
      const size_t o = kNatEntries + kAddEntry * i;
      const uint32_t id = get32(sig, o), first = get32(sig, o + 4), last = get32(sig, o + 8);
      uint32_t result = kNatRefused;
      if (vipr_natRanges.count(id)) {
        vipr_raise(logLevel, vipr_evt_addnatrange_id_already_present, ifName, id);
      } else if (first > last) {
        vipr_raise(logLevel, vipr_evt_addnatrange_start_greaterthan_end, ifName, NAT_DOTTED(first), NAT_DOTTED(last));
      } else if (last - first >= kNatRangeMax) {
        // Each address becomes an interface address: a range beyond the cap
        // would flood the interface and the hardware.
        LOGEVT(6, "%s add-nat-range msg id %u of %u addresses refused: at most %u", ifName, id, last - first + 1,
               kNatRangeMax);
      } else if (last - first + 1 > kNatAddrsMax - vipr_natAddrs) {
        LOGEVT(6, "%s add-nat-range msg id %u refused: the ranges would hold more than %u addresses", ifName, id,
               kNatAddrsMax);
      } else {
        result = kNatAdded;
        vipr_raise(logLevel, vipr_evt_addnatrange_success, ifName, id, NAT_DOTTED(first), NAT_DOTTED(last));
        vipr_natRanges[id] = IpNatRange{first, last, lii_ifId(d->lif_ifIndex)};
        vipr_natAddrs += last - first + 1;
        cover(vipr_natCover, first, last);
        // Each address once; the walk stops at the last, also at 255.255.255.255.
        HeldAppArps held(*this);
        for (uint32_t a = first;; ++a) {
          // An address the router holds already, on this interface or
          // another, stays as it is: a second record of it would be taken
          // away, with the first, when the range goes.
          IpIfAddr rec;
          if (!vipr_findIfAddr(a)) (void)d->vdl_setPolRts_addif(&rec, a, kHostMask, 0, 0, 0);
          if (a == last) break;
        }
      }
      answer(i, id, result);
    }
  }
  if (rsp) ose::send(&rsp, from);
  return 0;
}

int Vipr::vipr_rmNatRange(LCM_SIGNAL* sig) {
  const uint32_t n = get16(sig, kNatCount);
  if (!holdsEntries(sig, n, kRmEntry)) {
    vipr_raise(logLevel, vipr_evt_bad_lcm, ifName, vipr::kRmNatRange, get32(sig, vipr::kLcmDest),
               get32(sig, vipr::kLcmSource));
    return 0;
  }
  LayerIf* lif = l_findIf(static_cast<LayerIfId>(get16(sig, vipr::kLcmDestIf)));
  if (!lif || !lif->isDownlink()) {
    vipr_raise(logLevel, vipr_evt_bad_rmnatrange_lcm, ifName, get32(sig, vipr::kLcmDest),
               get32(sig, vipr::kLcmSource));
    return 0;
  }
  if (n == 0) {
    vipr_raise(logLevel, vipr_evt_empty_rmnatrange_lcm, ifName);
    return 0;
  }
  auto* d = static_cast<ViprDnlink*>(lif);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t id = get32(sig, kNatEntries + kRmEntry * i);
    auto it = vipr_natRanges.find(id);
    if (it == vipr_natRanges.end()) {
      vipr_raise(logLevel, vipr_evt_rmnatrange_id_not_present, ifName, id);
      continue;
    }
    const IpNatRange r = it->second;
    vipr_raise(logLevel, vipr_evt_rmnatrange_success, ifName, id, NAT_DOTTED(r.first), NAT_DOTTED(r.last));
    HeldAppArps held(*this);
    for (uint32_t a = r.first;; ++a) {
      (void)d->vdl_rmPolRts_rmif(a, kHostMask);
      if (a == r.last) break;
    }
    uncover(vipr_natCover, r.first, r.last);
    vipr_natAddrs -= r.last - r.first + 1;
    vipr_natRanges.erase(it);
  }
  return 0;
}
