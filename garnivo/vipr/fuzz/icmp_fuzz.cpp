// Fuzz target: ICMP messages of any length as an IP interface hands them to
// the router's ICMP handler, and offending packets of any length handed to
// its error builder. Router 7 runs in a process of its own with interfaces 1
// and 2 up on VLANs 1 and 2, a host with its ARP entry and route on each, a
// web ping and a web traceroute of the first host running, so that echo
// replies reach ping and errors that quote a probe reach traceroute.
// The input is a list of messages, each four bytes of choices and the ICMP
// message's bytes: who sends it and to which address, whether its checksum
// is made right, whether the IP length is cut short of the message (the
// bytes after it kept), whether it comes on the second interface or none,
// and whether it is an offending packet for an error instead. A body word
// whose first byte is 0xFE becomes the value its low bits name: an address,
// the running ping's identifier and sequence, the current probe's ports, or
// the words of a quoted probe's header. After each input the router must
// still take a job.
#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ose/wire.h"
#include "testboard/board.h"
#include "testboard/fuzz_signals.h"
#include "utils/sysalloc.h"
#include "vipr/vipr.h"
#include "vipr/vipr_icmp.h"
#include "vipr/vipr_pdu.h"
#include "vipr/vipr_rttbl.h"
#include "vipr/vipr_services.h"
#include "vipr_router_process.h"

namespace {

using ose::wire::get16;
using ose::wire::put16;
using ose::wire::put32;
using viprtest::Job;
namespace pdu = vipr::pdu;
constexpr uint8_t kVr = 7;
constexpr uint32_t kNet = 16;  // where the IP header goes in the data area
LayerIfIndex vlan(uint16_t n) { return lii_make(lid_make(LT_VLAN, n), 0); }
// The interfaces' addresses, their hosts, a directed and the limited
// broadcast, a group, one outside both subnets, zero and loopback.
constexpr uint32_t kAddrs[10] = {0x0A010001, 0x0A020001, 0x0A010009, 0x0A020009, 0x0A01FFFF,
                                 0xFFFFFFFF, 0xE0000001, 0x0A090909, 0,          0x7F000001};

struct FuzzRouter {
  tboard::Board b{1};
  ose::PROCESS pid = 0;
  // What the running ping and traceroute expect, read before each input.
  uint32_t pingWord = 0, probePorts = 0;

  FuzzRouter() {
    pid = b.k.spawn("ip.7", [this] { body(); });
    b.k.run();
    if (!run([](Vipr& r) {
          r.halInited = true;
          for (uint16_t n = 1; n <= 2; ++n) addIf(r, n);
        }))
      abort();
  }
  void body() {
    // The router is made once, before the inputs, and lives as long as the
    // fuzzer: what it holds from its making is not theirs to leak.
    __lsan_disable();
    Vipr* r = sys::make<Vipr>(0, kVr);
    __lsan_enable();
    r->halPid = b.hal.pid();
    viprtest::serveRouter(*r, [r](ose::SIGNAL* s) {
      if (!r->l_rxPdu(s)) ose::free_buf(&s);
    });
  }
  static void addIf(Vipr& r, uint16_t n) {
    auto* d = static_cast<ViprDnlink*>(r.l_addIf(lifid_make(LIF_DNLINK, n)));
    d->lif_remIf = vlan(n);
    d->vdl_halIfIndex = d->lif_remIf;
    d->lif_connState = LCS_CONNECTED;
    d->lif_connFlags |= LIF_ETHER_PEER;
    d->lif_remState = LS_UP;
    IpIfAddr a;
    a.address = kAddrs[n - 1];
    a.mask = 0xFFFF0000;
    d->vdl_ifAddrs.push_back(a);
    r.vipr_addrIndexed(a.address, d);
    d->lif_state = LS_UP;
    r.vipr_rtTbl->rtIfUp(d);
    r.vipr_rtTbl->addIntRt(d, a);
    const uint32_t host = kAddrs[n + 1];
    static const uint8_t mac[6] = {2, 0, 0, 0, 9, 9};
    d->arpCache->arp_setEntry(host, mac);
    IpRtCfg c;
    c.destination = host;
    c.mask = 0xFFFFFFFF;
    c.gateway = host;
    c.interface = d->lif_ifIndex;
    c.type = 4;
    r.vipr_rtTbl->addIpRt(c, 7, false);
  }
  bool run(const Job& job) { return tboard::send_job(pid, &job); }
  // A ping and a traceroute of the first host run; what they wait for is noted.
  void restore() {
    const bool answered = run([this](Vipr& r) {
      r.icmp->replyToEchos = r.icmp->replyToMasks = r.icmp->sendTimeExceeds = true;
      r.icmp->sendDestUnreachs = r.icmp->sendParamProbs = true;
      if (!r.vipr_pingTbl->find(r.vipr_pingTbl->lastId)) {
        PingArgs a;
        a.kind = PingArgs::Web;
        a.host = kAddrs[2];
        r.vipr_pingTbl->start(a, 0x55);
      }
      if (!r.vipr_traceRtTbl->find(r.vipr_traceRtTbl->lastId)) {
        TraceRtArgs a;
        a.web = true;
        a.host = kAddrs[2];
        a.maxTTL = 3;
        r.vipr_traceRtTbl->start(a, 0x55);
      }
      pingWord = uint32_t{r.vipr_pingTbl->lastId} << 16 | 1;
      const TraceRt* t = r.vipr_traceRtTbl->find(r.vipr_traceRtTbl->lastId);
      probePorts = t ? uint32_t{t->curSrcPort} << 16 | t->curDstPort : 0;
    });
    if (!answered) abort();
  }
  uint32_t known(uint8_t n) const {
    switch (n & 15) {
      case 10: return pingWord;
      case 11: return probePorts;
      case 12: return 0x4500001C;  // a quoted probe's first word: 28 bytes
      case 13: return 0x01110000;  // its TTL 1 and protocol UDP
      default: return kAddrs[(n & 15) % 10];
    }
  }
};

FuzzRouter* board = nullptr;

// The message behind a sound 20-byte header from `src` to `dst`; the IP
// length cut by `cut` bytes (never below the header); its end in the PDU
// past all of the message either way.
PduSig* packet(Vipr& r, uint32_t src, uint32_t dst, const uint8_t* m, uint32_t len, uint32_t cut) {
  PduSig* p = r.l_allocPdu(static_cast<uint16_t>(20 + len), kNet);
  if (!p) return nullptr;
  uint8_t* h = pdu::data(p) + kNet;
  std::memset(h, 0, 20);
  h[0] = 0x45;
  put16(h, 2, static_cast<uint16_t>(20 + len - (cut > len ? len : cut)));
  h[8] = 64;
  h[9] = 1;
  put32(h, 12, src);
  put32(h, 16, dst);
  put16(h, 10, Vipr::vipr_cksum(h, 10));
  if (len) std::memcpy(h + 20, m, len);
  put32(p, pdu::kFlags, pdu::kIpFrame);
  return p;
}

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
  while (input.next(&f, [fb](uint8_t n) { return fb->known(n); })) {
    uint8_t* m = f.bytes.data() + 4;
    const uint32_t len = static_cast<uint32_t>(f.bytes.size() - 4);
    if ((f.how & 1) && len >= 4) {
      put16(m, 2, 0);
      put16(m, 2, icmp_cksum(m, len));
    }
    const uint32_t src = kAddrs[f.which % 10], dst = kAddrs[(f.which >> 4) % 10];
    const uint32_t cut = f.how & 2 ? f.rounds % 16 : 0;
    const bool error = f.how & 4;
    const uint8_t on = (f.how >> 3) % 3;  // 0 interface 1, 1 interface 2, 2 none
    const bool answered = fb->run([&](Vipr& r) {
      PduSig* p = packet(r, src, dst, m, len, cut);
      if (!p) return;
      if (error) {
        // The header as the offending packet's, the type and code from the choices.
        const uint8_t types[] = {3, 5, 11, 12};
        r.icmp->sendError(p, types[f.how >> 6], f.rounds, 0, 1400);
        ose::free_buf(&p);
        return;
      }
      ViprDnlink* d = on == 2 ? nullptr : static_cast<ViprDnlink*>(r.downlinks.at(on + 1));
      if (!r.icmp->icmp_rxPdu(p, d)) ose::free_buf(&p);
    });
    if (!answered) abort();
    fb->b.k.run_for(f.rounds & 0x10 ? 2500 : 10);
  }
  // Whatever it was sent, the router takes a job again.
  fb->b.k.run_for(100);
  if (!fb->run([](Vipr&) {})) abort();
  return 0;
}
