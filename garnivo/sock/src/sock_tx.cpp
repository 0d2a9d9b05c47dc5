// The stack's packets to the IP layer and back to the socket layer itself,
// built and sent in whichever process of the block executes the stack.
#include "ose/wire.h"
#include "sock/sock.h"

using ose::wire::get32;
using ose::wire::put16;
using ose::wire::put32;

namespace {

// Room in front of the packet for the lower layers' headers.
constexpr uint16_t kHeadroom = 40;
// The stack's mbuf flag: send out of the interface that owns the source.
constexpr int kMbufViaSrcIf = 0x2000;

// Zeroes the TCP or UDP checksum field of the packet a signal carries, when
// the signal holds it.
void zeroCksum(ose::SIGNAL* pdu, bool udpToo) {
  sock::SockHdr h;
  if (!sock::readPacket(ose::bytes(pdu), ose::sigsize(&pdu), &h)) return;
  if (h.proto == sock::kTcp && h.payload() >= sock::kTcpCksum + 2) put16(h.ip + h.hl, sock::kTcpCksum, 0);
  if (udpToo && h.proto == sock::kUdp && h.payload() >= sock::kUdpHdr) put16(h.ip + h.hl, sock::kUdpCksum, 0);
}

}  // namespace

ose::SIGNAL* Sock::ipAllocPdu(uint16_t length, uint8_t** data, int flags, uint32_t route) {
  if (!dnlink) return nullptr;
  PduSig* p = dnlink->lif_allocPdu(length, kHeadroom);
  if (!p) return nullptr;
  uint32_t pduFlags = 0;
  if (flags & kMbufViaSrcIf) pduFlags |= sock::kPduViaSrcIf;
  if (route) {
    pduFlags |= sock::kPduRouteByWord;
    put32(p, sock::kPduRoute, route);
  }
  put32(p, sock::kPduFlags, pduFlags);
  if (data) *data = ose::bytes(p) + sock::kPduData + kHeadroom;
  return p;
}

void Sock::ipSendPdu(ose::SIGNAL* pdu) {
  if (!pdu) return;
  // The IP layer fills the TCP checksum; UDP's the stack computed.
  zeroCksum(pdu, false);
  if (!dnlink || !dnlink->lif_txPdu(pdu)) ose::free_buf(&pdu);
}

void Sock::ipSendLoopbackPdu(ose::SIGNAL* pdu) {
  if (!pdu) return;
  ose::set_sig_no(pdu, sock::kLoopbackPdu);
  zeroCksum(pdu, true);
  ose::send(&pdu, ownPid);
}

uint16_t Sock::udp_cksum(const uint8_t* ip) {
  const uint32_t hl = (ip[0] & 0x0F) * 4u;
  return sock::transportCksum(ip, hl, ose::wire::get16(ip + hl, sock::kUdpLen), sock::kUdp);
}

uint16_t Sock::tcp_cksum(const uint8_t* ip) {
  const uint32_t hl = (ip[0] & 0x0F) * 4u;
  return sock::transportCksum(ip, hl, ose::wire::get16(ip, 2) - hl, sock::kTcp);
}
