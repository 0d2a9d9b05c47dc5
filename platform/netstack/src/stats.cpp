// Statistics printers and the run-time mbuf limits.
#include "netstack/stats.h"

#include "netstack/stack.h"

namespace netstack {

void m_print_ip_stats(Stack&, StatsOut&) {}
void m_print_mbuf_stats(Stack&, StatsOut&) {}
void m_set_max_mbufs(Stack& st, uint32_t n) { st.mb.nmbufs = n; }
void m_set_max_nmbclusters(Stack& st, uint32_t n) { st.mb.nmbclusters = n; }

}  // namespace netstack
