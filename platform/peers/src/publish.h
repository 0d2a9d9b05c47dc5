// Helpers of the peers that serve load modules: publishing a service name
// with the name server, and sending answers a peer held back.
#pragma once

#include <string>
#include <vector>

#include "ose/ose.h"

namespace peers::detail {

// Publishes `name` with the card's namespace suffix ("-" and the system name
// of the main block's SystemName, up to its last underscore), waiting for the
// name server when it is not there yet. Runs in the publishing process; the
// server's answer arrives later in its queue (of `as`, when given: the name
// is then that process's).
void publish_service(const char* name, ose::PROCESS as = 0);

// The name as published: with the card's namespace suffix.
std::string service_name(const char* name);

// Asks the name server, when there is one, to remove the name `as` published;
// the answer goes to `as`.
void remove_service(const char* name, ose::PROCESS as);

// Sends the buffers held so far (owned by the peer's process `peer`) back to
// their senders, as sent by `peer`; what is held meanwhile stays in the list.
void send_held(std::vector<ose::SIGNAL*>& held, ose::PROCESS peer);

}  // namespace peers::detail
