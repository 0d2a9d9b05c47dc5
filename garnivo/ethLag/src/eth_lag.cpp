// The "lag" process: one link aggregation group, its state, flood port, MAC,
// weights and speed, the configuration it gives its member ports, and its end.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "embmgt/em_lib.h"
#include "eth/eth_port.h"
#include "ethLag/eth_lag.h"
#include "hal/halapi.h"
#include "layer/if_tables.h"
#include "loadmod/dize.h"
#include "ose/wire.h"
#include "utils/sysmem.h"

using ose::wire::get32;
using ose::wire::put32;

namespace {

// The layer types that may stack on a LAG. The list admits both kinds of uplink, and l_connRqst
// then keeps IP and VLAN from sharing one LAG. A 0 ends each list.
const LayerType lagAllowedUplinks[] = {LT_IP, LT_VLAN, 0};
const LayerType lagAllowedDnlinks[] = {LT_ETH, 0};
const char lagInfo[] =
    "The Ethernet Logical Aggregation Group (LAG) aggregates a set of physical Ethernet ports into a single Ethernet "
    "datalink layer. Ethernet LAG downlinks connect to Ethernet layers. Ethernet LAG uplinks connect up to VIPRs and "
    "VLANs similar to Ethernets.";

// Adapts ethLag_main to the entry type the descriptor takes; its int result is dropped.
void lagLayerMain(int argc, char** argv) { ethLag_main(argc, argv); }

bool isZeroMac(const uint8_t* m) {
  static const uint8_t zero[6] = {};
  return memcmp(m, zero, 6) == 0;
}

// The VLAN id a default-VLAN index stands for ("discard", -1, is 4095).
uint32_t vlanIdOf(uint32_t index) { return index == 0xFFFFFFFF ? kLagDiscardVlan : (index & 0xFFFF); }

// A missing name counts as the empty one, so neither argument needs a null check.
bool sameName(const char* a, const char* b) { return strcmp(a ? a : "", b ? b : "") == 0; }

// A member's row of a table keyed by LAG and port, only its keys present.
template <typename Table>
Table& memberRow(Table& t, const smf_NamedIndex_t& lag, LayerIfIndex port) {
  t.resetState();
  t.lagName = lag;
  t.port = static_cast<int>(port);
  t.setPresent(Table::f_lagName);
  t.setPresent(Table::f_port);
  // Handing back the table itself lets a caller chain the operation, as in memberRow(t, lag,
  // port).remove().
  return t;
}

// The LAG id of argv[4]: decimal, one that fits a layer instance.
bool lagIdOf(const char* text, unsigned short* id) {
  if (!text || !*text) return false;
  // strtoul reports overflow only through errno and does not clear it on success, so a value left
  // by an earlier call would reject a good id.
  errno = 0;
  char* end = nullptr;
  unsigned long v = strtoul(text, &end, 10);
  // A character left at end rejects text such as "12x", and blank text too, since nothing is
  // converted and end stays at the start. The id may run from 0 to 4095.
  if (errno || *end || v > 0xFFF) return false;
  *id = static_cast<unsigned short>(v);
  return true;
}

}  // namespace

// Describes the LAG to the layer framework: its type and name, which layers may stack above and
// below it, and the entry point of its process.
class EthLagDescr : public LayerDescr {
 public:
  EthLagDescr()
      : LayerDescr(LT_LAG, "lag", 4, false, true, true, lagAllowedUplinks, lagAllowedDnlinks, lagLayerMain,
                   lagInfo) {
    LOGEVT(7, "Eth Layer Descriptor created");
  }
};
// The one descriptor instance. EthLag's constructor passes its address to Layer, so it must
// outlive the LAGs of the process.
EthLagDescr glbEthLagDescr;
LayerDescr* ethLagDescr() { return &glbEthLagDescr; }

// ---- weights ---------------------------------------------------------------------------------

void lagOperWeights(const uint16_t* weights, size_t n, uint16_t* oper) {
  // Shares out 100 points by largest remainder. Weights 1, 2 and 4 sum to 7: the floors are 14, 28
  // and 57 with remainders 2, 4 and 1, which makes 99, so the missing point goes to the second and
  // the result is 14, 29, 57.
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += weights[i];
  int32_t rest[kLagMaxMembers];
  uint32_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    oper[i] = 0;
    // With a zero sum the division below must not run. rest has room for 16 entries, so an index
    // from 16 on keeps weight 0; lag_getOperWeight passes no more than 16.
    if (!sum || i >= kLagMaxMembers) continue;
    // The product can reach 6,553,500, too much for 16 bits, so it is formed in 32. The quotient
    // is at most 100 and fits again.
    oper[i] = static_cast<uint16_t>(uint32_t{weights[i]} * 100 / sum);
    // The remainder is left as a numerator over sum. All members share that denominator, so the
    // numerators can be compared directly and no precision is lost.
    rest[i] = static_cast<int32_t>(uint32_t{weights[i]} * 100 - uint32_t{oper[i]} * sum);
    total += oper[i];
  }
  if (!sum) return;
  // Each floor loses less than one point, so fewer points are missing than there are members and
  // one extra point each is enough.
  for (uint32_t k = total; k < 100; ++k) {
    size_t best = n;
    // A rest of -1 marks a member that already got its extra point. The strict comparison keeps
    // the earlier member on equal remainders: three weights of 100 give 34, 33, 33.
    for (size_t i = 0; i < n && i < kLagMaxMembers; ++i)
      if (rest[i] > -1 && (best == n || rest[i] > rest[best])) best = i;
    if (best == n) break;
    ++oper[best];
    rest[best] = -1;
  }
}

// ---- the process ---------------------------------------------------------------------------

int ethLag_main(int argc, char** argv) {
  // The condition below is evaluated left to right, so argv[4] and argv[5] are read only after
  // argc is known to be at least 6.
  int instance = 0, slot = 0;
  uint8_t vSwitch = 0, vRouter = 0;
  unsigned short id = 0;
  // The manager gives the LAG's id and name; without them there is no LAG to run.
  if (!Layer::l_getEnv(instance, vSwitch, vRouter, slot) || argc < 6 || !lagIdOf(argv[4], &id) || !argv[5] ||
      !*argv[5]) {
    ose::stop(ose::current_process());
    return 0;
  }
  smf_NamedIndex_t lag;
  if (!lag.setName(argv[5])) {
    ose::stop(ose::current_process());
    return 0;
  }
  // ownsRow and walksInto compare this index, not the name, with the instance in the LAG's
  // ifIndex, so it has to be the same id that is given to EthLag.
  lag.index = id;
  EthLag* l = sys::make<EthLag>(lag, id, vSwitch, vRouter);
  if (!l) {
    ose::stop(ose::current_process());
    return 0;
  }
  {
    // A killed process unwinds: the LAG goes with it.
    struct Owner {
      EthLag* l;
      ~Owner() { sys::destroy(l); }
    } owner{l};
    // When l_main returns, the end of this block destroys the LAG through owner, so its destructor
    // has finished before the process kills itself below.
    l->l_main();
  }
  // Shut down: the process ends, so that its name and memory are free for
  // the next LAG of that id.
  ose::kill_proc(ose::current_process());
  return 0;
}

EthLag::EthLag(const smf_NamedIndex_t& lag, unsigned short lagId, unsigned char vSwitch_, unsigned char vRouter_)
    : Layer(&glbEthLagDescr, lagId, vSwitch_, vRouter_), lagIndex(lag) {
  // Until a configuration arrives the default VLAN is "discard": index 0xFFFFFFFF, which defVlanId
  // turns into 4095 for the ports.
  defVlan.setName("discard");
  defVlan.index = 0xFFFFFFFF;
  // The framework finds the agent "HALAGENT_L2L3" and the LAG is programmed
  // there (l_initHal).
  useHal = true;
}

EthLag::~EthLag() {
  // Nothing waits for the agent from here on: the process may be ending.
  shuttingDown = true;
  // The agent is told only if one was found; halPid is 0 otherwise.
  if (halPid) halapi_lag_rm(ifIndex, halPid);
  // The members go before the tables they registered their rows with.
  l_removeDownlinks();
  // Uplinks are destroyed through this map alone. ipUplink and vlanUplinks are merely cleared
  // afterwards, so that no uplink is destroyed twice.
  for (auto& [id, lif] : uplinks) sys::destroy(lif);
  uplinks.clear();
  ipUplink = nullptr;
  vlanUplinks.clear();
  sys::destroy(systemVlanTable);
  sys::destroy(addPortTable);
  sys::destroy(ifStatusTable);
  sys::destroy(ifCfgTable);
  sys::destroy(statusTable);
  sys::destroy(idTable);
  sys::destroy(cfgTable);
}

// Creates the LAG in the hardware agent first. The base class's step runs only once the agent has
// accepted it; a refusal is logged and ends the step.
void EthLag::l_initHal() {
  if (halapi_lag_add(ifIndex, halPid) != 0) {
    if (logLevel >= 4) genevent(&ethlag_evt_halapi_add_failed, ifName);
    return;
  }
  LOGEVT(7, "%s halapi lag_add succeeded", ifName);
  Layer::l_initHal();
}

// Creates the management tables, registers the LAG's rows and asks for the stored configuration.
// The LAG leaves LS_UNINIT only after that replay has ended, or at once if no replay could be
// started.
void EthLag::l_initMgt() {
  Layer::l_initMgt();
  unsigned emh = agent;
  // Without an agent handle no table is made and the pointers stay null, which is why the other
  // methods test a table before using it.
  if (emh) {
    cfgTable = sys::make<lagCfgTable>(emh, *this);
    idTable = sys::make<lagIdTable>(emh, *this);
    statusTable = sys::make<lagStatusTable>(emh, *this);
    ifCfgTable = sys::make<lagIfCfgTable>(emh, *this);
    ifStatusTable = sys::make<lagIfStatusTable>(emh, *this);
    addPortTable = sys::make<lagAddPortTable>(emh, *this);
    systemVlanTable = sys::make<lagSystemVlanTable>(emh, *this);
  }
  // One generic body serves four table types that have lagName in common. The key is filled in
  // before registerRows, so that the table registers for this LAG's row; a table that could not be
  // made is skipped.
  auto keyed = [this](auto* t, const char* text) {
    if (!t) return;
    LOGEVT(7, text, ifName);
    t->lagName = lagIndex;
    t->setPresent(0);
    t->registerRows();
  };
  // ifCfgTable and ifStatusTable are not registered here: their rows are keyed by port as well,
  // and the members register them.
  keyed(cfgTable, "%s registering with SMF for LAG Config");
  keyed(idTable, "%s registering with SMF for LAG Id");
  keyed(statusTable, "%s registering with SMF for LAG Status");
  keyed(addPortTable, "%s registering with SMF for LAG Add Port Action");
  if (systemVlanTable) {
    LOGEVT(7, "%s registering with SMF for LAG Add Port Action", ifName);
    systemVlanTable->registerRows();
  }
  // This signal marks the end of the replay. It carries the LAG's ifIndex and the table's index,
  // the pair by which l_smfInited recognises it.
  ose::SIGNAL* done = cfgTable ? lcm::make_smfInited(ifIndex, cfgTable->tableIndex()) : nullptr;
  bool waiting = false;
  if (cfgTable) {
    LOGEVT(7, "%s querying SMF for LAG Config", ifName);
    bool withDone = done != nullptr;
    waiting = cfgTable->replay(withDone ? &done : nullptr) == SMF_OK && withDone;
  }
  // A signal still held here was not taken over by the replay and has to be freed.
  if (done) ose::free_buf(&done);
  // Without the replay's end there is nothing to wait for.
  if (!waiting) {
    // l_selfTest answers LS_UNINIT while cfgReplayed is false, so without this the LAG would wait
    // for a signal that never comes.
    cfgReplayed = true;
    l_updateState(LS_UP);
  }
}

int EthLag::l_smfInited(LCM_smfInited* m) {
  if (cfgTable && get32(m, lcm::smfInited::kOwn) == ifIndex &&
      get32(m, lcm::smfInited::kTable) == cfgTable->tableIndex()) {
    LOGEVT(7, "%s SMF INITED LAG Config", ifName);
    // The flag must be set before the state update, because l_selfTest refuses to leave LS_UNINIT
    // without it. The save comes last and also creates the row if none was stored.
    cfgReplayed = true;
    l_updateState(LS_UP);
    lag_saveCfg();
    return 0;
  }
  int r = Layer::l_smfInited(m);
  // A LAG without members has no member stack replay to wait for.
  if (mgt && get32(m, lcm::smfInited::kOwn) == ifIndex &&
      get32(m, lcm::smfInited::kTable) == mgt->tableIndex(LMT_IF_STACK_CFG) && l_dnlinkStacksInited())
    l_postDnlinksStackCfg();
  return r;
}

void EthLag::l_postDnlinksStackCfg() {
  // Both the framework's hook and l_smfInited can lead here. The flag lets the stored add-port
  // rows be replayed once, as a second replay would present the same ports again. Without the
  // table the flag stays clear.
  if (addPortsReplayed || !addPortTable) return;
  addPortsReplayed = true;
  addPortTable->clearKeys();
  addPortTable->lagName = lagIndex;
  addPortTable->setPresent(lagAddPortTable::f_lagName);
  addPortTable->replay();
}

LayerIf* EthLag::l_newIf(LayerIfId id) {
  // The direction coded in the id decides the kind of interface. An uplink also gets the router
  // MAC as it stands at this moment.
  if (lifid_dir(id) == LIF_UPLINK)
    return sys::make<EthLagUplink>(*this, static_cast<unsigned short>(lifid_num(id)), EthMac(routerMac));
  return sys::make<EthLagDnlink>(*this, static_cast<unsigned short>(lifid_num(id)));
}

// Reports a LAG's counters as present with value 0, rather than leaving them out of the row.
void lagZeroCounters(if_statTable& row) {
  row.type = 161;  // IEEE 802.3ad link aggregation
  row.connPresent = 2;
  for (unsigned int* c : {&row.inOctets, &row.inUcastPkts, &row.inNucastPkts, &row.inDiscards, &row.inErrors,
                          &row.inUnknownProtos, &row.inMcastPkts, &row.inBcastPkts, &row.outOctets,
                          &row.outUcastPkts, &row.outNucastPkts, &row.outDiscards, &row.outErrors, &row.outQueLen})
    *c = 0;
  for (unsigned long long* c : {&row.inOctets64, &row.inUcastPkts64, &row.inMcastPkts64, &row.inBcastPkts64,
                                &row.outOctets64, &row.outUcastPkts64, &row.outMcastPkts64, &row.outBcastPkts64})
    *c = 0;
  for (unsigned f : {if_statTable::f_type, if_statTable::f_connPresent, if_statTable::f_inOctets,
                     if_statTable::f_inUcastPkts, if_statTable::f_inNucastPkts, if_statTable::f_inDiscards,
                     if_statTable::f_inErrors, if_statTable::f_inUnknownProtos, if_statTable::f_inMcastPkts,
                     if_statTable::f_inBcastPkts, if_statTable::f_outOctets, if_statTable::f_outUcastPkts,
                     if_statTable::f_outNucastPkts, if_statTable::f_outDiscards, if_statTable::f_outErrors,
                     if_statTable::f_outQueLen, if_statTable::f_inOctets64, if_statTable::f_inUcastPkts64,
                     if_statTable::f_inMcastPkts64, if_statTable::f_inBcastPkts64, if_statTable::f_outOctets64,
                     if_statTable::f_outUcastPkts64, if_statTable::f_outMcastPkts64, if_statTable::f_outBcastPkts64})
    row.setPresent(f);
}

int EthLag::l_getIfStats(if_statTable& row) {
  // The base class fills the row first, then the LAG's own values replace its MAC and counters.
  // operMac is all zeros while the LAG is inactive.
  Layer::l_getIfStats(row);
  memcpy(row.physAddress.addr, operMac, 6);
  lagZeroCounters(row);
  return 0;
}

// ---- state -----------------------------------------------------------------------------------

LayerState EthLag::l_selfTest() {
  // The tests run from the most basic need upwards: agent, configuration, a connected uplink, then
  // a member that is up. The first one that fails decides the state, and only if all hold does the
  // base class have its say.
  if (!halInited) {
    LOGEVT(7, "%s State Uninitialized: HAL not inited", ifName);
    return LS_UNINIT;
  }
  if (!cfgReplayed) {
    LOGEVT(7, "%s State Uninitialized: LAG cfg not inited", ifName);
    return LS_UNINIT;
  }
  if (l_numIfs(LIF_UPLINK, LCS_CONNECTED) == 0) {
    LOGEVT(7, "%s State Down: No uplinks connected", ifName);
    // With nobody above to serve, members that are still up are taken down along with the LAG.
    for (auto& [id, lif] : downlinks)
      if (lif->lif_state == LS_UP) lif->lif_updateState(LS_DOWN);
    return LS_DOWN;
  }
  // Once an uplink is connected, members that are down get their port configuration with the
  // enable flag, which gives them the chance to come up.
  for (auto& [id, lif] : downlinks)
    if (lif->lif_state == LS_DOWN) static_cast<EthLagDnlink*>(lif)->edl_cfgEthPort(true);
  if (l_numIfs(LIF_DNLINK, LS_UP) == 0) {
    LOGEVT(7, "%s State Down: No interfaces up", ifName);
    for (auto& [id, lif] : uplinks) {
      // Only connected VLAN uplinks have addresses to purge by VLAN id. During shutdown the loop
      // does nothing, since the purge would wait for the agent.
      if (shuttingDown || lif->lif_connState != LCS_CONNECTED || lii_type(lif->lif_remIf) != LT_VLAN) continue;
      uint32_t vlanId = lii_instance(lif->lif_remIf);
      LOGEVT(7, "%s purging MAC addresses for vlan id %d", ifName, vlanId);
      l_halWait([&](ose::PROCESS hal, ose::SIGSELECT diedSig, bool* died) {
        return halapi_umac_purge_req(vlanId, ifIndex, hal, diedSig, died);
      });
    }
    return LS_DOWN;
  }
  return Layer::l_selfTest();
}

void EthLag::l_stateChanged() {
  // A failed activation is turned into LS_DOWN before the base class handles the change.
  if (state == LS_UP) {
    if (!lag_activate()) l_updateState(LS_DOWN);
  } else if (state == LS_DOWN) {
    lag_deactivate();
  }
  Layer::l_stateChanged();
}

// Brings the LAG into service in a fixed order: choose the flood port, take its MAC, hand that to
// the uplinks, configure and register the members, and enable the LAG in the agent last. A false
// return makes l_stateChanged take the LAG down.
bool EthLag::lag_activate() {
  lag_selFloodPort();
  if (!floodPort) {
    if (logLevel >= 4) genevent(&ethlag_evt_activate_failed_no_flood_port, ifName);
    return false;
  }
  memcpy(operMac, floodMac, 6);
  // Remembered so that l_connStateChanged can tell when the port that lent the LAG its MAC is
  // lost.
  macOwner = floodPort;
  if (isZeroMac(operMac)) {
    if (logLevel >= 4) genevent(&ethlag_evt_activate_failed_no_mac, ifName);
    return false;
  }
  for (auto& [id, lif] : uplinks) {
    memcpy(lif->lif_mac, operMac, 6);
    memcpy(lif->lif_mac3, routerMac, 6);
  }
  for (auto& [id, lif] : downlinks) {
    auto* m = static_cast<EthLagDnlink*>(lif);
    m->edl_cfgEthPort(true);
    // Every member is configured, but only those that are up are registered with the agent.
    if (m->up()) m->edl_halRegIf();
  }
  if (halapi_lag_ena(ifIndex, halPid) != 0) {
    if (logLevel >= 4) genevent(&ethlag_evt_halapi_lag_ena_failed, ifName);
    return false;
  }
  LOGEVT(7, "%s halapi SUCCEEDED lag_ena", ifName);
  return true;
}

bool EthLag::lag_deactivate() {
  // The local state is cleared before the agent is asked, so even if the agent refuses, the LAG no
  // longer reports a flood port or a MAC.
  floodPort = nullptr;
  macOwner = nullptr;
  memset(operMac, 0, 6);
  if (halapi_lag_dis(ifIndex, halPid) != 0) {
    if (logLevel >= 4) genevent(&ethlag_evt_halapi_lag_dis_failed, ifName);
    return false;
  }
  LOGEVT(7, "%s halapi SUCCEEDED lag_dis", ifName);
  return true;
}

// Picks the member that is up with the lowest floodPref; on equal values the first in the order of
// downlinks wins. Preferences 8, 3 and 3 choose the second member.
void EthLag::lag_selFloodPort() {
  EthLagDnlink* chosen = nullptr;
  for (auto& [id, lif] : downlinks) {
    auto* m = static_cast<EthLagDnlink*>(lif);
    if (m->up() && (!chosen || m->floodPref < chosen->floodPref)) chosen = m;
  }
  // An unchanged choice ends here, so repeated calls do not register the port again.
  if (chosen && chosen == floodPort) return;
  EthLagDnlink* old = floodPort;
  floodPort = chosen;
  // No member is up: the ports are configured without the enable flag and the LAG goes down.
  if (!chosen) {
    LOGEVT(7, "%s DOWN: no flood port", ifName);
    memset(operMac, 0, 6);
    cfgMembers(false);
    l_updateState(LS_DOWN);
    return;
  }
  // floodMac is recorded even while the LAG is down. lag_activate copies it to operMac when the
  // LAG comes up.
  memcpy(floodMac, chosen->lif_mac2, 6);
  if (state == LS_UP && chosen->up()) {
    LOGEVT(6, "%s Selected new flood port %s", ifName, chosen->lif_name);
    chosen->edl_halRegIf();
    // The hardware floods through one port: the old one stays a plain member.
    if (old && old->up() && old->registeredPort) old->edl_halRegIf();
  }
}

// Recomputes the operational weight of all members, because one member's share depends on which
// others are up. With two members up at weight 100 and a third down, the results are 50, 50 and 0.
uint16_t EthLag::lag_getOperWeight(EthLagDnlink* member) {
  uint16_t weights[kLagMaxMembers], oper[kLagMaxMembers];
  EthLagDnlink* upMembers[kLagMaxMembers];
  size_t n = 0;
  for (auto& [id, lif] : downlinks) {
    auto* m = static_cast<EthLagDnlink*>(lif);
    m->operWeight = 0;
    if (m->up() && n < kLagMaxMembers) {
      upMembers[n] = m;
      weights[n++] = m->weight;
    }
  }
  // The loop above has already zeroed the stored weights, so a LAG that is down leaves no old
  // shares behind.
  if (state != LS_UP || !member || !member->up()) return 0;
  lagOperWeights(weights, n, oper);
  for (size_t i = 0; i < n; ++i) upMembers[i]->operWeight = oper[i];
  return member->operWeight;
}

// The slowest member sets the speed: 1000 and 100 together give 100. Speeds other than 10 and 100
// count as 1000, and so does a LAG without members.
uint32_t EthLag::lag_portSpeed() const {
  bool any10 = false, any100 = false;
  for (const auto& [id, lif] : downlinks) {
    any10 |= lif->lif_speed == 10;
    any100 |= lif->lif_speed == 100;
  }
  return any10 ? 10 : any100 ? 100 : 1000;
}

int EthLag::l_rxLinkState(LCM_linkState* ls) {
  int r = Layer::l_rxLinkState(ls);
  // The base class handles the signal first, so the uplinks are sent the state that results from
  // it.
  if (state == LS_UP)
    for (auto& [id, lif] : uplinks) lif->lif_sendLinkState();
  return r;
}

int EthLag::l_connRqst(LCM_connRqst* rq, ose::PROCESS sender) {
  // An IP interface needs the LAG to itself, while VLANs may share it. A VLAN is refused only when
  // an IP uplink exists; an IP requester is refused when any uplink is connected, with a reason
  // that tells which kind holds the LAG.
  LayerIfIndex requester = get32(rq, lcm::connRqst::kRequester);
  uint32_t refusal = 0;
  if (lii_type(requester) == LT_VLAN) {
    if (ipUplink) refusal = LSTK_IN_USE_IP;
  } else if (lii_type(requester) == LT_IP && l_numIfs(LIF_UPLINK, LCS_CONNECTED) != 0) {
    refusal = ipUplink ? LSTK_IN_USE_IP : LSTK_IN_USE_VLAN;
  }
  if (refusal) return l_sendConnResp(refusal, rq, sender);
  return Layer::l_connRqst(rq, sender);
}

void EthLag::l_connStateChanged(LayerIf* lif) {
  if (!lif) return;
  bool disconnected = lif->lif_connState != LCS_CONNECTED;
  if (!lif->isDownlink()) {
    // A lost uplink takes the LAG down only when no VLAN uplinks remain.
    if (vlanUplinks.empty() && state == LS_UP && disconnected) l_updateState(LS_DOWN);
    return;
  }
  // Losing any other member leaves the LAG running; only the one whose MAC is in use forces it
  // down and up again. Going down clears the MAC, and coming up runs lag_activate with a new
  // choice.
  if (disconnected && state == LS_UP && lif == macOwner) {
    // The MAC goes with its port: the LAG comes back with the new flood port's.
    l_updateState(LS_DOWN);
    l_updateState(LS_UP);
  }
}

// ---- configuration ---------------------------------------------------------------------------

void EthLag::cfgMembers(bool enable) {
  for (auto& [id, lif] : downlinks) static_cast<EthLagDnlink*>(lif)->edl_cfgEthPort(enable);
}

smf_err EthLag::lag_setCfg(lagCfgTable& row) {
  bool changed = false;
  if (row.isPresent(lagCfgTable::f_defVlan)) {
    // Checked before anything is changed, so a refused row leaves the LAG as it was. An index of
    // 5000 is an error, while -1 stands for 4095 and passes.
    if (vlanIdOf(row.defVlan.index) > kLagDiscardVlan) {
      row.setError(lagCfgTable::f_defVlan);
      return SMF_ERROR;
    }
    changed = !sameName(row.defVlan.name(), defVlan.name());
    defVlan = row.defVlan;
  }
  if (row.isPresent(lagCfgTable::f_jumboFrames) && row.jumboFrames != jumboFrames) changed = true;
  if (!changed) return SMF_OK;
  // The LAG is down while its members are reconfigured. They get the enable flag only if an uplink
  // is connected.
  l_updateState(LS_DOWN);
  if (row.isPresent(lagCfgTable::f_jumboFrames)) jumboFrames = row.jumboFrames;
  cfgMembers(l_numIfs(LIF_UPLINK, LCS_CONNECTED) != 0);
  l_updateState(LS_UP);
  return SMF_OK;
}

void EthLag::lag_saveCfg() {
  if (!cfgTable || removed) return;
  cfgTable->resetState();
  cfgTable->lagName = lagIndex;
  cfgTable->setPresent(lagCfgTable::f_lagName);
  // The read only finds out whether the row exists, which decides between modify and create. Its
  // result is wiped before the current values are filled in.
  smf_err read = cfgTable->get();
  cfgTable->resetState();
  cfgTable->lagName = lagIndex;
  cfgTable->defVlan = defVlan;
  cfgTable->jumboFrames = jumboFrames;
  for (unsigned f : {lagCfgTable::f_lagName, lagCfgTable::f_jumboFrames, lagCfgTable::f_defVlan})
    cfgTable->setPresent(f);
  if (read == SMF_OK)
    cfgTable->modify();
  else
    cfgTable->create();
}

void EthLag::updateVlanId(unsigned short vlanId) {
  // The new index must be in place before cfgMembers, since the ports' VLAN id is derived from it.
  defVlan.index = vlanId;
  l_updateState(LS_DOWN);
  cfgMembers(l_numIfs(LIF_UPLINK, LCS_CONNECTED) != 0);
  l_updateState(LS_UP);
}

void EthLag::ethLag_changeDefVlan(ose::SIGNAL* sig) {
  using namespace ethlcm;
  // The size is checked before any field is read. The signal stays the caller's, and l_rxCtl frees
  // it on every outcome.
  if (!lcm::fits(sig, kDefVlanSize)) return;
  uint32_t index = get32(sig, kDefVlanId);
  // The same VLAN again would only interrupt traffic, as updateVlanId takes the LAG down and up.
  if (index == defVlan.index) return;
  const char* text = reinterpret_cast<const char*>(ose::bytes(sig) + kDefVlanName);
  // strnlen bounds the name to its field, which may lack a terminator. If the name is refused, the
  // old VLAN stays in force.
  if (!defVlan.setName(text, static_cast<uint32_t>(strnlen(text, kNameChars)))) return;
  updateVlanId(static_cast<unsigned short>(index & 0xFFFF));
  lag_saveCfg();
}

smf_err EthLag::lag_getStatus(lagStatusTable& row) {
  row.lagName = lagIndex;
  row.lagIfIndex = static_cast<int>(ifIndex);
  memcpy(row.portMac.addr, operMac, 6);
  for (unsigned f : {lagStatusTable::f_lagName, lagStatusTable::f_lagIfIndex, lagStatusTable::f_portMac})
    row.setPresent(f);
  // The flood port is marked present only when there is one, so a LAG without one returns the row
  // with that field absent.
  if (floodPort) {
    row.floodPort = static_cast<int>(floodPort->portIndex());
    row.setPresent(lagStatusTable::f_floodPort);
  }
  return SMF_OK;
}

bool EthLag::ownsRow(const smf_NamedIndex_t& lagName) const {
  return descr && descr->type == LT_LAG && lagName.index == lii_instance(ifIndex);
}

bool EthLag::walksInto(const smf_NamedIndex_t& lagName) const {
  // The comparison is strict: for LAG 5 a walk standing at 3 still has this row ahead of it, one
  // standing at 5 has passed it.
  return descr && descr->type == LT_LAG && lagName.index < lii_instance(ifIndex);
}

EthLagDnlink* EthLag::memberOnPort(LayerIfIndex port) const {
  // The low 16 bits are cleared because members are looked up by port, in the same form portIndex
  // gives. An interface that is not a downlink counts as no member.
  LayerIf* lif = const_cast<EthLag*>(this)->l_findIfConn(port & 0xFFFF0000u);
  return lif && lif->isDownlink() ? static_cast<EthLagDnlink*>(lif) : nullptr;
}

void EthLag::lag_removeMember(EthLagDnlink* member) {
  // The member's stored pair names the port itself, not the port's uplink.
  LayerIfIndex own = member->lif_ifIndex, port = member->portIndex();
  // Its configuration goes with it: the port added again starts afresh.
  if (ifCfgTable) memberRow(*ifCfgTable, lagIndex, port).remove();
  // The member is deleted in the course of the unstacking, so from here on only the two copied
  // indexes may be used. The flood port is chosen last, among the members that remain.
  l_unstack(own, port, true, true);
  l_unstack(ifIndex, own, true, true);
  lag_selFloodPort();
}

smf_err EthLag::lag_removeCfg() {
  // A VLAN that lets the LAG go may still hand it back a default VLAN: the
  // configuration is not stored again.
  removed = true;
  // Each connected VLAN is told to drop its downlink on this LAG. If no signal can be allocated,
  // that VLAN is passed over and the removal goes on.
  for (auto& [id, lif] : uplinks) {
    if (lif->lif_connState != LCS_CONNECTED || lii_type(lif->lif_remIf) != LT_VLAN) continue;
    LOGEVT(7, "%s used as Vlan interface, sending signal to remove", ifName);
    ose::SIGNAL* s = nalloc(lagsig::kRemoveDnlinkSize, lagsig::kVlanRemoveDnlink);
    if (!s) continue;
    put32(s, 4, 0);
    put32(s, 8, lif->lif_remIf);
    put32(s, 12, lif->lif_ifIndex);
    ose::send(&s, lif->lif_remPid);
  }
  // The members are copied out first, because lag_removeMember changes downlinks and would upset a
  // loop running over it.
  EthLagDnlink* members[kLagMaxMembers * 2];
  size_t n = 0;
  for (auto& [id, lif] : downlinks)
    if (n < std::size(members)) members[n++] = static_cast<EthLagDnlink*>(lif);
  for (size_t i = 0; i < n; ++i) {
    // The add-port row goes first, while the member still exists to name its port.
    if (addPortTable) memberRow(*addPortTable, lagIndex, members[i]->portIndex()).remove();
    lag_removeMember(members[i]);
  }
  // The LAG's own rows go too.
  if (cfgTable) {
    cfgTable->resetState();
    cfgTable->lagName = lagIndex;
    cfgTable->setPresent(lagCfgTable::f_lagName);
    cfgTable->remove();
    cfgTable->resetState();
  }
  if (mgt) mgt->removeIfCfg(ifIndex);
  return SMF_OK;
}

// ---- the ports' users ------------------------------------------------------------------------

void EthLag::lag_PortBandwidth(unsigned char enable, unsigned char vs) {
  for (auto& [id, lif] : downlinks) static_cast<EthLagDnlink*>(lif)->edl_portBandwidth(enable, vs);
}

void EthLag::lag_createSubPortBandwidth(EthLagDnlink* member) {
  // A new member has to learn the virtual switches of the users already connected;
  // lag_PortBandwidth works the other way and tells all members of one user.
  for (auto& [id, lif] : uplinks)
    if (lif->lif_connState == LCS_CONNECTED) member->edl_portBandwidth(1, lif->lif_remVSwitch);
}

void EthLag::lag_PortEnable() {
  for (auto& [id, lif] : downlinks) static_cast<EthLagDnlink*>(lif)->edl_portEnable();
}

void EthLag::lag_PortDisable() {
  for (auto& [id, lif] : downlinks) static_cast<EthLagDnlink*>(lif)->edl_portDisable();
}

smf_err EthLag::lag_if_cb(unsigned int result, void* request) {
  auto* rq = static_cast<smf_Signal_t*>(request);
  // The request's id ties the result to a pending add-port. An unknown id is logged, and its
  // request is freed rather than answered.
  uint32_t id = rq ? smf::get32(rq, smf::kRequestId) : 0;
  auto it = pendingAddPorts.find(id);
  if (!rq || it == pendingAddPorts.end()) {
    if (logLevel >= 4) genevent(&ethlag_evt_bad_rqst_id, ifName, id);
    if (rq) smf_free_buf(&rq);
    return SMF_NO_SUCH_ROW;
  }
  smf_err answer = addPortTable ? addPortTable->stackConnectResp(result) : SMF_ERROR;
  if (answer != SMF_OK) {
    // The request is freed here only if the answer could not be sent. With SMF_OK it is neither
    // answered nor freed at this point.
    if (!addPortTable || addPortTable->sendResponse(&rq, answer, 0) != SMF_OK) smf_free_buf(&rq);
  }
  // The id is dropped whatever the outcome, so a second result for the same request is refused.
  pendingAddPorts.erase(it);
  return answer;
}

// ---- control signals -------------------------------------------------------------------------

int EthLag::l_rxCtl(LCM_SIGNAL* sig) {
  ose::SIGSELECT no = ose::sig_no(sig);
  switch (no) {
    case lagsig::kShutdown: {
      // The sender is read before the signal is freed, as the answer goes to that process.
      ose::PROCESS from = ose::sender(&sig);
      ose::PROCESS named = 0;
      // Only the LAG's manager or the application manager ends the LAG.
      bool allowed = (ose::hunt(kLagMgrName, 0, &named, nullptr) && named == from) ||
                     (ose::hunt(kAppMgrName, 0, &named, nullptr) && named == from);
      ose::free_buf(&sig);
      if (!allowed) {
        LOGEVT(6, "%s ignoring a shutdown request from process %x", ifName, from);
        return 0;
      }
      // If the acknowledgement cannot be allocated, the shutdown proceeds without it.
      if (ose::SIGNAL* ack = nalloc(lagsig::kShutdownAckSize, lagsig::kShutdownAck)) {
        put32(ack, 4, 0);
        put32(ack, 8, 0);
        ose::send(&ack, from);
      }
      return 2;
    }
    case ethlcm::kChangeDefVlan: {
      // Only a VLAN connected to one of the LAG's uplinks sets its default VLAN.
      ose::PROCESS from = ose::sender(&sig);
      bool fromVlan = false;
      for (auto& [id, lif] : uplinks)
        fromVlan |= lif->lif_connState == LCS_CONNECTED && lif->lif_remPid == from && lii_type(lif->lif_remIf) == LT_VLAN;
      // A signal from any other sender is dropped without an answer; in both cases it is freed
      // below.
      if (fromVlan) ethLag_changeDefVlan(sig);
      ose::free_buf(&sig);
      return 0;
    }
    // These signals are freed without any action and do not reach the base class.
    case 0x1241: case 0x1243: case 0x1245: case 0x1247: case 0x1249: case 0x124B:
      ose::free_buf(&sig);
      return 0;
    default: return Layer::l_rxCtl(sig);
  }
}
