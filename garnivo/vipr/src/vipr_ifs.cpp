// The router's IP interfaces and their addresses: interfaces made and removed
// for the ipIfAdd rows, addresses checked, put on and taken off for the
// ipIfAddr rows, the router addresses, the kinds of interfaces, and the
// lookups over all of them. The rules themselves are in vipr/vipr_addr.h;
// exact addresses are found through the router's address index.
#include <algorithm>

#include "hal/halapi.h"
#include "loadmod/dize.h"
#include "utils/sysmem.h"
#include "vipr/vipr.h"
#include "vipr/vipr_services.h"
#include "vipr/vipr_tables.h"

// The router's interfaces as the rules walk them: its downlinks in id order.
LayerIfIndex vipr_lowerOf(const Layer::IfMap::value_type& e) {
  return static_cast<const ViprDnlink*>(e.second)->rowKey();
}
const ViprDnlink::AddrList& vipr_addrsOf(const Layer::IfMap::value_type& e) {
  return static_cast<const ViprDnlink*>(e.second)->vdl_ifAddrs;
}
uint32_t vipr_rtrAddrOf(const IpRtrAddr& a) { return a.address; }

namespace {

ViprDnlink* dnlinkOf(const Layer::IfMap::value_type* e) { return e ? static_cast<ViprDnlink*>(e->second) : nullptr; }

// Marks a refusal on the row: its message and the fields in error.
struct FieldMap {
  uint32_t flag;
  unsigned field;
};
smf_err answerVerdict(em_Table* t, const ViprVerdict& v, std::initializer_list<FieldMap> fields) {
  if (!t || v.ok()) return v.err;
  if (v.msg) t->setMessage(static_cast<uint8_t>(v.msg));
  for (const FieldMap& f : fields)
    if (v.fields & f.flag) t->setError(f.field);
  return v.err;
}
smf_err answerAddr(ipIfAddrTable* t, const ViprVerdict& v) {
  return answerVerdict(t, v,
                       {{VIPR_F_LOLAYER, ipIfAddrBaseTable::f_loLayer},
                        {VIPR_F_IPADDR, ipIfAddrBaseTable::f_ipAddr},
                        {VIPR_F_NETMASK, ipIfAddrBaseTable::f_netMask},
                        {VIPR_F_SNMPVIRT, ipIfAddrBaseTable::f_snmpVirt}});
}
uint32_t requestIdOf(const smf_Signal_t* r) { return smf::get32(r, smf::kRequestId); }

}  // namespace

ViprSite Vipr::vipr_site() const { return {vRouter, ifIndex, simulatedPlatform()}; }

ViprDnlink* Vipr::firstIf() const {
  return downlinks.empty() ? nullptr : static_cast<ViprDnlink*>(downlinks.begin()->second);
}

ViprDnlink* Vipr::nextIf(const ViprDnlink* after) const {
  auto it = downlinks.upper_bound(static_cast<uint16_t>(lifid_num(after->lif_id)));
  return it == downlinks.end() ? nullptr : static_cast<ViprDnlink*>(it->second);
}

// ---- layer slots -------------------------------------------------------------------------

LayerIf* Vipr::l_newIf(LayerIfId id) {
  if (lifid_dir(id) != LIF_DNLINK) return nullptr;  // the uplink is fixed
  return sys::make<ViprDnlink>(*this, static_cast<unsigned short>(lifid_num(id)));
}

LayerIf* Vipr::l_findIfConn(LayerIfIndex lower) {
  if (lii_type(lower) == LT_IP && lii_ifId(lower) == 0) {
    // Another router's layer: the interface connected to one of its downlinks.
    LayerIf* next = l_nextIfConn(lower);
    return next && lii_instance(next->lif_remIfIndex()) == lii_instance(lower) &&
                   lii_type(next->lif_remIfIndex()) == LT_IP
               ? next
               : nullptr;
  }
  return Layer::l_findIfConn(lower);
}

// ---- interfaces --------------------------------------------------------------------------

smf_err Vipr::vipr_addIf(LayerIfIndex lower, const IpIfAddr* addr) {
  const ViprIfTable kind = addr ? ViprIfTable::IpIfAddr : ViprIfTable::IpIfAdd;
  em_Table* t = addr ? static_cast<em_Table*>(ipIfAddr) : static_cast<em_Table*>(ipIfAdd);
  const unsigned loField = addr ? unsigned{ipIfAddrBaseTable::f_loLayer} : unsigned{ipIfAddBaseTable::f_loLayer};
  auto refuse = [&](const ViprVerdict& v) { return answerVerdict(t, v, {{VIPR_F_LOLAYER, loField}}); };
  if (ViprVerdict v = vipr_checkLower(lower, kind, vipr_site()); !v.ok()) return refuse(v);
  const uint32_t mixed = vipr_ifCnfmRequired(lower);
  if (vipr_ipTablesReady && vipr_forwarding && mixed && t) {
    const uint32_t question = addr ? uint32_t{IPIFADDR_CONFIRM_CREATE} : uint32_t{IPIFADD_CONFIRM_CREATE};
    if (!t->confirm(question)) return SMF_QUESTION;
  }
  // The request goes with the stacking only once the stacking is under way:
  // a refusal now is answered by the table as any other.
  smf_Signal_t* rqst = t ? t->request() : nullptr;
  LayerIfIndex higher = ifIndex;
  const uint32_t r = l_stack(higher, lower, false, true, ip_if_cb, rqst);
  if (lstk_class(r) == 1) {
    if (rqst) {
      t->takeRequest();
      auto* e = sys::make<ViprAddrOrIntfRequest>();
      if (e) {
        e->rqst = rqst;
        if (addr) e->addr = sys::make<IpIfAddr>(*addr);
        try {
          vipr_ifRqsts[requestIdOf(rqst)] = e;
        } catch (const std::bad_alloc&) {
          if (e->addr) sys::destroy(e->addr);
          sys::destroy(e);
        }
      }
    }
    ip_ifCfgTable* observe = lii_type(lower) == LT_VLAN ? vlanIfCfgTbl : lii_type(lower) == LT_LAG ? lagIfCfgTbl : nullptr;
    if (observe) {
      observe->fresh();
      observe->ifIndex = static_cast<int>(lower);
      observe->setPresent(if_cfgBaseTable::f_ifIndex);
      observe->registerRows();
    }
    return SMF_DEFERRED;
  }
  const bool absent = lstk_class(r) == 2 && (lii_type(lower) == LT_VLAN || lii_type(lower) == LT_LAG);
  if (absent) {
    const uint32_t msg = addr ? uint32_t{IPIFADDR_LOLAYER_FIRST} : uint32_t{IPIFADD_LOLAYER_FIRST};
    return refuse({SMF_ERROR, msg, VIPR_F_LOLAYER});
  }
  return refuse({SMF_ERROR, 0, VIPR_F_LOLAYER});
}

void ip_if_cb(LayerIf* lif, uint32_t result, void* request) {
  if (!lif) return;
  auto& router = static_cast<Vipr&>(lif->lif_layer);
  auto* rqst = static_cast<smf_Signal_t*>(request);
  if (router.vipr_if_cb(result, rqst) == SMF_OK && rqst) static_cast<ViprDnlink*>(lif)->vdl_setPendingRqst(rqst);
}

smf_err Vipr::vipr_rmIf(LayerIfIndex lower, bool aclDone) {
  vipr_rmIfAclMsg = 0;
  auto* d = static_cast<ViprDnlink*>(l_findIfConn(lower));
  if (!d) return SMF_NO_SUCH_ROW;
  // The ACL bindings leave first; one the policy service must take out first
  // brings the removal back here, aclDone, once its download ended.
  const uint32_t acls = d->vdl_rmAclGroups(aclDone);
  if (acls == 2) return SMF_DEFERRED;
  if (acls == 3) {
    if (ipIfAdd) ipIfAdd->setMessage(IPIFADD_ACL_PENDING);
    return SMF_IF_CONNECTED;
  }
  const bool aclsGone = acls == 1 || aclDone;
  const bool addrsGone = vipr_rmIfAddrs(d->lif_ifIndex);
  if (aclsGone || addrsGone) {
    vipr_rmIfAclMsg = aclsGone ? (addrsGone ? IPIFADD_ACLGROUP_ADDR_DELETE : IPIFADD_ACLGROUP_DELETE)
                               : IPIFADD_ADDR_DELETE;
    if (ipIfAdd) ipIfAdd->setMessage(vipr_rmIfAclMsg);
  }
  vipr_vrrpIfDeleted(lower);
  const LayerIfIndex own = d->lif_ifIndex, peer = d->lif_remIfIndex();
  l_unstack(own, peer, true, lii_type(lower) == LT_IP);
  l_unstack(ifIndex, own, true, true);
  return SMF_OK;
}

// ---- addresses ---------------------------------------------------------------------------

smf_err Vipr::vipr_valIfAddr(IpIfAddr& rec, ipIfAddrTable& row) {
  return answerAddr(&row, ::vipr_valIfAddr(rec.address, rec.mask));
}

namespace {
bool snmpVirtNamed(const ipIfAddrTable& row) {
  const char* n = row.snmpVirt.name();
  return row.isPresent(ipIfAddrBaseTable::f_snmpVirt) && n && *n;
}
}  // namespace

smf_err Vipr::vipr_addIfAddr(ipIfAddrTable& row) {
  const LayerIfIndex lower = static_cast<LayerIfIndex>(row.loLayer);
  ViprAddrRow check{lower, row.ipAddr, row.isPresent(ipIfAddrBaseTable::f_netMask), row.netMask, snmpVirtNamed(row)};
  ViprVerdict v = vipr_checkNewIfAddr(check, downlinks, rtrAddrs);
  if (!row.isPresent(ipIfAddrBaseTable::f_netMask)) {
    row.netMask = check.netMask;
    row.setPresent(ipIfAddrBaseTable::f_netMask);
  }
  if (!v.ok()) return answerAddr(&row, v);
  IpIfAddr rec;
  rec.address = row.ipAddr;
  rec.mask = check.netMask;
  if (row.isPresent(ipIfAddrBaseTable::f_redirectTraffic) && row.redirectTraffic) rec.flags |= kIpAddrRedirect;
  auto* d = static_cast<ViprDnlink*>(l_findIfConn(lower));
  if (!d) return vipr_addIf(lower, &rec);
  return vipr_finalizeIfAddr(rec, d);
}

smf_err Vipr::vipr_finalizeIfAddr(IpIfAddr& rec, ViprDnlink* lif) {
  rec.ruleHandle = 0;
  char* name = allocIfName(lif->lif_remIfIndex());
  LOGEVT(7, "%s finalizing If address 0x%x", name ? name : "?", rec.address);
  sys::free(name);
  lif->vdl_addHalIpRedirectRule(rec.address, rec.protocol, 1);
  lif->vdl_addIfAddr(rec, false, true);
  vipr_addrIndexed(rec.address, lif);
  return SMF_OK;
}

smf_err Vipr::vipr_setIfAddr(ipIfAddrTable& row) {
  auto* d = static_cast<ViprDnlink*>(l_findIfConn(static_cast<LayerIfIndex>(row.loLayer)));
  if (!d) return SMF_NO_SUCH_ROW;
  IpIfAddr* old = nullptr;
  ViprDnlink* owner = vipr_findIfAddr(row.ipAddr, &old);
  if (owner != d) {
    const uint32_t msg = owner ? uint32_t{IPIFADDR_ADDR_IN_USE} : uint32_t{IPIFADDR_ADDR_UNKNOWN};
    return answerAddr(&row, {SMF_ERROR, msg, VIPR_F_IPADDR});
  }
  IpIfAddr rec = *old;
  if (row.isPresent(ipIfAddrBaseTable::f_netMask)) {
    rec.mask = row.netMask;
    if (smf_err e = vipr_valIfAddr(rec, row); e != SMF_OK) return e;
  }
  rec.flags &= ~kIpAddrRedirect;
  if (row.isPresent(ipIfAddrBaseTable::f_redirectTraffic) && row.redirectTraffic) rec.flags |= kIpAddrRedirect;
  if (snmpVirtNamed(row) && d->lowerType() != LT_ETHMGMT)
    return answerAddr(&row, {SMF_ERROR, IPIFADDR_ONLY_ETHMGMT_SNMP_MANAGEABLE, VIPR_F_SNMPVIRT});
  d->vdl_rmIfAddr(rec.address, true);
  rec.ruleHandle = 0;
  const bool ruleSent = d->vdl_addHalIpRedirectRule(rec.address, rec.protocol, 1) == vipr::kOk;
  const bool added = d->vdl_addIfAddr(rec, false, true) == vipr::kOk;
  vipr_addrIndexed(rec.address, d);
  return ruleSent && added ? SMF_OK : SMF_ERROR;
}

uint32_t Vipr::vipr_rmIfAddr(uint32_t addr) {
  if (ViprDnlink* d = vipr_findIfAddr(addr)) {
    uint32_t r = d->vdl_rmIfAddr(addr, true);
    vipr_addrIndexed(addr, d);
    return r;
  }
  return vipr_rmRtrAddr(addr);
}

bool Vipr::vipr_rmIfAddrs(LayerIfIndex ifIdx) {
  if (lii_ifId(ifIdx) == 0) return false;
  auto* d = static_cast<ViprDnlink*>(l_findIf(ifIdx));
  if (!d) return false;
  bool any = false;
  while (!d->vdl_ifAddrs.empty()) {
    const uint32_t addr = d->vdl_ifAddrs.front().address;
    if (ipIfAddr) {
      ipIfAddr->fresh();
      ipIfAddr->loLayer = static_cast<int>(d->rowKey());
      ipIfAddr->ipAddr = addr;
      ipIfAddr->setPresent(ipIfAddrBaseTable::f_loLayer);
      ipIfAddr->setPresent(ipIfAddrBaseTable::f_ipAddr);
      ipIfAddr->remove(0xFF00);
      ipIfAddr->fresh();
    }
    const size_t before = d->vdl_ifAddrs.size();
    d->vdl_rmIfAddr(addr, true);
    vipr_addrIndexed(addr, d);
    any = true;
    if (d->vdl_ifAddrs.size() >= before) break;  // the interface kept it: do not spin
  }
  return any;
}

uint32_t Vipr::vipr_numIfAddrs(LayerIfIndex ifIdx) const {
  if (lii_ifId(ifIdx) != 0) {
    auto* d = static_cast<ViprDnlink*>(l_findIf(ifIdx));
    return d ? static_cast<uint32_t>(d->vdl_ifAddrs.size()) : 0;
  }
  uint32_t n = 0;
  for (ViprDnlink* d = firstIf(); d; d = nextIf(d)) n += static_cast<uint32_t>(d->vdl_ifAddrs.size());
  return n;
}

void Vipr::vipr_getIfAddrs() {
  if (!uplink) return;
  for (ViprDnlink* d = firstIf(); d; d = nextIf(d)) {
    if (d->lowerType() == LT_VSA) continue;
    for (const IpIfAddr& a : d->vdl_ifAddrs) uplink->vul_addAddr(a.address);
  }
}

void Vipr::vipr_addrIndexed(uint32_t addr, ViprDnlink* lif) {
  const uint16_t id = static_cast<uint16_t>(lifid_num(lif->lif_id));
  auto it = addrIndex_.find(addr);
  if (lif->vdl_findIfAddr(addr)) {
    // Of two interfaces holding it, the first in interface order answers.
    if (it == addrIndex_.end() || it->second > id || !downlinks.count(it->second)) {
      try {
        addrIndex_[addr] = id;
      } catch (const std::bad_alloc&) {
      }
    }
    return;
  }
  if (it == addrIndex_.end() || it->second != id) return;
  addrIndex_.erase(it);
  for (ViprDnlink* d = firstIf(); d; d = nextIf(d))
    if (d != lif && d->vdl_findIfAddr(addr)) {
      addrIndex_[addr] = static_cast<uint16_t>(lifid_num(d->lif_id));
      return;
    }
}

// ---- lookups -----------------------------------------------------------------------------

ViprDnlink* Vipr::vipr_findIfAddr(uint32_t addr, IpIfAddr** rec) const {
  auto it = addrIndex_.find(addr);
  if (it == addrIndex_.end()) return nullptr;
  auto d = downlinks.find(it->second);
  if (d == downlinks.end()) return nullptr;
  auto* lif = static_cast<ViprDnlink*>(d->second);
  IpIfAddr* r = lif->vdl_findIfAddr(addr);
  if (!r) return nullptr;
  if (rec) *rec = r;
  return lif;
}

ViprDnlink* Vipr::vipr_findIfSubnet(uint32_t addr, uint32_t mask, IpIfAddr** rec, const LayerId* skip) const {
  return dnlinkOf(::vipr_findIfSubnet(downlinks, addr, mask, const_cast<const IpIfAddr**>(rec), skip));
}

ViprDnlink* Vipr::vipr_locDirBcast(uint32_t addr, IpIfAddr** rec) const {
  return dnlinkOf(::vipr_locDirBcast(downlinks, addr, const_cast<const IpIfAddr**>(rec)));
}

ViprDnlink* Vipr::vipr_locSubnet(uint32_t addr) const { return dnlinkOf(::vipr_locSubnet(downlinks, addr)); }

ViprDnlink* Vipr::vipr_matchIfAddr(uint32_t addr, IpIfAddr** rec) const {
  return dnlinkOf(::vipr_matchIfAddr(downlinks, addr, const_cast<const IpIfAddr**>(rec)));
}

ViprDnlink* Vipr::vipr_locMac(const uint8_t mac[6]) const {
  for (ViprDnlink* d = firstIf(); d; d = nextIf(d))
    if (std::equal(mac, mac + 6, d->lif_mac)) return d;
  return nullptr;
}

ViprDnlink* Vipr::vipr_rtrMac(const uint8_t mac[6]) const {
  for (ViprDnlink* d = firstIf(); d; d = nextIf(d))
    if (std::equal(mac, mac + 6, d->lif_mac3)) return d;
  return nullptr;
}

bool Vipr::vipr_addrValidForIf(uint32_t addr, LayerIfIndex lower) const {
  ViprDnlink* d = vipr_findIfAddr(addr);
  return d && d->lif_remIfIndex() == lower;
}

uint32_t Vipr::vipr_getLowIfAddr(LayerIfIndex lower) const { return vipr_getNextIfAddr(lower, 0); }

uint32_t Vipr::vipr_getNextIfAddr(LayerIfIndex lower, uint32_t addr) const {
  auto* d = static_cast<ViprDnlink*>(const_cast<Vipr*>(this)->l_findIfConn(lower));
  if (!d) return 0;
  // Its configured addresses: a /32 the system put there for a master's
  // virtual address is no address of the interface's own.
  uint32_t best = 0;
  for (const IpIfAddr& a : d->vdl_ifAddrs)
    if (!(a.flags & kIpAddrSystem) && a.address > addr && (best == 0 || a.address < best)) best = a.address;
  return best;
}

bool Vipr::vipr_getIpAddr(uint32_t addr, IpIfAddr** rec, uint32_t* ifIdx) const {
  bool found = false;
  for (ViprDnlink* d = firstIf(); d; d = nextIf(d)) {
    if (d->lowerType() == LT_VSA) continue;
    for (IpIfAddr& a : d->vdl_ifAddrs) {
      if (a.address != addr) continue;
      if (rec) *rec = &a;
      if (ifIdx) *ifIdx = d->lif_ifIndex;
      found = true;
    }
  }
  return found;
}

bool Vipr::vipr_getNextIpAddr(uint32_t addr, IpIfAddr** rec, uint32_t* ifIdx) const {
  IpIfAddr* best = nullptr;
  ViprDnlink* bestIf = nullptr;
  for (ViprDnlink* d = firstIf(); d; d = nextIf(d)) {
    if (d->lowerType() == LT_VSA) continue;
    for (IpIfAddr& a : d->vdl_ifAddrs)
      if (a.address > addr && (!best || a.address < best->address)) {
        best = &a;
        bestIf = d;
      }
  }
  if (!best) return false;
  if (rec) *rec = best;
  if (ifIdx) *ifIdx = bestIf->lif_ifIndex;
  return true;
}

// ---- router addresses --------------------------------------------------------------------

const IpRtrAddr* Vipr::vipr_myRtrAddr(uint32_t addr) const {
  for (const IpRtrAddr& r : rtrAddrs)
    if (r.address == addr) return &r;
  return nullptr;
}

uint32_t Vipr::vipr_addRtrAddr(const IpRtrAddr& rtr) {
  if (vipr_inReservedRange(rtr.address)) return vipr::kInvalid;
  if (vipr_myRtrAddr(rtr.address) || vipr_findIfAddr(rtr.address)) return vipr::kExists;
  try {
    rtrAddrs.push_back(rtr);
  } catch (const std::bad_alloc&) {
    return vipr::kNotSent;
  }
  IpIfAddr rec;
  rec.address = rtr.address;
  rec.mask = 0xFFFFFFFF;
  rec.flags = (rtr.flags & 1) ? kIpAddrSystem : 0;
  vipr_rtTbl->addIntRt(nullptr, rec);
  return vipr::kOk;
}

uint32_t Vipr::vipr_rmRtrAddr(uint32_t addr) {
  for (auto it = rtrAddrs.begin(); it != rtrAddrs.end(); ++it) {
    if (it->address != addr) continue;
    IpIfAddr rec;
    rec.address = addr;
    rec.mask = 0xFFFFFFFF;
    vipr_rtTbl->rmIntRt(rec);
    rtrAddrs.erase(it);
    return vipr::kOk;
  }
  return vipr::kNotFound;
}

// ---- interface kinds ---------------------------------------------------------------------

uint32_t Vipr::vipr_numEthMgmtIntf() const { return ::vipr_numEthMgmtIntf(downlinks); }
uint32_t Vipr::vipr_numIrIntf() const { return ::vipr_numIrIntf(downlinks); }
uint32_t Vipr::vipr_numEthNpIntf() const { return ::vipr_numEthNpIntf(downlinks); }
uint32_t Vipr::vipr_ifCnfmRequired(LayerIfIndex lower) const { return ::vipr_ifCnfmRequired(lower, downlinks); }

void Vipr::vipr_checkIntfTypes() {
  numEthMgmtIfs = vipr_numEthMgmtIntf();
  numIrIfs = vipr_numIrIntf();
  useHal = numEthMgmtIfs == 0 && numIrIfs == 0 && !halapi_test_fake() && (!simulatedPlatform() || halPid != 0);
}
