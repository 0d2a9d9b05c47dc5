// Fuzz target: packets as they reach a router's IP process, handed up by the
// HAL agent with a reason code or passed by an interface's lower layer.
// Router 6 runs in a process of its own with two interfaces up on VLANs 1
// and 2, the HAL initialised towards the board's agent and an ARP entry on
// the second. The input is a list of packets, each four bytes of choices and
// the packet's bytes from its link header on: the reason code, the body's
// length, how it comes (from the HAL or the lower layer, for which interface
// or none, ARP or IP, with a link header or none, its end cut short) and
// which next hop it names. A body word whose first byte is 0xFE becomes the
// known address its low bits name. After each input the router must still
// take a job.
#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ose/wire.h"
#include "peers/recorder.h"
#include "testboard/board.h"
#include "testboard/fuzz_signals.h"
#include "utils/sysalloc.h"
#include "vipr/vipr.h"
#include "vipr/vipr_pdu.h"
#include "vipr/vipr_rttbl.h"
#include "vipr/vipr_services.h"
#include "vipr_router_process.h"

namespace {

using viprtest::Job;
using ose::wire::put32;
using ose::wire::put8;
namespace pdu = vipr::pdu;
constexpr uint8_t kVr = 6;
const LayerIfIndex kLayer = lii_make(lid_make(LT_IP, kVr), 0);
LayerIfIndex vlan(uint16_t n) { return lii_make(lid_make(LT_VLAN, n), 0); }
constexpr uint32_t kAddrs[8] = {0x0A010001, 0x0A020001, 0x0A020009, 0x0A01FFFF, 0xFFFFFFFF, 0xE0000001, 0x7F000001, 0};

struct FuzzRouter {
  tboard::Board b{1};
  peers::Recorder lower{b.k, "lower"};
  ose::PROCESS pid = 0;

  FuzzRouter() {
    pid = b.k.spawn("ip.6", [this] { body(); });
    b.k.run();
    restore();
  }
  void body() {
    // The router is made once, before the inputs, and lives as long as the
    // fuzzer: what it holds from its making is not theirs to leak.
    __lsan_disable();
    Vipr* r = sys::make<Vipr>(0, kVr);
    __lsan_enable();
    r->halPid = b.hal.pid();
    r->halInited = true;
    viprtest::serveRouter(*r, [r](ose::SIGNAL* s) {
      if (!r->l_rxPdu(s)) ose::free_buf(&s);
    });
  }
  bool run(const Job& job) { return tboard::send_job(pid, &job); }
  // Interfaces 1 and 2 up, whatever the last input left.
  void restore() {
    const bool answered = run([](Vipr& r) {
      r.vipr_forwarding = true;
      for (uint16_t n = 1; n <= 2; ++n) {
        if (r.downlinks.count(n)) continue;
        auto* d = static_cast<ViprDnlink*>(r.l_addIf(lifid_make(LIF_DNLINK, n)));
        d->lif_remIf = vlan(n);
        d->lif_connState = LCS_CONNECTED;
        d->lif_connFlags |= LIF_ETHER_PEER;
        d->lif_remState = LS_UP;
        d->vdl_halIfIndex = d->lif_remIf;
        IpIfAddr a;
        a.address = kAddrs[n - 1];
        a.mask = 0xFFFF0000;
        d->vdl_ifAddrs.push_back(a);
        r.vipr_addrIndexed(a.address, d);
        d->lif_state = LS_UP;
        r.vipr_rtTbl->rtIfUp(d);
        r.vipr_rtTbl->addIntRt(d, a);
        if (n == 2) {
          static const uint8_t mac[6] = {0, 1, 2, 3, 4, 5};
          d->arpCache->arp_setEntry(kAddrs[2], mac);
        }
      }
    });
    if (!answered) abort();
  }
};

FuzzRouter* board = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  board = new FuzzRouter;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzRouter* fb = board;
  fb->restore();
  tboard::FuzzSignals input(data, size);
  tboard::FuzzSignal f;
  while (input.next(&f, [](uint8_t n) { return kAddrs[n & 7]; })) {
    const uint32_t n = static_cast<uint32_t>(f.bytes.size() - 4);
    const bool hal = f.how & 1, link = f.how & 16;
    const uint32_t end = (f.how & 32) && n ? n - (f.rounds % (n + 1)) : n;
    ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(pdu::kData + n + 4), lcm::kPdu);
    std::memset(ose::bytes(s) + 4, 0, pdu::kData - 4);
    std::memcpy(pdu::data(s), f.bytes.data() + 4, n);
    const uint32_t dest = f.how & 2 ? 0 : kLayer | (f.how & 4 ? 0x1002 : 0x1001);
    put32(s, pdu::kDest, dest);
    put32(s, pdu::kNextHop, kAddrs[f.rounds >> 5]);
    put32(s, pdu::kSource, hal ? 0x00FF0001 : vlan(f.how & 4 ? 2 : 1));
    put32(s, pdu::kReason, f.which % 14 == 13 ? 0xFF : f.which % 14);
    put8(s, pdu::kLinkLen, link ? 14 : 0);
    put8(s, pdu::kNet, link ? 14 : 0);
    put32(s, pdu::kFlags, f.how & 8 ? pdu::kArpFrame : pdu::kIpFrame);
    put32(s, pdu::kEnd, end);
    put32(s, pdu::kData + end, 0xEEEEEEEE);
    ose::send_w_s(&s, hal ? fb->b.hal.pid() : fb->lower.pid(), fb->pid);
    fb->b.k.run_for(f.rounds & 0x10 ? 1000 : 10);
  }
  // Whatever it was sent, the router takes a job again.
  fb->b.k.run_for(1000);
  if (!fb->run([](Vipr&) {})) abort();
  fb->lower.clear();
  return 0;
}
