// The router's own handling of IP packets: the receive credits and the
// interface of a HAL packet that names none, the forwarding decision, local
// delivery to ICMP, VRRP and the socket layer, the local send with its
// forwarding and source-address lookups, and the Internet checksum.
#include "hal/halapi.h"
#include "loadmod/dize.h"
#include "ose/wire.h"
#include "vipr/vipr.h"
#include "vipr/vipr_pdu.h"
#include "vipr/vipr_polrt.h"
#include "vipr/vipr_rttbl.h"
#include "vipr/vipr_services.h"

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::get8;
using ose::wire::put16;
using ose::wire::put32;
using ose::wire::put8;
namespace pdu = vipr::pdu;

namespace {

// The management port's receive credit: +8 the count.
constexpr ose::SIGSELECT kEthPktToken = 0xE0B;
constexpr size_t kEthPktTokenSize = 12, kEthPktTokenCount = 8;
// +36, a word of the lower layers cleared with the link header's offset and the flags.
constexpr size_t kLowerWord = 36;
// IP-layer flags at +44.
constexpr uint32_t kMcastMark = 0x40000000, kDirBcast = 0x20000000, kLimBcast = 0x10000000,
                   kRouteByWord = 0x02000000, kViaSrcIf = 0x01000000;
// HAL reason codes that name no interface.
constexpr uint32_t kRsnArp = 0, kRsnArpMiss = 5, kRsnArpStart = 6, kRsnPolicy = 12;
// The ARP header at the network offset: operation, target protocol address.
constexpr size_t kArpOp = 6, kArpTpa = 24, kArpHdr = 28;
constexpr uint16_t kArpRequest = 1;
// IPv4 header fields.
constexpr size_t kIpId = 4, kIpTtl = 8, kIpCksum = 10, kIpSrc = 12;
constexpr uint8_t kIcmp = 1, kIgmp = 2, kTcp = 6, kEgp = 8, kUdp = 17, kEsp = 50, kVrrp = 112;
constexpr size_t kTcpCksum = 16;
constexpr uint16_t kRipPort = 520;
constexpr uint8_t kIcmpRtrAdvert = 9, kIcmpRtrSolicit = 10;
// The HAL forwarding reply: +12 status, +56 next hop, +60 the outgoing interface.
constexpr size_t kFwdStatus = 12, kFwdNextHop = 56, kFwdIf = 60;
constexpr uint32_t kLimitedBcast = 0xFFFFFFFF;

// The TCP checksum to store of the segment behind a header of `total` bytes
// (held by the packet), its field 0: over the pseudo-header of source,
// destination, protocol and TCP length, and the segment, an odd length
// padded with a zero byte.
uint16_t tcpCksum(const uint8_t* ip, uint32_t hl, uint32_t total) {
  const uint32_t len = total - hl;
  uint32_t sum = get16(ip, 12) + get16(ip, 14) + get16(ip, 16) + get16(ip, 18) + kTcp + len;
  const uint8_t* seg = ip + hl;
  for (uint32_t i = 0; i + 1 < len; i += 2) sum += get16(seg, i);
  if (len & 1) sum += uint32_t{seg[len - 1]} << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

unsigned oct(uint32_t a, int i) { return (a >> (24 - 8 * i)) & 0xFF; }

const char* peerName(const LayerIf* d) { return d->lif_remName ? d->lif_remName : d->lif_name; }

const char* ifStateName(uint32_t s) {
  switch (s) {
    case LS_UNINIT: return "uninitialized";
    case LS_DOWN: return "down";
    case LS_TESTING: return "testing";
    case LS_UP: return "up";
  }
  return "<invalid>";
}

// A source no host can send from: none, all ones, loopback, or a host part
// of all zeros or all ones under its class mask (past class C no mask).
bool badSource(uint32_t src) {
  if (src == 0 || src == kLimitedBcast || oct(src, 0) == 127) return true;
  const uint32_t mask = vipr_classMask(src);
  if (!mask) return false;
  const uint32_t host = src & ~mask;
  return host == 0 || host == ~mask;
}

// Drops a packet: freed, and consumed.
int drop(PduSig*& p) {
  ose::free_buf(&p);
  return 1;
}

// The traces of a packet between two addresses: the name (empty for the
// traces without one), then the two addresses' octets, and a third's.
void traceSd(Vipr& r, const char* fmt, const char* name, uint32_t s, uint32_t d) {
  r.LOGEVT(8, fmt, name, oct(s, 0), oct(s, 1), oct(s, 2), oct(s, 3), oct(d, 0), oct(d, 1), oct(d, 2), oct(d, 3));
}
void traceSdn(Vipr& r, const char* fmt, const char* name, uint32_t s, uint32_t d, uint32_t n) {
  r.LOGEVT(8, fmt, name, oct(s, 0), oct(s, 1), oct(s, 2), oct(s, 3), oct(d, 0), oct(d, 1), oct(d, 2), oct(d, 3),
           oct(n, 0), oct(n, 1), oct(n, 2), oct(n, 3));
}

// A packet that its interface did not send.
void traceSendFailed(Vipr& r, uint32_t src, uint32_t dst, uint32_t nh, const ViprDnlink* out) {
  r.LOGEVT(8,
           "%s FAILED to forward packet from %d.%d.%d.%d to %d.%d.%d.%d nexthop %d.%d.%d.%d; Interface %s is <%s>",
           r.ifName, oct(src, 0), oct(src, 1), oct(src, 2), oct(src, 3), oct(dst, 0), oct(dst, 1), oct(dst, 2),
           oct(dst, 3), oct(nh, 0), oct(nh, 1), oct(nh, 2), oct(nh, 3), peerName(out), ifStateName(out->lif_state));
}

// Lowers the TTL of a packet to forward out of `out`: 1 expired (answered
// and freed), 0 to send, its header checksum adjusted.
uint32_t ttlDown(Vipr& r, ViprDnlink* out, const ViprIp& ip, PduSig* p) {
  const uint8_t ttl = ip.ttl();
  put8(ip.hdr, kIpTtl, ttl <= 1 ? 0 : static_cast<uint8_t>(ttl - 1));
  if (r.vipr_sendChecks(out, p)) return 1;
  // The TTL went down by one: the checksum goes up by 0x100, end-around.
  uint32_t ck = get16(ip.hdr, kIpCksum) + 0x100u;
  ck = (ck & 0xFFFF) + (ck >> 16);
  put16(ip.hdr, kIpCksum, static_cast<uint16_t>(ck == 0xFFFF ? 0 : ck));
  return 0;
}

// A packet that a policy route sends out of its interface: 1, consumed.
int polRtFwd(Vipr& r, const ViprPolRt& prt, const ViprIp& ip, PduSig* p) {
  const uint32_t src = ip.src(), dst = ip.dst();
  LayerIf* lif = r.l_findIf(prt.dst.ifId);
  // Only an IP interface sends packets on: the uplink is the socket layer's.
  if (!lif || !lif->isDownlink()) {
    ++r.swCtrs[vipr::IPC_OUT_NO_ROUTES];
    r.LOGEVT(8, "%s can't forward packet from %d.%d.%d.%d to %d.%d.%d.%d; Policy Route %s has invalid interface %d",
             r.ifName, oct(src, 0), oct(src, 1), oct(src, 2), oct(src, 3), oct(dst, 0), oct(dst, 1), oct(dst, 2),
             oct(dst, 3), prt.name, static_cast<int>(prt.dst.ifId));
    return drop(p);
  }
  auto* out = static_cast<ViprDnlink*>(lif);
  if (ttlDown(r, out, ip, p)) return 1;
  const uint32_t nh = prt.dst.nextHop ? prt.dst.nextHop : dst;
  r.LOGEVT(8, "%s forwarding pkt from %d.%d.%d.%d to %d.%d.%d.%d nexthop %d.%d.%d.%d based on policy route %s",
           peerName(out), oct(src, 0), oct(src, 1), oct(src, 2), oct(src, 3), oct(dst, 0), oct(dst, 1), oct(dst, 2),
           oct(dst, 3), oct(nh, 0), oct(nh, 1), oct(nh, 2), oct(nh, 3), prt.name);
  if (out->vdl_sendPdu(p, src, dst, nh)) {
    ++r.swCtrs[vipr::IPC_FORW_DATAGRAMS];
    return 1;
  }
  ++r.swCtrs[vipr::IPC_OUT_NO_ROUTES];
  traceSendFailed(r, src, dst, nh, out);
  return drop(p);
}

}  // namespace

// ---- receive and credits -----------------------------------------------------------------

void Vipr::vipr_halCredit() {
  if (vipr_halCredits < vipr::kCreditBatch || vipr_sockPkts >= vipr::kCreditBatch) return;
  if (halapi_vipr_send_credit(vRouter, vipr::kCreditBatch, halPid) == 0) vipr_halCredits -= vipr::kCreditBatch;
}

void Vipr::vipr_mgmtCredit() {
  if (vipr_mgmtCredits < vipr::kCreditBatch || vipr_sockPkts >= vipr::kCreditBatch || !mgmtPortPid) return;
  ose::SIGNAL* t = nalloc(kEthPktTokenSize, kEthPktToken);
  if (!t) return;
  put32(t, 4, 0);
  put32(t, kEthPktTokenCount, vipr::kCreditBatch);
  ose::send(&t, mgmtPortPid);
  vipr_mgmtCredits -= vipr::kCreditBatch;
}

int Vipr::l_rxPdu(PduSig* p) {
  if (ose::sig_no(p) != lcm::kPdu || ose::sigsize(&p) < pdu::kData + 4) return Layer::l_rxPdu(p);
  const bool hal = pdu::fromHal(p);
  if (hal) {
    vipr_halCredit();
    ++vipr_halCredits;
  } else if (lii_type(get32(p, pdu::kSource)) == LT_ETHMGMT && ose::sender(&p) != ose::current_process()) {
    vipr_mgmtCredit();
    ++vipr_mgmtCredits;
  }
  if (!hal || get32(p, pdu::kDest) != 0) return Layer::l_rxPdu(p);
  // The network processor names no interface: the packet says which.
  const uint32_t reason = get32(p, pdu::kReason);
  const uint32_t net = get8(p, pdu::kNet), end = get32(p, pdu::kEnd), size = ose::sigsize(&p);
  const bool inSig = end <= size && size - end >= pdu::kData && net <= end;
  ViprDnlink* d = nullptr;
  if (reason == kRsnArpMiss || reason == kRsnArpStart) {
    const uint32_t nh = get32(p, pdu::kNextHop);
    d = vipr_matchIfAddr(nh);
    if (!d) {
      LOGEVT(8, "%s DROPPING ARP Miss packet to %d.%d.%d.%d; Unable to determine outbound IP interface", ifName,
             oct(nh, 0), oct(nh, 1), oct(nh, 2), oct(nh, 3));
      return drop(p);
    }
  } else if (reason == kRsnArp && inSig && end - net >= kArpHdr &&
             get16(pdu::data(p) + net, kArpOp) == kArpRequest) {
    d = vipr_findIfAddr(get32(pdu::data(p) + net, kArpTpa));
    if (!d) return drop(p);
  } else if (reason == kRsnPolicy) {
    ViprIp ip;
    if (vipr_ipHeader(p, ip) != ViprIpCheck::Ok) return drop(p);
    d = vipr_findIfAddr(ip.dst());
    if (!d) {
      const uint32_t dst = ip.dst();
      LOGEVT(8, "%s DROPPING IP Policy packet to %d.%d.%d.%d; Unable to determine outbound IP interface", ifName,
             oct(dst, 0), oct(dst, 1), oct(dst, 2), oct(dst, 3));
      return drop(p);
    }
  } else {
    LOGEVT(8, "%s DROPPING packet unknown srcSpecific type %d;", ifName, reason);
    return drop(p);
  }
  put32(p, pdu::kDest, d->lif_ifIndex);
  return Layer::l_rxPdu(p);
}

// ---- the checksum ------------------------------------------------------------------------

uint16_t Vipr::vipr_cksum(const uint8_t* data, uint32_t count) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) sum += get16(data, 2 * size_t{i});
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += sum >> 16;
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

// ---- the forwarding decision -------------------------------------------------------------

int Vipr::l_rxDnlinkPdu(LayerIf* from, PduSig* p) {
  if (!from || !from->isDownlink()) return drop(p);
  auto* dnlink = static_cast<ViprDnlink*>(from);
  ViprIp ip;
  const ViprIpCheck check = vipr_ipHeader(p, ip);
  // Every later step reads the header and the bytes it counts: a packet whose
  // lengths do not hold goes here, whichever road it came by.
  if (check != ViprIpCheck::Ok) {
    ++swCtrs[vipr::IPC_IN_DISCARDS];
    if (check == ViprIpCheck::HdrPastTotal) {
      const uint32_t s = ip.src(), d = ip.dst();
      LOGEVT(8,
             "%s Received frame with IP length (%d) less than IP header length (%d) from %d.%d.%d.%d to "
             "%d.%d.%d.%d; Dropping packet",
             ifName, ip.total, ip.hl, oct(s, 0), oct(s, 1), oct(s, 2), oct(s, 3), oct(d, 0), oct(d, 1), oct(d, 2),
             oct(d, 3));
    } else {
      LOGEVT(8, "%s Received frame with bad IP header lengths (IHL %d, IP length %d, %d bytes); Dropping packet",
             ifName, ip.hdr ? ip.hl / 4 : 0, ip.total, ip.avail);
    }
    return drop(p);
  }
  const uint32_t src = ip.src(), dst = ip.dst();
  if (badSource(src)) {
    ++swCtrs[vipr::IPC_IN_DISCARDS];
    traceSd(*this, "%s Received frame with bad IP source address %d.%d.%d.%dto %d.%d.%d.%d; Dropping packet", ifName,
            src, dst);
    return drop(p);
  }
  // Policy routes decide first, on a header whose lengths and source were
  // checked, and lower the TTL as the routed road does.
  if (ViprPolRt* prt = vipr_polRtTbl ? vipr_polRtTbl->bestPolRt(ip) : nullptr; prt && prt->dst.ifId)
    return polRtFwd(*this, *prt, ip, p);
  if (dst == kLimitedBcast) {
    put32(p, pdu::kIpFlags, get32(p, pdu::kIpFlags) | kLimBcast);
    return static_cast<int>(vipr_rxIntPdu(dnlink, p));
  }
  if (vipr_localMulticast(dst)) return static_cast<int>(vipr_rxIntPdu(dnlink, p));
  ViprRt* rt = vipr_rtTbl ? vipr_rtTbl->findBestRt(dst) : nullptr;
  if (!rt) {
    ++swCtrs[vipr::IPC_OUT_NO_ROUTES];
    traceSd(*this, "%s FAILED to forward packet from %d.%d.%d.%d to %d.%d.%d.%d; No route to host", ifName, src, dst);
    icmp->sendError(p, 3, 0, 0, 0);
    return drop(p);
  }
  const uint32_t type = rt->rtCfg.type;
  if (type == viprrt::kReject) {
    ++swCtrs[vipr::IPC_OUT_DISCARDS];
    traceSd(*this, "%s FAILED to forward packet from %d.%d.%d.%d to %d.%d.%d.%d; Reject Route", ifName, src, dst);
    icmp->sendError(p, 3, 0, 0, 0);
    return drop(p);
  }
  if (type == viprrt::kInternal || (type == viprrt::kLocal && rt->rtIf && rt->rtIf->lowerType() == LT_LOOPBACK)) {
    if (rt->proto == viprrt::kProtoSystem && ip.proto() != kIcmp) {
      ++swCtrs[vipr::IPC_OUT_DISCARDS];
      traceSd(*this, "%s DROPPING packet from %d.%d.%d.%d to %d.%d.%d.%d; Proxy address", ifName, src, dst);
      icmp->sendError(p, 3, 2, dst, 0);
      return drop(p);
    }
    return static_cast<int>(vipr_rxIntPdu(dnlink, p));
  }
  // A VRRP virtual address answers pings, whatever the interface's subnet
  // route says, while VRRP has it active: a backup's, or one with ICMP off,
  // is forwarded to its master.
  if (type == viprrt::kLocal && rt->proto == viprrt::kProtoRouter && ip.proto() == kIcmp && vrrp &&
      vrrp_ipAddressActive(vrrp, dst))
    return static_cast<int>(vipr_rxIntPdu(dnlink, p));
  ViprDnlink* out = rt->rtIf;
  if (!out) {
    ++swCtrs[vipr::IPC_OUT_NO_ROUTES];
    traceSd(*this, "%s FAILED to forward packet from %d.%d.%d.%d to %d.%d.%d.%d; Route has invalid interface", ifName,
            src, dst);
    icmp->sendError(p, 3, 0, 0, 0);
    return drop(p);
  }
  if (type == viprrt::kLocal && out->vdl_locDirBcast(dst)) {
    put32(p, pdu::kIpFlags, get32(p, pdu::kIpFlags) | kDirBcast);
    return static_cast<int>(vipr_rxIntPdu(dnlink, p));
  }
  if (!vipr_forwarding) {
    if (pktTrace)
      vipr_raiseAt(logLevel, 4, vipr_evt_forwarding_filter, oct(src, 0), oct(src, 1), oct(src, 2), oct(src, 3),
                   oct(dst, 0), oct(dst, 1), oct(dst, 2), oct(dst, 3));
    return drop(p);
  }
  if (oct(dst, 0) >= 224 && oct(dst, 0) <= 239) return drop(p);
  if (ttlDown(*this, out, ip, p)) return 1;
  const uint32_t nh = rt->rtCfg.gateway ? rt->rtCfg.gateway : dst;
  traceSdn(*this, "%s forwarding pkt from %d.%d.%d.%d to %d.%d.%d.%d nexthop %d.%d.%d.%d", peerName(out), src, dst,
           nh);
  if (out->vdl_sendPdu(p, src, dst, nh)) {
    ++swCtrs[vipr::IPC_FORW_DATAGRAMS];
    return 1;
  }
  ++swCtrs[vipr::IPC_OUT_NO_ROUTES];
  traceSendFailed(*this, src, dst, nh, out);
  icmp->sendError(p, 3, 0, 0, 0);
  ose::free_buf(&p);
  rt->updateState();
  return 1;
}

uint32_t Vipr::vipr_fwdTtl(ViprDnlink* out, PduSig* p) {
  ViprIp ip;
  if (vipr_ipHeader(p, ip) == ViprIpCheck::Short) return 0;
  return ttlDown(*this, out, ip, p);
}

uint32_t Vipr::vipr_sendChecks(ViprDnlink*, PduSig* p) {
  ViprIp ip;
  if (vipr_ipHeader(p, ip) == ViprIpCheck::Short || ip.ttl() != 0) return 0;
  ++swCtrs[vipr::IPC_OUT_DISCARDS];
  traceSd(*this, "%s DROPPING IP Pkt from %d.%d.%d.%d to %d.%d.%d.%d; TTL Expired", ifName, ip.src(), ip.dst());
  icmp->sendError(p, 11, 0, 0, 0);
  ose::free_buf(&p);
  return 1;
}

// ---- local delivery ----------------------------------------------------------------------

uint32_t Vipr::vipr_rxIntPdu(ViprDnlink* dnlink, PduSig* p) {
  ViprIp ip;
  if (vipr_ipHeader(p, ip) != ViprIpCheck::Ok) {
    ++swCtrs[vipr::IPC_IN_DISCARDS];
    return static_cast<uint32_t>(drop(p));
  }
  const uint32_t src = ip.src(), dst = ip.dst();
  const uint8_t proto = ip.proto();
  if (get32(p, pdu::kIpFlags) & (kMcastMark | kDirBcast | kLimBcast)) {
    // Only routing protocols listen to broadcasts here; their headers must be there to be read.
    const uint8_t* udp = proto == kUdp ? ip.transport(4) : nullptr;
    const uint8_t* icmpHdr = proto == kIcmp ? ip.transport(1) : nullptr;
    const bool rip = udp && get16(udp, 2) == kRipPort;
    const bool rdisc = icmpHdr && (icmpHdr[0] == kIcmpRtrAdvert || icmpHdr[0] == kIcmpRtrSolicit);
    if (!rip && !rdisc) {
      traceSd(*this, "%sFILTERING IP Broadcast or Multicast to %d.%d.%d.%d from %d.%d.%d.%d: Unsupported by Socket.",
              "", dst, src);
      ++swCtrs[vipr::IPC_IN_DISCARDS];
      return static_cast<uint32_t>(drop(p));
    }
  }
  if (ip.fragField() & 0x3FFF) {
    traceSd(*this,
            "%sFILTERING IP Fragment to internal dest %d.%d.%d.%d from %d.%d.%d.%d. Reassembly unsupported in soft "
            "path",
            "", dst, src);
    ++swCtrs[vipr::IPC_IN_DISCARDS];
    ++swCtrs[vipr::IPC_REASM_FAILS];
    return static_cast<uint32_t>(drop(p));
  }
  ++swCtrs[vipr::IPC_IN_DELIVERS];
  switch (proto) {
    case kIcmp:
      if (icmp->icmp_rxPdu(p, dnlink)) {
        traceSd(*this, "%svipr_rxIntPdu: icmp_rxPdu digested PDU dest %d.%d.%d.%d from %d.%d.%d.%d.", "", dst, src);
        return 1;
      }
      traceSd(*this, "%svipr_rxIntPdu: icmp_rxPdu did NOT digested PDU dest %d.%d.%d.%d from %d.%d.%d.%d.", "", dst,
              src);
      break;
    case kVrrp:
      if (vrrp && vrrp_rxPdu(vrrp, p, dnlink ? dnlink->lif_remIfIndex() : 0)) return 1;
      break;
    case kIgmp:
    case kEgp:
    case kEsp: {
      --swCtrs[vipr::IPC_IN_DELIVERS];
      ++swCtrs[vipr::IPC_UNKNOWN_PROTS];
      const char* name = proto == kIgmp ? "IGMP" : proto == kEgp ? "EGP" : "ESP";
      traceSd(*this, "rxd %s DROPPING pkt to internal dest %d.%d.%d.%d from %d.%d.%d.%d. Protocol unsupported", name,
              dst, src);
      icmp->sendError(p, 3, 2, dst, 0);
      return static_cast<uint32_t>(drop(p));
    }
    default: break;
  }
  return uplink && uplink->lif_txPdu(p) ? 1 : 0;
}

// ---- the local send ----------------------------------------------------------------------

uint32_t Vipr::vipr_sendPdu(PduSig* p) {
  ++swCtrs[vipr::IPC_OUT_REQUESTS];
  ViprIp ip;
  const ViprIpCheck check = vipr_ipHeader(p, ip);
  // The header is rebuilt as 20 bytes: the packet must hold them and what its length counts.
  const bool sound = check != ViprIpCheck::Short && ip.total > 20 && ip.total <= ip.avail;
  if (!sound || ip.dst() == 0 || ip.proto() == 0) {
    ++swCtrs[vipr::IPC_OUT_DISCARDS];
    const uint32_t d = ip.hdr ? ip.dst() : 0;
    vipr_raiseAt(logLevel, 4, vipr_evt_bad_sendpdu, oct(d, 0), oct(d, 1), oct(d, 2), oct(d, 3),
                 uint32_t{ip.hdr ? ip.proto() : 0u}, ip.total);
    return 0;
  }
  put32(p, pdu::kSource, ifIndex);
  put32(p, pdu::kReason, 0);
  put8(p, pdu::kVRouter, vRouter);
  put8(p, pdu::kVRouter + 1, vRouter);
  if (get8(p, pdu::kLinkLen) == 0) {
    put8(p, pdu::kLinkOff, 0);
    put32(p, pdu::kFlags, 0);
    put32(p, kLowerWord, 0);
  }
  uint8_t* h = ip.hdr;
  put8(h, 0, 0x45);
  ip.hl = 20;
  if (get16(h, kIpId) == 0) put16(h, kIpId, nextIpId++);
  if (h[kIpTtl] == 0) put8(h, kIpTtl, static_cast<uint8_t>(ttl));
  put16(h, kIpCksum, 0);
  const uint32_t dst = ip.dst();
  if (vipr_fwdLookup(p) == 2) {
    ++swCtrs[vipr::IPC_OUT_NO_ROUTES];
    LOGEVT(8, "sendPdu FAILED fwd entry lookup for %d.%d.%d.%d", oct(dst, 0), oct(dst, 1), oct(dst, 2), oct(dst, 3));
    return 0;
  }
  put32(p, pdu::kIpFlags, 0);
  put32(p, pdu::kAccepted, 0);
  const uint32_t outIdx = get32(p, pdu::kDest);
  LayerIf* lif = l_findIf(outIdx);
  uint32_t nh = get32(p, pdu::kNextHop);
  if (!lif || !lif->isDownlink()) {
    vipr_raiseAt(logLevel, 4, vipr_evt_invalid_fwd_entry, oct(dst, 0), oct(dst, 1), oct(dst, 2), oct(dst, 3),
                 oct(nh, 0), oct(nh, 1), oct(nh, 2), oct(nh, 3), outIdx);
    return 0;
  }
  auto* out = static_cast<ViprDnlink*>(lif);
  if (ip.src() == 0) {
    uint32_t src = 0;
    if (out->lowerType() == LT_VSA) {
      for (ViprDnlink* d = firstIf(); d && !src; d = nextIf(d))
        if (d->lif_state == LS_UP && d->lowerType() != LT_VSA && !d->vdl_ifAddrs.empty())
          src = d->vdl_ifAddrs.front().address;
    } else {
      if (nh == 0) {
        nh = dst;
        put32(p, pdu::kNextHop, nh);
      }
      src = out->vdl_locSubnet(nh);
      if (!src) {
        vipr_raiseAt(logLevel, 4, vipr_evt_can_not_determine_sa_from_nh, oct(dst, 0), oct(dst, 1), oct(dst, 2),
                     oct(dst, 3), peerName(out), oct(nh, 0), oct(nh, 1), oct(nh, 2), oct(nh, 3));
        return 0;
      }
    }
    put32(h, kIpSrc, src);
  }
  const uint32_t src = ip.src();
  if (ip.proto() == kTcp && ip.total >= ip.hl + kTcpCksum + 2) {
    put16(h, ip.hl + kTcpCksum, 0);
    put16(h, ip.hl + kTcpCksum, tcpCksum(h, ip.hl, ip.total));
  }
  put16(h, kIpCksum, vipr_cksum(h, (ip.hl + 1) / 2));
  const uint32_t len = ip.total;
  if (out->vdl_halIfIndex != 0 && out->lowerType() != LT_IP && halInited) {
    // A reply built in the buffer of the packet it answers still carries
    // that frame's link header, which the hardware would send as it stands.
    put8(p, pdu::kLinkLen, 0);
    if (vipr_forwarding) {
      put32(p, pdu::kDest, 0);
      put32(p, pdu::kNextHop, 0);
    } else {
      put32(p, pdu::kDest, out->vdl_myIfAddr(dst) ? 0 : out->vdl_halIfIndex);
    }
    if (ip.proto() == kIcmp) put32(p, pdu::kSource, out->lif_ifIndex);
    if (out->vdl_sendHalPdu(p, dst)) {
      LOGEVT(8, "Sent locally originated IP pkt thru HAL SA %d.%d.%d.%d DA %d.%d.%d.%d NH %d.%d.%d.%d, len= %d \n",
             oct(src, 0), oct(src, 1), oct(src, 2), oct(src, 3), oct(dst, 0), oct(dst, 1), oct(dst, 2), oct(dst, 3),
             oct(nh, 0), oct(nh, 1), oct(nh, 2), oct(nh, 3), len);
      return 1;
    }
    traceSdn(*this, "%sHal FAILED to send locally originated IP pkt SA %d.%d.%d.%d DA %d.%d.%d.%d NH %d.%d.%d.%d ", "",
             src, dst, nh);
  } else {
    ViprRt* rt = vipr_rtTbl ? vipr_rtTbl->findBestRt(dst) : nullptr;
    if (rt && rt->rtCfg.type == viprrt::kInternal) {
      // To one of the router's own addresses: back into the process, as if
      // from the interface's lower layer, and delivered there.
      put32(p, pdu::kSource, out->lif_remIf);
      put8(p, pdu::kLinkLen, 0);
      put32(p, pdu::kFlags, pdu::kIpFrame);
      ose::send(&p, ose::current_process());
      return 1;
    }
    const uint8_t proto = ip.proto();
    if (out->vdl_sendPdu(p, src, dst, nh)) {
      LOGEVT(8, "%s Sending locally originated IP pkt protocol %d from %d.%d.%d.%d to %d.%d.%d.%d nexthop %d.%d.%d.%d",
             peerName(out), proto, oct(src, 0), oct(src, 1), oct(src, 2), oct(src, 3), oct(dst, 0), oct(dst, 1),
             oct(dst, 2), oct(dst, 3), oct(nh, 0), oct(nh, 1), oct(nh, 2), oct(nh, 3));
      return 1;
    }
    traceSdn(*this, "%s FAILED to soft send locally originated IP pkt SA %d.%d.%d.%d DA %d.%d.%d.%d NH %d.%d.%d.%d ",
             peerName(out), src, dst, nh);
  }
  ++swCtrs[vipr::IPC_OUT_DISCARDS];
  LOGEVT(8, "%s dropped locally originated pkt to %d.%d.%d.%d. Interface is <%s>", peerName(out), oct(dst, 0),
         oct(dst, 1), oct(dst, 2), oct(dst, 3), ifStateName(out->lif_state));
  return 0;
}

// ---- lookups -----------------------------------------------------------------------------

namespace {

// The interface of the HAL's answer for key: the reply's, or for a reply
// without one, the up interface that holds key or its directed broadcast.
// 0 found (next hop and interface), 2 none, 1 the query failed.
uint32_t halRoute(Vipr& r, uint32_t key, uint32_t& nh, ViprDnlink*& out) {
  ose::SIGNAL* reply = nullptr;
  const int rc = r.l_halWait([&](ose::PROCESS hal, ose::SIGSELECT died, bool* gone) {
    return halapi_vipr_query_fwd(r.vRouter, key, 32, &reply, 0, hal, died, gone);
  });
  if (rc != 0 || !reply) {
    if (reply) ose::free_buf(&reply);
    return 1;
  }
  uint32_t result = 2;
  if (ose::sigsize(&reply) >= kFwdIf + 4 && get8(reply, kFwdStatus) == 0) {
    const uint32_t idx = get32(reply, kFwdIf);
    if (idx != 0) {
      // The hardware knows the interface by its HAL index.
      LayerIf* lif = r.l_findIf(idx);
      out = lif && lif->isDownlink() ? static_cast<ViprDnlink*>(lif) : nullptr;
      for (ViprDnlink* d = r.firstIf(); d && !out; d = r.nextIf(d))
        if (d->vdl_halIfIndex == idx) out = d;
      nh = get32(reply, kFwdNextHop);
      result = out ? 0 : 2;
    } else {
      ViprDnlink* d = r.vipr_findIfAddr(key);
      if (!d) d = r.vipr_locDirBcast(key);
      if (d && d->lif_state == LS_UP) {
        out = d;
        nh = key;
        result = 0;
      }
    }
  }
  ose::free_buf(&reply);
  return result;
}

bool useHalLookup(const Vipr& r) {
  return r.halInited && r.vipr_forwarding && r.numEthMgmtIfs == 0 && r.numIrIfs == 0;
}

// The interface of the router's own subnet or address that routes `key`:
// the router's own table knows these, the daemon no better, and it need not
// run (nor be waited for).
ViprDnlink* ownRouteIf(Vipr& r, uint32_t key) {
  ViprRt* own = r.vipr_rtTbl ? r.vipr_rtTbl->findBestRt(key) : nullptr;
  const bool mine = own && (own->rtCfg.type == viprrt::kLocal || own->rtCfg.type == viprrt::kInternal);
  return mine ? own->rtIf : nullptr;
}

}  // namespace

uint32_t Vipr::vipr_fwdLookup(PduSig* p) {
  put32(p, pdu::kDest, 0);
  put32(p, pdu::kNextHop, 0);
  ViprIp ip;
  if (vipr_ipHeader(p, ip) == ViprIpCheck::Short) return 2;
  const uint32_t flags = get32(p, pdu::kIpFlags);
  if (flags & kViaSrcIf) {
    if (ViprDnlink* d = vipr_matchIfAddr(ip.src())) {
      put32(p, pdu::kNextHop, ip.dst());
      put32(p, pdu::kDest, d->lif_ifIndex);
      put32(p, pdu::kRouteWord, 0);
      return 0;
    }
  }
  const uint32_t key = flags & kRouteByWord ? get32(p, pdu::kRouteWord) : ip.dst();
  if (useHalLookup(*this)) {
    uint32_t nh = 0;
    ViprDnlink* out = nullptr;
    if (halRoute(*this, key, nh, out) != 0) return 2;
    put32(p, pdu::kNextHop, nh);
    put32(p, pdu::kDest, out->lif_ifIndex);
    return 0;
  }
  if (ViprDnlink* own = ownRouteIf(*this, key)) {
    put32(p, pdu::kNextHop, key);
    put32(p, pdu::kDest, own->lif_ifIndex);
    return 0;
  }
  uint32_t nh = 0;
  LayerIfIndex lower = 0;
  if (!vipr_gatedQueryRt(key, nh, lower)) return 2;
  put32(p, pdu::kNextHop, nh);
  // The daemon names the lower interface.
  LayerIf* lif = l_findIfConn(lower);
  put32(p, pdu::kDest, lif ? lif->lif_ifIndex : lower);
  return 0;
}

uint32_t Vipr::vipr_saLookup(uint32_t dst) {
  uint32_t nh = 0;
  ViprDnlink* out = nullptr;
  if (useHalLookup(*this)) {
    const uint32_t rc = halRoute(*this, dst, nh, out);
    if (rc == 1)
      LOGEVT(8, "FAILED hal route lookup for DA %d.%d.%d.%d no route to host", oct(dst, 0), oct(dst, 1), oct(dst, 2),
             oct(dst, 3));
    else if (rc == 2)
      LOGEVT(8, "FAILED route lookup for DA %d.%d.%d.%d invalid ip interface 0x%x", oct(dst, 0), oct(dst, 1),
             oct(dst, 2), oct(dst, 3), 0u);
    if (out && nh == 0) nh = dst;
  } else if (ViprDnlink* own = ownRouteIf(*this, dst)) {
    out = own;
    nh = dst;
  } else {
    LayerIfIndex lower = 0;
    if (!vipr_gatedQueryRt(dst, nh, lower)) {
      LOGEVT(8, "FAILED gated route lookup for DA %d.%d.%d.%d no route to host", oct(dst, 0), oct(dst, 1),
             oct(dst, 2), oct(dst, 3));
    } else {
      LayerIf* lif = l_findIfConn(lower);
      out = lif && lif->isDownlink() ? static_cast<ViprDnlink*>(lif) : nullptr;
      if (!out)
        LOGEVT(8, "FAILED route lookup for DA %d.%d.%d.%d invalid ip interface 0x%x", oct(dst, 0), oct(dst, 1),
               oct(dst, 2), oct(dst, 3), lower);
    }
  }
  if (!out) {
    // A destination on a connected subnet has its source without a route:
    // the hardware's table may hold only the subnet's entry, the daemon none.
    ViprDnlink* d = vipr_locSubnet(dst);
    return d ? d->vdl_locSubnet(dst) : 0;
  }
  const uint32_t src = out->vdl_locSubnet(nh);
  if (!src)
    LOGEVT(8, "FAILED route lookup for DA %d.%d.%d.%d invalid NextHop %d.%d.%d.%d", oct(dst, 0), oct(dst, 1),
           oct(dst, 2), oct(dst, 3), oct(nh, 0), oct(nh, 1), oct(nh, 2), oct(nh, 3));
  return src;
}
