// The statistics counters of the simulated hardware: what the frame path
// counts per port, and the replies of the statistics queries.
#include <algorithm>
#include <cstring>
#include <span>

#include "ose/wire.h"
#include "peers/hal_agent.h"

namespace peers {

using ose::wire::get32;
using ose::wire::get8;
using ose::wire::put32;
using ose::wire::put64;

namespace {

constexpr size_t kStatus = 12;

bool tagged(const uint8_t* f, size_t n) { return n >= halw::kMinFrame && ose::wire::get16(f, 12) == 0x8100; }

// The size bucket of a frame of that many bytes on the wire: 64, 65-127, ...
// 1024-1518 as offsets from the 64-byte counter.
unsigned bucket(size_t wire) {
  const size_t limits[] = {64, 127, 255, 511, 1023, 1518};
  unsigned i = 0;
  while (wire > limits[i]) ++i;
  return i;
}

}  // namespace

size_t hal_frame_limit(const HalPort& p, bool isTagged) {
  bool jumbo = p.config[halw::kJumboAt] != 0;
  return (jumbo ? halw::kMaxJumboUntagged : halw::kMaxUntagged) + (isTagged ? halw::kTag : 0);
}

bool hal_frame_long(const HalPort& p, const uint8_t* f, size_t n) { return n > hal_frame_limit(p, tagged(f, n)); }

void hal_count_frame(HalPort& p, bool received, const uint8_t* f, size_t n) {
  using namespace halw;
  size_t wire = n + kFcs;
  bool broadcast = std::memcmp(f, "\xff\xff\xff\xff\xff\xff", 6) == 0, multicast = !broadcast && (f[0] & 1);
  bool isTagged = tagged(f, n);
  bool isLong = n > hal_frame_limit(p, isTagged);
  // Past the standard size and within the port's: a jumbo frame.
  bool jumbo = !isLong && n > kMaxUntagged + (isTagged ? kTag : 0);
  std::span<uint32_t> c = received ? std::span<uint32_t>(p.rxStats) : std::span<uint32_t>(p.txStats);
  unsigned shortAt = received ? kRxShort : kTxShort, sized = received ? kRx64 : kTx64,
           longAt = received ? kRxLong : kTxLong, unicast = received ? kRxUnicast : kTxUnicast,
           octets = received ? kRxOctets : kTxOctets, jumboAt = received ? kRxJumbo : kTxJumbo;
  if (wire < 64)
    ++c[shortAt];
  else if (isLong)
    ++c[longAt];
  else if (jumbo)
    ++c[jumboAt];
  else
    ++c[sized + bucket(std::min<size_t>(wire, 1518))];
  // Long frames count in no address class.
  if (!isLong) ++c[unicast + (broadcast ? 1 : multicast ? 2 : 0)];
  if (received) ++c[kRxTotal];
  c[octets] += static_cast<uint32_t>(wire);
}

void hal_count_drop(HalPort& p, bool received) {
  if (received) {
    ++p.dropsIn;
    ++p.rxStats[halw::kRxDiscards];
  } else {
    ++p.dropsOut;
    ++p.txStats[halw::kTxLong];
  }
}

bool hal_answer_stats(HalState& hw, ose::SIGSELECT no, const uint8_t* b, uint32_t size, uint8_t* out) {
  auto fail = [&] {
    out[kStatus] = 1;
    return true;
  };
  switch (no) {
    case 0x118C: case 0x118E: {
      const HalPort* p = hw.port_of(get32(b, 28));
      if (!p) return fail();
      size_t count = no == 0x118C ? p->rxStats.size() : p->txStats.size();
      if (size < halw::kStatsCounters + 4 * count) return fail();
      const uint32_t* c = no == 0x118C ? p->rxStats.data() : p->txStats.data();
      for (size_t i = 0; i < count; ++i) put32(out, halw::kStatsCounters + 4 * i, c[i]);
      return true;
    }
    case 0x1152: {
      const HalPort* p = hw.port_of(get32(b, 28));
      if (!p || size < halw::kIfCounters + 64) return fail();
      // Received and sent unicast, octets and broadcast; the octets' second parts stay 0.
      const uint64_t v[8] = {p->rxStats[halw::kRxUnicast], p->bytesIn,   p->txStats[halw::kTxUnicast],
                             p->bytesOut,                  p->rxStats[halw::kRxBroadcast], 0,
                             p->txStats[halw::kTxBroadcast], 0};
      for (size_t i = 0; i < 8; ++i) put64(out, halw::kIfCounters + 8 * i, v[i]);
      return true;
    }
    case 0x1150: {
      // The router's global IP counters; a router without any set reads zeros.
      constexpr size_t kWords = 40, kLongs = 104;
      HalIpStats none;
      if (size < kLongs + 8 * none.longs.size()) return fail();
      auto it = hw.ipStats.find(get32(b, 28));
      const HalIpStats& c = it == hw.ipStats.end() ? none : it->second;
      for (size_t i = 0; i < c.words.size(); ++i) put32(out, kWords + 4 * i, c.words[i]);
      for (size_t i = 0; i < c.longs.size(); ++i) put64(out, kLongs + 8 * i, c.longs[i]);
      return true;
    }
    case 0x126A: {
      if (size < halw::kPolicerCounters + 12) return fail();
      std::pair<uint32_t, uint8_t> key{get32(b, 36), get8(b, 32)};
      if (!hw.policers.count(key)) return fail();
      auto c = hw.policerCounters.find(key);
      for (size_t i = 0; i < 3; ++i)
        put32(out, halw::kPolicerCounters + 4 * i, c == hw.policerCounters.end() ? 0 : c->second[i]);
      return true;
    }
    default: return false;
  }
}

}  // namespace peers
