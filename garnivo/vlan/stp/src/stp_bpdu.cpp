// BPDU encoding and the size-checked decoder.
#include <cstring>

#include "ose/wire.h"
#include "stp/bpdu.h"

namespace stp::bpdu {

using ose::wire::get16;
using ose::wire::get32;
using ose::wire::put16;
using ose::wire::put32;

// Returns the offset of the BPDU behind the Ethernet header, or 0 when the layout is not one it
// knows. A length field (up to 1500) leads to the LLC cases: untagged 14 + 3 = 17, tagged 18 + 3 =
// 21, and 14 + 8 = 22 for SNAP, which is looked for in untagged frames only. Each length test
// comes before the bytes it covers are read.
size_t locate(const uint8_t* f, size_t len) {
  if (len < 14) return 0;
  uint16_t t = get16(f, 12);
  if (t > 1500 && t != 0x8100) return 14;
  if (t == 0x8100) {
    if (len < 18) return 0;
    uint16_t inner = get16(f, 16);
    if (inner > 1500) return 18;
    if (len >= 20 && f[18] != 0xAA && f[19] != 0xAA) return 21;
    return 0;
  }
  if (len >= 17 && f[14] == 0xAA && f[15] == 0xAA && f[16] == 0x03) return 22;
  if (len >= 16 && f[14] != 0xAA && f[15] != 0xAA) return 17;
  return 0;
}

namespace {

// The header of either kind; returns the BPDU's offset.
size_t header(uint8_t* f, const uint8_t* src, bool tagged, uint16_t vlanId, uint16_t length) {
  // The zeros stay as the protocol identifier, the version and the padding, so the encoders write
  // only what differs; parse accepts protocol 0 and version 0 only.
  memset(f, 0, kFrameLen);
  memcpy(f, kGroupMac, 6);
  memcpy(f + 6, src, 6);
  size_t o = 12;
  if (tagged) {
    put16(f, 12, 0x8100);
    put16(f, 14, vlanId & 0x0FFF);
    o = 16;
  }
  put16(f, o, length);
  f[o + 2] = 0x42;
  f[o + 3] = 0x42;
  f[o + 4] = 0x03;
  // This is 12 + 5 = 17 untagged and 16 + 5 = 21 tagged, the offsets locate finds for these two
  // forms.
  return o + 5;
}

}  // namespace

void encodeConfig(uint8_t* f, const uint8_t* src, bool tagged, uint16_t vlanId, const Config& c) {
  uint8_t* b = f + header(f, src, tagged, vlanId, 3 + kConfLen);
  b[kType] = kTypeConfig;
  b[kFlags] = c.flags;
  memcpy(b + kRoot, c.root.bytes().data(), 8);
  put32(b, kCost, c.cost);
  memcpy(b + kBridge, c.bridge.bytes().data(), 8);
  put16(b, kPort, c.port);
  put16(b, kMessageAge, c.messageAge);
  put16(b, kMaxAge, c.maxAge);
  put16(b, kHello, c.hello);
  put16(b, kForwardDelay, c.forwardDelay);
}

void encodeTcn(uint8_t* f, const uint8_t* src, bool tagged, uint16_t vlanId) {
  uint8_t* b = f + header(f, src, tagged, vlanId, 3 + kTcnLen);
  b[kType] = kTypeTcn;
}

Parsed parse(const uint8_t* f, size_t len) {
  Parsed p;
  p.offset = locate(f, len);
  // Passing this test also means the offset lies inside the frame, so the subtraction for have
  // cannot wrap.
  if (len < p.offset + kTcnLen) return p;
  const uint8_t* b = f + p.offset;
  size_t have = len - p.offset;
  p.protocol = get16(b, kProtocol);
  p.version = b[kVersion];
  p.type = b[kType];
  if (p.protocol != 0) {
    p.kind = Kind::BadProtocol;
    return p;
  }
  if (p.version != 0) {
    p.kind = Kind::BadVersion;
    return p;
  }
  p.guarded = true;
  // The two ages lie before the hello time, so a configuration BPDU cut short after them still
  // yields them; bpduGuardHit times the port by them.
  if (p.type == kTypeConfig && have >= kHello) {
    p.agesHeld = true;
    p.config.messageAge = get16(b, kMessageAge);
    p.config.maxAge = get16(b, kMaxAge);
  }
  if (p.type == kTypeTcn) {
    p.kind = Kind::Tcn;
    return p;
  }
  if (p.type != kTypeConfig) {
    p.kind = Kind::BadType;
    return p;
  }
  if (have < kConfLen) {
    p.kind = Kind::ShortConfig;
    return p;
  }
  Config& c = p.config;
  c.flags = b[kFlags];
  // The flags are already stored, so the event for a bad value can show them; the fields after
  // them are left unread.
  if (c.flags & kFlagsReserved) {
    p.kind = Kind::BadFlags;
    return p;
  }
  c.root = b + kRoot;
  c.cost = get32(b, kCost);
  c.bridge = b + kBridge;
  c.port = get16(b, kPort);
  c.messageAge = get16(b, kMessageAge);
  c.maxAge = get16(b, kMaxAge);
  c.hello = get16(b, kHello);
  c.forwardDelay = get16(b, kForwardDelay);
  p.kind = Kind::Config;
  return p;
}

}  // namespace stp::bpdu
