// ICMP received by the router: checks, answers in place, and the hand-over
// to ping, traceroute and the socket layer.
#include <cstring>

#include "ose/wire.h"
#include "vipr/vipr.h"
#include "vipr/vipr_events.h"
#include "vipr/vipr_services.h"
#include "vipr_icmp_priv.h"

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::put16;
using ose::wire::put32;
namespace pdu = vipr::pdu;

Icmp::Icmp(Vipr& r) : router(r) { router.LOGEVT(6, "ICMP instance created for %s", icmpx::name(router)); }

Icmp::~Icmp() { router.LOGEVT(6, "%s ICMP going away", icmpx::name(router)); }

namespace {

// The quoted packet of an error, as far as the message holds it: its
// destination, and the destination port of a quoted TCP or UDP header
// (protocol 0 when the quote holds no such port).
struct Quote {
  uint32_t dst = 0;
  uint8_t proto = 0;
  uint16_t port = 0;
};

Quote quoted(const uint8_t* msg, uint32_t len) {
  Quote q;
  if (len < 8 + 20) return q;
  const uint8_t* h = msg + 8;
  q.dst = get32(h, 16);
  const uint32_t hl = (h[0] & 0x0F) * 4u;
  if ((h[9] == icmpx::kTcp || h[9] == icmpx::kUdp) && hl >= 20 && len >= 8 + hl + 4) {
    q.proto = h[9];
    q.port = get16(h + hl, 2);
  }
  return q;
}

// Echo and address-mask requests addressed to a broadcast are never
// answered: one forged request would draw a reply from every router of the
// subnet, each from a broadcast address.
bool toBroadcast(Vipr& r, PduSig* p, uint32_t dst) {
  return (get32(p, pdu::kIpFlags) & (icmpx::kLimBcast | icmpx::kDirBcast)) || dst == 0xFFFFFFFF ||
         r.vipr_locDirBcast(dst) != nullptr;
}

}  // namespace

uint32_t Icmp::icmp_rxPdu(PduSig* p, ViprDnlink* on) {
  ++inMsgs;
  ViprIp ip;
  const ViprIpCheck check = vipr_ipHeader(p, ip);
  // The IP layer hands on only sound headers; anything else is too short to hold a message.
  const uint32_t len = check == ViprIpCheck::Ok ? ip.total - ip.hl : 0;
  const uint8_t* msg = check == ViprIpCheck::Ok ? ip.hdr + ip.hl : nullptr;
  const char* bad = nullptr;
  char why[32];
  if (len < 8) {
    std::snprintf(why, sizeof why, "Bad ICMP length %u", static_cast<unsigned>(len));
    bad = why;
  } else if (icmp_cksum(msg, len) != 0) {
    bad = "Bad ICMP checksum";
  }
  if (bad) {
    ++inErrors;
    const uint32_t src = check == ViprIpCheck::Short ? 0 : ip.src();
    vipr_raiseAt(router.logLevel, 4, vipr_evt_bad_icmp, uint32_t{len ? msg[0] : 0u}, icmpx::o(src, 0), icmpx::o(src, 1),
                 icmpx::o(src, 2), icmpx::o(src, 3), bad);
    ose::free_buf(&p);
    return 1;
  }
  const uint8_t type = msg[0];
  if (type < kTypes) ++inType[type];
  lastIn = Received{type, ip.src(), ip.dst(), on};
  switch (type) {
    case kEchoReply: {
      if (!forPing(get16(msg, 4))) return 0;  // the socket layer's raw sockets
      router.vipr_pingTbl->rxReply(p);
      return 1;
    }
    case kDestUnreach:
    case kTimeExceeded:
      if (router.vipr_traceRtTbl->rxReply(p)) return 1;
      logReceived(ip, msg, len);
      return 0;
    case kEchoRequest:
      if (!replyToEchos) break;
      if (toBroadcast(router, p, ip.dst())) {
        router.LOGEVT(8,
                      "ICMP dropping echo request to broadcast %d.%d.%d.%d from "
                      "%d.%d.%d.%d",
                      ICMPX_DOTTED(ip.dst()), ICMPX_DOTTED(ip.src()));
        break;
      }
      return echoReply(p, ip);
    case kMaskRequest:
      if (!replyToMasks) break;
      if (toBroadcast(router, p, ip.dst())) {
        router.LOGEVT(8,
                      "ICMP dropping address mask request to broadcast "
                      "%d.%d.%d.%d from %d.%d.%d.%d",
                      ICMPX_DOTTED(ip.dst()), ICMPX_DOTTED(ip.src()));
        break;
      }
      return maskReply(p, ip, on);
    case kSrcQuench:
    case kRedirect:
    case kRtrAdvert:
    case kRtrSolicit:
    case kParamProblem:
    case kTimestamp:
    case kTimestampReply:
    case kInfoRequest:
    case kInfoReply:
    case kMaskReply: logReceived(ip, msg, len); return 0;
    default:  // 1, 2, 6, 7 and above 18: no handler
      ++inErrors;
      return 0;
  }
  ose::free_buf(&p);
  return 1;
}

void Icmp::logReceived(const ViprIp& ip, const uint8_t* msg, uint32_t len) {
  const uint32_t from = ip.src();
  const Quote q = quoted(msg, len);
  const unsigned code = msg[1];
  switch (msg[0]) {
    case kDestUnreach:
      if (q.proto) {
        router.LOGEVT(6,
                      "ICMP Destination Unreachable Received: from %d.%d.%d.%d "
                      "dest %d.%d.%d.%d %s dest port %d code %d",
                      ICMPX_DOTTED(from), ICMPX_DOTTED(q.dst), q.proto == icmpx::kTcp ? "TCP" : "UDP", q.port, code);
      } else {
        router.LOGEVT(6,
                      "ICMP Destination Unreachable Received: from %d.%d.%d.%d "
                      "dest %d.%d.%d.%d code %d",
                      ICMPX_DOTTED(from), ICMPX_DOTTED(q.dst), code);
      }
      break;
    case kSrcQuench:
      router.LOGEVT(6,
                    "ICMP Source Quench Received: from %d.%d.%d.%d dest "
                    "%d.%d.%d.%d code %d",
                    ICMPX_DOTTED(from), ICMPX_DOTTED(q.dst), code);
      break;
    case kRedirect:
      router.LOGEVT(6,
                    "ICMP Redirect Received: from %d.%d.%d.%d dest %d.%d.%d.%d "
                    "new gateway %d.%d.%d.%d",
                    ICMPX_DOTTED(from), ICMPX_DOTTED(q.dst), ICMPX_DOTTED(get32(msg, 4)));
      break;
    case kRtrAdvert:
      router.LOGEVT(6, "ICMP Router Advertisement Received: from %d.%d.%d.%d", ICMPX_DOTTED(from));
      break;
    case kRtrSolicit:
      router.LOGEVT(6, "ICMP Router Solicitation Received: from %d.%d.%d.%d", ICMPX_DOTTED(from));
      break;
    case kTimeExceeded:
      router.LOGEVT(6,
                    "ICMP Time Exceeded Received: from %d.%d.%d.%d dest "
                    "%d.%d.%d.%d code %d",
                    ICMPX_DOTTED(from), ICMPX_DOTTED(q.dst), code);
      break;
    case kParamProblem:
      router.LOGEVT(6,
                    "ICMP Paramater Problem Received: from %d.%d.%d.%d dest "
                    "%d.%d.%d.%d ptr %d",
                    ICMPX_DOTTED(from), ICMPX_DOTTED(q.dst), unsigned{msg[4]});
      break;
    case kTimestamp: router.LOGEVT(6, "ICMP Timestamp Request Received from %d.%d.%d.%d", ICMPX_DOTTED(from)); break;
    case kTimestampReply: router.LOGEVT(6, "ICMP Timestamp Reply Received from %d.%d.%d.%d", ICMPX_DOTTED(from)); break;
    case kInfoRequest: router.LOGEVT(6, "ICMP Info Request Received: from %d.%d.%d.%d ", ICMPX_DOTTED(from)); break;
    case kInfoReply: router.LOGEVT(6, "ICMP Info Reply Received: from %d.%d.%d.%d ", ICMPX_DOTTED(from)); break;
    case kMaskReply: router.LOGEVT(6, "ICMP Address Mask Reply Received from %d.%d.%d.%d", ICMPX_DOTTED(from)); break;
    default: break;
  }
}

namespace {

// Turns the received request into its answer's IP packet: the message of
// `len` bytes right after a 20-byte header (the send path writes the header
// as 20 bytes, so options would otherwise be read as the message), the
// addresses swapped, TTL and identification left to the send path, and no
// forwarding decision carried over from the way in.
uint8_t* turnAround(PduSig* p, ViprIp& ip, uint32_t len) {
  uint8_t* h = ip.hdr;
  if (ip.hl > 20) {
    std::memmove(h + 20, h + ip.hl, len);
    ip.hl = 20;
  }
  const uint32_t src = ip.src();
  put32(h, 12, ip.dst());
  put32(h, 16, src);
  h[0] = 0x45;
  h[9] = icmpx::kIcmp;
  h[8] = 0;
  put16(h, 4, 0);
  put16(h, 2, static_cast<uint16_t>(20 + len));
  // A shorter packet keeps its guard word right after its data.
  const uint32_t end = ose::wire::get8(p, pdu::kNet) + 20 + len;
  put32(p, pdu::kEnd, end);
  put32(p, pdu::kData + end, lcm::pdu::kGuard);
  put32(p, pdu::kIpFlags, 0);
  put32(p, pdu::kRouteWord, 0);
  return h + 20;
}

}  // namespace

uint32_t Icmp::echoReply(PduSig* p, const ViprIp& in) {
  ViprIp ip = in;
  const uint32_t requester = ip.src(), len = ip.total - ip.hl;
  uint8_t* msg = turnAround(p, ip, len);
  msg[0] = kEchoReply;
  msg[1] = 0;
  put16(msg, 2, 0);
  put16(msg, 2, icmp_cksum(msg, len));
  router.LOGEVT(8, "ICMP received echo request from %d.%d.%d.%d. Sending Reply.", ICMPX_DOTTED(requester));
  if (!send(p, kEchoReply)) {
    vipr_raiseAt(router.logLevel, 4, vipr_evt_bad_icmp_echo_reply, ICMPX_DOTTED(requester));
  }
  return 1;
}

uint32_t Icmp::maskReply(PduSig* p, const ViprIp& in, ViprDnlink* on) {
  ViprIp ip = in;
  const uint32_t requester = ip.src(), len = ip.total - ip.hl;
  IpIfAddr* rec = nullptr;
  if (!on || !on->vdl_locSubnet(requester, &rec) || !rec) return 0;
  // The mask goes into bytes 8 to 11: a request without them has nowhere to carry it.
  if (len < 12) {
    ++inErrors;
    ose::free_buf(&p);
    return 1;
  }
  const uint32_t mask = rec->mask;
  uint8_t* msg = turnAround(p, ip, 12);
  msg[0] = kMaskReply;
  msg[1] = 0;
  put32(msg, 8, mask);
  put16(msg, 2, 0);
  put16(msg, 2, icmp_cksum(msg, 12));
  router.LOGEVT(8,
                "ICMP rxd Address Mask Request from %d.%d.%d.%d. Sending Reply "
                "%d.%d.%d.%d",
                ICMPX_DOTTED(requester), ICMPX_DOTTED(mask));
  if (!send(p, kMaskReply)) {
    vipr_raiseAt(router.logLevel, 4, vipr_evt_bad_icmp_addr_mask_reply, ICMPX_DOTTED(requester));
  }
  return 1;
}

bool Icmp::send(PduSig*& p, uint8_t type) {
  ++outMsgs;
  if (router.vipr_sendPdu(p)) {
    if (type < kTypes) ++outType[type];
    return true;
  }
  ++outErrors;
  ose::free_buf(&p);
  return false;
}

void Icmp::countOut(uint8_t type) {
  ++outMsgs;
  if (type < kTypes) ++outType[type];
}

uint16_t icmp_cksum(const uint8_t* msg, uint32_t length) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i + 1 < length; i += 2) sum += get16(msg, i);
  if (length & 1) sum += uint32_t{msg[length - 1]} << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum & 0xFFFF);
}
