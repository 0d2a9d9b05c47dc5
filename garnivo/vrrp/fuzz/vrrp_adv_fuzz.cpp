// Fuzz target: any bytes as the IP packets that reach VRRP, at an engine with
// a backup and a master router on one interface. The input is a list of
// pieces (fuzz_split); each is one packet, 500 ms of virtual time after the
// one before, so that the routers' timers run between them. A piece whose
// first byte has its top bit set also gives the packet header an end past
// the buffer. Nothing may be read past a packet, crash or leak, and every
// router stays in one of its three states.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_split.h"
#include "vrrp_fake_host.h"

namespace {

using namespace vrrp;
using namespace vrrp::test;

constexpr LayerIfIndex kIf = 0x20000005;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::vector<uint8_t>> pieces = fuzz_split(data, size, 32);
  World w;
  Node& n = w.node();
  n.host.iface(kIf, {0x0A000001, 0x0A000064});
  n.in([&] {
    auto backup = std::make_unique<VrrpVirtRouter>(*n.v, kIf, 1, std::list<uint32_t>{0x0A000064}, 0, 100, 1, kTrue,
                                                   true);
    auto owner = std::make_unique<VrrpVirtRouter>(*n.v, kIf, 2, std::list<uint32_t>{0x0A000001}, 0, 255, 1, kTrue,
                                                  false);
    VrrpVirtRouter* b = backup.get();
    VrrpVirtRouter* o = owner.get();
    n.v->addVirtualRouter(std::move(backup));
    n.v->addVirtualRouter(std::move(owner));
    n.v->startVirtualRouter(b);
    n.v->startVirtualRouter(o);
  });
  for (const auto& piece : pieces) {
    if (!piece.empty() && (piece[0] & 0x80)) {
      n.in([&] {
        PduSig* p = makePdu(piece);
        ose::wire::put32(p, pdu::kEnd, 0x10000u | piece[0]);
        vrrp_rxPdu(n.v, p, kIf);
      });
    } else {
      n.deliver(kIf, piece);
    }
    w.advance(500);
    for (const auto& [key, r] : n.v->routers)
      if (r->state > kMaster) std::abort();
  }
  return 0;
}
