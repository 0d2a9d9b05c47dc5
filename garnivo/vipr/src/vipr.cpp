// The IP layer process of a virtual router: its layer descriptors, its entry,
// and the router's start-up against the hardware agent and the broker, its
// configuration, state and global statistics.
#include <cstdarg>
#include <cstdlib>

#include "hal/halapi.h"
#include "layer/if_tables.h"
#include "loadmod/dize.h"
#include "ose/wire.h"
#include "utils/ezns.h"
#include "utils/fmt.h"
#include "utils/platform.h"
#include "utils/strutil.h"
#include "utils/sysmem.h"
#include "vipr/vipr.h"
#include "vipr/vipr_acltbl.h"
#include "vipr/vipr_echo.h"
#include "vipr/vipr_services.h"
#include "vipr/vipr_tables.h"

using ose::wire::get32;
using ose::wire::get64;
using ose::wire::get8;

namespace {

// Each of these link lists ends with a 0 entry, so the one that holds nothing but 0 allows no
// links at all.
const LayerType viprAllowedUplinks[] = {LT_SOCK, LT_IPSEC, 0};
const LayerType viprAllowedDnlinks[] = {LT_VSA, LT_IP, LT_VLAN, LT_LAG, LT_ETH, LT_ETHMGMT, LT_LOOPBACK, 0};
const LayerType loopbackAllowedUplinks[] = {LT_IP, 0};
const LayerType loopbackAllowedDnlinks[] = {0};
const char viprInfo[] =
    "The Virtual IP Router layer supports IP layer protocols and layer 3 forwarding. Uplink Interfaces to upper layer "
    "protocols are fixed. Downlink interfaces can be created and connected to vlans, Ethernets, etc.";
const char loopbackInfo[] = "";

void viprLayerMain(int argc, char** argv) { vipr_main(argc, argv); }

constexpr uint32_t kSimulatedBoard = 3;
// Packet buffers the pool holds beyond the layer's packets per yield.
constexpr uint32_t kExtraPdus = 26;

// The policy subscription carries the router's address as a 32-bit cookie, and routerOf turns it
// back into a pointer. The pair gives back the same router only where its address fits in 32 bits.
uint32_t cookieOf(Vipr* r) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(r)); }
Vipr* routerOf(uint32_t cookie) { return reinterpret_cast<Vipr*>(static_cast<uintptr_t>(cookie)); }

void policyRegistered(const char*, const char* service, uint32_t cookie) {
  // The name is copied because stripping the namespace edits the string in place and the service
  // name belongs to the caller.
  Vipr* r = routerOf(cookie);
  // The service's process carries its name without the card's namespace suffix.
  char* name = sys::strdup(service);
  if (!name) return;
  zorl_strip_namespace(name);
  ose::PROCESS pid = 0;
  // No hunt signal is passed, so a process that does not exist yet is not reported later. The
  // process id is stored before vipr_registerPolicy runs; when the hunt fails the router keeps its
  // old value and only logs.
  if (ose::hunt(name, 0, &pid, nullptr) && pid) {
    r->vipr_policyPid = pid;
    r->vipr_registerPolicy();
  } else {
    r->LOGEVT(6, "%s - hunt failed for policy service %s", r->ifName, service);
  }
  sys::free(name);
}
void policyRemoved(const char*, const char*, uint32_t cookie) { routerOf(cookie)->vipr_policyGone(); }

// The HAL's global statistics reply: each 32-bit word from +40 and 64-bit
// word from +104 with the totals it adds to and the DoS counter it sets.
constexpr uint32_t kNone = ~0u;
// One word of the reply can feed up to three running totals and one DoS counter, with kNone
// marking an unused place. For example, a value of 5 at +80 adds 5 to the receive, header error
// and address error totals and sets IPD_MARTIAN_ADDRS to 5.
struct StatWord {
  size_t offset;
  uint32_t width;  // 4 or 8
  uint32_t adds[3];
  uint32_t dos;
};
using namespace vipr;
// The last entry covers bytes 216 to 223, which is where the 224 of kStatsReplySize comes from. An
// entry placed beyond that needs the size raised too, or the length check no longer covers its
// read. The words at +64, +100 and +184 are not listed and so count towards nothing.
constexpr StatWord kStatWords[] = {
    {40, 4, {IPC_IN_RECEIVES, IPC_IN_HDR_ERRORS, kNone}, kNone},
    {44, 4, {IPC_IN_RECEIVES, IPC_IN_ADDR_ERRORS, kNone}, kNone},
    {48, 4, {IPC_IN_RECEIVES, IPC_IN_ADDR_ERRORS, kNone}, kNone},
    {52, 4, {IPC_IN_RECEIVES, IPC_IN_HDR_ERRORS, kNone}, kNone},
    {56, 4, {IPC_IN_RECEIVES, IPC_IN_HDR_ERRORS, kNone}, IPD_BAD_HDR_CHECKSUM},
    {60, 4, {IPC_IN_RECEIVES, IPC_OUT_NO_ROUTES, kNone}, kNone},
    {68, 4, {IPC_IN_RECEIVES, kNone, kNone}, kNone},
    {72, 4, {IPC_IN_RECEIVES, IPC_IN_HDR_ERRORS, kNone}, kNone},
    {76, 4, {IPC_IN_RECEIVES, IPC_IN_DISCARDS, kNone}, kNone},
    {80, 4, {IPC_IN_RECEIVES, IPC_IN_HDR_ERRORS, IPC_IN_ADDR_ERRORS}, IPD_MARTIAN_ADDRS},
    {84, 4, {IPC_IN_RECEIVES, kNone, kNone}, kNone},
    {88, 4, {IPC_OPTIONS_SET, kNone, kNone}, kNone},
    {92, 4, {IPC_FRAG_FAILS, kNone, kNone}, kNone},
    {96, 4, {IPC_FRAG_CREATES, kNone, kNone}, kNone},
    {104, 8, {IPC_IN_RECEIVES, IPC_FORW_DATAGRAMS, kNone}, kNone},
    {112, 8, {IPC_IN_RECEIVES, IPC_FORW_DATAGRAMS, kNone}, kNone},
    {120, 8, {IPC_FRAG_OKS, kNone, kNone}, kNone},
    {128, 8, {IPC_FRAG_FAILS, kNone, kNone}, IPD_DROPPED_FRAGS},
    {136, 8, {IPC_FRAG_FAILS, kNone, kNone}, kNone},
    {144, 8, {kNone, kNone, kNone}, IPD_FRAG_LEN_BELOW_IPHL},
    {152, 8, {kNone, kNone, kNone}, IPD_FRAG_LEN_EXCEEDS_IPHL},
    {160, 8, {kNone, kNone, kNone}, IPD_TINY_FRAG},
    {168, 8, {kNone, kNone, kNone}, IPD_PING_OF_DEATH},
    {176, 8, {kNone, kNone, kNone}, IPD_FRAG_NO_MEMORY},
    {192, 8, {IPC_REASM_OKS, kNone, kNone}, kNone},
    {200, 8, {IPC_REASM_FAILS, kNone, kNone}, IPD_COMPLETED_PKTS_BAD},
    {208, 8, {IPC_REASM_FAILS, kNone, kNone}, IPD_COMPLETED_PKTS_DROPPED},
    {216, 8, {IPC_REASM_TIMEOUT, kNone, kNone}, IPD_INCOMPLETE_PKTS_TIMEOUT},
};
// The reply holds every word read.
constexpr size_t kStatsReplySize = 224;

// There is no length check here. Callers must have passed the reply through vipr_goodStatsReply
// first.
uint64_t statValue(ose::SIGNAL* reply, const StatWord& w) {
  return w.width == 4 ? uint64_t{get32(reply, w.offset)} : get64(reply, w.offset);
}

// The pointer is taken by reference and cleared, so a null table is skipped, a repeated call does
// nothing, and teardown steps that run later see null instead of a dead object.
template <class T>
void destroyTable(T*& t) {
  if (t) sys::destroy(t);
  t = nullptr;
}

}  // namespace

class ViprDescr : public LayerDescr {
 public:
  ViprDescr()
      : LayerDescr(LT_IP, "ip", 2, false, false, true, viprAllowedUplinks, viprAllowedDnlinks, viprLayerMain,
                   viprInfo) {
    LOGEVT(7, "VIPR Layer Descriptor created");
  }
};
class LoopbackDescr : public LayerDescr {
 public:
  // The loopback layer has no entry function of its own: the router's constructor builds the
  // Loopback object and hands it the router's dispatcher.
  LoopbackDescr()
      : LayerDescr(LT_LOOPBACK, "loopback", 4, false, false, false, loopbackAllowedUplinks, loopbackAllowedDnlinks,
                   nullptr, loopbackInfo) {
    LOGEVT(7, "Loopback Layer Descriptor created");
  }
};
ViprDescr glbViprDescr;
LoopbackDescr glbLoopbackDescr;
LayerDescr* viprDescr() { return &glbViprDescr; }
LayerDescr* loopbackDescr() { return &glbLoopbackDescr; }

int vipr_main(int, char**) {
  int instance = 0, slot = 0;
  uint8_t subscriber = 0, realm = 0;
  // The arguments are ignored, and the router's identity comes from the process environment.
  // Without it the process stops itself instead of running a router with subscriber and realm 0.
  if (!Layer::l_getEnv(instance, subscriber, realm, slot)) {
    ose::stop(ose::current_process());
    return 0;
  }
  Vipr* r = sys::make<Vipr>(subscriber, realm);
  if (!r) return 0;
  // A killed process unwinds: the router goes with it.
  struct Owner {
    Vipr* r;
    ~Owner() { sys::destroy(r); }
  } owner{r};
  r->l_main();
  return 0;
}

// ---- construction ------------------------------------------------------------------------

Vipr::Vipr(unsigned char subscriber, unsigned char realm) : Layer(&glbViprDescr, realm, subscriber, realm) {
  // Realm 0 starts with forwarding off and every other realm with it on. The running and the
  // configured value start equal; a later configuration row writes the configured one.
  vipr_forwarding = vipr_forwardingCfg = realm != 0;
  icmp = sys::make<Icmp>(*this);
  OSE_ASSERT(icmp != nullptr);
  vipr_createVrrp();
  vipr_rtTbl = sys::make<ViprRtTbl>(*this);
  OSE_ASSERT(vipr_rtTbl != nullptr);
  vipr_polRtTbl = sys::make<ViprPolRtTbl>(*this);
  OSE_ASSERT(vipr_polRtTbl != nullptr);
  aclTable = sys::make<vipr::acl::AclTbl>(*this);
  OSE_ASSERT(aclTable != nullptr);
  vipr_pingTbl = sys::make<PingTbl>(*this);
  OSE_ASSERT(vipr_pingTbl != nullptr);
  vipr_traceRtTbl = sys::make<TraceRtTbl>(*this);
  OSE_ASSERT(vipr_traceRtTbl != nullptr);

  uplink = sys::make<ViprUplink>(*this, 1);
  OSE_ASSERT(uplink != nullptr);
  // The uplinks map holds the interface under the same id, 1, that it was built with. The
  // destructor frees it through this map, and the separate uplink pointer is only a shortcut to
  // it.
  uplinks[1] = uplink;
  loopback = sys::make<Loopback>(vSwitch, vRouter, *this, dispatcher, ezns);
  OSE_ASSERT(loopback != nullptr);

  // How the hardware agent is reached: faked out, it answers only when it
  // yields a process; the simulated board may run without one.
  unsigned agentPid = 0;
  // With the faked agent the realm is added right here, and halPid must be set first because
  // l_initHal passes it on. On the simulated board a missing agent marks the HAL as initialised,
  // so start-up goes on without it. On other platforms useHal is set without probing for an agent.
  if (halapi_test_fake()) {
    if (halapi_init(&agentPid) == 0 && agentPid) {
      halPid = agentPid;
      l_initHal();
    }
  } else if (simulatedPlatform()) {
    if (halapi_init(&agentPid) == 0 && agentPid)
      useHal = true;
    else
      halInited = true;
  } else {
    useHal = true;
  }
  l_allocatePdus(pdusPerYield + kExtraPdus);
  useEvtMgr = true;
  useVsrp = true;
}

Vipr::~Vipr() {
  l_updateState(LS_DOWN);
  // The interfaces and the loopback layer reach back into the router: they go first.
  if (loopback) sys::destroy(loopback);
  loopback = nullptr;
  for (IfMap* m : {&downlinks, &uplinks}) {
    IfMap taken;
    // The map is emptied into a local one before anything is destroyed. An interface that looks
    // itself up or removes itself while being destroyed then finds an empty map and cannot disturb
    // this loop.
    taken.swap(*m);
    for (auto& [id, lif] : taken) sys::destroy(lif);
  }
  // The object was already destroyed through the uplinks map, so only the pointer is cleared;
  // destroying it here would free it twice.
  uplink = nullptr;
  // A pending interface request owns both its request buffer and its address, so each is released
  // before the entry itself.
  for (auto& [id, e] : vipr_ifRqsts) {
    if (!e) continue;
    if (e->rqst) smf_free_buf(&e->rqst);
    if (e->addr) sys::destroy(e->addr);
    sys::destroy(e);
  }
  vipr_ifRqsts.clear();
  for (auto& [id, e] : vipr_halRqsts)
    if (e.rqst) smf_free_buf(&e.rqst);
  vipr_halRqsts.clear();
  if (aclDl.aclPendingRqst) smf_free_buf(&aclDl.aclPendingRqst);
  // The completion data of requests still out goes with the router.
  for (auto& [cookie, rec] : vipr_policyCbs)
    if (rec.cb && rec.arg) vipr::acl::takeData(rec.arg);
  vipr_policyCbs.clear();
  destroyTable(ipCfg);
  destroyTable(ipStatus);
  destroyTable(ipCtrs);
  destroyTable(ipDosAttackCtrs);
  destroyTable(ipIfAdd);
  destroyTable(ipIfCfg);
  destroyTable(ipIfStatus);
  destroyTable(ipIfAddr);
  destroyTable(ipRedirectTraffic);
  destroyTable(ipAddrMib);
  destroyTable(ipPing);
  destroyTable(webIpPing);
  destroyTable(systemPing);
  destroyTable(systemWebPing);
  destroyTable(ipResolver);
  destroyTable(ipTraceRt);
  destroyTable(webIpTraceRt);
  destroyTable(ipRealmConfig);
  destroyTable(ipSubscriberConfig);
  destroyTable(vlanIfCfgTbl);
  destroyTable(lagIfCfgTbl);
  vipr_destroyAclTables();
  vipr_destroyArpTables();
  rtrAddrs.clear();
  addrIndex_.clear();
  destroyTable(icmp);
  vipr_destroyVrrp();
  destroyTable(vipr_rtTbl);
  destroyTable(vipr_polRtTbl);
  // After the ACL tables: the lists' stored rows stay for the next start.
  destroyTable(aclTable);
  destroyTable(vipr_pingTbl);
  destroyTable(vipr_traceRtTbl);
}

bool Vipr::simulatedPlatform() const {
  PlatInfo* info = platGetInfo();
  // Missing platform information counts as not simulated, which sends the constructor down the
  // path that uses the HAL.
  return info && platGetPlatType(info) == kSimulatedBoard;
}

int Vipr::LOGEVT(int pri, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = vipr_logText(vipr_textEvents, pri, pktTrace, logLevel, fmt, ap);
  va_end(ap);
  return r;
}

// ---- the hardware agent ------------------------------------------------------------------

void Vipr::l_initHal() {
  // halPid has to be known before this call. A refusal by the agent is raised as an event and
  // changes no state here.
  if (halapi_vipr_add_realm(vSwitch, vRouter, ifIndex, vipr::kAddRealmArg, halPid) != 0)
    vipr_raise(logLevel, vipr_evt_bad_add_realm, ifName);
}

void Vipr::l_subscribeHal(const char* name) {
  Layer::l_subscribeHal(name);
  vipr_subscribePolicy();
}

void Vipr::vipr_subscribePolicy() {
  ezns_SubscribeName(ezns, vipr::kPolicyService, policyRegistered, policyRemoved, cookieOf(this));
}

// ---- management start-up -----------------------------------------------------------------

void Vipr::l_initMgt() {
  Layer::l_initMgt();
  if (loopback) {
    // The loopback layer shares the router's management agent and must have it before its own
    // l_initMgt runs.
    loopback->agent = agent;
    loopback->l_initMgt();
  }
  if (agent) {
    vlanIfCfgTbl = sys::make<ip_ifCfgTable>(agent, this, em_Observer, 0xFF00);
    lagIfCfgTbl = sys::make<ip_ifCfgTable>(agent, this, em_Observer, 0);
  }
  // Without tables of its own the layer has no stack replay to wait for.
  if (ifStackInited && !ipCfg) vipr_initIp();
}

namespace {
// Creates the table only if the slot is empty and there is an agent, so a repeated call keeps the
// existing object but registers its rows again when reg is true. The result is null without an
// agent or when creation fails. Pass reg as false when fields must be filled in before
// registration.
template <class T>
T* makeTable(Vipr& r, T*& slot, bool reg) {
  if (!slot && r.agent) slot = sys::make<T>(r.agent, &r);
  if (slot && reg) slot->registerRows();
  return slot;
}
}  // namespace

// Creates and registers the management tables, then replays the stored settings, interfaces and
// addresses in that order. The replays end with a signal that carries the router's ifIndex and the
// table index of ipCfg. The layer is not ready when this returns with replays under way:
// vipr_ipReplayed completes the start-up.
void Vipr::vipr_initIp() {
  OSE_ASSERT(ifStackInited);
  // While this is false, l_selfTest reports LS_UNINIT, vipr_registerPolicy does nothing, and
  // vipr_setIpCfg asks for no confirmation and stores rows back.
  vipr_ipTablesReady = false;
  LOGEVT(7, "%s registering with SMF for IP Mgt", ifName);
  makeTable(*this, ipCfg, true);
  makeTable(*this, ipStatus, true);
  makeTable(*this, ipCtrs, true);
  makeTable(*this, ipDosAttackCtrs, true);
  makeTable(*this, ipIfAdd, true);
  makeTable(*this, ipIfCfg, false);
  makeTable(*this, ipIfStatus, false);
  makeTable(*this, ipIfAddr, true);
  makeTable(*this, ipRedirectTraffic, true);
  makeTable(*this, ipAddrMib, true);
  makeTable(*this, ipPing, true);
  makeTable(*this, webIpPing, true);
  makeTable(*this, ipTraceRt, true);
  makeTable(*this, webIpTraceRt, true);
  // Only the three tables that are replayed below are essential. Any of the others may be null,
  // and the code that fills them has to allow for that.
  if (!ipCfg || !ipIfAdd || !ipIfAddr) {
    // No tables: there is no configuration to wait for.
    vipr_ipReplayed();
    return;
  }
  uint32_t cfgIndex = ipCfg->tableIndex();
  ose::SIGNAL* done = lcm::make_smfInited(ifIndex, cfgIndex);
  LOGEVT(7, "%s querying SMF for IpConfig, table 0x%x ifIndex 0x%x", ifName, cfgIndex, ifIndex);
  ipCfg->replay();
  if (icmp) icmp->icmp_initMgt();
  ipIfAdd->replay();
  // The last replay brings the configuration's end back.
  ipIfAddr->replay(&done);
  // A replay that takes the signal over clears the pointer, so the buffer is freed here only if it
  // was not taken.
  if (done) ose::free_buf(&done);
}

void Vipr::vipr_ipReplayed() {
  if (!ipRealmConfig && agent) ipRealmConfig = sys::make<ipRealmConfigTable>(agent, this, em_Observer, 0xFE00);
  if (!ipSubscriberConfig && agent)
    ipSubscriberConfig = sys::make<ipSubscriberConfigTable>(agent, this, em_Observer, 0xFF00);
  if (ipRealmConfig) {
    ipRealmConfig->registerRows();
    // The switch number goes in the second byte: switch 2 asks for 0x200.
    ipRealmConfig->replaySubRealm(uint32_t{vSwitch} << 8);
  }
  if (ipSubscriberConfig) {
    ipSubscriberConfig->registerRows();
    ipSubscriberConfig->replay();
  }
  vipr_registerArpTables();
  // Once, after the interfaces and addresses it checks its routers against.
  if (vrrp && agent && !vipr_ipTablesReady) vrrp_initialize(vrrp, agent);
  // The order matters: the VRRP start above tests that this flag is still clear, while
  // vipr_registerPolicy and l_selfTest both refuse to go on until it is set.
  vipr_ipTablesReady = true;
  vipr_registerPolicy();
  l_updateState(LS_UP);
}

void Vipr::vipr_initDefStack() {
  int instance = 0, slot = 0;
  uint8_t subscriber = 0, realm = 0;
  // The default stack is built only for virtual router 0, once the interface stack is initialised,
  // and only if no downlink exists, so a configured router is left alone.
  if (!ifStackInited || !downlinks.empty() || vRouter != 0 || !ipIfAdd) return;
  if (!Layer::l_getEnv(instance, subscriber, realm, slot)) return;
  ipIfAdd->fresh();
  ipIfAdd->loLayer = static_cast<int>(mgmtPortIndex(static_cast<uint32_t>(slot)));
  ipIfAdd->setPresent(ipIfAddBaseTable::f_loLayer);
  ipIfAdd->create(0xFF00);
  ipIfAdd->fresh();
  // As the create handler stacks it, with no request to answer.
  vipr_addIf(mgmtPortIndex(static_cast<uint32_t>(slot)), nullptr);
}

// Puts the layer type in the top four bits and the slot in the next four. Slot 3 contributes
// 0x03000000; only the low four bits of the slot count, so slot 18 gives the same index as slot 2.
LayerIfIndex Vipr::mgmtPortIndex(uint32_t slot) { return (uint32_t{LT_ETHMGMT} << 28) | ((slot & 0xF) << 24); }

// Turns the realm number into the router's name through the resolver table, then registers the two
// system ping tables under that name. If any step fails, a timed signal is armed for another
// attempt; once all three tables exist, a call returns at once.
void Vipr::vipr_RegisterSystemPing() {
  if (systemPing && systemWebPing && ipResolver) return;
  const uint32_t vr = static_cast<uint32_t>(ose::get_envp(ose::current_process(), "DIZE_REALM")) & 0xFF;
  bool failed = false;
  if (!ipResolver && agent) ipResolver = sys::make<ipResolverTable>(agent, this);
  smf_NamedIndex_t name;
  if (!ipResolver) {
    failed = true;
  } else {
    ipResolver->fresh();
    ipResolver->vRouterName = smf_NamedIndex_t(vr);
    ipResolver->setPresent(ipResolverBaseTable::f_vRouterName);
    // The row goes out with the number and is expected back with the name in the same field. A
    // reply that still holds no name counts as a failure, even if modify reported SMF_OK.
    if (ipResolver->modify(0xFF00) != SMF_OK || !ipResolver->vRouterName.named())
      failed = true;
    else
      name = ipResolver->vRouterName;
  }
  if (!failed) {
    makeTable(*this, systemPing, false);
    makeTable(*this, systemWebPing, false);
    for (em_Table* t : {static_cast<em_Table*>(systemPing), static_cast<em_Table*>(systemWebPing)})
      if (!t) failed = true;
    if (!failed) {
      // The name must be in the row before registerRows, which is why makeTable was told not to
      // register. Neither table is registered unless both were created.
      systemPing->vrouter = name;
      systemPing->setPresent(systemPingBaseTable::f_vrouter);
      systemPing->registerRows();
      systemWebPing->vrouter = name;
      systemWebPing->setPresent(systemWebPingBaseTable::f_vrouter);
      systemWebPing->registerRows();
    }
  }
  // At most one retry is outstanding. The flag is not cleared in this method, so whoever receives
  // the signal must clear it before calling again, or a second failure arms no new timer.
  if (!failed || sysPingRetryArmed_) return;
  // Asked again once the time-out service returns the signal.
  if (ose::SIGNAL* retry = nalloc(vipr::kSysPingRetrySize, vipr::kSysPingRetry)) {
    ose::wire::put32(retry, 4, 0);
    ose::wire::put32(retry, 8, 0);
    ose::request_tmo(vipr::kSysPingRetryMs, &retry);
    // The time-out service clears the pointer when it takes the signal, so null means the timer is
    // running. If the signal was not taken it is freed and the flag stays false, which leaves a
    // later call free to try again.
    sysPingRetryArmed_ = retry == nullptr;
    if (retry) ose::free_buf(&retry);
  }
}

void Vipr::vipr_registerPolicy() {
  // The policy service, the HAL process and the replayed IP tables can become available in
  // different orders. Callers may therefore call this early: it returns without effect until
  // halPid and the tables are there, and after the work has been done once it returns at once
  // while policyTablesRegistered stays set.
  if (policyTablesRegistered || !halPid || !vipr_ipTablesReady) return;
  // The ACL tables, and the stored lists, rules and bindings replayed in that order.
  vipr_registerAclTables();
  for (ViprDnlink* d = firstIf(); d; d = nextIf(d)) {
    // Interfaces that are already up, and those stacked on a VSA, are passed over; the rest have
    // their policies added to the HAL now.
    if (d->lif_state == LS_UP || d->lowerType() == LT_VSA) continue;
    char* name = allocIfName(d->lif_remIfIndex());
    LOGEVT(6, "vdl %s not up, readding IF address to Hal", name ? name : "?");
    sys::free(name);
    d->vdl_addPoliciesToHal();
  }
  policyTablesRegistered = true;
}

// ---- state and statistics ----------------------------------------------------------------

LayerState Vipr::l_selfTest() {
  if (!vipr_ipTablesReady) {
    LOGEVT(7, "%s State Uninitialized: IP not inited", ifName);
    return LS_UNINIT;
  }
  return Layer::l_selfTest();
}

int Vipr::l_getIfStats(if_statTable& row) {
  // The base class fills the row first, so the type and connector values set below replace
  // whatever it wrote there.
  int r = Layer::l_getIfStats(row);
  row.type = 126;  // IANA "ip"
  row.connPresent = 2;
  row.setPresent(if_statBaseTable::f_type);
  row.setPresent(if_statBaseTable::f_connPresent);
  return r;
}

// Checks the whole row before applying any of it, so a bad TTL or an unanswered question leaves
// the router unchanged. Fields that are not present keep their current values.
smf_err Vipr::vipr_setIpCfg(ipCfgTable& row) {
  if (row.isPresent(ipCfgBaseTable::f_ttl)) {
    if (!vipr_valTtl(row.ttl).ok()) {
      row.setError(ipCfgBaseTable::f_ttl);
      return SMF_ERROR;
    }
  }
  if (row.isPresent(ipCfgBaseTable::f_forwarding)) {
    const bool mixed = vipr_numEthMgmtIntf() > 0 && vipr_numEthNpIntf() > 0;
    // Turning forwarding on with both management and NP Ethernet interfaces present needs a
    // confirmation. SMF_QUESTION is returned until it is given. Rows replayed at start-up are not
    // asked about, because the tables are not ready yet.
    if (vipr_ipTablesReady && row.forwarding && mixed && !row.confirm(1)) return SMF_QUESTION;
  }
  // Nothing changes before every field has passed.
  if (row.isPresent(ipCfgBaseTable::f_ttl)) ttl = row.ttl;
  if (row.isPresent(ipCfgBaseTable::f_forwarding)) {
    vipr_forwardingCfg = row.forwarding;
    // The purge comes after the new configured value is in place. The running value,
    // vipr_forwarding, is not written in this method.
    vipr_gatedPurge();
  } else {
    // The current setting is filled in so that the row is complete when it is stored back.
    row.forwarding = vipr_forwardingCfg;
    row.setPresent(ipCfgBaseTable::f_forwarding);
  }
  if (row.isPresent(ipCfgBaseTable::f_tcpEchoResponderAdminState)) tcpEchoAdmin = row.tcpEchoResponderAdminState;
  if (row.isPresent(ipCfgBaseTable::f_tcpEchoResponderReceivePort)) tcpEchoPort = row.tcpEchoResponderReceivePort;
  if (row.isPresent(ipCfgBaseTable::f_udpEchoResponderAdminState)) udpEchoAdmin = row.udpEchoResponderAdminState;
  if (row.isPresent(ipCfgBaseTable::f_udpEchoResponderReceivePort)) udpEchoPort = row.udpEchoResponderReceivePort;
  // Each responder is updated once, after both its state and its port have been taken over, so a
  // row that changes both does not restart it with a mix of old and new values.
  if (row.isPresent(ipCfgBaseTable::f_tcpEchoResponderAdminState) ||
      row.isPresent(ipCfgBaseTable::f_tcpEchoResponderReceivePort))
    vipr_EchoResponder_ConfigUpdate(*this, vipr::echo::kTcp, "Config-Change");
  if (row.isPresent(ipCfgBaseTable::f_udpEchoResponderAdminState) ||
      row.isPresent(ipCfgBaseTable::f_udpEchoResponderReceivePort))
    vipr_EchoResponder_ConfigUpdate(*this, vipr::echo::kUdp, "Config-Change");
  // While the stored configuration replays, the completed row is stored back.
  if (!vipr_ipTablesReady) row.modify(0xFF00);
  return SMF_OK;
}

smf_err Vipr::vipr_getIpStatus(ipStatusTable& row) {
  row.ipIfIndex = static_cast<int>(ifIndex);
  // This is the running value, which can differ from the configured one that vipr_setIpCfg writes.
  row.forwarding = vipr_forwarding;
  row.setPresent(ipStatusBaseTable::f_ipIfIndex);
  row.setPresent(ipStatusBaseTable::f_forwarding);
  vipr_EchoResponder_GetOper(row);
  return SMF_OK;
}

bool Vipr::vipr_goodStatsReply(ose::SIGNAL* reply) {
  // The length is tested first, so the status byte of a short reply is never read. A short reply
  // and a non-zero status raise the same event, and the callers then leave their counters as they
  // were.
  if (ose::sigsize(&reply) >= kStatsReplySize && get8(reply, vipr::kHalRspStatus) == 0) return true;
  vipr_raise(logLevel, vipr_evt_bad_hal_ipstats, ifName);
  return false;
}

smf_err Vipr::vipr_updateIpStats(ose::SIGNAL* reply) {
  if (!vipr_goodStatsReply(reply)) return SMF_NO_SUCH_ROW;
  // The totals restart from the software counters on every reply, so the hardware's share is not
  // added twice. With 10 receives in software and 5 at +40 as the only non-zero word, the receive
  // total is 15, and the same reply again gives 15, not 20.
  for (uint32_t i = 0; i < vipr::IPC_COUNT; ++i) totCtrs[i] = swCtrs[i];
  for (const StatWord& w : kStatWords) {
    const uint64_t v = statValue(reply, w);
    for (uint32_t c : w.adds)
      if (c != kNone) totCtrs[c] += v;
  }
  vipr_setIpCtrs();
  return SMF_OK;
}

smf_err Vipr::vipr_updateIpDosAttackStats(ose::SIGNAL* reply) {
  if (!vipr_goodStatsReply(reply)) return SMF_NO_SUCH_ROW;
  // DoS counters have no software share, so each is overwritten with the reply's value. This works
  // because no two entries of kStatWords name the same counter.
  for (const StatWord& w : kStatWords)
    if (w.dos != kNone) dosCtrs[w.dos] = statValue(reply, w);
  vipr_setIpDosAttackCtrs();
  return SMF_OK;
}

void Vipr::vipr_setIpCtrs() {
  if (!ipCtrs) return;
  ipCtrsTable& t = *ipCtrs;
  // The entries must follow the order of the IPC_ indexes; the assertion below checks only how
  // many there are. The null entry keeps the place of IPC_FRAG_CREATES, whose field is narrower
  // and is set separately.
  unsigned long long* fields[] = {&t.inReceives,  &t.inHdrErrors,  &t.inAddrErrors, &t.forwDatagrams,
                                  &t.unknownProts, &t.inDiscards,  &t.inDelivers,   &t.optionsSet,
                                  &t.outRequests,  &t.outDiscards, &t.outNoRoutes,  &t.reasmTimeout,
                                  &t.reasmReqds,   &t.reasmOKs,    &t.reasmFails,   &t.fragOKs,
                                  &t.fragFails,    nullptr,        &t.arpTotalQue,  &t.arpTotalQueOverflow};
  static_assert(sizeof fields / sizeof fields[0] == vipr::IPC_COUNT);
  for (uint32_t i = 0; i < vipr::IPC_COUNT; ++i)
    if (fields[i]) *fields[i] = totCtrs[i];
  // The field keeps the low 32 bits of the total, so it wraps: a total of 4294967301 shows as 5.
  t.fragCreates = static_cast<unsigned int>(totCtrs[vipr::IPC_FRAG_CREATES]);
  t.routingDiscards = 0;
  // Marks every field numbered from f_inReceives to f_optionsSet, which relies on those numbers
  // being consecutive.
  for (unsigned f = ipCtrsBaseTable::f_inReceives; f <= ipCtrsBaseTable::f_optionsSet; ++f) t.setPresent(f);
  vipr_EchoResponder_GetStats(t);
}

void Vipr::vipr_setIpDosAttackCtrs() {
  if (!ipDosAttackCtrs) return;
  ipDosAttackCtrsTable& t = *ipDosAttackCtrs;
  unsigned long long* fields[] = {&t.badHdrChecksum,        &t.martianAddrs,     &t.droppedFrags,
                                  &t.completedPktsBad,      &t.completedPktsDropped, &t.incompletePktsTimeout,
                                  &t.fragLenBelowIphl,      &t.fragLenExceedsIphl,   &t.tinyFrag,
                                  &t.pingOfDeath,           &t.fragNoMemory};
  static_assert(sizeof fields / sizeof fields[0] == vipr::IPD_COUNT);
  for (uint32_t i = 0; i < vipr::IPD_COUNT; ++i) {
    *fields[i] = dosCtrs[i];
    // The counter index doubles as the table's field number, so the IPD_ indexes, the array above
    // and the table's fields must all keep the same order. Index 0, for example, is badHdrChecksum
    // in all three.
    t.setPresent(i);
  }
}
