// The VLAN process: its layer descriptors, the VlanMod that owns the VLANs by
// id and by name, and the routing of every signal to the VLAN it concerns.
#include <cstdio>
#include <cstring>

#include "ose/wire.h"
#include "utils/dispatch.h"
#include "utils/platform.h"
#include "utils/strutil.h"
#include "utils/sysmem.h"
#include "vlan_private.h"

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::put16;
using ose::wire::put32;

namespace {

const LayerType vlanAllowedUplinks[] = {LT_IP, 0};
const LayerType vlanAllowedDnlinks[] = {LT_ETH, LT_ETHMGMT, LT_LAG, 0};
const char vlanInfo[] =
    "The Virtual LAN (VLAN) layer supports bridging protocols and layer 2 forwarding. The fixed VLAN uplink can be "
    "connected to a VIPR downlink. VLAN downlinks can be created and connected to datalinks such as Ethernets.";

void vlanLayerMain(int argc, char** argv) { vlanMod_main(argc, argv); }

constexpr uint32_t kSimulatedBoard = 3;

// The module-wide state of this library.
const char kTag = 0;
struct ModuleState {
  std::atomic<uint32_t> interfaces{0};
  bool descriptorsAnnounced = false;
};
ModuleState* moduleState() {
  ModuleContext* ctx = dize_ctx();
  if (!ctx) return nullptr;
  std::shared_ptr<void>& slot = ctx->libraries[&kTag];
  if (!slot) slot = std::make_shared<ModuleState>();
  return static_cast<ModuleState*>(slot.get());
}

}  // namespace

class VlanDescr : public LayerDescr {
 public:
  VlanDescr()
      : LayerDescr(LT_VLAN, "vlan", 2, true, false, true, vlanAllowedUplinks, vlanAllowedDnlinks, vlanLayerMain,
                   vlanInfo) {
    LOGEVT(7, "VLAN Layer Descriptor created");
  }
};
class VlanModDescr : public LayerDescr {
 public:
  VlanModDescr()
      : LayerDescr(LT_VLANMOD, "vlanMod", 2, true, false, true, vlanAllowedUplinks, vlanAllowedDnlinks, vlanLayerMain,
                   vlanInfo) {
    LOGEVT(7, "VLAN Layer Descriptor created");
  }
};
VlanDescr glbVlanDescr;
VlanModDescr glbVlanModDescr;
LayerDescr* vlanDescr() { return &glbVlanDescr; }

namespace vlan {
uint32_t interfaceCount() {
  ModuleState* m = moduleState();
  return m ? m->interfaces.load() : 0;
}
bool interfaceRoom() { return interfaceCount() < kMaxVlanIfs; }
namespace detail {
void countInterface(int delta) {
  if (ModuleState* m = moduleState()) m->interfaces += static_cast<uint32_t>(delta);
}

int logevt(int pri, bool trace, int32_t level, const char* fmt, va_list args) {
  if (pri == 8 ? !trace : pri > level) return 0;
  char text[200];
  sys::vsnprintf(text, sizeof text, fmt, args);
  if (pri == 6)
    genevent(&vlan_evt_info_msg, text);
  else if (pri == 7)
    genevent(&vlan_evt_debug_msg, text);
  else if (pri == 8)
    genevent(&vlan_evt_trace_msg, text);
  return 1;
}

bool fromHal(const Layer& l, ose::SIGNAL* sig) {
  ose::PROCESS from = ose::sender(&sig);
  return from == ose::current_process() || (l.halPid && from == l.halPid);
}
}  // namespace detail
}  // namespace vlan

int vlanMod_run(VlanMod* (*make)(unsigned char subscriber, unsigned char realm)) {
  int instance = 0, slot = 0;
  uint8_t subscriber = 0, realm = 0;
  if (!Layer::l_getEnv(instance, subscriber, realm, slot)) {
    ose::stop(ose::current_process());
    return 0;
  }
  VlanMod* m = make(subscriber, realm);
  if (!m) return 0;
  // A killed process unwinds: the VLANs go with their module.
  struct Owner {
    VlanMod* m;
    ~Owner() { sys::destroy(m); }
  } owner{m};
  m->l_main();
  return 0;
}

int vlanMod_main(int, char**) {
  return vlanMod_run([](unsigned char subscriber, unsigned char realm) -> VlanMod* {
    return sys::make<VlanMod>(subscriber, realm, vlanParts());
  });
}

int vlanMod_lcmLinkStateHandler(ose::SIGNAL* sig, unsigned int cookie) {
  auto* m = reinterpret_cast<VlanMod*>(static_cast<uintptr_t>(cookie));
  return m->l_rxCtl(sig) == 0 ? 1 : 0;
}

namespace {
uint8_t linkStateHandler(ose::SIGNAL* sig, uint32_t cookie) {
  return static_cast<uint8_t>(vlanMod_lcmLinkStateHandler(sig, cookie));
}
}  // namespace

// Until the VLAN ids are replayed, connect requests wait; packets come last.
const ose::SIGSELECT VlanMod::kNormalSel[] = {static_cast<ose::SIGSELECT>(-1), lcm::kConnRqst};
const ose::SIGSELECT VlanMod::kPrioritySel[] = {static_cast<ose::SIGSELECT>(-2), lcm::kPdu, lcm::kConnRqst};

bool VlanMod::VlanLess::operator()(const char* a, const char* b) const {
  if (!a || !b) return !a && b;
  return std::strcmp(a, b) < 0;
}

// ---- construction ------------------------------------------------------------------------

VlanMod::VlanMod(unsigned char subscriber, unsigned char realm, const VlanParts& parts)
    : Layer(&glbVlanModDescr, realm, subscriber, realm),
      stp(parts.stp),
      makeMgt_(parts.makeMgt),
      destroyMgt_(parts.destroyMgt) {
  l_setRecvSel(kPrioritySel, kNormalSel);
  // The descriptors are built before any kernel runs: their event goes with
  // the module's first VLAN process.
  if (ModuleState* st = moduleState(); st && !st->descriptorsAnnounced) {
    st->descriptorsAnnounced = true;
    genevent(&vlan_evt_descr_create);
    genevent(&vlan_evt_descr_create);
  }
  unsigned agentPid = 0;
  if (halapi_test_fake()) {
    if (halapi_init(&agentPid) == 0 && agentPid) {
      halPid = agentPid;
      l_initHal();
    } else {
      halInited = true;
    }
  } else {
    PlatInfo* info = platGetInfo();
    if (info && platGetPlatType(info) == kSimulatedBoard) {
      if (halapi_init(&agentPid) == 0 && agentPid)
        huntHal_ = true;
      else
        halInited = true;
    } else {
      huntHal_ = true;
    }
  }
  useHal = huntHal_;
  LOGEVT(6, "%s created", ifName);
}

VlanMod::~VlanMod() {
  LOGEVT(7, "%s deleting", ifName);
  for (auto& [id, v] : byId) v->l_updateState(LS_DOWN);
  VlanMap<uint16_t> taken;
  taken.swap(byId);
  byName.clear();
  for (auto& [id, v] : taken) sys::destroy(v);
  if (vmgt) vmgt->modDeRegMgt(*this);
  if (vmgt && destroyMgt_) destroyMgt_(vmgt);
  vmgt = nullptr;
  if (linkStateReg_) dispatch_Deregister(dispatcher, linkStateReg_);
}

int VlanMod::LOGEVT(int pri, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = vlan::detail::logevt(pri, pktTrace, logLevel, fmt, ap);
  va_end(ap);
  return r;
}

// ---- management start-up -----------------------------------------------------------------

void VlanMod::l_initMgt() {
  static const dispatch_map_s rows[] = {{lcm::kLinkState, linkStateHandler}};
  if (dispatch_Register(dispatcher, rows, 1, &linkStateReg_,
                        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this))) != DISPATCH_OK) {
    ose::stop(ose::current_process());
    return;
  }
  Layer::l_initMgt();  // the agent, shared by the VLANs, and the layer's own rows
  // Made once the module object is whole: a process killed while it is being
  // built leaves nothing behind.
  if (makeMgt_ && !vmgt) vmgt = makeMgt_(*this);
  if (!vmgt) {
    replayEnded();
    return;
  }
  vlanIdTableIndex = vmgt->modInitMgt(*this);
  VLAN_EVT(logLevel, vlan_evt_smf_vlan_id_reg);
  if (!vlanIdTableIndex) {
    replayEnded();
    return;
  }
  ose::SIGNAL* done = lcm::make_smfInited(ifIndex, vlanIdTableIndex);
  if (!done) {
    VLAN_EVT(logLevel, vlan_evt_no_resource);
    return;
  }
  if (!vmgt->modReplay(*this, done)) {
    ose::free_buf(&done);
    replayEnded();
  }
}

void VlanMod::replayEnded() {
  l_restoreRecvSel();
  vlanCfgReplayed = 1;
  vlan_callInitMgt(nullptr);
  if (vmgt) vmgt->modReplayed(*this);
}

int VlanMod::l_smfInited(LCM_smfInited* m) {
  LayerIfIndex own = get32(m, lcm::smfInited::kOwn);
  if (own == ifIndex && vlanIdTableIndex && get32(m, lcm::smfInited::kTable) == vlanIdTableIndex) {
    if (!vlanCfgReplayed) replayEnded();
    return 0;
  }
  if (Vlan* v = find_vlan(own)) return v->l_smfInited(m);
  return Layer::l_smfInited(m);
}

void VlanMod::vlan_callInitMgt(Vlan* vlan) {
  if (vlan) {
    vlan->l_initMgt();
    return;
  }
  // A VLAN's start may not create or remove VLANs, so the walk is safe.
  for (auto& [id, v] : byId) v->l_initMgt();
}

// ---- the HAL agent ---------------------------------------------------------------------

void VlanMod::l_initHal() {
  halInited = true;
  for (auto& [id, v] : byId) {
    v->halPid = halPid;
    v->halInited = true;
    v->l_updateState(v->l_selfTest());
  }
}

// ---- creation and removal ----------------------------------------------------------------

smf_err VlanMod::vlan_create(const smf_NamedIndex_t& name, unsigned short vlanId, uint32_t* message) {
  if (byId.count(vlanId)) {
    if (message) *message = vlan::kMsgIdInUse;
    return SMF_ERROR;
  }
  if (byId.size() >= vlan::kMaxVlans) {
    if (message) *message = vlan::kMsgTooMany;
    return SMF_ERROR;
  }
  const char* key = name.name() ? name.name() : "";
  if (byName.count(key)) {
    // Two VLANs under one name could not be told apart by their rows.
    if (message) *message = vlan::kMsgNameInUse;
    return SMF_ERROR;
  }
  Vlan* v = sys::make<Vlan>(name, vlanId, vSwitch, vRouter, *this, dispatcher, ezns);
  if (!v) return SMF_NO_MEMORY;
  // A VLAN runs in this process's loop: the layer manager this process found hears its states.
  v->layerMgrPid = layerMgrPid;
  try {
    byName[v->name()] = v;
    try {
      byId[vlanId] = v;
    } catch (...) {
      byName.erase(v->name());
      throw;
    }
  } catch (const std::bad_alloc&) {
    sys::destroy(v);
    return SMF_NO_MEMORY;
  }
  if (vlanCfgReplayed) vlan_callInitMgt(v);
  return SMF_OK;
}

smf_err VlanMod::vlan_markForRm(const char* name, uint32_t* message) {
  Vlan* v = get_vlan(name);
  if (!v) return SMF_OK;
  if (v->uplink && (v->uplink->lif_connState == LCS_CONNECTED || v->uplink->lif_connState == LCS_CONNECTING)) {
    if (message) *message = vlan::kMsgUsedByIp;
    return SMF_NOT_SUPPORTED;
  }
  v->markedForRm = 1;
  ose::SIGNAL* s = nalloc(vlan::kRmSize, vlan::kRemoveVlan);
  if (!s) {
    VLAN_EVT(logLevel, vlan_evt_no_resource);
    return SMF_OK;
  }
  put32(s, vlan::kRmOwner, ifIndex);
  put16(s, vlan::kRmVlanId, v->vlanId());
  put16(s, vlan::kRmVlanId + 2, 0);
  ose::send(&s, ose::current_process());
  return SMF_OK;
}

void VlanMod::vlan_remove(unsigned short vlanId) {
  auto it = byId.find(vlanId);
  if (it == byId.end() || !it->second->markedForRm) return;
  Vlan* v = it->second;
  // Its rows are found by its name while it removes them.
  v->vlan_removeCfg();
  byName.erase(v->name());
  sys::destroy(v);
  byId.erase(vlanId);
}

// ---- look-ups --------------------------------------------------------------------------------

Vlan* VlanMod::get_vlan(unsigned short vlanId) const {
  auto it = byId.find(vlanId);
  return it == byId.end() ? nullptr : it->second;
}

Vlan* VlanMod::get_vlan(const char* name) const {
  auto it = byName.find(name ? name : "");
  return it == byName.end() ? nullptr : it->second;
}

Vlan* VlanMod::get_nextVlan(unsigned short vlanId) const {
  auto it = byId.upper_bound(vlanId);
  return it == byId.end() ? nullptr : it->second;
}

Vlan* VlanMod::get_nextVlan(const char* name) const {
  auto it = byName.upper_bound(name);
  return it == byName.end() ? nullptr : it->second;
}

smf_err VlanMod::get_nextVlanAddr(const char* name, smf_Signal_t* request) {
  Vlan* v = get_nextVlan(name);
  if (!v) return SMF_NO_SUCH_ROW;
  return v->vlan_nextAddr(request);
}

// The VLANs' LayerIds are their ids: the by-id map is the index of both look-ups.
Vlan* VlanMod::find_vlan(LayerId id) const {
  if (lii_type(uint32_t{id} << 16) != LT_VLAN) return nullptr;
  Vlan* v = get_vlan(static_cast<unsigned short>(id & 0xFFF));
  return v && v->layerId == id ? v : nullptr;
}

Vlan* VlanMod::find_vlan(LayerIfIndex idx) const {
  Vlan* v = find_vlan(lii_layerId(idx));
  return v && v->ifIndex == idx ? v : nullptr;
}

// ---- realm state and shutdown ------------------------------------------------------------

void VlanMod::vlan_enable() {
  for (auto& [id, v] : byId) {
    v->realmUp = true;
    for (auto& [n, lif] : v->downlinks) lif->lif_updateState(LS_UP);
    v->l_updateState(v->l_selfTest());
  }
}

void VlanMod::vlan_disable() {
  for (auto& [id, v] : byId) {
    v->realmUp = false;
    for (auto& [n, lif] : v->downlinks) lif->lif_updateState(LS_DOWN);
    v->l_updateState(LS_DOWN);
  }
}

void VlanMod::vlan_shutdown() {
  for (auto& [id, v] : byId) v->v_shutdown();
}

// ---- signals ---------------------------------------------------------------------------------

int VlanMod::routeTo(Vlan* v, LCM_SIGNAL* sig) {
  if (v) return v->l_rxCtl(sig);
  ose::free_buf(&sig);
  return 0;
}

int VlanMod::routeByKey(LCM_SIGNAL* sig, LayerIfIndex key) { return routeTo(key ? find_vlan(key) : nullptr, sig); }

namespace {
// Whether the signal holds the field that ends at `end`; a short one is freed.
bool holds(ose::SIGNAL*& sig, size_t end) {
  if (ose::sigsize(&sig) >= end) return true;
  ose::free_buf(&sig);
  return false;
}
}  // namespace

int VlanMod::l_rxCtl(LCM_SIGNAL* sig) {
  ose::SIGSELECT no = ose::sig_no(sig);
  ose::PROCESS self = ose::current_process();
  switch (no) {
    case vlan::kRemoveVlan:
      if (holds(sig, vlan::kRmSize) && ose::sender(&sig) == self && get32(sig, vlan::kRmOwner) == ifIndex)
        vlan_remove(get16(sig, vlan::kRmVlanId));
      if (sig) ose::free_buf(&sig);
      return 0;
    case vlan::kLagGone:
      if (!holds(sig, vlan::kLagGoneSize)) return 0;
      return routeTo(find_vlan(lii_layerId(get32(sig, vlan::kLagGoneIf))), sig);
    case vlan::kAppShutdown: {
      if (!fromAppManager(sig)) {
        ose::free_buf(&sig);
        return 0;
      }
      LOGEVT(7, "received APP_MGR_SHUTDOWN");
      vlan_shutdown();
      ose::PROCESS to = ose::sender(&sig);
      if (ose::SIGNAL* ack = nalloc(vlan::kShutdownAckSize, vlan::kAppShutdownAck)) {
        std::memset(ose::bytes(ack) + 4, 0, vlan::kShutdownAckSize - 4);
        ose::send(&ack, to);
      }
      ose::free_buf(&sig);
      return 2;
    }
    default:
      break;
  }
  if (no > lcm::kPdu && no < lcm::kEnd) return rxLayerCtl(sig);
  if (no >= vlan::kBridgeTmoFirst && no <= vlan::kPortTmoLast) {
    if (!holds(sig, vlan::kTmoSize)) return 0;
    if (ose::sender(&sig) != self) {
      ose::free_buf(&sig);
      return 0;
    }
    LayerIfIndex key = get32(sig, vlan::kTmoKey);
    return routeByKey(sig, no >= vlan::kPortTmoFirst ? key & 0xFFFF0000 : key);
  }
  size_t keyAt = 0;
  switch (no) {
    case vlan::kHalVlanAddRsp:
    case vlan::kHalVlanRmRsp:
    case vlan::kHalAddIfRsp:
    case vlan::kHalRmIfRsp:
    case vlan::kHalSetIfRsp:
      keyAt = vlan::kRspHandle;
      break;
    case vlan::kHalQueryIfRsp:
      keyAt = vlan::kQueryIfVlan;
      break;
    case vlan::kHalUmacQueryRsp:
    case vlan::kHalMmacQueryRsp:
      keyAt = vlan::kAddrHandle;
      break;
    default:
      return 1;
  }
  // A reply is read only within its size, and only from the agent.
  if (!holds(sig, keyAt + 4)) return 0;
  if (!vlan::detail::fromHal(*this, sig)) {
    ose::free_buf(&sig);
    return 0;
  }
  return routeByKey(sig, get32(sig, keyAt));
}

int VlanMod::rxLayerCtl(LCM_SIGNAL* sig) {
  ose::SIGSELECT no = ose::sig_no(sig);
  if (!lcm::fits(sig, lcm::layoutSize(no))) return Layer::l_rxCtl(sig);  // dropped there
  if (no == lcm::kDetach && get32(sig, lcm::detach::kWho) > 3) {
    // A death notice of a process several VLANs use reaches each of them
    // once; only the kernel's notice of a process that has died counts.
    ose::PROCESS dead = ose::sender(&sig);
    ose::PROCESS_TYPE t = ose::get_ptype(dead);
    if (dead == ose::current_process() || (t != ose::OS_ZOOMBIE && t != ose::OS_ILLEGAL)) {
      ose::free_buf(&sig);
      return 0;
    }
    detachFanOut_ = true;
    for (auto& [id, v] : byId) {
      if (!v->attachments.count(dead)) continue;
      put32(sig, lcm::detach::kOwn, v->ifIndex);
      v->l_rxCtl(sig);
    }
    detachFanOut_ = false;
    ose::free_buf(&sig);
    return 0;
  }
  Vlan* v = find_vlan(lii_layerId(lcm::destination(sig)));
  if (v) return v->l_rxCtl(sig);
  if (no == lcm::kConnRqst && lii_layerId(lcm::destination(sig)) != layerId) {
    ose::PROCESS from = ose::sender(&sig);
    LayerIfIndex target = get32(sig, lcm::connRqst::kTarget);
    LayerIfIndex requester = get32(sig, lcm::connRqst::kRequester);
    ose::set_sig_no(sig, lcm::kConnResp);
    put32(sig, 4, 0);
    put32(sig, lcm::connResp::kRequester, requester);
    put32(sig, lcm::connResp::kResponder, target);
    put32(sig, lcm::connResp::kResult, LSTK_NO_PEER_DESCR);
    ose::set_sigsize(&sig, lcm::connResp::kSize);
    l_sendCtl(&sig, lcm::connResp::kSize, from);
    return 0;
  }
  if (no == lcm::kDisconnect && lii_layerId(lcm::destination(sig)) != layerId) {
    ose::free_buf(&sig);
    return 0;
  }
  return Layer::l_rxCtl(sig);
}

bool VlanMod::fromAppManager(ose::SIGNAL* sig) const {
  ose::PROCESS from = ose::sender(&sig), mgr = 0;
  return ose::hunt(vlan::kAppManagerName, 0, &mgr, nullptr) && mgr == from;
}

int VlanMod::l_rxPdu(PduSig* p) {
  if (ose::sig_no(p) != lcm::kPdu || ose::sigsize(&p) < lcm::pdu::kSource + 4) return 0;
  Vlan* v = find_vlan(lii_layerId(get32(p, lcm::kDest)));
  if (get16(p, lcm::pdu::kSource) == kHalLayerId) {
    if (l2Credits >= vlan::kCreditBatch && halapi_l2am_send_credit(vlan::kCreditBatch, halPid) == 0)
      l2Credits -= vlan::kCreditBatch;
    ++l2Credits;
  }
  return v ? v->l_rxPdu(p) : 0;
}

int VlanMod::l_rxSig(ose::SIGNAL* sig) {
  if (ose::sig_no(sig) != kSpaPreShutdown) return 0;
  // Only the application manager shuts the VLANs down.
  if (!fromAppManager(sig)) {
    ose::free_buf(&sig);
    return 1;
  }
  ose::PROCESS from = ose::sender(&sig);
  for (auto& [id, v] : byId) v->l_rxSpaPreShutdown(sig, from, false);
  ose::set_sig_no(sig, kSpaPreShutdownReply);
  ose::send(&sig, from);
  return 1;
}
