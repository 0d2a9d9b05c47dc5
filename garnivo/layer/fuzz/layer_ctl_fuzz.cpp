// Fuzz target: layer-control signals sent to layers with connected
// interfaces. An upper (IP) layer has two downlinks connected to a lower
// (VLAN) one and to another IP layer. The input is a list of signals, each
// four bytes of choices and the signal's bytes: its number (0xD00 to 0xD0F),
// its size, which layer receives it, who sends it (a stranger, the peer
// layer, the layer itself) and which of its words name known indexes or
// processes. After each input both layers must live, and their connections
// are made again for the next.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include <sanitizer/lsan_interface.h>

#include "layer/layer_if.h"
#include "module_board.h"
#include "ose/wire.h"
#include "peers/recorder.h"
#include "test_layers.h"

namespace {

constexpr LayerIfIndex kIp2 = 0x40020000, kIp3 = 0x40030000, kVlan2 = 0x50020000;
constexpr LayerIfId kToVlan = 0x1001, kToIp = 0x1002;

struct FuzzBoard : ModuleBoard {
  peers::Recorder stranger{k, "stranger"};
  ose::PROCESS upper = 0, lower = 0, other = 0;

  FuzzBoard() {
    lower = start("lower", 2);
    other = start("upper", 3);
    upper = start("upper", 2);
    if (!upper || !lower || !other) abort();
  }
  // The layers' objects live in the module heap's regions: the leak check
  // looks through them for what they point to.
  std::set<uint32_t> scanned;
  void scanHeap() {
    for (const peers::MemoryServer::Region& r : mms.regions())
      if (scanned.insert(r.address).second)
        __lsan_register_root_region(reinterpret_cast<const void*>(static_cast<uintptr_t>(r.address)), r.size);
  }
  // The upper layer's two downlinks connected, and no others.
  void restore() {
    for (ose::PROCESS p : {lower, other})
      run_in(p, [](TestLayer& l) { l.tables.record = false; });
    run_in(upper, [](TestLayer& l) {
      l.tables.record = false;  // a run of any length keeps no record
      std::vector<LayerIfId> extra;
      for (auto& [num, lif] : l.downlinks)
        if (lif->lif_id != kToVlan && lif->lif_id != kToIp) extra.push_back(lif->lif_id);
      for (LayerIfId id : extra) l.l_rmIf(id);
      for (auto [id, peer] : {std::pair{kToVlan, kVlan2}, std::pair{kToIp, kIp3 | 0x1000}}) {
        LayerIf* lif = l.l_findIf(id);
        if (lif && lif->lif_connState == LCS_CONNECTED) continue;
        if (lif) l.l_unstack(lif->lif_ifIndex, lif->lif_remIfIndex(), false, false);
        LayerIfIndex hi = lii_make(l.layerId, id);
        l.l_stack(hi, peer, false, false, nullptr, nullptr);
      }
    });
    k.run();
    scanHeap();
  }
};

void sendFrom(ose::PROCESS from, ose::PROCESS to, const std::vector<uint8_t>& b) {
  run_in(from, [&](TestLayer&) {
    ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(b.size()), ose::wire::get32(b.data(), 0));
    memcpy(ose::bytes(s), b.data(), b.size());
    ose::send(&s, to);
  });
}

FuzzBoard* board = nullptr;

}  // namespace

// The board boots once, before the inputs: what it keeps is not theirs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  board = new FuzzBoard;
  board->restore();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBoard* b = board;
  b->restore();
  const uint32_t known[] = {kIp2, kIp2 | kToVlan, kIp2 | kToIp, kIp3, kIp3 | 0x1001, kVlan2, kVlan2 | 0x2001,
                            kVlan2 | 0x2000, 0x00FF0000, b->upper, b->lower, b->other, b->stranger.pid(), 0, 1, 3};
  size_t at = 0;
  for (int n = 0; n < 16 && at + 4 <= size; ++n) {
    uint8_t how = data[at], no = data[at + 1], length = data[at + 2], words = data[at + 3];
    at += 4;
    std::vector<uint8_t> sig(4 + length % 77, 0);
    size_t body = sig.size() - 4 < size - at ? sig.size() - 4 : size - at;
    memcpy(sig.data() + 4, data + at, body);
    at += body;
    ose::wire::put32(sig.data(), 0, 0xD00 + (no & 0x0F));
    for (size_t w = 0; w < 4; ++w) {
      size_t off = 4 + 4 * w;
      if ((words >> (2 * w)) & 2 && off + 4 <= sig.size())
        ose::wire::put32(sig.data(), off, known[(words >> (2 * w) & 1) * 8 + (sig[off + 3] & 7)]);
    }
    ose::PROCESS to = how & 4 ? b->lower : b->upper;
    switch (how & 3) {
      case 1: sendFrom(how & 4 ? b->upper : b->lower, to, sig); break;
      case 2: sendFrom(to, to, sig); break;
      default: b->stranger.send(to, sig); break;
    }
    b->k.run();
  }
  // No signal may end a layer.
  if (FuzzBoard::pidOf("ip.2") != b->upper || FuzzBoard::pidOf("vlan.2") != b->lower ||
      FuzzBoard::pidOf("ip.3") != b->other)
    abort();
  b->stranger.clear();
  return 0;
}
