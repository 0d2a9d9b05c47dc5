// Fuzz target: any frames a VLAN's ports hand to spanning tree. The input is
// a list of frames (fuzz_split): the decoder reads each only within it, and a
// configuration BPDU it accepts encodes back to the same fields; then they
// arrive, one every 700 ms of virtual time, at a bridge of three ports (one
// with port-fast and BPDU guard, one root-guarded, one on an aggregation
// group, by each frame's first byte), which must neither crash nor leak.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_split.h"
#include "stp/bpdu.h"
#include "stp_world.h"

namespace {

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::vector<uint8_t>> frames = fuzz_split(data, size, 24);
  for (const auto& f : frames) roundTrip(f);  // exact-size copies: a read past one is caught
  using namespace stp::test;
  World w;
  FakeVlan& v = w.vlan();
  v.level = 7;
  stp::SpanningTreeBridge& b = w.bridge(v);
  FakeIf* ifs[3];
  stp::SpanningTreePort* ports[3];
  for (uint16_t i = 0; i < 3; ++i) {
    ifs[i] = &w.iface(v, static_cast<uint16_t>(i + 1), static_cast<uint8_t>(i + 1));
    ifs[i]->lag = i == 2;
    ports[i] = &w.port(*ifs[i], b);
  }
  w.in([&] {
    for (int i = 0; i < 3; ++i) {
      ports[i]->linkState(true, 1000, false, ifs[i]->mac);
      ports[i]->defaultRow();
    }
    ports[0]->setConfig({.portFast = 1});
    ports[0]->setConfig({.bpduGuard = 1});
    ports[1]->setConfig({.rootGuard = 1});
    b.setConfig({.adminState = 1});
  });
  for (const auto& f : frames) {
    w.deliver(*ifs[f.empty() ? 0 : f[0] % 3], f);
    w.advance(700);
  }
  w.advance(60000);
  return 0;
}
