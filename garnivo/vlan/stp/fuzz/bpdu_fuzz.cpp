// Fuzz target: any frames a VLAN's ports hand to spanning tree, between
// links going up and down and management changes. The input is a list of
// pieces (fuzz_split): the decoder reads each only within it, and a
// configuration BPDU it accepts encodes back to the same fields. Then each
// piece is a step, 700 ms of virtual time apart, at a bridge of five ports
// (one with port-fast and BPDU guard, one root-guarded, one on an aggregation
// group, two plain): a two-byte piece is a change (its first byte the kind,
// its second the port), any other a frame arriving at the port its first
// byte names. After every step 802.1D's invariants must hold: one root port
// at most, on a live link, its cost its designated cost plus its path cost;
// an err-disabled port sends nothing; the ports the hello visits are the
// designated ports. Nothing may crash or leak.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_split.h"
#include "stp/bpdu.h"
#include "stp_world.h"

namespace {

using namespace stp;
using namespace stp::test;

void roundTrip(const std::vector<uint8_t>& frame) {
  using namespace stp::bpdu;
  Parsed p = parse(frame.data(), frame.size());
  if (p.kind != Kind::Config) return;
  uint8_t out[kFrameLen];
  const uint8_t src[6] = {0, 1, 2, 3, 4, 5};
  encodeConfig(out, src, false, 1, p.config);
  Parsed q = parse(out, sizeof out);
  const Config &a = p.config, &b = q.config;
  if (q.kind != Kind::Config || a.flags != b.flags || a.root != b.root || a.cost != b.cost || a.bridge != b.bridge ||
      a.port != b.port || a.messageAge != b.messageAge || a.maxAge != b.maxAge || a.hello != b.hello ||
      a.forwardDelay != b.forwardDelay)
    std::abort();
}

constexpr int kPorts = 5;
constexpr uint32_t kSpeeds[] = {10, 100, 1000, 2500};

struct Bridge {
  World w;
  FakeVlan& v = w.vlan();
  SpanningTreeBridge& b = w.bridge(v);
  FakeIf* ifs[kPorts];
  SpanningTreePort* ports[kPorts];

  Bridge() {
    v.level = 7;
    for (uint16_t i = 0; i < kPorts; ++i) {
      ifs[i] = &w.iface(v, static_cast<uint16_t>(i + 1), static_cast<uint8_t>(i + 1));
      ifs[i]->lag = i == 2;
      ports[i] = &w.port(*ifs[i], b);
    }
    w.in([&] {
      for (int i = 0; i < kPorts; ++i) {
        ports[i]->linkState(true, 1000, false, ifs[i]->mac);
        ports[i]->defaultRow();
      }
      ports[0]->setConfig({.portFast = 1});
      ports[0]->setConfig({.bpduGuard = 1});
      ports[1]->setConfig({.rootGuard = 1});
      b.setConfig({.adminState = 1});
    });
  }

  void change(uint8_t kind, uint8_t which) {
    int i = which % kPorts;
    SpanningTreePort& p = *ports[i];
    FakeIf& f = *ifs[i];
    w.in([&] {
      switch (kind % 10) {
        case 0:  // the cable goes: the interface and its link report
          f.up = false;
          p.interfaceChanged();
          p.linkState(false, 1000, false, f.mac);
          break;
        case 1:  // it comes back, at a speed
          f.up = true;
          p.interfaceChanged();
          p.linkState(true, kSpeeds[(which >> 3) % 4], (which & 0x80) != 0, f.mac);
          break;
        case 2: p.setConfig({.adminState = 0}); break;
        case 3: p.setConfig({.adminState = 1}); break;
        case 4: b.setConfig({.adminState = 0}); break;
        case 5: b.setConfig({.adminState = 1}); break;
        case 6:  // a report that keeps the link up, at another speed
          p.linkState(f.up, kSpeeds[(which >> 3) % 4], false, f.mac);
          break;
        case 7: p.setConfig({.rootGuard = (which >> 3) & 1}); break;
        case 8: p.setConfig({.priority = ((which >> 3) & 15) * 16u}); break;  // port and bridge priorities
        default: b.setConfig({.priority = ((which >> 3) & 15) * 4096u}); break;
      }
    });
  }

  void check(const size_t (&sentBefore)[kPorts], const bool (&errBefore)[kPorts]) {
    int roots = 0;
    for (int i = 0; i < kPorts; ++i) {
      SpanningTreePort& p = *ports[i];
      if (b.rootPortNumber() && p.portNumber() == b.rootPortNumber()) ++roots;
      if (errBefore[i] && p.state() == ErrDisable && ifs[i]->sent.size() != sentBefore[i]) std::abort();
    }
    if (roots > 1) std::abort();
    std::vector<SpanningTreePort*> designated;
    for (SpanningTreePort* p : b.ports())
      if (p->isDesignatedPort()) designated.push_back(p);
    if (b.designatedPorts() != designated) std::abort();
    SpanningTreePort* r = b.getRootPort();
    if (!r) {
      if (b.rootPortNumber() || !b.isRootBridge() || b.rootPathCost() != 0) std::abort();
      return;
    }
    if (r->silent() || !r->vif().stpIfUp()) std::abort();
    if (b.rootPathCost() != r->designatedCost() + r->pathCost()) std::abort();
    if (uint64_t{r->designatedCost()} + r->pathCost() > UINT32_MAX) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::vector<uint8_t>> pieces = fuzz_split(data, size, 24);
  for (const auto& f : pieces) roundTrip(f);  // exact-size copies: a read past one is caught
  Bridge br;
  for (const auto& f : pieces) {
    size_t sent[kPorts];
    bool err[kPorts];
    for (int i = 0; i < kPorts; ++i) {
      sent[i] = br.ifs[i]->sent.size();
      err[i] = br.ports[i]->state() == ErrDisable;
    }
    if (f.size() == 2)
      br.change(f[0], f[1]);
    else
      br.w.deliver(*br.ifs[f.empty() ? 0 : f[0] % kPorts], f);
    br.w.advance(700);
    br.check(sent, err);
  }
  br.w.advance(60000);
  return 0;
}
