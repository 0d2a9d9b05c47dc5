// The test board's layer types and the processes of its module.
#include <optional>

#include "layer/layer_if.h"
#include "layer/lcm.h"
#include "loadmod/dize.h"
#include "ose/wire.h"
#include "testboard/board.h"
#include "utils/sysmem.h"

namespace tboard {

namespace {

// Jobs of the tests: +4 the job, answered with kJobDone.
constexpr ose::SIGSELECT kJob = 0x7A10, kJobDone = 0x7A11;

const LayerType ipUp[] = {LT_SOCK, LT_IPSEC, 0};
const LayerType ipDn[] = {LT_VSA, LT_IP, LT_VLAN, LT_LAG, LT_ETH, LT_ETHMGMT, LT_LOOPBACK, 0};
const LayerType vlanUp[] = {LT_IP, 0};
const LayerType vlanDn[] = {LT_ETH, LT_ETHMGMT, LT_LAG, 0};
const LayerType lagUp[] = {LT_VLAN, LT_IP, 0};
const LayerType lagDn[] = {LT_ETH, 0};

}  // namespace

void tbip_layer(int, char**);
void tbvlan_layer(int, char**);
void tblag_layer(int, char**);

namespace {

// A stand-in lives as long as the program, as descriptors do.
std::optional<LayerDescr> ipStandIn, vlanStandIn, lagStandIn;

void run_layer(LayerType type, uint16_t fixedUplink, bool link) {
  int instance = 0, slot = 0;
  uint8_t subscriber = 0, realm = 0;
  LayerDescr* d = layer_descr(type);
  if (!d || !Layer::l_getEnv(instance, subscriber, realm, slot)) {
    ose::stop(ose::current_process());
    return;
  }
  BoardLayer* l = sys::make<BoardLayer>(d, realm, subscriber, realm);
  if (!l) return;
  // A killed process unwinds: the layer goes with it.
  struct Owner {
    BoardLayer* l;
    ~Owner() { sys::destroy(l); }
  } owner{l};
  if (fixedUplink) l->uplinks[fixedUplink] = sys::make<LayerIf>(*l, LIF_UPLINK, fixedUplink);
  l->link = link;
  l->useHal = true;
  l->l_main();
}

}  // namespace

void tbip_layer(int, char**) { run_layer(LT_IP, 0, false); }
void tbvlan_layer(int, char**) { run_layer(LT_VLAN, 1, true); }
void tblag_layer(int, char**) { run_layer(LT_LAG, 1, false); }

const char* const kTestClasses[] = {"tbip", "tbvlan", "tblag", "tbvlanmod", nullptr};

LayerDescr* layer_descr(LayerType t) {
  if (LayerDescr* real = LayerDescr::ld_find(t)) return real;
  if (t == LT_IP) return &ipStandIn.emplace(LT_IP, "ip", 2, false, false, true, ipUp, ipDn, tbip_layer, "test IP layer");
  if (t == LT_VLAN)
    return &vlanStandIn.emplace(LT_VLAN, "vlan", 2, true, false, true, vlanUp, vlanDn, tbvlan_layer, "test VLAN layer");
  if (t == LT_LAG)
    return &lagStandIn.emplace(LT_LAG, "lag", 2, true, false, true, lagUp, lagDn, tblag_layer, "test LAG layer");
  return nullptr;
}

BoardLayer::BoardLayer(LayerDescr* d, uint16_t instance, uint8_t vSwitch_, uint8_t vRouter_)
    : Layer(d, instance, vSwitch_, vRouter_) {}

BoardLayer::~BoardLayer() {
  // The interfaces go before the tables they report to.
  l_removeDownlinks();
  for (auto& [id, lif] : uplinks) sys::destroy(lif);
  uplinks.clear();
}

LayerIf* BoardLayer::l_newIf(LayerIfId id) { return sys::make<LayerIf>(*this, lifid_dir(id), lifid_num(id)); }

LayerState BoardLayer::l_selfTest() {
  LayerState s = Layer::l_selfTest();
  return s == LS_DOWN && link && adminEnabled && realmUp ? LS_UP : s;
}

int BoardLayer::l_rxPdu(PduSig* p) {
  uint32_t size = ose::sigsize(&p);
  if (ose::sig_no(p) == lcm::kPdu && size >= lcm::pdu::kData) {
    uint32_t end = ose::wire::get32(p, lcm::pdu::kEnd);
    const uint8_t* data = ose::bytes(p) + lcm::pdu::kData;
    if (end <= size - lcm::pdu::kData)
      handedUp.push_back({ose::wire::get32(p, lcm::pdu::kSource) & 0xFFFF, std::vector<uint8_t>(data, data + end),
                          ose::wire::get32(p, 32)});
  }
  return Layer::l_rxPdu(p);
}

int BoardLayer::l_rxSig(ose::SIGNAL* sig) {
  const auto* job = static_cast<const Job*>(job_of(sig));
  if (!job) {
    const uint8_t* b = ose::bytes(sig);
    received.push_back({ose::sig_no(sig), std::vector<uint8_t>(b, b + ose::sigsize(&sig))});
    return Layer::l_rxSig(sig);
  }
  (*job)(*this);
  job_done(sig);
  return 1;
}

bool Board::run_in(ose::PROCESS pid, const Job& job) { return send_job(pid, &job); }

const void* job_of(ose::SIGNAL* sig) {
  return ose::sig_no(sig) == kJob && ose::sigsize(&sig) >= 8 ? ose::wire::getptr(sig, 4) : nullptr;
}

void job_done(ose::SIGNAL* sig) {
  ose::set_sig_no(sig, kJobDone);
  ose::send(&sig, ose::sender(&sig));
}

bool send_job(ose::PROCESS pid, const void* job) {
  ose::SIGNAL* s = ose::alloc(8, kJob);
  ose::wire::putptr(s, 4, job);
  ose::send(&s, pid);
  static const ose::SIGSELECT done[] = {1, kJobDone};
  ose::SIGNAL* r = ose::receive_w_tmo(60000, done);
  bool answered = r != nullptr;
  if (r) ose::free_buf(&r);
  return answered;
}

}  // namespace tboard

namespace {
// Test layers, whichever descriptor their type has.
int tbip_main(int argc, char** argv) {
  tboard::tbip_layer(argc, argv);
  return 0;
}
int tbvlan_main(int argc, char** argv) {
  tboard::tbvlan_layer(argc, argv);
  return 0;
}
int tblag_main(int argc, char** argv) {
  tboard::tblag_layer(argc, argv);
  return 0;
}
}  // namespace

extern const PocDef __tbip_main__pocdef__ = {
    "tbip", "1.0", 0, tbip_main, 8192, 20, 0, 0, __lmpoc_buffer_sizes, 0x10000, 0, "ip.%r"};
extern const PocDef __tbvlan_main__pocdef__ = {
    "tbvlan", "1.0", 0, tbvlan_main, 8192, 20, 0, 0, __lmpoc_buffer_sizes, 0x10000, 0, "vlan.%r"};
extern const PocDef __tblag_main__pocdef__ = {
    "tblag", "1.0", 0, tblag_main, 8192, 20, 0, 0, __lmpoc_buffer_sizes, 0x10000, 0, "lag.%r"};
