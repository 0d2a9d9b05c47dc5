// The stand-ins of the services inside the IP process, as far as they do
// anything yet.
#include "vipr/vipr_services.h"

#include "utils/sysalloc.h"

Vrrp* vrrp_create(Vipr* router) { return router ? sys::make<Vrrp>(*router) : nullptr; }

void vrrp_destroy(Vrrp* vrrp) {
  if (vrrp) sys::destroy(vrrp);
}

// No run waits for its timer yet: the signal is the table's, and goes.
void PingTbl::rxTmo(LCM_SIGNAL* sig) {
  if (sig) ose::free_buf(&sig);
}

void TraceRtTbl::rxTmo(LCM_SIGNAL* sig) {
  if (sig) ose::free_buf(&sig);
}
