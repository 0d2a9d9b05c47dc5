// A link aggregation group: the "lag" process (EthLag), which bundles up to 16
// front Ethernet ports into one static data link; its members (EthLagDnlink),
// each stacked on one port of the "eth" process; its uplinks (EthLagUplink)
// serving one IP interface or any number of VLANs; and the tables through
// which management reaches it. Everything runs in the LAG's own process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>

#include "eth/eth_mac.h"
#include "ethLag_vext.h"
#include "layer/layer.h"
#include "layer/layer_if.h"
#include "layer/stack_answer.h"
#include "loadmod/events.h"
#include "switchProvisioning_vext.h"

class EthLag;
class EthLagDnlink;

// The events of the LAGs, facility 0x33.
extern const EventRecord ethlag_evt_trace_msg, ethlag_evt_debug_msg, ethlag_evt_info_msg,
    ethlag_evt_halapi_add_failed, ethlag_evt_halapi_init_failed, ethlag_evt_activate_failed_no_flood_port,
    ethlag_evt_activate_failed_no_mac, ethlag_evt_halapi_lag_cfg_failed, ethlag_evt_halapi_lag_ena_failed,
    ethlag_evt_halapi_lag_dis_failed, ethlag_evt_halapi_add_if_failed, ethlag_evt_halapi_rm_if_failed,
    ethlag_evt_bad_rqst_id;

namespace lagsig {
// A VLAN's downlink on a LAG goes: +8 the VLAN's downlink, +12 the LAG uplink.
constexpr ose::SIGSELECT kVlanRemoveDnlink = 0x100B;
constexpr size_t kRemoveDnlinkSize = 16;
// The shutdown request of the process's manager and its answer.
constexpr ose::SIGSELECT kShutdown = 270, kShutdownAck = 271;
constexpr size_t kShutdownAckSize = 12;
}  // namespace lagsig

// The processes whose shutdown request a LAG takes: the manager that starts
// LAG processes and the application manager.
constexpr char kLagMgrName[] = "lagMgr";
constexpr char kAppMgrName[] = "appMgr";

constexpr unsigned kLagMaxMembers = 16;
constexpr uint16_t kLagDiscardVlan = 4095;

// The operational weights of `n` members that are up, in member order: each
// floor(weight x 100 / sum), the missing points one each to the largest
// remainders (the earlier member on equal ones), so that they add up to 100
// (all 0 when the weights sum to 0).
void lagOperWeights(const uint16_t* weights, size_t n, uint16_t* oper);

// The answer of a lagAddPort create to its stacking's result: the error, the
// table's message (0 none) and whether the port is the field in error.
using LagStackAnswer = StackAnswer;
LagStackAnswer lagStackAnswer(uint32_t result);

// A table whose rows one LAG's process serves, on the LAG's behalf.
template <class Base, em_RegType_t kRegType = em_Owner>
class LagTable : public Base {
 public:
  LagTable(unsigned emh, EthLag& lag) : Base(emh, kRegType, 0xFF00), lag_(lag) {}

 protected:
  EthLag& lag_;
};

class lagIdTable : public LagTable<lagIdBaseTable> {
 public:
  using LagTable::LagTable;

 protected:
  smf_err create_imp() override;
  smf_err modify_imp() override;
  smf_err remove_imp() override;
};

class lagCfgTable : public LagTable<lagCfgBaseTable> {
 public:
  using LagTable::LagTable;

 protected:
  smf_err create_imp() override { return modify_imp(); }
  smf_err modify_imp() override;
  smf_err remove_imp() override;
};

class lagStatusTable : public LagTable<lagStatusBaseTable> {
 public:
  using LagTable::LagTable;

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;
};

class lagIfCfgTable : public LagTable<lagIfCfgBaseTable> {
 public:
  using LagTable::LagTable;

 protected:
  smf_err create_imp() override { return modify_imp(); }
  smf_err modify_imp() override;
  smf_err remove_imp() override;
};

class lagIfStatusTable : public LagTable<lagIfStatusBaseTable> {
 public:
  using LagTable::LagTable;

 protected:
  smf_err get_imp() override;
  smf_err next_imp() override;
};

class lagAddPortTable : public LagTable<lagAddPortBaseTable> {
 public:
  // Message numbers of the table.
  enum : uint8_t { kMsgAddIf = 2, kMsgDisallowed = 3, kMsgHiConnected = 4, kMsgInLag = 5, kMsgInVlan = 6,
                   kMsgInVipr = 7, kMsgConnected = 8, kMsgTooMany = 10, kMsgObserver = 11 };
  using LagTable::LagTable;
  // The answer to a stacking's result, with its message and field marks.
  smf_err stackConnectResp(unsigned int result);

 protected:
  smf_err create_imp() override;
  smf_err remove_imp() override;
};

// The system-wide VLAN names, watched for the LAG's default VLAN.
class lagSystemVlanTable : public LagTable<systemVlanBaseTable, em_Observer> {
 public:
  using LagTable::LagTable;

 protected:
  smf_err create_imp() override;
  smf_err modify_imp() override { return SMF_OK; }
  smf_err remove_imp() override;
};

class EthLagUplink : public LayerIf {
 public:
  EthLagUplink(EthLag& lag, unsigned short id, EthMac routerMac);
  void lif_connStateChanged() override;
  void lif_sendLinkState() override;

  EthLag& lag;
};

class EthLagDnlink : public LayerIf {
 public:
  EthLagDnlink(EthLag& lag, unsigned short id);
  ~EthLagDnlink() override;

  LayerIfState lif_selfTest() override;
  void lif_stateChanged() override;
  int lif_getIfStats(if_statTable& row) override;
  int lif_smfInited(LCM_smfInited* m) override;
  void lif_connStateChanged() override;
  int lif_rxLinkState(LCM_linkState* m) override;

  void edl_initMgt();
  smf_err edl_setCfg(lagIfCfgTable& row);
  smf_err edl_saveCfg();
  smf_err edl_getStatus(lagIfStatusTable& row);
  void edl_cfgEthPort(bool enable);
  void edl_portBandwidth(unsigned char enable, unsigned char vSwitch);
  void edl_portEnable();
  void edl_portDisable();
  bool edl_halRegIf();
  bool edl_halUnregIf();
  // The port's layer interface index (direction and id cleared).
  LayerIfIndex portIndex() const { return lif_remIf & 0xFFFF0000u; }
  bool up() const { return lif_state == LS_UP; }
  // Answers the add-port request that made the member.
  void answerAddPort(smf_err err);

  EthLag& lag;
  LayerIfIndex registeredPort = 0;
  smf_Signal_t* pendingAddPort = nullptr;
  bool cfgReplayed = false;
  uint16_t weight = 100;
  uint16_t operWeight = 0;
  int32_t remainder = 0;
  bool weightConfigured = false;
  uint8_t floodPref = 8;
  bool floodPrefConfigured = false;

 private:
  // An Ethernet control signal to the port, its header filled (+8 the
  // port's uplink, +12 this member); none while not connected.
  ose::SIGNAL* portCtl(ose::SIGSELECT no, size_t size);
  // The member's rows of a table keyed by LAG and port: their keys present.
  template <typename Table>
  void keyRow(Table& t) const;
};

class EthLag : public Layer {
 public:
  EthLag(const smf_NamedIndex_t& lag, unsigned short lagId, unsigned char vSwitch, unsigned char vRouter);
  ~EthLag() override;

  void l_initHal() override;
  void l_initMgt() override;
  void l_postDnlinksStackCfg() override;
  LayerIf* l_newIf(LayerIfId id) override;
  int l_getIfStats(if_statTable& row) override;
  LayerState l_selfTest() override;
  void l_stateChanged() override;
  void l_connStateChanged(LayerIf* lif) override;
  int l_rxCtl(LCM_SIGNAL* sig) override;
  int l_smfInited(LCM_smfInited* m) override;
  int l_connRqst(LCM_connRqst* rq, ose::PROCESS sender) override;
  int l_rxLinkState(LCM_linkState* ls) override;

  smf_err lag_setCfg(lagCfgTable& row);
  void lag_saveCfg();
  smf_err lag_removeCfg();
  smf_err lag_getStatus(lagStatusTable& row);
  uint16_t lag_getOperWeight(EthLagDnlink* member);
  void lag_selFloodPort();
  bool lag_activate();
  bool lag_deactivate();
  void lag_PortBandwidth(unsigned char enable, unsigned char vSwitch);
  void lag_createSubPortBandwidth(EthLagDnlink* member);
  void lag_PortEnable();
  void lag_PortDisable();
  smf_err lag_if_cb(unsigned int result, void* request);
  uint32_t lag_portSpeed() const;
  void updateVlanId(unsigned short vlanId);
  void ethLag_changeDefVlan(ose::SIGNAL* sig);
  // A member's removal: unstacked from its port, deleted, the flood port re-chosen.
  void lag_removeMember(EthLagDnlink* member);
  // The member on that port (its layer interface index), or none.
  EthLagDnlink* memberOnPort(LayerIfIndex port) const;
  // Whether the row's LAG index is this LAG's.
  bool ownsRow(const smf_NamedIndex_t& lagName) const;
  // Whether a walk's LAG index comes before this LAG's: its rows follow.
  bool walksInto(const smf_NamedIndex_t& lagName) const;
  // Every member, its configuration with the enable flag.
  void cfgMembers(bool enable);
  bool hasUplinks() const { return ipUplink || !vlanUplinks.empty(); }
  // The VLAN id the ports get: the index's low 16 bits, 4095 for "discard" (-1).
  uint16_t defVlanId() const {
    return defVlan.index == 0xFFFFFFFF ? kLagDiscardVlan : static_cast<uint16_t>(defVlan.index & 0xFFFF);
  }
  const char* defVlanName() const { return defVlan.name() ? defVlan.name() : ""; }

  smf_NamedIndex_t lagIndex;
  EthLagUplink* ipUplink = nullptr;
  std::map<uint16_t, EthLagUplink*, std::less<uint16_t>, sys::StdAllocator<std::pair<const uint16_t, EthLagUplink*>>>
      vlanUplinks;
  uint8_t operMac[6] = {}, floodMac[6] = {}, routerMac[6] = {};
  bool jumboFrames = false;
  smf_NamedIndex_t defVlan;
  EthLagDnlink* floodPort = nullptr;
  EthLagDnlink* macOwner = nullptr;
  bool hasVlanUplinks = false;
  std::set<uint32_t, std::less<uint32_t>, sys::StdAllocator<uint32_t>> pendingAddPorts;
  bool cfgReplayed = false;
  bool addPortsReplayed = false;
  // The lagId row was removed: the LAG's rows are gone and stay so.
  bool removed = false;

  lagCfgTable* cfgTable = nullptr;
  lagIdTable* idTable = nullptr;
  lagStatusTable* statusTable = nullptr;
  lagIfCfgTable* ifCfgTable = nullptr;
  lagIfStatusTable* ifStatusTable = nullptr;
  lagAddPortTable* addPortTable = nullptr;
  lagSystemVlanTable* systemVlanTable = nullptr;
};

int ethLag_main(int argc, char** argv);
// The descriptor of layer type 6.
LayerDescr* ethLagDescr();
