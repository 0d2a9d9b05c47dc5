// A packet (0xD00) as the IP layer reads and writes it: the fields of its
// header, its Ethernet link header, and its IPv4 header found at the network
// offset and checked against the bytes that carry it before a field is read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "layer/lcm.h"
#include "ose/wire.h"

namespace vipr::pdu {
// +8 the interface the packet is for (or leaves by, in the hardware), +12
// the next hop, +16 the route word, +20 the source interface (upper half
// 0x00FF from the HAL agent), +24 the HAL reason code, +28 the virtual
// router, +30 the link header's length, +31 its offset in the data area,
// +32 the frame flags, +40 the network header's offset in the data area, +44
// the IP-layer flags, +48 the IP interface that took the packet in, +52 the
// data's end, counted from the data area at +56.
constexpr size_t kDest = 8, kNextHop = 12, kRouteWord = 16, kSource = 20, kReason = 24, kVRouter = 28,
                 kLinkLen = 30, kLinkOff = 31, kFlags = 32, kNet = 40, kIpFlags = 44, kAccepted = 48, kEnd = 52,
                 kData = 56;
constexpr uint32_t kArpFrame = 0x80000000, kIpFrame = 0x40000000;
constexpr uint32_t kFromHal = 0x00FF;  // the source's upper half on packets of the HAL agent
// The Ethernet header: destination, source, type.
constexpr size_t kEthHdr = 14, kEthDst = 0, kEthSrc = 6, kEthType = 12;
constexpr uint16_t kEthIp = 0x0800;

inline bool fromHal(const PduSig* p) { return ose::wire::get32(p, kSource) >> 16 == kFromHal; }
inline uint8_t* data(PduSig* p) { return ose::bytes(p) + kData; }
}  // namespace vipr::pdu

// An IPv4 header inside a packet's data.
struct ViprIp {
  uint8_t* hdr = nullptr;  // its first byte
  uint32_t avail = 0;      // bytes from it to the data's end
  uint32_t hl = 0;         // header length in bytes (IHL x 4)
  uint32_t total = 0;      // the total length field

  uint8_t version() const { return hdr[0] >> 4; }
  uint8_t ttl() const { return hdr[8]; }
  uint8_t proto() const { return hdr[9]; }
  uint16_t fragField() const { return ose::wire::get16(hdr, 6); }
  bool firstFragment() const { return (fragField() & 0x1FFF) == 0; }
  uint32_t src() const { return ose::wire::get32(hdr, 12); }
  uint32_t dst() const { return ose::wire::get32(hdr, 16); }
  // The first n bytes after the header when the packet holds them: the
  // transport header of a first fragment (later fragments carry none).
  const uint8_t* transport(uint32_t n) const { return firstFragment() && total >= hl + n ? hdr + hl : nullptr; }
  // The first two words after the header (the ports of TCP and UDP), 0 when absent.
  uint16_t word(uint32_t n) const {
    const uint8_t* t = transport(2 * n + 2);
    return t ? ose::wire::get16(t, 2 * n) : 0;
  }
};

// What a packet's IPv4 header is, in the order the checks run.
enum class ViprIpCheck {
  Ok,
  Short,         // fewer than 20 bytes from the network offset to the end
  Version,       // not version 4
  HdrLen,        // IHL below 5, or a header longer than the data
  HdrPastTotal,  // the total length does not hold the header
  TotalPastData  // the total length runs past the data
};

// Finds the header at the packet's network offset and checks its lengths;
// the fields of `ip` are valid from the version on when the result is not Short.
inline ViprIpCheck vipr_ipHeader(PduSig* p, ViprIp& ip) {
  using namespace vipr::pdu;
  const uint32_t net = ose::wire::get8(p, kNet), end = ose::wire::get32(p, kEnd);
  const uint32_t size = ose::sigsize(&p);
  if (end > size || size - end < kData || net > end || end - net < 20) return ViprIpCheck::Short;
  ip.hdr = data(p) + net;
  ip.avail = end - net;
  ip.hl = (ip.hdr[0] & 0x0F) * 4u;
  ip.total = ose::wire::get16(ip.hdr, 2);
  if (ip.version() != 4) return ViprIpCheck::Version;
  if (ip.hl < 20 || ip.hl > ip.avail) return ViprIpCheck::HdrLen;
  if (ip.total < ip.hl) return ViprIpCheck::HdrPastTotal;
  if (ip.total > ip.avail) return ViprIpCheck::TotalPastData;
  return ViprIpCheck::Ok;
}
