// The redundancy-service monitor: registers for the redundancy events at the
// event manager, asks the redundancy service for the state, then follows the
// events; the engine boosts its routers' priority while the state is active.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>

#include "ose/ose.h"
#include "vrrp/vrrp_types.h"

namespace vrrp {

class Vrrp;

// The monitor's signals by byte offset (big-endian); the sizes a signal from
// a peer must have before its fields are read.
namespace mon {
constexpr uint32_t kSysActive = 0x4C000D, kVsActive = 0x4C000E, kSysStandby = 0x4C000F, kVsStandby = 0x4C0010;
// 0x501 registration, sent.
constexpr size_t kRegSize = 20, kRegId = 8;
// 0x502 / 0x504 acknowledgement.
constexpr size_t kAckId = 8, kAckMin = 12;
// 0x505 event; the virtual switch only with the per-switch events.
constexpr size_t kEventId = 12, kEventMin = 16, kEventVswitch = 144, kEventVswitchMin = 148;
// 0x3C16 state request, sent.
constexpr size_t kStateReqSize = 16, kStateReqVswitch = 14;
// 0x3C17 state reply; 1 is active.
constexpr size_t kStateRspState = 12, kStateRspMin = 14;
constexpr uint16_t kStateActive = 1;
}  // namespace mon

enum VsrpMonitorEvent_t : uint32_t {
  kEvtMgrAttached = 0, kVsrpAttached = 1, kRegRsp = 2, kRegDoneUnknown = 3, kVsrpState = 4, kEvtMgrDied = 5,
  kVsrpDied = 6, kRegDoneKnown = 7, kVsrpEvent = 8
};

class VsrpMonitor {
 public:
  enum State : uint32_t {
    kIdle = 0, kEvtMgrUp = 1, kVsrpUp = 2, kRegistering = 3, kWaitingAcks = 4, kStateRequested = 5, kFollowing = 6
  };
  explicit VsrpMonitor(Vrrp* owner);

  // Events 0, 1, 2, 5, 6, 8, 4; the signal handlers return 0 (the caller frees).
  // A signal too short for its fields is reported as unexpected and moves
  // nothing.
  void vmeEvtMgrAttached();
  void vmeVsrpAttached();
  int vmeRegRspRcvd(ose::SIGNAL* s);
  void vmeEvtMgrDied();
  void vmeVsrpDied();
  int vmeVsrpEventRcvd(ose::SIGNAL* s);
  int vmeRcvdVsrpState(ose::SIGNAL* s);

  // Actions.
  void vmaSendRegReq();
  void vmaProcessRegRsp(ose::SIGNAL* s);
  void vmaSendStateReq();
  void vmaStateUpdate(ose::SIGNAL* s);
  void vmaHandleEvtmgrDied();
  void vmaHandleVsrpDied();

  uint32_t redundancyState = kRedUnknown;
  uint8_t boost = 0;
  uint32_t state = kIdle;
  uint8_t registered = 0;
  Vrrp* vrrp;
  std::list<uint32_t> pending;
};

class VsrpMonStt {
 public:
  struct Cell {
    uint32_t next, action;
  };
  static const Cell stt[7][9];
  // Sets the state, reports the step, then runs the action with the signal
  // (which the caller keeps); an action may raise the next event itself.
  static void executeTransition(VsrpMonitor& m, VsrpMonitorEvent_t ev, ose::SIGNAL* s);
  // The unexpected-event report.
  static void unexpected(uint32_t old, VsrpMonitorEvent_t ev, uint32_t next);
};

}  // namespace vrrp
