// The console as the platform's redundancy service and event manager: the
// redundancy state that the virtual routers' priority boost follows, the
// service's death or lost name, the VRRP state reports it got, and the
// events it subscribes the IP layer to.
#pragma once

#include <string>
#include <vector>

#include "console.h"
#include "peers/event_manager.h"
#include "peers/redundancy_service.h"

class VrrpConsole {
 public:
  VrrpConsole(peers::RedundancyService& vsrp, peers::EventManager& evtmgr) : vsrp_(vsrp), evtmgr_(evtmgr) {}

  // "vsrp state <n>": the state the service's replies carry from now on (1
  // active), also sent as the system's event (became active for 1, standby
  // for any other); "vsrp die", "vsrp unname" (its name removed, the process
  // lives on), "vsrp reports".
  Console::Reply vsrp(const std::vector<std::string>& args);
  // "evtmgr event <id> [vswitch <n>]": the event to its subscribers.
  Console::Reply evtmgr(const std::vector<std::string>& args);

 private:
  std::string sent(uint32_t id, uint32_t vswitch, size_t to) const;

  peers::RedundancyService& vsrp_;
  peers::EventManager& evtmgr_;
};
