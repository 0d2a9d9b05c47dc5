// Reading and writing the IP-layer control signals of the socket layer.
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
    case Verdict::NotForUs: return "not for this interface";
    case Verdict::NotFromPeer: return "not from the connected IP layer";
    case Verdict::Unknown: return "not taken";
  }
  return "?";
}

uint32_t Notice::addr(uint16_t i) const { return get32(addrs, size_t{i} * 4); }

Verdict readNotice(const uint8_t* bytes, size_t size, const Receiver& r, Notice* out) {
  if (size < kLcmHeaderSize) return Verdict::Short;
  uint32_t no = get32(bytes, 0);
  if (no != kProtoReged && no != kAddAddr && no != kRemAddr) return Verdict::Unknown;
  if (get32(bytes, kLcmDest) != r.own) return Verdict::NotForUs;
  if (!r.fromPeerProcess || get32(bytes, kLcmSource) != r.peer) return Verdict::NotFromPeer;
  Notice n;
  n.no = no;
  if (no == kProtoReged) {
    if (size < kProtoRegedSize) return Verdict::Short;
    n.registered = get8(bytes, kProtoRegedFlag) != 0;
  } else {
    if (size < kAddrFirst) return Verdict::Short;
    n.count = get16(bytes, kAddrCount);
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
  put16(bytes, kProtoRegCount, 2);
  put16(bytes, kProtoRegEntries + kProtoRegEntryProto, 17);
  put16(bytes, kProtoRegEntries + kProtoRegEntrySize + kProtoRegEntryProto, 6);
}

void writePktToken(uint8_t* bytes, uint32_t count) {
  std::memset(bytes, 0, kPktTokenSize);
  put32(bytes, 0, kPktToken);
  put32(bytes, kPktTokenCount, count);
}

bool readPacket(const uint8_t* bytes, size_t size, Packet* out) {
  if (size < kPduData) return false;
  const uint32_t net = get8(bytes, kPduNet), end = get32(bytes, kPduEnd);
  if (end > size - kPduData || net > end || end - net < 20) return false;
  const uint8_t* ip = bytes + kPduData + net;
  const uint32_t hl = (ip[0] & 0x0F) * 4u, total = get16(ip, 2);
  if (ip[0] >> 4 != 4 || hl < 20 || total < hl || total > end - net) return false;
  Packet k;
  k.proto = ip[9];
  k.src = get32(ip, 12);
  k.dst = get32(ip, 16);
  const bool first = (get16(ip, 6) & 0x1FFF) == 0;
  if ((k.proto == 6 || k.proto == 17) && first && total - hl >= 4) k.dstPort = get16(ip + hl, 2);
  *out = k;
  return true;
}

bool AddrList::holds(uint32_t addr) const {
  for (uint32_t i = 0; i < count_; ++i)
    if (addrs_[i] == addr) return true;
  return false;
}

bool AddrList::add(uint32_t addr) {
  if (holds(addr) || count_ == kMaxAddrs) return false;
  addrs_[count_++] = addr;
  return true;
}

bool AddrList::remove(uint32_t addr) {
  for (uint32_t i = 0; i < count_; ++i)
    if (addrs_[i] == addr) {
      // The others keep their order.
      std::memmove(&addrs_[i], &addrs_[i + 1], (count_ - i - 1) * sizeof addrs_[0]);
      --count_;
      return true;
    }
  return false;
}

bool refuseApiRequest(uint8_t* bytes, size_t size) {
  if (size < kApiHeaderSize) return false;
  put32(bytes, kApiResult, 0xFFFFFFFFu);
  put32(bytes, kApiErrno, kApiNetUnreachable);
  uint32_t no = get32(bytes, 0);
  return !(get8(bytes, kApiNoReply) && (no == kApiSendto || no == kApiWrite));
}

void applyNotice(const Notice& n, AddrList& list, uint32_t* refused) {
  if (n.no != kAddAddr && n.no != kRemAddr) return;
  for (uint16_t i = 0; i < n.count; ++i) {
    bool done = n.no == kAddAddr ? list.add(n.addr(i)) : list.remove(n.addr(i));
    if (!done && refused) ++*refused;
  }
}

}  // namespace sock
