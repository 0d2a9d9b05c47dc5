#include "loadmod/events.h"
#include "vrrp/vrrp_events.h"
#include "vrrp/vrrp_monitor.h"

namespace vrrp {

namespace {
enum Action : uint32_t {
  kSendRegReq = 0, kProcessRegRsp = 1, kSendStateReq = 2, kStateUpdate = 3, kEvtMgrLost = 4, kVsrpLost = 5,
  kNothing = 6, kUnexpected = 7
};
constexpr char kName[] = "vsrpMon";
}  // namespace

// By state (rows) and event (columns 0 to 8): {next state, action}.
const VsrpMonStt::Cell VsrpMonStt::stt[7][9] = {
    // 0 idle
    {{1, 6}, {2, 6}, {0, 7}, {0, 7}, {0, 7}, {0, 6}, {0, 6}, {0, 7}, {0, 7}},
    // 1 event manager attached
    {{1, 7}, {3, 0}, {1, 7}, {1, 7}, {1, 7}, {0, 4}, {1, 6}, {1, 7}, {1, 7}},
    // 2 redundancy service attached
    {{3, 0}, {2, 7}, {2, 7}, {2, 7}, {2, 7}, {2, 6}, {0, 5}, {2, 7}, {2, 7}},
    // 3 registering
    {{3, 7}, {3, 7}, {4, 1}, {5, 2}, {3, 7}, {2, 4}, {1, 5}, {3, 7}, {3, 7}},
    // 4 waiting for acknowledgements
    {{4, 7}, {4, 7}, {4, 1}, {5, 2}, {4, 7}, {2, 4}, {1, 5}, {6, 6}, {4, 3}},
    // 5 state requested
    {{5, 7}, {5, 7}, {5, 7}, {5, 7}, {6, 3}, {2, 4}, {1, 5}, {5, 7}, {5, 3}},
    // 6 following
    {{6, 7}, {6, 7}, {6, 7}, {6, 7}, {6, 7}, {2, 4}, {1, 5}, {6, 6}, {6, 3}},
};

void VsrpMonStt::unexpected(uint32_t old, VsrpMonitorEvent_t ev, uint32_t next) {
  genevent(&vrrpevt_unexpected_state_transition, kName, old, static_cast<uint32_t>(ev), next);
}

void VsrpMonStt::executeTransition(VsrpMonitor& m, VsrpMonitorEvent_t ev, ose::SIGNAL* s) {
  uint32_t old = m.state;
  if (old >= 7 || ev >= 9) {
    unexpected(old, ev, old);
    return;
  }
  const Cell& c = stt[old][ev];
  // The state is set before the action runs: events 3 and 7 come back in
  // from inside an action and must see it.
  m.state = c.next;
  genevent(&vrrpevt_state_transition, kName, old, static_cast<uint32_t>(ev), c.next);
  switch (c.action) {
    case kSendRegReq: m.vmaSendRegReq(); break;
    case kProcessRegRsp: m.vmaProcessRegRsp(s); break;
    case kSendStateReq: m.vmaSendStateReq(); break;
    case kStateUpdate: m.vmaStateUpdate(s); break;
    case kEvtMgrLost: m.vmaHandleEvtmgrDied(); break;
    case kVsrpLost: m.vmaHandleVsrpDied(); break;
    case kNothing: break;
    default: unexpected(old, ev, c.next); break;
  }
}

}  // namespace vrrp
