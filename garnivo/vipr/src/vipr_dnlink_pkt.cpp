// An IP interface's packets: what comes in from the HAL agent (sorted by the
// reason the network processor gave) or from the lower layer's process,
// checked before the router's packet path takes it; and what goes out, with
// its Ethernet header and its next hop resolved, to the lower layer's process
// or through the HAL. The management port's software ACL filters both ways.
#include <cstring>

#include "hal/halapi.h"
#include "ose/wire.h"
#include "vipr/vipr.h"
#include "vipr/vipr_acllist.h"
#include "vipr/vipr_pdu.h"
#include "vipr/vipr_services.h"

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::get8;
using ose::wire::put16;
using ose::wire::put32;
using ose::wire::put8;
namespace pdu = vipr::pdu;

namespace {

// The HAL agent's reasons for handing a packet up.
enum HalCode : uint32_t {
  // The values arrive in the packet's kReason word, so their order is a contract with the HAL
  // agent and new ones can only go before HC_COUNT.
  HC_ARP = 0, HC_RARP, HC_RSVD_MCAST, HC_ICMP, HC_OPTIONS, HC_ARP_MISS, HC_ARP_RESOLVE, HC_UCAST_MISS, HC_MCAST,
  HC_FRAG, HC_TTL, HC_IS_CP, HC_POLICY_IS_CP, HC_COUNT
};
// Indexed by HalCode, so both lists must change together. The null at 6 is HC_ARP_RESOLVE, which
// halCodeStr reports with its fallback text.
const char* const kHalCodeNames[HC_COUNT] = {"ARP",           "IP-RARP", "IP-RSVD-MCAST", "IP-ICMP", "IP-OPTIONS",
                                             "IP-ARP-MISS",   nullptr,   "IP-UCAST-MISS", "IP-MCAST", "IP-FRAG",
                                             "IP-TTL",        "IP-IS-CP", "IP-POLICY-IS-CP"};

// ICMP errors the interface answers with.
constexpr uint8_t kUnreach = 3, kTimeExceeded = 11, kParamProblem = 12, kNeedFrag = 4;
constexpr uint8_t kFirstOptionOctet = 20;
constexpr uint32_t kLimitedBcast = 0xFFFFFFFF;

// Octets count from the most significant: for 0x0A000102, n = 0 gives 10 and n = 3 gives 2.
uint32_t o(uint32_t addr, int n) { return (addr >> (24 - 8 * n)) & 0xFF; }
// Fills four %d conversions and evaluates its argument four times, so pass only expressions
// without side effects.
#define VIPR_DOTTED(a) o(a, 0), o(a, 1), o(a, 2), o(a, 3)

bool isMulticast(uint32_t a) { return a >> 28 == 0xE; }
// Loopback, and the range above the multicast groups up to 247.255.255.255.
bool invalidDest(uint32_t a) {
  const uint32_t first = a >> 24;
  return first == 127 || (first >= 240 && first <= 247);
}
// The test for 224 and above takes in multicast groups and the limited broadcast, neither of which
// can be a sender.
bool invalidSource(uint32_t a) { return a == 0 || a >> 24 == 127 || a >> 24 >= 224; }

// Frees the packet and returns 1, so a receive path can end with it: 1 tells the caller that the
// packet is no longer its own.
uint32_t drop(PduSig* p) {
  ose::free_buf(&p);
  return 1;
}

// The layer-2 type of a frame, read at its link header: the type word, the
// inner type of an 802.1Q tag, or the SNAP type of an 802.3 frame; 0 unknown.
uint32_t l2Type(PduSig* p) {
  const uint32_t off = get8(p, pdu::kLinkOff), end = get32(p, pdu::kEnd);
  if (get8(p, pdu::kLinkLen) < pdu::kEthHdr) return 0;
  const uint8_t* l = pdu::data(p) + off;
  // Compares before subtracting, because end - off is unsigned and would wrap to a huge length if
  // the link offset lay past the end.
  auto holds = [&](uint32_t n) { return off <= end && end - off >= n; };
  if (!holds(14)) return 0;
  const uint16_t t = get16(l, 12);
  // A tagged frame has its inner type at offset 16 and so needs 18 bytes. An inner value up to
  // 1500 is an 802.3 length, not a type, and gives 0.
  if (t == 0x8100) return holds(18) && get16(l, 16) > 1500 ? get16(l, 16) : 0;
  if (t > 1500) return t;
  // The three LLC bytes at 14 to 16 must be AA AA 03; the SNAP type then follows the three-byte
  // organisation code, at offset 20.
  return holds(22) && l[14] == 0xAA && l[15] == 0xAA && l[16] == 3 ? get16(l, 20) : 0;
}

// An Ethernet header of type IP right in front of the network header, the
// packet moved back in its buffer when there is no room in front; false
// when the buffer has no room either.
bool putEthHeader(PduSig* p, const uint8_t src[6], const uint8_t* dst) {
  // Both are offsets from pdu::data, not from the start of the signal buffer.
  uint32_t net = get8(p, pdu::kNet), end = get32(p, pdu::kEnd);
  const uint32_t size = ose::sigsize(&p);
  // Besides the data, the buffer holds kData bytes in front and a four-byte guard word behind. The
  // size is tested first so that the subtraction cannot wrap.
  if (size < pdu::kData + 4 || net > end || end > size - pdu::kData - 4) return false;
  // If kEthHdr is 14, a network header at 4 needs 10 more bytes, and a packet ending at 104 then
  // ends at 114. The move shifts the IP header, so pointers taken into the packet earlier no
  // longer fit; callers go on with addresses they copied before.
  if (net < pdu::kEthHdr) {
    const uint32_t need = pdu::kEthHdr - net;
    if (size - pdu::kData - 4 - end < need) return false;
    std::memmove(pdu::data(p) + net + need, pdu::data(p) + net, end - net);
    net += need;
    end += need;
    put8(p, pdu::kNet, static_cast<uint8_t>(net));
    put32(p, pdu::kEnd, end);
    // The guard word sits right behind the data, so it has to be written again at the new end.
    put32(p, pdu::kData + end, lcm::pdu::kGuard);
  }
  uint8_t* l = pdu::data(p) + net - pdu::kEthHdr;
  // With a null destination those six bytes stay as they were, for putGroupMac or the ARP step
  // that follows to settle.
  if (dst) std::memcpy(l + pdu::kEthDst, dst, 6);
  std::memcpy(l + pdu::kEthSrc, src, 6);
  put16(l, pdu::kEthType, pdu::kEthIp);
  put8(p, pdu::kLinkOff, static_cast<uint8_t>(net - pdu::kEthHdr));
  put8(p, pdu::kLinkLen, pdu::kEthHdr);
  return true;
}

// Needs the link header in place, since it writes at kLinkOff: call it after putEthHeader.
void putGroupMac(PduSig* p, uint32_t group) {
  uint8_t* l = pdu::data(p) + get8(p, pdu::kLinkOff);
  const uint8_t mac[6] = {0x01, 0x00, 0x5E, static_cast<uint8_t>((group >> 16) & 0x7F),
                          static_cast<uint8_t>(group >> 8), static_cast<uint8_t>(group)};
  std::memcpy(l + pdu::kEthDst, mac, 6);
}

}  // namespace

const char* halCodeStr(unsigned int code) {
  return code < HC_COUNT && kHalCodeNames[code] ? kHalCodeNames[code] : "UNKONOWN";
}

// ---- receive -------------------------------------------------------------------------------

int ViprDnlink::lif_rxPdu(PduSig* p) {
  if (!lif_rxPduCheck(p)) return 1;  // refused and freed
  const bool hal = pdu::fromHal(p);
  const uint32_t flags = get32(p, pdu::kFlags);
  // The reason word counts only for a packet from the HAL; one from the lower layer's process is
  // recognised as ARP by its flag alone.
  if ((flags & pdu::kArpFrame) || (hal && get32(p, pdu::kReason) == HC_ARP)) {
    arpCache->arp_rxPdu(p);
    return 1;
  }
  if (flags & pdu::kIpFrame) return static_cast<int>(hal ? vdl_rxIpFromHal(p) : vdl_rxIpFromCp(p));
  vipr_raise(lif_logLevel, vipr_evt_bad_proto, peerName(), l2Type(p));
  return static_cast<int>(drop(p));
}

// Gives an empty string for a missing name, so the result can go straight to a %s.
const char* ViprDnlink::peerName() const { return lif_remName ? lif_remName : ""; }

void ViprDnlink::count(uint32_t ctr) { ++myVipr.swCtrs[ctr]; }

// Counts and reports the failed check, then frees the packet. After Short there is no whole header
// to read, so the source is reported as 0.0.0.0.
uint32_t ViprDnlink::badHeader(PduSig* p, ViprIpCheck check, const ViprIp& ip) {
  const uint32_t src = check == ViprIpCheck::Short ? 0 : ip.src();
  switch (check) {
    case ViprIpCheck::Version:
      count(vipr::IPC_IN_HDR_ERRORS);
      vipr_raise(lif_logLevel, vipr_evt_bad_ver, peerName(), VIPR_DOTTED(src), uint32_t{ip.version()});
      break;
    case ViprIpCheck::HdrPastTotal:
      // The router's own rule for a total length short of the header.
      count(vipr::IPC_IN_DISCARDS);
      LOGEVT(8, "%s Received frame with IP length (%d) less than IP header length (%d) from %d.%d.%d.%d to "
             "%d.%d.%d.%d; Dropping packet", peerName(), ip.total, ip.hl, VIPR_DOTTED(src), VIPR_DOTTED(ip.dst()));
      break;
    case ViprIpCheck::TotalPastData:
      count(vipr::IPC_IN_HDR_ERRORS);
      LOGEVT(8, "%s DROPPING IP pkt from %d.%d.%d.%d; IP length %d past the %d bytes received", peerName(),
             VIPR_DOTTED(src), ip.total, ip.avail);
      break;
    default:  // no room for a header, or one shorter than 20 bytes or longer than the data
      count(vipr::IPC_IN_HDR_ERRORS);
      vipr_raise(lif_logLevel, vipr_evt_bad_hdrlen, peerName(), VIPR_DOTTED(src),
                 check == ViprIpCheck::Short ? get32(p, pdu::kEnd) - get8(p, pdu::kNet) : ip.hl);
      break;
  }
  return drop(p);
}

// Takes over the packet. A multicast destination gets through only if the router itself listens to
// that group.
uint32_t ViprDnlink::deliver(PduSig* p, const ViprIp& ip) {
  const uint32_t dst = ip.dst();
  if (invalidDest(dst) || (isMulticast(dst) && !myVipr.vipr_localMulticast(dst))) {
    count(vipr::IPC_IN_ADDR_ERRORS);
    LOGEVT(8, "%s DROPPING IP pkt from %d.%d.%d.%d to invalid %d.%d.%d.%d ", peerName(), VIPR_DOTTED(ip.src()),
           VIPR_DOTTED(dst));
    return drop(p);
  }
  put32(p, pdu::kAccepted, lif_ifIndex);
  return myVipr.l_rxDnlinkPdu(this, p) ? 1 : 0;
}

// Does not free the packet. Call it before drop, because the error is built from the packet it
// answers.
void ViprDnlink::icmpError(PduSig* p, uint8_t type, uint8_t code) {
  if (myVipr.icmp) myVipr.icmp->sendError(p, type, code, 0, 0);
}

uint32_t ViprDnlink::vdl_rxIpFromHal(PduSig* p) {
  ViprIp ip;
  if (ViprIpCheck c = vipr_ipHeader(p, ip); c != ViprIpCheck::Ok) return badHeader(p, c, ip);
  // Copied out now because putEthHeader may move the header that ip was read from.
  const uint32_t code = get32(p, pdu::kReason), src = ip.src(), dst = ip.dst();
  LOGEVT(8, "%s rxd IP PDU from HAL, code %s len %d SA:%d.%d.%d.%d DA:%d.%d.%d.%d Prot:%d SPort:%d DPort:%d\n",
         peerName(), halCodeStr(code), ip.total, VIPR_DOTTED(src), VIPR_DOTTED(dst), ip.proto(), ip.word(0),
         ip.word(1));
  switch (code) {
    case HC_ARP_MISS: {
      const uint32_t nextHop = get32(p, pdu::kNextHop);
      if (!putEthHeader(p, lif_mac3, nullptr)) {
        count(vipr::IPC_OUT_DISCARDS);
        return drop(p);
      }
      // The network processor hands it up as it came: this is its hop; the
      // router's own packet, sent to the hardware to route, had none.
      if (!myVipr.vipr_findIfAddr(src) && myVipr.vipr_fwdTtl(this, p)) return 1;
      // 0 means the frame can go out now and 1 that the ARP cache has queued it, so it must not be
      // freed here. Any other result leaves it to be dropped.
      const uint32_t r = arpCache->arp_resolve(p, nextHop, false);
      if (r == 0) return lif_txPdu(p) ? 1 : 0;
      if (r == 1) {
        LOGEVT(8, "%s HAL PDU to %d.%d.%d.%d queued awaiting arp resolution to %d.%d.%d.%d", peerName(),
               VIPR_DOTTED(dst), VIPR_DOTTED(nextHop));
        return 1;
      }
      return drop(p);
    }
    case HC_ARP_RESOLVE:
      // With no packet passed, this only starts the resolution and nothing is queued; the packet
      // that prompted it is discarded.
      arpCache->arp_resolve(nullptr, get32(p, pdu::kNextHop), false);
      return drop(p);
    case HC_UCAST_MISS:
      count(vipr::IPC_OUT_NO_ROUTES);
      LOGEVT(8, "%s FAILED to forward packet from %d.%d.%d.%d to %d.%d.%d.%d; No route to host", peerName(),
             VIPR_DOTTED(src), VIPR_DOTTED(dst));
      icmpError(p, kUnreach, 0);
      return drop(p);
    case HC_TTL:
      count(vipr::IPC_OUT_DISCARDS);
      LOGEVT(8, "%s DROPPING IP Pkt from %d.%d.%d.%d to %d.%d.%d.%d; TTL Expired", peerName(), VIPR_DOTTED(src),
             VIPR_DOTTED(dst));
      icmpError(p, kTimeExceeded, 0);
      return drop(p);
    case HC_FRAG:
      count(vipr::IPC_FRAG_FAILS);
      LOGEVT(8, "%s DROPPING IP pkt length %d from %d.%d.%d.%d to %d.%d.%d.%d; Need fragmenting", peerName(),
             ip.total, VIPR_DOTTED(src), VIPR_DOTTED(dst));
      icmpError(p, kUnreach, kNeedFrag);  // next-hop MTU 0
      return drop(p);
    case HC_OPTIONS:
      // A header that turns out to carry no options gives 0 and is delivered. Otherwise the ICMP
      // error has already been tried and only the drop remains.
      if (vdl_doOptions(p) == 0) return deliver(p, ip);
      count(vipr::IPC_IN_HDR_ERRORS);
      LOGEVT(8, "%s DROPPING IP pkt from %d.%d.%d.%d; IP Option(s) not supported", peerName(), VIPR_DOTTED(src));
      return drop(p);
    case HC_RSVD_MCAST:
      // A group the router does not listen to falls through and is dropped like any other
      // multicast.
      if (myVipr.vipr_localMulticast(dst)) return deliver(p, ip);
      [[fallthrough]];
    case HC_MCAST:
      count(vipr::IPC_IN_ADDR_ERRORS);
      LOGEVT(8, "%s DROPPING IP pkt from %d.%d.%d.%d to %d.%d.%d.%d IP Multicast not supported", peerName(),
             VIPR_DOTTED(src), VIPR_DOTTED(dst));
      return drop(p);
    case HC_IS_CP:
    case HC_POLICY_IS_CP:
      return deliver(p, ip);
    // HC_RARP and HC_ICMP end here too, along with values outside the enum; HC_ARP was already
    // taken by lif_rxPdu.
    default:
      count(vipr::IPC_IN_DISCARDS);
      LOGEVT(8, "%s DROPPED unknown PDU from HAL, code %d", peerName(), code);
      return drop(p);
  }
}

uint32_t ViprDnlink::vdl_rxIpFromCp(PduSig* p) {
  ViprIp ip;
  const ViprIpCheck c = vipr_ipHeader(p, ip);
  // Only a packet whose lengths hold up is held against the ACL's rules.
  if (c == ViprIpCheck::Ok && lowerType() == LT_ETHMGMT && vdl_filterPdu(p, ip.src(), ip.dst(), true))
    return drop(p);
  // Counted after the filter, so a packet refused by the management port's ACL does not show as
  // received, while one with a bad header does.
  count(vipr::IPC_IN_RECEIVES);
  if (c != ViprIpCheck::Ok) return badHeader(p, c, ip);
  const uint32_t src = ip.src(), dst = ip.dst();
  if (ip.hl > 20 && vdl_doOptions(p)) {
    count(vipr::IPC_IN_HDR_ERRORS);
    vipr_raise(lif_logLevel, vipr_evt_bad_opts, peerName(), VIPR_DOTTED(src));
    return drop(p);
  }
  // The sum runs over 16-bit words, 10 for a 20-byte header, with the checksum field included; an
  // intact header therefore yields 0.
  if (Vipr::vipr_cksum(ip.hdr, ip.hl / 2) != 0) {
    count(vipr::IPC_IN_HDR_ERRORS);
    vipr_raise(lif_logLevel, vipr_evt_bad_cksum, peerName(), VIPR_DOTTED(src));
    return drop(p);
  }
  if (invalidSource(src)) {
    vipr_raise(lif_logLevel, vipr_evt_bad_src, peerName(), VIPR_DOTTED(src));
    return drop(p);
  }
  // Unlike deliver, this does not test multicast groups; such packets go on to l_rxDnlinkPdu.
  if (invalidDest(dst)) {
    count(vipr::IPC_IN_ADDR_ERRORS);
    vipr_raise(lif_logLevel, vipr_evt_bad_dst, peerName(), VIPR_DOTTED(src), VIPR_DOTTED(dst));
    return drop(p);
  }
  LOGEVT(8, "%s rxd IP PDU length %d SA:%d.%d.%d.%d DA:%d.%d.%d.%d Prot:%d SPort:%d DPort:%d", peerName(), ip.total,
         VIPR_DOTTED(src), VIPR_DOTTED(dst), ip.proto(), ip.word(0), ip.word(1));
  put32(p, pdu::kAccepted, lif_ifIndex);
  return myVipr.l_rxDnlinkPdu(this, p) ? 1 : 0;
}

// Returns 1 when options are present and refused. The packet is not freed, so the caller must drop
// it.
uint32_t ViprDnlink::vdl_doOptions(PduSig* p) {
  ViprIp ip;
  if (vipr_ipHeader(p, ip) != ViprIpCheck::Ok || ip.hl <= 20) return 0;  // no options to refuse
  if (myVipr.icmp) myVipr.icmp->sendError(p, kParamProblem, kFirstOptionOctet, 0, 0);
  return 1;
}

// ---- the management port's software ACL ----------------------------------------------------

uint32_t ViprDnlink::vdl_filterPdu(PduSig* p, uint32_t, uint32_t, bool inbound) {
  vipr::acl::Acl* acl = vdl_acl(inbound);
  // Only an active binding filters: a disabled list lets everything pass.
  if (!acl || lowerType() != LT_ETHMGMT || acl->getState(this, inbound) != vipr::acl::AclIf::kActive) return 0;
  const char* dir = inbound ? "inbound" : "outbound";
  ViprIp ip;
  // A packet whose lengths do not hold up meets only the implicit deny.
  const bool readable = vipr_ipHeader(p, ip) == ViprIpCheck::Ok;
  // A null header stands for an unreadable packet. A rule always comes back, the implicit deny
  // with kFinalIndex if no other matched.
  const vipr::acl::AclRule& r = acl->softFilter(readable ? &ip : nullptr, inbound);
  if (r.index == vipr::acl::kFinalIndex)
    vipr_raise(lif_logLevel, vipr_evt_acl_default_rule_applied, acl->name.c_str(), dir, peerName());
  else
    vipr_raise(lif_logLevel, vipr_evt_acl_rule_applied, acl->name.c_str(), dir, static_cast<int>(r.index), peerName());
  // Only the verdict is returned, 1 for refuse; the packet stays with the caller.
  return r.rule.actionType == vipr::acl::kActFilter && r.rule.drop ? 1 : 0;
}

// ---- send ----------------------------------------------------------------------------------

uint32_t ViprDnlink::vdl_sendPdu(PduSig* p, uint32_t src, uint32_t dst, uint32_t nextHop) {
  // A peer that is not Ethernet needs no link header, ACL check or ARP, so the packet goes down as
  // plain IP.
  if (!(lif_connFlags & LIF_ETHER_PEER)) {
    put8(p, pdu::kLinkLen, 0);
    put32(p, pdu::kFlags, pdu::kIpFrame);
    return lif_txPdu(p) ? 1 : 0;
  }
  const uint8_t* mac = lif_mac3;
  if (lowerType() == LT_ETHMGMT) {
    if (vdl_filterPdu(p, src, dst, false)) return 0;
    // The management port sends from lif_mac, the other interfaces from lif_mac3.
    mac = lif_mac;
  }
  const uint8_t* virtualMac = nullptr;
  // VRRP may hold the packet back or name a virtual source address. The address for an
  // advertisement is asked for last and so overrides both the virtual and the interface's own.
  if (vdl_vrrpHoldsBack(src, dst, &virtualMac)) return drop(p);
  if (virtualMac) mac = virtualMac;
  uint8_t advMac[6];
  if (vdl_vrrpAdvertMac(p, advMac)) mac = advMac;
  if (!putEthHeader(p, mac, nullptr)) return 0;
  put32(p, pdu::kNextHop, nextHop);
  // A group's MAC is computed from its address, so multicast never waits for ARP.
  if (isMulticast(dst)) {
    putGroupMac(p, dst);
    return lif_txPdu(p) ? 1 : 0;
  }
  switch (arpCache->arp_resolve(p, nextHop, false)) {
    case 0:
      return lif_txPdu(p) ? 1 : 0;
    case 1:
      LOGEVT(8, "%s sendPdu to %d.%d.%d.%d queued awaiting arp resolution to %d.%d.%d.%d", peerName(),
             VIPR_DOTTED(dst), VIPR_DOTTED(nextHop));
      return 1;
    default:
      LOGEVT(8, "%s sendPdu to %d.%d.%d.%d failed. No arp resolution to nexthop %d.%d.%d.%d", peerName(),
             VIPR_DOTTED(dst), VIPR_DOTTED(nextHop));
      return drop(p);
  }
}

bool ViprDnlink::lif_txPdu(PduSig* p) {
  // Both this interface and its lower layer's end must be up; otherwise nothing is sent and false
  // is returned.
  if (lif_state != LS_UP || lif_remState != LS_UP) return false;
  // These two kinds are served by the lower layer's process. All others go on to the HAL and need
  // the source, destination and router fields set below.
  if (lowerType() == LT_ETHMGMT || lowerType() == LT_IP) return LayerIf::lif_txPdu(p);
  put32(p, pdu::kSource, lif_ifIndex);
  put32(p, pdu::kDest, vdl_halIfIndex);
  put8(p, pdu::kVRouter, myVipr.vRouter);
  LOGEVT(8, "sending pkt out %s via HAL, eth payload len %d", peerName(),
         get32(p, pdu::kEnd) - get8(p, pdu::kNet));
  if (!myVipr.halInited) {
    LOGEVT(8, "trying to send out %s but HAL not present", peerName());
    return false;
  }
  if (halapi_vipr_send_packet(&p, myVipr.halPid) != 0) return false;
  LOGEVT(8, "sent pkt out %s via HAL", peerName());
  return true;
}

// Broadcasts and the router's own multicast groups are tied to this interface and given a link
// header. Any other packet goes to the HAL as it came, without those fields being set here.
uint32_t ViprDnlink::vdl_sendHalPdu(PduSig* p, uint32_t dst) {
  static const uint8_t kAllOnes[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const bool bcast = dst == kLimitedBcast || vdl_locDirBcast(dst);
  if (bcast || (isMulticast(dst) && myVipr.vipr_localMulticast(dst))) {
    put32(p, pdu::kSource, lif_ifIndex);
    put32(p, pdu::kDest, vdl_halIfIndex);
    put8(p, pdu::kVRouter, myVipr.vRouter);
    // A packet that already has a link header keeps it, addresses included.
    if (get8(p, pdu::kLinkLen) == 0) {
      uint8_t advMac[6];
      const bool adv = vdl_vrrpAdvertMac(p, advMac);
      // All ones is right for a broadcast; for multicast it is only a filler that putGroupMac
      // overwrites next.
      if (!putEthHeader(p, adv ? advMac : lif_mac3, kAllOnes)) return 0;
      if (!bcast) putGroupMac(p, dst);
    }
  }
  return halapi_vipr_send_packet(&p, myVipr.halPid) == 0 ? 1 : 0;
}

#undef VIPR_DOTTED
