// Fuzz target: ARP packets of any length as an IP interface hands them to its
// ARP cache. Router 6 runs in a process of its own with interfaces 1 and 2 up
// on VLANs 1 and 2 and interface 3 on the management port, whose lower
// process is a recorder; the HAL is initialised towards the board's agent.
// The input is a list of packets, each four bytes of choices and the
// packet's bytes from its ARP header on: which interface takes it, its
// body's length, how it comes (from the HAL or the lower layer, with an
// Ethernet header in front or none, flagged ARP or handed up as reason 0,
// its end cut short, the duplicate-MAC check on or off) and how far it is
// cut. A body word whose first byte is 0xFE becomes the address its low bits
// name. After each input the router must still take a job.
#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ose/wire.h"
#include "peers/recorder.h"
#include "testboard/board.h"
#include "testboard/fuzz_signals.h"
#include "utils/sysalloc.h"
#include "vipr/vipr.h"
#include "vipr/vipr_arp.h"
#include "vipr/vipr_pdu.h"
#include "vipr/vipr_rttbl.h"
#include "vipr_router_process.h"

namespace {

using ose::wire::put32;
using ose::wire::put8;
using viprtest::Job;
namespace pdu = vipr::pdu;
constexpr uint8_t kVr = 6;
const LayerIfIndex kLayer = lii_make(lid_make(LT_IP, kVr), 0);
const LayerIfIndex kMgmt = LayerIfIndex{LT_ETHMGMT} << 28 | 1u << 24;
LayerIfIndex vlan(uint16_t n) { return lii_make(lid_make(LT_VLAN, n), 0); }
LayerIfIndex lowerOf(uint16_t n) { return n == 3 ? kMgmt : vlan(n); }
// The interfaces' addresses, hosts of their subnets, a directed and the
// limited broadcast, a group, loopback and zero.
constexpr uint32_t kAddrs[16] = {0x0A010001, 0x0A020001, 0xC0A80101, 0x0A010009, 0x0A020009, 0xC0A80109,
                                 0x0A01FFFF, 0xFFFFFFFF, 0xE0000001, 0x7F000001, 0,          0x0A090909,
                                 0x0A010064, 0x0A0100FF, 0x02000000, 0x00000102};

struct FuzzRouter {
  tboard::Board b{1};
  peers::Recorder lower{b.k, "lower"};
  ose::PROCESS pid = 0;

  FuzzRouter() {
    pid = b.k.spawn("ip.6", [this] { body(); });
    b.k.run();
    restore(true);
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
  // The three interfaces up with their MACs; the caches emptied of what the
  // last input taught them.
  void restore(bool check) {
    const bool answered = run([this, check](Vipr& r) {
      for (uint16_t n = 1; n <= 3; ++n) {
        auto* d = r.downlinks.count(n) ? static_cast<ViprDnlink*>(r.downlinks.at(n)) : nullptr;
        if (!d) {
          d = static_cast<ViprDnlink*>(r.l_addIf(lifid_make(LIF_DNLINK, n)));
          d->lif_remIf = lowerOf(n);
          d->lif_connState = LCS_CONNECTED;
          d->lif_connFlags |= LIF_ETHER_PEER;
          d->vdl_halIfIndex = n == 3 ? 0 : d->lif_remIf;
          if (n == 3) d->lif_remPid = lower.pid();
          IpIfAddr a;
          a.address = kAddrs[n - 1];
          a.mask = n == 3 ? 0xFFFFFF00 : 0xFFFF0000;
          d->vdl_ifAddrs.push_back(a);
          r.vipr_addrIndexed(a.address, d);
          const uint8_t local[6] = {2, 0, 0, 0, static_cast<uint8_t>(n), 1};
          const uint8_t rtr[6] = {2, 0, 0, 0, static_cast<uint8_t>(n), 3};
          std::memcpy(d->lif_mac, local, 6);
          std::memcpy(d->lif_mac3, rtr, 6);
        }
        d->lif_remState = LS_UP;
        d->lif_state = LS_UP;
        d->lif_trace = 1;
        d->lif_logLevel = 7;
        d->arpCache->checkForDuplicateMacs = check;
        d->arpCache->arp_flush(0);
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
  fb->restore(size == 0 || (data[0] & 0x80) == 0);
  tboard::FuzzSignals input(data, size);
  tboard::FuzzSignal f;
  while (input.next(&f, [](uint8_t n) { return kAddrs[n & 15]; })) {
    const uint16_t ifId = static_cast<uint16_t>(f.which % 3 + 1);
    const bool hal = (f.how & 1) && ifId != 3, link = f.how & 2, asReason = f.how & 4;
    const uint32_t body = static_cast<uint32_t>(f.bytes.size() - 4);
    const uint32_t head = link ? pdu::kEthHdr : 0, n = head + body;
    const uint32_t end = (f.how & 8) && n ? n - (f.rounds % (n + 1)) : n;
    ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(pdu::kData + n + 4), lcm::kPdu);
    std::memset(ose::bytes(s) + 4, 0, pdu::kData - 4 + head);
    if (link) {
      std::memset(pdu::data(s), 0xFF, 6);
      ose::wire::put16(pdu::data(s), pdu::kEthType, 0x0806);
    }
    std::memcpy(pdu::data(s) + head, f.bytes.data() + 4, body);
    put32(s, pdu::kDest, kLayer | 0x1000 | ifId);
    put32(s, pdu::kSource, hal ? 0x00FF0001 : lowerOf(ifId));
    put32(s, pdu::kReason, 0);
    put8(s, pdu::kLinkLen, static_cast<uint8_t>(head));
    put8(s, pdu::kNet, static_cast<uint8_t>(head));
    put32(s, pdu::kFlags, asReason && hal ? pdu::kIpFrame : pdu::kArpFrame);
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
