// A Vipr driven directly by the route table's tests and benchmark: router 2
// in a process of its own on a board, its interfaces made by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <tuple>

#include "ose/wire.h"
#include "testboard/board.h"
#include "utils/sysalloc.h"
#include "vipr/vipr.h"
#include "vipr/vipr_services.h"
#include "vipr_board.h"
#include "vipr_router_process.h"

namespace viprtest {

constexpr uint8_t kVr = 2;

// A Vipr of router 2 in a process of its own on a hardware board, its HAL
// the board's agent; the test's jobs run there, and so does the table's retry timer.
struct RtRouter {
  tboard::Board b{1};
  ose::PROCESS pid = 0;

  // Without the agent (withHal false) the table programs nothing.
  explicit RtRouter(bool withHal = true) : withHal_(withHal) {
    pid = b.k.spawn("ip.2", [this] { body(); });
    b.k.run();
  }
  void body() {
    Vipr* r = sys::make<Vipr>(0, kVr);
    struct Owner {
      Vipr* r;
      ~Owner() { sys::destroy(r); }
    } owner{r};
    r->halPid = withHal_ ? b.hal.pid() : 0;
    serveRouter(*r, [r](ose::SIGNAL* s) {
      if (ose::sig_no(s) == viprrt::kRetrySig && ose::sender(&s) == ose::current_process())
        r->vipr_rtTbl->rtRetryTmo();
      ose::free_buf(&s);
    });
  }
  void run(const Job& job) { EXPECT_TRUE(tboard::send_job(pid, &job)); }

  // Interface n stacked on VLAN n, its HAL index the VLAN's, with one address.
  static LayerIfIndex vlan(uint16_t n) { return lii_make(lid_make(LT_VLAN, n), 0); }
  static ViprDnlink* addIf(Vipr& r, uint16_t n, uint32_t addr, uint32_t mask, LayerIfIndex lower = 0) {
    auto* d = static_cast<ViprDnlink*>(r.l_addIf(lifid_make(LIF_DNLINK, n)));
    d->lif_remIf = lower ? lower : vlan(n);
    d->vdl_halIfIndex = d->lif_remIf;
    IpIfAddr a;
    a.address = addr;
    a.mask = mask;
    d->vdl_ifAddrs.push_back(a);
    r.vipr_addrIndexed(addr, d);
    setUp(r, d, true);
    r.vipr_rtTbl->addIntRt(d, a);
    return d;
  }
  static ViprDnlink* dn(Vipr& r, uint16_t n) { return static_cast<ViprDnlink*>(r.downlinks.at(n)); }
  static void setUp(Vipr& r, ViprDnlink* d, bool up) {
    d->lif_state = up ? LS_UP : LS_DOWN;
    if (up)
      r.vipr_rtTbl->rtIfUp(d);
    else
      r.vipr_rtTbl->rtIfDown(d);
  }
  static IpRtCfg cfg(uint32_t dest, uint32_t mask, uint32_t gw, uint32_t ifIndex = 0, uint32_t type = 4) {
    IpRtCfg c;
    c.destination = dest;
    c.mask = mask;
    c.gateway = gw;
    c.interface = ifIndex;
    c.type = type;
    return c;
  }

  // The hardware's entry of a prefix: its HAL interface index; none when absent.
  std::optional<uint32_t> hw(uint32_t dest, uint32_t len) const {
    const auto& routes = b.hal.state().routes;
    auto it = routes.find({kVr, dest, len});
    if (it == routes.end()) return std::nullopt;
    return ose::wire::get32(it->second.data(), 12);
  }
  size_t hwCount() const {
    size_t n = 0;
    for (const auto& [key, e] : b.hal.state().routes) n += std::get<0>(key) == kVr;
    return n;
  }

 private:
  bool withHal_ = true;
};

}  // namespace viprtest
