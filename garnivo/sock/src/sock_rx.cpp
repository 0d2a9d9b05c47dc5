// Packets from the IP layer into the stack: read within the signal, by
// protocol, UDP and TCP only with checksums that hold; and the packets the
// stack loops back to itself.
// The port's header first: the stack's names stand before any system header's.
#include "bsdsocket/port.h"

#include "ose/wire.h"
#include "sock/sock.h"
#include "sock/sock_events.h"

using ose::wire::get16;

namespace {

constexpr int32_t kEventMin = 4;

// An address's bytes, most significant first.
int oct(uint32_t a, int i) { return static_cast<int>((a >> (24 - 8 * i)) & 0xFF); }

}  // namespace

// The trace lines of a packet: the interface, the two addresses byte by
// byte and the two ports.
#define SOCK_SD_PORTS(h)                                                                                      \
  oct((h).src, 0), oct((h).src, 1), oct((h).src, 2), oct((h).src, 3), oct((h).dst, 0), oct((h).dst, 1),        \
      oct((h).dst, 2), oct((h).dst, 3), (h).srcPort, (h).dstPort
#define SOCK_SD(h)                                                                                            \
  oct((h).src, 0), oct((h).src, 1), oct((h).src, 2), oct((h).src, 3), oct((h).dst, 0), oct((h).dst, 1),        \
      oct((h).dst, 2), oct((h).dst, 3)

int Sock::l_rxDnlinkPdu(LayerIf*, PduSig* p) {
  sock::SockHdr h;
  if (!sock::readPacket(ose::bytes(p), ose::sigsize(&p), &h)) {
    ++pkts.unreadable;
    LOGEVT(8, "%s dropping unreadable pkt", dnlink ? dnlink->lif_name : ifName);
  } else {
    switch (h.proto) {
      case sock::kUdp: udp_rxPdu(h); break;
      case sock::kTcp: tcp_rxPdu(h); break;
      case sock::kOspf:
        other_rxPdu(h, "%s Received valid OSPF pkt, length %d from %d.%d.%d.%d to %d.%d.%d.%d prot %d", pkts.ospf);
        break;
      case sock::kIcmp:
        other_rxPdu(h, "%s Received valid Raw pkt, length %d from %d.%d.%d.%d to %d.%d.%d.%d prot %d", pkts.raw);
        break;
      default:
        ++pkts.badProto;
        if (logLevel >= kEventMin) genevent(&sock_evt_bad_prot, ifName, uint32_t{h.proto}, SOCK_SD_PORTS(h));
        break;
    }
  }
  ose::free_buf(&p);
  return 1;
}

bool Sock::toStack(const sock::SockHdr& h) {
  if (!sockStackRunning(this)) {
    ++pkts.noStack;
    return false;
  }
  bsd::bsdIfInput(h.ip, static_cast<int>(h.total));
  return true;
}

void Sock::udp_rxPdu(const sock::SockHdr& h) {
  const char* name = dnlink ? dnlink->lif_name : ifName;
  // Only a length within what the IP packet carries is summed: past it lie
  // bytes that are not the datagram's, or none at all.
  const uint32_t len = h.payload() >= sock::kUdpHdr ? get16(h.ip + h.hl, sock::kUdpLen) : 0;
  if (len < sock::kUdpHdr || len > h.payload()) {
    ++pkts.udpLength;
    LOGEVT(8, "%s dropping UDP pkt: length %d, IP payload %d, from %d.%d.%d.%d to %d.%d.%d.%d src port %d dst port %d",
           name, len, h.payload(), SOCK_SD_PORTS(h));
    return;
  }
  if (get16(h.ip + h.hl, sock::kUdpCksum) != 0 && udp_cksum(h.ip) != 0) {
    ++pkts.udpCksum;
    LOGEVT(8, "%s dropping UDP pkt: bad checksum from %d.%d.%d.%d to %d.%d.%d.%d src port %d dst port %d", name,
           SOCK_SD_PORTS(h));
    return;
  }
  LOGEVT(8, "%s Received valid UDP pkt from %d.%d.%d.%d to %d.%d.%d.%d src port %d dst port %d", name,
         SOCK_SD_PORTS(h));
  if (toStack(h)) ++pkts.udp;
}

void Sock::tcp_rxPdu(const sock::SockHdr& h) {
  const char* name = dnlink ? dnlink->lif_name : ifName;
  if (tcp_cksum(h.ip) != 0) {
    ++pkts.tcpCksum;
    LOGEVT(8, "%s dropping TCP pkt: bad checksum from %d.%d.%d.%d to %d.%d.%d.%d src port %d dst port %d", name,
           SOCK_SD_PORTS(h));
    return;
  }
  LOGEVT(8, "%s Received valid TCP pkt, length %d from %d.%d.%d.%d to %d.%d.%d.%d src port %d dst port %d", name,
         h.payload(), SOCK_SD_PORTS(h));
  if (toStack(h)) ++pkts.tcp;
}

void Sock::other_rxPdu(const sock::SockHdr& h, const char* fmt, uint32_t& count) {
  LOGEVT(8, fmt, dnlink ? dnlink->lif_name : ifName, h.payload(), SOCK_SD(h), h.proto);
  if (toStack(h)) ++count;
}

int Sock::l_rxSig(ose::SIGNAL* sig) {
  const ose::SIGSELECT no = ose::sig_no(sig);
  if (no == sock::kLoopbackPdu) {
    sock_rxLoopback(sig);
    return 1;
  }
  if (no == sock::kSaReply) {
    // The answer to a lookup that gave up waiting.
    ++lookups.late;
    LOGEVT(7, "%s dropping late source-address answer", ifName);
    ose::free_buf(&sig);
    return 1;
  }
  return Layer::l_rxSig(sig);
}

void Sock::sock_rxLoopback(ose::SIGNAL* sig) {
  sock::SockHdr h;
  // Only the stack of this block loops packets back: from anywhere else a
  // packet would enter the stack as the host's own. The buffer's pool is the
  // block's, whether its sender still runs or not.
  ose::SigInfo si{};
  ose::PoolInfo own{};
  if (ose::get_sig_info(sig, &si) != 0 || !ose::get_pool_info(ownPid, &own) || si.pool != own.pool) {
    ++pkts.loopbackRefused;
  } else if (!sock::readPacket(ose::bytes(sig), ose::sigsize(&sig), &h)) {
    ++pkts.unreadable;
  } else {
    LOGEVT(8, "Received valid loopback pkt, length %d from %d.%d.%d.%d to %d.%d.%d.%d prot %d", h.total, SOCK_SD(h),
           h.proto);
    if (sockStackRunning(this)) {
      bsd::bsdIfLoopbackInput(h.ip, static_cast<int>(h.total));
      ++pkts.loopback;
    } else {
      ++pkts.noStack;
    }
  }
  ose::free_buf(&sig);
}
