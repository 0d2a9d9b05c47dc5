// The ARP tables: the handlers of the ARP document's tables on the caches of
// the router's interfaces, and their making, registration and replay.
#include "vipr/vipr_arp_tbl.h"

#include <cstring>

#include "utils/sysalloc.h"
#include "vipr/vipr.h"

namespace {

constexpr uint32_t kDefaultTimeout = 2, kDefaultRetries = 2, kDefaultAging = 300;

template <class T>
void make(Vipr& r, T*& slot) {
  if (!slot && r.agent) slot = sys::make<T>(r.agent, &r);
  if (slot) slot->registerRows();
}

template <class T>
void destroy(T*& t) {
  if (t) sys::destroy(t);
  t = nullptr;
}

// Every cache of the router takes the router's settings and restarts its
// entries' timers on them.
void applySettings(Vipr& r) {
  for (ViprDnlink* d = arpTbl_nextCacheIf(r, 0); d; d = arpTbl_nextCacheIf(r, d->lif_remIfIndex())) {
    ArpCache& c = *d->arpCache;
    c.requestTimeout = r.arpTimeout;
    c.retryCount = r.arpRetries;
    c.agingTimeout = r.arpAging;
    c.checkForDuplicateMacs = r.arpDupMacCheck;
    c.restartTmrs();
  }
}

}  // namespace

ViprDnlink* arpTbl_cacheIf(Vipr& r, LayerIfIndex lower) {
  auto* d = static_cast<ViprDnlink*>(r.l_findIfConn(lower));
  return d && d->arpCache ? d : nullptr;
}

ViprDnlink* arpTbl_nextCacheIf(Vipr& r, LayerIfIndex after) {
  for (LayerIf* l = r.l_nextIfConn(after); l; l = r.l_nextIfConn(l->lif_remIfIndex()))
    if (static_cast<ViprDnlink*>(l)->arpCache) return static_cast<ViprDnlink*>(l);
  return nullptr;
}

LayerIfIndex arpTbl_key(LayerIfIndex lower) { return lii_type(lower) == LT_IP ? lower & 0xFFFF0000u : lower; }

// ---- ip_arp_dynamic ------------------------------------------------------------------------

void ip_arp_dynamicTable::fill(const ArpAddr& a) {
  netAddr = a.ip;
  std::memcpy(physAddr.addr, a.mac, 6);
  typeSnmp = a.dynamic ? ARPTBL_DYNAMIC : ARPTBL_STATIC;
  type = !a.dynamic ? ARPTBL_STATIC : a.app ? ARPTBL_APPLICATION : ARPTBL_DYNAMIC;
  for (unsigned f : {f_loLayer, f_netAddr, f_physAddr, f_typeSnmp, f_type}) setPresent(f);
}

smf_err ip_arp_dynamicTable::get_imp() {
  Vipr* r = router();
  ViprDnlink* d = r ? arpTbl_cacheIf(*r, static_cast<LayerIfIndex>(loLayer)) : nullptr;
  ArpAddr a;
  if (!d || !d->arpCache->arp_find(netAddr, a)) return SMF_NO_SUCH_ROW;
  fill(a);
  return SMF_OK;
}

smf_err ip_arp_dynamicTable::next_imp() {
  Vipr* r = router();
  if (!r) return SMF_NO_SUCH_ROW;
  // A walk starts from no row.
  const LayerIfIndex from = isPresent(f_loLayer) ? static_cast<LayerIfIndex>(loLayer) : 0;
  uint32_t after = isPresent(f_netAddr) ? netAddr : 0;
  ViprDnlink* d = from ? arpTbl_cacheIf(*r, from) : nullptr;
  if (!d) {
    d = arpTbl_nextCacheIf(*r, from);
    after = 0;
  }
  for (; d; d = arpTbl_nextCacheIf(*r, d->lif_remIfIndex()), after = 0) {
    ArpAddr a;
    if (!d->arpCache->arp_next(after, a)) continue;
    loLayer = static_cast<int>(arpTbl_key(d->lif_remIfIndex()));
    fill(a);
    return SMF_OK;
  }
  return SMF_NO_SUCH_ROW;
}

// ---- ip_arp_static -------------------------------------------------------------------------

smf_err ip_arp_staticTable::modify_imp() {
  Vipr* r = router();
  if (!r) return SMF_NO_SUCH_ROW;
  ViprDnlink* d = arpTbl_cacheIf(*r, static_cast<LayerIfIndex>(loLayer));
  if (!d) {
    setMessage(ARPTBL_NO_INTF);
    setError(f_loLayer);
    return SMF_ERROR;
  }
  ArpCache& c = *d->arpCache;
  ArpAddr a;
  const bool had = c.arp_find(netAddr, a) == 1;
  const bool withMac = isPresent(f_physAddr);
  // Without a MAC of its own a new entry would never resolve.
  if (!had && !withMac) {
    setMessage(ARPTBL_NO_MAC);
    setError(f_physAddr);
    return SMF_ERROR;
  }
  if (had) {
    c.arp_rmEntry(netAddr);
    // A static entry an application held comes back as the application's
    // dynamic one, which would refuse the new static entry: it goes too, and
    // the new entry keeps the application's hold.
    ArpAddr back;
    if (!a.dynamic && a.app && c.arp_find(netAddr, back) == 1 && back.dynamic) c.arp_rmEntry(netAddr);
  }
  a.ip = netAddr;
  a.dynamic = false;
  if (withMac) std::memcpy(a.mac, physAddr.addr, 6);
  // The row is stored with the MAC it gave the entry.
  std::memcpy(physAddr.addr, a.mac, 6);
  setPresent(f_physAddr);
  return c.arp_addEntry(a) == ArpCache::kDone ? SMF_OK : SMF_NO_MEMORY;
}

smf_err ip_arp_staticTable::remove_imp() {
  Vipr* r = router();
  ViprDnlink* d = r ? arpTbl_cacheIf(*r, static_cast<LayerIfIndex>(loLayer)) : nullptr;
  if (!d) return SMF_NO_SUCH_ROW;
  return d->arpCache->arp_rmEntry(netAddr) == ArpCache::kDone ? SMF_OK : SMF_NO_SUCH_ROW;
}

// ---- ip_arp_stats --------------------------------------------------------------------------

void ip_arp_statsTable::fill(const ArpCache& c) {
  entries = c.entries;
  agedOut = c.agedOut;
  outRequests = c.outRequests;
  inTotal = c.inTotal;
  inRequests = c.inRequests;
  inReplies = c.inReplies;
  inDiscards = c.inDiscards;
  inLearned = c.inLearned;
  queOverflow = c.queOverflow;
  for (unsigned f = f_loLayer; f <= f_queOverflow; ++f) setPresent(f);
}

smf_err ip_arp_statsTable::get_imp() {
  Vipr* r = router();
  ViprDnlink* d = r ? arpTbl_cacheIf(*r, static_cast<LayerIfIndex>(loLayer)) : nullptr;
  if (!d) return SMF_NO_SUCH_ROW;
  fill(*d->arpCache);
  return SMF_OK;
}

smf_err ip_arp_statsTable::next_imp() {
  Vipr* r = router();
  if (!r) return SMF_NO_SUCH_ROW;
  LayerIfIndex after = isPresent(f_loLayer) ? static_cast<LayerIfIndex>(loLayer) : 0;
  // An IP layer's key stands for the interface it names, whose own index is above it.
  if (lii_type(after) == LT_IP)
    if (LayerIf* at = r->l_findIfConn(after)) after = at->lif_remIfIndex();
  ViprDnlink* d = arpTbl_nextCacheIf(*r, after);
  if (!d) return SMF_NO_SUCH_ROW;
  loLayer = static_cast<int>(arpTbl_key(d->lif_remIfIndex()));
  fill(*d->arpCache);
  return SMF_OK;
}

// ---- ip_arp_settings -----------------------------------------------------------------------

smf_err ip_arp_settingsTable::modify_imp() {
  Vipr* r = router();
  if (!r) return SMF_NO_SUCH_ROW;
  if (isPresent(f_requestTimeout) && requestTimeout == 0) {
    setError(f_requestTimeout);
    return SMF_ERROR;
  }
  if (isPresent(f_agingTimeout)) r->arpAging = agingTimeout;
  if (isPresent(f_retryCount)) r->arpRetries = retryCount;
  if (isPresent(f_requestTimeout)) r->arpTimeout = requestTimeout;
  if (isPresent(f_checkForDuplicateMacs)) r->arpDupMacCheck = checkForDuplicateMacs;
  applySettings(*r);
  return SMF_OK;
}

smf_err ip_arp_settingsTable::remove_imp() {
  Vipr* r = router();
  if (!r) return SMF_NO_SUCH_ROW;
  // The duplicate-MAC check stays as it was.
  r->arpTimeout = kDefaultTimeout;
  r->arpRetries = kDefaultRetries;
  r->arpAging = kDefaultAging;
  applySettings(*r);
  return SMF_OK;
}

// ---- arp_flush -----------------------------------------------------------------------------

smf_err arp_flushTable::create_imp() {
  Vipr* r = router();
  if (!r) return SMF_NO_SUCH_ROW;
  const uint32_t addr = isPresent(f_ipAddress) ? ipAddress : 0;
  if (isPresent(f_loLayer) && loLayer != 0) {
    ViprDnlink* d = arpTbl_cacheIf(*r, static_cast<LayerIfIndex>(loLayer));
    if (!d) return SMF_NO_SUCH_ROW;
    d->arpCache->arp_flush(addr);
    return SMF_OK;
  }
  for (ViprDnlink* d = arpTbl_nextCacheIf(*r, 0); d; d = arpTbl_nextCacheIf(*r, d->lif_remIfIndex()))
    d->arpCache->arp_flush(addr);
  return SMF_OK;
}

// ---- the router's side ---------------------------------------------------------------------

void Vipr::vipr_registerArpTables() {
  if (!arpTables) arpTables = sys::make<ViprArpTables>();
  if (!arpTables) return;
  make(*this, arpTables->dynamic);
  make(*this, arpTables->statics);
  make(*this, arpTables->stats);
  make(*this, arpTables->settings);
  make(*this, arpTables->flush);
  // The settings before the static entries, whose interfaces are in by now.
  if (arpTables->settings) arpTables->settings->replay();
  if (arpTables->statics) arpTables->statics->replay();
}

void Vipr::vipr_destroyArpTables() {
  if (!arpTables) return;
  destroy(arpTables->dynamic);
  destroy(arpTables->statics);
  destroy(arpTables->stats);
  destroy(arpTables->settings);
  destroy(arpTables->flush);
  destroy(arpTables);
}
