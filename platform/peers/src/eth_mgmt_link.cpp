/*
 * Plays the far side of an Ethernet management link for a port process, using two spawned
 * processes that share one MgmtLinkState with the EthMgmtLink object. The control process takes
 * settings, status queries and credit grants, while the transmit process stores the frames the
 * port sends out. Frames given to receive() wait in a queue and go up once the port has been heard
 * from and has granted credit, so both a new grant and a new frame set off drain(). The port's
 * process is learned from the sender of its control signals.
 */
#include "peers/eth_mgmt_link.h"

#include <cstdio>
#include <cstring>

#include "ose/wire.h"

namespace peers {

namespace {
using ose::wire::get32;
using ose::wire::get8;
using ose::wire::put32;
using ose::wire::put8;
const ose::SIGSELECT kAny[] = {0};
// The packet signal's header: source word, link-header offset, data end, data.
constexpr size_t kSource = 20, kLinkOffset = 31, kEnd = 52, kData = 56;
// drain() writes this straight after the last frame byte, which is part of why its buffers are
// larger than header plus data.
constexpr uint32_t kGuard = 0xEEEEEEEE;

// The first 4 bytes hold the signal number set by alloc, so clearing starts behind them. The size
// must be at least 4, or the length would wrap.
ose::SIGNAL* zeroed(size_t size, ose::SIGSELECT no) {
  ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(size), no);
  memset(ose::bytes(s) + 4, 0, size - 4);
  return s;
}

// Hands the waiting frames up while the grants allow, as the control process.
void drain(MgmtLinkState& st, ose::PROCESS from) {
  // Credit is spent one per frame: with credit 2 and three frames waiting, two go up and the third
  // stays queued until the next grant.
  while (st.grants && st.credit > 0 && st.port && !st.waiting.empty()) {
    const std::vector<uint8_t>& f = st.waiting.front();
    ose::SIGNAL* p = zeroed(kData + f.size() + 8, mgmtlink::kPdu);
    put32(p, kSource, mgmtlink::kSourceMarker);
    put32(p, kEnd, static_cast<uint32_t>(f.size()));
    if (!f.empty()) memcpy(ose::bytes(p) + kData, f.data(), f.size());
    put32(p, kData + f.size(), kGuard);
    // f refers to the front element, so the pop must come after the last use of its size and data.
    st.waiting.pop_front();
    --st.credit;
    ++st.rxFrames;
    // The control process is named as sender even when receive() calls this from outside it.
    ose::send_w_s(&p, from, st.port);
  }
}

// Turns the query into its answer in the same buffer, so the request id and the bytes below 16 go
// back as they came. The caller must have checked that the signal holds kOperSize bytes. Duplex
// and speed come from the negotiated values with autonegotiation on, otherwise from what kSetPhy
// stored.
void answer(MgmtLinkState& st, ose::SIGNAL* s) {
  // Everything after the port's own words but the request id.
  memset(ose::bytes(s) + 16, 0, mgmtlink::kRequestId - 16);
  memset(ose::bytes(s) + mgmtlink::kRequestId + 4, 0, mgmtlink::kOperSize - mgmtlink::kRequestId - 4);
  bool neg = st.autoNeg && st.link && st.negotiated;
  put32(s, 16, neg ? 1 : 0);
  put32(s, 20, st.autoNeg ? st.negotiatedFull : st.duplex);
  put32(s, 24, st.autoNeg ? st.negotiated100 : st.speed);
  put32(s, 28, st.link ? 1 : 0);
  put32(s, 60, st.rxFrames);
  put32(s, 64, st.txFrames);
  // Applied last, so an entry at 60 or 64 replaces the frame count just written. Offsets below 60
  // or beyond the signal are ignored.
  for (const auto& [at, v] : st.errors)
    if (at + 4 <= mgmtlink::kOperSize && at >= 60) put32(s, at, v);
}

ose::SIGNAL* link_report(bool up) {
  ose::SIGNAL* s = zeroed(mgmtlink::kOperSize, mgmtlink::kOper);
  put32(s, 28, up ? 1 : 0);
  return s;
}

// The port's process, from a signal it sent: a link already up when a port
// first speaks (the cable plugged in before it started) is reported to it.
void note_port(MgmtLinkState& st, ose::PROCESS from) {
  // Also true when a restarted port speaks from a new process, which then gets the link report
  // again.
  bool first = st.port != from;
  st.port = from;
  if (!first || !st.link) return;
  ose::SIGNAL* s = link_report(true);
  ose::send(&s, from);
}

// A case that has freed or sent its signal continues. One that finds it too short breaks, which
// leads to the shared refused count and free at the bottom. Unknown numbers are freed without
// being counted.
void control_loop(const std::shared_ptr<MgmtLinkState>& st) {
  for (;;) {
    ose::SIGNAL* s = ose::receive(kAny);
    size_t size = ose::sigsize(&s);
    ose::PROCESS from = ose::sender(&s);
    switch (ose::sig_no(s)) {
      case mgmtlink::kSetMac:
        if (size < 16) break;
        note_port(*st, from);
        memcpy(st->mac.data(), ose::bytes(s) + 8, 6);
        ++st->macSets;
        ose::free_buf(&s);
        continue;
      case mgmtlink::kSetPhy:
        if (size < 16) break;
        note_port(*st, from);
        st->autoNeg = get8(s, 8);
        st->speed = get8(s, 9);
        st->duplex = get8(s, 10);
        st->advDuplex = get8(s, 11);
        st->advSpeed = get8(s, 12);
        ++st->phySets;
        ose::free_buf(&s);
        continue;
      case mgmtlink::kOper:
        if (size < mgmtlink::kOperSize) break;
        // If this query is the port's first signal and the link is up, the unasked report is sent
        // before the answer.
        note_port(*st, from);
        st->queries.push_back(get32(s, mgmtlink::kRequestId));
        answer(*st, s);
        ose::send(&s, from);
        continue;
      case mgmtlink::kToken:
        if (size < 12) break;
        note_port(*st, from);
        ++st->grants;
        st->credit += get32(s, 8);
        ose::free_buf(&s);
        // Frames may have queued up while there was no credit, so each grant tries the queue at
        // once.
        drain(*st, ose::current_process());
        continue;
      default: ose::free_buf(&s); continue;
    }
    ++st->refused;
    ose::free_buf(&s);
  }
}

void transmit_loop(const std::shared_ptr<MgmtLinkState>& st) {
  for (;;) {
    ose::SIGNAL* s = ose::receive(kAny);
    size_t size = ose::sigsize(&s);
    if (ose::sig_no(s) == mgmtlink::kPdu && size >= kData) {
      uint32_t end = get32(s, kEnd), start = get8(s, kLinkOffset);
      // The size was checked against kData above, so the subtraction cannot wrap. With room for
      // 100 data bytes, end 100 and start 14 store 86 bytes, while end 101 is refused; start equal
      // to end stores an empty frame.
      if (end <= size - kData && start <= end) {
        const uint8_t* d = ose::bytes(s) + kData;
        st->sent.emplace_back(d + start, d + end);
        ++st->txFrames;
      } else {
        ++st->refused;
      }
    }
    ose::free_buf(&s);
  }
}

std::vector<uint8_t> header(const mgmtlink::Mac& dst, const mgmtlink::Mac& src) {
  std::vector<uint8_t> f(dst.begin(), dst.end());
  f.insert(f.end(), src.begin(), src.end());
  return f;
}
void put16(std::vector<uint8_t>& f, uint16_t v) {
  f.push_back(static_cast<uint8_t>(v >> 8));
  f.push_back(static_cast<uint8_t>(v));
}
}  // namespace

namespace mgmtlink {
std::vector<uint8_t> ether_frame(const Mac& dst, const Mac& src, uint16_t type, size_t payload) {
  std::vector<uint8_t> f = header(dst, src);
  put16(f, type);
  f.resize(f.size() + payload);
  return f;
}
std::vector<uint8_t> vlan_frame(const Mac& dst, const Mac& src, uint16_t vlanId, uint16_t type, size_t payload) {
  std::vector<uint8_t> f = header(dst, src);
  put16(f, 0x8100);
  // Only the 12 id bits are kept, so the priority bits of the tag are zero.
  put16(f, vlanId & 0xFFF);
  put16(f, type);
  f.resize(f.size() + payload);
  return f;
}
std::vector<uint8_t> snap_frame(const Mac& dst, const Mac& src, uint16_t type, size_t payload) {
  std::vector<uint8_t> f = header(dst, src);
  // The length counts the six bytes below and the two of the type, so a payload of 38 gives 46.
  put16(f, static_cast<uint16_t>(8 + payload));
  for (uint8_t b : {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00}) f.push_back(b);
  put16(f, type);
  f.resize(f.size() + payload);
  return f;
}
std::vector<uint8_t> runt(size_t n) { return std::vector<uint8_t>(n, 0xFF); }
}  // namespace mgmtlink

EthMgmtLink::EthMgmtLink(ose::Kernel& kernel, ose::OSPRIORITY priority)
    : kernel_(kernel), state_(std::make_shared<MgmtLinkState>()) {
  // Control first: the port finds the processes of the name in the order they were made.
  control_ = kernel_.spawn(kProcessName, [st = state_] { control_loop(st); }, priority);
  transmit_ = kernel_.spawn(kProcessName, [st = state_] { transmit_loop(st); }, priority);
}

EthMgmtLink::~EthMgmtLink() {
  if (ose::Kernel::current() != &kernel_) return;
  for (ose::PROCESS p : {transmit_, control_})
    if (kernel_.alive(p)) ose::kill_proc(p);
}

// True means the frame was queued, not that the port has it. With the link down the frame is
// dropped.
bool EthMgmtLink::receive(const std::vector<uint8_t>& frame) {
  if (!state_->link) return false;
  state_->waiting.push_back(frame);
  if (kernel_.alive(control_)) drain(*state_, control_);
  return true;
}

// The new state is kept even when this returns false, which says only that no port could be told.
// A port that first speaks later learns of an up link through note_port().
bool EthMgmtLink::set_link(bool up) {
  state_->link = up;
  if (!state_->port || !kernel_.alive(control_) || !kernel_.alive(state_->port)) return false;
  ose::SIGNAL* s = link_report(up);
  ose::send_w_s(&s, control_, state_->port);
  return true;
}

std::string EthMgmtLink::show() const {
  const MgmtLinkState& st = *state_;
  char line[200];
  const uint8_t* m = st.mac.data();
  snprintf(line, sizeof line,
           "ethMgmtLink link %s  mac %02x:%02x:%02x:%02x:%02x:%02x  %s  grants %u  frames up %u out %u waiting %zu\n",
           st.link ? "up" : "down", m[0], m[1], m[2], m[3], m[4], m[5],
           st.autoNeg ? "auto" : st.speed ? (st.duplex ? "100M full" : "100M half") : (st.duplex ? "10M full" : "10M half"),
           st.grants, st.rxFrames, st.txFrames, st.waiting.size());
  return line;
}

}  // namespace peers
