// The routing daemon's queries of the router: its interfaces and their
// addresses, answered in pages that the requester asks for one by one, and
// the global forwarding setting. Between pages the router serves only the
// requester's next request, route pushes and the daemon's death, and it
// waits a bounded time: a requester that stops asking or dies ends the walk.
#include <vector>

#include "loadmod/dize.h"
#include "ose/wire.h"
#include "utils/sysalloc.h"
#include "vipr/vipr.h"
#include "vipr/vipr_gated.h"

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::put16;
using ose::wire::put32;
using ose::wire::put8;
namespace g = vipr::gated;

namespace {

using SigList = std::vector<ose::SIGNAL*, sys::StdAllocator<ose::SIGNAL*>>;

// Whether an IP-layer control signal received outside the dispatch is one
// the dispatch would take: its size and this layer's id.
bool forThisLayer(Vipr& r, ose::SIGNAL* s, size_t size) {
  if (ose::sigsize(&s) >= size && get16(s, vipr::kLcmDest) == r.layerId) return true;
  const size_t n = ose::sigsize(&s);
  vipr_raise(r.logLevel, vipr_evt_bad_lcm, r.ifName, ose::sig_no(s),
             n >= vipr::kLcmDest + 4 ? get32(s, vipr::kLcmDest) : 0,
             n >= vipr::kLcmSource + 4 ? get32(s, vipr::kLcmSource) : 0);
  return false;
}

// The waits of one query and of the address queries it runs: the requester
// attached while they last, other senders' requests held back until the end.
class PageWait {
 public:
  PageWait(Vipr& r, ose::PROCESS requester) : r_(r), requester_(requester) {}
  ~PageWait() {
    if (ref_) {
      ose::detach(&ref_);
      // Its death may have come back meanwhile.
      static const ose::SIGSELECT gone[] = {1, g::kRequesterGone};
      if (ose::SIGNAL* s = ose::receive_from(0, gone, requester_)) ose::free_buf(&s);
    }
    const ose::PROCESS self = ose::current_process();
    for (ose::SIGNAL* s : held_) ose::send_w_s(&s, ose::sender(&s), self);
  }
  PageWait(const PageWait&) = delete;
  PageWait& operator=(const PageWait&) = delete;

  // The requester's next request of one of the numbers, null when the walk
  // ends; route pushes and the daemon's death are served meanwhile, and
  // `nested` (an address query within an interface query) is answered.
  ose::SIGNAL* next(ose::SIGSELECT cont, ose::SIGSELECT nested = 0) {
    if (ended_) return nullptr;
    if (!ref_) {
      ose::SIGNAL* note = nalloc(g::kAttachSize, g::kRequesterGone);
      if (note) {
        for (size_t o = 4; o < g::kAttachSize; o += 4) put32(note, o, 0);
        ref_ = ose::attach(&note, requester_);
      }
    }
    const ose::SIGSELECT sel[] = {5, vipr::kIfRqst, vipr::kAddrRqst, vipr::kSetRts, vipr::kGatedGone,
                                  g::kRequesterGone};
    const uint64_t end = ose::get_milliseconds() + g::kPageWaitMs;
    for (;;) {
      const uint64_t now = ose::get_milliseconds();
      ose::SIGNAL* s = now < end ? ose::receive_w_tmo(static_cast<ose::OSTIME>(end - now), sel) : nullptr;
      if (!s) break;
      const ose::SIGSELECT n = ose::sig_no(s);
      const ose::PROCESS from = ose::sender(&s);
      if (n == g::kRequesterGone) {
        if (from != requester_) {
          ose::free_buf(&s);
          continue;
        }
        ose::free_buf(&s);
        ref_ = 0;  // it came back: nothing left to detach
        break;
      }
      if (n == vipr::kSetRts) {
        if (forThisLayer(r_, s, vipr::kLcmBody) && r_.vipr_setRts(s, from)) continue;
        ose::free_buf(&s);
        continue;
      }
      if (n == vipr::kGatedGone) {
        if (forThisLayer(r_, s, vipr::kLcmBody)) r_.vipr_gatedGone();
        ose::free_buf(&s);
        continue;
      }
      if (n != cont && n != nested) {
        held_.push_back(s);  // another query's request, served after this walk
        continue;
      }
      if (from != requester_) {
        held_.push_back(s);
        continue;
      }
      if (!forThisLayer(r_, s, g::kRqstSize)) {
        ose::free_buf(&s);
        continue;
      }
      if (n == cont) return s;
      if (!r_.vipr_addrRqst(s, from)) ose::free_buf(&s);
    }
    ended_ = true;
    return nullptr;
  }

 private:
  Vipr& r_;
  ose::PROCESS requester_;
  ose::OSATTREF ref_ = 0;
  bool ended_ = false;
  SigList held_;
};

// The header of a reply to `rqst`: 8 = 0, 12 = the request's 16, 16 = the layer's index.
void replyHeader(Vipr& r, ose::SIGNAL* reply, ose::SIGNAL* rqst) {
  put32(reply, 4, 0);
  put32(reply, 8, 0);
  put32(reply, vipr::kLcmDest, get32(rqst, vipr::kLcmSource));
  put32(reply, vipr::kLcmSource, r.ifIndex);
}

// The request itself as an empty last page, sent back: no memory for a page.
void emptyLast(Vipr& r, ose::SIGNAL* rqst, ose::SIGSELECT no, size_t last, size_t count, ose::PROCESS to) {
  ose::set_sig_no(rqst, no);
  put32(rqst, 8, 0);
  put32(rqst, vipr::kLcmDest, get32(rqst, vipr::kLcmSource));
  put32(rqst, vipr::kLcmSource, r.ifIndex);
  // The request is 24 bytes at least: the count fits, the last flag of an
  // address reply only when it is longer.
  if (ose::sigsize(&rqst) >= last + 4) put32(rqst, last, 1);
  if (ose::sigsize(&rqst) >= count + 2) put16(rqst, count, 0);
  ose::send(&rqst, to);
}

struct IfEntry {
  uint32_t lower, state, mtu;
  uint8_t mac[6];
};
struct AddrEntry {
  uint32_t lower, state;
  IpIfAddr addr;
};

void ifEntryOf(const ViprDnlink& d, IfEntry& e) {
  e.lower = d.lif_remIfIndex();
  e.state = d.lif_state;
  e.mtu = d.lif_mtu;
  for (int i = 0; i < 6; ++i) e.mac[i] = d.lif_mac[i];
}

// The addresses of an interface the daemon is told of: none while it has no
// lower interface, and never a standby address.
template <class Out>
void addrsOf(const ViprDnlink& d, Out& out) {
  const uint32_t lower = d.lif_remIfIndex();
  if (!lower) return;
  for (const IpIfAddr& a : d.vdl_ifAddrs)
    if (!(a.flags & kIpAddrStandby)) out.push_back({lower, d.lif_state, a});
}

// The layout of a walk's pages.
struct PageFormat {
  ose::SIGSELECT reply, cont, nested;
  size_t size, entries, entry, last, count;
  const EventRecord& allocFail;
  bool layerState;  // an interface page's +28
};

// Sends the entries page by page, each page once the requester asked for it;
// a walk of one interface ends on its first page when `oneOnly`. Nonzero when
// the request became the reply (no memory for a page).
template <class Entries, class Put>
int sendPages(Vipr& r, ose::SIGNAL* sig, ose::PROCESS from, const Entries& all, const PageFormat& f, bool oneOnly,
              Put put) {
  const size_t perPage = (f.size - f.entries) / f.entry;
  PageWait wait(r, from);
  size_t at = 0;
  for (;;) {
    ose::SIGNAL* reply = nalloc(static_cast<ose::OSBUFSIZE>(f.size), f.reply);
    if (!reply) {
      emptyLast(r, sig, f.reply, f.last, f.count, from);
      vipr_raise(r.logLevel, f.allocFail, static_cast<int>(f.size));
      return 1;
    }
    replyHeader(r, reply, sig);
    size_t count = 0;
    for (; at < all.size() && count < perPage; ++at, ++count) put(reply, f.entries + count * f.entry, all[at]);
    for (size_t o = f.entries + count * f.entry; o < f.size; ++o) put8(reply, o, 0);
    const bool last = oneOnly || at == all.size();
    put32(reply, f.last, last ? 1 : 0);
    put16(reply, f.count, static_cast<uint16_t>(count));
    put16(reply, f.count + 2, 0);
    if (f.layerState) put32(reply, g::kIfLayerState, r.state);
    ose::send(&reply, from);
    if (last) return 0;
    ose::SIGNAL* cont = wait.next(f.cont, f.nested);
    if (!cont) return 0;
    ose::free_buf(&cont);
  }
}

}  // namespace

// ---- interfaces ---------------------------------------------------------------------------

int Vipr::vipr_ifRqst(LCM_SIGNAL* sig, ose::PROCESS from) {
  if (!forThisLayer(*this, sig, g::kRqstSize)) return 0;
  const uint32_t asked = get32(sig, g::kRqstIf);
  LOGEVT(7, "rxd ifInfo request for ifIndex 0x%x", asked);
  const bool one = lii_ifId(asked) != 0;
  std::vector<IfEntry, sys::StdAllocator<IfEntry>> all;
  if (one) {
    LayerIf* lif = l_findIfByIndex(asked);
    if (lif && lif->isDownlink() && lif->lif_remIfIndex()) ifEntryOf(*static_cast<ViprDnlink*>(lif), all.emplace_back());
  } else {
    for (ViprDnlink* d = firstIf(); d; d = nextIf(d))
      if (d->lif_remIfIndex()) ifEntryOf(*d, all.emplace_back());
  }
  const PageFormat f{vipr::kIfRsp, vipr::kIfRqst, vipr::kAddrRqst,
                     one || downlinks.size() <= 1 ? g::kIfPageOne : g::kIfPageTen,
                     g::kIfEntries, g::kIfEntry, g::kIfLast, g::kIfCount, vipr_evt_if_resp_alloc_fail, true};
  return sendPages(*this, sig, from, all, f, one, [](ose::SIGNAL* reply, size_t o, const IfEntry& e) {
    put32(reply, o, e.lower);
    put32(reply, o + 4, e.state);
    put16(reply, o + 8, static_cast<uint16_t>(e.mtu));
    for (size_t i = 0; i < 6; ++i) put8(reply, o + 10 + i, e.mac[i]);
  });
}

// ---- addresses ----------------------------------------------------------------------------

int Vipr::vipr_addrRqst(LCM_SIGNAL* sig, ose::PROCESS from) {
  if (!forThisLayer(*this, sig, g::kRqstSize)) return 0;
  uint32_t asked = get32(sig, g::kRqstIf);
  LOGEVT(7, "rxd addr request for ifIndex 0x%x", asked);
  // The daemon knows interfaces by their lower index.
  for (ViprDnlink* d = firstIf(); d; d = nextIf(d))
    if (asked && d->lif_remIfIndex() == asked) {
      asked = d->lif_ifIndex;
      put32(sig, g::kRqstIf, asked);
      break;
    }
  const bool one = lii_ifId(asked) != 0;
  std::vector<AddrEntry, sys::StdAllocator<AddrEntry>> all;
  LayerIf* lif = one ? l_findIfByIndex(asked) : nullptr;
  if (one && lif && lif->isDownlink()) addrsOf(*static_cast<ViprDnlink*>(lif), all);
  if (!one)
    for (ViprDnlink* d = firstIf(); d; d = nextIf(d)) addrsOf(*d, all);
  const PageFormat f{vipr::kAddrRsp, vipr::kAddrRqst, 0,
                     vipr_numIfAddrs(one ? asked : ifIndex) <= 1 ? g::kAddrPageOne : g::kAddrPageTen,
                     g::kAddrEntries, g::kAddrEntry, g::kAddrLast, g::kAddrCount, vipr_evt_addr_resp_alloc_fail,
                     false};
  return sendPages(*this, sig, from, all, f, false, [](ose::SIGNAL* reply, size_t o, const AddrEntry& e) {
    put32(reply, o, e.lower);
    put32(reply, o + 4, e.state);
    put32(reply, o + 8, e.addr.address);
    put32(reply, o + 12, e.addr.mask);
    put32(reply, o + 16, uint32_t{e.addr.protocol} << 24);
    put32(reply, o + 20, e.addr.ruleHandle);
    put32(reply, o + 24, e.addr.flags);
  });
}

// ---- global setting -----------------------------------------------------------------------

int Vipr::vipr_gblRqst(LCM_SIGNAL* sig, ose::PROCESS from) {
  LOGEVT(7, "rxd global request");
  ose::SIGNAL* reply = nalloc(g::kGblSize, vipr::kGblRsp);
  if (!reply) {
    // Asked again later, still from its sender.
    ose::send_w_s(&sig, from, ose::current_process());
    return 1;
  }
  replyHeader(*this, reply, sig);
  put32(reply, g::kGblForwarding, vipr_forwarding ? 1 : 0);
  ose::send(&reply, from);
  return 0;
}
