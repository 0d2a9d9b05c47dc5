// The VLAN process's management tables: the handlers of the Vlan document's
// tables, of the virtual router's and virtual switch's provisioning rows, and
// of a LAG member's if_cfg row; and VlanTables, the hooks through which the
// VLAN process, its VLANs and their interfaces register, replay and answer
// their rows. One object per table serves all VLANs (or all interfaces) of
// the process: every VLAN registers its own rows on it.
#pragma once

#include <cstdint>
#include <map>

#include "ether_vext.h"
#include "ifTable_vext.h"
#include "switchProvisioning_vext.h"
#include "utils/sysalloc.h"
#include "vlan/vlan.h"
#include "vlan_vext.h"

class VlanTables;

// What every handler shares: its back reference to the VLAN process and the
// lookups of a row's VLAN and interface.
template <class Base>
class VlanTable : public Base {
 public:
  VlanTable(unsigned emh, VlanMod* mod, em_RegType_t regType = em_Owner, unsigned subRealm = 0xFF00)
      : Base(emh, regType, subRealm), mod_(mod) {}

 protected:
  // The process, none unless the reference is a VLAN process's layer.
  VlanMod* owner() const { return mod_ && lii_type(lii_make(mod_->layerId, 0)) == LT_VLANMOD ? mod_ : nullptr; }
  Vlan* vlanNamed(const smf_NamedIndex_t& n) const {
    VlanMod* m = owner();
    return m ? m->get_vlan(n.name() ? n.name() : "") : nullptr;
  }
  Vlan* vlanWithId(unsigned int id) const {
    VlanMod* m = owner();
    return m && id <= vlan::kMaxVlanId ? m->get_vlan(static_cast<unsigned short>(id)) : nullptr;
  }

  VlanMod* mod_;
};

class vlanIdTable : public VlanTable<vlanIdBaseTable> {
 public:
  using VlanTable::VlanTable;

 protected:
  smf_err create_imp() override;
  smf_err remove_imp() override;
  // An id outside 1..4094, or none, is refused with its own message.
  smf_err outOfRange_imp() override;
};

class vlanCfgTable : public VlanTable<vlanCfgBaseTable> {
 public:
  using VlanTable::VlanTable;

 protected:
  smf_err create_imp() override { return modify_imp(); }
  smf_err modify_imp() override;
  smf_err remove_imp() override;
};

class vlanStatusTable : public VlanTable<vlanStatusBaseTable> {
 public:
  using VlanTable::VlanTable;

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;

 private:
  smf_err fill(Vlan& v);
};

class vlanStatsTable : public VlanTable<vlanStatsBaseTable> {
 public:
  using VlanTable::VlanTable;
  // Fills the row of a VLAN with its counters.
  void fillRow(Vlan& v, uint64_t in, uint64_t out, uint64_t discards);

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;

 private:
  smf_err stats(Vlan& v);
};

class vlanStaticAddrsTable : public VlanTable<vlanStaticAddrsBaseTable> {
 public:
  using VlanTable::VlanTable;

 protected:
  smf_err create_imp() override { return modify_imp(); }
  smf_err modify_imp() override;
  smf_err remove_imp() override;
};

class vlanAddrsTable : public VlanTable<vlanAddrsBaseTable> {
 public:
  using VlanTable::VlanTable;

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;
};

class vlanIfCfgTable : public VlanTable<vlanIfCfgBaseTable> {
 public:
  using VlanTable::VlanTable;

 protected:
  smf_err create_imp() override { return modify_imp(); }
  smf_err modify_imp() override;
  smf_err remove_imp() override;
};

// The interface tables' walk: the interface that follows (vlanName, port),
// through the following VLANs by name; false at the end.
bool vlanNextMember(VlanMod& mod, const smf_NamedIndex_t& name, LayerIfIndex port, Vlan** vlan, VlanDnlink** dl);

class vlanIfStatusTable : public VlanTable<vlanIfStatusBaseTable> {
 public:
  using VlanTable::VlanTable;

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;
};

class vlanIfStatsTable : public VlanTable<vlanIfStatsBaseTable> {
 public:
  using VlanTable::VlanTable;
  void fillRow(Vlan& v, VlanDnlink& dl, uint64_t in, uint64_t out, uint64_t discards, uint64_t mtu);

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;

 private:
  smf_err stats(Vlan& v, VlanDnlink& dl);
};

class vlanIfAddTable : public VlanTable<vlanIfAddBaseTable> {
 public:
  vlanIfAddTable(unsigned emh, VlanMod* mod, VlanTables* tables, em_RegType_t regType = em_Owner,
                 unsigned subRealm = 0xFF00)
      : VlanTable(emh, mod, regType, subRealm), tables_(tables) {}

  // The answer to a stack result: 0 (none yet), 37, or 35 with the message
  // and field of the refusal set on the table.
  smf_err stackConnectResp(unsigned int result);
  // Sets the warning a waiting create was given, if any, on the answer being
  // prepared, and forgets it.
  void setVlanTaggingWarning(uint32_t requestId);
  // The local removal of a member: its static addresses and the two
  // unstackings, which destroy the interface.
  smf_err localRemove() { return remove_imp(); }

 protected:
  smf_err create_imp() override;
  smf_err remove_imp() override;

 private:
  VlanTables* tables_;
  // The warning each deferred create will carry, by request id.
  std::map<uint32_t, uint8_t, std::less<uint32_t>, sys::StdAllocator<std::pair<const uint32_t, uint8_t>>> warnings_;
};

// The stacking callback of a vlanIfAdd create.
void vlan_if_cb(LayerIf* lif, unsigned int result, void* request);

class vlanAddressFlushTable : public VlanTable<vlanAddressFlushBaseTable> {
 public:
  using VlanTable::VlanTable;

 protected:
  smf_err create_imp() override;
};

// The VLAN process reads a port's configuration row through it and never
// registers it: it serves nothing.
class vlanDot3PortConfigTable : public VlanTable<dot3PortConfigBaseTable> {
 public:
  using VlanTable::VlanTable;

 protected:
  smf_err get_imp() override { return SMF_NOT_SUPPORTED; }
  smf_err next_imp() override { return SMF_NOT_SUPPORTED; }
  smf_err create_imp() override { return SMF_NOT_SUPPORTED; }
  smf_err modify_imp() override { return SMF_NOT_SUPPORTED; }
  smf_err remove_imp() override { return SMF_NOT_SUPPORTED; }
};

// The virtual router's and virtual switch's rows: an admin state of the
// process's own router or switch brings every VLAN of the process up or down.
template <class Base>
class VlanAdminRowTable : public VlanTable<Base> {
 public:
  using VlanTable<Base>::VlanTable;

 protected:
  smf_err create_imp() override { return SMF_OK; }
  smf_err modify_imp() override {
    VlanMod* m = this->owner();
    if (m && ownRow(*m) && this->isPresent(Base::f_adminState)) setAdminState(*m, this->adminState == 1);
    return SMF_OK;
  }
  smf_err remove_imp() override { return SMF_OK; }
  virtual bool ownRow(const VlanMod& m) const = 0;

 private:
  static void setAdminState(VlanMod& m, bool up);
};

class vlanRealmConfigTable : public VlanAdminRowTable<realmConfigBaseTable> {
 public:
  using VlanAdminRowTable::VlanAdminRowTable;

 protected:
  bool ownRow(const VlanMod& m) const override { return realm.index == m.vRouter; }
};

class vlanSubscriberConfigTable : public VlanAdminRowTable<subscriberConfigBaseTable> {
 public:
  using VlanAdminRowTable::VlanAdminRowTable;

 protected:
  bool ownRow(const VlanMod& m) const override { return subscriber.index == m.vSwitch; }
};

// A VLAN member on a LAG observes the LAG's if_cfg row: its removal (the LAG
// deleted) removes the member.
class vlan_ifCfgTable : public if_cfgBaseTable {
 public:
  vlan_ifCfgTable(unsigned emh, VlanDnlink& dl, VlanTables& tables);
  bool operator()(smf_Signal_t* request, smf_Signal_t** response) override;
  // Destroys the table now, or after the request it is handling is answered.
  void dispose();
  void forget() { dl_ = nullptr; }

 protected:
  smf_err create_imp() override { return SMF_OK; }
  smf_err modify_imp() override { return SMF_OK; }
  smf_err remove_imp() override;

 private:
  VlanDnlink* dl_;
  VlanTables& tables_;
  bool handling_ = false;
  bool disposed_ = false;
};

// The hooks of one VLAN process, with its table objects.
class VlanTables : public VlanMgt {
 public:
  explicit VlanTables(VlanMod& mod);
  ~VlanTables() override;

  uint32_t modInitMgt(VlanMod&) override;
  bool modReplay(VlanMod&, ose::SIGNAL* done) override;
  void modReplayed(VlanMod&) override;
  void modDeRegMgt(VlanMod&) override;

  uint32_t vlanInitMgt(Vlan& v) override;
  bool vlanReplayCfg(Vlan& v, ose::SIGNAL* done) override;
  void vlanReplayMembers(Vlan& v) override;
  void vlanDeRegMgt(Vlan& v) override;
  void vlanRemoveMember(Vlan& v, VlanDnlink& dl) override;
  void vlanRemoveCfg(Vlan& v) override;
  void answerStats(Vlan& v, smf_Signal_t* request, uint64_t in, uint64_t out, uint64_t discards) override;
  void answerAddr(Vlan& v, smf_Signal_t* request, smf_err err, const uint8_t* mac, const uint32_t* port,
                  uint32_t type) override;
  smf_err answerStack(Vlan& v, uint32_t result, uint32_t requestId) override;
  void keyAddrRow(Vlan& v) override;

  uint32_t ifInitMgt(VlanDnlink& dl) override;
  bool ifReplayCfg(VlanDnlink& dl, ose::SIGNAL* done) override;
  void ifDeRegMgt(VlanDnlink& dl) override;
  smf_err ifWriteCfg(VlanDnlink& dl) override;
  smf_err ifRemoveCfg(VlanDnlink& dl) override;
  void ifRemoveStMacRow(VlanDnlink& dl, const uint8_t* mac) override;
  void ifAnswerCreate(VlanDnlink& dl, smf_Signal_t* request) override;
  void ifWriteAddRow(VlanDnlink& dl) override;
  void ifAnswerStats(VlanDnlink& dl, smf_Signal_t* request, smf_err err, uint64_t in, uint64_t out,
                     uint64_t discards, uint64_t mtu) override;

  // A member on a LAG gets its if_cfg observer once.
  void giveLagCfg(VlanDnlink& dl);
  vlan_ifCfgTable* lagCfgOf(const VlanDnlink& dl) const;
  // Keys the vlanIfAdd row of a member, removes it in the broker and runs
  // the local removal.
  void removeMemberRow(Vlan& v, LayerIfIndex port);
  // Whether the Ethernet port's configuration row names this VLAN as its
  // default VLAN.
  bool portDefaultIs(LayerIfIndex port, uint16_t vlanId);

  VlanMod& mod;
  vlanIdTable* vlanId = nullptr;
  vlanRealmConfigTable* realmCfg = nullptr;
  vlanSubscriberConfigTable* subscriberCfg = nullptr;
  vlanCfgTable* vlanCfg = nullptr;
  vlanStatusTable* vlanStatus = nullptr;
  vlanStatsTable* vlanStats = nullptr;
  vlanStaticAddrsTable* vlanStaticAddrs = nullptr;
  vlanAddrsTable* vlanAddrs = nullptr;
  vlanIfAddTable* vlanIfAdd = nullptr;
  vlanAddressFlushTable* vlanAddressFlush = nullptr;
  vlanDot3PortConfigTable* portConfig = nullptr;
  vlanIfCfgTable* vlanIfCfg = nullptr;
  vlanIfStatusTable* vlanIfStatus = nullptr;
  vlanIfStatsTable* vlanIfStats = nullptr;

 private:
  void keyVlan(Vlan& v);
  void keyMember(em_Table& t, smf_NamedIndex_t& name, int& port, Vlan& v, LayerIfIndex p);
  using LagCfgMap = std::map<const VlanDnlink*, vlan_ifCfgTable*, std::less<const VlanDnlink*>,
                             sys::StdAllocator<std::pair<const VlanDnlink* const, vlan_ifCfgTable*>>>;
  LagCfgMap lagCfg_;
};

// The VLAN process's hooks, as the module links them.
VlanMgt* vlanTablesMake(VlanMod& mod);
void vlanTablesDestroy(VlanMgt* mgt);
