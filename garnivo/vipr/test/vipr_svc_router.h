// Router 2 in a process of its own on a hardware board, for the ping and
// traceroute tests: 10.1.1.1/24 on VLAN 1 with the ARP entry of 10.1.1.9,
// so that what it sends there reaches the board's HAL agent. Its ping and
// traceroute timers go through the router's control entry, the jobs sent to
// it run there, and the rest of what it receives goes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "testboard/board.h"
#include "utils/sysalloc.h"
#include "vipr/vipr.h"
#include "vipr/vipr_pdu.h"
#include "vipr/vipr_services.h"
#include "vipr_router_process.h"
#include "vipr_rt_router.h"

namespace viprtest {

struct SvcRouter {
  static constexpr uint32_t kOwn = ip4(10, 1, 1, 1), kHost = ip4(10, 1, 1, 9);
  tboard::Board b{1};
  ose::PROCESS pid = 0;

  SvcRouter() {
    pid = b.k.spawn("ip.2", [this] { body(); });
    b.k.run();
    run([](Vipr& r) {
      r.halInited = true;
      ViprDnlink* d = RtRouter::addIf(r, 1, kOwn, 0xFFFFFF00);
      d->lif_connState = LCS_CONNECTED;
      d->lif_connFlags |= LIF_ETHER_PEER;
      d->lif_remState = LS_UP;
      static const uint8_t mac[6] = {0, 1, 2, 3, 4, 5};
      d->arpCache->arp_setEntry(kHost, mac);
      IpRtCfg host = RtRouter::cfg(kHost, 0xFFFFFFFF, kHost, d->lif_ifIndex);
      EXPECT_EQ(r.vipr_rtTbl->addIpRt(host, 7, false), 0u);
    });
  }
  void body() {
    Vipr* r = sys::make<Vipr>(0, 2);
    struct Owner {
      Vipr* r;
      ~Owner() { sys::destroy(r); }
    } owner{r};
    r->halPid = b.hal.pid();
    serveRouter(*r, [r](ose::SIGNAL* s) {
      const ose::SIGSELECT n = ose::sig_no(s);
      if (n == vipr::kPingTmo || n == vipr::kTraceRtTmo)
        r->l_rxCtl(s);
      else
        ose::free_buf(&s);
    });
  }
  void run(const Job& job) {
    EXPECT_TRUE(tboard::send_job(pid, &job));
    b.k.run_for(10);
  }
  // The IP packets of that protocol the hardware took, from their headers.
  std::vector<std::vector<uint8_t>> sent(uint8_t proto) const {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& q : b.hal.requests()) {
      if (q.number != 0xD00) continue;
      const size_t at = vipr::pdu::kData + q.bytes[vipr::pdu::kNet];
      if (q.bytes.size() < at + 20 || q.bytes[at + 9] != proto) continue;
      out.emplace_back(q.bytes.begin() + static_cast<std::ptrdiff_t>(at), q.bytes.end());
    }
    return out;
  }
  // A packet in a PDU of the router, its IP header at offset 16 of the data.
  static PduSig* packet(Vipr& r, const std::vector<uint8_t>& ip) {
    PduSig* p = r.l_allocPdu(static_cast<uint16_t>(ip.size()), 16);
    std::copy(ip.begin(), ip.end(), vipr::pdu::data(p) + 16);
    ose::wire::put32(p, vipr::pdu::kFlags, vipr::pdu::kIpFrame);
    return p;
  }
};

}  // namespace viprtest
