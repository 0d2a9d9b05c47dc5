// The VLAN process on the test board: class "tbvlanmod" runs the real VlanMod
// (process "vlan.%r") with the hooks a test gives it, and takes jobs of the
// test in its own process as the test layers do.
#pragma once

#include <functional>

#include "testboard/board.h"
#include "vlan/vlan.h"

namespace tboard {

using VlanJob = std::function<void(VlanMod&)>;

// The hooks the next "tbvlanmod" process starts with (none: no tables, no
// spanning tree); the test keeps them alive while the process runs.
void set_vlan_parts(const VlanParts& parts);
// Starts "tbvlanmod" for the realm; 0 when it does not start.
ose::PROCESS start_vlan(Board& b, uint8_t realm = 0);
// Runs the job in the VLAN process; false when it does not answer.
bool run_in_vlan(ose::PROCESS pid, const VlanJob& job);

}  // namespace tboard
