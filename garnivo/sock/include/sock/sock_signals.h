// The signals the socket layer exchanges with the IP layer, read and written
// from their bytes: the registration (0xF01) and its answer (0xF02), the
// address notices (0xF07 added, 0xF08 removed), the packet token (0x5005),
// the source-address lookup (0x5001, answered 0x5002) and the packets
// (0xD00, and 0xE00 looped back). Pure functions over the signal's bytes, so
// that every check is the same in the layer, its tests and its fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>

#include "layer/descr.h"

namespace sock {

// The common header: +0 number, +12 destination index (its interface id at
// +14), +16 source index.
constexpr size_t kLcmDest = 12, kLcmSource = 16, kLcmBody = 20, kLcmHeaderSize = 20;
constexpr uint32_t kLcmFirst = 0xF01, kLcmLast = 0xFFF;
constexpr uint32_t kProtoReg = 0xF01, kProtoReged = 0xF02, kAddAddr = 0xF07, kRemAddr = 0xF08;
// 0xF01: +20 u16 entry count, then 16-byte entries {u32 0, u32 0, u16
// protocol, u16 0, u16 0, 2 bytes 0}: UDP and TCP.
constexpr size_t kProtoRegSize = 56, kProtoRegCount = 20, kProtoRegEntries = 24, kProtoRegEntrySize = 16,
                 kProtoRegEntryProto = 8;
// 0xF02: +20 u8 registered.
constexpr size_t kProtoRegedSize = 24, kProtoRegedFlag = 20;
// 0xF07, 0xF08: +20 u16 count n, from +24 n addresses.
constexpr size_t kAddrCount = 20, kAddrFirst = 24;
// 0x5005: +12 the packets released; one goes back for every kTokenBatch taken.
constexpr uint32_t kPktToken = 0x5005;
constexpr size_t kPktTokenSize = 16, kPktTokenCount = 12;
constexpr uint32_t kTokenBatch = 20;
// 0x5001 and its answer 0x5002: +12 destination, +16 source (answer), +20 id.
constexpr uint32_t kSaLookup = 0x5001, kSaReply = 0x5002;
constexpr size_t kSaSize = 24, kSaDest = 12, kSaSource = 16, kSaId = 20;
// The addresses the socket layer keeps at most.
constexpr uint32_t kMaxAddrs = 500;

enum class Verdict {
  Ok,
  Short,        // smaller than its format, or than the addresses it counts
  NotForLayer,  // the destination names another layer
  NotForIf,     // the destination names another interface of this layer
  NotFromPeer,  // the source is not the connected peer
  Unknown,      // a number of the family the socket layer does not take
};
const char* verdictText(Verdict v);

// What the receiving downlink knows: its own index, and its peer's index and
// whether the signal came from the peer's process (false while not connected).
struct Receiver {
  LayerIfIndex own = 0;
  LayerIfIndex peer = 0;
  bool fromPeerProcess = false;
};

// One signal read: its number, destination and source; for 0xF02 the
// registered flag; for 0xF07 and 0xF08 the count of addresses and where they
// start in the bytes.
struct Notice {
  uint32_t no = 0;
  LayerIfIndex dest = 0, source = 0;
  bool registered = false;
  uint16_t count = 0;
  const uint8_t* addrs = nullptr;
  uint32_t addr(uint16_t i) const;
};

// Reads a signal of `size` bytes for the receiver, in the order the checks
// run: size of the header, the layer, the number, the interface, the sender,
// the body. `out` is filled from the header on whenever the header is there.
Verdict readNotice(const uint8_t* bytes, size_t size, const Receiver& r, Notice* out);

// The 0xF01 the downlink sends, written into `bytes` (kProtoRegSize of them).
void writeProtoReg(uint8_t* bytes, LayerIfIndex peer, LayerIfIndex own);
// The 0x5005 token for `count` packets, into kPktTokenSize bytes.
void writePktToken(uint8_t* bytes, uint32_t count);
// The 0x5001 for `dst` with lookup id `id`, into kSaSize bytes.
void writeSaLookup(uint8_t* bytes, uint32_t dst, uint32_t id);

// A packet signal (0xD00 or 0xE00): the IPv4 header at the network offset
// (+40) of the data area (+56), which ends at +52; +16 the route word, +44
// the flag word.
constexpr size_t kPduRoute = 16, kPduSource = 20, kPduNet = 40, kPduFlags = 44, kPduEnd = 52, kPduData = 56;
constexpr uint32_t kPduViaSrcIf = 0x1000000, kPduRouteByWord = 0x2000000;
constexpr uint32_t kLoopbackPdu = 0xE00;
constexpr uint8_t kIcmp = 1, kTcp = 6, kUdp = 17, kOspf = 89;
// The summary of a packet read from its IPv4 header: addresses, protocol and
// the first two words behind the header (the ports of TCP and UDP, 0 when the
// packet does not carry them or is a later fragment); where the header is and
// its lengths.
struct SockHdr {
  uint32_t src = 0, dst = 0;
  uint16_t proto = 0, srcPort = 0, dstPort = 0;
  uint8_t* ip = nullptr;
  uint32_t hl = 0, total = 0;
  uint32_t payload() const { return total - hl; }
};
// Read only when the signal holds the header and what its lengths count.
bool readPacket(uint8_t* bytes, size_t size, SockHdr* out);

// UDP and TCP checksum fields, from the transport header.
constexpr size_t kUdpHdr = 8, kUdpLen = 4, kUdpCksum = 6, kTcpCksum = 16;
// The one's-complement checksum over the pseudo-header (source, destination,
// protocol, length) and `len` bytes of the segment behind the IP header; an
// odd length counts a zero pad byte, added arithmetically: nothing is
// written. 0 for a received segment whose checksum holds; with the field
// zeroed first, the value to store.
uint16_t transportCksum(const uint8_t* ip, uint32_t hl, uint32_t len, uint8_t proto);

// Socket-API requests of applications (0x1702..0x1718). What the socket
// service's dispatcher does not take (0x1710, 0x1713, or every request when
// it could not be had) goes back to its sender in the same buffer with
// result -1 at +12 and error number 51 (network unreachable) at +16. +24 is
// the no-reply flag of burst-mode sends, which wait for nothing.
constexpr uint32_t kApiFirst = 0x1702, kApiLast = 0x1718, kApiSendto = 0x170F, kApiWrite = 0x1711;
constexpr size_t kApiResult = 12, kApiErrno = 16, kApiOwn = 20, kApiNoReply = 24, kApiHeaderSize = 28;
constexpr uint32_t kApiNetUnreachable = 51;
inline bool isApiRequest(uint32_t no) { return no >= kApiFirst && no <= kApiLast; }
// Writes the refusal into a request of `size` bytes. False when no reply is
// to go back: too short for the common header (left as it came), or a
// burst-mode send.
bool refuseApiRequest(uint8_t* bytes, size_t size);

}  // namespace sock
