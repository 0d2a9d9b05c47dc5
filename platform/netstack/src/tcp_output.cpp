// TCP output: what the windows, the state and the timers let leave.
#include "netstack/stack.h"

namespace netstack {

int Tcp::tcp_output(tcpcb*) { return 0; }
void Tcp::tcp_setpersist(tcpcb*) {}

}  // namespace netstack
