// One front port: its configuration block sent to its network processor's
// agent, its registration, enable and link, its state and its upper layers.
#include <cstring>
#include <new>

#include "embmgt/em_lib.h"
#include "eth/eth_port.h"
#include "loadmod/dize.h"
#include "ose/wire.h"
#include "utils/sysmem.h"

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::get8;

namespace ethcfg {
uint32_t get32(const hal_eth_if_config_s& c, size_t at) { return ose::wire::get32(c.bytes, at); }
void put32(hal_eth_if_config_s& c, size_t at, uint32_t v) { ose::wire::put32(c.bytes, at, v); }
}  // namespace ethcfg

namespace {

constexpr uint32_t kSimulatedBoard = 3;

bool isZeroMac(const unsigned char* m) {
  static const unsigned char zero[6] = {};
  return memcmp(m, zero, 6) == 0;
}

// The name of a control signal: NUL-terminated within `room` bytes and at
// most a VLAN name's characters; null otherwise.
const char* boundedName(ose::SIGNAL* sig, size_t at, size_t room) {
  // strnlen returns `room` when it meets no NUL, so n < room proves that the text ends inside the
  // signal. With room 10, ten characters and no NUL give n == 10 and null; nine characters and a
  // NUL pass if the name limit allows nine.
  const char* text = reinterpret_cast<const char*>(ose::bytes(sig) + at);
  size_t n = strnlen(text, room);
  return n < room && n <= ethlcm::kNameChars ? text : nullptr;
}

// Cuts the text at kNameChars and then writes the NUL, so `to` ends up terminated even when `from`
// is too long.
void copyName(char (&to)[ethlcm::kNameChars + 1], const char* from) {
  size_t n = strnlen(from, ethlcm::kNameChars);
  memcpy(to, from, n);
  to[n] = 0;
}

}  // namespace

// ---- construction --------------------------------------------------------------------------

Eth::Eth(LayerId id, unsigned int fast, unsigned int halHandle, EthMod& module, unsigned long halAgent,
         unsigned int dispatcher_, unsigned int nameClient)
    : Layer(ethDescr(), static_cast<uint16_t>(id & 0xFFF), 0, 0, dispatcher_, nameClient),
      EthBandwidthPort(),
      ethMod(module),
      fastPort(fast != 0),
      halPortHandle(halHandle) {
  linkTraps = true;
  halPid = static_cast<ose::PROCESS>(halAgent);
  using namespace ethcfg;
  // This mask is a starting value: sendConfig overwrites both mask words on each send.
  put32(portCfg, kMask, kUserFields);
  put32(portCfg, kAuxMask, 0);
  // The codes depend on fastPort: a fast port starts with duplex 0, advertised duplex 2, speed 1
  // and advertised speed 3, any other port with 1, 1, 2 and 2. Auto-negotiation starts on for
  // both.
  setCfg8(kPhyDuplex, fastPort ? 0 : 1);
  setCfg8(kAdvDuplex, fastPort ? 2 : 1);
  setCfg8(kAutoNeg, 1);
  setCfg8(kPhySpeed, fastPort ? 1 : 2);
  setCfg8(kAdvSpeed, fastPort ? 3 : 2);
  put32(portCfg, kDefaultVlan, kDiscardVlan);
  // Until a link event delivers codes from the agent, the reported duplex and speed are the
  // configured ones.
  halDuplexCode = fastPort ? 0 : 1;
  halSpeedCode = fastPort ? 1 : 2;
  // The port's own address is the module's base address advanced by the port number in ifIndex. It
  // has to be set before update_operMac, which falls back to it when given no address.
  hwMac = module.basePortMac;
  hwMac.incr(static_cast<unsigned char>(lii_port(ifIndex)));
  update_operMac(nullptr, false);
  // Copied after the settings and addresses are in portCfg, so the LAG block starts out equal to
  // the port's own.
  lagCfg = portCfg;
  // l_initMgt creates no tables while agent is null, so the agent is set first.
  agent = module.agent;
  l_initMgt();
}

// The port owns the bandwidth blocks, which come from sys::malloc and therefore go back through
// sys::free, and the three tables made in l_initMgt.
Eth::~Eth() {
  endStats();
  ipUplink = lagUplink = nullptr;
  vlanUplinks.clear();
  for (auto& [vs, r] : bandwidth) sys::free(r);
  bandwidth.clear();
  sys::destroy(pbwTable);
  sys::destroy(rtrMacTable);
  sys::destroy(cfgTable);
  pbwTable = nullptr;
  cfgTable = nullptr;
}

bool Eth::isSimulated() const { return ethMod.platType == kSimulatedBoard; }

// Creates and registers the port's tables, then asks for replays of the stored rows. The end of
// the cfgTable replay is what sets cfgInited in l_smfInited; until then l_selfTest holds the port
// in LS_UNINIT.
void Eth::l_initMgt() {
  Layer::l_initMgt();
  if (!agent) return;
  cfgTable = sys::make<dot3PortConfigTable>(agent, *this);
  if (cfgTable && cfgTable->registerRows() == SMF_OK)
    LOGEVT(7, "%s registering with SMF for Dot3Config, handle 0x%x ", ifName, cfgTable->tableIndex());
  rtrMacTable = sys::make<PortRtrMACConfigTable>(agent, *this);
  if (rtrMacTable && rtrMacTable->registerRows() == SMF_OK)
    LOGEVT(7, "%s registering with SMF for rtr MAC Config, handle 0x%x ", ifName, rtrMacTable->tableIndex());
  pbwTable = sys::make<portBandwidthResourceTable>(agent, *this, static_cast<int>(ifIndex));
  if (pbwTable) {
    pbwTable->ifIndex = static_cast<int>(ifIndex);
    pbwTable->setPresent(portBandwidthResourceBaseTable::f_ifIndex);
    if (pbwTable->registerRows() == SMF_OK)
      LOGEVT(7, "%s registering with SMF for portBandwidthResource, handle 0x%x ", ifName, pbwTable->tableIndex());
  }
  // The replays' ends come back as continuations; without one a replay is
  // asked for all the same.
  for (em_Table* t : {static_cast<em_Table*>(cfgTable), static_cast<em_Table*>(pbwTable)}) {
    if (!t) continue;
    // The signal carries the port's index and the table's index, the two values l_smfInited
    // compares to tell which replay has ended.
    ose::SIGNAL* done = lcm::make_smfInited(ifIndex, t->tableIndex());
    t->replay(done ? &done : nullptr);
  }
  // No continuation is passed here: the port's state does not wait for the router MAC rows.
  if (rtrMacTable) rtrMacTable->replay();
  initStatsMgt();
}

void Eth::l_main() {
  // A port is a layer of the module's process and has no loop of its own.
  LOGEVT(3, "%s has no main loop of its own", ifName);
}

// The port creates interfaces towards upper layers and no others; any other direction gets null. A
// new uplink starts with the router address currently in portCfg.
LayerIf* Eth::l_newIf(LayerIfId id) {
  if (lifid_dir(id) != LIF_UPLINK) return nullptr;
  return sys::make<EthUplink>(*this, static_cast<unsigned short>(id & 0xFFF),
                              EthMac(portCfg.bytes + ethcfg::kRouterMac));
}

// Takes the end of a replay that belongs to this port and one of its two awaited tables; anything
// else goes to the base class.
int Eth::l_smfInited(LCM_smfInited* m) {
  uint32_t table = get32(m, lcm::smfInited::kTable);
  if (get32(m, lcm::smfInited::kOwn) == ifIndex) {
    if (pbwTable && table == pbwTable->tableIndex()) {
      LOGEVT(7, "%s SMF portBandwidthResource inited table 0x%x", ifName, table);
      pbwInited_ = true;
      return 0;
    }
    if (cfgTable && table == cfgTable->tableIndex()) {
      LOGEVT(7, "%s SMF EthConfig inited table 0x%x", ifName, table);
      // The row is written back at the first end of replay alone. A later one just runs the
      // self-test again.
      if (!cfgInited) {
        cfgInited = true;
        writeEthConfig();
      }
      l_updateState(l_selfTest());
      return 0;
    }
  }
  return Layer::l_smfInited(m);
}

// ---- state ---------------------------------------------------------------------------------

LayerState Eth::l_selfTest() {
  // The self-test passes a series of gates: configuration replayed, first configuration sent, base
  // class up, port enabled, link present. It also drives the port forward, since it starts or
  // enables the port when that step is still due. The mirror must be known first because
  // startEthPort puts the port's mirror role into its first configuration.
  if (!cfgInited || !ethMod.mirrorInited) {
    LOGEVT(7, "%s State Uninitialized: EtherCfg not inited", ifName);
    return LS_UNINIT;
  }
  if (!started()) {
    // Starting can be put off while the agent's registration reply is outstanding. That reply runs
    // the self-test again, so returning LS_UNINIT here loses nothing.
    startEthPort();
    if (!started()) return LS_UNINIT;
  }
  LayerState s = Layer::l_selfTest();
  if (s != LS_UP) return s;
  // With an agent, enablePort merely sends the request: enabled stays false and the result is
  // LS_DOWN until the reply runs the self-test again. A simulated port without an agent sets the
  // flag at once and carries on to the link check.
  if (!enabled) {
    // An observer runs with nothing above it while it is administratively up.
    if ((hasUplink() || (isMirrorObserver() && adminEnabled)) && canBeEnabled()) enablePort();
    if (!enabled) return LS_DOWN;
  }
  return linkFlag ? LS_UP : LS_DOWN;
}

// Refuses a port that is already enabled, so no second request is sent for it. With an agent, the
// first configuration must have gone out before the enable.
bool Eth::canBeEnabled() const {
  if (enabled) return false;
  if (halPid && !started()) return false;
  return cfgInited;
}

void Eth::l_stateChanged() {
  if (state == LS_DOWN) {
    // An administratively disabled port stops passing traffic in the hardware too.
    if (!adminEnabled && (enabled || hasUplink())) disablePort();
    // Cleared on any entry to LS_DOWN, a lost link included. The next self-test then asks for the
    // enable again, and the port comes up once the agent has confirmed it.
    enabled = false;
  }
  Layer::l_stateChanged();
}

// An observer has no upper layer whose leaving would shut it down, so an administrative disable is
// also acted on here, before the status is reported.
void Eth::l_sendStatus(LayerIfId which, ose::PROCESS to) {
  if (!adminEnabled && enabled && isMirrorObserver()) {
    disablePort();
    enabled = false;
  }
  Layer::l_sendStatus(which, to);
}

// Sends the port's first configuration. It may be called repeatedly: it returns without effect
// until the agent is known and has confirmed the registration.
void Eth::startEthPort() {
  // A simulated board without an agent has nobody to configure, so the port counts as started
  // immediately.
  if (isSimulated() && !halPid) {
    halInited = true;
    return;
  }
  if (!halRegistered || !halPid) return;
  uint32_t mask = ethcfg::kUserFields;
  // A mirror's port sends its part of the mirror with its first configuration.
  const PortMirrorEntry* mirror = ethMod.mirrorOf(ifIndex);
  bool observer = mirror && mirror->observer == ifIndex;
  if (mirror) mask |= observer ? ethcfg::kObserver : ethcfg::kSource;
  // The port is disabled before its configuration is sent; enabling it again is left to the
  // self-test, or to the observer case below.
  disablePort();
  if (lagUplink && lagCfgPending) {
    // A LAG member keeps the port's own physical settings.
    for (size_t at : {size_t{22}, ethcfg::kAutoNeg, ethcfg::kPhySpeed, ethcfg::kPhyDuplex, ethcfg::kPhyMode,
                      size_t{30}, size_t{31}, size_t{27}})
      lagCfg.bytes[at] = portCfg.bytes[at];
    // A LAG configuration that arrived in rxSetCfg before the port was started is sent now in
    // place of the port's own, and the pending flag is dropped so that it is not sent twice.
    sendConfig(lagCfg, mask);
    lagCfgPending = false;
  } else {
    sendConfig(portCfg, mask);
  }
  if (observer && adminEnabled) enablePort();
  // Set once the configuration has been sent, without waiting for the agent's reply.
  halInited = true;
}

// The mask tells the agent which settings of the block to take, so the same block serves full and
// partial updates. Without an agent the masks in the block still change, but nothing is sent.
void Eth::sendConfig(hal_eth_if_config_s& block, uint32_t mask) {
  ethcfg::put32(block, ethcfg::kMask, mask);
  ethcfg::put32(block, ethcfg::kAuxMask, 0);
  if (halPid) halapi_eth_configure(ifIndex, &block, halPid);
}

// Under a LAG the port runs on lagCfg, so a change to portCfg is not sent. Before the start it is
// not sent either, as startEthPort sends the block later.
void Eth::applyConfig(uint32_t mask) {
  if (!halPid || !started() || lagUplink) return;
  sendConfig(portCfg, mask);
}

void Eth::enablePort() {
  if (halPid) halapi_eth_enable(ifIndex, halPid);
  if (isSimulated() && !halPid && !enabled) {
    // Set before the nested self-test, which would otherwise find the port disabled and call
    // enablePort again.
    enabled = true;
    // Inside the self-test the caller goes on with the new flag.
    if (state != LS_UNINIT) l_updateState(l_selfTest());
  }
}

// Sends the request and leaves `enabled` alone. The flag falls when the agent's reply arrives, or
// earlier where the caller clears it.
void Eth::disablePort() {
  if (halPid) halapi_eth_disable(ifIndex, halPid);
}

// Shuts the port down once its last upper layer has gone. Returns true if it did so, false if an
// uplink remains.
bool Eth::noUplinks() {
  if (hasUplink()) return false;
  disablePort();
  enabled = false;
  l_updateState(LS_DOWN);
  return true;
}

// Records the agent and asks it to register the port. halRegistered is not set here but by the
// agent's successful reply in el_halResponses.
void Eth::halRegister(unsigned int handle, ose::PROCESS agentPid) {
  halPortHandle = handle;
  halPid = agentPid;
  if (agentPid) halapi_eth_reg(handle, ifIndex, agentPid);
}

void Eth::halLost() {
  // The agent that was to answer them is gone: so are their answers.
  answerPendingStats(SMF_NOT_ATTACHED);
  halPid = 0;
  halInited = false;
  // The next agent's registration reply leads to a new first configuration.
  halRegistered = false;
  enabled = false;
  l_updateState(LS_DOWN);
}

// ---- link ----------------------------------------------------------------------------------

void Eth::linkUp() {
  // The flag has to change before the self-test, which reads it for its last step.
  linkFlag = true;
  l_updateState(l_selfTest());
  if (logLevel >= 6) genevent(&eth_evt_link_up, ifName, ifIndex);
}

void Eth::linkDown() {
  linkFlag = false;
  l_updateState(LS_DOWN);
  if (logLevel >= 6) genevent(&eth_evt_link_down, ifName, ifIndex);
}

// Takes over the signal: it is freed on each path and the result is 1 even when the signal is
// dropped. The sender check also discards late replies from an agent that halLost has already
// forgotten.
int Eth::el_halResponses(ose::SIGNAL* sig) {
  // Replies and events come from this port's agent only.
  if (!halPid || ose::sender(&sig) != halPid || !lcm::fits(sig, 16)) {
    ose::free_buf(&sig);
    return 1;
  }
  bool ok = get8(sig, hal::kStatus) == 0;
  switch (ose::sig_no(sig)) {
    // Registration confirmed: the self-test can now get through startEthPort and send the first
    // configuration.
    case 0x1183:
      if (ok) {
        halRegistered = true;
        l_updateState(l_selfTest());
      }
      break;
    // Enable confirmed. Policers not yet confirmed by the agent are requested before the state
    // moves on.
    case 0x1189:
      if (ok) {
        enabled = true;
        addBandwidthResource();
        l_updateState(l_selfTest());
      }
      break;
    case 0x118B:
      if (ok) enabled = false;
      break;
    // Reply to a configuration. If its mask at offset 32 includes the observer bit, the module
    // applies the mirror again. Reading four bytes at 32 needs a signal of 36 bytes.
    case 0x1187:
      if (lcm::fits(sig, 36) && (get32(sig, 32) & ethcfg::kObserver)) ethMod.reapplyMirror(*this);
      break;
    case ethhal::kLink: {
      if (!lcm::fits(sig, 35)) break;
      bool up = get8(sig, 32) == 1;
      // In this phy mode the link event is recorded in loopLinkFlag and leaves the port's state
      // and linkFlag untouched.
      if (cfg8(ethcfg::kPhyMode) == 1) {
        loopLinkFlag = up;
      } else if (up != linkFlag) {
        if (up) {
          // Stored before linkUp, so that anything it triggers already finds the new duplex and
          // speed.
          halDuplexCode = get8(sig, 33);
          halSpeedCode = get8(sig, 34);
          linkUp();
        } else {
          linkDown();
        }
      }
      break;
    }
    case 0x118D: case 0x118F: case 0x1193: case 0x126B: case 0x1153: statsReply(sig); break;
    // The agent has installed the policer for the vSwitch at offset 28. Marking it keeps
    // addBandwidthResource() from requesting it again at the next enable.
    case 0x1265:
      if (ok && lcm::fits(sig, 29))
        if (bandwidthResource_t* r = findBandwidthResource(get8(sig, 28))) r->installed = 1;
      break;
    default: break;
  }
  ose::free_buf(&sig);
  return 1;
}

// ---- MAC addresses -------------------------------------------------------------------------

bool Eth::update_operMac(const unsigned char* mac, bool) {
  // A null or all-zero address means the port's own hardware address. So a LAG can impose its
  // address, and config_noLag returns to the port's own by passing null.
  EthMac candidate = mac && !isZeroMac(mac) ? EthMac(mac) : hwMac;
  if (candidate.cmp(activeMac.bytes()) == 0) return false;
  activeMac = candidate;
  activeMac.cpy(portCfg.bytes + ethcfg::kPortMac);
  // A change of address also puts the module's base address back as router address in portCfg.
  // Nothing is sent to the agent here; callers that need it there send the configuration
  // themselves.
  ethMod.basePortMac.cpy(portCfg.bytes + ethcfg::kRouterMac);
  for (auto& [id, lif] : uplinks) {
    activeMac.cpy(lif->lif_mac);
    lif->lif_sendLinkState();
  }
  return true;
}

// Stores the router address, tells the upper layers and then, on a started port, updates the
// hardware. Before the start, storing is enough, since the address is in the block startEthPort
// uses.
void Eth::setRouterMac(const unsigned char* mac) {
  memcpy(portCfg.bytes + ethcfg::kRouterMac, mac, 6);
  update_rtrMac(mac);
  if (!halPid || !started()) return;
  // Remembered so that a port which was down is not enabled as a side effect of the address
  // change.
  bool wasEnabled = enabled;
  if (wasEnabled) disablePort();
  // sendConfig writes its masks into the block it is given; working on a copy keeps those of
  // portCfg unchanged.
  hal_eth_if_config_s block = portCfg;
  sendConfig(block, ethcfg::kRouterMacBit);
  if (wasEnabled) halapi_eth_enable(ifIndex, halPid);
}

void Eth::update_rtrMac(const unsigned char* mac) {
  static const unsigned char zero[6] = {};
  for (auto& [id, lif] : uplinks) {
    // Null stands for no router address and is passed on as zeros.
    memcpy(lif->lif_mac3, mac ? mac : zero, 6);
    lif->lif_sendLinkState();
  }
}

// ---- upper layers --------------------------------------------------------------------------

int Eth::l_connRqst(LCM_connRqst* rq, ose::PROCESS sender) {
  LayerIfIndex requester = get32(rq, lcm::connRqst::kRequester);
  uint32_t refusal = 0;
  // An observer takes no upper layer of any kind.
  if (cfg8(ethcfg::kMirrorObserver)) {
    refusal = LSTK_IN_USE_MIRROR;
  } else if (lii_type(requester) == LT_VLAN) {
    refusal = ipUplink ? LSTK_IN_USE_IP : lagUplink ? LSTK_IN_USE_LAG : uint32_t{0};
  } else if (hasUplink()) {
    // Reached with at least one uplink present, so if it is neither IP nor a LAG it must be a
    // VLAN.
    refusal = ipUplink ? LSTK_IN_USE_IP : lagUplink ? LSTK_IN_USE_LAG : LSTK_IN_USE_VLAN;
  }
  if (refusal) return l_sendConnResp(refusal, rq, sender);
  return Layer::l_connRqst(rq, sender);
}

// Switches the port to VLAN operation. The check on the current value means that the second and
// later VLANs cause no further configuration.
void Eth::config_forVlan() {
  if (cfg8(ethcfg::kBrouter) == 1) return;
  setCfg8(ethcfg::kBrouter, 1);
  if (halPid) sendConfig(portCfg, ethcfg::kVlanMode);
}

void Eth::config_noVlan() {
  if (cfg8(ethcfg::kBrouter) != 1) return;
  setCfg8(ethcfg::kBrouter, 0);
  if (halPid) sendConfig(portCfg, ethcfg::kVlanMode);
}

// Returns the port to its own settings after a LAG has left: own address first, since it goes into
// portCfg, then the block is sent between a disable and an enable. Refreshing lagCfg last drops
// the former LAG's settings.
void Eth::config_noLag() {
  update_operMac(nullptr, false);
  disablePort();
  if (halPid) sendConfig(portCfg, ethcfg::kLagSettings);
  enablePort();
  lagCfg = portCfg;
}

// ---- Ethernet control signals ------------------------------------------------------------

int Eth::l_rxCtl(LCM_SIGNAL* sig) {
  ose::SIGSELECT no = ose::sig_no(sig);
  // Signals 0xE01 to 0xEFF are handled here; all others belong to the base class.
  if (no <= 0xE00 || no > 0xEFF) return Layer::l_rxCtl(sig);
  // A signal too short to hold a destination gets 0, which finds no uplink and so no peer.
  LayerIfIndex dest = lcm::fits(sig, 16) ? get32(sig, lcm::kDest) : 0;
  // Only the layer connected to the uplink it names controls the port
  // (the port may tell itself of its bandwidth).
  LayerIf* up = dest ? l_findIf(lii_ifId(dest)) : nullptr;
  ose::PROCESS from = ose::sender(&sig);
  bool fromPeer = up && up->lif_connState == LCS_CONNECTED && up->lif_remPid == from;
  // The destination must name this layer, and the sender must be the process connected to that
  // uplink. The one exception is a bandwidth request sent by this process itself.
  if (lii_layerId(dest) != layerId || !(fromPeer || (no == ethlcm::kSetPbw && from == ose::current_process()))) {
    if (logLevel > 3) genevent(&eth_evt_bad_lcm, ifName, no, dest, lcm::fits(sig, 16) ? get32(sig, 12) : uint32_t{0});
    ose::free_buf(&sig);
    return 0;
  }
  switch (no) {
    case ethlcm::kSetCfg: rxSetCfg(sig); break;
    case ethlcm::kSetPbw: rxSetPbw(sig); break;
    case ethlcm::kEnablePort:
      LOGEVT(7, "%s rxd enablePort from 0x%0x: ", ifName, get32(sig, ethlcm::kSender));
      enablePort();
      break;
    case ethlcm::kDisablePort:
      LOGEVT(7, "%s rxd disablePort from 0x%0x: ", ifName, get32(sig, ethlcm::kSender));
      disablePort();
      break;
    case ethlcm::kChangeDefVlan: rxChangeDefVlan(sig); break;
    default:
      if (logLevel > 3) genevent(&eth_evt_unknown_lcm, ifName, no, dest, get32(sig, 12));
      break;
  }
  ose::free_buf(&sig);
  return 0;
}

// Takes a LAG's settings for this member port. They are compared with those held in lagCfg, kept
// as pending if they differ, and sent now if the port is started or by startEthPort if it is not.
void Eth::rxSetCfg(ose::SIGNAL* sig) {
  using namespace ethlcm;
  size_t size = ose::sigsize(&sig);
  // The LAG's default VLAN name is NUL-terminated inside the signal and no
  // longer than a VLAN name; any other is refused.
  const char* name = size > kCfgName ? boundedName(sig, kCfgName, size - kCfgName) : nullptr;
  if (!name) {
    LOGEVT(4, "%s refusing set_cfg from 0x%0x: default VLAN name too long or unterminated", ifName,
           lcm::fits(sig, 16) ? get32(sig, kSender) : uint32_t{0});
    return;
  }
  const unsigned char* mac = ose::bytes(sig) + kCfgMac;
  uint8_t jumbo = get8(sig, kCfgJumbo), brouter = get8(sig, kCfgBrouter), enable = get8(sig, kCfgEnable);
  uint16_t vlanId = get16(sig, kCfgVlanId);
  LOGEVT(7, "%s rxd set_cfg from 0x%0x: jumbo:%d broute:%d defVlan:%s mac %02x%02x%02x%02x%02x%02x", ifName,
         get32(sig, kSender), jumbo, brouter, name, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  // An all-zero address counts as no change. Recognising a repeated request avoids disabling a
  // running port just to send it the same settings.
  bool unchanged = brouter == lagCfg.bytes[ethcfg::kBrouter] && jumbo == lagCfg.bytes[ethcfg::kJumbo] &&
                   lagCfg.bytes[ethcfg::kLagVlanByte] == 0 && (isZeroMac(mac) || activeMac.cmp(mac) == 0) &&
                   strcmp(name, lagDefVlanName) == 0;
  if (!unchanged) {
    // Starts from portCfg so that the member keeps the port's other settings; the fields below are
    // the LAG's.
    lagCfg = portCfg;
    update_operMac(mac, false);
    // update_operMac writes the addresses into portCfg, after lagCfg was copied from it, so they
    // have to be written into lagCfg as well.
    activeMac.cpy(lagCfg.bytes + ethcfg::kPortMac);
    ethMod.basePortMac.cpy(lagCfg.bytes + ethcfg::kRouterMac);
    lagCfg.bytes[ethcfg::kBrouter] = brouter;
    lagCfg.bytes[ethcfg::kJumbo] = jumbo;
    ethcfg::put32(lagCfg, ethcfg::kDefaultVlan, vlanId);
    lagCfg.bytes[ethcfg::kLagVlanByte] = 0;
    copyName(lagDefVlanName, name);
    lagCfgPending = true;
  }
  if (!started()) return;
  bool reconfigured = false;
  if (lagCfgPending) {
    disablePort();
    sendConfig(lagCfg, ethcfg::kLagSettings);
    lagCfgPending = false;
    reconfigured = true;
  }
  // disablePort leaves `enabled` true until the agent replies, so that flag alone would miss a
  // port just taken down for the new settings; `reconfigured` covers this case.
  if (adminEnabled && enable && (!enabled || reconfigured)) enablePort();
  // The LAG that asked for the enable gets the present link state, even if nothing had to change.
  if (enable)
    for (auto& [id, lif] : uplinks)
      if (lif->lif_connState == LCS_CONNECTED && lif->lif_remPid == ose::sender(&sig)) lif->lif_sendLinkState();
}

void Eth::rxSetPbw(ose::SIGNAL* sig) {
  if (!lcm::fits(sig, ethlcm::kPbwSize)) return;
  LOGEVT(7, "%s rxd set_PBW from 0x%0x: ", ifName, get32(sig, ethlcm::kSender));
  bandwidthRequest(get8(sig, ethlcm::kPbwAction), get8(sig, ethlcm::kPbwVSwitch));
}

void Eth::rxChangeDefVlan(ose::SIGNAL* sig) {
  using namespace ethlcm;
  if (!lcm::fits(sig, kDefVlanSize)) return;
  LOGEVT(7, "%s rxd changeDefVlan from 0x%0x: ", ifName, get32(sig, kSender));
  uint32_t id = get32(sig, kDefVlanId);
  // An unchanged id needs neither a row update nor a new configuration.
  if (id == ethcfg::get32(portCfg, ethcfg::kDefaultVlan)) return;
  LOGEVT(7, "Changing default Vlan to %d", id);
  ethcfg::put32(portCfg, ethcfg::kDefaultVlan, id);
  // The row names the discard VLAN by its name, any other by its id.
  if (id == ethcfg::kDiscardVlan)
    copyName(defVlanName, "discard");
  else
    defVlanName[0] = 0;
  if (!writeEthConfig()) {
    LOGEVT(4, "%s failed modifying dot3PortConfig table with a new default Vlan %d", ifName, id);
    defVlanName[0] = 0;
  }
  if (halPid && started()) sendConfig(portCfg, ethcfg::kDefVlan);
}

void Eth::setPortDefVlan(unsigned short id) {
  ethcfg::put32(portCfg, ethcfg::kDefaultVlan, id);
  // With a LAG above, the LAG's default VLAN applies, so the port's own is just stored.
  if (started() && !lagUplink) sendConfig(portCfg, ethcfg::kDefVlan);
}

void Eth::setPortLagDefVlan(unsigned short id) {
  lagCfg = portCfg;
  ethcfg::put32(lagCfg, ethcfg::kDefaultVlan, id);
  lagCfg.bytes[ethcfg::kLagVlanByte] = 0;
  if (started()) sendConfig(lagCfg, ethcfg::kDefVlan);
}

// ---- the configuration row ----------------------------------------------------------------

bool Eth::writeEthConfig() {
  if (!cfgTable) return false;
  dot3PortConfigTable& t = *cfgTable;
  t.clearValues();
  t.ifIndex = static_cast<int>(ifIndex);
  t.setPresent(t.f_ifIndex);
  bool exists = t.get(0xFF00) == SMF_OK;
  // Clears what the probe left in the table object before the new values are filled in.
  t.clearValues();
  t.ifIndex = static_cast<int>(ifIndex);
  t.phymode = cfg8(ethcfg::kPhyMode);
  // Auto-negotiation gives 3 whatever the speed. Without it, a port that is not fast gives 2, and
  // a fast port gives 1 or 0 by its speed code. A newly constructed port has auto-negotiation on,
  // so its row says 3.
  t.physpeed = cfg8(ethcfg::kAutoNeg) ? 3 : !fastPort ? 2 : cfg8(ethcfg::kPhySpeed) ? 1 : 0;
  t.advduplex = cfg8(ethcfg::kAdvDuplex);
  t.advspeed = cfg8(ethcfg::kAdvSpeed);
  t.phyduplex = cfg8(ethcfg::kPhyDuplex) == 1 ? 1 : 0;
  t.jumboframes = cfg8(ethcfg::kJumbo) == 1;
  t.defVlan = smf_NamedIndex_t();
  if (defVlanName[0])
    t.defVlan.setName(defVlanName);
  else
    t.defVlan.index = ethcfg::get32(portCfg, ethcfg::kDefaultVlan);
  for (unsigned f : {t.f_ifIndex, t.f_phymode, t.f_physpeed, t.f_advduplex, t.f_advspeed, t.f_phyduplex,
                     t.f_jumboframes, t.f_defVlan})
    t.setPresent(f);
  smf_err e = exists ? t.modify(0xFF00) : t.create(0xFF00);
  t.clearValues();
  return e == SMF_OK;
}

// ---- bandwidth -----------------------------------------------------------------------------

bandwidthResource_t* Eth::findBandwidthResource(unsigned char vSwitch) {
  auto it = bandwidth.find(vSwitch);
  return it == bandwidth.end() ? nullptr : it->second;
}

// Takes ownership of r. If the map cannot grow, r is freed, so the caller has to look it up again
// before using it. An older block for the same vSwitch is freed and replaced.
void Eth::addBandwidthResource(bandwidthResource_t* r) {
  auto it = bandwidth.find(static_cast<uint8_t>(r->vSwitch));
  if (it == bandwidth.end()) {
    try {
      bandwidth[static_cast<uint8_t>(r->vSwitch)] = r;
    } catch (const std::bad_alloc&) {
      sys::free(r);
      return;
    }
  } else if (it->second != r) {
    sys::free(it->second);
    it->second = r;
  }
  // Not installed until the agent confirms it. If the request cannot go out now, the version
  // without arguments sends it when the port is next enabled.
  r->installed = 0;
  if (state >= LS_DOWN && halPid)
    halapi_tm_policer_add(static_cast<uint8_t>(r->vSwitch), ifIndex, ethPolicerParams(*r, !fastPort), halPid);
}

void Eth::addBandwidthResource() {
  if (!halPid) return;
  for (auto& [vs, r] : bandwidth)
    if (!r->installed) halapi_tm_policer_add(vs, ifIndex, ethPolicerParams(*r, !fastPort), halPid);
}

// Removes the policer from the hardware; the entry itself goes only if `erase` is set. An unknown
// vSwitch gives 0x20000 and sends nothing.
int Eth::rmBandwidthResource(unsigned char vSwitch, bool erase) {
  auto it = bandwidth.find(vSwitch);
  if (it == bandwidth.end()) return 0x20000;
  if (halPid) halapi_tm_policer_rm(vSwitch, ifIndex, halPid);
  if (erase) {
    sys::free(it->second);
    bandwidth.erase(it);
  }
  return 0;
}

bool Eth::hasUplinkOf(uint8_t vSwitch) const {
  for (const auto& [id, lif] : uplinks)
    if (lif->lif_connState == LCS_CONNECTED && lif->lif_remVSwitch == vSwitch) return true;
  return false;
}

// The resource stays while a connected uplink still uses the vSwitch, unless `how` is 2, which
// forces removal.
void Eth::removeSubPortBandwidth(uint8_t vSwitch, uint8_t how) {
  if (how != 2 && hasUplinkOf(vSwitch)) return;
  bandwidthResource_t* r = findBandwidthResource(vSwitch);
  if (!r) return;
  // The row goes first because rmBandwidthResource frees r, which this call still reads.
  writeBandwidthResource(r, false);
  rmBandwidthResource(vSwitch, true);
}

void Eth::writeBandwidthResource(bandwidthResource_t* r, bool add) {
  if (!pbwTable) return;
  portBandwidthResourceTable& t = *pbwTable;
  auto vs = static_cast<uint8_t>(r->vSwitch);
  t.clearValues();
  t.ifIndex = static_cast<int>(ifIndex);
  t.setPresent(t.f_ifIndex);
  if (logLevel >= 4) genevent(add ? &eth_evt_create_portBandwidth : &eth_evt_remove_portBandwidth, vs, ifIndex);
  if (add) {
    t.minRate = r->committedPct;
    t.maxRate = r->peakPct;
    t.minBurst = r->committedBurst;
    t.maxBurst = r->peakBurst;
    t.flag = 1;
    for (unsigned f : {t.f_minRate, t.f_maxRate, t.f_minBurst, t.f_maxBurst, t.f_flag}) t.setPresent(f);
    // The vSwitch forms the second byte of the argument: vSwitch 5 gives 0x500. The removal below
    // must use the same value to reach the same row.
    t.create(unsigned{vs} << 8);
  } else {
    t.remove(unsigned{vs} << 8);
  }
  t.clearValues();
}

// Actions 1 and 3 create a resource; any other value removes one and is passed on as `how`, so
// action 2 removes it even while in use.
void Eth::bandwidthRequest(uint8_t action, uint8_t vSwitch) {
  if (action != 1 && action != 3) {
    removeSubPortBandwidth(vSwitch, action);
    return;
  }
  // An existing resource is kept as it is, so repeated requests neither reset its rates nor write
  // a second row.
  if (findBandwidthResource(vSwitch)) return;
  void* block = sys::malloc(sizeof(bandwidthResource_t));
  if (!block) return;
  auto* r = new (block) bandwidthResource_t{};
  r->vSwitch = vSwitch;
  r->autoCreated = 1;
  addBandwidthResource(r);
  if (findBandwidthResource(vSwitch) != r) return;  // not stored
  writeBandwidthResource(r, true);
  // Action 3 creates the same resource but leaves lagVSwitch as it was.
  if (action == 1) lagVSwitch = vSwitch;
}

// Applies while an uplink of vSwitch 0 is connected. Adding becomes action 3; removing becomes
// action 2, which ignores uplinks still using the vSwitch.
void Eth::sharedSubPortBandwidth(uint8_t vSwitch, bool add) {
  if (hasUplinkOf(0)) bandwidthRequest(add ? 3 : 2, vSwitch);
}

void Eth::cleanUpSharedPBW() {
  if (hasUplinkOf(0)) return;
  // Each removal erases its entry: walk from the key past the one just seen.
  for (auto it = bandwidth.begin(); it != bandwidth.end();) {
    uint8_t vs = it->first;
    removeSubPortBandwidth(vs, 0);
    // With keys 2, 5 and 9, after handling 5 the walk goes on at 9, whether 5 was erased or kept
    // for a connected uplink. The old iterator could not be advanced, since erasing its entry
    // invalidates it.
    it = bandwidth.upper_bound(vs);
  }
}

void Eth::getSubscriberConfig() {
  if (ethMod.subscriberTable) ethMod.subscriberTable->replay();
}
