// The interface and stack table objects of a layer and of its downlinks, and
// their registrations with the agent.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "layer/if_tables.h"

namespace {
unsigned handleOf(em_Lib* agent) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(agent)); }
}  // namespace

IfTables::Objects::Objects(unsigned emh, Layer& l)
    : stat(emh, l),
      cfg(emh, l),
      connMap(emh, l),
      rcvAddress(emh, l),
      stackCfg(emh, l),
      stackStatus(emh, l),
      stackMap(emh, l),
      dnlinks(emh, l),
      connect(emh, l),
      disconnect(emh, l) {}

IfTables::IfTables(em_Lib* agent, Layer& layer) : agent_(agent), layer_(layer), own_(handleOf(agent), layer) {
  auto idx = static_cast<int>(layer.ifIndex);
  own_.stat.ifIndex = idx;
  own_.stat.setPresent(if_statTable::f_ifIndex);
  own_.stat.registerRows();
  own_.cfg.ifIndex = idx;
  own_.cfg.setPresent(if_cfgTable::f_ifIndex);
  own_.cfg.registerRows();
  connMapRow(layer.ifIndex, 0, true);
  own_.stackCfg.IfHigherLayer = layer.ifIndex;
  own_.stackCfg.setPresent(if_stack_cfgTable::f_IfHigherLayer);
  own_.stackCfg.registerRows();
  own_.stackStatus.IfHigherLayer = layer.ifIndex;
  own_.stackStatus.setPresent(if_stack_statusTable::f_IfHigherLayer);
  own_.stackStatus.registerRows();
  own_.dnlinks.layer = idx;
  own_.dnlinks.setPresent(if_stack_dnlinksTable::f_layer);
  own_.dnlinks.registerRows();
  // The actions have no key: every layer offers them, and the broker passes
  // a request on while layers answer that the names are not theirs.
  own_.connect.registerRows();
  own_.disconnect.registerRows();
  layer.mgt = this;
}

IfTables::~IfTables() {
  if (layer_.mgt == this) layer_.mgt = nullptr;
}

IfTables* IfTables::of(Layer& layer) { return dynamic_cast<IfTables*>(layer.mgt); }

IfTables::Objects& IfTables::objectsOf(const LayerIf* lif) {
  if (!lif) return own_;
  auto it = ifs_.find(lif->lif_id);
  return it == ifs_.end() ? own_ : *it->second;
}

bool IfTables::saveIfStack(LayerIfIndex higher, LayerIfIndex lower, bool clear) {
  // The pair goes through the object of the interface it belongs to; the
  // broker keeps it for the replay at the next start.
  if_stack_cfgTable& t = objectsOf(layer_.l_findIfByIndex(higher)).stackCfg;
  t.clearKeys();
  t.clearValues();
  t.IfHigherLayer = higher;
  t.IfLowerLayer = lower;
  t.setPresent(if_stack_cfgTable::f_IfHigherLayer);
  t.setPresent(if_stack_cfgTable::f_IfLowerLayer);
  smf_err e = clear ? t.remove() : t.create();
  t.clearKeys();
  t.clearValues();
  // A pair saved right after its interface was made can reach the broker
  // before the interface's registration does: no owner takes it yet.
  return clear || e != SMF_NO_SUCH_ROW;
}

uint32_t IfTables::saveIfCfg(const IfCfgRow& row) {
  if_cfgTable& t = objectsOf(layer_.l_findIfByIndex(row.ifIndex)).cfg;
  t.clearKeys();
  t.clearValues();
  t.ifIndex = static_cast<int>(row.ifIndex);
  t.adminStatus = row.adminStatus != 0;
  t.eventFilter = row.eventFilter;
  t.linkUpDownTrap = static_cast<int>(row.linkUpDownTrap);
  t.promiscMode = static_cast<int>(row.promiscMode);
  t.packetTrace = row.packetTrace != 0;
  for (unsigned f : {if_cfgTable::f_ifIndex, if_cfgTable::f_adminStatus, if_cfgTable::f_eventFilter,
                     if_cfgTable::f_linkUpDownTrap, if_cfgTable::f_promiscMode, if_cfgTable::f_packetTrace})
    t.setPresent(f);
  if (row.hasMtu) {
    t.mtu = row.mtu;
    t.setPresent(if_cfgTable::f_mtu);
  }
  smf_err e = t.create();
  t.clearKeys();
  t.clearValues();
  return e;
}

void IfTables::removeIfCfg(LayerIfIndex ifIndex) {
  if_cfgTable& t = objectsOf(layer_.l_findIfByIndex(ifIndex)).cfg;
  t.clearKeys();
  t.clearValues();
  t.ifIndex = static_cast<int>(ifIndex);
  t.setPresent(if_cfgTable::f_ifIndex);
  t.remove();
  t.clearKeys();
  t.clearValues();
}

void IfTables::connMapRow(LayerIfIndex layer, LayerIfIndex peer, bool registered) {
  if_conn_mapTable& t = own_.connMap;
  t.clearKeys();
  t.connIndex = {layer, peer};
  t.setPresent(if_conn_mapTable::f_connIndex);
  if (registered)
    t.registerRows();
  else
    t.deregisterRows();
  t.clearPresent(if_conn_mapTable::f_connIndex);
}

void IfTables::Objects::deregister(em_Lib* agent) {
  for (em_TableCB* t : std::initializer_list<em_TableCB*>{&stat, &cfg, &connMap, &rcvAddress, &stackCfg, &stackStatus,
                                                          &stackMap, &dnlinks, &connect, &disconnect})
    agent->deregister(t, 0xFFFFFFFF);
}

void IfTables::rcvAddressRow(LayerIfIndex ifIndex, const uint8_t* mac) {
  auto it = ifs_.find(lii_ifId(ifIndex));
  if (it == ifs_.end()) return;
  Objects& o = *it->second;
  ifRcvAddressTable& t = o.rcvAddress;
  smf_MacAddress_t address{};
  std::memcpy(address.addr, mac, 6);
  if (o.rcvRegistered && o.rcvAddress_ == address) return;
  t.clearKeys();
  t.ifIndex = static_cast<int>(ifIndex);
  t.setPresent(ifRcvAddressTable::f_ifIndex);
  t.setPresent(ifRcvAddressTable::f_address);
  if (o.rcvRegistered) {
    t.address = o.rcvAddress_;
    t.deregisterRows();
  }
  t.address = address;
  o.rcvRegistered = t.registerRows() == SMF_OK;
  o.rcvAddress_ = address;
  t.clearKeys();
}

void IfTables::ifInitMgt(LayerIf& lif) {
  auto& o = ifs_[lif.lif_id];
  if (o) return;
  if (auto r = retired_.find(lif.lif_id); r != retired_.end()) {
    o = std::move(r->second);
    o->rcvRegistered = false;
    retired_.erase(r);
  } else {
    o = std::make_unique<Objects>(handleOf(agent_), layer_);
  }
  auto idx = static_cast<int>(lif.lif_ifIndex);
  o->stat.ifIndex = idx;
  o->stat.setPresent(if_statTable::f_ifIndex);
  o->stat.registerRows();
  o->cfg.ifIndex = idx;
  o->cfg.setPresent(if_cfgTable::f_ifIndex);
  o->cfg.registerRows();
  o->stackCfg.IfHigherLayer = lif.lif_ifIndex;
  o->stackCfg.setPresent(if_stack_cfgTable::f_IfHigherLayer);
  o->stackCfg.registerRows();
  o->stackStatus.IfHigherLayer = lif.lif_ifIndex;
  o->stackStatus.setPresent(if_stack_statusTable::f_IfHigherLayer);
  o->stackStatus.registerRows();
  o->stackMap.interface = idx;
  o->stackMap.setPresent(if_stack_mapTable::f_interface);
  o->stackMap.registerRows();
  o->connect.registerRows();
  o->disconnect.registerRows();
}

void IfTables::ifDeRegMgt(LayerIf& lif) {
  auto it = ifs_.find(lif.lif_id);
  if (it == ifs_.end()) return;
  // A request to one of these objects may be what removes the interface:
  // they stop being registered now and are kept for the id's next interface.
  it->second->deregister(agent_);
  retired_[lif.lif_id] = std::move(it->second);
  ifs_.erase(it);
}

void IfTables::replay(LayerIfIndex owner, LayerMgtTable t, ose::SIGNAL* done) {
  LayerIf* lif = layer_.l_findIfByIndex(owner);
  Objects& o = objectsOf(lif);
  ose::SIGNAL** sig = done ? &done : nullptr;
  if (t == LMT_IF_CFG) {
    o.cfg.clearKeys();
    o.cfg.ifIndex = static_cast<int>(owner);
    o.cfg.setPresent(if_cfgTable::f_ifIndex);
    o.cfg.replay(sig);
  } else {
    o.stackCfg.clearKeys();
    o.stackCfg.IfHigherLayer = owner;
    o.stackCfg.setPresent(if_stack_cfgTable::f_IfHigherLayer);
    o.stackCfg.replay(sig);
  }
  if (done) ose::free_buf(&done);  // the agent keeps it unless it refused the replay
}

uint32_t IfTables::tableIndex(LayerMgtTable t) const {
  return t == LMT_IF_CFG ? own_.cfg.tableIndex() : own_.stackCfg.tableIndex();
}
