// VlanTables: the table objects of one VLAN process and the hooks through
// which the process, its VLANs and their interfaces register, replay,
// remove and answer their rows.
#include "utils/sysalloc.h"
#include "vlan/vlan_tables.h"

namespace {

// Takes over the request: sendResponse gets the pointer's address and clears it when it uses the
// request up, so the second test finds only one that is still held. The caller's own copy of the
// pointer is not cleared and must not be used afterwards. A null request does nothing.
void answer(em_Table& t, smf_Signal_t* request, smf_err err) {
  if (request) t.sendResponse(&request, err, 0);
  if (request) smf_free_buf(&request);  // not sent: no memory for the answer
}

// The port that keys a member's rows: the one it is connected to, or was last.
LayerIfIndex portKey(const VlanDnlink& dl) { return dl.port() ? dl.port() : dl.lif_remIf & 0xFFFF0000; }

}  // namespace

VlanMgt* vlanTablesMake(VlanMod& mod) { return sys::make<VlanTables>(mod); }
void vlanTablesDestroy(VlanMgt* mgt) { sys::destroy(mgt); }

// Tables are made later, in modInitMgt and modReplayed, which is why the hooks test their pointers
// before use.
VlanTables::VlanTables(VlanMod& m) : mod(m) {}

VlanTables::~VlanTables() {
  // Entries still here belong to members for which ifDeRegMgt has not run. Their tables hold a
  // reference to this object, so they go first.
  for (auto& [dl, t] : lagCfg_) t->dispose();
  sys::destroy(vlanId);
  sys::destroy(realmCfg);
  sys::destroy(subscriberCfg);
  sys::destroy(vlanCfg);
  sys::destroy(vlanStatus);
  sys::destroy(vlanStats);
  sys::destroy(vlanStaticAddrs);
  sys::destroy(vlanAddrs);
  sys::destroy(vlanIfAdd);
  sys::destroy(vlanAddressFlush);
  sys::destroy(portConfig);
  sys::destroy(vlanIfCfg);
  sys::destroy(vlanIfStatus);
  sys::destroy(vlanIfStats);
}

// ---- the process -------------------------------------------------------------------------------

uint32_t VlanTables::modInitMgt(VlanMod& m) {
  const unsigned emh = m.agent;
  if (!emh) return 0;
  // vlanId alone tells whether the set was made: a later call keeps the tables and only registers
  // vlanId's rows again.
  if (!vlanId) {
    vlanId = sys::make<vlanIdTable>(emh, &m);
    vlanCfg = sys::make<vlanCfgTable>(emh, &m);
    vlanStatus = sys::make<vlanStatusTable>(emh, &m);
    vlanStats = sys::make<vlanStatsTable>(emh, &m);
    vlanStaticAddrs = sys::make<vlanStaticAddrsTable>(emh, &m);
    vlanAddrs = sys::make<vlanAddrsTable>(emh, &m);
    vlanIfAdd = sys::make<vlanIfAddTable>(emh, &m, this);
    vlanAddressFlush = sys::make<vlanAddressFlushTable>(emh, &m);
    portConfig = sys::make<vlanDot3PortConfigTable>(emh, &m);
    vlanIfCfg = sys::make<vlanIfCfgTable>(emh, &m);
    vlanIfStatus = sys::make<vlanIfStatusTable>(emh, &m);
    vlanIfStats = sys::make<vlanIfStatsTable>(emh, &m);
  }
  // Only vlanId is needed to go on. Another table that could not be made is caught by the hooks
  // that use it.
  if (!vlanId) return 0;
  if (m.logLevel >= 7) genevent(&vlan_evt_smf_vlan_id_reg);
  vlanId->registerRows();
  return vlanId->tableIndex();
}

bool VlanTables::modReplay(VlanMod&, ose::SIGNAL* done) {
  if (!vlanId) return false;
  // No key is set after fresh(), whereas vlanReplayCfg and ifReplayCfg name the one VLAN or member
  // whose rows they want.
  vlanId->fresh();
  return vlanId->replay(&done) == SMF_OK;
}

void VlanTables::modReplayed(VlanMod& m) {
  // realmCfg doubles as the mark that this has run, so a second call neither makes nor replays the
  // two observer tables again.
  if (realmCfg || !m.agent) return;
  realmCfg = sys::make<vlanRealmConfigTable>(m.agent, &m, em_Observer);
  subscriberCfg = sys::make<vlanSubscriberConfigTable>(m.agent, &m, em_Observer);
  for (em_Table* t : {static_cast<em_Table*>(realmCfg), static_cast<em_Table*>(subscriberCfg)}) {
    if (!t) continue;
    t->registerRows();
    t->replay();
  }
}

// Covers the process's own rows only; those of VLANs and members go through vlanDeRegMgt and
// ifDeRegMgt. The table objects live on until the destructor.
void VlanTables::modDeRegMgt(VlanMod&) {
  for (em_Table* t : {static_cast<em_Table*>(vlanId), static_cast<em_Table*>(realmCfg),
                      static_cast<em_Table*>(subscriberCfg)})
    if (t) t->deregisterRows();
}

// ---- a VLAN ------------------------------------------------------------------------------------

void VlanTables::keyVlan(Vlan& v) {
  // One object per table serves every VLAN, so it holds the key of whichever VLAN used it last and
  // must be keyed anew before each use. Two tables are keyed by the VLAN's id, the other five by
  // its name. No pointer is tested here: callers check all seven first.
  for (auto* t : {&vlanCfg->vlanId, &vlanStatus->vlanId}) *t = v.vlanId();
  vlanCfg->fresh();
  vlanCfg->setPresent(vlanCfgBaseTable::f_vlanId);
  vlanStatus->fresh();
  vlanStatus->setPresent(vlanStatusBaseTable::f_vlanId);
  auto byName = [&](auto* t) {
    t->fresh();
    t->vlanName.setName(v.name());
    // Field 0 is the name in each of these five tables; a request carries it as tag 0x100.
    t->setPresent(0);
  };
  byName(vlanStats);
  byName(vlanStaticAddrs);
  byName(vlanAddrs);
  byName(vlanIfAdd);
  byName(vlanAddressFlush);
}

// All or nothing: if one of the seven tables is lacking, no row is registered and the result is 0.
// Otherwise the result is the index of vlanCfg, the table that vlanReplayCfg replays.
uint32_t VlanTables::vlanInitMgt(Vlan& v) {
  if (!vlanCfg || !vlanStatus || !vlanStats || !vlanStaticAddrs || !vlanAddrs || !vlanIfAdd || !vlanAddressFlush)
    return 0;
  keyVlan(v);
  const bool debug = v.logLevel >= 7;
  struct Row {
    em_Table* table;
    const EventRecord* event;
  } rows[] = {
      {vlanCfg, &vlan_evt_smf_vlan_cfg_reg},       {vlanStatus, &vlan_evt_smf_vlan_status_reg},
      {vlanStats, &vlan_evt_smf_vlan_stats_reg},   {vlanStaticAddrs, &vlan_evt_smf_vlan_staticmacs_reg},
      {vlanAddrs, &vlan_evt_smf_vlan_addrs_reg},   {vlanIfAdd, &vlan_evt_smf_vlan_ifadd_reg},
      {vlanAddressFlush, &vlan_evt_smf_vlan_addrflush_reg},
  };
  // The keys set by keyVlan hold through the whole loop, because each row uses a different table
  // object.
  for (const Row& r : rows) {
    if (debug) genevent(r.event);
    r.table->registerRows();
  }
  return vlanCfg->tableIndex();
}

bool VlanTables::vlanReplayCfg(Vlan& v, ose::SIGNAL* done) {
  if (!vlanCfg) return false;
  vlanCfg->fresh();
  vlanCfg->vlanId = v.vlanId();
  vlanCfg->setPresent(vlanCfgBaseTable::f_vlanId);
  return vlanCfg->replay(&done) == SMF_OK;
}

void VlanTables::vlanReplayMembers(Vlan& v) {
  // The order matters: a static address is refused on a port that is not yet a member, so the
  // vlanIfAdd rows must be replayed before the vlanStaticAddrs rows.
  for (auto* t : {static_cast<em_Table*>(vlanIfAdd), static_cast<em_Table*>(vlanStaticAddrs)}) {
    if (!t) continue;
    if (t == vlanIfAdd) {
      vlanIfAdd->fresh();
      vlanIfAdd->vlanName.setName(v.name());
      vlanIfAdd->setPresent(vlanIfAddBaseTable::f_vlanName);
    } else {
      vlanStaticAddrs->fresh();
      vlanStaticAddrs->vlanName.setName(v.name());
      vlanStaticAddrs->setPresent(vlanStaticAddrsBaseTable::f_vlanName);
    }
    t->replay();
  }
}

void VlanTables::vlanDeRegMgt(Vlan& v) {
  if (!vlanCfg || !vlanStatus || !vlanStats || !vlanStaticAddrs || !vlanAddrs || !vlanIfAdd || !vlanAddressFlush)
    return;
  // Without this the tables would deregister the rows of the VLAN they were last keyed for.
  keyVlan(v);
  for (em_Table* t : {static_cast<em_Table*>(vlanCfg), static_cast<em_Table*>(vlanStatus),
                      static_cast<em_Table*>(vlanStats), static_cast<em_Table*>(vlanStaticAddrs),
                      static_cast<em_Table*>(vlanAddrs), static_cast<em_Table*>(vlanIfAdd),
                      static_cast<em_Table*>(vlanAddressFlush)})
    t->deregisterRows();
}

// Sets fields 0 and 1, the VLAN's name and the port, which key a member in vlanIfAdd and the three
// vlanIf tables. It does not clear the row, so call fresh() first or fields of an earlier use stay
// present.
void VlanTables::keyMember(em_Table& t, smf_NamedIndex_t& name, int& port, Vlan& v, LayerIfIndex p) {
  name.setName(v.name());
  port = static_cast<int>(p);
  t.setPresent(0);
  t.setPresent(1);
}

void VlanTables::removeMemberRow(Vlan& v, LayerIfIndex port) {
  if (!vlanIfAdd) return;
  vlanIfAdd->fresh();
  keyMember(*vlanIfAdd, vlanIfAdd->vlanName, vlanIfAdd->port, v, port);
  vlanIfAdd->remove(0xFF00);
  // Keyed again so that localRemove() does not depend on what remove() left in the row.
  vlanIfAdd->fresh();
  keyMember(*vlanIfAdd, vlanIfAdd->vlanName, vlanIfAdd->port, v, port);
  vlanIfAdd->localRemove();
  vlanIfAdd->fresh();
}

// The member may already be disconnected, with port() at 0. portKey then takes lif_remIf with its
// low 16 bits cleared, for example 0x10050003 gives 0x10050000, so the row is still found.
void VlanTables::vlanRemoveMember(Vlan& v, VlanDnlink& dl) { removeMemberRow(v, portKey(dl)); }

void VlanTables::vlanRemoveCfg(Vlan& v) {
  if (!vlanCfg) return;
  vlanCfg->fresh();
  vlanCfg->vlanId = v.vlanId();
  vlanCfg->setPresent(vlanCfgBaseTable::f_vlanId);
  vlanCfg->remove(0xFF00);
  vlanCfg->fresh();
}

// Owns the request from here on: it is freed when there is no table, otherwise answer() sends or
// frees it. The other answer hooks that take a request do the same.
void VlanTables::answerStats(Vlan& v, smf_Signal_t* request, uint64_t in, uint64_t out, uint64_t discards) {
  if (!vlanStats) return smf_free_buf(&request);
  vlanStats->fresh();
  vlanStats->fillRow(v, in, out, discards);
  answer(*vlanStats, request, SMF_OK);
}

void VlanTables::answerAddr(Vlan& v, smf_Signal_t* request, smf_err err, const uint8_t* mac, const uint32_t* port,
                            uint32_t type) {
  if (!vlanAddrs) return smf_free_buf(&request);
  vlanAddrs->fresh();
  // On an error the row stays empty and the answer carries just the code, such as 37 at the end of
  // a walk.
  if (err == SMF_OK && mac) {
    // The VLAN's id as the index: the walk's next request continues in this VLAN.
    vlanAddrs->vlanName.setName(v.name());
    vlanAddrs->vlanName.index = v.vlanId();
    std::memcpy(vlanAddrs->macAddress.addr, mac, sizeof vlanAddrs->macAddress.addr);
    vlanAddrs->type = static_cast<int>(type);
    vlanAddrs->setPresent(vlanAddrsBaseTable::f_vlanName);
    vlanAddrs->setPresent(vlanAddrsBaseTable::f_macAddress);
    vlanAddrs->setPresent(vlanAddrsBaseTable::f_type);
    // A null port leaves the field out of the answer, which differs from a port of 0.
    if (port) {
      vlanAddrs->port = static_cast<int>(*port);
      vlanAddrs->setPresent(vlanAddrsBaseTable::f_port);
    }
  }
  answer(*vlanAddrs, request, err);
}

smf_err VlanTables::answerStack(Vlan&, uint32_t result, uint32_t) {
  // With no table to work out the answer, the stacking result is reduced to success or a general
  // error.
  if (!vlanIfAdd) return lstk_ok(result) ? SMF_OK : SMF_ERROR;
  vlanIfAdd->fresh();
  return vlanIfAdd->stackConnectResp(result);
}

// Sends nothing: it leaves vlanAddrs keyed with the VLAN's name and the all-zero address, which
// sorts below every other, so a walk from here starts at the VLAN's first address. The key lasts
// only until the next hook that clears vlanAddrs.
void VlanTables::keyAddrRow(Vlan& v) {
  if (!vlanAddrs) return;
  vlanAddrs->fresh();
  vlanAddrs->vlanName.setName(v.name());
  std::memset(vlanAddrs->macAddress.addr, 0, sizeof vlanAddrs->macAddress.addr);
  vlanAddrs->setPresent(vlanAddrsBaseTable::f_vlanName);
  vlanAddrs->setPresent(vlanAddrsBaseTable::f_macAddress);
}

// ---- a VLAN interface --------------------------------------------------------------------------

uint32_t VlanTables::ifInitMgt(VlanDnlink& dl) {
  // Registration uses dl.port() directly, so the member must be connected by now. ifDeRegMgt may
  // have to rebuild the same key from lif_remIf, which works as long as a port's index has zeros
  // in its low 16 bits.
  if (!vlanIfCfg || !vlanIfStatus || !vlanIfStats) return 0;
  Vlan& v = *dl.vlan;
  const bool debug = dl.lif_logLevel >= 7;
  vlanIfStats->fresh();
  keyMember(*vlanIfStats, vlanIfStats->vlanName, vlanIfStats->port, v, dl.port());
  if (debug) genevent(&vlan_evt_smf_ifstats_reg, dl.lif_name);
  vlanIfStats->registerRows();
  vlanIfCfg->fresh();
  keyMember(*vlanIfCfg, vlanIfCfg->vlanName, vlanIfCfg->port, v, dl.port());
  if (debug) genevent(&vlan_evt_smf_ifconfig_reg, dl.lif_name);
  vlanIfCfg->registerRows();
  vlanIfStatus->fresh();
  keyMember(*vlanIfStatus, vlanIfStatus->vlanName, vlanIfStatus->port, v, dl.port());
  if (debug) genevent(&vlan_evt_smf_ifstatus_reg, dl.lif_name);
  vlanIfStatus->registerRows();
  return vlanIfCfg->tableIndex();
}

bool VlanTables::ifReplayCfg(VlanDnlink& dl, ose::SIGNAL* done) {
  if (!vlanIfCfg) return false;
  vlanIfCfg->fresh();
  keyMember(*vlanIfCfg, vlanIfCfg->vlanName, vlanIfCfg->port, *dl.vlan, dl.port());
  return vlanIfCfg->replay(&done) == SMF_OK;
}

void VlanTables::ifDeRegMgt(VlanDnlink& dl) {
  // Keyed by the port's layer, as at registration.
  const LayerIfIndex p = portKey(dl);
  if (vlanIfStats && vlanIfCfg && vlanIfStatus) {
    vlanIfStats->fresh();
    keyMember(*vlanIfStats, vlanIfStats->vlanName, vlanIfStats->port, *dl.vlan, p);
    vlanIfStats->deregisterRows();
    vlanIfCfg->fresh();
    keyMember(*vlanIfCfg, vlanIfCfg->vlanName, vlanIfCfg->port, *dl.vlan, p);
    vlanIfCfg->deregisterRows();
    vlanIfStatus->fresh();
    keyMember(*vlanIfStatus, vlanIfStatus->vlanName, vlanIfStatus->port, *dl.vlan, p);
    vlanIfStatus->deregisterRows();
  }
  // Runs even if the three tables above are lacking. The map is keyed by the member's address, so
  // the entry must go before the member does; otherwise a new member at that address would be
  // taken to have its table already.
  auto it = lagCfg_.find(&dl);
  if (it != lagCfg_.end()) {
    it->second->dispose();
    lagCfg_.erase(it);
  }
}

smf_err VlanTables::ifWriteCfg(VlanDnlink& dl) {
  if (!vlanIfCfg) return SMF_OK;
  vlanIfCfg->fresh();
  keyMember(*vlanIfCfg, vlanIfCfg->vlanName, vlanIfCfg->port, *dl.vlan, dl.port());
  smf_err read = vlanIfCfg->get(0xFF00);
  // get() has filled the row with the stored fields. Clearing it leaves only the key and tagging
  // present, so that modify() carries no other field. Any failed read, not just a missing row,
  // leads to create().
  vlanIfCfg->fresh();
  keyMember(*vlanIfCfg, vlanIfCfg->vlanName, vlanIfCfg->port, *dl.vlan, dl.port());
  vlanIfCfg->tagging = dl.tagging != 0;
  vlanIfCfg->setPresent(vlanIfCfgBaseTable::f_tagging);
  smf_err e = read == SMF_OK ? vlanIfCfg->modify(0xFF00) : vlanIfCfg->create(0xFF00);
  vlanIfCfg->fresh();
  return e;
}

smf_err VlanTables::ifRemoveCfg(VlanDnlink& dl) {
  if (!vlanIfCfg) return SMF_OK;
  // The port's default is released only if it is this VLAN. With default VLAN 20, a port leaving
  // VLAN 10 keeps its default.
  if (portDefaultIs(dl.port(), dl.vlan->vlanId())) dl.vif_releaseDefaultVlan();
  vlanIfCfg->fresh();
  keyMember(*vlanIfCfg, vlanIfCfg->vlanName, vlanIfCfg->port, *dl.vlan, portKey(dl));
  smf_err e = vlanIfCfg->remove(0xFF00);
  vlanIfCfg->fresh();
  return e;
}

// The name and address are enough as key; the port is not needed. mac must point to a whole
// address, as the copy takes the full size of the field.
void VlanTables::ifRemoveStMacRow(VlanDnlink& dl, const uint8_t* mac) {
  if (!vlanStaticAddrs) return;
  vlanStaticAddrs->fresh();
  vlanStaticAddrs->vlanName.setName(dl.vlan->name());
  std::memcpy(vlanStaticAddrs->macAddress.addr, mac, sizeof vlanStaticAddrs->macAddress.addr);
  vlanStaticAddrs->setPresent(vlanStaticAddrsBaseTable::f_vlanName);
  vlanStaticAddrs->setPresent(vlanStaticAddrsBaseTable::f_macAddress);
  vlanStaticAddrs->remove(0xFF00);
  vlanStaticAddrs->fresh();
}

void VlanTables::ifAnswerCreate(VlanDnlink& dl, smf_Signal_t* request) {
  if (!vlanIfAdd) return smf_free_buf(&request);
  vlanIfAdd->fresh();
  keyMember(*vlanIfAdd, vlanIfAdd->vlanName, vlanIfAdd->port, *dl.vlan, dl.port());
  // Reads the request, so it must come before answer() gives the request away, and the request
  // must not be null. A warning does not fail the creation: a port whose default is red, added to
  // blue, is answered with error 0 and message 13.
  vlanIfAdd->setVlanTaggingWarning(smf_get32(request, smfh::kReqId));
  answer(*vlanIfAdd, request, SMF_OK);
}

void VlanTables::ifWriteAddRow(VlanDnlink& dl) {
  // An unconnected member has no port to key the row with, so nothing is written.
  if (!vlanIfAdd || !dl.port()) return;
  vlanIfAdd->fresh();
  keyMember(*vlanIfAdd, vlanIfAdd->vlanName, vlanIfAdd->port, *dl.vlan, dl.port());
  // Creates the row only when it cannot be read, so a row that is already stored is left as it is.
  // The outcome of create() is not reported.
  if (vlanIfAdd->get(0xFF00) != SMF_OK) {
    vlanIfAdd->fresh();
    keyMember(*vlanIfAdd, vlanIfAdd->vlanName, vlanIfAdd->port, *dl.vlan, dl.port());
    vlanIfAdd->create(0xFF00);
  }
  vlanIfAdd->fresh();
}

void VlanTables::ifAnswerStats(VlanDnlink& dl, smf_Signal_t* request, smf_err err, uint64_t in, uint64_t out,
                               uint64_t discards, uint64_t mtu) {
  if (!vlanIfStats) return smf_free_buf(&request);
  vlanIfStats->fresh();
  // Unlike answerAddr, an error here still names the member by its key.
  if (err == SMF_OK)
    vlanIfStats->fillRow(*dl.vlan, dl, in, out, discards, mtu);
  else
    keyMember(*vlanIfStats, vlanIfStats->vlanName, vlanIfStats->port, *dl.vlan, dl.port());
  answer(*vlanIfStats, request, err);
}

// Does not check the kind of port; that is up to the caller. A member that already has a table
// keeps it. The table enters the map only once registered, and from then on ifDeRegMgt or the
// destructor disposes of it.
void VlanTables::giveLagCfg(VlanDnlink& dl) {
  if (lagCfg_.count(&dl) || !mod.agent) return;
  auto* t = sys::make<vlan_ifCfgTable>(mod.agent, dl, *this);
  if (!t) return;
  t->ifIndex = static_cast<int>(dl.port());
  t->setPresent(if_cfgBaseTable::f_ifIndex);
  t->registerRows();
  lagCfg_[&dl] = t;
}

vlan_ifCfgTable* VlanTables::lagCfgOf(const VlanDnlink& dl) const {
  // find() rather than indexing, which would add a null entry that the destructor would then call
  // dispose() on.
  auto it = lagCfg_.find(&dl);
  return it == lagCfg_.end() ? nullptr : it->second;
}

// The parameter vlanId hides the table of the same name. A port that is not Ethernet, such as a
// LAG, gives false, as does a row that cannot be read or has no default VLAN, so ifRemoveCfg then
// leaves the default alone.
bool VlanTables::portDefaultIs(LayerIfIndex port, uint16_t vlanId) {
  if (!portConfig || lii_type(port) != LT_ETH) return false;
  vlanDot3PortConfigTable& cfg = *portConfig;
  cfg.fresh();
  cfg.ifIndex = static_cast<int>(port);
  cfg.setPresent(dot3PortConfigBaseTable::f_ifIndex);
  bool ours = cfg.get(port) == SMF_OK && cfg.isPresent(dot3PortConfigBaseTable::f_defVlan) &&
              (cfg.defVlan.index & 0xFFFF) == vlanId;
  cfg.fresh();
  return ours;
}
