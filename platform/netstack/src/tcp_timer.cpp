// TCP's timers on the stack's callouts: retransmission, persist, keepalive,
// TIME_WAIT and the delayed ACK.
#include "netstack/stack.h"

namespace netstack {

void Tcp::tcp_timer_rexmt(void*) {}
void Tcp::tcp_timer_persist(void*) {}
void Tcp::tcp_timer_keep(void*) {}
void Tcp::tcp_timer_2msl(void*) {}
void Tcp::tcp_timer_delack(void*) {}
void Tcp::tcp_canceltimers(tcpcb*) {}
int Tcp::tcp_rexmtval(const tcpcb*) const { return TCPTV_RTOBASE; }

}  // namespace netstack
