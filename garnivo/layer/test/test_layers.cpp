#include "test_layers.h"

#include <optional>

#include "embmgt/em_lib.h"
#include "layer/if_tables.h"
#include "loadmod/dize.h"
#include "ose/wire.h"
#include "utils/sysmem.h"

namespace {
const LayerType ipUp[] = {LT_SOCK, LT_IPSEC, 0};
const LayerType ipDn[] = {LT_VSA, LT_IP, LT_VLAN, LT_LAG, LT_ETH, LT_ETHMGMT, LT_LOOPBACK, 0};
const LayerType vlanUp[] = {LT_IP, 0};
const LayerType vlanDn[] = {LT_ETH, LT_ETHMGMT, LT_LAG, 0};

void layer_entry(LayerDescr* d, uint16_t fixedUplink, uint32_t options = 0) {
  int instance = 0, slot = 0;
  uint8_t subscriber = 0, realm = 0;
  if (!Layer::l_getEnv(instance, subscriber, realm, slot)) {
    ose::stop(ose::current_process());
    return;
  }
  TestLayer* l = sys::make<TestLayer>(d, realm, subscriber, realm);
  if (!l) return;
  if (fixedUplink) l->uplinks[fixedUplink] = sys::make<LayerIf>(*l, LIF_UPLINK, fixedUplink);
  l->tables.holdReplays = options & kHoldReplays;
  l->useHal = options & kUseHal;
  l->useEvtMgr = l->useVsrp = options & kUseServices;
  l->linkUp = options & kPort;
  l->tables.keep = options & kKeepPairs;
  struct Owner {
    TestLayer* l;
    ~Owner() { sys::destroy(l); }
  } owner{l};
  // The interface and stack tables, served through an agent of the process;
  // they go before the agent, and both before the layer.
  struct Tables {
    em_Lib* lib = nullptr;
    IfTables* tables = nullptr;
    ~Tables() {
      sys::destroy(tables);
      if (lib) em_Cleanup(lib);
    }
  } tables;
  if (options & kOwnTables) l->mgt = nullptr;  // the layer makes its own
  if (options & kWithTables) {
    tables.lib = em_InitWithEzns(l->dispatcher, l->ezns, uint32_t{l->vSwitch} << 8 | l->vRouter, nullptr);
    tables.tables = sys::make<IfTables>(tables.lib, *l);
  }
  l->l_main();
}

void ip_main(int, char**) { layer_entry(&testIpDescr(), 0); }
void vlan_main(int, char**) { layer_entry(&testVlanDescr(), 1); }
void tables_ip_main(int, char**) { layer_entry(&testIpDescr(), 0, kWithTables); }
void tables_vlan_main(int, char**) { layer_entry(&testVlanDescr(), 1, kWithTables); }
int port_main(int, char**) {
  layer_entry(&testVlanDescr(), 1, kPort);
  return 0;
}
int halport_main(int, char**) {
  layer_entry(&testVlanDescr(), 1, kPort | kUseHal | kHoldReplays);
  return 0;
}
int ownip_main(int, char**) {
  layer_entry(&testIpDescr(), 0, kOwnTables);
  return 0;
}
int heldip_main(int, char**) {
  layer_entry(&testIpDescr(), 0, kHoldReplays);
  return 0;
}
int keepip_main(int, char**) {
  layer_entry(&testIpDescr(), 0, kKeepPairs);
  return 0;
}
int svcip_main(int, char**) {
  layer_entry(&testIpDescr(), 0, kUseServices);
  return 0;
}
// Stand-ins live as long as the program, as descriptors do.
std::optional<LayerDescr> ipStandIn, vlanStandIn;
}  // namespace

void test_layer_types() {
  // Once, after static initialisation, when every real descriptor linked in
  // has registered; both together, so that each finds the other as its peer.
  static const bool made = [] {
    if (!LayerDescr::ld_find(LT_IP))
      ipStandIn.emplace(LT_IP, "ip", 2, false, false, true, ipUp, ipDn, ip_main, "upper layer of the tests");
    if (!LayerDescr::ld_find(LT_VLAN))
      vlanStandIn.emplace(LT_VLAN, "vlan", 2, true, false, true, vlanUp, vlanDn, vlan_main, "lower layer of the tests");
    return true;
  }();
  (void)made;
}

LayerDescr& testIpDescr() {
  test_layer_types();
  return *LayerDescr::ld_find(LT_IP);
}
LayerDescr& testVlanDescr() {
  test_layer_types();
  return *LayerDescr::ld_find(LT_VLAN);
}

int upper_main(int argc, char** argv) {
  ip_main(argc, argv);
  return 0;
}
int lower_main(int argc, char** argv) {
  vlan_main(argc, argv);
  return 0;
}

int tables_upper_main(int, char**) {
  tables_ip_main(0, nullptr);
  return 0;
}
int tables_lower_main(int, char**) {
  tables_vlan_main(0, nullptr);
  return 0;
}

extern const PocDef __tables_upper_main__pocdef__ = {
    "tupper", "1.0", 0, tables_upper_main, 8192, 20, 0, 0, __lmpoc_buffer_sizes, 0x10000, 0, "ip.%r"};
extern const PocDef __tables_lower_main__pocdef__ = {
    "tlower", "1.0", 0, tables_lower_main, 8192, 20, 0, 0, __lmpoc_buffer_sizes, 0x10000, 0, "vlan.%r"};
extern const PocDef __upper_main__pocdef__ = {
    "upper", "1.0", 0, upper_main, 8192, 20, 0, 0, __lmpoc_buffer_sizes, 0x10000, 0, "ip.%r"};
extern const PocDef __lower_main__pocdef__ = {
    "lower", "1.0", 0, lower_main, 8192, 20, 0, 0, __lmpoc_buffer_sizes, 0x10000, 0, "vlan.%r"};
extern const PocDef __port_main__pocdef__ = {
    "port", "1.0", 0, port_main, 8192, 20, 0, 0, __lmpoc_buffer_sizes, 0x10000, 0, "vlan.%r"};
extern const PocDef __halport_main__pocdef__ = {
    "halport", "1.0", 0, halport_main, 8192, 20, 0, 0, __lmpoc_buffer_sizes, 0x10000, 0, "vlan.%r"};
extern const PocDef __ownip_main__pocdef__ = {
    "ownip", "1.0", 0, ownip_main, 8192, 20, 0, 0, __lmpoc_buffer_sizes, 0x10000, 0, "ip.%r"};
extern const PocDef __heldip_main__pocdef__ = {
    "heldip", "1.0", 0, heldip_main, 8192, 20, 0, 0, __lmpoc_buffer_sizes, 0x10000, 0, "ip.%r"};
extern const PocDef __keepip_main__pocdef__ = {
    "keepip", "1.0", 0, keepip_main, 8192, 20, 0, 0, __lmpoc_buffer_sizes, 0x80000, 0, "ip.%r"};
extern const PocDef __svcip_main__pocdef__ = {
    "svcip", "1.0", 0, svcip_main, 8192, 20, 0, 0, __lmpoc_buffer_sizes, 0x10000, 0, "ip.%r"};
// Layers whose processes do not have the names their indexes call for.
extern const PocDef __oddip_main__pocdef__ = {
    "oddip", "1.0", 0, upper_main, 8192, 20, 0, 0, __lmpoc_buffer_sizes, 0x10000, 0, "router.%r"};
extern const PocDef __oddvlan_main__pocdef__ = {
    "oddvlan", "1.0", 0, lower_main, 8192, 20, 0, 0, __lmpoc_buffer_sizes, 0x10000, 0, "bridge.%r"};

void test_stack_cb(LayerIf*, uint32_t result, void* cookie) {
  static_cast<TestRequest*>(cookie)->answers.push_back(result);
}

TestLayer::TestLayer(LayerDescr* d, uint16_t instance, uint8_t vSwitch_, uint8_t vRouter_)
    : Layer(d, instance, vSwitch_, vRouter_) {
  mgt = &tables;
  tables.layer = this;
  // The lower layer runs a periodic handler, the upper one none.
  if (d->type == LT_VLAN) l_recvTmo = 1000;
}

TestLayer::~TestLayer() {
  // The interfaces go before the tables they report to.
  l_removeDownlinks();
  for (auto& [id, lif] : uplinks) sys::destroy(lif);
  uplinks.clear();
  mgt = nullptr;
}

LayerState TestLayer::l_selfTest() {
  LayerState s = Layer::l_selfTest();
  return s == LS_DOWN && linkUp && adminEnabled && realmUp ? LS_UP : s;
}

std::map<LayerIfIndex, std::set<LayerIfIndex>>& TestTables::store() {
  static std::map<LayerIfIndex, std::set<LayerIfIndex>> pairs;
  return pairs;
}

bool TestTables::saveIfStack(LayerIfIndex higher, LayerIfIndex lower, bool clear) {
  if (record) saved.push_back({higher, lower, !clear});
  if (!keep) return true;
  if (clear)
    store()[higher].erase(lower);
  else
    store()[higher].insert(lower);
  return true;
}

void TestTables::replay(LayerIfIndex owner, LayerMgtTable t, ose::SIGNAL* done) {
  if (keep && layer && t == LMT_IF_STACK_CFG) {
    // Each stored pair comes back as a replayed row of the stack table.
    static TestRequest replayedRow{.replayed = true};
    auto it = store().find(owner);
    std::vector<LayerIfIndex> lowers;
    if (it != store().end()) lowers.assign(it->second.begin(), it->second.end());
    if (lii_ifId(owner) == 0 && !lowers.empty()) {
      for (LayerIfIndex lower : lowers) pendingRows.emplace_back(owner, lower);
      pendingDone = done;
      ose::SIGNAL* more = ose::alloc(4, kReplayMore);
      ose::send(&more, ose::current_process());
      return;
    }
    for (LayerIfIndex lower : lowers) {
      LayerIfIndex higher = owner;
      layer->l_stack(higher, lower, false, false, nullptr, &replayedRow);
    }
  }
  if (holdReplays && done)
    held.push_back(done);
  else
    LayerMgtHooks::replay(owner, t, done);
}

void TestTables::replayMore() {
  static TestRequest replayedRow{.replayed = true};
  size_t n = pendingRows.size() < 100 ? pendingRows.size() : 100;
  std::vector<std::pair<LayerIfIndex, LayerIfIndex>> rows(pendingRows.begin(), pendingRows.begin() + n);
  pendingRows.erase(pendingRows.begin(), pendingRows.begin() + n);
  for (auto [higher, lower] : rows) layer->l_stack(higher, lower, false, false, nullptr, &replayedRow);
}

void TestTables::release() {
  for (ose::SIGNAL* s : held) ose::send(&s, ose::current_process());
  held.clear();
}

TestTables::~TestTables() {
  for (ose::SIGNAL* s : held) ose::free_buf(&s);
  if (pendingDone) ose::free_buf(&pendingDone);
}

namespace {
// A downlink whose own configuration handler removes it.
class SelfRemovingIf : public LayerIf {
 public:
  using LayerIf::LayerIf;
  int lif_setIfCfg(int mode, int linkTrap, int promisc, const char* alias, int evtFilt, int pktTrace, bool save,
                   int mtu) override {
    if (evtFilt != 0) return LayerIf::lif_setIfCfg(mode, linkTrap, promisc, alias, evtFilt, pktTrace, save, mtu);
    lif_layer.l_rmIf(lif_id);  // this object is gone
    return 0;
  }
};
}  // namespace

LayerIf* TestLayer::l_newIf(LayerIfId id) {
  if (selfRemoving) return sys::make<SelfRemovingIf>(*this, lifid_dir(id), lifid_num(id));
  return sys::make<LayerIf>(*this, lifid_dir(id), lifid_num(id));
}

int TestLayer::l_rxPdu(PduSig* sig) {
  if (ose::sig_no(sig) != lcm::kPdu) return 0;
  ++pdus;
  return Layer::l_rxPdu(sig);
}

int TestLayer::l_rxDnlinkPdu(LayerIf* from, PduSig* p) {
  if (tables.record) passedUp.push_back(p);
  return Layer::l_rxDnlinkPdu(from, p);
}

int TestLayer::l_rxUplinkPdu(LayerIf* from, PduSig* p) {
  if (tables.record) passedDown.push_back(p);
  return Layer::l_rxUplinkPdu(from, p);
}

int TestLayer::l_rxSig(ose::SIGNAL* sig) {
  if (ose::sig_no(sig) == kReplayMore) {
    tables.replayMore();
    if (!tables.pendingRows.empty()) {
      ose::send(&sig, ose::current_process());
      return 1;
    }
    ose::free_buf(&sig);
    if (tables.pendingDone) ose::send(&tables.pendingDone, ose::current_process());
    return 1;
  }
  if (ose::sig_no(sig) != kJob) return Layer::l_rxSig(sig);
  (*static_cast<const Job*>(ose::wire::getptr(sig, 4)))(*this);
  ose::set_sig_no(sig, kJobDone);
  ose::send(&sig, ose::sender(&sig));
  return 1;
}

bool run_in(ose::PROCESS pid, const Job& job) {
  ose::SIGNAL* s = ose::alloc(8, kJob);
  ose::wire::putptr(s, 4, &job);
  ose::send(&s, pid);
  static const ose::SIGSELECT sel[] = {1, kJobDone};
  ose::SIGNAL* r = ose::receive_w_tmo(60000, sel);
  if (!r) return false;
  ose::free_buf(&r);
  return true;
}
