// The management process's part in events: the log and event managers and
// event credit.
#include "loadmod/dize.h"
#include "loadmod/hooks.h"
#include "loadmod/vext.h"

namespace hooks {

void subscribe_managers(uint32_t name_service) {
  dize_subscribe_logmgr(name_service);
  dize_subscribe_evtmgr(name_service);
}

// The schema documents are announced once the event manager is known too.
bool event_signal(ose::SIGNAL** sig) {
  bool hello = ose::sig_no(*sig) == evt::kEvtMgrHello;
  if (!dize_event_signal(sig)) return false;
  if (hello) dize_advertise_vext(static_cast<uint32_t>(dize_ctx()->lmoffset), dize_slot());
  return true;
}

}  // namespace hooks
