// The management process's part in events: the log and event managers and
// event credit.
#include "loadmod/dize.h"
#include "loadmod/hooks.h"

namespace hooks {

void subscribe_managers(uint32_t name_service) {
  dize_subscribe_logmgr(name_service);
  dize_subscribe_evtmgr(name_service);
}

bool event_signal(ose::SIGNAL** sig) { return dize_event_signal(sig); }

}  // namespace hooks
