// The Ethernet module process "eth" (EthMod), which holds every front port of
// the card as a port layer (Eth) inside the one process, and the upper
// interface of a port (EthUplink) through which IP, VLAN and LAG layers sit on it.
#pragma once

#include <cstdint>
#include <map>

#include "eth/eth_bandwidth.h"
#include "eth/eth_mac.h"
#include "eth/eth_mirror.h"
#include "eth/eth_spa_tables.h"
#include "eth/eth_stats.h"
#include "ether_vext.h"
#include "hal/halapi.h"
#include "layer/layer.h"
#include "layer/layer_if.h"
#include "loadmod/events.h"

class Eth;
class EthMod;

// The 48-byte HAL port configuration block, big-endian, and its settings mask.
namespace ethcfg {
constexpr size_t kMask = 0, kAuxMask = 4, kPhyDuplex = 8, kAdvDuplex = 9, kPortMac = 10, kRouterMac = 16,
                 kJumbo = 23, kAutoNeg = 24, kPhySpeed = 25, kAdvSpeed = 26, kPhyMode = 28, kBrouter = 29,
                 kLagVlanByte = 33, kDefaultVlan = 36, kMirrorObserver = 41, kMirrorEgress = 42,
                 kMirrorIngress = 43, kMirrorObserverIndex = 44;
enum : uint32_t {
  kDuplex = 0x0001, kPortMacBit = 0x0002, kRouterMacBit = 0x0004, kPause = 0x0008, kJumboBit = 0x0010,
  kAutoNegBit = 0x0020, kSpeed = 0x0040, kMode = 0x0080, kBrouterBit = 0x0100, kFurther = 0x1000,
  kDefVlan = 0x4000, kObserver = 0x20000, kSource = 0x40000,
  kUserFields = 0x51FF,     // the full mask of a first configuration
  kPhySettings = 0x0061,    // duplex, auto-negotiation and speed go together
  kVlanMode = 0x4100,       // default VLAN and brouter
  kLagSettings = 0x4116,    // default VLAN, brouter, jumbo, router MAC, port MAC
};
constexpr uint32_t kDiscardVlan = 0xFFF;
uint32_t get32(const hal_eth_if_config_s& c, size_t at);
void put32(hal_eth_if_config_s& c, size_t at, uint32_t v);
}  // namespace ethcfg

// The events of the Ethernet ports, facility 0x32.
extern const EventRecord eth_evt_trace_msg, eth_evt_debug_msg, eth_evt_info_msg, eth_evt_halport_reg_failed,
    eth_evt_bad_lcm, eth_evt_unknown_lcm, eth_evt_mac_not_set, eth_evt_no_base_mac, eth_evt_bad_hal_rqstid,
    eth_evt_link_up, eth_evt_link_down, eth_evt_create_portBandwidth, eth_evt_remove_portBandwidth,
    eth_evt_transceiver_insert, eth_evt_transceiver_remove, eth_evt_physpeed_change;

// Ethernet control signals to a port: +8 the port's uplink the sender is
// connected to, +12 the sender's own interface index.
namespace ethlcm {
constexpr ose::SIGSELECT kSetCfg = 0xE04, kSetPbw = 0xE05, kEnablePort = 0xE06, kDisablePort = 0xE07,
                         kHalAttach = 0xE0C, kChangeDefVlan = 0xE0E;
constexpr size_t kSender = 12;
// 0xE04: +16 MAC, +22 jumbo, +23 brouter, +24 enable, +26 u16 VLAN id, +28 the name.
constexpr size_t kCfgMac = 16, kCfgJumbo = 22, kCfgBrouter = 23, kCfgEnable = 24, kCfgVlanId = 26, kCfgName = 28;
// 0xE05: +16 action, +17 virtual switch.
constexpr size_t kPbwAction = 16, kPbwVSwitch = 17, kPbwSize = 20;
// 0xE0E, 84 bytes: +16 VLAN id, +20 64 characters of name.
constexpr size_t kDefVlanId = 16, kDefVlanName = 20, kDefVlanSize = 84;
constexpr size_t kNameChars = 64;  // a VLAN name's characters at most
}  // namespace ethlcm

// HAL signals of the module and its ports.
namespace ethhal {
constexpr ose::SIGSELECT kHunt = 0x1197, kRegAgain = 0x1198, kMedia = 0x1199, kLink = 0x1196;
}

class EthUplink : public LayerIf {
 public:
  EthUplink(Eth& port, unsigned short id, EthMac routerMac);
  void lif_stateChanged() override;
  void lif_connStateChanged() override;
  void lif_fillLinkState(ose::SIGNAL* s) override;
  void lif_setSpeed(unsigned char code);
  void lif_createPortBandwidth();

  Eth& port;
};

// The port configuration table of one port: a create or modify sets the
// port's physical settings and sends what changed to its hardware; a refused
// one changes nothing. The row of a port cannot be removed.
class dot3PortConfigTable : public dot3PortConfigBaseTable {
 public:
  dot3PortConfigTable(unsigned emh, Eth& port);

 protected:
  smf_err create_imp() override { return modify_imp(); }
  smf_err modify_imp() override;
  smf_err remove_imp() override;
  smf_err extern_imp() override;

 private:
  // The request's fields applied to `cfg`, a copy of the port's block; false
  // (with the field in error and the message set) at the first that does not
  // hold. `warning` is the message of an accepted request, 0 when none.
  bool check(hal_eth_if_config_s& cfg, uint8_t& warning);
  bool refuse(unsigned field, uint8_t message);

  Eth& port_;
};

// The router MAC of one port: a row sets one, its removal restores the module's.
class PortRtrMACConfigTable : public PortRtrMACConfigBaseTable {
 public:
  PortRtrMACConfigTable(unsigned emh, Eth& port);

 protected:
  smf_err create_imp() override { return modify_imp(); }
  smf_err modify_imp() override;
  smf_err remove_imp() override;

 private:
  Eth& port_;
};

class Eth : public Layer, public EthBandwidthPort {
 public:
  Eth(LayerId id, unsigned int fast, unsigned int halHandle, EthMod& module, unsigned long halAgent,
      unsigned int dispatcher, unsigned int nameClient);
  ~Eth() override;

  void l_initMgt() override;
  void l_main() override;
  LayerIf* l_newIf(LayerIfId id) override;
  LayerState l_selfTest() override;
  void l_stateChanged() override;
  // A port that stays down when it is set administratively down reports no
  // state change; an observer stops here all the same.
  void l_sendStatus(LayerIfId which, ose::PROCESS to) override;
  int l_rxCtl(LCM_SIGNAL* sig) override;
  int l_smfInited(LCM_smfInited* m) override;
  int l_connRqst(LCM_connRqst* rq, ose::PROCESS sender) override;

  // HAL replies and events of this port; consumes the signal.
  int el_halResponses(ose::SIGNAL* sig);
  void setPortDefVlan(unsigned short id);
  void setPortLagDefVlan(unsigned short id);
  void enablePort();
  void disablePort();
  void startEthPort();
  bool canBeEnabled() const;
  // The port's configuration row as the block holds it: created or modified
  // through the broker, which answers an owner's own rows from its store.
  bool writeEthConfig();
  void config_forVlan();
  void config_noVlan();
  void config_noLag();
  bool noUplinks();
  void linkUp();
  void linkDown();
  bool update_operMac(const unsigned char* mac, bool apply);
  void update_rtrMac(const unsigned char* mac);
  // Sends the block with this mask (auxiliary mask 0); nothing without an agent.
  void sendConfig(hal_eth_if_config_s& block, uint32_t mask);
  // The port's physical settings changed (mask kPhySettings and others).
  void applyConfig(uint32_t mask);
  // The port takes a checked configuration block: loopback moves the link,
  // what changed goes to the hardware (the enabled port disabled around a
  // change of duplex, speed, jumbo frames or mode).
  void setPortConfig(const hal_eth_if_config_s& next);
  // The port's mirror settings, sent to the hardware once started
  // (eth_mirror.cpp): marked as observer or not (mask kObserver), or the
  // source's directions and observer (mask kSource).
  void setMirrorObserver(bool on);
  void setMirrorSource(bool ingress, bool egress, uint32_t observer);
  bool isMirrorObserver() const { return cfg8(ethcfg::kMirrorObserver) != 0; }
  // A new router MAC: in the block, in the uplinks' link state, and in the
  // hardware (the port disabled around it while enabled).
  void setRouterMac(const unsigned char* mac);
  // The agent of the port died: no agent, not started, not enabled, down.
  void halLost();
  // Registers the port with its agent under the handle the port list gave.
  void halRegister(unsigned int handle, ose::PROCESS agentPid);
  bool hasUplink() const { return ipUplink || lagUplink || !vlanUplinks.empty(); }
  // What the port runs at: a gigabit port at 1000 Mbit/s, a 10/100 port at
  // what it negotiated (the agent's last link codes) or was set to.
  uint32_t speedMbps() const;
  bool halfDuplex() const;
  bool isSimulated() const;

  // EthBandwidthPort
  bandwidthResource_t* findBandwidthResource(unsigned char vSwitch) override;
  void addBandwidthResource(bandwidthResource_t* r) override;
  int rmBandwidthResource(unsigned char vSwitch, bool erase) override;
  bool pbwInited() const override { return pbwInited_; }
  // Installs every resource whose policer the agent has not confirmed.
  void addBandwidthResource();
  // Removes the resource of a virtual switch and its row unless another
  // uplink of it remains; `how` 2 removes it all the same.
  void removeSubPortBandwidth(uint8_t vSwitch, uint8_t how = 0);
  // The resource's row, created (the port's own, realm vSwitch << 8) or removed.
  void writeBandwidthResource(bandwidthResource_t* r, bool add);
  // A bandwidth request (0xE05's action): 1 or 3 make the virtual switch's
  // resource unless it has one, 2 removes it, another removes an unused one.
  void bandwidthRequest(uint8_t action, uint8_t vSwitch);
  // A virtual switch's share of the uplinks of virtual switch 0.
  void sharedSubPortBandwidth(uint8_t vSwitch, bool add);
  // No uplink of virtual switch 0 left: the resources no uplink uses go.
  void cleanUpSharedPBW();
  // Has the module's subscriberConfig rows replayed, for the shared resources.
  void getSubscriberConfig();
  bool hasUplinkOf(uint8_t vSwitch) const;
  bandwidthResource_t* findBandwidthResourceNext(unsigned char vSwitch);

  // Statistics (eth_stats.cpp). The interfaces row waits for the agent's counters.
  int l_getIfStats(if_statTable& row) override;
  // Sends the query of the kind under the table's current request id and
  // keeps the request, taken from the table, until the reply; false (the
  // request left to the table) when the query could not be sent.
  bool startStats(uint8_t kind, em_Table& table, uint8_t vSwitch = 0);
  // A statistics reply from the port's agent; the caller frees it.
  void statsReply(ose::SIGNAL* sig);
  void fillPortState(portConfigOperTable& t, const ethstats::PortState& s);
  // The simulated board's link without an agent, from the process environment.
  void simulatedLink(portConfigOperTable& t);
  void fillIfRow(if_statTable& row);

  EthMod& ethMod;
  EthMac hwMac, activeMac;
  EthUplink* ipUplink = nullptr;
  EthUplink* lagUplink = nullptr;
  uint8_t lagVSwitch = 0;
  std::map<uint16_t, EthUplink*, std::less<uint16_t>, sys::StdAllocator<std::pair<const uint16_t, EthUplink*>>>
      vlanUplinks;
  hal_eth_if_config_s portCfg{}, lagCfg{};
  bool lagCfgPending = false;
  char defVlanName[ethlcm::kNameChars + 1] = "discard";
  char lagDefVlanName[ethlcm::kNameChars + 1] = "discard";
  bool fastPort;
  uint32_t mediaType = 3;
  bool copperFixedSpeed = false;
  uint32_t halPortHandle;
  bool halRegistered = false;
  bool enabled = false;
  uint8_t halSpeedCode = 0, halDuplexCode = 0;
  bool linkFlag = false, loopLinkFlag = false;
  bool cfgInited = false;
  bool pbwInited_ = false;
  std::map<uint8_t, bandwidthResource_t*, std::less<uint8_t>,
           sys::StdAllocator<std::pair<const uint8_t, bandwidthResource_t*>>>
      bandwidth;
  dot3PortConfigTable* cfgTable = nullptr;
  PortRtrMACConfigTable* rtrMacTable = nullptr;
  portBandwidthResourceTable* pbwTable = nullptr;
  std::map<uint32_t, EthStatsReq, std::less<uint32_t>, sys::StdAllocator<std::pair<const uint32_t, EthStatsReq>>>
      statsReqs;  // by request id
  EthStatsTables statsTables;

  uint8_t cfg8(size_t at) const { return portCfg.bytes[at]; }
  void setCfg8(size_t at, uint8_t v) { portCfg.bytes[at] = v; }

 private:
  void rxSetCfg(ose::SIGNAL* sig);
  void rxSetPbw(ose::SIGNAL* sig);
  void rxChangeDefVlan(ose::SIGNAL* sig);
  bool started() const { return halInited; }
  void initStatsMgt();
  // Answers every pending statistics request (the port goes) and frees the tables.
  void endStats();
  // Answers every pending statistics request with the error, and forgets them.
  void answerPendingStats(smf_err err);
  bool sendStatsQuery(const EthStatsReq& r, uint32_t id);
  bool completeStats(EthStatsReq& r, ose::SIGSELECT no, const uint8_t* b, size_t n);
  bool takeBlock(EthStatsReq& r, ose::SIGSELECT no, const uint8_t* b, size_t n);
  void fillIfCounters(if_statTable& t, const EthStatsReq& r);
  void answerStats(EthStatsReq& r, smf_err err);
};

class EthMod : public Layer, public EthProvisioning {
 public:
  static constexpr unsigned kMaxNps = 3;

  EthMod(LayerId id, unsigned char vSwitch, unsigned char vRouter);
  ~EthMod() override;

  void l_initMgt() override;
  LayerState l_selfTest() override { return LS_UP; }
  int l_rxCtl(LCM_SIGNAL* sig) override;
  int l_hunt(LCM_hunt* h, ose::PROCESS sender) override;
  int l_smfInited(LCM_smfInited* m) override;

  Eth* findEthPort(LayerIfIndex idx) const;
  unsigned ethPortToNP(unsigned port) const;
  void ethSubscribeHal(const char* name, const char* procName);

  // EthProvisioning
  void createSubscribersBandwidthResource(unsigned char vSwitch) override;
  void removeSubscribersBandwidthResource(unsigned char vSwitch) override;
  void setPortVlan(const smf_NamedIndex_t& vlan, unsigned short vlanId) override;

  // Port mirroring (eth_mirror.cpp): the operations of the mirror tables,
  // answered as table handlers answer.
  smf_err setPortMirror(PortMirrorConfigTable& row, bool create, bool reapply);
  smf_err delPortMirror(PortMirrorConfigTable& row);
  smf_err getPortMirror(PortMirrorStatusTable& row);
  smf_err nextPortMirror(PortMirrorStatusTable& row);
  smf_err getPortMirrorSummary(PortMirrorAvailableTable& row);
  // The entry of this source, or the first in slot order that names the
  // port as source or observer; null when none.
  PortMirrorEntry* mirrorOfSource(uint32_t source);
  const PortMirrorEntry* mirrorOf(uint32_t ifIndex) const;
  // The observer's configure reply carried its observer setting: its entry
  // is applied again.
  void reapplyMirror(const Eth& observer);

  EthMac basePortMac;
  std::map<uint16_t, Eth*, std::less<uint16_t>, sys::StdAllocator<std::pair<const uint16_t, Eth*>>> ports;
  uint8_t slot;
  uint8_t portCount = 0;
  uint8_t npCount = 0;
  uint32_t platType = 0;
  char* halAgentName[kMaxNps] = {};
  char* halProcName_[kMaxNps] = {};
  ose::PROCESS halAgentPid[kMaxNps] = {};
  ose::OSATTREF halAgentAttach[kMaxNps] = {};
  bool mirrorInited = false;
  PortMirrorEntry mirrorEntries[kMaxNps];
  subscriberConfigTable* subscriberTable = nullptr;
  systemVlanTable* vlanTable = nullptr;
  PortMirrorConfigTable* mirrorTable = nullptr;
  systemPortBandwidthDynamicTable* sysPbwTable = nullptr;
  dot3CollTable* collTable = nullptr;
  PortMirrorStatusTable* mirrorStatusTable = nullptr;
  PortMirrorAvailableTable* mirrorAvailableTable = nullptr;
  PortCopyConfigTable* copyTable = nullptr;
  dataSourceCapsTable* capsTable = nullptr;

 private:
  // Creates and registers the mirror tables; false when PortMirrorConfig is not registered.
  bool registerMirrorTables();
  void destroyMirrorTables();
  void createEthPorts();
  void ethHuntHal();
  void halQueryRequest(ose::SIGNAL* sig);
  void halQueryResponse(ose::SIGNAL* sig, unsigned np);
  void halRegRequest(ose::SIGNAL* sig);
  void halMediaChange(ose::SIGNAL* sig);
  void ethHalAttach(ose::SIGNAL* sig);
  // The ports that take a port list's entries of an NP, in order.
  void listPorts(unsigned np, uint16_t* out, unsigned& n) const;
  int routeControl(ose::SIGNAL* sig);
};

int ethMod_main(int argc, char** argv);
// The descriptor of layer type 8, shared by the module and its ports.
LayerDescr* ethDescr();
