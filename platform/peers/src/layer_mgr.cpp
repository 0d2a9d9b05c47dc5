/*
 * Runs a process that collects status reports from interface layers and renders them as text. Each
 * accepted report is decoded by take() and kept twice: in arrival order in reports, and merged
 * into a per-layer view keyed by the layer's index. request() asks a layer for its status in the
 * name of that process, so an answer sent back to the sender lands in the same receive loop. The
 * process and the object share one State, which the accessors and show() read directly. A second,
 * simpler process publishes a service name and discards what it receives.
 */
#include "peers/layer_mgr.h"

#include <cstdio>
#include <cstring>

#include "ose/wire.h"
#include "peers/if_names.h"
#include "peers/name_server.h"
#include "publish.h"

namespace peers {

namespace {
using ose::wire::get16;
using ose::wire::get32;
using ose::wire::get8;
const ose::SIGSELECT kAny[] = {0};
constexpr size_t kHeader = 36, kRecord = 36;

const char* stateText(uint32_t s) {
  static const char* const texts[] = {"uninitialized", "down", "testing", "up"};
  return s <= 3 ? texts[s] : "<invalid>";
}

// A layer by its name (eth.2.5, vlan.10); its interfaces by the layer's name and their id.
std::string ifName(uint32_t idx) {
  // The upper 16 bits pick the layer and the low 12 bits the number after the dot; bits 12 to 15
  // don't show in the name. For 0x00021005 the layer is looked up as 0x00020000 and ".5" is
  // appended.
  std::string layer = if_text(idx & 0xFFFF0000);
  return idx & 0xFFF ? layer + "." + std::to_string(idx & 0xFFF) : layer;
}
}  // namespace

struct LayerMgr::State {
  std::vector<LayerReport> reports;
  std::map<uint32_t, LayerView> layers;

  // A report shorter than its header or than its records says is dropped.
  void take(ose::SIGNAL* s) {
    if (ose::sig_no(s) != lm::kLayerStatus) return;
    size_t size = ose::sigsize(&s);
    if (size < kHeader) return;
    size_t n = get16(s, 32);
    // Counts the whole records that fit. With 100 bytes, (100 - 36) / 36 is 1, so a claim of two
    // records is dropped, while a claim of one passes and the spare 28 bytes are ignored.
    if ((size - kHeader) / kRecord < n) return;
    LayerReport r;
    r.ifIndex = get32(s, 12);
    r.from = ose::sender(&s);
    r.admin = get8(s, 16);
    r.state = get32(s, 20);
    r.lastChange = get32(s, 24);
    r.vSwitch = get8(s, 28);
    r.vRouter = get8(s, 29);
    for (size_t i = 0; i < n; ++i) {
      size_t o = kHeader + i * kRecord;
      r.interfaces.push_back({get16(s, o), get8(s, o + 2), get32(s, o + 4), get32(s, o + 8), get32(s, o + 12),
                              get32(s, o + 16), get32(s, o + 24), get32(s, o + 28), get32(s, o + 32)});
    }
    // The header part is replaced by the newest report, but interfaces are merged by id, so one
    // that a later report leaves out stays in the view. The move into reports must come last,
    // because r is still read here.
    LayerView& v = layers[r.ifIndex];
    v.layer = r;
    for (const LayerIfReport& i : r.interfaces) v.interfaces[i.id] = i;
    reports.push_back(std::move(r));
  }
};

LayerMgr::LayerMgr(ose::Kernel& kernel, ose::OSPRIORITY priority)
    : kernel_(kernel), state_(std::make_shared<State>()) {
  pid_ = kernel_.spawn(kProcessName, [st = state_] {
    for (;;) {
      ose::SIGNAL* s = ose::receive(kAny);
      st->take(s);
      ose::free_buf(&s);
    }
  }, priority);
}

LayerMgr::~LayerMgr() {
  if (ose::Kernel::current() == &kernel_ && kernel_.alive(pid_)) ose::kill_proc(pid_);
}

bool LayerMgr::alive() const { return kernel_.alive(pid_); }

void LayerMgr::request(ose::PROCESS layer, uint32_t layerIndex) const {
  ose::SIGNAL* s = ose::alloc(12, lm::kGetStatus);
  ose::wire::put32(s, 4, 0);
  ose::wire::put32(s, 8, layerIndex);
  ose::send_w_s(&s, pid_, layer);
}

// Both references are to live containers that the process keeps extending, whereas layer() hands
// out a copy.
const std::vector<LayerReport>& LayerMgr::reports() const { return state_->reports; }
const std::map<uint32_t, LayerView>& LayerMgr::layers() const { return state_->layers; }

std::optional<LayerView> LayerMgr::layer(uint32_t ifIndex) const {
  auto it = state_->layers.find(ifIndex);
  if (it == state_->layers.end()) return std::nullopt;
  return it->second;
}

std::string LayerMgr::show() const {
  std::string out;
  char line[200];
  for (const auto& [idx, v] : state_->layers) {
    snprintf(line, sizeof line, "%-14s %-13s admin %s  vSwitch %u vRouter %u  pid 0x%x\n", ifName(idx).c_str(),
             stateText(v.layer.state), v.layer.admin ? "up" : "down", unsigned{v.layer.vSwitch},
             unsigned{v.layer.vRouter}, v.layer.from);
    out += line;
    for (const auto& [id, i] : v.interfaces) {
      uint32_t own = (idx & 0xFFFF0000) | id;
      // A peer process is recorded only while the interface is connected.
      // The peer's state as the peer last reported it while connected, else as this layer knew it.
      uint32_t peerState = i.peerState;
      // Splits the peer's index into layer and interface: 0x00031002 is looked up as layer
      // 0x00030000, interface 0x1002. If either is unknown, the peerState from this layer's own
      // report stands.
      if (auto p = state_->layers.find(i.peerIf & 0xFFFF0000); p != state_->layers.end())
        if (auto pi = p->second.interfaces.find(static_cast<uint16_t>(i.peerIf & 0xFFFF));
            pi != p->second.interfaces.end() && pi->second.peerPid)
          peerState = pi->second.state;
      std::string peer = i.peerPid ? "connected to " + ifName(i.peerIf) + " (" + stateText(peerState) + ")"
                                   : std::string("not connected");
      // The top four bits of the id give the direction: 0x1005 is a downlink, 0x2001 an uplink.
      snprintf(line, sizeof line, "  %-12s %-13s %-8s mtu %u speed %u  %s\n", ifName(own).c_str(),
               stateText(i.state), (id >> 12) == 1 ? "downlink" : (id >> 12) == 2 ? "uplink" : "?",
               i.mtu, i.speed, peer.c_str());
      out += line;
    }
  }
  return out;
}

ServiceStandIn::ServiceStandIn(ose::Kernel& kernel, const char* processName, const char* service,
                               ose::OSPRIORITY priority)
    : kernel_(kernel) {
  std::string name = service;
  pid_ = kernel_.spawn(processName, [name] {
    ose::PROCESS ns = 0;
    // The hunt is made once, at start. If the name server isn't found then, the process runs on
    // without publishing its name.
    if (ose::hunt(NameServer::kProcessName, 0, &ns, nullptr)) detail::publish_service(name.c_str());
    for (;;) {
      ose::SIGNAL* s = ose::receive(kAny);
      ose::free_buf(&s);
    }
  }, priority);
}

ServiceStandIn::~ServiceStandIn() {
  if (ose::Kernel::current() == &kernel_ && kernel_.alive(pid_)) ose::kill_proc(pid_);
}

bool ServiceStandIn::alive() const { return kernel_.alive(pid_); }

void ServiceStandIn::kill() {
  if (kernel_.alive(pid_)) ose::kill_proc(pid_);
}

}  // namespace peers
