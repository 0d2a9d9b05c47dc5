// The exchange of a virtual router with its routing daemon "gatedCore:%d.%d":
// the wake-up (POSIX signal 31 both ways), the purge before a forwarding
// change, the route query, the route push and the daemon's paged queries of
// interfaces, addresses and the global setting. The formats of the IP-layer
// control signals they use are in vipr/vipr.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace vipr::gated {

constexpr char kNameFormat[] = "gatedCore:%d.%d";
// POSIX signal 31 as the signal emulation carries it: +4 u8 the acknowledgement flag.
constexpr ose::SIGSELECT kWake = 0x2F1F;
constexpr int kWakeNo = 31;
// Route query and its answer (16 bytes): +4 destination, +8 next hop, +12 interface (0 none).
constexpr ose::SIGSELECT kRtQuery = 0x2E04;
constexpr size_t kRtQuerySize = 16, kRtQueryDest = 4, kRtQueryNextHop = 8, kRtQueryIf = 12;
constexpr ose::OSTIME kRtQueryMs = 500;
// The attach signals of the daemon's process (0xF11 wake-up, 0xF12 route query)
// and of a paged query's requester; 20 bytes, the layer id at +12.
constexpr size_t kAttachSize = 20, kPurgeSize = 20;
constexpr ose::SIGSELECT kRequesterGone = 0xF1F;
// A paged query waits this long for the requester's next request.
constexpr ose::OSTIME kPageWaitMs = 2000;

// Interface request 0xF0B and address request 0xF0D: +20 the index asked for.
constexpr size_t kRqstSize = 24, kRqstIf = 20;
// Interface reply 0xF0C: +20 u16 count, +24 u32 last, +28 layer state, entries
// of 16 bytes from +32 {lower index, state, u16 MTU, MAC}.
constexpr size_t kIfCount = 20, kIfLast = 24, kIfLayerState = 28, kIfEntries = 32, kIfEntry = 16;
constexpr size_t kIfPageOne = 48, kIfPageTen = 192;
// Address reply 0xF0E: +20 u32 last, +24 u16 count, entries of 28 bytes from
// +28 {lower index, state, the 20-byte address record}.
constexpr size_t kAddrLast = 20, kAddrCount = 24, kAddrEntries = 28, kAddrEntry = 28;
constexpr size_t kAddrPageOne = 56, kAddrPageTen = 308;
// Global reply 0xF19: +20 u32 forwarding in effect.
constexpr size_t kGblSize = 24, kGblForwarding = 20;
// Route push 0xF0F / its acknowledgement 0xF10: +20 u8 acknowledgement
// wanted, +21 u8 count, entries of 56 bytes from +24: the 48-byte route, +48
// protocol, +52 add (nonzero) or remove (0), in the acknowledgement the state.
constexpr size_t kRtsAck = 20, kRtsCount = 21, kRtsEntries = 24, kRtsEntry = 56;
constexpr size_t kRtEntryIf = 16, kRtEntryProto = 48, kRtEntryAdd = 52;

}  // namespace vipr::gated
