// Reading and writing the signals between the socket layer and the IP layer.
#include "sock/sock_signals.h"

#include <cstring>

#include "ose/wire.h"

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::get8;
using ose::wire::put16;
using ose::wire::put32;

namespace sock {

const char* verdictText(Verdict v) {
  switch (v) {
    case Verdict::Ok: return "ok";
    case Verdict::Short: return "too short";
    case Verdict::NotForLayer: return "not for this layer";
    case Verdict::NotForIf: return "not for this interface";
    case Verdict::NotFromPeer: return "not from the connected IP layer";
    case Verdict::Unknown: return "not taken";
  }
  // Reached only by a value outside the enumeration. The switch has no default label, so a
  // compiler that checks switches can point out a verdict added without a text.
  return "?";
}

// The index is not checked here: i must be below count. The addresses lie in the signal's own
// bytes, so the signal must outlive the notice.
uint32_t Notice::addr(uint16_t i) const { return get32(addrs, size_t{i} * 4); }

// Checks run from the general to the particular: header size, layer, signal number, interface,
// sender, then the body. Once the header is readable, out holds its number, destination and source
// even when the notice is refused, so a caller can still report them.
Verdict readNotice(const uint8_t* bytes, size_t size, const Receiver& r, Notice* out) {
  if (size < kLcmHeaderSize) return Verdict::Short;
  Notice n;
  n.no = get32(bytes, 0);
  n.dest = get32(bytes, kLcmDest);
  n.source = get32(bytes, kLcmSource);
  *out = n;
  if (lii_layerId(n.dest) != lii_layerId(r.own)) return Verdict::NotForLayer;
  if (n.no != kProtoReged && n.no != kAddAddr && n.no != kRemAddr) return Verdict::Unknown;
  if (lii_ifId(n.dest) != lii_ifId(r.own)) return Verdict::NotForIf;
  if (!r.fromPeerProcess || n.source != r.peer) return Verdict::NotFromPeer;
  if (n.no == kProtoReged) {
    if (size < kProtoRegedSize) return Verdict::Short;
    n.registered = get8(bytes, kProtoRegedFlag) != 0;
  } else {
    if (size < kAddrFirst) return Verdict::Short;
    n.count = get16(bytes, kAddrCount);
    // Dividing the room avoids multiplying a count taken from the signal. With 10 bytes after
    // kAddrFirst, 10 / 4 = 2 addresses fit, and a count of 3 is too short. The size test above
    // keeps the subtraction from wrapping.
    if ((size - kAddrFirst) / 4 < n.count) return Verdict::Short;
    n.addrs = bytes + kAddrFirst;
  }
  *out = n;
  return Verdict::Ok;
}

void writeProtoReg(uint8_t* bytes, LayerIfIndex peer, LayerIfIndex own) {
  std::memset(bytes, 0, kProtoRegSize);
  put32(bytes, 0, kProtoReg);
  put32(bytes, kLcmDest, peer);
  put32(bytes, kLcmSource, own);
  // The count must match the entries written below, UDP first and TCP one entry size further on.
  put16(bytes, kProtoRegCount, 2);
  put16(bytes, kProtoRegEntries + kProtoRegEntryProto, kUdp);
  put16(bytes, kProtoRegEntries + kProtoRegEntrySize + kProtoRegEntryProto, kTcp);
}

void writePktToken(uint8_t* bytes, uint32_t count) {
  std::memset(bytes, 0, kPktTokenSize);
  put32(bytes, 0, kPktToken);
  put32(bytes, kPktTokenCount, count);
}

void writeSaLookup(uint8_t* bytes, uint32_t dst, uint32_t id) {
  std::memset(bytes, 0, kSaSize);
  put32(bytes, 0, kSaLookup);
  put32(bytes, kSaDest, dst);
  put32(bytes, kSaId, id);
}

bool readPacket(uint8_t* bytes, size_t size, SockHdr* out) {
  if (size < kPduData) return false;
  const uint32_t net = get8(bytes, kPduNet), end = get32(bytes, kPduEnd);
  // The order keeps the unsigned subtractions from wrapping: size was tested against kPduData
  // first, and net > end comes before end - net. With net 40 and end 100, 60 bytes are left for
  // the IP packet.
  if (end > size - kPduData || net > end || end - net < 20) return false;
  uint8_t* ip = bytes + kPduData + net;
  const uint32_t hl = (ip[0] & 0x0F) * 4u, total = get16(ip, 2);
  // A first byte of 0x45 is version 4 with a header of 5 * 4 = 20 bytes. A total below the bytes
  // present is accepted, and what follows it is ignored.
  if (ip[0] >> 4 != 4 || hl < 20 || total < hl || total > end - net) return false;
  SockHdr h;
  h.ip = ip;
  h.hl = hl;
  h.total = total;
  h.proto = ip[9];
  h.src = get32(ip, 12);
  h.dst = get32(ip, 16);
  // The mask drops the flag bits and keeps the fragment offset. Later fragments carry no transport
  // header, so their first bytes must not be read as ports.
  const bool first = (get16(ip, 6) & 0x1FFF) == 0;
  if (first && total - hl >= 4) {
    h.srcPort = get16(ip + hl, 0);
    h.dstPort = get16(ip + hl, 2);
  }
  *out = h;
  return true;
}

uint16_t transportCksum(const uint8_t* ip, uint32_t hl, uint32_t len, uint8_t proto) {
  uint32_t sum = get16(ip, 12) + get16(ip, 14) + get16(ip, 16) + get16(ip, 18) + proto + len;
  const uint8_t* seg = ip + hl;
  // Writing i + 1 < len rather than i < len - 1 keeps a len of 0 from wrapping.
  for (uint32_t i = 0; i + 1 < len; i += 2) sum += get16(seg, i);
  // The pad byte is zero: the last byte stands alone as the high half.
  if (len & 1) sum += uint32_t{seg[len - 1]} << 8;
  // The first fold can carry again, hence the second: 0x1FFFF gives 0xFFFF + 1 = 0x10000, then 1.
  // Over a segment whose checksum field is filled in correctly the result is 0, which the receive
  // path tests for.
  sum = (sum & 0xFFFF) + (sum >> 16);
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

// Turns the request into its own failure reply in place and returns whether that reply is to be
// sent. A buffer too short for the header is left untouched.
bool refuseApiRequest(uint8_t* bytes, size_t size) {
  if (size < kApiHeaderSize) return false;
  put32(bytes, kApiResult, 0xFFFFFFFFu);
  put32(bytes, kApiErrno, kApiNetUnreachable);
  uint32_t no = get32(bytes, 0);
  // The no-reply mark counts only for sendto and write; any other request is answered even with it
  // set.
  return !(get8(bytes, kApiNoReply) && (no == kApiSendto || no == kApiWrite));
}

}  // namespace sock
