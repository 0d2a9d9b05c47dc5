// Fuzz target: the signals a VLAN process takes from other processes. VLAN 10
// has members on two ports and on a LAG, VLAN 11 none. The input is a list of
// signals, each four bytes of choices and the signal's bytes: which signal
// (layer control, HAL and address-manager replies, the shutdown, a LAG's
// removal, spanning-tree timers, the pre-shutdown), its size, who sends it
// (a stranger, the HAL agent, the application manager, the LAG, the Ethernet
// process, the VLAN process itself, a dead process) or a real death of the
// LAG process. A word of the signal whose first byte is 0xFE becomes the
// known index, process or request id its low five bits name; statistics and
// address queries the agent leaves unanswered wait for the input's replies. After each input the process
// must live unless the application manager ended it, and the VLANs and
// members are made again for the next.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include <sanitizer/lsan_interface.h>

#include "embmgt/smf_signal.h"
#include "ose/wire.h"
#include "peers/recorder.h"
#include "testboard/board.h"
#include "testboard/fuzz_signals.h"
#include "testboard/vlan_board.h"
#include "vlan/vlan.h"

namespace {

using tboard::Board;

constexpr uint8_t kRealm = 2;
constexpr LayerIfIndex kLag = 0x60020000;
constexpr uint32_t kStatsRequest = 0x77, kIfStatsRequest = 0x78, kAddrRequest = 0x79;
constexpr ose::SIGSELECT kSignals[32] = {
    0xD00,  0xD01,  0xD02,  0xD03,  0xD04,  0xD05,  0xD06,  0xD07,  0xD08,  0xD09,  0xD0A,
    0xD0B,  0xD0C,  0xD0D,  0xD0E,  0xD0F,  0x100A, 0x100B, 0x10E,  0x1004, 0x1006, 0x1007,
    0x1009, 0x1161, 0x1163, 0x1165, 0x1167, 0x1169, 0x116B, 0x12A5, 0x12AD, kSpaPreShutdown};

// A management request as the tables hand it over.
smf_Signal_t* request(uint32_t id) {
  smf_Signal_t* r = smf_nalloc(smf::kHeaderSize, 0xA01);
  smf::put32(r, smf::kRequestId, id);
  return r;
}

struct FuzzBoard {
  Board b{1};
  peers::Recorder stranger{b.k, "stranger"};
  ose::PROCESS eth = 0, vlan = 0, lag = 0, dead = 0, appMgr = 0;
  uint32_t slot = 0;
  LayerIfIndex members[3] = {};

  FuzzBoard() {
    eth = b.start("eth");
    b.k.run_for(3000);
    slot = static_cast<uint32_t>(std::stoul(b.k.name_of(eth).substr(4)));
    // The VLAN tables and spanning tree, as the module links them.
    tboard::set_vlan_parts(vlanParts());
    appMgr = b.pid_of("appMgr");
    // A process that has ended: its id sends the forged death notices.
    {
      peers::Recorder gone(b.k, "gone");
      dead = gone.pid();
    }
    for (uint32_t port : {1u, 2u}) b.hal.link_event(port, true);
    for (ose::SIGSELECT query : {0x116A, 0x12A4, 0x12AC}) b.hal.no_reply(query);
    b.k.run_for(1000);
    if (!eth || !appMgr || !dead) abort();
  }
  uint32_t portIndex(uint32_t port) const { return (8u << 28) | (slot << 24) | (port << 16); }
  static uint32_t vlanIndex(uint16_t id) { return uint32_t{lid_make(LT_VLAN, id)} << 16; }

  void inVlan(const tboard::VlanJob& job) {
    if (!tboard::run_in_vlan(vlan, job)) abort();
    b.k.run_for(1000);
  }
  // VLANs 10 and 11, 10 with its three members, whatever the last input left.
  void restore() {
    lag = b.pid_of("lag.2");
    if (!lag) lag = b.start("tblag", kRealm);
    if (!lag) abort();
    // A process the last input ended may be on its way out or restarting.
    bool answers = false;
    for (int round = 0; round < 3 && !answers; ++round) {
      vlan = b.pid_of("vlan.2");
      if (!vlan) vlan = tboard::start_vlan(b, kRealm);
      answers = vlan && tboard::run_in_vlan(vlan, [](VlanMod&) {});
      b.k.run_for(1000);
    }
    if (!answers) abort();
    bool whole = false;
    inVlan([&](VlanMod& m) {
      for (uint16_t id : {10, 11}) {
        if (m.get_vlan(id)) continue;
        smf_NamedIndex_t n;
        n.setName(id == 10 ? "v10" : "v11");
        m.vlan_create(n, id);
      }
    });
    for (int round = 0; round < 3 && !whole; ++round) {
      inVlan([&](VlanMod& m) {
        Vlan* v = m.get_vlan(10);
        if (!v) return;
        const LayerIfIndex ports[3] = {portIndex(1), portIndex(2), kLag};
        whole = true;
        for (int i = 0; i < 3; ++i) {
          VlanDnlink* d = v->memberOn(ports[i]);
          if (d && d->lif_connState == LCS_CONNECTED) {
            members[i] = d->lif_ifIndex;
            continue;
          }
          whole = false;
          if (d) v->vlan_unstackMember(d);
          v->vlan_addMember(ports[i], false, nullptr, nullptr);
        }
      });
    }
    if (!whole) abort();
    // Queries the agent leaves unanswered wait for the input's replies.
    // A query that is not deferred leaves its request with the caller.
    inVlan([&](VlanMod& m) {
      Vlan* v = m.get_vlan(10);
      const uint8_t mac[6] = {0x00, 0x10, 0x20, 0x30, 0x40, 0x50};
      uint64_t in, out, discards;
      auto ask = [&](uint32_t id, auto&& query) {
        if (v->pendingStats.count(id) || v->pendingAddrs.count(id)) return;
        smf_Signal_t* r = request(id);
        if (query(r) != SMF_DEFERRED) smf_free_buf(&r);
      };
      ask(kStatsRequest, [&](smf_Signal_t* r) { return v->vlan_getStats(r, &in, &out, &discards); });
      if (VlanDnlink* d = v->memberOn(portIndex(1)))
        ask(kIfStatsRequest, [&](smf_Signal_t* r) { return d->vif_getStats(false, kIfStatsRequest, r); });
      ask(kAddrRequest, [&](smf_Signal_t* r) { return v->vlan_nextAddr(r); });
      ask(kAddrRequest + 1, [&](smf_Signal_t* r) { return v->vlan_getAddr(r, mac); });
    });
    scanHeap();
  }
  // The VLANs live in the module heap's regions: the leak check looks
  // through them for what they point to.
  std::set<uint32_t> scanned;
  void scanHeap() {
    for (const peers::MemoryServer::Region& r : b.mms.regions())
      if (scanned.insert(r.address).second)
        __lsan_register_root_region(reinterpret_cast<const void*>(static_cast<uintptr_t>(r.address)), r.size);
  }
  uint32_t known(uint8_t n) const {
    const uint32_t k[32] = {vlanIndex(10), members[0], members[1], members[2], vlanIndex(10) | 0x2001,
                            vlanIndex(11), uint32_t{lid_make(LT_VLANMOD, kRealm)} << 16, portIndex(1),
                            portIndex(2), kLag, vlan, b.hal.pid(), eth, lag, 0, 1,
                            kStatsRequest, kIfStatsRequest, kAddrRequest, kAddrRequest + 1, 10, 11, 2,
                            vlanIndex(11) | 0x2001, members[0] | 0xFFFF, 0xFFFFFFFF, appMgr, dead,
                            stranger.pid(), 4095, 0x80000000, 3};
    return k[n & 31];
  }
};

FuzzBoard* board = nullptr;

}  // namespace

// The board boots once, before the inputs: what it keeps is not theirs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  board = new FuzzBoard;
  board->restore();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBoard* fb = board;
  fb->restore();
  bool ended = false;
  tboard::FuzzSignals input(data, size);
  tboard::FuzzSignal f;
  while (input.next(&f, [fb](uint8_t n) { return fb->known(n); })) {
    const std::vector<uint8_t>& sig = f.bytes;
    ose::SIGSELECT no = kSignals[f.which & 31];
    ose::wire::put32(f.bytes.data(), 0, no);
    uint8_t how = f.how;
    ose::PROCESS from = 0;
    switch (how & 7) {
      case 1: from = fb->b.hal.pid(); break;
      case 2: from = fb->appMgr; break;
      case 3: from = fb->lag; break;
      case 4: from = fb->eth; break;
      case 5: from = fb->vlan; break;
      case 6: from = fb->dead; break;
      case 7: break;  // the LAG process dies
      default: from = fb->stranger.pid(); break;
    }
    if (from) {
      ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(sig.size()), no);
      memcpy(ose::bytes(s), sig.data(), sig.size());
      ose::send_w_s(&s, from, fb->vlan);
      ended |= no == vlan::kAppShutdown && from == fb->appMgr;
    } else {
      ose::kill_proc(fb->lag);
    }
    fb->b.k.run_for(f.rounds & 0x80 ? 1000 : 10);
  }
  fb->b.k.run_for(1000);
  // A process that took the shutdown waits for its manager to end it.
  if (ended && fb->b.pid_of("vlan.2") == fb->vlan) {
    ose::kill_proc(fb->vlan);
    fb->b.k.run_for(1000);
  }
  // No signal but the application manager's shutdown may end the process.
  if (!ended && fb->b.pid_of("vlan.2") != fb->vlan) abort();
  fb->stranger.clear();
  fb->b.evm.clear();  // a run of any length keeps no record of its events
  return 0;
}
