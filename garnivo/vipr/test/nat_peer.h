// Outside peers of a router's NAT ranges and application ARP entries: a
// sender of NAT ranges (0xF13, 0xF15) that keeps the 0xF14 answers, and an
// application that asks for ARP entries (0xF1C) and can be killed.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ose/kernel.h"
#include "ose/ose.h"
#include "ose/wire.h"
#include "peers/recorder.h"
#include "vipr/vipr.h"

namespace viprtest {

using ose::wire::put16;
using ose::wire::put32;

struct NatRangeEntry {
  uint32_t id = 0, first = 0, last = 0;
};
struct NatResult {
  uint32_t id = 0, result = 0;
  bool operator==(const NatResult&) const = default;
};

class NatSender {
 public:
  // `layer` is the router's layer index; the requester tag goes at 16.
  NatSender(ose::Kernel& k, LayerIfIndex layer, uint32_t requester = 0x7A000001)
      : rec(k, "natd"), layer_(layer), requester_(requester) {}

  // The signals as they go, to interface ifId (a downlink id; 0 the layer).
  std::vector<uint8_t> addSignal(uint16_t ifId, const std::vector<NatRangeEntry>& ranges) const {
    std::vector<uint8_t> s(24 + 12 * ranges.size(), 0);
    head(s, vipr::kAddNatRange, ifId, ranges.size());
    for (size_t i = 0; i < ranges.size(); ++i) {
      put32(s.data(), 24 + 12 * i, ranges[i].id);
      put32(s.data(), 28 + 12 * i, ranges[i].first);
      put32(s.data(), 32 + 12 * i, ranges[i].last);
    }
    return s;
  }
  std::vector<uint8_t> rmSignal(uint16_t ifId, const std::vector<uint32_t>& ids) const {
    std::vector<uint8_t> s(24 + 4 * ids.size(), 0);
    head(s, vipr::kRmNatRange, ifId, ids.size());
    for (size_t i = 0; i < ids.size(); ++i) put32(s.data(), 24 + 4 * i, ids[i]);
    return s;
  }
  void send(ose::PROCESS ip, const std::vector<uint8_t>& s) const { rec.send(ip, s); }

  // Adds the ranges and waits for the answer: its entries; none without one.
  std::optional<std::vector<NatResult>> add(ose::PROCESS ip, uint16_t ifId, const std::vector<NatRangeEntry>& r,
                                            ose::OSTIME maxMs = 5000) {
    send(ip, addSignal(ifId, r));
    return answer(maxMs);
  }
  // The next answer within maxMs (0 only looks): its entries, checked
  // against its header; none without one.
  std::optional<std::vector<NatResult>> answer(ose::OSTIME maxMs = 5000) {
    std::optional<peers::Reply> a = rec.wait_for(vipr::kNatRangeRsp, maxMs);
    if (!a) return std::nullopt;
    lastRsp = *a;
    const uint32_t n = a->u32(20) >> 16;
    std::vector<NatResult> out;
    if (a->bytes.size() != 32 + 8 * n) return out;
    for (uint32_t i = 0; i < n; ++i) out.push_back({a->u32(24 + 8 * i), a->u32(28 + 8 * i)});
    return out;
  }
  void rm(ose::PROCESS ip, uint16_t ifId, const std::vector<uint32_t>& ids) const { send(ip, rmSignal(ifId, ids)); }

  peers::Recorder rec;
  peers::Reply lastRsp;

 private:
  void head(std::vector<uint8_t>& s, ose::SIGSELECT no, uint16_t ifId, size_t n) const {
    put32(s.data(), 0, no);
    put32(s.data(), vipr::kLcmDest, layer_ | ifId);
    put32(s.data(), vipr::kLcmSource, requester_);
    put16(s.data(), 20, static_cast<uint16_t>(n));
  }
  LayerIfIndex layer_;
  uint32_t requester_;
};

struct AppArpOp {
  bool add = true;
  uint32_t addr = 0;
  LayerIfIndex lower = 0;  // 0: the interface of the address's subnet
};

class ArpApp {
 public:
  ArpApp(ose::Kernel& k, const char* name, LayerIfIndex layer, uint32_t requester = 0x5A000001)
      : rec(k, name), kernel_(k), layer_(layer), requester_(requester) {}

  std::vector<uint8_t> signal(const std::vector<AppArpOp>& ops) const {
    std::vector<uint8_t> s(24 + 16 * ops.size(), 0);
    put32(s.data(), 0, vipr::kAppArp);
    put32(s.data(), vipr::kLcmDest, layer_);
    put32(s.data(), vipr::kLcmSource, requester_);
    put32(s.data(), 20, static_cast<uint32_t>(ops.size()));
    for (size_t i = 0; i < ops.size(); ++i) {
      uint8_t* e = s.data() + 24 + 16 * i;
      e[0] = ops[i].add ? 1 : 0;
      // The lower interface's index at bytes 1 to 4 of the entry.
      for (int b = 0; b < 4; ++b) e[1 + b] = static_cast<uint8_t>(ops[i].lower >> (24 - 8 * b));
      put32(e, 8, ops[i].addr);
      put32(e, 12, 0xEEEEEEEE);
    }
    return s;
  }
  // Sends the request and waits for it to come back: each entry's result;
  // none when it does not come back.
  std::optional<std::vector<int32_t>> request(ose::PROCESS ip, const std::vector<AppArpOp>& ops,
                                              ose::OSTIME maxMs = 5000) {
    rec.send(ip, signal(ops));
    std::optional<peers::Reply> a = rec.wait_for(vipr::kAppArp, maxMs);
    if (!a) return std::nullopt;
    std::vector<int32_t> out;
    if (a->bytes.size() != 24 + 16 * ops.size()) return out;
    for (size_t i = 0; i < ops.size(); ++i) out.push_back(static_cast<int32_t>(a->u32(24 + 16 * i + 12)));
    return out;
  }
  ose::PROCESS pid() const { return rec.pid(); }
  // The application dies.
  void kill() {
    if (kernel_.alive(rec.pid())) ose::kill_proc(rec.pid());
  }

  peers::Recorder rec;

 private:
  ose::Kernel& kernel_;
  LayerIfIndex layer_;
  uint32_t requester_;
};

}  // namespace viprtest
