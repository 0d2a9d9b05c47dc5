// ICMP the router sends: ping's echo requests and the errors the IP layer
// decides on, under the handler's switches and gates.
#include <algorithm>
#include <cstring>

#include "ose/ose.h"
#include "ose/wire.h"
#include "vipr/vipr.h"
#include "vipr/vipr_events.h"
#include "vipr/vipr_icmp.h"
#include "vipr_icmp_priv.h"

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::put16;
using ose::wire::put32;
namespace pdu = vipr::pdu;

namespace {
constexpr uint16_t kHeadroom = 40;
constexpr uint32_t kIpIcmpHdr = 28;  // a 20-byte IP header and the 8 of ICMP
// Marks of received packets that no error may answer.
constexpr uint32_t kNoErrorMarks = icmpx::kMcastMark | icmpx::kDirBcast | icmpx::kLimBcast;

// The types that are queries or answers, not errors: an error may be about them.
bool queryOrReply(uint8_t type) {
  switch (type) {
    case Icmp::kEchoReply:
    case Icmp::kEchoRequest:
    case Icmp::kRtrAdvert:
    case Icmp::kRtrSolicit:
    case Icmp::kTimestamp:
    case Icmp::kTimestampReply:
    case Icmp::kInfoRequest:
    case Icmp::kInfoReply:
    case Icmp::kMaskRequest:
    case Icmp::kMaskReply: return true;
    default: return false;
  }
}
}  // namespace

uint32_t Icmp::icmp_sendEchoRqst(uint32_t src, uint32_t dst, uint16_t size, uint8_t ttl, uint8_t tos, bool dontFragment,
                                 uint16_t id, uint16_t seq, const uint8_t* pattern, uint32_t patternLen) {
  const uint32_t dataSize = std::max<uint32_t>(size, 4);
  // No IP packet holds more.
  if (dataSize + kIpIcmpHdr > 0xFFFF) return kNotSent;
  PduSig* p = router.l_allocPdu(static_cast<uint16_t>(dataSize + kIpIcmpHdr), kHeadroom);
  if (!p) return kNoPdu;
  uint8_t* h = pdu::data(p) + kHeadroom;
  std::memset(h, 0, kIpIcmpHdr);
  h[0] = 0x45;
  h[1] = tos;
  put16(h, 2, static_cast<uint16_t>(dataSize + kIpIcmpHdr));
  if (dontFragment) put16(h, 6, 0x4000);
  h[8] = ttl;
  h[9] = icmpx::kIcmp;
  put32(h, 12, src);
  put32(h, 16, dst);
  uint8_t* msg = h + 20;
  msg[0] = kEchoRequest;
  put16(msg, 4, id);
  put16(msg, 6, seq);
  uint8_t* data = msg + 8;
  put32(data, 0, static_cast<uint32_t>(ose::get_ticks() * ose::system_tick()));
  const bool patterned = pattern && patternLen;
  for (uint32_t i = 4; i < dataSize; ++i) data[i] = patterned ? pattern[i % patternLen] : static_cast<uint8_t>(i);
  put16(msg, 2, icmp_cksum(msg, dataSize + 8));
  if (!send(p, kEchoRequest)) {
    vipr_raiseAt(router.logLevel, 4, vipr_evt_bad_icmp_echo_send, dataSize, ICMPX_DOTTED(dst));
    return kNotSent;
  }
  router.LOGEVT(8, "ICMP sent %d byte echo request to %d.%d.%d.%d", dataSize, ICMPX_DOTTED(dst));
  return kSent;
}

void Icmp::sendError(PduSig* offending, uint8_t type, uint8_t code, uint32_t source, uint32_t extra) {
  ViprIp ip;
  const ViprIpCheck check = vipr_ipHeader(offending, ip);
  last = Error{type, code, source, extra, check == ViprIpCheck::Short ? 0 : ip.src()};
  ++errorsByType[type];
  if (check == ViprIpCheck::Short || check == ViprIpCheck::Version || ip.hl < 20) return;
  // What the packet carries, never what its length field claims beyond that.
  const uint32_t held = std::min(ip.total, ip.avail);
  if (ip.proto() == icmpx::kIcmp && type != kRedirect) {
    if (held <= ip.hl || !queryOrReply(ip.hdr[ip.hl])) return;  // no error about an error
  }
  if (get32(offending, pdu::kIpFlags) & kNoErrorMarks) return;
  if (ip.fragField() & 0x9FFF) return;  // only the first fragment
  if ((type == kDestUnreach && !sendDestUnreachs) || (type == kTimeExceeded && !sendTimeExceeds) ||
      (type == kParamProblem && !sendParamProbs)) {
    return;
  }
  const uint32_t quote = std::min(held, kQuoteMax);
  const uint32_t to = ip.src();
  PduSig* p = router.l_allocPdu(static_cast<uint16_t>(quote + kIpIcmpHdr), kHeadroom);
  if (!p) {
    vipr_raiseAt(router.logLevel, 4, vipr_evt_bad_icmp_alloc, ICMPX_DOTTED(to));
    return;
  }
  uint8_t* h = pdu::data(p) + kHeadroom;
  std::memcpy(h, ip.hdr, 20);
  h[0] = 0x45;
  put16(h, 2, static_cast<uint16_t>(quote + kIpIcmpHdr));
  put16(h, 4, 0);
  // The offending packet's more-fragments bit would make the error a fragment.
  put16(h, 6, 0);
  h[8] = 0;
  h[9] = icmpx::kIcmp;
  put16(h, 10, 0);
  put32(h, 12, source);
  put32(h, 16, to);
  uint8_t* msg = h + 20;
  std::memset(msg, 0, 8);
  msg[0] = type;
  const uint8_t sentCode = type == kParamProblem ? 0 : code;
  msg[1] = sentCode;
  if (type == kRedirect) put32(msg, 4, extra);
  if (type == kParamProblem) msg[4] = code;
  if (type == kDestUnreach && code == 4) put16(msg, 6, static_cast<uint16_t>(extra));
  std::memcpy(msg + 8, ip.hdr, quote);
  put16(msg, 2, icmp_cksum(msg, quote + 8));
  router.LOGEVT(6, "sending ICMP ERROR type %d code %d to %d.%d.%d.%d", unsigned{type}, unsigned{sentCode},
                ICMPX_DOTTED(to));
  if (!send(p, type)) {
    vipr_raiseAt(router.logLevel, 4, vipr_evt_bad_icmp_error, unsigned{type}, unsigned{sentCode}, ICMPX_DOTTED(to));
  }
}
