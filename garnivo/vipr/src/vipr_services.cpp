// The stand-ins of the services inside the IP process, as far as they do
// anything yet.
#include "vipr/vipr_services.h"

#include "utils/sysalloc.h"

Vrrp* vrrp_create(Vipr* router) { return router ? sys::make<Vrrp>(*router) : nullptr; }

void vrrp_destroy(Vrrp* vrrp) {
  if (vrrp) sys::destroy(vrrp);
}

// ---- what VRRP is told -------------------------------------------------------------------

namespace {
void tell(Vrrp* v, Vrrp::Told what, LayerIfIndex lower = 0) {
  if (!v) return;
  ++v->told[what];
  if (what <= Vrrp::IfDeleted) v->toldIf[what] = lower;
}
}  // namespace

void vrrp_handleIfUp(Vrrp* vrrp, LayerIfIndex lower) { tell(vrrp, Vrrp::IfUp, lower); }
void vrrp_handleIfDown(Vrrp* vrrp, LayerIfIndex lower) { tell(vrrp, Vrrp::IfDown, lower); }
void vrrp_handleIfDeleted(Vrrp* vrrp, LayerIfIndex lower) { tell(vrrp, Vrrp::IfDeleted, lower); }
void vrrp_handleEvtMgrAttached(Vrrp* vrrp) { tell(vrrp, Vrrp::EvtMgrAttached); }
void vrrp_handleEvtMgrDied(Vrrp* vrrp) { tell(vrrp, Vrrp::EvtMgrDied); }
void vrrp_handleVsrpAttached(Vrrp* vrrp) { tell(vrrp, Vrrp::VsrpAttached); }
void vrrp_handleVsrpDied(Vrrp* vrrp) { tell(vrrp, Vrrp::VsrpDied); }
