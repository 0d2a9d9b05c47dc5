// TCP's control blocks: creation, close and drop, the bare answering
// segment, the MSS, the initial sequence numbers and ICMP errors.
#include "netstack/stack.h"

namespace netstack {

const int tcp_backoff[TCP_MAXRXTSHIFT + 1] = {1, 2, 4, 8, 16, 32, 64, 64, 64, 64, 64, 64, 64};

void Tcp::init() {}
void Tcp::teardown() {}
tcpcb* Tcp::tcp_newtcpcb(inpcb*) { return nullptr; }
tcpcb* Tcp::tcp_close(tcpcb*) { return nullptr; }
tcpcb* Tcp::tcp_drop(tcpcb*, int) { return nullptr; }
void Tcp::tcp_respond(tcpcb*, const uint8_t*, tcp_seq, tcp_seq, int) {}
int Tcp::tcp_mssopt(tcpcb*) { return tcp_mssdflt; }
void Tcp::tcp_mss(tcpcb*, int) {}
tcp_seq Tcp::tcp_newiss() { return tcp_iss; }
void Tcp::tcp_ctlinput(int, const uint8_t*, int) {}

}  // namespace netstack
