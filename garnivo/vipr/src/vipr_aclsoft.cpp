// The software filter of a list bound to a management interface: the
// packet against the rules in index order, first match wins, with the same
// matching the policy service applies to in-band traffic.
#include "ose/wire.h"
#include "vipr/vipr_acllist.h"
#include "vipr/vipr_pdu.h"

namespace vipr::acl {

namespace {

constexpr uint8_t kProtoTcp = 6, kProtoUdp = 17, kTcpAck = 0x10;
constexpr uint32_t kTcpFlagsEnd = 14;

bool within(uint32_t v, uint32_t low, uint32_t high) { return low <= v && v <= high; }

// A payload byte under its mask; a byte the mask ignores need not be there.
bool byteMatches(const ViprIp& ip, uint32_t n, uint8_t mask, uint8_t value) {
  if (mask == 0) return true;
  const uint8_t* t = ip.transport(n + 1);
  return t && (t[n] & mask) == (value & mask);
}

// A port range at offset `at` of the transport header; every port needs none.
bool portMatches(const ViprIp& ip, uint32_t at, uint16_t low, uint16_t high) {
  if (low == 0 && high == 0xFFFF) return true;
  const uint8_t* t = ip.transport(at + 2);
  return t && within(ose::wire::get16(t, at), low, high);
}

bool matches(const PolicyRule& r, const ViprIp& ip) {
  if (!within(ip.src(), r.srcLow, r.srcHigh) || !within(ip.dst(), r.dstLow, r.dstHigh)) return false;
  const uint8_t proto = ip.proto();
  switch (r.matchKind) {
    case kMatchProto:
      return within(proto, r.protoLow, r.protoHigh);
    case kMatchPayload:
      return within(proto, r.protoLow, r.protoHigh) && byteMatches(ip, 0, r.byte1Mask, r.byte1Value) &&
             byteMatches(ip, 1, r.byte2Mask, r.byte2Value);
    case kMatchUdp:
    case kMatchTcp: {
      const bool tcp = r.matchKind == kMatchTcp;
      if (proto != (tcp ? kProtoTcp : kProtoUdp)) return false;
      if (!portMatches(ip, 0, r.srcPortLow, r.srcPortHigh) || !portMatches(ip, 2, r.dstPortLow, r.dstPortHigh))
        return false;
      if (!tcp || !r.established) return true;
      const uint8_t* t = ip.transport(kTcpFlagsEnd);
      return t && (t[kTcpFlagsEnd - 1] & kTcpAck) != 0;
    }
    default:
      return false;
  }
}

}  // namespace

const AclRule& Acl::softFilter(const ViprIp* ip, bool inbound) {
  AclRule* hit = rules.rbegin()->second.get();  // the implicit last rule
  if (ip) {
    for (auto& [index, rule] : rules) {
      if (rule->shadowedBy == 0 && matches(rule->rule, *ip)) {
        hit = rule.get();
        break;
      }
    }
  }
  ++(inbound ? hit->softHitsIn : hit->softHitsOut);
  return *hit;
}

}  // namespace vipr::acl
