// VRRP version 2 as the engine, its virtual routers and the redundancy
// monitor share it: states, truth values, and the signal and packet layouts
// by byte offset.
#pragma once

#include <cstddef>
#include <cstdint>

// A virtual router's forwarding state as VRRP gives it to the IP layer.
enum VrrpFwdState : uint8_t { VRRP_STATE_NONE = 0, VRRP_STATE_BACKUP = 1, VRRP_STATE_MASTER = 2 };

namespace vrrp {

enum TruthValue : uint32_t { kTrue = 1, kFalse = 2 };

// A virtual router's state.
enum RouterState : uint32_t { kInitialize = 0, kBackup = 1, kMaster = 2 };

// What the redundancy report (0x3C20, +20) tells of a virtual router.
enum VsrpVrrpState : uint32_t {
  kLeftInitialize = 1, kBackupStopped = 2, kMasterStopped = 3, kBecameMaster = 4, kMasterToBackup = 5, kRouterDeleted = 6
};

// The monitor's view of the redundancy state.
enum RedundancyState : uint32_t { kRedUnknown = 1, kRedStandby = 2, kRedActive = 3 };

namespace sig {
constexpr uint32_t kTimer = 0x4000, kVsrpReport = 0x3C20, kEvtReg = 0x501, kEvtRegAck = 0x502, kEvtRegNak = 0x504,
                   kEvent = 0x505, kVsrpStateReq = 0x3C16, kVsrpStateRsp = 0x3C17;
// The redundancy events the monitor registers for, in the order it sends them.
constexpr uint32_t kRegOrder[4] = {0x4C000D, 0x4C000F, 0x4C000E, 0x4C0010};
// The timer signal: 16 bytes.
constexpr size_t kTimerSize = 16, kTimerIf = 4, kTimerVrid = 8, kTimerKind = 12;
enum TimerKind : uint32_t { kMasterDown = 0, kAdvert = 1 };
// The redundancy report: 24 bytes.
constexpr size_t kReportSize = 24, kReportIf = 12, kReportVrid = 16, kReportInstance = 18, kReportState = 20;
}  // namespace sig

// The IP layer's packet header as VRRP reads and writes it: the IP header's
// offset in the data area (a byte), the IP layer's flags, the data's end
// and the data area.
namespace pdu {
constexpr size_t kNet = 40, kIpFlags = 44, kEnd = 52, kData = 56;
constexpr uint32_t kViaSrcIf = 0x01000000;  // leaves by the interface owning the source address
constexpr uint32_t kHeadroom = 40;
}  // namespace pdu

// The advertisement, from the VRRP header on.
namespace adv {
constexpr uint8_t kProto = 112, kTtl = 255, kVersionType = 0x21;
constexpr uint32_t kGroup = 0xE0000012;  // 224.0.0.18
constexpr size_t kVersion = 0, kVrid = 1, kPriority = 2, kCount = 3, kAuthType = 4, kInterval = 5, kChecksum = 6,
                 kAddrs = 8, kAuthData = 8;  // +4n
constexpr size_t kFixed = 16;  // 8 header + 8 authentication bytes
}  // namespace adv

}  // namespace vrrp
