// The stack's statistics as the socket layer's shell commands print them,
// and the mbuf limits those commands change at run time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace netstack {

class Stack;

// Where a printer writes its text (a shell command's standard output).
class StatsOut {
 public:
  virtual ~StatsOut() = default;
  virtual void write(const char* text, size_t len) = 0;
};

// One line per word of ipstat, in its order: the label padded with dots to
// 49 characters, then the count and ".\n". 28 lines, no heading.
void m_print_ip_stats(Stack& st, StatsOut& out);
// The same form for tcpstat's words up to the segments for no socket
// (62 lines), labels padded to 35 characters.
void m_print_tcp_stats(Stack& st, StatsOut& out);
// Ten lines of udpstat (words 0 to 7, 10 and 12), padded to 49 characters.
void m_print_udp_stats(Stack& st, StatsOut& out);
// The allocator's counts by type, its totals, the buffer sizes, the limits
// and the host's allocation failures.
void m_print_mbuf_stats(Stack& st, StatsOut& out);
// New limits for later allocations; nothing already taken is given back.
void m_set_max_mbufs(Stack& st, uint32_t n);
void m_set_max_nmbclusters(Stack& st, uint32_t n);

}  // namespace netstack
