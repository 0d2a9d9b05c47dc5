// Router 5 in a process of its own on a hardware board, its interfaces made
// by hand, for the routing daemon's tests and fuzz target: what the process
// receives goes through the router's control entry, and the jobs sent to it
// run there. Its routing daemon runs once started.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "peers/gated_core.h"
#include "testboard/board.h"
#include "utils/sysalloc.h"
#include "vipr/vipr.h"
#include "vipr/vipr_services.h"
#include "vipr_router_process.h"

namespace viprtest {

struct GatedRouterBase {
  using Job = viprtest::Job;
  static constexpr uint8_t kVr = 5;
  static constexpr uint32_t kMask24 = 0xFFFFFF00;
  static LayerIfIndex vlan(uint16_t n) { return lii_make(lid_make(LT_VLAN, n), 0); }
  static LayerIfIndex layer() { return lii_make(lid_make(LT_IP, kVr), 0); }

  tboard::Board b{1};
  ose::PROCESS pid = 0;
  std::unique_ptr<peers::GatedCore> gated;

  GatedRouterBase() {
    pid = b.k.spawn("ip.5", [this] { body(); });
    b.k.run();
  }
  void body() {
    Vipr* r = sys::make<Vipr>(0, kVr);
    struct Owner {
      Vipr* r;
      // The routes leave the interfaces made by hand before these go, with
      // nothing asked of the hardware any more.
      ~Owner() {
        r->halPid = 0;
        for (ViprDnlink* d = r->firstIf(); d; d = r->nextIf(d)) r->vipr_rtTbl->rtIfDown(d);
        sys::destroy(r);
      }
    } owner{r};
    r->halPid = b.hal.pid();
    serveRouter(*r, [r](ose::SIGNAL* s) { r->l_rxCtl(s); });
  }
  // False when the router does not answer.
  bool runJob(const Job& job) { return tboard::send_job(pid, &job); }
  peers::GatedCore& startGated() {
    gated = std::make_unique<peers::GatedCore>(b.k, 0, kVr, layer());
    b.k.run();
    return *gated;
  }

  // Interface n on VLAN n (unconnected with lower 0), up or down, with its addresses.
  static ViprDnlink* addIf(Vipr& r, uint16_t n, std::vector<IpIfAddr> addrs, bool up = true, LayerIfIndex lower = 1) {
    auto* d = static_cast<ViprDnlink*>(r.l_addIf(lifid_make(LIF_DNLINK, n)));
    if (lower) {
      d->lif_remIf = lower == 1 ? vlan(n) : lower;
      d->lif_connState = LCS_CONNECTED;
    }
    d->vdl_halIfIndex = d->lif_remIf;
    d->lif_mtu = 1400 + n;
    d->lif_mac[5] = static_cast<uint8_t>(n);
    for (const IpIfAddr& a : addrs) {
      d->vdl_ifAddrs.push_back(a);
      r.vipr_addrIndexed(a.address, d);
    }
    d->lif_state = up ? LS_UP : LS_DOWN;
    for (IpIfAddr& a : d->vdl_ifAddrs) r.vipr_rtTbl->addIntRt(d, a);
    if (up) r.vipr_rtTbl->rtIfUp(d);
    return d;
  }
  static IpIfAddr addr(uint32_t a, uint32_t mask = kMask24, uint32_t flags = 0) {
    IpIfAddr rec;
    rec.address = a;
    rec.mask = mask;
    rec.flags = flags;
    return rec;
  }
};

}  // namespace viprtest
