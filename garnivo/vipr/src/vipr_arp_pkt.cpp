// The ARP cache's packets: received requests and replies checked against
// their sender, answered in place and learned from; the requests and the
// gratuitous announcements the cache sends.
#include <cstring>

#include "ose/ose.h"
#include "ose/wire.h"
#include "vipr/vipr.h"
#include "vipr/vipr_arp.h"
#include "vipr/vipr_events.h"
#include "vipr/vipr_pdu.h"
#include "vipr_arp_priv.h"

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::get8;
using ose::wire::put16;
using ose::wire::put32;
using ose::wire::put8;
namespace pdu = vipr::pdu;

namespace {

// An ARP packet for IPv4: hardware type, protocol type, their address
// lengths, the operation, sender MAC and address, target MAC and address.
constexpr size_t kArpSize = 28, kArpHwType = 0, kArpProto = 2, kArpHwLen = 4, kArpProtoLen = 5, kArpOp = 6,
                 kArpSenderMac = 8, kArpSenderIp = 14, kArpTargetMac = 18, kArpTargetIp = 24;
constexpr uint16_t kArpRequest = 1, kArpReply = 2, kEthArp = 0x0806;
// Room kept in front of a request for the link header.
constexpr uint16_t kRqstHeadroom = 40;
// Every so many announcements the process lets its peers run.
constexpr uint32_t kGratuitousBurst = 20;
const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

const char* nameOf(const LayerIf& l) { return l.lif_remName ? l.lif_remName : ""; }

// A trace event, raised only while the interface traces its packets.
template <typename... Args>
void trace(const ViprDnlink& l, const EventRecord& rec, Args... args) {
  if (l.lif_trace) genevent(&rec, args...);
}

// The MAC the interface answers and asks with: its router MAC, on the
// management port its own.
const uint8_t* ownMac(const ViprDnlink& l) { return l.lowerType() == LT_ETHMGMT ? l.lif_mac : l.lif_mac3; }

// Checks 1 to 4: a unicast host of one of the interface's subnets.
bool plausibleSender(ViprDnlink& l, uint32_t ip, const uint8_t* mac) {
  static const uint8_t zero[6] = {};
  if (!l.vdl_locSubnet(ip) || l.myVipr.vipr_locDirBcast(ip)) return false;
  if (ip == 0 || ip == 0xFFFFFFFF || ip >> 28 == 0xE) return false;
  return !(mac[0] & 1) && std::memcmp(mac, zero, 6) != 0;
}

// All six checks; a sender that claims one of this router's MACs (when
// the check is on) or addresses is reported.
bool acceptableSender(ArpCache& c, uint32_t ip, const uint8_t* mac) {
  ViprDnlink& l = c.lif;
  if (!plausibleSender(l, ip, mac)) return false;
  Vipr& r = l.myVipr;
  if (c.checkForDuplicateMacs) {
    const ViprDnlink* owner = r.vipr_locMac(mac);
    if (!owner) owner = r.vipr_rtrMac(mac);
    if (owner) {
      arp::raise(c, vipr_evt_mac_addr_conflict, uint32_t{mac[0]}, uint32_t{mac[1]},
                 uint32_t{mac[2]}, uint32_t{mac[3]}, uint32_t{mac[4]}, uint32_t{mac[5]}, ARP_OCTETS(ip),
                 nameOf(*owner));
      return false;
    }
  }
  if (const ViprDnlink* owner = r.vipr_findIfAddr(ip)) {
    arp::raise(c, vipr_evt_ip_addr_conflict, ARP_OCTETS(ip), nameOf(*owner));
    return false;
  }
  return true;
}

// The operation, the sender and target fields of an ARP packet at the
// packet's network offset and an Ethernet header right in front of it; the
// rest of the ARP fields stay. False when the buffer has no room in front.
bool frame(PduSig* p, uint16_t op, const uint8_t* ethDst, const uint8_t* senderMac, uint32_t senderIp,
           const uint8_t* targetMac, uint32_t targetIp) {
  const uint32_t net = get8(p, pdu::kNet);
  if (net < pdu::kEthHdr) return false;
  uint8_t* l = pdu::data(p) + net - pdu::kEthHdr;
  uint8_t* a = pdu::data(p) + net;
  // A reply's MACs are read from the request it overwrites: all are copied first.
  uint8_t dmac[6], smac[6], tmac[6];
  std::memcpy(dmac, ethDst, 6);
  std::memcpy(smac, senderMac, 6);
  std::memcpy(tmac, targetMac, 6);
  std::memcpy(l + pdu::kEthDst, dmac, 6);
  std::memcpy(l + pdu::kEthSrc, smac, 6);
  put16(l, pdu::kEthType, kEthArp);
  put16(a, kArpOp, op);
  std::memcpy(a + kArpSenderMac, smac, 6);
  put32(a, kArpSenderIp, senderIp);
  std::memcpy(a + kArpTargetMac, tmac, 6);
  put32(a, kArpTargetIp, targetIp);
  put8(p, pdu::kLinkOff, static_cast<uint8_t>(net - pdu::kEthHdr));
  put8(p, pdu::kLinkLen, pdu::kEthHdr);
  put32(p, pdu::kFlags, pdu::kArpFrame);
  return true;
}

// A new resolved dynamic entry of a sender: false when the cache refused it.
bool newEntry(ArpCache& c, uint32_t ip, const uint8_t* mac) {
  ArpAddr a;
  a.ip = ip;
  std::memcpy(a.mac, mac, 6);
  return c.arp_newEntry(a) != nullptr;
}

// A broadcast request for target from that sender, counted when the
// interface took it.
uint32_t sendArp(ArpCache& c, uint32_t senderIp, const uint8_t* senderMac, uint32_t target) {
  ViprDnlink& lif = c.lif;
  static const uint8_t zero[6] = {};
  PduSig* p = lif.lif_allocPdu(kArpSize, kRqstHeadroom);
  if (!p) return ArpCache::kArpNoPacket;
  uint8_t* a = pdu::data(p) + kRqstHeadroom;
  put16(a, kArpHwType, 1);
  put16(a, kArpProto, pdu::kEthIp);
  a[kArpHwLen] = 6;
  a[kArpProtoLen] = 4;
  frame(p, kArpRequest, kBroadcast, senderMac, senderIp, zero, target);
  trace(lif, vipr_evt_arp_send_rqst, nameOf(lif), ARP_OCTETS(target));
  if (lif.lif_txPdu(p)) {
    ++c.outRequests;
    return ArpCache::kArpSent;
  }
  const bool up = lif.lif_state == LS_UP && lif.lif_remState == LS_UP;
  arp::raise(c, up ? vipr_evt_arp_rqst_failed : vipr_evt_arp_rqst_failed_if_down, ARP_OCTETS(target));
  ose::free_buf(&p);
  return ArpCache::kArpNotSent;
}

}  // namespace

// ---- receive -------------------------------------------------------------------------------

uint32_t ArpCache::arp_rxPdu(PduSig* p) {
  ++inTotal;
  // Nothing is read of a packet too short for the ARP fields.
  const uint32_t size = ose::sigsize(&p);
  const bool header = size >= pdu::kData;
  const uint32_t net = header ? get8(p, pdu::kNet) : 0, end = header ? get32(p, pdu::kEnd) : 0;
  if (!header || end > size - pdu::kData || net > end || end - net < kArpSize) {
    ++inDiscards;
    ose::free_buf(&p);
    return 1;
  }
  const uint8_t* a = pdu::data(p) + net;
  // The hardware type is not looked at: any link with 6-byte addresses passes.
  if (a[kArpHwLen] != 6 || get16(a, kArpProto) != pdu::kEthIp || a[kArpProtoLen] != 4) {
    trace(lif, vipr_evt_arp_bad_pdu, nameOf(lif));
    ++inDiscards;
    ose::free_buf(&p);
    return 1;
  }
  switch (const uint16_t op = get16(a, kArpOp)) {
    case kArpRequest:
      ++inRequests;
      arp_rxRqst(p);
      break;
    case kArpReply:
      ++inReplies;
      arp_rxRply(p);
      break;
    default:
      ++inDiscards;
      trace(lif, vipr_evt_arp_bad_oper, nameOf(lif), uint32_t{op});
      ose::free_buf(&p);
  }
  return 1;
}

void ArpCache::arp_rxRqst(PduSig* p) {
  uint8_t* a = pdu::data(p) + get8(p, pdu::kNet);
  const uint32_t sender = get32(a, kArpSenderIp), target = get32(a, kArpTargetIp);
  // Whoever the request is for, its sender is a neighbour worth knowing.
  arp_learn(p, a + kArpSenderMac, sender);
  const uint8_t* mac = nullptr;
  if (!lif.vdl_arpReply(target, sender, &mac)) {
    ose::free_buf(&p);
    return;
  }
  if (!acceptableSender(*this, sender, a + kArpSenderMac)) {
    ++inDiscards;
    ose::free_buf(&p);
    return;
  }
  const uint8_t* from = mac ? mac : ownMac(lif);
  if (frame(p, kArpReply, a + kArpSenderMac, from, target, a + kArpSenderMac, sender)) {
    trace(lif, vipr_evt_arp_rcv_rqst, nameOf(lif), ARP_OCTETS(sender));
    if (lif.lif_txPdu(p)) return;
  }
  arp::raise(*this, vipr_evt_arp_bad_reply, ARP_OCTETS(sender));
  ose::free_buf(&p);
}

void ArpCache::arp_rxRply(PduSig* p) {
  const uint8_t* a = pdu::data(p) + get8(p, pdu::kNet);
  const uint32_t sender = get32(a, kArpSenderIp);
  const uint8_t* mac = a + kArpSenderMac;
  if (!acceptableSender(*this, sender, mac)) {
    ++inDiscards;
    ose::free_buf(&p);
    return;
  }
  trace(lif, vipr_evt_arp_rcv_rply, nameOf(lif), ARP_OCTETS(sender));
  // A reply is taken whoever asked: an unasked one makes an entry too.
  if (ArpEntry* e = arp_entry(sender))
    e->update(mac);
  else if (!newEntry(*this, sender, mac))
    ++inDiscards;
  ose::free_buf(&p);
}

void ArpCache::arp_learn(PduSig*, const uint8_t* mac, uint32_t ip) {
  if (!acceptableSender(*this, ip, mac)) return;
  if (ArpEntry* e = arp_entry(ip)) {
    e->update(mac);
  } else if (newEntry(*this, ip, mac)) {
    ++inLearned;
    arp::raise(*this, vipr_evt_arp_learned_addr, ARP_OCTETS(ip));
  }
}

// ---- sending -------------------------------------------------------------------------------

uint32_t ArpCache::arp_sendRqst(uint32_t target) {
  uint32_t source = lif.vdl_locSubnet(target);
  if (!source && !lif.vdl_ifAddrs.empty()) source = lif.vdl_ifAddrs.front().address;
  if (!source) {
    arp::raise(*this, vipr_evt_arp_not_local, ARP_OCTETS(target));
    return kArpNoSource;
  }
  return sendArp(*this, source, ownMac(lif), target);
}

uint32_t ArpCache::arp_sendGratuitous(uint32_t addr, const uint8_t mac[6]) {
  // A burst of announcements gives way now and then to the peers of the process.
  if (gratuitousCount++ % kGratuitousBurst == 0) ose::set_pri(ose::get_pri(ose::current_process()));
  Gratuitous& g = gratuitous[(gratuitousCount - 1) % kGratuitousKept];
  g = Gratuitous{};
  g.addr = addr;
  std::memcpy(g.mac, mac, 6);
  // Asked of the interface's first address, so that its neighbours take the
  // announced one in.
  if (lif.vdl_ifAddrs.empty()) {
    arp::raise(*this, vipr_evt_arp_not_local, ARP_OCTETS(0));
    return 0;
  }
  g.sent = sendArp(*this, addr, mac, lif.vdl_ifAddrs.front().address) == kArpSent;
  return 0;
}

