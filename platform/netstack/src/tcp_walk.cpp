// The statistics and the ordered connection walks the management tables
// read, for TCP and UDP.
#include "netstack/stack.h"

namespace netstack {

void Tcp::tcp_getstats(tcpstat* out) { *out = tcpstat_; }
const tcpconn* Tcp::tcp_getconn(tcpconn*, uint32_t, uint32_t, uint32_t, uint32_t) { return nullptr; }
const tcpconn* Tcp::tcp_getnextconn(tcpconn*, uint32_t, uint32_t, uint32_t, uint32_t) { return nullptr; }
int Tcp::tcp_compare(const uint32_t*, const uint32_t*) { return 0; }

void udp_getstats(Stack& st, udpstat* out) { *out = st.in.udpstat_; }
const udpconn* udp_getconn(Stack&, udpconn*, uint32_t, uint32_t) { return nullptr; }
const udpconn* udp_getnextconn(Stack&, udpconn*, uint32_t, uint32_t) { return nullptr; }
int udp_compare(const uint32_t*, const uint32_t*) { return 0; }

}  // namespace netstack
