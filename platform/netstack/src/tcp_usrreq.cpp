// TCP's user requests and socket options, and its protocol switch entry.
#include "netstack/stack.h"

namespace netstack {

void Tcp::protosw(netstack::protosw*) {}
tcpcb* Tcp::tcp_usrclosed(tcpcb*) { return nullptr; }
tcpcb* Tcp::tcp_disconnect(tcpcb*) { return nullptr; }

}  // namespace netstack
