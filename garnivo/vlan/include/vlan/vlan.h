// The VLAN process of a virtual router ("vlan.%r"): its VlanMod layer, which
// owns the VLANs by id and by name and routes every signal to the VLAN it
// concerns; each Vlan layer (instance = VLAN id) with its one uplink to an IP
// interface; and each VlanDnlink, the member of a VLAN stacked on a port, the
// management port or a LAG.
//
// The VLAN tables and spanning tree sit above this library: they fill in the
// hooks of vlan/vlan_parts.h when the process starts; without them a VLAN
// has no management rows and no spanning tree.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "embmgt/smf_codec.h"
#include "embmgt/smf_signal.h"
#include "hal/halapi.h"
#include "layer/layer.h"
#include "layer/layer_if.h"
#include "loadmod/events.h"
#include "utils/sysalloc.h"
#include "vlan/vlan_parts.h"

class Vlan;
class VlanMod;
class VlanDnlink;

namespace vlan {
constexpr uint32_t kMaxVlans = 512;     // per process
constexpr uint32_t kMaxVlanIfs = 5632;  // VLAN interfaces of all processes of the module
constexpr uint16_t kMaxVlanId = 4095;
// Signals of the process.
constexpr ose::SIGSELECT kRemoveVlan = 0x100A, kLagGone = 0x100B, kAppShutdown = 0x10E, kAppShutdownAck = 0x10F;
// 0x100A: +4 the sending VlanMod's index, +8 u16 VLAN id.
constexpr size_t kRmOwner = 4, kRmVlanId = 8, kRmSize = 12;
// 0x100B: +8 the VLAN interface's index.
constexpr size_t kLagGoneIf = 8, kLagGoneSize = 12;
constexpr size_t kShutdownAckSize = 12;
// Spanning-tree timers: +4 the key, +8 the timer.
constexpr ose::SIGSELECT kBridgeTmoFirst = 0x1004, kBridgeTmoLast = 0x1006, kPortTmoFirst = 0x1007,
                         kPortTmoLast = 0x1009;
constexpr size_t kTmoKey = 4, kTmoWhich = 8, kTmoSize = 12;
// HAL replies the process routes, and where their key is.
constexpr ose::SIGSELECT kHalVlanAddRsp = 0x1161, kHalVlanRmRsp = 0x1163, kHalAddIfRsp = 0x1165, kHalRmIfRsp = 0x1167,
                         kHalSetIfRsp = 0x1169, kHalQueryIfRsp = 0x116B, kHalUmacQueryRsp = 0x12A5,
                         kHalMmacQueryRsp = 0x12AD;
// Reply fields: +12 status, +16 try again (statistics), +24 handle.
constexpr size_t kRspStatus = 12, kRspRetry = 16, kRspHandle = 24;
// 0x1165: +32 the port.
constexpr size_t kAddIfPort = 32, kAddIfSize = 44;
// 0x116B: +24 request id, +32 the VLAN, +36 the port, u64 counters from +40.
constexpr size_t kQueryIfVlan = 32, kQueryIfPort = 36, kQueryIfSize = 80;
// 0x12A5 and 0x12AD: +24 request id, +32 MAC, +40 VLAN id, +44 port, +48 type, +52 handle.
constexpr size_t kAddrMac = 32, kAddrVlanId = 40, kAddrPort = 44, kAddrType = 48, kAddrHandle = 52, kAddrSize = 56;
// The hardware's entry types: learned 1, configured 2; the table's: dynamic 0,
// static 1, permanent 2.
constexpr uint32_t kHalAddrLearned = 1;
constexpr uint32_t kAddrDynamic = 0, kAddrStatic = 1, kAddrPermanent = 2;
// Messages of the vlanId table's list.
constexpr uint32_t kMsgNameInUse = 6, kMsgIdInUse = 7, kMsgIdRange = 8, kMsgTooMany = 11, kMsgUsedByIp = 12;
// HAL packets are credited back 20 at a time.
constexpr uint32_t kCreditBatch = 20;
// The application manager, the one sender of the shutdown.
constexpr char kAppManagerName[] = "appMgr";

// The count of VLAN interfaces of the module, module-wide state of this library.
uint32_t interfaceCount();
// Whether one more VLAN interface may be made: the count is below kMaxVlanIfs.
bool interfaceRoom();
}  // namespace vlan

// The events of the VLAN and spanning-tree code, facility 0x2F ("vlan.evt").
#include "vlan/vlan_events.h"

// A static MAC address key: the six address bytes and two zero bytes.
struct VlanMac {
  uint8_t b[8] = {};
};
// The byte-wise order of the six address bytes.
struct ltmac {
  bool operator()(const VlanMac& a, const VlanMac& b) const { return std::memcmp(a.b, b.b, 6) < 0; }
};

// One static address of a VLAN.
struct VlanMacEnt {
  uint8_t mac[6] = {};
  uint8_t zero[2] = {};
  LayerId port = 0;        // the LayerId of the port or LAG
  uint8_t waitingHal = 0;  // not yet written: the HAL agent was not up
};

// A pending statistics query: count 0 for one interface, else the replies outstanding.
struct LayerStatsReq {
  uint32_t count = 0;
  uint64_t inFrames = 0, outFrames = 0, inDiscards = 0;
  smf_Signal_t* request = nullptr;  // owned until answered
};

// A pending learned-address query.
struct VlanAddrReq {
  smf_Signal_t* request = nullptr;  // owned until answered
  uint8_t exact = 0;
  std::string name;
};

// The fixed uplink of a VLAN, to which an IP interface connects.
class VlanUplink : public LayerIf {
 public:
  explicit VlanUplink(Vlan& vlan);
  ~VlanUplink() override = default;
};

class VlanMod : public Layer {
 public:
  struct VlanLess {
    bool operator()(const char* a, const char* b) const;
  };
  template <class K, class C = std::less<K>>
  using VlanMap = std::map<K, Vlan*, C, sys::StdAllocator<std::pair<const K, Vlan*>>>;

  VlanMod(unsigned char subscriber, unsigned char realm, const VlanParts& parts = {});
  ~VlanMod() override;

  void l_initHal() override;
  void l_initMgt() override;
  LayerState l_selfTest() override { return LS_UP; }
  int l_rxPdu(PduSig* p) override;
  int l_rxCtl(LCM_SIGNAL* sig) override;
  int l_smfInited(LCM_smfInited* m) override;
  int l_rxSig(ose::SIGNAL* sig) override;

  // The vlanId table's create: 0, 35 (the refusal's message number in
  // *message), 41.
  smf_err vlan_create(const smf_NamedIndex_t& name, unsigned short vlanId, uint32_t* message = nullptr);
  // Schedules the removal of a VLAN: 0, or 36 with the message in *message.
  smf_err vlan_markForRm(const char* name, uint32_t* message = nullptr);
  void vlan_remove(unsigned short vlanId);

  Vlan* get_vlan(unsigned short vlanId) const;
  Vlan* get_vlan(const char* name) const;
  Vlan* get_nextVlan(unsigned short vlanId) const;
  Vlan* get_nextVlan(const char* name) const;
  // Hands a learned-address walk over to the VLAN whose name follows `name`; 37 when none.
  smf_err get_nextVlanAddr(const char* name, smf_Signal_t* request);
  Vlan* find_vlan(LayerId id) const;
  Vlan* find_vlan(LayerIfIndex idx) const;

  void vlan_enable();
  void vlan_disable();
  void vlan_shutdown();
  void vlan_callInitMgt(Vlan* vlan);

  // Free text as "vlan.evt" info (6), debug (7) or trace (8) events.
  int LOGEVT(int pri, const char* fmt, ...);

  uint32_t vlanCount() const { return static_cast<uint32_t>(byId.size()); }
  bool configReplayed() const { return vlanCfgReplayed != 0; }
  // Whether a death notice is being handed to every VLAN that uses the dead
  // process: each VLAN leaves it for the next, the process frees it once.
  bool fanningOutDetach() const { return detachFanOut_; }
  bool huntsHal() const { return huntHal_; }

  VlanMap<uint16_t> byId;
  VlanMap<const char*, VlanLess> byName;
  VlanMgt* vmgt = nullptr;        // the tables' hooks, none without tables
  VlanStpFactory* stp = nullptr;  // spanning tree, none without it
  uint32_t vlanIdTableIndex = 0;
  uint8_t vlanCfgReplayed = 0;
  uint32_t l2Credits = 1;
  // The VLANs that use each watched process; the watch itself is in attachments.
  std::map<ose::PROCESS, uint32_t, std::less<ose::PROCESS>, sys::StdAllocator<std::pair<const ose::PROCESS, uint32_t>>>
      attachUsers;
  static const ose::SIGSELECT kNormalSel[];
  static const ose::SIGSELECT kPrioritySel[];

 private:
  // The end of the vlanId replay: connect requests are taken, the VLANs managed.
  void replayEnded();
  int rxLayerCtl(LCM_SIGNAL* sig);
  bool fromAppManager(ose::SIGNAL* sig) const;
  VlanMgt* (*makeMgt_)(VlanMod&) = nullptr;
  void (*destroyMgt_)(VlanMgt*) = nullptr;
  uint32_t linkStateReg_ = 0;
  // Routes by a VLAN's LayerIfIndex; frees the signal when none has it.
  int routeByKey(LCM_SIGNAL* sig, LayerIfIndex key);
  int routeTo(Vlan* v, LCM_SIGNAL* sig);
  bool huntHal_ = false;
  bool detachFanOut_ = false;
};

class Vlan : public Layer {
 public:
  using StMacMap = std::map<VlanMac, VlanMacEnt*, ltmac, sys::StdAllocator<std::pair<const VlanMac, VlanMacEnt*>>>;
  using StatsMap = std::map<uint32_t, LayerStatsReq*, std::less<uint32_t>,
                            sys::StdAllocator<std::pair<const uint32_t, LayerStatsReq*>>>;
  using AddrMap =
      std::map<uint32_t, VlanAddrReq*, std::less<uint32_t>, sys::StdAllocator<std::pair<const uint32_t, VlanAddrReq*>>>;
  using ReqSet = std::set<uint32_t, std::less<uint32_t>, sys::StdAllocator<uint32_t>>;

  Vlan(const smf_NamedIndex_t& name, unsigned short id, unsigned char subscriber, unsigned char realm, VlanMod& owner,
       unsigned int dispatcher, unsigned int nameService);
  ~Vlan() override;

  void l_initMgt() override;
  void l_postDnlinksStackCfg() override;
  void l_main() override;
  LayerIf* l_newIf(LayerIfId id) override;
  LayerState l_selfTest() override;
  void l_stateChanged() override;
  int l_rxCtl(LCM_SIGNAL* sig) override;
  int l_smfInited(LCM_smfInited* m) override;
  int l_attach(LayerId peer, ose::PROCESS pid) override;
  int l_unattach(ose::PROCESS pid, bool cancel) override;
  int l_attach_erase(ose::PROCESS pid) override;
  int l_detach(LCM_detach* d) override;

  int l_rxSpaPreShutdown(ose::SIGNAL* sig, ose::PROCESS sender, bool reply);
  void v_shutdown();

  // vlanCfg modify: a present value that differs is taken; always 0.
  smf_err vlan_setCfg(const uint8_t* learning, const uint8_t* loadBalancing);
  // vlanStats: 0 with *in, *out, *discards filled, or 3 (answered through
  // the tables' hooks); takes the request only when it answers 3.
  smf_err vlan_getStats(smf_Signal_t* request, uint64_t* in, uint64_t* out, uint64_t* discards);
  // vlanStaticAddrs create: 0, 35 (*badField 1 port, 2 macAddress), 41.
  smf_err vlan_setStMac(const uint8_t mac[6], LayerIfIndex port, uint32_t* badField = nullptr);
  smf_err vlan_rmStMac(const uint8_t* mac);
  // vlanAddrs get and next: 3 (the request is taken) or 37.
  smf_err vlan_getAddr(smf_Signal_t* request, const uint8_t mac[6]);
  smf_err vlan_nextAddr(smf_Signal_t* request, const uint8_t mac[6] = nullptr);
  smf_err vlan_flushAddrs();
  void vlan_halStatResp(ose::SIGNAL* reply);
  void vlan_addrResp(LCM_SIGNAL* reply);
  // The result of a vlanIfAdd stack request filed under its request id.
  smf_err vlan_if_cb(unsigned int result, uint32_t requestId);
  void vlan_removeDnlnk(VlanDnlink* dl);
  // Removes a member with every row it owns: its static addresses, its own
  // rows (vif_removeCfg), and the two stored pairs of its stacking, which go
  // with the port unstacked from it and it from the VLAN.
  void vlan_unstackMember(VlanDnlink* dl);
  smf_err vlan_removeCfg();
  void removeDownlinks();
  VlanDnlink* nextIf(VlanDnlink* after) const;
  // Stacks the port (its LayerIfIndex) into the VLAN as a new member, as
  // Layer::l_stack does; a port that is a member already is refused with
  // LSTK_TARGET_CONNECTED.
  uint32_t vlan_addMember(LayerIfIndex port, bool save, LayerStackCb cb, void* cookie);
  // The member stacked on that port (its remote LayerIfIndex), none.
  VlanDnlink* memberOn(LayerIfIndex port) const;
  bool attachInUse(ose::PROCESS pid) const;

  static void vlan_macToHalMac(const VlanMacEnt& e, uint16_t vlanId, hal_l2am_mac_entry_s& out);
  void vlan_halMacToVlanMac(const hal_l2am_mac_entry_s& in, VlanMacEnt& out) const;
  // A synchronous address-manager write of one entry; false when the agent died.
  bool writeHalMac(const VlanMacEnt& e, bool add);

  int LOGEVT(int pri, const char* fmt, ...);
  const char* name() const { return name_.name() ? name_.name() : ""; }
  uint16_t vlanId() const { return vlanId_; }

  StMacMap stMacs;
  VlanMod& owner;
  uint8_t markedForRm = 0;
  uint8_t halUsed = 0;
  uint8_t cfgReplayed = 0;
  uint8_t halVlanAdded = 0;
  uint8_t halAddOutstanding = 0;
  uint8_t learning = 1;
  uint8_t loadBalancing = 0;
  ReqSet pendingStacks;
  StatsMap pendingStats;
  AddrMap pendingAddrs;
  VlanUplink* uplink = nullptr;
  uint8_t mgtStarted = 0;
  VlanBridgeStp* bridge = nullptr;
  uint32_t vlanCfgTableIndex = 0;

 private:
  int sendHalAdd();
  void cfgReplayDone();
  smf_err startAddrQuery(smf_Signal_t* request, const uint8_t* mac, bool exact);
  void addrDone(AddrMap::iterator it, smf_err err, ose::SIGNAL* reply);
  bool addrQuery(bool multicast, bool next, const uint8_t mac[6], uint32_t requestId);
  uint16_t vlanId_;
  smf_NamedIndex_t name_;
  bool membersReplayed_ = false;
};

class VlanDnlink : public LayerIf {
 public:
  VlanDnlink(Vlan& vlan, unsigned short id);
  ~VlanDnlink() override;

  LayerIfState lif_selfTest() override;
  void lif_stateChanged() override;
  int lif_rxPdu(PduSig* p) override;
  bool lif_txPdu(PduSig* p) override;
  int lif_smfInited(LCM_smfInited* m) override;
  int lif_rxLinkState(LCM_linkState* m) override;
  // Connected, an untagged member makes the VLAN its port's default VLAN.
  void lif_connStateChanged() override;

  // vlanIfCfg modify; always 0.
  smf_err vif_setCfg(const uint8_t* tagging);
  LayerIfIndex vif_getStatus() const { return lif_ifIndex; }
  // 0 (zero counters in *in .. *mtu) or 3 (a HAL query went out).
  smf_err vif_getStats(bool forVlan, uint32_t requestId, smf_Signal_t* request = nullptr);
  void vif_statsResp(ose::SIGNAL* reply, smf_Signal_t* request);
  bool vif_halRegIf();
  void vif_halUnregIf();
  void vif_halAddIfResp(ose::SIGNAL* reply);
  smf_err vif_writeCfg();
  // Removes the member's own rows: its configuration row and its
  // spanning-tree port's row; the port's default VLAN goes back to discard
  // when it is this VLAN.
  smf_err vif_removeCfg();
  // 0xE0E with the discard VLAN: the port no longer carries this VLAN untagged.
  void vif_releaseDefaultVlan();
  // 0xE0E with this VLAN: the port carries it untagged.
  void vif_claimDefaultVlan() { sendDefaultVlan(vlan->vlanId(), vlan->name()); }
  smf_err vif_addStMacs();
  smf_err vif_rmStMacs();
  void vif_initMgt();

  int LOGEVT(int pri, const char* fmt, ...);
  // The port's LayerIfIndex: the key of the interface's rows; 0 while not connected.
  LayerIfIndex port() const { return lif_remIfIndex(); }
  bool portUp() const { return lif_remState == LS_UP; }
  bool onLag() const { return lii_type(lif_remIf) == LT_LAG; }
  // Purges the port's learned unicast addresses in the VLAN (not on a LAG);
  // false when the agent died.
  bool purgeLearned();

  Vlan* vlan;
  LayerIfIndex halPort = 0;
  uint8_t halAdded = 0;
  uint8_t cfgReplayed = 0;
  uint8_t tagging = 0;
  smf_Signal_t* waitingCreate = nullptr;
  VlanPortStp* stpPort = nullptr;
  uint32_t ifCfgTableIndex = 0;

 private:
  // The end of the vlanIfCfg replay: down, and registered with the agent.
  void ifCfgDone();
  // Removes a member whose stored stacking has no port, with its pair.
  void dropUnfinished();
  // 0xE0E to the port's process: this VLAN is the port's default VLAN.
  void sendDefaultVlan(uint16_t id, const char* name);
  bool rowsRegistered_ = false;  // its rows are registered from its management start on
};

// The process entry of class "vlanMod".
int vlanMod_main(int argc, char** argv);
// The body of a VLAN process entry: the process's identity from its
// environment, its VlanMod from `make` (destroyed when the process ends), its loop.
int vlanMod_run(VlanMod* (*make)(unsigned char subscriber, unsigned char realm));
// The dispatcher's handler of 0xD0B, cookie the VlanMod.
int vlanMod_lcmLinkStateHandler(ose::SIGNAL* sig, unsigned int cookie);
