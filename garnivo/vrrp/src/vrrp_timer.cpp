// A router's one timer: armed through the operating system's time-out
// service, re-armed by cancelling first and reusing the signal that comes
// back, and taken when its signal returns only while the slot still holds it.
#include "loadmod/dize.h"
#include "loadmod/events.h"
#include "ose/wire.h"
#include "vrrp/vrrp.h"
#include "vrrp/vrrp_events.h"

using ose::wire::get32;
using ose::wire::get8;
using ose::wire::put32;
using ose::wire::put8;

namespace vrrp {

namespace {

// The slot's signal back, or null when none runs or it is already on its
// way; the slot is empty after.
ose::SIGNAL* takeSlot(VrrpVirtRouter::TimerSlot& t) {
  ose::SIGNAL* s = t.armed ? ose::cancel_tmo(&t.ref) : nullptr;
  // On its way (null): it stays allocated until it arrives, where a slot
  // that no longer holds it makes it a stale one.
  t.armed = nullptr;
  t.ref = 0;
  return s;
}

}  // namespace

bool Vrrp::armTimer(VrrpVirtRouter& r, sig::TimerKind kind, uint32_t ms) {
  ose::SIGNAL* s = takeSlot(r.timer);
  if (!s) s = nalloc(sig::kTimerSize, sig::kTimer);
  if (!s) return false;
  put32(s, sig::kTimerIf, r.ifIndex);
  put8(s, sig::kTimerVrid, r.vrId);
  put8(s, sig::kTimerVrid + 1, 0);
  put8(s, sig::kTimerVrid + 2, 0);
  put8(s, sig::kTimerVrid + 3, 0);
  put32(s, sig::kTimerKind, kind);
  r.timer.armed = s;
  r.timer.ref = ose::request_tmo(ms, &s);
  return true;
}

void Vrrp::cancelTimer(VrrpVirtRouter& r) {
  if (ose::SIGNAL* s = takeSlot(r.timer)) ose::free_buf(&s);
}

bool Vrrp::handleTimeout(ose::SIGNAL* s) {
  if (ose::sigsize(&s) < sig::kTimerSize) return false;
  const uint32_t kind = get32(s, sig::kTimerKind);
  if (kind != sig::kMasterDown && kind != sig::kAdvert) return false;
  const bool down = kind == sig::kMasterDown;
  VrrpVirtRouter* r = findVirtualRouter(get32(s, sig::kTimerIf), get8(s, sig::kTimerVrid));
  const uint32_t wanted = down ? kBackup : kMaster;
  const bool held = r && r->timer.armed == s;
  if (held) {
    // Back from the service: the slot is free again.
    r->timer.armed = nullptr;
    r->timer.ref = 0;
  }
  if (r && r->state != wanted) {
    genevent(&vrrpevt_generic_debug, down ? "Received master down timeout but not in backup state"
                                          : "Received advertisement interval timeout but not in master state");
    return false;
  }
  // No router, or a signal its slot let go of (cancelled while on its way):
  // it belongs to no timer of a router.
  if (!held) {
    genevent(&vrrpevt_generic_debug, down ? "Received master down timeout but can't find associated virtual router"
                                          : "Received advertisement interval timeout but can't find associated "
                                            "virtual router");
    return false;
  }
  if (down) {
    VrrpStt::executeTransition(*r, VrrpStt::kBecomeMaster);
    return false;
  }
  sendAdvertisement(*r, false);
  r->timer.armed = s;
  r->timer.ref = ose::request_tmo(uint32_t{r->advInterval} * 1000u, &s);
  return true;
}

}  // namespace vrrp

bool vrrp_handleTimeout(vrrp::Vrrp* v, void* signal) {
  return v && signal && v->handleTimeout(static_cast<ose::SIGNAL*>(signal));
}
