// BPDUs on the wire: 802.3 frames with an LLC header (42 42 03), untagged or
// with an 802.1Q tag, to the bridge group address 01:80:C2:00:00:00; the
// configuration BPDU (35 bytes) and the topology change notification (4
// bytes) of 802.1D, multi-byte fields big-endian, times in 1/256 s. Every
// frame sent is 60 bytes long, the bytes after the BPDU zero.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stp/bridge_id.h"

namespace stp::bpdu {

inline constexpr uint8_t kGroupMac[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};
constexpr size_t kFrameLen = 60, kConfLen = 35, kTcnLen = 4;
constexpr size_t kUntaggedHeader = 17, kTaggedHeader = 21;
// Offsets in the BPDU.
constexpr size_t kProtocol = 0, kVersion = 2, kType = 3, kFlags = 4, kRoot = 5, kCost = 13, kBridge = 17, kPort = 25,
                 kMessageAge = 27, kMaxAge = 29, kHello = 31, kForwardDelay = 33;
constexpr uint8_t kTypeConfig = 0x00, kTypeTcn = 0x80;
constexpr uint8_t kFlagTc = 0x01, kFlagTcAck = 0x80, kFlagsReserved = 0x7E;

// A configuration BPDU's fields; times raw, in 1/256 s.
struct Config {
  uint8_t flags = 0;
  BridgeId root;
  uint32_t cost = 0;
  BridgeId bridge;
  uint16_t port = 0;
  uint16_t messageAge = 0, maxAge = 0, hello = 0, forwardDelay = 0;
};

// Where the BPDU starts in a frame: after an Ethernet II, a tagged Ethernet
// II, an LLC with SNAP, an LLC or a tagged LLC header; 0 when none of those
// fits (the frame's first bytes then fail the protocol identifier test).
// Only bytes within len are read.
size_t locate(const uint8_t* frame, size_t len);

// Writes a whole frame of kFrameLen bytes from the source MAC; tagged frames
// carry the VLAN id with priority 0.
void encodeConfig(uint8_t* frame, const uint8_t* srcMac, bool tagged, uint16_t vlanId, const Config& c);
void encodeTcn(uint8_t* frame, const uint8_t* srcMac, bool tagged, uint16_t vlanId);

enum class Kind { Short, BadProtocol, BadVersion, ShortConfig, BadFlags, BadType, Config, Tcn };

// What a received frame holds, every field read only when the frame reaches it.
struct Parsed {
  Kind kind = Kind::Short;
  size_t offset = 0;  // of the BPDU in the frame
  uint16_t protocol = 0;
  uint8_t version = 0, type = 0;
  Config config;  // Kind::Config
  // Set when the BPDU (of either kind) got past the protocol and version tests:
  // the guard acts on it before the type tests.
  bool guarded = false;
  // Set when it is a configuration BPDU long enough to hold its message age
  // and max age (config.messageAge, config.maxAge), whatever else it holds.
  bool agesHeld = false;
};
Parsed parse(const uint8_t* frame, size_t len);

}  // namespace stp::bpdu
