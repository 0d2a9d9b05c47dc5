// Policy records matched against IPv4 packets, and the tables applied.
#include "hal_policy_match.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "ose/wire.h"

namespace peers::detail {

using ose::wire::get16;
using ose::wire::get32;

namespace {

// The record: +0/+4 source range, +8/+12 destination range, +16 inbound and
// +20 outbound interface, +32 action type, +36 drop flag (first byte) or
// next hop, +48 match kind, +52 the match, +60 established.
constexpr size_t kSrcLow = 0, kDstLow = 8, kInIf = 16, kOutIf = 20, kAction = 32, kDrop = 36, kNextHop = 36,
                 kKind = 48, kMatch = 52, kEstablished = 60;
constexpr uint32_t kFilter = 0, kRoute = 2;
constexpr uint32_t kProtoOnly = 0, kPayload = 1, kUdp = 2, kTcp = 3;
constexpr uint8_t kTcpAck = 0x10;
constexpr size_t kTcpFlags = 13;

// The packet's transport part as far as it can be read: none behind the
// first fragment, and not past the total length the header gives.
struct Transport {
  const uint8_t* at = nullptr;
  size_t size = 0;
  bool has(size_t end) const { return size >= end; }
};
Transport transport_of(const uint8_t* ip, size_t n) {
  const size_t header = static_cast<size_t>(ip[0] & 0xF) * 4;
  const size_t end = std::min<size_t>(n, get16(ip, 2));
  if ((get16(ip, 6) & 0x1FFF) != 0 || end <= header) return {};
  return {ip + header, end - header};
}

bool in_range(uint32_t v, const uint8_t* rule, size_t low) {
  return get32(rule, low) <= v && v <= get32(rule, low + 4);
}

// A payload byte under its mask; a byte the mask ignores need not be there.
bool byte_matches(const Transport& t, size_t at, uint8_t mask, uint8_t value) {
  if (mask == 0) return true;
  return t.has(at + 1) && (t.at[at] & mask) == (value & mask);
}

// A port range; the full range needs no port.
bool port_matches(const Transport& t, size_t at, uint16_t low, uint16_t high) {
  if (low == 0 && high == 0xFFFF) return true;
  if (!t.has(at + 2)) return false;
  const uint16_t port = get16(t.at, at);
  return low <= port && port <= high;
}

bool match_matches(const uint8_t* rule, const uint8_t* ip, size_t n) {
  const uint8_t* m = rule + kMatch;
  const uint8_t proto = ip[9];
  const uint32_t kind = get32(rule, kKind);
  const Transport t = transport_of(ip, n);
  switch (kind) {
    case kProtoOnly:
      return m[0] <= proto && proto <= m[1];
    case kPayload:
      return m[0] <= proto && proto <= m[1] && byte_matches(t, 0, m[2], m[3]) && byte_matches(t, 1, m[4], m[5]);
    case kUdp:
    case kTcp:
      if (proto != (kind == kUdp ? 17 : 6)) return false;
      if (!port_matches(t, 0, get16(m, 0), get16(m, 2)) || !port_matches(t, 2, get16(m, 4), get16(m, 6)))
        return false;
      return kind == kUdp || rule[kEstablished] != 1 || (t.has(kTcpFlags + 1) && (t.at[kTcpFlags] & kTcpAck));
    default:
      return false;  // a kind the hardware does not know matches nothing
  }
}

std::string ip_text(uint32_t a) {
  char t[16];
  snprintf(t, sizeof t, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return t;
}

}  // namespace

PolicyIf hal_policy_if(const HalState& hw, uint32_t vRouter, uint32_t lower) {
  PolicyIf i{lower, 0};
  if (auto it = hw.ipIfs.find({vRouter, lower}); it != hw.ipIfs.end()) i.own = it->second.ifIndex;
  return i;
}

bool hal_policy_matches(const uint8_t* rule, const uint8_t* ip, size_t n, const PolicyIf& in, const PolicyIf& out) {
  if (n < 20 || (ip[0] >> 4) != 4 || (ip[0] & 0xF) < 5 || static_cast<size_t>(ip[0] & 0xF) * 4 > n) return false;
  for (auto [at, i] : {std::pair{kInIf, &in}, std::pair{kOutIf, &out}})
    if (get32(rule, at) != 0 && !i->named_by(get32(rule, at))) return false;
  return in_range(get32(ip, 12), rule, kSrcLow) && in_range(get32(ip, 16), rule, kDstLow) &&
         match_matches(rule, ip, n);
}

PolicyVerdict hal_policy_apply(HalState& hw, const uint8_t* ip, size_t n, const PolicyIf& in, const PolicyIf& out,
                               bool inbound) {
  // The interface's table is that of either of its indexes: both merged in add order.
  const PolicyIf& at = inbound ? in : out;
  static const HalRules::Table none;
  const HalRules::Table* lower = at.lower ? hw.rules.table(at.lower, inbound) : nullptr;
  const HalRules::Table* own = at.own && at.own != at.lower ? hw.rules.table(at.own, inbound) : nullptr;
  if (!lower) lower = &none;
  if (!own) own = &none;
  for (auto l = lower->begin(), o = own->begin(); l != lower->end() || o != own->end();) {
    const bool fromLower = o == own->end() || (l != lower->end() && l->first < o->first);
    HalRule* r = (fromLower ? l++ : o++)->second;
    if (r->download != 0) continue;
    const uint8_t* b = r->rule.data();
    const uint32_t action = get32(b, kAction);
    if ((action != kFilter && action != kRoute) || !hal_policy_matches(b, ip, n, in, out)) continue;
    r->set_hits(r->hits() + 1);
    if (action == kFilter) return {b[kDrop] ? PolicyVerdict::Act::Drop : PolicyVerdict::Act::Permit, 0};
    const uint32_t hop = get32(b, kNextHop);
    return {hop ? PolicyVerdict::Act::Route : PolicyVerdict::Act::Permit, hop};
  }
  return {};
}

std::string hal_policy_text(const uint8_t* rule) {
  const uint32_t action = get32(rule, kAction);
  std::string s = action == kFilter  ? (rule[kDrop] ? "deny" : "permit")
                  : action == kRoute ? "route " + ip_text(get32(rule, kNextHop))
                                     : "action " + std::to_string(action);
  const uint8_t* m = rule + kMatch;
  char t[80] = "";
  switch (const uint32_t kind = get32(rule, kKind)) {
    case kProtoOnly:
      break;
    case kPayload:
      snprintf(t, sizeof t, " payload %02x/%02x %02x/%02x", m[3], m[2], m[5], m[4]);
      break;
    case kUdp:
    case kTcp:
      snprintf(t, sizeof t, " %s ports %u-%u to %u-%u%s", kind == kUdp ? "udp" : "tcp", get16(m, 0), get16(m, 2),
               get16(m, 4), get16(m, 6), kind == kTcp && rule[kEstablished] == 1 ? " established" : "");
      break;
    default:
      snprintf(t, sizeof t, " kind %u", kind);
  }
  return s + t;
}

}  // namespace peers::detail
