// The Ethernet module process: the board's ports, the port agents of its
// network processors, and the routing of every signal to the port it concerns.
#include <cstring>

#include "embmgt/em_lib.h"
#include "eth/eth_port.h"
#include "loadmod/dize.h"
#include "ose/wire.h"
#include "utils/ezns.h"
#include "utils/platform.h"
#include "utils/strutil.h"
#include "utils/sysmem.h"

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::get8;
using ose::wire::put32;

namespace {

const LayerType ethAllowedUplinks[] = {LT_IP, LT_VLAN, LT_LAG, 0};
const LayerType ethAllowedDnlinks[] = {0};
const char ethInfo[] =
    "The Ethernet layer respresents an Ethernet datalink and port. Ethernet layers are named 'eth.x.y' where x is "
    "the slot number of the Ethernet module and y is the physical port number. Ethernets can uplink into "
    "forwarding layers such as VLANs and VIPRs.";

void ethLayerMain(int argc, char** argv) { ethMod_main(argc, argv); }

// The organisationally unique identifier of a module MAC made without the
// platform's (locally administered).
constexpr uint8_t kEthOui[3] = {0x02, 0x45, 0x54};

constexpr uint32_t kSimulatedBoard = 3;

EthMod* moduleOf(uint32_t cookie) { return reinterpret_cast<EthMod*>(static_cast<uintptr_t>(cookie)); }
uint32_t cookieOf(EthMod* m) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m)); }
void subscribeCallBack(const char* name, const char* procName, uint32_t cookie) {
  moduleOf(cookie)->ethSubscribeHal(name, procName);
}
void removeCallBack(const char*, const char*, uint32_t) {}

struct Board {
  uint8_t ports;
  uint8_t firstFast, lastFast;  // 0: no 10/100 ports
  uint8_t agentBase;            // HAL agent name number of NP 0
};
Board boardOf(uint32_t type) {
  switch (type) {
    case 1: case 7: return {44, 5, 44, 2};
    case 5: return {12, 0, 0, 2};
    case 10: return {18, 3, 18, 3};
    case 12: return {4, 0, 0, 1};
    case kSimulatedBoard: return {21, 5, 24, 0};
    default: return {0, 5, 44, 0};  // no agent; the ports of the first layout
  }
}

}  // namespace

class EthDescr : public LayerDescr {
 public:
  EthDescr()
      : LayerDescr(LT_ETH, "eth", 4, true, true, false, ethAllowedUplinks, ethAllowedDnlinks, ethLayerMain, ethInfo) {
    LOGEVT(7, "Eth Layer Descriptor created");
  }
};
EthDescr glbEthDescr;
LayerDescr* ethDescr() { return &glbEthDescr; }

int ethMod_main(int, char**) {
  int instance = 0, slot = 0;
  uint8_t vSwitch = 0, vRouter = 0;
  if (!Layer::l_getEnv(instance, vSwitch, vRouter, slot)) {
    ose::stop(ose::current_process());
    return 0;
  }
  EthMod* m = sys::make<EthMod>(lid_make(LT_ETH, static_cast<uint32_t>(slot) << 8), vSwitch, vRouter);
  if (!m) return 0;
  // A killed process unwinds: the module and its ports go with it.
  struct Owner {
    EthMod* m;
    ~Owner() { sys::destroy(m); }
  } owner{m};
  m->l_main();
  return 0;
}

// ---- construction --------------------------------------------------------------------------

EthMod::EthMod(LayerId id, unsigned char vSwitch_, unsigned char vRouter_)
    : Layer(&glbEthDescr, static_cast<uint16_t>(id & 0xFFF), vSwitch_, vRouter_),
      slot(static_cast<uint8_t>((id >> 8) & 0xF)) {
  PlatInfo* info = platGetInfo();
  platType = info ? platGetPlatType(info) : 0;
  const uint8_t* mac = info ? platGetMacAddress(info) : nullptr;
  static const uint8_t zero[6] = {};
  if (mac && memcmp(mac, zero, 6) != 0) {
    basePortMac = mac;
    basePortMac.incr(1);
  } else {
    if (logLevel > 3) genevent(&eth_evt_no_base_mac);
    auto t = static_cast<uint8_t>(ose::get_ticks());
    const uint8_t fallback[6] = {kEthOui[0], kEthOui[1], kEthOui[2], 0, t, static_cast<uint8_t>(~t)};
    basePortMac = fallback;
  }
  npCount = static_cast<uint8_t>(info ? platGetNumNps(info) : 0);
  portCount = boardOf(platType).ports;
  LOGEVT(6, "%s created for %d nps", ifName, int{npCount});
}

EthMod::~EthMod() {
  LOGEVT(7, "%s deleting", ifName);
  decltype(ports) taken;
  taken.swap(ports);
  for (auto& [n, port] : taken) {
    port->l_updateState(LS_DOWN);
    sys::destroy(port);
  }
  for (unsigned i = 0; i < kMaxNps; ++i) {
    if (halAgentAttach[i]) ose::detach(&halAgentAttach[i]);
    sys::free(halAgentName[i]);
    sys::free(halProcName_[i]);
  }
  sys::destroy(mirrorTable);
  sys::destroy(vlanTable);
  sys::destroy(subscriberTable);
}

void EthMod::l_initMgt() {
  Layer::l_initMgt();
  unsigned emh = agent;
  if (emh) {
    subscriberTable = sys::make<subscriberConfigTable>(emh, *this);
    if (subscriberTable && subscriberTable->registerRows() == SMF_OK)
      LOGEVT(7, "%s registering with SMF for subscriberConfig, handle 0x%x ", ifName, subscriberTable->tableIndex());
    vlanTable = sys::make<systemVlanTable>(emh, *this);
    if (vlanTable && vlanTable->registerRows() == SMF_OK)
      LOGEVT(7, "%s registering with SMF for systemVlan, handle 0x%x ", ifName, vlanTable->tableIndex());
    if (platType != kSimulatedBoard) mirrorTable = sys::make<PortMirrorConfigTable>(emh);
  }
  if (mirrorTable && mirrorTable->registerRows() == SMF_OK) {
    LOGEVT(7, "%s registering with SMF for portMirrorConfig, handle 0x%x ", ifName, mirrorTable->tableIndex());
    ose::SIGNAL* done = lcm::make_smfInited(ifIndex, mirrorTable->tableIndex());
    // Without its continuation the replay's end is never known: no port waits for it.
    if (!done) {
      mirrorTable->replay();
      mirrorInited = true;
    } else if (mirrorTable->replay(&done) != SMF_OK) {
      mirrorInited = true;
    }
  } else {
    // No mirror tables (the simulated board, or none could be had): no replay
    // to wait for.
    mirrorInited = true;
  }
  createEthPorts();
  ethHuntHal();
}

void EthMod::createEthPorts() {
  Board b = boardOf(platType);
  uint8_t count = b.ports ? b.ports : 44;
  if (platType == kSimulatedBoard) LOGEVT(6, "%s HAL Port Simulation of %d ports", ifName, int{portCount});
  for (uint16_t n = 1; n <= count + (platType == kSimulatedBoard ? 3 : 0); ++n) {
    if (platType == kSimulatedBoard && (n == 1 || n == 3 || n == 4)) continue;
    bool fast = b.firstFast && n >= b.firstFast && n <= b.lastFast;
    Eth* port = sys::make<Eth>(lid_make(LT_ETH, (uint32_t{slot} << 8) | n), fast, 0, *this, 0, dispatcher, ezns);
    if (!port) continue;
    try {
      ports[n] = port;
    } catch (const std::bad_alloc&) {
      sys::destroy(port);
    }
  }
}

// ---- the port agents -------------------------------------------------------------------

void EthMod::ethHuntHal() {
  Board b = boardOf(platType);
  char name[40];
  if (platType == kSimulatedBoard) {
    if (halAgentName[0]) return;
    halAgentName[0] = sys::strdup("HALAGENT_PORT_SERVICE:0");
    if (halAgentName[0]) ezns_SubscribeName(ezns, halAgentName[0], subscribeCallBack, removeCallBack, cookieOf(this));
    return;
  }
  if (!b.ports) return;
  for (unsigned i = 0; i < npCount && i < kMaxNps; ++i) {
    if (halAgentName[i]) continue;
    snprintf(name, sizeof name, "HALAGENT_PORT_NP:%u", i + b.agentBase);
    halAgentName[i] = sys::strdup(name);
    if (halAgentName[i]) ezns_SubscribeName(ezns, halAgentName[i], subscribeCallBack, removeCallBack, cookieOf(this));
  }
}

void EthMod::ethSubscribeHal(const char* name, const char* procName) {
  if (!name || !procName) return;
  for (unsigned i = 0; i < kMaxNps; ++i) {
    if (!halAgentName[i] || halProcName_[i] || strncmp(name, halAgentName[i], strlen(halAgentName[i])) != 0) continue;
    char* proc = sys::strdup(procName);
    if (!proc) return;
    zorl_strip_namespace(proc);
    halProcName_[i] = proc;
    ose::SIGNAL* h = nalloc(32, ethhal::kHunt);
    if (!h) return;  // not hunted: found again when the name registers anew
    memset(ose::bytes(h) + 4, 0, 24);
    put32(h, 28, i);
    ose::PROCESS found = 0;
    // The hunt signal comes back from the agent, now or once it runs.
    ose::hunt(proc, 0, &found, &h);
    if (h) ose::free_buf(&h);
    return;
  }
}

void EthMod::halQueryRequest(ose::SIGNAL* sig) {
  if (!lcm::fits(sig, 32)) return;
  uint32_t np = get32(sig, 28);
  ose::PROCESS from = ose::sender(&sig);
  if (np >= kMaxNps || !halProcName_[np]) return;
  // Only the process registered under the agent's name is taken as the agent.
  ose::PROCESS named = 0;
  if (!ose::hunt(halProcName_[np], 0, &named, nullptr) || named != from) return;
  if (halAgentPid[np] == from) return;
  halAgentPid[np] = from;
  ose::SIGNAL* watch = nalloc(12, ethlcm::kHalAttach);
  if (watch) {
    put32(watch, 4, 0);
    put32(watch, 8, from);
    halAgentAttach[np] = ose::attach(&watch, from);
  }
  halapi_eth_query(from);
}

void EthMod::listPorts(unsigned np, uint16_t* out, unsigned& n) const {
  n = 0;
  auto add = [&](unsigned first, unsigned last) {
    for (unsigned p = first; p <= last; ++p) out[n++] = static_cast<uint16_t>(p);
  };
  switch (platType) {
    case 5: add(np == 0 ? 1 : np == 1 ? 5 : 9, 12); break;
    case 10: case 12: add(1, portCount); break;
    case kSimulatedBoard: add(2, 2); add(5, 24); break;
    default:
      if (np == 0) {
        add(1, 2);
        add(5, 24);
      } else if (np == 1) {
        add(3, 4);
        add(25, 44);
      }
      break;
  }
}

void EthMod::halQueryResponse(ose::SIGNAL* sig, unsigned np) {
  if (!lcm::fits(sig, 32) || get8(sig, hal::kStatus) != 0) return;
  uint32_t count = get32(sig, 28);
  // Entries past the signal's end are not there, whatever the count says.
  size_t have = (ose::sigsize(&sig) - 32) / 12;
  if (count > have) count = static_cast<uint32_t>(have);
  uint16_t order[48];
  unsigned n = 0;
  listPorts(np, order, n);
  for (unsigned i = 0; i < n && i < count; ++i) {
    auto it = ports.find(order[i]);
    if (it != ports.end()) it->second->halRegister(get32(sig, 32 + 12 * i), halAgentPid[np]);
  }
}

void EthMod::halRegRequest(ose::SIGNAL* sig) {
  if (!lcm::fits(sig, 32)) return;
  uint32_t handle = get32(sig, 28);
  ose::PROCESS from = ose::sender(&sig);
  for (auto& [n, port] : ports)
    if (port->halPortHandle == handle && port->halPid == from && from) port->halRegister(handle, from);
}

void EthMod::halMediaChange(ose::SIGNAL* sig) {
  if (!lcm::fits(sig, 34)) return;
  Eth* port = findEthPort(get32(sig, 28));
  if (!port || !port->halPid || port->halPid != ose::sender(&sig)) return;
  uint8_t media = get8(sig, 32);
  bool fixed = get8(sig, 33) != 0;
  port->copperFixedSpeed = fixed;
  auto insert = [&](const char* what, uint32_t type) {
    if (port->mediaType != type) genevent(&eth_evt_transceiver_insert, what, port->ifName, port->ifIndex);
    port->mediaType = type;
  };
  if (media == 1) {
    insert("Fiber", 0);
  } else if (media == 2) {
    insert("Copper", 2);
    bool autoNeg = port->cfg8(ethcfg::kAutoNeg) != 0;
    // An auto-speed copper transceiver negotiates; a fixed one runs at 1000M.
    if (autoNeg == fixed) {
      genevent(&eth_evt_physpeed_change, port->ifName, port->ifIndex, fixed ? "1000M" : "auto");
      port->setCfg8(ethcfg::kAutoNeg, fixed ? 0 : 1);
      port->setCfg8(ethcfg::kPhySpeed, 2);
      port->writeEthConfig();
      port->applyConfig(ethcfg::kPhySettings);
    }
  } else if (port->mediaType != 3) {
    genevent(&eth_evt_transceiver_remove, port->mediaType == 0 ? "Fiber" : "Copper", port->ifName, port->ifIndex);
    port->mediaType = 3;
  }
}

void EthMod::ethHalAttach(ose::SIGNAL* sig) {
  if (!lcm::fits(sig, 12)) return;
  ose::PROCESS dead = get32(sig, 8);
  ose::PROCESS_TYPE t = ose::get_ptype(dead);
  // The kernel returns the watch once the agent has ended; a live process cannot have sent it.
  if (!dead || ose::sender(&sig) != dead || (t != ose::OS_ZOOMBIE && t != ose::OS_ILLEGAL)) return;
  for (unsigned i = 0; i < kMaxNps; ++i) {
    if (halAgentPid[i] != dead) continue;
    halAgentPid[i] = 0;
    halAgentAttach[i] = 0;
    sys::free(halProcName_[i]);
    halProcName_[i] = nullptr;
  }
  for (auto& [n, port] : ports)
    if (port->halPid == dead) port->halLost();
}

// ---- routing -------------------------------------------------------------------------------

Eth* EthMod::findEthPort(LayerIfIndex idx) const {
  auto it = ports.find(static_cast<uint16_t>(lii_port(idx)));
  return it == ports.end() ? nullptr : it->second;
}

unsigned EthMod::ethPortToNP(unsigned port) const {
  switch (platType) {
    case 5: return port < 5 ? 0 : port <= 8 ? 1 : 2;
    case 10: case 12: return 0;
    default: return (port == 1 || port == 2 || (port >= 5 && port <= 24)) ? 0 : 1;
  }
}

int EthMod::routeControl(ose::SIGNAL* sig) {
  ose::SIGSELECT no = ose::sig_no(sig);
  if (no == ethlcm::kHalAttach) {
    ethHalAttach(sig);
    ose::free_buf(&sig);
    return 0;
  }
  if (!lcm::fits(sig, 16)) {
    ose::free_buf(&sig);
    return 0;
  }
  LayerIfIndex dest = get32(sig, lcm::kDest);
  if (dest == ifIndex) return Layer::l_rxCtl(sig);
  if (lii_type(dest) != LT_ETH && lii_slot(dest) != slot) {
    ose::free_buf(&sig);
    return 0;
  }
  if (no == lcm::kDetach && lcm::fits(sig, lcm::detach::kSize) && get32(sig, lcm::detach::kWho) > 3) {
    // One watch of a peer process serves every port that uses it. Each port
    // takes the notice as its own death notice and leaves it for the next:
    // only the kernel's notice of a process that has died counts.
    ose::PROCESS pid = ose::sender(&sig);
    ose::PROCESS_TYPE t = ose::get_ptype(pid);
    if (pid != ose::current_process() && (t == ose::OS_ZOOMBIE || t == ose::OS_ILLEGAL))
      for (auto& [n, port] : ports) {
        if (!port->attachments.count(pid)) continue;
        put32(sig, lcm::kDest, port->ifIndex);
        port->l_detach(sig);
      }
    ose::free_buf(&sig);
    return 0;
  }
  if (Eth* port = findEthPort(dest)) return port->l_rxCtl(sig);
  if (no == lcm::kConnRqst && lcm::fits(sig, lcm::connRqst::kSize)) {
    lcm::to_connResp(sig, LSTK_NO_PEER_DESCR);
    ose::send(&sig, ose::sender(&sig));
    return 0;
  }
  if (logLevel > 3) genevent(&eth_evt_bad_lcm, ifName, no, dest, get32(sig, 12));
  ose::free_buf(&sig);
  return 0;
}

int EthMod::l_rxCtl(LCM_SIGNAL* sig) {
  ose::SIGSELECT no = ose::sig_no(sig);
  if ((no > lcm::kPdu && no < lcm::kEnd) || (no > 0xE00 && no <= 0xEFF)) return routeControl(sig);
  size_t at = 0;
  switch (no) {
    case 0x1183: case 0x1185: case 0x1187: case 0x1189: case 0x118B: case 0x1196: at = 24; break;
    case 0x1153: case 0x118D: case 0x118F: case 0x1193: at = 28; break;
    case 0x1265: case 0x1267: at = 32; break;
    case 0x126B: at = 36; break;
    case hal::HalEthIfQuerySig:
      for (unsigned i = 0; i < kMaxNps; ++i)
        if (halAgentPid[i] && halAgentPid[i] == ose::sender(&sig)) halQueryResponse(sig, i);
      break;
    case ethhal::kHunt: halQueryRequest(sig); break;
    case ethhal::kRegAgain: halRegRequest(sig); break;
    case ethhal::kMedia: halMediaChange(sig); break;
    default: return 1;
  }
  if (at) {
    Eth* port = lcm::fits(sig, at + 4) ? findEthPort(get32(sig, at)) : nullptr;
    if (port) return port->el_halResponses(sig), 0;
  }
  ose::free_buf(&sig);
  return 0;
}

int EthMod::l_hunt(LCM_hunt* h, ose::PROCESS sender) {
  int kept = Layer::l_hunt(h, sender);
  if (get32(h, lcm::hunt::kTarget) == lcm::hunt::kLayerMgr && !lii_ifId(get32(h, lcm::hunt::kOwn)))
    for (auto& [n, port] : ports) port->Layer::l_hunt(h, sender);
  return kept;
}

int EthMod::l_smfInited(LCM_smfInited* m) {
  if (mirrorTable && get32(m, lcm::smfInited::kOwn) == ifIndex &&
      get32(m, lcm::smfInited::kTable) == mirrorTable->tableIndex()) {
    LOGEVT(7, "%s SMF portMirrorConfig inited table 0x%x", ifName, mirrorTable->tableIndex());
    mirrorInited = true;
    for (auto& [n, port] : ports) port->l_updateState(LS_UP);
    return 0;
  }
  return Layer::l_smfInited(m);
}

// ---- provisioning ---------------------------------------------------------------------------

void EthMod::createSubscribersBandwidthResource(unsigned char) {}
void EthMod::removeSubscribersBandwidthResource(unsigned char) {}

void EthMod::setPortVlan(const smf_NamedIndex_t& vlan, unsigned short vlanId) {
  const char* name = vlan.name() ? vlan.name() : "";
  for (auto& [n, port] : ports) {
    if (strcmp(port->defVlanName, name) == 0) port->setPortDefVlan(vlanId);
    if (strcmp(port->lagDefVlanName, name) == 0) port->setPortLagDefVlan(vlanId);
  }
}
