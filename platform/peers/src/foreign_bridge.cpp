// A scripted foreign bridge: its own BPDU encoding and reading, independent of
// the system's, so a test of the one checks the other.
#include "peers/foreign_bridge.h"

#include <cstring>

#include "ose/ose.h"
#include "ose/wire.h"

namespace peers {

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::get64;
using ose::wire::put16;
using ose::wire::put32;
using ose::wire::put64;

// Held jointly by the bridge object and its sender process, so it outlasts the object until that
// process has ended. The kernel and HAL are plain pointers and must outlive their use here.
struct ForeignBridge::State {
  ose::Kernel* kernel = nullptr;
  HalAgent* hal = nullptr;
  uint32_t port = 0;
  uint16_t tag = 0;
  ForeignBpdu bpdu;
  std::vector<ForeignBpdu> heard;
  size_t others = 0;
  bool running = false;
  uint32_t generation = 0;  // a stopped sender's process ends on waking
  bool alive = true;
};

namespace {
constexpr uint8_t kGroup[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};
constexpr uint8_t kSource[6] = {0x02, 0xAB, 0x00, 0x00, 0x00, 0x01};
}  // namespace

// Builds 60 bytes, the Ethernet minimum without the checksum, so the space behind the BPDU is zero
// padding. The BPDU starts at 17 untagged and at 21 with a tag; the 35 bytes of a configuration
// BPDU then end at 56 at most.
std::vector<uint8_t> ForeignBridge::frame(const ForeignBpdu& b, uint16_t tag) {
  std::vector<uint8_t> f(60, 0);
  memcpy(f.data(), kGroup, 6);
  memcpy(f.data() + 6, kSource, 6);
  size_t llc = 12;
  if (tag) {
    put16(f.data(), 12, 0x8100);
    put16(f.data(), 14, tag & 0x0FFF);
    llc = 16;
  }
  // The length covers three LLC bytes plus the BPDU: 3 + 4 for a topology change, 3 + 35 for a
  // configuration.
  put16(f.data(), llc, b.tcn ? 7 : 38);
  f[llc + 2] = f[llc + 3] = 0x42;
  f[llc + 4] = 0x03;
  uint8_t* p = f.data() + llc + 5;
  if (b.tcn) {
    p[3] = 0x80;
    return f;
  }
  p[4] = b.flags;
  put64(p, 5, b.root);
  put32(p, 13, b.cost);
  put64(p, 17, b.bridge);
  put16(p, 25, b.port);
  put16(p, 27, b.messageAge);
  put16(p, 29, b.maxAge);
  put16(p, 31, b.hello);
  put16(p, 33, b.forwardDelay);
  return f;
}

// Leaves *out untouched unless it returns true. Both tagged and untagged frames are accepted,
// whatever tag this bridge itself sends with.
bool ForeignBridge::decode(const uint8_t* f, size_t n, ForeignBpdu* out) {
  if (n < 14 || memcmp(f, kGroup, 6) != 0) return false;
  size_t llc = get16(f, 12) == 0x8100 ? 16 : 12;
  // The size test comes first so the reads behind it stay inside the frame: at least 21 bytes
  // untagged, 25 tagged. A value above 1500 is an EtherType, not a length.
  if (n < llc + 5 + 4 || get16(f, llc) > 1500 || f[llc + 2] != 0x42 || f[llc + 3] != 0x42) return false;
  const uint8_t* p = f + llc + 5;
  size_t room = n - llc - 5;
  if (get16(p, 0) != 0 || p[2] != 0) return false;
  ForeignBpdu b;
  if (p[3] == 0x80) {
    b.tcn = true;
  } else if (p[3] == 0x00 && room >= 35) {
    b.flags = p[4];
    b.root = get64(p, 5);
    b.cost = get32(p, 13);
    b.bridge = get64(p, 17);
    b.port = get16(p, 25);
    b.messageAge = get16(p, 27);
    b.maxAge = get16(p, 29);
    b.hello = get16(p, 31);
    b.forwardDelay = get16(p, 33);
  } else {
    return false;
  }
  *out = b;
  return true;
}

ForeignBridge::ForeignBridge(ose::Kernel& kernel, HalAgent& hal, uint32_t port, uint16_t vlanTag)
    : s_(std::make_shared<State>()) {
  s_->kernel = &kernel;
  s_->hal = &hal;
  s_->port = port;
  s_->tag = vlanTag;
  // Root and bridge id start out equal, so the bridge claims to be the root until set() says
  // otherwise.
  s_->bpdu.root = s_->bpdu.bridge = foreign_bridge_id(0x8000, port);
  // The weak reference keeps the HAL's callback from holding the state alive.
  hal.set_wire(port, [w = std::weak_ptr<State>(s_)](const uint8_t* f, size_t n) {
    auto s = w.lock();
    if (!s) return;
    ForeignBpdu b;
    if (decode(f, n, &b)) {
      b.atUs = s->kernel->now_us();
      s->heard.push_back(b);
    } else {
      ++s->others;
    }
  });
}

ForeignBridge::~ForeignBridge() {
  s_->alive = false;
  s_->running = false;
  s_->hal->set_wire(s_->port, nullptr);
}

void ForeignBridge::set(const ForeignBpdu& b) { s_->bpdu = b; }
const ForeignBpdu& ForeignBridge::bpdu() const { return s_->bpdu; }
const std::vector<ForeignBpdu>& ForeignBridge::heard() const { return s_->heard; }
size_t ForeignBridge::other_frames() const { return s_->others; }

bool ForeignBridge::send_config() {
  // Works on a copy, so clearing tcn here leaves the BPDU given to set() unchanged.
  ForeignBpdu b = s_->bpdu;
  b.tcn = false;
  std::vector<uint8_t> f = frame(b, s_->tag);
  return s_->hal->receive(s_->port, f.data(), f.size());
}

bool ForeignBridge::send_tcn() {
  ForeignBpdu b;
  b.tcn = true;
  std::vector<uint8_t> f = frame(b, s_->tag);
  return s_->hal->receive(s_->port, f.data(), f.size());
}

void ForeignBridge::start() {
  if (s_->running) return;
  s_->running = true;
  // If stop() and start() both run while the old sender sleeps, running is true again when it
  // wakes. The old sender then finds generation 2 instead of its own 1 and ends, leaving one
  // sender.
  uint32_t gen = ++s_->generation;
  s_->kernel->spawn("foreignBridge", [s = s_, gen] {
    while (s->alive && s->running && s->generation == gen) {
      // Read anew each round, so a change made by set() goes out with the next frame.
      ForeignBpdu b = s->bpdu;
      b.tcn = false;
      std::vector<uint8_t> f = frame(b, s->tag);
      s->hal->receive(s->port, f.data(), f.size());
      // The hello time is in units of 1/256 second: 512 gives 2000 ms. A result of 0 becomes 1000
      // ms, or the loop would send without pause.
      uint32_t ms = (uint32_t{b.hello} * 1000) / 256;
      ose::delay(ms ? ms : 1000);
    }
  });
}

void ForeignBridge::stop() { s_->running = false; }

}  // namespace peers
