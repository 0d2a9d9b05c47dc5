// Fuzz target: the signals a LAG process takes from other processes. LAG 1
// has members on two ports that are up and a VLAN on its uplink. The input is
// a list of signals, each four bytes of choices and the signal's bytes: which
// signal (layer control, the port control signals 0xE04 to 0xE07 and 0xE0E,
// the shutdown 270 and its answer, a VLAN's removal, HAL replies, the
// pre-shutdown), its size, who sends it (a stranger, the HAL agent, the LAG
// manager, the application manager, the Ethernet process, the VLAN, the LAG
// itself, a dead process) or a real death of the VLAN's process. A word of the
// signal whose first byte is 0xFE becomes the known index or process its low
// five bits name. After each input the process must live unless a manager ended
// it, and the LAG, its members and its VLAN are made again for the next.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <sanitizer/lsan_interface.h>

#include "ethLag/eth_lag.h"
#include "ose/wire.h"
#include "peers/mgmt_app.h"
#include "peers/recorder.h"
#include "testboard/board.h"
#include "testboard/fuzz_signals.h"

namespace {

using peers::smfw::Entry;
using tboard::Board;
using tboard::BoardLayer;

constexpr LayerIfIndex kLag1 = 0x60010000;
constexpr uint32_t kPorts[2] = {5, 6};
constexpr ose::SIGSELECT kSignals[32] = {
    0xD00,  0xD01,  0xD02,  0xD03,  0xD04,  0xD05,  0xD06,  0xD07,  0xD08,  0xD09,  0xD0A,
    0xD0B,  0xD0C,  0xD0D,  0xD0E,  0xD0F,  0xE04,  0xE05,  0xE06,  0xE07,  0xE0E,  270,
    271,    0x100B, 0x1241, 0x1243, 0x1245, 0x1247, 0x1249, 0x124B, 0x1196, kSpaPreShutdown};

Entry named(uint32_t tag, uint32_t index, const std::string& name) {
  Entry e{tag, std::vector<uint8_t>(4)};
  ose::wire::put32(e.value.data(), 0, index);
  e.value.insert(e.value.end(), name.begin(), name.end());
  e.value.push_back(0);
  return e;
}
Entry u32Entry(uint32_t tag, uint32_t v) {
  Entry e{tag, std::vector<uint8_t>(4)};
  ose::wire::put32(e.value.data(), 0, v);
  return e;
}

struct FuzzBoard {
  Board b{1};
  peers::MgmtApp app{b.k, "tester"};
  peers::Recorder stranger{b.k, "stranger"};
  ose::PROCESS eth = 0, lag = 0, vlan = 0, dead = 0, appMgr = 0;
  uint32_t slot = 0;
  LayerIfIndex uplink = 0, vlanDnlink = 0;

  FuzzBoard() {
    eth = b.start("eth");
    b.k.run_for(3000);
    slot = static_cast<uint32_t>(std::stoul(b.k.name_of(eth).substr(4)));
    appMgr = b.pid_of("appMgr");
    // A process that has ended: its id sends the forged death notices.
    {
      peers::Recorder gone(b.k, "gone");
      dead = gone.pid();
    }
    for (uint32_t port : kPorts) b.hal.link_event(port, true);
    b.k.run_for(1000);
    if (!eth || !appMgr || !dead) abort();
  }
  uint32_t portIndex(uint32_t port) const { return (8u << 28) | (slot << 24) | (port << 16); }
  void request(ose::SIGSELECT op, const char* table, std::vector<Entry> fields) {
    app.request({op, table, 0, std::move(fields)});
    b.k.run_for(500);
  }
  // LAG 1 with its two members, the VLAN on it, whatever the last input left.
  void restore() {
    ose::PROCESS now = b.pid_of("lag.1");
    if (!now) {
      request(peers::smfw::kDelete, "lagId", {named(0x100, 1, "foo")});
      request(peers::smfw::kCreate, "lagId", {named(0x100, 1, "foo")});
      for (uint32_t port : kPorts)
        request(peers::smfw::kCreate, "lagAddPort", {named(0x100, 1, "foo"), u32Entry(0x101, portIndex(port))});
      now = b.pid_of("lag.1");
    }
    lag = now;
    vlan = b.pid_of("vlan.2");
    if (!vlan) vlan = b.start("tbvlan", 2);
    if (!lag || !vlan) abort();
    b.k.run_for(1000);
    bool whole = false;
    for (int round = 0; round < 3 && !whole; ++round) {
      b.run_in(vlan, [&](BoardLayer& l) {
        for (auto& [id, lif] : l.downlinks)
          if (lif->lif_connState == LCS_CONNECTED && lif->lif_remIf >> 16 == kLag1 >> 16) {
            whole = true;
            vlanDnlink = lif->lif_ifIndex;
            uplink = lif->lif_remIf;
          }
        if (!whole) l.l_stack("vlan.2", "lag.1", false, false, nullptr, nullptr);
      });
      b.k.run_for(1000);
    }
    if (!whole) abort();
    scanHeap();
  }
  // The LAG lives in the module heap's regions: the leak check looks through
  // them for what they point to.
  std::set<uint32_t> scanned;
  void scanHeap() {
    for (const peers::MemoryServer::Region& r : b.mms.regions())
      if (scanned.insert(r.address).second)
        __lsan_register_root_region(reinterpret_cast<const void*>(static_cast<uintptr_t>(r.address)), r.size);
  }
  uint32_t known(uint8_t n) const {
    const uint32_t k[32] = {kLag1, uplink, vlanDnlink, kLag1 | 0x1001, kLag1 | 0x1002, portIndex(kPorts[0]),
                            portIndex(kPorts[1]), 0x50020000, lag, vlan, b.hal.pid(), eth, b.lagMgr.pid(), 0, 1, 2,
                            appMgr, dead, stranger.pid(), app.pid(), kLag1 | 0x2001, kLag1 | 0x2002,
                            portIndex(kPorts[0]) | 0x2001, portIndex(7), 0x60020000, 4095, 10, 0xFFFFFFFF,
                            0x80000000, 3, 4, 0xFFFF};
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
      case 2: from = fb->b.lagMgr.pid(); break;
      case 3: from = fb->appMgr; break;
      case 4: from = fb->eth; break;
      case 5: from = (how & 8) ? fb->lag : fb->vlan; break;
      case 6: from = fb->dead; break;
      case 7: break;  // the VLAN's process dies
      default: from = fb->stranger.pid(); break;
    }
    if (from) {
      ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(sig.size()), no);
      memcpy(ose::bytes(s), sig.data(), sig.size());
      ose::send_w_s(&s, from, fb->lag);
      ended |= no == lagsig::kShutdown && (from == fb->appMgr || from == fb->b.lagMgr.pid());
    } else {
      ose::kill_proc(fb->vlan);
    }
    fb->b.k.run_for(f.rounds & 0x80 ? 1000 : 10);
  }
  fb->b.k.run_for(1000);
  // A process that took the shutdown waits for its manager to end it.
  if (ended && fb->b.pid_of("lag.1") == fb->lag) {
    ose::kill_proc(fb->lag);
    fb->b.k.run_for(1000);
  }
  // No signal but a manager's shutdown may end the process.
  if (!ended && fb->b.pid_of("lag.1") != fb->lag) abort();
  fb->stranger.clear();
  fb->b.evm.clear();  // a run of any length keeps no record of its events
  return 0;
}
