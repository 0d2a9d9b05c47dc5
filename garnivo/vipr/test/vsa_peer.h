// The service-address layer ("vsa", type 1) as a test peer: a layer of the
// board's test kind on the vsa descriptor, in a process of its own, whose
// downlinks IP interfaces stack on. It sends the policy messages (0xF03 set,
// 0xF05 remove, 0xF1A change) to the IP interface connected to it and keeps
// the acknowledgements (0xF04) that come back.
#pragma once

#include <cstdint>
#include <vector>

#include "layer/descr.h"
#include "layer/layer_if.h"
#include "ose/wire.h"
#include "testboard/board.h"
#include "utils/sysalloc.h"
#include "utils/sysmem.h"
#include "vipr/vipr.h"
#include "vipr/vipr_polrt.h"

namespace viprtest {

// A policy as the service-address layer sends it.
struct VsaPolicy {
  uint64_t id = 0;
  uint32_t addr = 0, mask = 0;
  uint8_t protocol = 0;
  uint16_t standby = 0;
};

// One acknowledged policy: its id and status (4 applied, 0 not).
struct VsaAckEntry {
  uint64_t id = 0;
  uint32_t status = 0;
  bool operator==(const VsaAckEntry&) const = default;
};
struct VsaAck {
  LayerIfIndex to = 0, from = 0;
  std::vector<VsaAckEntry> entries;
};

class VsaPeer {
 public:
  // Layer vsa.<instance> of router vr, started and running.
  VsaPeer(tboard::Board& b, uint8_t vr, uint16_t instance = 1) : b_(b), vr_(vr), instance_(instance) {
    char* name = LayerDescr::ld_allocLayerProcName(index());
    pid = b_.k.spawn(name, [this] { body(); });
    sys::free(name);
    b_.k.run_for(100);
  }
  VsaPeer(const VsaPeer&) = delete;
  VsaPeer& operator=(const VsaPeer&) = delete;

  // The index an IP interface is stacked on (ipIfAdd's lower layer).
  LayerIfIndex index() const { return lii_make(lid_make(LT_VSA, instance_), 0); }
  // The layer's downlink connected to an IP interface; none before one is.
  LayerIf* dnlink() const {
    if (!layer_) return nullptr;
    for (auto& [id, lif] : layer_->downlinks)
      if (lif->lif_connState == LCS_CONNECTED) return lif;
    return nullptr;
  }

  // The messages, addressed from the connected downlink to its IP interface
  // (`from` 0) or from the index given; `extra` bytes are cut (negative) or
  // added at the end.
  static std::vector<uint8_t> setMsg(const std::vector<VsaPolicy>& ps) { return policies(vipr::kSetPolRts, ps); }
  static std::vector<uint8_t> changeMsg(const VsaPolicy& p) { return policies(vipr::kChangePolRts, {p}); }
  static std::vector<uint8_t> rmMsg(const std::vector<uint64_t>& ids) {
    std::vector<uint8_t> m(vipr::pol::kEntries + vipr::pol::kId * ids.size(), 0);
    ose::wire::put32(m.data(), 0, vipr::kRmPolRts);
    ose::wire::put16(m.data(), vipr::pol::kCount, static_cast<uint16_t>(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i)
      ose::wire::put64(m.data(), vipr::pol::kEntries + vipr::pol::kId * i, ids[i]);
    return m;
  }
  // Sends the message from the layer's process: +12 the connected IP
  // interface (or `to`), +16 the downlink's own index (or `from`).
  void send(std::vector<uint8_t> m, LayerIfIndex to = 0, LayerIfIndex from = 0) {
    tboard::Job job = [&](tboard::BoardLayer&) {
      LayerIf* d = dnlink();
      if (!d) return;
      ose::wire::put32(m.data(), vipr::kLcmDest, to ? to : d->lif_remIf);
      ose::wire::put32(m.data(), vipr::kLcmSource, from ? from : d->lif_ifIndex);
      ose::SIGNAL* s = ose::alloc(static_cast<ose::OSBUFSIZE>(m.size()), ose::wire::get32(m.data(), 0));
      std::copy(m.begin() + 4, m.end(), ose::bytes(s) + 4);
      ose::send(&s, d->lif_remPid);
    };
    b_.run_in(pid, job);
    b_.k.run_for(100);
  }

  // The acknowledgements received, in order.
  std::vector<VsaAck> acks() const {
    std::vector<VsaAck> out;
    if (!layer_) return out;
    for (const tboard::BoardLayer::Received& r : layer_->received) {
      if (r.no != vipr::kPolRtsAck || r.bytes.size() < vipr::pol::kAckFixed) continue;
      const uint8_t* m = r.bytes.data();
      VsaAck a{ose::wire::get32(m, vipr::kLcmDest), ose::wire::get32(m, vipr::kLcmSource), {}};
      const size_t n = ose::wire::get16(m, vipr::pol::kCount);
      if (r.bytes.size() != vipr::pol::kAckFixed + vipr::pol::kAckEntry * n) continue;
      for (size_t i = 0; i < n; ++i) {
        const size_t o = vipr::pol::kEntries + vipr::pol::kAckEntry * i;
        a.entries.push_back({ose::wire::get64(m, o), ose::wire::get32(m, o + vipr::pol::kAckStatus)});
      }
      out.push_back(a);
    }
    return out;
  }

  ose::PROCESS pid = 0;

 private:
  static std::vector<uint8_t> policies(ose::SIGSELECT no, const std::vector<VsaPolicy>& ps) {
    std::vector<uint8_t> m(vipr::pol::kEntries + vipr::pol::kEntry * ps.size(), 0);
    ose::wire::put32(m.data(), 0, no);
    ose::wire::put16(m.data(), vipr::pol::kCount, static_cast<uint16_t>(ps.size()));
    for (size_t i = 0; i < ps.size(); ++i) {
      uint8_t* e = m.data() + vipr::pol::kEntries + vipr::pol::kEntry * i;
      ose::wire::put64(e, vipr::pol::kPolId, ps[i].id);
      ose::wire::put32(e, vipr::pol::kPolAddr, ps[i].addr);
      ose::wire::put32(e, vipr::pol::kPolMask, ps[i].mask);
      e[vipr::pol::kPolProto] = ps[i].protocol;
      ose::wire::put16(e, vipr::pol::kPolStandby, ps[i].standby);
    }
    return m;
  }
  void body() {
    auto* l = sys::make<tboard::BoardLayer>(&glbVsaDescr, instance_, 0, vr_);
    if (!l) return;
    struct Owner {
      tboard::BoardLayer* l;
      VsaPeer* peer;
      ~Owner() {
        peer->layer_ = nullptr;
        sys::destroy(l);
      }
    } owner{l, this};
    l->link = true;
    layer_ = l;
    l->l_main();
  }

  tboard::Board& b_;
  uint8_t vr_;
  uint16_t instance_;
  tboard::BoardLayer* layer_ = nullptr;
};

}  // namespace viprtest
