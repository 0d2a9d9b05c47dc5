// Fuzz target: the redundancy monitor fed any peer signals of any size,
// between the peers attaching and dying, in any order. The input is a list of
// pieces (fuzz_split); a piece's first byte picks the step: 0 to 3 a peer
// attaching or dying, otherwise an acknowledgement 0x502 or 0x504, an event
// 0x505 or a state reply 0x3C17 whose bytes after the number are the piece's
// from its third on, less as many at the end as its second byte says. Two
// engines take the same steps; each signal lies in a buffer larger than
// itself that holds the bytes cut off, flipped for one of the two, so a field
// read past a signal's end shows as the two monitors going apart. The
// monitor's state must stay in its table, and nothing may crash or leak.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_split.h"
#include "vrrp_fake_host.h"

namespace {

using namespace vrrp;
using namespace vrrp::test;

constexpr ose::SIGSELECT kSignals[] = {sig::kEvtRegAck, sig::kEvtRegNak, sig::kEvent, sig::kVsrpStateRsp};
constexpr size_t kTail = mon::kEventVswitchMin;  // past every field the monitor reads
constexpr size_t kMostBody = 1024;

struct Twin {
  World w;
  Node& a = w.node("ip.0");
  Node& b = w.node("ip.1");
  Sink evtMgrB, vsrpB;

  Twin() {
    evtMgrB.pid = w.sink("evtmgr.b", evtMgrB);
    vsrpB.pid = w.sink("vsrp.b", vsrpB);
    for (Node* n : {&a, &b}) n->host.vswitch = 3;
    a.host.evtMgr = w.evtMgr.pid;
    a.host.vsrp = w.vsrp.pid;
    b.host.evtMgr = evtMgrB.pid;
    b.host.vsrp = vsrpB.pid;
  }

  void peers(uint8_t kind) {
    for (Node* n : {&a, &b})
      n->in([n, kind] {
        switch (kind) {
          case 0: vrrp_handleEvtMgrAttached(n->v); break;
          case 1: vrrp_handleVsrpAttached(n->v); break;
          case 2: vrrp_handleEvtMgrDied(n->v); break;
          default: vrrp_handleVsrpDied(n->v); break;
        }
      });
  }

  // The signal: its number, then body; in its buffer past its end the
  // bytes cut off the body (flipped for b), so a field read there sees what
  // the whole signal would have had.
  void signal(ose::SIGSELECT no, const std::vector<uint8_t>& body, size_t cut) {
    cut = std::min(cut, body.size());
    const size_t size = 4 + body.size() - cut;
    for (Node* n : {&a, &b}) {
      const uint8_t flip = n == &b ? 0xFF : 0x00;
      n->in([&, n, flip] {
        ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(size + cut + kTail), no);
        uint8_t* p = ose::bytes(s);
        if (!body.empty()) memcpy(p + 4, body.data(), body.size());
        memset(p + 4 + body.size(), 0, kTail);
        for (size_t i = size; i < size + cut + kTail; ++i) p[i] ^= flip;
        if (!ose::set_sigsize(&s, static_cast<ose::OSBUFSIZE>(size))) std::abort();
        bool kept = false;
        switch (no) {
          case sig::kEvtRegAck:
          case sig::kEvtRegNak: kept = vrrp_handleEvtMgrAck(n->v, s); break;
          case sig::kEvent: kept = vrrp_handleEvent(n->v, s); break;
          default: kept = vrrp_handleVsrpRsp(n->v, s); break;
        }
        if (kept) std::abort();  // the caller frees
        ose::free_buf(&s);
      });
    }
  }

  void check() {
    const VsrpMonitor &x = a.v->monitor, &y = b.v->monitor;
    if (x.state > VsrpMonitor::kFollowing) std::abort();
    if (x.redundancyState < kRedUnknown || x.redundancyState > kRedActive) std::abort();
    if (x.registered && !x.pending.empty()) std::abort();
    if (x.state != y.state || x.redundancyState != y.redundancyState || x.registered != y.registered ||
        x.pending != y.pending)
      std::abort();
    if (w.evtMgr.got != evtMgrB.got || w.vsrp.got != vsrpB.got) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::vector<uint8_t>> pieces = fuzz_split(data, size, 32);
  Twin t;
  for (const auto& p : pieces) {
    if (p.empty()) continue;
    if (p[0] < 4) t.peers(p[0]);
    else if (p.size() >= 2)
      t.signal(kSignals[p[0] % 4], std::vector<uint8_t>(p.begin() + 2, p.begin() + std::min(p.size(), kMostBody)), p[1]);
    t.check();
  }
  return 0;
}
