// Fuzz target: the IP-layer control signals (0xF01 to 0xF1D), the general
// signals (0x5001 to 0x5005) and the routing daemon's signal 31 and route
// answer as they reach a router from outside. Router 5 runs in a process of
// its own with three interfaces (one down, one not connected) and its routing
// daemon. The input is a list of signals, each four bytes of choices and the
// signal's bytes: which signal, its size, who sends it (the daemon, a
// stranger) and how long the board runs after it. A word of the signal whose
// first byte is 0xFE becomes the known index or value its low bits name.
// After each input the router must still take a job within its bounded waits.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <sanitizer/lsan_interface.h>

#include "ose/wire.h"
#include "peers/recorder.h"
#include "testboard/fuzz_signals.h"
#include "vipr/vipr_gated.h"
#include "vipr_gated_router.h"

namespace {

using viprtest::GatedRouterBase;
const LayerIfIndex kLayer = GatedRouterBase::layer();

constexpr ose::SIGSELECT kSignals[32] = {
    0xF01, 0xF02, 0xF03, 0xF04, 0xF05, 0xF06, 0xF07, 0xF08, 0xF09, 0xF0A, 0xF0B, 0xF0C, 0xF0D, 0xF0E, 0xF0F, 0xF10,
    0xF11, 0xF12, 0xF13, 0xF14, 0xF15, 0xF16, 0xF17, 0xF18, 0xF19, 0xF1A, 0xF1B, 0xF1C, 0xF1D, 0x5001, 0x5005,
    vipr::gated::kWake};

struct FuzzRouter : GatedRouterBase {
  peers::Recorder stranger{b.k, "stranger"};

  FuzzRouter() { restore(); }
  // Interfaces 1 (up), 2 (down) and 3 (not connected) and the daemon,
  // whatever the last input left.
  void restore() {
    if (!gated || !gated->alive()) startGated();
    const bool answered = runJob([](Vipr& r) {
      for (uint16_t n = 1; n <= 3; ++n)
        if (!r.downlinks.count(n)) addIf(r, n, {addr((10u << 24) | (uint32_t{n} << 16) | 1)}, n != 2, n == 3 ? 0 : 1);
    });
    if (!answered) abort();
  }
  uint32_t known(uint8_t n) const {
    const uint32_t k[16] = {kLayer, kLayer | 0x1001, kLayer | 0x1002, kLayer | 0x1003, vlan(1), vlan(2),
                            vlan(3), 0, 1, 0xFFFFFFFF, 0x0A010001, 0x0A010000, 0xFFFF0000, gated->pid(),
                            stranger.pid(), 0x01000000};
    return k[n & 15];
  }
};

FuzzRouter* board = nullptr;

}  // namespace

// The board and the router boot once, before the inputs: what they keep
// for the whole run (the process's own state among it) is not the inputs'.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __lsan_disable();
  board = new FuzzRouter;
  __lsan_enable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzRouter* fb = board;
  fb->restore();
  tboard::FuzzSignals input(data, size);
  tboard::FuzzSignal f;
  while (input.next(&f, [fb](uint8_t n) { return fb->known(n); })) {
    const ose::SIGSELECT no = kSignals[f.which & 31];
    ose::wire::put32(f.bytes.data(), 0, no);
    // Mostly addressed to this router, so that the bodies are reached.
    if ((f.how & 0x10) && f.bytes.size() >= 16) ose::wire::put32(f.bytes.data(), vipr::kLcmDest, kLayer);
    const ose::PROCESS from = (f.how & 1) ? fb->stranger.pid() : fb->gated->pid();
    ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(f.bytes.size()), no);
    memcpy(ose::bytes(s) + 4, f.bytes.data() + 4, f.bytes.size() - 4);
    ose::send_w_s(&s, from, fb->pid);
    fb->b.k.run_for(f.rounds & 0x80 ? 1000 : 10);
  }
  // Whatever it was sent, the router takes a job again once its waits are over.
  fb->b.k.run_for(vipr::gated::kPageWaitMs + 1000);
  if (!fb->runJob([](Vipr&) {})) abort();
  fb->stranger.clear();
  fb->b.evm.clear();
  return 0;
}
