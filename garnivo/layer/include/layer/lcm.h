// Layer-control signals 0xD00 to 0xD0E between layers, and the result codes of
// stacking, unstacking, removal and connecting. Every field is big-endian at
// the byte offset given here; the builders allocate through nalloc and answer
// null when no buffer can be had.
#pragma once

#include <cstddef>
#include <cstdint>

#include "layer/descr.h"
#include "ose/ose.h"

// Names of the signals the handlers take; all are plain signal buffers.
using LCM_SIGNAL = ose::SIGNAL;
using PduSig = ose::SIGNAL;
using LCM_hunt = ose::SIGNAL;
using LCM_detach = ose::SIGNAL;
using LCM_smfInited = ose::SIGNAL;
using LCM_connRqst = ose::SIGNAL;
using LCM_connResp = ose::SIGNAL;
using LCM_connTmo = ose::SIGNAL;
using LCM_disconnect = ose::SIGNAL;
using LCM_getStatus = ose::SIGNAL;
using LCM_linkState = ose::SIGNAL;
using LCM_delIf = ose::SIGNAL;
using LCM_preShutdown = ose::SIGNAL;

namespace lcm {

constexpr ose::SIGSELECT kPdu = 0xD00, kHunt = 0xD01, kDetach = 0xD02, kSmfInited = 0xD03, kConnRqst = 0xD04,
                         kConnResp = 0xD05, kConnTmo = 0xD06, kDisconnect = 0xD07, kGetStatus = 0xD09,
                         kLayerStatus = 0xD0A, kLinkState = 0xD0B, kDelIf = 0xD0C, kHalDetach = 0xD0D,
                         kPreShutdown = 0xD0E, kEnd = 0xE00;

// Common header (all but 0xD06): destination index at 8.
constexpr size_t kDest = 8;

// 0xD00, a packet.
namespace pdu {
constexpr size_t kSource = 20, kVRouter = 28, kVRouter2 = 29, kHeadroom = 40, kEnd = 52, kData = 56;
constexpr uint32_t kGuard = 0xEEEEEEEE;
}  // namespace pdu

// 0xD01, 16 bytes: the hunter's own index at 8, what was hunted at 12.
namespace hunt {
constexpr size_t kOwn = 8, kTarget = 12, kSize = 16;
constexpr uint32_t kEvtMgr = 2, kVsrp = 3, kLayerMgr = 0, kHal = uint32_t{kHalLayerId} << 16;
}  // namespace hunt

// 0xD02 and 0xD0D, 20 bytes.
namespace detach {
constexpr size_t kOwn = 8, kWho = 12, kPid = 16, kSize = 20;
}

// 0xD03, 20 bytes.
namespace smfInited {
constexpr size_t kOwn = 8, kTable = 16, kSize = 20;
}

// 0xD04, 24 bytes.
namespace connRqst {
constexpr size_t kTarget = 8, kRequester = 12, kPid = 16, kVSwitch = 20, kSize = 24;
}

// 0xD05, 20 bytes.
namespace connResp {
constexpr size_t kRequester = 8, kResponder = 12, kResult = 16, kSize = 20;
}

// 0xD06, 16 bytes: its destination is at 4.
namespace connTmo {
constexpr size_t kDest = 4, kZero = 8, kPeer = 12, kSize = 16;
}

// 0xD07, 20 bytes.
namespace disconnect {
constexpr size_t kDest = 8, kSender = 12, kDelete = 16, kSize = 20;
}

// 0xD09, 12 bytes or more.
namespace getStatus {
constexpr size_t kDest = 8, kSize = 12;
}

// 0xD0A: 72 bytes and 36 per interface record.
namespace layerStatus {
constexpr size_t kIndex = 12, kAdmin = 16, kState = 20, kLastChange = 24, kVSwitch = 28, kVRouter = 29,
                 kCount = 32, kRecords = 36, kSize = 72, kRecordSize = 36;
}

// 0xD0B, 48 bytes.
namespace linkState {
constexpr size_t kDest = 8, kSender = 12, kState = 16, kMac = 20, kSpeed = 28, kMac2 = 32, kMac3 = 38,
                 kDuplex = 44, kSize = 48;
}

// 0xD0C, 20 bytes.
namespace delIf {
constexpr size_t kOwn = 8, kSame = 12, kReplays = 16, kSize = 20;
}

// 0xD0E, 12 bytes.
namespace preShutdown {
constexpr size_t kDest = 8, kSize = 12;
}

// The destination layer of a layer-control signal (offset 4 for 0xD06).
uint32_t destination(const LCM_SIGNAL* sig);

// The checked accessor of received signals. A layer reads a field only
// after the signal's size holds the layout that field belongs to.
// The least size of a layer-control signal of that number: its layout, or
// the common header for a number without one.
size_t layoutSize(ose::SIGSELECT no);
// Whether the signal holds `size` bytes.
bool fits(ose::SIGNAL* sig, size_t size);
// Whether the signal holds `count` entries of `entrySize` bytes from offset
// `first`; a count that overflows the arithmetic does not fit.
bool fitsEntries(ose::SIGNAL* sig, size_t first, size_t count, size_t entrySize);

LCM_hunt* make_hunt(LayerIfIndex own, uint32_t target);
LCM_detach* make_detach(ose::SIGSELECT no, LayerIfIndex own, uint32_t who, ose::PROCESS pid);
LCM_smfInited* make_smfInited(LayerIfIndex own, uint32_t table);
LCM_connRqst* make_connRqst(LayerIfIndex target, LayerIfIndex requester, ose::PROCESS pid, uint8_t vSwitch);
LCM_connTmo* make_connTmo(LayerIfIndex dest, LayerIfIndex peer);
LCM_disconnect* make_disconnect(LayerIfIndex dest, LayerIfIndex sender, bool del);
LCM_delIf* make_delIf(LayerIfIndex own, uint8_t replays);
LCM_preShutdown* make_preShutdown(LayerIfIndex dest);
// Turns a connect request into its response in the same buffer.
void to_connResp(LCM_connRqst* rq, uint32_t result);

}  // namespace lcm

// Result codes: the class in the upper half (0 done, 1 pending, 2 not found,
// 4 refused, 5 no resources), the reason in the lower half.
enum : uint32_t {
  LSTK_DONE = 0x00000,
  LSTK_PENDING = 0x10000,
  LSTK_NOT_FOUND = 0x20000,
  LSTK_UNSTACK_PEER_DNLINK = 0x20004,
  LSTK_CANNOT_CREATE_HIGHER = 0x20005,
  LSTK_NO_SUCH_IF = 0x20006,
  LSTK_NOT_STACKED_ON_PEER = 0x20008,
  LSTK_BAD_SAVE = 0x40000,
  LSTK_BAD_HIGHER_NAME = 0x40001,
  LSTK_BAD_LOWER_NAME = 0x40002,
  LSTK_NOT_DNLINK = 0x40003,
  LSTK_NO_PEER_DESCR = 0x40004,
  LSTK_NO_LOCAL_IF = 0x40005,
  LSTK_FIXED_IFS = 0x40006,
  LSTK_NOT_ALLOWED = 0x40007,
  LSTK_BUSY = 0x40009,
  LSTK_TARGET_CONNECTED = 0x4000A,
  LSTK_IN_USE_LAG = 0x4000B,
  LSTK_IN_USE_VLAN = 0x4000C,
  LSTK_IN_USE_IP = 0x4000D,
  LSTK_IN_USE_MIRROR = 0x4000E,
  LSTK_NO_MEMORY = 0x50000,
};
constexpr uint32_t lstk_class(uint32_t r) { return r >> 16; }
// Accepted: done or pending.
constexpr bool lstk_ok(uint32_t r) { return lstk_class(r) == 0 || lstk_class(r) == 1; }
