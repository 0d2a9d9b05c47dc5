// Statistics printers and the run-time mbuf limits.
#include "netstack/stats.h"

#include <cstdio>
#include <cstring>

#include "netstack/stack.h"

namespace netstack {

namespace {

constexpr int kIpLabelWidth = 49;

// The labels of ipstat's words, in the record's order.
constexpr const char* kIpLabels[] = {
    "total packets received",
    "checksum bad",
    "packet too short",
    "not enough data",
    "ip header length < data size",
    "ip length < ip header length",
    "fragments received",
    "frags dropped (dups, out of space)",
    "fragments timed out",
    "packets forwarded",
    "packets fast forwarded",
    "packets rcvd for unreachable dest",
    "packets forwarded on same net",
    "unknown or unsupported protocol",
    "datagrams delivered to upper level",
    "total ip packets generated here",
    "lost packets due to nobufs, etc",
    "total packets reassembled ok",
    "datagrams successfully fragmented",
    "output fragments created",
    "don't fragment flag was set, etc",
    "error in option processing",
    "packets discarded due to no route",
    "ip version != 4",
    "total raw ip packets generated",
    "ip length > max ip packet size",
    "multicasts for unregistered grps",
    "no match gif found",
};
static_assert(sizeof kIpLabels / sizeof kIpLabels[0] == sizeof(ipstat) / sizeof(uint32_t), "a label per word");

// Counts print unsigned: a count past 2^31 is still a count.
void line(StatsOut& out, const char* text, uint32_t value) {
  char buf[128];
  int n = std::snprintf(buf, sizeof buf, "%s%u.\n", text, value);
  if (n > 0) out.write(buf, static_cast<size_t>(n < static_cast<int>(sizeof buf) ? n : sizeof buf - 1));
}

void text(StatsOut& out, const char* s) { out.write(s, std::strlen(s)); }

}  // namespace

void m_print_ip_stats(Stack& st, StatsOut& out) {
  uint32_t words[sizeof(ipstat) / sizeof(uint32_t)];
  std::memcpy(words, &st.in.ipstat_, sizeof words);
  for (size_t i = 0; i < sizeof words / sizeof words[0]; ++i) {
    char label[kIpLabelWidth + 1];
    size_t n = std::strlen(kIpLabels[i]);
    std::memcpy(label, kIpLabels[i], n);
    std::memset(label + n, '.', kIpLabelWidth - n);
    label[kIpLabelWidth] = '\0';
    line(out, label, words[i]);
  }
}

void m_print_mbuf_stats(Stack& st, StatsOut& out) {
  const Mbufs& mb = st.mb;
  const mbstat& s = mb.stat;
  text(out, "MBUF statistics\n");
  text(out, "---------------\n");
  line(out, "mbuf type MT_FREE (free list)......................", mb.mtypes[MT_FREE]);
  line(out, "mbuf type MT_DATA (dynamic (data) allocation)......", mb.mtypes[MT_DATA]);
  line(out, "mbuf type MT_HEADER (packet header)................", mb.mtypes[MT_HEADER]);
  line(out, "mbuf type MT_SONAME (socket name)..................", mb.mtypes[MT_SONAME]);
  line(out, "mbuf type MT_FTABLE (fragment reassembly header)...", mb.mtypes[MT_FTABLE]);
  line(out, "mbuf type MT_CONTROL (extra-data protocol message).", mb.mtypes[MT_CONTROL]);
  line(out, "mbuf type MT_OOBDATA (expedited data)..............", mb.mtypes[MT_OOBDATA]);
  line(out, "mbufs obtained from page pool ", s.m_mbufs);
  line(out, "clusters obtained from page pool ", s.m_clusters);
  line(out, "spare field ", 0);
  line(out, "free clusters ", s.m_clfree);
  line(out, "times failed to find space ", s.m_drops);
  line(out, "times waited for space ", s.m_wait);
  line(out, "times drained protocols for space ", s.m_drain);
  line(out, "times m_copym failed ", s.m_mcfail);
  line(out, "times m_pullup failed ", s.m_mpfail);
  line(out, "length of an mbuf ", s.m_msize);
  line(out, "length of an mbuf cluster ", s.m_mclbytes);
  line(out, "min length of data to allocate a cluster ", s.m_minclsize);
  line(out, "length of data in an mbuf ", s.m_mlen);
  line(out, "length of data in a header mbuf ", s.m_mhlen);
  line(out, "Maximum number of mbuf clusters available ", mb.nmbclusters);
  line(out, "Maximum number of mbufs available ", mb.nmbufs);
  line(out, "times we failed to find heap space ", st.host.heapAllocFailures());
  line(out, "times we failed to find region space ", st.host.regionAllocFailures());
}

void m_set_max_mbufs(Stack& st, uint32_t n) { st.mb.nmbufs = n; }
void m_set_max_nmbclusters(Stack& st, uint32_t n) { st.mb.nmbclusters = n; }

}  // namespace netstack
