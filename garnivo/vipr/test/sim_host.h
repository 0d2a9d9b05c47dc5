// A host on a front port of the test board: it answers ARP requests for its
// address and ICMP echo requests to it, as a Linux host on that wire would,
// and counts what it saw; it can ask for an address itself (the router then
// knows it before it sends). Frames come and go untagged or with the tag they
// arrived with.
#pragma once

#include <cstdint>
#include <vector>

#include "ose/wire.h"
#include "peers/hal_agent.h"

namespace viprtest {

class SimHost {
 public:
  static constexpr uint8_t kMac[6] = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x09};

  SimHost(peers::HalAgent& hal, uint32_t port, uint32_t addr) : hal_(hal), port_(port), addr_(addr) {
    hal_.set_wire(port_, [this](const uint8_t* f, size_t n) { take(f, n); });
  }
  ~SimHost() { hal_.set_wire(port_, nullptr); }
  SimHost(const SimHost&) = delete;
  SimHost& operator=(const SimHost&) = delete;

  // Off, it still answers ARP but no echo request.
  bool answersEcho = true;
  uint32_t arpRequests = 0, echoRequests = 0;
  // The ICMP data sizes and TTLs of the echo requests it took.
  std::vector<uint32_t> echoSizes;
  std::vector<uint8_t> echoTtls;

 private:
  static constexpr uint16_t kVlanTag = 0x8100, kArp = 0x0806, kIp = 0x0800;

  void take(const uint8_t* f, size_t n) {
    using ose::wire::get16;
    using ose::wire::get32;
    size_t link = 14;
    if (n >= 18 && get16(f, 12) == kVlanTag) link = 18;
    if (n < link) return;
    const uint16_t type = get16(f, link - 2);
    const uint8_t* p = f + link;
    const size_t len = n - link;
    if (type == kArp && len >= 28 && get16(p, 6) == 1 && get32(p, 24) == addr_) {
      ++arpRequests;
      arpReply(f, link, p);
    } else if (type == kIp && len >= 20 && (p[0] >> 4) == 4 && p[9] == 1 && get32(p, 16) == addr_) {
      const size_t hl = size_t{p[0] & 0xFu} * 4, total = get16(p, 2);
      if (hl < 20 || total < hl + 8 || total > len || p[hl] != 8) return;
      ++echoRequests;
      echoSizes.push_back(static_cast<uint32_t>(total - hl - 8));
      echoTtls.push_back(p[8]);
      if (answersEcho) echoReply(f, link, p, hl, total);
    }
  }

  // The answer's link header: back to the sender, from this host.
  std::vector<uint8_t> linkBack(const uint8_t* f, size_t link) const {
    std::vector<uint8_t> out(f, f + link);
    std::copy(f + 6, f + 12, out.begin());
    std::copy(kMac, kMac + 6, out.begin() + 6);
    return out;
  }

 public:
  // A broadcast ARP request for `target`, untagged.
  void ask(uint32_t target) {
    using ose::wire::put16;
    using ose::wire::put32;
    std::vector<uint8_t> f(14 + 28, 0);
    std::fill(f.begin(), f.begin() + 6, 0xFF);
    std::copy(kMac, kMac + 6, f.begin() + 6);
    put16(f.data(), 12, kArp);
    uint8_t* a = f.data() + 14;
    put16(a, 0, 1);
    put16(a, 2, kIp);
    a[4] = 6;
    a[5] = 4;
    put16(a, 6, 1);
    std::copy(kMac, kMac + 6, a + 8);
    put32(a, 14, addr_);
    put32(a, 24, target);
    send(f);
  }

 private:
  void arpReply(const uint8_t* f, size_t link, const uint8_t* rq) {
    using ose::wire::put16;
    std::vector<uint8_t> out = linkBack(f, link);
    const size_t at = out.size();
    out.insert(out.end(), rq, rq + 28);
    uint8_t* a = out.data() + at;
    put16(a, 6, 2);
    std::copy(rq + 8, rq + 18, a + 18);  // the asker becomes the target
    std::copy(kMac, kMac + 6, a + 8);
    ose::wire::put32(a, 14, addr_);
    send(out);
  }

  void echoReply(const uint8_t* f, size_t link, const uint8_t* rq, size_t hl, size_t total) {
    using ose::wire::get32;
    using ose::wire::put16;
    using ose::wire::put32;
    std::vector<uint8_t> out = linkBack(f, link);
    const size_t at = out.size();
    out.insert(out.end(), rq, rq + total);
    uint8_t* ip = out.data() + at;
    put32(ip, 16, get32(rq, 12));
    put32(ip, 12, addr_);
    ip[8] = 64;
    put16(ip, 10, 0);
    put16(ip, 10, cksum(ip, hl));
    uint8_t* icmp = ip + hl;
    icmp[0] = 0;
    put16(icmp, 2, 0);
    put16(icmp, 2, cksum(icmp, total - hl));
    send(out);
  }

  void send(std::vector<uint8_t>& frame) {
    if (frame.size() < 60) frame.resize(60, 0);
    hal_.receive(port_, frame.data(), frame.size());
  }

  static uint16_t cksum(const uint8_t* b, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2) sum += uint32_t{b[i]} << 8 | b[i + 1];
    if (n & 1) sum += uint32_t{b[n - 1]} << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
  }

  peers::HalAgent& hal_;
  uint32_t port_;
  uint32_t addr_;
};

}  // namespace viprtest
