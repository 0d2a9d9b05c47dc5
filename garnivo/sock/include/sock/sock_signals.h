// The IP-layer control signals the socket layer takes from the IP layer's
// uplink, read from their bytes: the registration answer (0xF02) and the
// address notices (0xF07 added, 0xF08 removed). Pure functions over the
// signal's bytes, so that every check is the same in the layer, its tests and
// its fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>

#include "layer/descr.h"

namespace sock {

// The common header: +0 number, +12 destination index, +16 source index.
constexpr size_t kLcmDest = 12, kLcmSource = 16, kLcmBody = 20, kLcmHeaderSize = 20;
constexpr uint32_t kLcmFirst = 0xF01, kLcmLast = 0xFFF;
constexpr uint32_t kProtoReg = 0xF01, kProtoReged = 0xF02, kAddAddr = 0xF07, kRemAddr = 0xF08;
constexpr uint32_t kPktToken = 0x5005;
// 0xF01: +20 u16 entry count, then 16-byte entries {u32 0, u32 0, u16
// protocol, u16 0, u16 0, 2 bytes 0}: UDP and TCP.
constexpr size_t kProtoRegSize = 56, kProtoRegCount = 20, kProtoRegEntries = 24, kProtoRegEntrySize = 16,
                 kProtoRegEntryProto = 8;
// 0xF02: +20 u8 registered.
constexpr size_t kProtoRegedSize = 24, kProtoRegedFlag = 20;
// 0xF07, 0xF08: +20 u16 count n, from +24 n addresses.
constexpr size_t kAddrCount = 20, kAddrFirst = 24;
// 0x5005: +12 the packets released.
constexpr size_t kPktTokenSize = 16, kPktTokenCount = 12;
// A token goes back for every this many packets taken.
constexpr uint32_t kTokenBatch = 20;
// Addresses the socket layer keeps at most.
constexpr uint32_t kMaxAddrs = 500;

enum class Verdict {
  Ok,
  Short,        // smaller than its format, or than the addresses it counts
  NotForUs,     // the destination names another layer or interface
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

// One signal read: its number; for 0xF02 the registered flag; for 0xF07 and
// 0xF08 the count of addresses and where they start in the bytes.
struct Notice {
  uint32_t no = 0;
  bool registered = false;
  uint16_t count = 0;
  const uint8_t* addrs = nullptr;
  uint32_t addr(uint16_t i) const;
};

// Reads a signal of `size` bytes for the receiver; only an Ok notice is filled.
Verdict readNotice(const uint8_t* bytes, size_t size, const Receiver& r, Notice* out);

// The 0xF01 the downlink sends, written into `bytes` (kProtoRegSize of them).
void writeProtoReg(uint8_t* bytes, LayerIfIndex peer, LayerIfIndex own);
// The 0x5005 token for `count` packets, into kPktTokenSize bytes.
void writePktToken(uint8_t* bytes, uint32_t count);

// A packet the IP layer delivers (0xD00): the IPv4 header at the network
// offset (+40) of the data area (+56), which ends at +52. Read only when
// the signal holds the header and what its lengths count.
constexpr size_t kPduNet = 40, kPduEnd = 52, kPduData = 56;
struct Packet {
  uint8_t proto = 0;
  uint32_t src = 0, dst = 0;
  uint16_t dstPort = 0;  // TCP and UDP, when their header is there
};
bool readPacket(const uint8_t* bytes, size_t size, Packet* out);

// Socket-API requests of applications (0x1702..0x1718). Without a stack the
// stand-in refuses each at once: the same buffer goes back to its sender with
// result -1 at +12 and error number 51 (network unreachable) at +16. +24 is
// the no-reply flag of burst-mode sends, which wait for nothing.
constexpr uint32_t kApiFirst = 0x1702, kApiLast = 0x1718, kApiSendto = 0x170F, kApiWrite = 0x1711;
constexpr size_t kApiResult = 12, kApiErrno = 16, kApiNoReply = 24, kApiHeaderSize = 28;
constexpr uint32_t kApiNetUnreachable = 51;
inline bool isApiRequest(uint32_t no) { return no >= kApiFirst && no <= kApiLast; }
// Writes the refusal into a request of `size` bytes. False when no reply is
// to go back: too short for the common header (left as it came), or a
// burst-mode send.
bool refuseApiRequest(uint8_t* bytes, size_t size);

// The addresses the IP layer has announced, in the order added; an address
// is held once. Fixed room, so that a notice can never grow it without bound.
class AddrList {
 public:
  // False when it is held already or there is no room.
  bool add(uint32_t addr);
  // False when it is not held.
  bool remove(uint32_t addr);
  bool holds(uint32_t addr) const;
  void clear() { count_ = 0; }
  uint32_t size() const { return count_; }
  uint32_t at(uint32_t i) const { return addrs_[i]; }

 private:
  uint32_t addrs_[kMaxAddrs] = {};
  uint32_t count_ = 0;
};

// Applies an Ok address notice to the list; the addresses it could not add
// (held or no room) or remove (not held) are counted in *refused.
void applyNotice(const Notice& n, AddrList& list, uint32_t* refused);

}  // namespace sock
