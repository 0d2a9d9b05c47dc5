// The router's policy-route table, and the router's receivers of the
// service-address layer's policy messages, which go to the IP interface they
// name.
#include "vipr/vipr_polrt.h"

#include <cstring>

#include "ose/wire.h"
#include "utils/fmt.h"
#include "utils/sysmem.h"
#include "vipr/vipr.h"

using ose::wire::get16;
using ose::wire::get32;

namespace {

unsigned oct(uint32_t a, int i) { return (a >> (24 - 8 * i)) & 0xFF; }

// The leading one bits of a mask.
int prefixLen(uint32_t mask) {
  int n = 0;
  while (n < 32 && (mask & (0x80000000u >> n))) ++n;
  return n;
}

constexpr uint32_t kHostMask = 0xFFFFFFFF;
// Bytes of a description beyond its name.
constexpr size_t kDescrExtra = 151;

}  // namespace

// ---- one route ---------------------------------------------------------------------------

ViprPolRt::~ViprPolRt() { sys::free(name); }

bool ViprPolRt::matches(const ViprIp& ip) const {
  if ((ip.dst() & sel.dstMask) != sel.dstAddr || (ip.src() & sel.srcMask) != sel.srcAddr) return false;
  if (ip.proto() != sel.protocol) return false;
  if (!sel.srcPort && !sel.dstPort) return true;
  const uint8_t* t = ip.transport(4);
  if (!t) return false;
  if (sel.dstPort && get16(t, 2) != sel.dstPort) return false;
  return !sel.srcPort || get16(t, 0) == sel.srcPort;
}

ViprPolRt* ViprPolRt::moreSpec(ViprPolRt* other) {
  const uint32_t mine[] = {sel.srcMask, sel.dstMask, sel.protocol, sel.srcPort, sel.dstPort};
  const uint32_t theirs[] = {other->sel.srcMask, other->sel.dstMask, other->sel.protocol, other->sel.srcPort,
                             other->sel.dstPort};
  for (size_t i = 0; i < 5; ++i)
    if (mine[i] != theirs[i]) return mine[i] > theirs[i] ? this : other;
  return other;
}

char* ViprPolRt::allocDescr() const {
  const size_t size = strlen(name) + kDescrExtra;
  auto* out = static_cast<char*>(sys::calloc(1, size));
  if (!out) return nullptr;
  char hop[32] = "<internal>";
  char* lowerName = nullptr;
  if (dst.nextHop) {
    sys::snprintf(hop, sizeof hop, "%d.%d.%d.%d", oct(dst.nextHop, 0), oct(dst.nextHop, 1), oct(dst.nextHop, 2),
                  oct(dst.nextHop, 3));
  } else if (dst.ifId) {
    LayerIf* lif = table.router.l_findIf(dst.ifId);
    hop[0] = '\0';
    const LayerIfIndex lower = lif ? lif->lif_remIfIndex() : 0;
    if (lower) lowerName = allocIfName(lower);
  }
  const uint32_t s = sel.srcAddr, d = sel.dstAddr;
  sys::snprintf(out, size,
                "%s inIf:%d %s src:%d.%d.%d.%d/%d dst:%d.%d.%d.%d/%d\nproto:%d srcPort:%d dstPort:%d nexthop:%s", name,
                static_cast<int>(sel.inIf), dynamic ? "dynamic" : "static", oct(s, 0), oct(s, 1), oct(s, 2), oct(s, 3),
                prefixLen(sel.srcMask), oct(d, 0), oct(d, 1), oct(d, 2), oct(d, 3), prefixLen(sel.dstMask),
                sel.protocol, sel.srcPort, sel.dstPort, lowerName ? lowerName : hop);
  sys::free(lowerName);
  return out;
}

// ---- the table ---------------------------------------------------------------------------

ViprPolRtTbl::ViprPolRtTbl(Vipr& r) : router(r) { router.LOGEVT(6, "%s Policy Route Table created", router.ifName); }

ViprPolRtTbl::~ViprPolRtTbl() {
  bySrc_.clear();
  byDst_.clear();
  Routes taken;
  taken.swap(routes_);
  for (auto& [name, rt] : taken) sys::destroy(rt);
  router.LOGEVT(6, "%s Policy Route Table nuked", router.ifName);
}

ViprPolRt* ViprPolRtTbl::findPolRt(const char* name, Routes::iterator* pos) {
  if (!name) return nullptr;
  auto it = routes_.lower_bound(name);
  if (pos) *pos = it;
  return it != routes_.end() && it->first == std::string_view(name) ? it->second : nullptr;
}

ViprPolRt* ViprPolRtTbl::findPolRt(const char* name) { return findPolRt(name, nullptr); }

ViprPolRt* ViprPolRtTbl::nextPolRt(const char* name) { return findPolRt(name); }

bool ViprPolRtTbl::getPolRt(const char* name, IpPolRtSel& out) {
  ViprPolRt* rt = findPolRt(name);
  if (!rt) return false;
  out = rt->sel;
  return true;
}

uint32_t ViprPolRtTbl::addPolRt(const char* name, IpPolRtSel& sel, IpPolRtDst& dst, bool dynamic, bool checkOnly) {
  Routes::iterator pos;
  if (!name || findPolRt(name, &pos)) return vipr::kExists;
  if (checkOnly) return vipr::kOk;
  sel.srcAddr &= sel.srcMask;
  sel.dstAddr &= sel.dstMask;
  if (!sel.srcAddr && !sel.dstAddr) return vipr::kInvalid;
  const size_t len = strlen(name);
  auto* copy = static_cast<char*>(sys::malloc(len + 1));
  if (!copy) return vipr::kNotSent;
  memcpy(copy, name, len + 1);
  ViprPolRt* rt = sys::make<ViprPolRt>(*this, copy, sel, dst, dynamic);
  if (!rt) {
    sys::free(copy);
    return vipr::kNotSent;
  }
  const bool srcHost = sel.srcMask == kHostMask, dstHost = sel.dstMask == kHostMask;
  // A refused allocation leaves the table as it was.
  try {
    auto named = routes_.emplace_hint(pos, std::string_view(rt->name, len), rt);
    try {
      if (srcHost) bySrc_[sel.srcAddr].push_back(rt);
      if (dstHost) byDst_[sel.dstAddr].push_back(rt);
    } catch (const std::bad_alloc&) {
      unlist(bySrc_, sel.srcAddr, rt);
      unlist(byDst_, sel.dstAddr, rt);
      routes_.erase(named);
      throw;
    }
  } catch (const std::bad_alloc&) {
    sys::destroy(rt);
    return vipr::kNotSent;
  }
  char* text = rt->allocDescr();
  router.LOGEVT(7, "%s added policy rt: \n     %s", router.ifName, text ? text : rt->name);
  sys::free(text);
  return vipr::kOk;
}

void ViprPolRtTbl::unlist(HostMap& m, uint32_t key, const ViprPolRt* rt) {
  auto it = m.find(key);
  if (it == m.end()) return;
  it->second.remove(const_cast<ViprPolRt*>(rt));
  if (it->second.empty()) m.erase(it);
}

uint32_t ViprPolRtTbl::rmPolRt(const char* name) {
  Routes::iterator pos;
  ViprPolRt* rt = findPolRt(name, &pos);
  if (!rt) return vipr::kNotFound;
  if (rt->sel.srcMask == kHostMask) unlist(bySrc_, rt->sel.srcAddr, rt);
  if (rt->sel.dstMask == kHostMask) unlist(byDst_, rt->sel.dstAddr, rt);
  // The key views the route's name: out of the map before the route goes.
  routes_.erase(pos);
  sys::destroy(rt);
  return vipr::kOk;
}

ViprPolRt* ViprPolRtTbl::bestPolRt(const ViprIp& ip) {
  ViprPolRt* best = nullptr;
  auto consider = [&](ViprPolRt* rt) {
    if (rt->matches(ip)) best = best ? best->moreSpec(rt) : rt;
  };
  for (const auto& [map, key] : {std::pair<HostMap*, uint32_t>{&bySrc_, ip.src()}, {&byDst_, ip.dst()}}) {
    auto it = map->find(key);
    if (it == map->end()) continue;
    for (ViprPolRt* rt : it->second) consider(rt);
  }
  if (best) return best;
  // No host route matched: every route, in name order.
  for (const auto& [name, rt] : routes_) consider(rt);
  return best;
}

bool ViprPolRtTbl::ifUp(LayerIfId id) const {
  LayerIf* lif = router.l_findIf(id);
  return lif && lif->lif_state == LS_UP;
}

uint32_t ViprPolRtTbl::rehash() {
  const bool up = router.state == LS_UP;
  uint32_t changed = 0;
  for (auto& [name, rt] : routes_) {
    uint32_t next = ViprPolRt::kInactive;
    if (up) {
      const uint32_t in = rt->sel.inIf & 0xFFF;
      const bool inDown = in && !ifUp(lifid_make(LIF_DNLINK, in));
      const bool outDown = rt->dst.ifId && !ifUp(rt->dst.ifId);
      next = inDown || outDown ? ViprPolRt::kInactive : ViprPolRt::kActive;
    }
    if (next != rt->state) {
      rt->state = next;
      ++changed;
    }
  }
  return changed;
}

// ---- the service-address layer's policy messages -----------------------------------------

namespace {

// The IP interface a policy message names at +14, when it is one.
ViprDnlink* policyIf(Vipr& r, LCM_SIGNAL* sig) {
  LayerIf* lif = r.l_findIf(static_cast<LayerIfId>(get16(sig, vipr::kLcmDestIf)));
  return lif && lif->isDownlink() ? static_cast<ViprDnlink*>(lif) : nullptr;
}

// Whether the signal holds the entries it counts at +20 (`counted`), or
// one; a short one is reported, and nothing of it is read.
bool holdsEntries(Vipr& r, LCM_SIGNAL* sig, size_t entry, bool counted) {
  const size_t size = ose::sigsize(&sig);
  bool ok = size >= vipr::pol::kEntries;
  if (ok) ok = (size - vipr::pol::kEntries) / entry >= (counted ? get16(sig, vipr::pol::kCount) : 1u);
  if (!ok)
    vipr_raise(r.logLevel, vipr_evt_bad_lcm, r.ifName, ose::sig_no(sig), get32(sig, vipr::kLcmDest),
               get32(sig, vipr::kLcmSource));
  return ok;
}

void badIf(Vipr& r, LCM_SIGNAL* sig, const EventRecord& rec) {
  vipr_raise(r.logLevel, rec, r.ifName, get32(sig, vipr::kLcmDest), get32(sig, vipr::kLcmSource));
}

}  // namespace

int Vipr::vipr_setPolRts(LCM_SIGNAL* sig) {
  if (!holdsEntries(*this, sig, vipr::pol::kEntry, true)) return 0;
  if (ViprDnlink* d = policyIf(*this, sig)) return static_cast<int>(d->vdl_setPolRts(sig));
  badIf(*this, sig, vipr_evt_bad_setpolrts_lcm);
  return 0;
}

int Vipr::vipr_rmPolRts(LCM_SIGNAL* sig) {
  if (!holdsEntries(*this, sig, vipr::pol::kId, true)) return 0;
  if (ViprDnlink* d = policyIf(*this, sig)) return static_cast<int>(d->vdl_rmPolRts(sig));
  badIf(*this, sig, vipr_evt_bad_rmpolrts_lcm);
  return 0;
}

int Vipr::vipr_changePolRts(LCM_SIGNAL* sig) {
  // One entry, whatever the count says.
  if (!holdsEntries(*this, sig, vipr::pol::kEntry, false)) return 0;
  if (ViprDnlink* d = policyIf(*this, sig)) return static_cast<int>(d->vdl_changePolRts(sig));
  badIf(*this, sig, vipr_evt_bad_change_polrts_lcm);
  return 0;
}
