// The route table: routes of the router's addresses and of the routing
// daemon, their attachment to interfaces, their forwarding entries in the
// hardware and the lookups of the packet path.
#include "vipr/vipr_rttbl.h"

#include <new>
#include <vector>

#include "hal/halapi.h"
#include "layer/lcm.h"
#include "ose/wire.h"
#include "utils/oshelp.h"
#include "vipr/vipr.h"

using ose::wire::put32;

namespace {

uint32_t octet(uint32_t addr, int n) { return (addr >> (24 - 8 * n)) & 0xFF; }

// A local route's broadcast entries: the directed broadcast and the network
// address, for subnets that have them (a /31's two addresses are hosts).
bool hasBcast(const IpRtCfg& c) { return c.type == viprrt::kLocal && c.mask <= 0xFFFFFFFC; }

// A waiting HAL request on the router's agent; the agent's death during it
// ends the process, except while the table is being taken down (with the
// process, whose requests then fail unreported). Without an agent there is
// no hardware to program.
template <class Call>
uint32_t halRequest(Vipr& r, bool closing, Call&& call) {
  // The 0 reads as success, so without an agent routes still become active and their entries count
  // as programmed.
  if (!r.halPid) return 0;
  if (closing) {
    bool died = false;
    return static_cast<uint32_t>(call(r.halPid, lcm::kHalDetach, &died));
  }
  return static_cast<uint32_t>(r.l_halWait(call));
}

}  // namespace

// ---- a route -------------------------------------------------------------------------------

ViprRt::ViprRt(ViprRtTbl& tbl, unsigned int addr, ViprDnlink* lif) : rtTbl(tbl), rtIf(lif) {
  rtCfg.destination = addr;
  rtCfg.mask = 0xFFFFFFFF;
  rtCfg.type = viprrt::kInternal;
  rtCfg.interface = lif ? lif->lif_ifIndex : tbl.router.ifIndex;
}

ViprRt::ViprRt(ViprRtTbl& tbl, unsigned int addr, unsigned int mask, ViprDnlink* lif) : rtTbl(tbl), rtIf(lif) {
  rtCfg.destination = addr & mask;
  rtCfg.mask = mask;
  rtCfg.type = viprrt::kLocal;
  rtCfg.interface = lif ? lif->lif_ifIndex : tbl.router.ifIndex;
}

ViprRt::ViprRt(ViprRtTbl& tbl, IpRtCfg& cfg, IpRtProto p, ViprDnlink* lif)
    : rtTbl(tbl), rtCfg(cfg), rtIf(lif), proto(p) {}

// Clearing rtIf makes updateState take the way down, which withdraws what a still usable route has
// in the hardware and the lookup.
ViprRt::~ViprRt() {
  rtIf = nullptr;
  updateState();
}

const char* ViprRt::rtTypeStr() const {
  if (rtCfg.type == viprrt::kInternal) return "internal";
  if (rtCfg.type == viprrt::kLocal) return "local";
  return "normal";
}

// Orders by destination, mask, the word zero and gateway, and gives 1, -1 or 0. Interface and type
// are left out, so rmIpRt and getRt match a route whatever interface the caller names.
int ViprRt::cmp(const IpRtCfg& c) const {
  const uint32_t mine[] = {rtCfg.destination, rtCfg.mask, rtCfg.zero, rtCfg.gateway};
  const uint32_t theirs[] = {c.destination, c.mask, c.zero, c.gateway};
  for (int i = 0; i < 4; ++i)
    if (mine[i] != theirs[i]) return mine[i] > theirs[i] ? 1 : -1;
  return 0;
}

// Acts on a change between usable and not, and returns at once otherwise, so rtIfUp can call it
// for all routes of an interface. Callers change rtIf or the interface's state first.
void ViprRt::updateState() {
  const bool up = rtIf && rtIf->lif_state == LS_UP;
  if (up == usable()) return;
  if (up) {
    // Kept after rtIf is cleared: a detached route has no interface any more, but its inactive
    // event still needs the name and log level.
    onIf_ = rtIf;
    state = halReg() == 0 ? viprrt::kActive : viprrt::kNotProgrammed;
  } else {
    state = viprrt::kInactive;
    halDereg();
  }
  rtTbl.usableChanged(this);
  rtTbl.programmedChanged(this);
  // A table going with its router outlives the router's interfaces.
  if (rtTbl.closing_ || !onIf_ || onIf_->lif_logLevel < 6) return;
  const uint32_t d = rtCfg.destination, g = rtCfg.gateway;
  // A route not programmed was never reported active: it is reported when programmed.
  if (state == viprrt::kActive)
    genevent(&vipr_evt_rt_active, octet(d, 0), octet(d, 1), octet(d, 2), octet(d, 3), uint32_t{prefixLen()},
             octet(g, 0), octet(g, 1), octet(g, 2), octet(g, 3), onIf_->lif_remName);
  else if (state == viprrt::kInactive && wasActive_)
    genevent(&vipr_evt_rt_inactive, octet(d, 0), octet(d, 1), octet(d, 2), octet(d, 3), uint32_t{prefixLen()},
             octet(g, 0), octet(g, 1), octet(g, 2), octet(g, 3), onIf_->lif_remName);
  wasActive_ = state == viprrt::kActive;
}

// Called by rtRetryTmo once a later halReg succeeded. It takes the route out of the retry set and
// sends the active event that updateState held back.
void ViprRt::programmed() {
  state = viprrt::kActive;
  rtTbl.programmedChanged(this);
  if (!onIf_ || onIf_->lif_logLevel < 6) return;
  const uint32_t d = rtCfg.destination, g = rtCfg.gateway;
  genevent(&vipr_evt_rt_active, octet(d, 0), octet(d, 1), octet(d, 2), octet(d, 3), uint32_t{prefixLen()},
           octet(g, 0), octet(g, 1), octet(g, 2), octet(g, 3), onIf_->lif_remName);
  wasActive_ = true;
}

// Index 0 stands for the control processor. Internal routes and routes on a loopback keep it; on
// an LT_VSA interface even an internal route gets the interface's index.
uint32_t ViprRt::halIndex() const {
  const ViprDnlink* lif = rtIf;
  uint32_t idx = 0;
  if (rtCfg.type != viprrt::kInternal && lif && lif->lowerType() != LT_LOOPBACK) idx = lif->vdl_halIfIndex;
  if (lif && lif->lowerType() == LT_VSA) idx = lif->vdl_halIfIndex;
  return idx;
}

// Gives 0 on success. The handle is the low 32 bits of the route object's address; the broadcast
// entries carry the same one as the route's own entry, and rmEntry passes it again.
uint32_t ViprRt::addEntry(uint32_t dest, uint32_t len, uint32_t nextHop, uint32_t idx) {
  Vipr& r = rtTbl.router;
  hal_route_entry_s e{};
  put32(e.bytes, 0, dest);
  put32(e.bytes, 4, len);  // the prefix length in the low half of its word
  put32(e.bytes, 8, nextHop);
  put32(e.bytes, 12, idx);
  const auto handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
  uint32_t rc = halRequest(r, rtTbl.closing_, [&](ose::PROCESS hal, ose::SIGSELECT died, bool* gone) {
    return halapi_vipr_add_fwd(r.vRouter, &e, hal, handle, died, gone);
  });
  if (rc != 0 && !rtTbl.closing_)
    vipr_raiseAt(r.logLevel, 4, vipr_evt_bad_hal_fwd_entry_add, rtTypeStr(), octet(dest, 0), octet(dest, 1),
                 octet(dest, 2), octet(dest, 3), len, rc);
  return rc;
}

uint32_t ViprRt::rmEntry(uint32_t dest, uint32_t len) {
  Vipr& r = rtTbl.router;
  hal_prefix_s p{};
  put32(p.bytes, 0, dest);
  put32(p.bytes, 4, len);
  const auto handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
  uint32_t rc = halRequest(r, rtTbl.closing_, [&](ose::PROCESS hal, ose::SIGSELECT died, bool* gone) {
    return halapi_vipr_rm_fwd(r.vRouter, &p, hal, handle, died, gone);
  });
  if (rc != 0 && !rtTbl.closing_)
    vipr_raiseAt(r.logLevel, 4, vipr_evt_bad_hal_fwd_entry_rm, octet(dest, 0), octet(dest, 1), octet(dest, 2),
                 octet(dest, 3), len, rc);
  return rc;
}

// A result of 0 does not mean that the route's own entry is in the hardware: a filtered route
// gives 0 too and so becomes active. The flags make a repeated call add just what is still
// missing, which rtRetryTmo relies on.
uint32_t ViprRt::halReg() {
  Vipr& r = rtTbl.router;
  const uint32_t idx = halIndex(), d = rtCfg.destination, g = rtCfg.gateway, len = prefixLen();
  filtered_ = !r.vipr_forwarding && idx != 0;
  if (filtered_) {
    // Entries to the control processor are programmed also while forwarding is off.
    vipr_raiseAt(r.logLevel, 4, vipr_evt_hal_fwd_entry_add_filter, rtTypeStr(), octet(d, 0), octet(d, 1),
                 octet(d, 2), octet(d, 3), len, octet(g, 0), octet(g, 1), octet(g, 2), octet(g, 3));
    return viprRt_addBcastRts(0);
  }
  if (!fwdProgrammed_) {
    if (uint32_t rc = addEntry(d, len, g, idx)) return rc;
    fwdProgrammed_ = true;
  }
  return viprRt_addBcastRts(0);
}

uint32_t ViprRt::viprRt_addBcastRts(unsigned char) {
  if (rtIf && rtIf->lowerType() == LT_LOOPBACK) return 0;
  Vipr& r = rtTbl.router;
  const uint32_t d = rtCfg.destination, m = rtCfg.mask, g = rtCfg.gateway;
  uint32_t rc = 0;
  if (hasBcast(rtCfg) && !bcastProgrammed_) {
    // Without both, the route's own entry goes too: a subnet whose
    // broadcasts the control processor would not see is not programmed.
    auto dropOwn = [&] {
      // The flag falls only when the removal worked: an entry still in the hardware must not be
      // added a second time by the next halReg.
      if (fwdProgrammed_ && rmEntry(d, prefixLen()) == 0) fwdProgrammed_ = false;
    };
    rc = addEntry(d | ~m, 32, 0, 0);
    if (rc != 0) {
      dropOwn();
    } else if ((rc = addEntry(d & m, 32, 0, 0)) != 0) {
      dropOwn();
      // Taken back because bcastProgrammed_ stands for both entries at once; while it is false,
      // the next try adds the pair afresh.
      rmEntry(d | ~m, 32);
    } else {
      bcastProgrammed_ = true;
    }
  }
  vipr_raiseAt(r.logLevel, 7, vipr_evt_hal_fwd_entry_add, rtTypeStr(), octet(d, 0), octet(d, 1), octet(d, 2),
               octet(d, 3), uint32_t{prefixLen()}, octet(g, 0), octet(g, 1), octet(g, 2), octet(g, 3));
  return rc;
}

uint32_t ViprRt::halDereg() {
  Vipr& r = rtTbl.router;
  const uint32_t d = rtCfg.destination, m = rtCfg.mask;
  uint32_t rc = 0;
  if (fwdProgrammed_) {
    if ((rc = rmEntry(d, prefixLen())) != 0) return rc;  // the broadcast entries stay with it
    fwdProgrammed_ = false;
  } else if (filtered_) {
    vipr_raiseAt(r.logLevel, 4, vipr_evt_hal_fwd_entry_rm_filter, rtTypeStr(), octet(d, 0), octet(d, 1),
                 octet(d, 2), octet(d, 3), uint32_t{prefixLen()});
  }
  filtered_ = false;
  if (bcastProgrammed_) {
    rmEntry(d | ~m, 32);
    rc = rmEntry(d & m, 32);
    bcastProgrammed_ = false;
  }
  return rc;
}

// ---- the table -----------------------------------------------------------------------------

ViprRtTbl::ViprRtTbl(Vipr& r) : router(r) { vipr_raiseAt(r.logLevel, 7, vipr_evt_rt_tbl); }

ViprRtTbl::~ViprRtTbl() {
  // Set before the removals: from here on HAL failures raise no event, route changes are not
  // reported and no retry timer is armed.
  closing_ = true;
  while (ViprRt* rt = rts_.first()) remove(rt);
}

// Takes ownership of the route: on kExists and kNotSent it is already destroyed and the caller
// must not touch it. On kOk it is in the table, and programmed if its interface is up and the HAL
// accepted it.
uint32_t ViprRtTbl::insert(ViprRt* rt) {
  bool added = false;
  try {
    added = rts_.emplace(rt->key(), rt);
    if (added && !rt->rtIf) unattachedAdd(rt);
  } catch (const std::bad_alloc&) {
    // Undoes whichever step was done. The key is read from the route, so destroying it comes last.
    if (added) rts_.erase(rt->key());
    unattachedRm(rt);
    sys::destroy(rt);
    return vipr::kNotSent;
  }
  if (!added) {
    sys::destroy(rt);
    return vipr::kExists;
  }
  if (rt->rtIf) listAdd(rt);
  rt->updateState();
  return vipr::kOk;
}

void ViprRtTbl::remove(const IpRtKey& k) {
  if (ViprRt* rt = rts_.find(k)) remove(rt);
}

// The order matters: listRm needs rtIf to find the list, clearing rtIf then makes updateState
// withdraw the route from hardware, lookup and retry set, and the key must be read before the
// route is destroyed.
void ViprRtTbl::remove(ViprRt* rt) {
  if (rt->rtIf)
    listRm(rt);
  else
    unattachedRm(rt);
  rt->rtIf = nullptr;
  rt->updateState();
  rts_.erase(rt->key());
  sys::destroy(rt);
}

// New routes go to the head. The map holds just the head and the links live in the routes; the
// subscript creates a null head for an interface's first route.
void ViprRtTbl::listAdd(ViprRt* rt) {
  ViprRt*& head = byIf_[rt->rtIf];
  rt->ifPrev_ = nullptr;
  rt->ifNext_ = head;
  if (head) head->ifPrev_ = rt;
  head = rt;
}

void ViprRtTbl::listRm(ViprRt* rt) {
  if (rt->ifNext_) rt->ifNext_->ifPrev_ = rt->ifPrev_;
  if (rt->ifPrev_) {
    rt->ifPrev_->ifNext_ = rt->ifNext_;
  } else if (rt->ifNext_) {
    byIf_[rt->rtIf] = rt->ifNext_;
  } else {
    // The last route takes the map entry with it, so no null head stays behind.
    byIf_.erase(rt->rtIf);
  }
  rt->ifPrev_ = rt->ifNext_ = nullptr;
}

// A copy, so that rtIfDown can detach routes, which cuts their links, while it walks the result.
std::vector<ViprRt*> ViprRtTbl::routesOf(const ViprDnlink* lif) const {
  std::vector<ViprRt*> out;
  auto it = byIf_.find(lif);
  for (ViprRt* rt = it == byIf_.end() ? nullptr : it->second; rt; rt = rt->ifNext_) out.push_back(rt);
  return out;
}

// Decides how rtIfUp finds the route again: by interface index when one is configured, otherwise
// by gateway. A route with both is under the interface alone.
void ViprRtTbl::unattachedAdd(ViprRt* rt) {
  const IpRtCfg& c = rt->rtCfg;
  if (c.interface != 0)
    byIfIndex_.insert({c.interface, rt->key()});
  else if (c.gateway != 0)
    byGateway_.insert({c.gateway, rt->key()});
}

// The pairs are built again from rtCfg, so interface, gateway and key must not change while a
// route waits here. Erasing an absent pair does nothing.
void ViprRtTbl::unattachedRm(ViprRt* rt) {
  byIfIndex_.erase({rt->rtCfg.interface, rt->key()});
  byGateway_.erase({rt->rtCfg.gateway, rt->key()});
}

// rtIf is set ahead of listAdd, which picks the list by it. Neither this nor detach touches the
// state: the caller runs updateState afterwards.
void ViprRtTbl::attach(ViprRt* rt, ViprDnlink* lif) {
  unattachedRm(rt);
  rt->rtIf = lif;
  listAdd(rt);
}

void ViprRtTbl::detach(ViprRt* rt) {
  listRm(rt);
  rt->rtIf = nullptr;
  unattachedAdd(rt);
}

void ViprRtTbl::usableChanged(ViprRt* rt) {
  if (rt->usable())
    lpm_.insert(rt->rtCfg.destination, rt->prefixLen(), rt);
  else
    lpm_.erase(rt->rtCfg.destination, rt->prefixLen());
}

void ViprRtTbl::programmedChanged(ViprRt* rt) {
  if (rt->state != viprrt::kNotProgrammed) {
    retry_.erase(rt->key());
    return;
  }
  retry_.insert(rt->key());
  armRetry();
}

// One timer at a time. request_tmo clears the pointer when it takes the signal; a pointer still
// set means that no timer runs, so the signal is freed and a later call tries again.
void ViprRtTbl::armRetry() {
  if (retryArmed_ || closing_ || retry_.empty()) return;
  ose::SIGNAL* sig = bnalloc(viprrt::kRetrySize, viprrt::kRetrySig);
  if (!sig) return;
  ose::request_tmo(viprrt::kRetryMs, &sig);
  retryArmed_ = sig == nullptr;
  if (sig) ose::free_buf(&sig);
}

void ViprRtTbl::rtRetryTmo() {
  retryArmed_ = false;
  // A batch per run, going on where the last one ended.
  std::vector<IpRtKey> batch;
  // Starts behind the last key tried and wraps at the end. With keys A, B, C, a batch of two and A
  // tried last, this run takes B and C, the next one A and B. The bound by the set's own size
  // keeps a key from being taken twice.
  for (auto it = retry_.upper_bound(retryFrom_); batch.size() < viprrt::kRetryBatch && batch.size() < retry_.size();
       ++it) {
    if (it == retry_.end()) it = retry_.begin();
    batch.push_back(*it);
  }
  // The batch holds copies because programmed() erases from retry_ on the way.
  for (const IpRtKey& k : batch) {
    retryFrom_ = k;
    ViprRt* rt = rts_.find(k);
    if (!rt || rt->state != viprrt::kNotProgrammed) continue;
    if (rt->halReg() == 0) rt->programmed();
  }
  armRetry();
}

// ---- routes of the router's addresses ------------------------------------------------------

uint32_t ViprRtTbl::addIntRt(ViprDnlink* lif, IpIfAddr& rec) {
  const IpRtProto proto = (rec.flags & kIpAddrSystem) ? viprrt::kProtoSystem : viprrt::kProtoRouter;
  if (rts_.find({rec.address, 0xFFFFFFFF})) return vipr::kExists;
  ViprRt* host = sys::make<ViprRt>(*this, rec.address, lif);
  if (!host) return vipr::kNotSent;
  host->proto = proto;
  if (uint32_t rc = insert(host)) return rc;
  if (rec.mask == 0xFFFFFFFF || !lif) return vipr::kOk;
  if (rts_.find({rec.address & rec.mask, rec.mask})) return vipr::kExists;
  ViprRt* subnet = sys::make<ViprRt>(*this, rec.address, rec.mask, lif);
  if (!subnet) return vipr::kNotSent;
  subnet->proto = proto;
  if (uint32_t rc = insert(subnet)) return rc;
  // The new subnet may hold the gateway of routes still unattached; rtIfUp attaches them if the
  // address is already in the interface's list.
  rtIfUp(lif);
  return vipr::kOk;
}

uint32_t ViprRtTbl::rmIntRt(IpIfAddr& rec) {
  // Keys without a route are passed over. For a /32 address both keys are the same, and the second
  // call finds nothing.
  remove({rec.address, 0xFFFFFFFF});
  remove({rec.address & rec.mask, rec.mask});
  return vipr::kOk;
}

void ViprRtTbl::setForwarding(bool on) {
  if (router.vipr_forwarding == on) return;
  std::vector<ViprRt*> own;
  rts_.forEach([&](const IpRtKey&, ViprRt* rt) {
    if (rt->state == viprrt::kActive && (rt->proto == viprrt::kProtoRouter || rt->proto == viprrt::kProtoSystem))
      own.push_back(rt);
  });
  // Entries go out under the old setting and come back under the new one, because halReg reads the
  // flag to decide on filtering. Routes of the daemon are not touched here.
  for (ViprRt* rt : own) rt->halDereg();
  router.vipr_forwarding = on;
  for (ViprRt* rt : own) rt->halReg();
}

// ---- routes of the routing daemon ----------------------------------------------------------

uint32_t ViprRtTbl::addIpRt(IpRtCfg& cfg, IpRtProto proto, bool checkOnly) {
  bool bad = false;
  if ((cfg.destination & cfg.mask) != cfg.destination) {
    cfg.mask |= cfg.destination;
    bad = true;
  }
  if (vipr_inReservedRange(cfg.gateway)) {
    cfg.gateway = 0xFFFFFFFF;
    bad = true;
  }
  if (cfg.gateway == 0 && cfg.interface == 0) {
    cfg.gateway = cfg.interface = 0xFFFFFFFF;
    bad = true;
  }
  if (cfg.zero != 0) {
    cfg.zero = 0;
    bad = true;
  }
  // A gateway in no subnet of the router leaves lif null, which is allowed: the route goes in
  // unattached until rtIfUp finds it an interface. A configured interface overrides the one found
  // by gateway.
  ViprDnlink* lif = cfg.gateway != 0 ? router.vipr_matchIfAddr(cfg.gateway) : nullptr;
  if (cfg.interface != 0) {
    LayerIf* named = router.l_findIf(static_cast<LayerIfIndex>(cfg.interface));
    lif = named && named->isDownlink() ? static_cast<ViprDnlink*>(named) : nullptr;
    if (!lif) {
      cfg.interface = 0;
      bad = true;
    }
  }
  if (bad) return vipr::kInvalid;
  // (The destination is inside its mask now.)
  if (checkOnly) return rts_.find({cfg.destination, cfg.mask}) ? vipr::kExists : vipr::kOk;
  ViprRt* rt = sys::make<ViprRt>(*this, cfg, proto, lif);
  return rt ? insert(rt) : vipr::kNotSent;
}

uint32_t ViprRtTbl::rmIpRt(IpRtCfg& cfg) {
  // The route getRt finds is the one under the configuration's key.
  ViprRt* rt = rts_.find({cfg.destination, cfg.mask});
  // A route under the same key but with another gateway or word zero is not the one asked for and
  // stays.
  if (!rt || rt->cmp(cfg) != 0) return vipr::kNotFound;
  remove(rt);
  return vipr::kOk;
}

ViprRt* ViprRtTbl::getRt(IpRtCfg& cfg) {
  // Keys are unique per destination and mask: the one candidate is under them.
  ViprRt* rt = rts_.find({cfg.destination, cfg.mask});
  return rt && rt->cmp(cfg) == 0 ? rt : nullptr;
}

ViprRt* ViprRtTbl::nextRt(IpRtCfg& cfg) {
  const IpRtKey k{cfg.destination, cfg.mask};
  ViprRt* rt = rts_.lowerBound(k);
  // The route of the same key is next only when greater by the word at 8 or the gateway.
  return rt && rt->key() == k && rt->cmp(cfg) <= 0 ? rts_.lowerBound(k, true) : rt;
}

// Searches the routes usableChanged has entered, so one whose interface is down is not found.
ViprRt* ViprRtTbl::findBestRt(unsigned int addr) { return lpm_.find(addr); }

// ---- interface state -----------------------------------------------------------------------

bool ViprRtTbl::attachesTo(const ViprRt& rt, const ViprDnlink* lif) const {
  // With both an interface and a gateway configured, the gateway must also lie on that interface.
  // With neither, the route attaches nowhere.
  const IpRtCfg& c = rt.rtCfg;
  if (c.interface != 0)
    return router.l_findIf(static_cast<LayerIfIndex>(c.interface)) == lif &&
           (c.gateway == 0 || router.vipr_matchIfAddr(c.gateway) == lif);
  return c.gateway != 0 && router.vipr_matchIfAddr(c.gateway) == lif;
}

void ViprRtTbl::rtIfUp(ViprDnlink* lif) {
  if (!lif) return;
  // Candidates: routes naming the interface, and those whose gateway lies
  // in one of its subnets.
  std::vector<IpRtKey> found;
  for (auto it = byIfIndex_.lower_bound({lif->lif_ifIndex, IpRtKey{}});
       it != byIfIndex_.end() && it->first == lif->lif_ifIndex; ++it)
    found.push_back(it->second);
  for (const IpIfAddr& a : lif->vdl_ifAddrs) {
    const uint32_t lo = a.address & a.mask, hi = lo | ~a.mask;
    for (auto it = byGateway_.lower_bound({lo, IpRtKey{}}); it != byGateway_.end() && it->first <= hi; ++it)
      found.push_back(it->second);
  }
  for (const IpRtKey& k : found) {
    ViprRt* rt = rts_.find(k);
    // Overlapping subnets can bring a key up twice, and the test of rtIf skips the second.
    // attachesTo is asked again because the gateway may belong to another interface by the
    // router's own match.
    if (rt && !rt->rtIf && attachesTo(*rt, lif)) attach(rt, lif);
  }
  for (ViprRt* rt : routesOf(lif)) rt->updateState();
}

// Detaching clears rtIf, so updateState takes each route down whatever lif_state says. The routes
// stay in the table, where rtIfUp finds them again.
void ViprRtTbl::rtIfDown(ViprDnlink* lif) {
  for (ViprRt* rt : routesOf(lif)) {
    detach(rt);
    rt->updateState();
  }
}
