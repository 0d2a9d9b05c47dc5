/*
 * Tracks whether the redundancy service is active by feeding attachments, deaths and received
 * signals into a state table as events. Each vme method raises one event; the table's step runs a
 * vma action, and some actions raise the next event themselves, so calls can nest. Registration at
 * the event manager is complete when the pending list runs empty, and only then does the monitor
 * choose its next event by whether the state is already known. Both the state reply and later
 * events end in redundancyState.
 */
#include "vrrp/vrrp_monitor.h"

#include <algorithm>

#include "loadmod/dize.h"
#include "loadmod/events.h"
#include "ose/wire.h"
#include "vrrp/vrrp.h"
#include "vrrp/vrrp_events.h"

namespace vrrp {

namespace {
using ose::wire::get16;
using ose::wire::get32;
using ose::wire::put16;
using ose::wire::put32;
using ose::wire::put8;

bool perSwitch(uint32_t id) { return id == mon::kVsActive || id == mon::kVsStandby; }

// Whether a peer's signal holds every field its event reads.
bool complete(VsrpMonitorEvent_t ev, ose::SIGNAL* s) {
  if (!s) return false;
  ose::OSBUFSIZE n = ose::sigsize(&s);
  switch (ev) {
    case kRegRsp: return n >= mon::kAckMin;
    case kVsrpState: return n >= mon::kStateRspMin;
    case kVsrpEvent:
      // The id at bytes 12 to 15 is read only once 16 bytes are certain. 0x4C000D is complete at
      // 16 bytes, but 0x4C000E needs 148, as its virtual switch lies at bytes 144 to 147.
      return n >= mon::kEventMin && (!perSwitch(get32(s, mon::kEventId)) || n >= mon::kEventVswitchMin);
    default: return false;
  }
}
}  // namespace

VsrpMonitor::VsrpMonitor(Vrrp* owner) : vrrp(owner) {}

void VsrpMonitor::vmeEvtMgrAttached() { VsrpMonStt::executeTransition(*this, kEvtMgrAttached, nullptr); }
void VsrpMonitor::vmeVsrpAttached() { VsrpMonStt::executeTransition(*this, kVsrpAttached, nullptr); }
void VsrpMonitor::vmeEvtMgrDied() { VsrpMonStt::executeTransition(*this, kEvtMgrDied, nullptr); }
void VsrpMonitor::vmeVsrpDied() { VsrpMonStt::executeTransition(*this, kVsrpDied, nullptr); }

// A signal too short to read moves nothing: the table would otherwise take
// it as the acknowledgement, event or reply it does not hold.
static int takeSignal(VsrpMonitor& m, VsrpMonitorEvent_t ev, ose::SIGNAL* s) {
  if (complete(ev, s)) VsrpMonStt::executeTransition(m, ev, s);
  else VsrpMonStt::unexpected(m.state, ev, m.state);
  return 0;
}

int VsrpMonitor::vmeRegRspRcvd(ose::SIGNAL* s) { return takeSignal(*this, kRegRsp, s); }
int VsrpMonitor::vmeVsrpEventRcvd(ose::SIGNAL* s) { return takeSignal(*this, kVsrpEvent, s); }
int VsrpMonitor::vmeRcvdVsrpState(ose::SIGNAL* s) { return takeSignal(*this, kVsrpState, s); }

void VsrpMonitor::vmaSendRegReq() {
  // Registrations outlive a restart of the redundancy service.
  if (registered) {
    VsrpMonStt::executeTransition(*this, kRegDoneUnknown, nullptr);
    return;
  }
  ose::PROCESS to = vrrp->host().evtMgrPid();
  if (!to) return;
  for (uint32_t id : sig::kRegOrder) {
    // From the reserve pool: without a buffer the rest is skipped, the
    // process goes on.
    ose::SIGNAL* s = nalloc(mon::kRegSize, sig::kEvtReg);
    if (!s) break;
    put32(s, 4, 0);
    put32(s, mon::kRegId, id);
    put32(s, 12, 0);
    put32(s, 16, 0);
    ose::send(&s, to);
    // The id waits here until vmaProcessRegRsp takes it off on its acknowledgement.
    pending.push_back(id);
  }
}

void VsrpMonitor::vmaProcessRegRsp(ose::SIGNAL* s) {
  if (!complete(kRegRsp, s)) return;
  uint32_t id = get32(s, mon::kAckId);
  pending.remove(id);
  // With four requests out, the first three acknowledgements return here and the fourth completes
  // the registration.
  if (!pending.empty()) return;
  registered = 1;
  // An event may already have set the state while acknowledgements were outstanding; the two
  // events tell these cases apart.
  VsrpMonStt::executeTransition(*this, redundancyState == kRedUnknown ? kRegDoneUnknown : kRegDoneKnown, nullptr);
}

void VsrpMonitor::vmaSendStateReq() {
  ose::PROCESS to = vrrp->host().vsrpPid();
  if (!to) return;
  ose::SIGNAL* s = nalloc(mon::kStateReqSize, sig::kVsrpStateReq);
  if (!s) return;
  // Every byte after the signal number is written: zeros, except for the virtual switch at byte
  // 14.
  put32(s, 4, 0);
  put32(s, 8, 0);
  put16(s, 12, 0);
  put8(s, mon::kStateReqVswitch, vrrp->host().vSwitch());
  put8(s, 15, 0);
  ose::send(&s, to);
}

void VsrpMonitor::vmaStateUpdate(ose::SIGNAL* s) {
  // The signal number takes the first four bytes, so it cannot be read from anything shorter.
  if (!s || ose::sigsize(&s) < 4) return;
  // Replies and events share this action and differ in layout, so the signal number picks the
  // reader. In a reply 1 means active and any other value standby.
  if (ose::sig_no(s) != sig::kEvent) {
    if (complete(kVsrpState, s))
      redundancyState = get16(s, mon::kStateRspState) == mon::kStateActive ? kRedActive : kRedStandby;
    return;
  }
  if (!complete(kVsrpEvent, s)) return;
  uint32_t id = get32(s, mon::kEventId);
  switch (id) {
    case mon::kSysActive: redundancyState = kRedActive; break;
    case mon::kSysStandby: redundancyState = kRedStandby; break;
    case mon::kVsActive:
    case mon::kVsStandby:
      // An event for another switch changes nothing: with host switch 2, a 0x4C000E carrying 3
      // leaves the state as it was.
      if (get32(s, mon::kEventVswitch) == vrrp->host().vSwitch())
        redundancyState = id == mon::kVsActive ? kRedActive : kRedStandby;
      break;
    default: genevent(&vrrpevt_generic_debug, "Received an unexpected event from the event manager"); break;
  }
}

void VsrpMonitor::vmaHandleEvtmgrDied() {
  redundancyState = kRedUnknown;
  // Makes the next vmaSendRegReq send the registrations again instead of skipping them.
  registered = 0;
}

// Only the state is forgotten; registered stays set, so vmaSendRegReq goes straight on to
// kRegDoneUnknown.
void VsrpMonitor::vmaHandleVsrpDied() { redundancyState = kRedUnknown; }

}  // namespace vrrp
