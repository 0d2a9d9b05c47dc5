// The redundancy-service monitor: registers for the redundancy events at the
// event manager, asks the redundancy service for the state, then follows the
// events; the engine boosts its routers' priority while the state is active.
#pragma once

#include <cstdint>
#include <list>

#include "ose/ose.h"
#include "vrrp/vrrp_types.h"

namespace vrrp {

class Vrrp;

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
  static void executeTransition(VsrpMonitor& m, VsrpMonitorEvent_t ev, ose::SIGNAL* s);
};

}  // namespace vrrp
