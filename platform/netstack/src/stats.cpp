// Statistics printers and the run-time mbuf limits.
#include "netstack/stats.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "netstack/stack.h"

namespace netstack {

namespace {

constexpr size_t kIpLabelWidth = 49, kUdpLabelWidth = 49, kTcpLabelWidth = 35;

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

// The labels of tcpstat's words up to "no matching port", in the record's order.
constexpr const char* kTcpLabels[] = {
    "connections initiated",
    "connections accepted",
    "connections established",
    "connections dropped",
    "embryonic connections dropped",
    "conn. closed (includes drops)",
    "segs where we tried to get rtt",
    "times we succeeded",
    "delayed acks sent",
    "conn. dropped in rxmt timeout",
    "retransmit timeouts",
    "persist timeouts",
    "keepalive timeouts",
    "keepalive probes sent",
    "connections dropped in keepalive",
    "total packets sent",
    "data packets sent",
    "data bytes sent",
    "data packets retransmitted",
    "data bytes retransmitted",
    "ack-only packets sent",
    "window probes sent",
    "packets sent with URG only",
    "window update-only packets sent",
    "control (SYN|FIN|RST) packets sent",
    "total packets received",
    "packets received in sequence",
    "bytes received in sequence",
    "packets received with ccksum errs",
    "packets received with bad offset",
    "packets dropped for lack of memory",
    "packets received too short",
    "duplicate-only packets received",
    "duplicate-only bytes received",
    "packets with some duplicate data",
    "dup. bytes in part-dup. packets",
    "out-of-order packets received",
    "out-of-order bytes received",
    "packets with data after window",
    "bytes rcvd after window",
    "packets rcvd after close",
    "rcvd window probe packets",
    "rcvd duplicate acks",
    "rcvd acks for unsent data",
    "rcvd ack packets",
    "bytes acked by rcvd acks",
    "rcvd window update packets",
    "segments dropped due to PAWS",
    "times hdr predict ok for acks",
    "times hdr predict ok for data pkts",
    "pcb cache misses",
    "times cached RTT in route updated",
    "times cached rttvar updated",
    "times cached ssthresh updated",
    "times RTT initialized from route",
    "times RTTVAR initialized from rt",
    "times ssthresh initialized from rt",
    "timeout in persist state",
    "bogus SYN, e.g. premature ACK",
    "resends due to MTU discovery",
    "listen queue overflows",
    "no matching port",
};
constexpr size_t kTcpPrinted = sizeof kTcpLabels / sizeof kTcpLabels[0];
static_assert(offsetof(tcpstat, tcps_noport) == (kTcpPrinted - 1) * sizeof(uint32_t),
              "the printed words end with the segments for no socket");

// The UDP words printed, by their place in udpstat, and their labels.
struct UdpLine {
  size_t word;
  const char* label;
};
constexpr UdpLine kUdpLines[] = {
    {0, "total input packets"},
    {1, "packet shorter than header"},
    {2, "checksum error"},
    {3, "no checksum"},
    {4, "data length larger than packet"},
    {5, "no socket on port"},
    {6, "no socket on port, arrived as broadcast"},
    {7, "not delivered, input socket full"},
    {10, "total output packets"},
    {12, "no port for multicast"},
};
static_assert(offsetof(udpstat, udps_opackets) == 10 * sizeof(uint32_t) &&
                  offsetof(udpstat, udps_noportmcast) == 12 * sizeof(uint32_t),
              "output and multicast without a socket are words 10 and 12");

// Counts print unsigned: a count past 2^31 is still a count.
void line(StatsOut& out, const char* text, uint32_t value) {
  char buf[128];
  int n = std::snprintf(buf, sizeof buf, "%s%u.\n", text, value);
  if (n > 0) out.write(buf, static_cast<size_t>(n < static_cast<int>(sizeof buf) ? n : sizeof buf - 1));
}

void text(StatsOut& out, const char* s) { out.write(s, std::strlen(s)); }

// A line of a statistics table: the label padded with dots to width, then the count.
void paddedLine(StatsOut& out, const char* label, size_t width, uint32_t value) {
  char padded[64];
  size_t n = std::min(std::strlen(label), std::min(width, sizeof padded - 1));
  std::memcpy(padded, label, n);
  size_t end = std::min(width, sizeof padded - 1);
  std::memset(padded + n, '.', end - n);
  padded[end] = '\0';
  line(out, padded, value);
}

}  // namespace

void m_print_ip_stats(Stack& st, StatsOut& out) {
  uint32_t words[sizeof(ipstat) / sizeof(uint32_t)];
  std::memcpy(words, &st.in.ipstat_, sizeof words);
  for (size_t i = 0; i < sizeof words / sizeof words[0]; ++i) paddedLine(out, kIpLabels[i], kIpLabelWidth, words[i]);
}

void m_print_tcp_stats(Stack& st, StatsOut& out) {
  uint32_t words[kTcpPrinted];
  std::memcpy(words, &st.tcp.tcpstat_, sizeof words);
  for (size_t i = 0; i < kTcpPrinted; ++i) paddedLine(out, kTcpLabels[i], kTcpLabelWidth, words[i]);
}

void m_print_udp_stats(Stack& st, StatsOut& out) {
  uint32_t words[sizeof(udpstat) / sizeof(uint32_t)];
  std::memcpy(words, &st.in.udpstat_, sizeof words);
  for (const UdpLine& l : kUdpLines) paddedLine(out, l.label, kUdpLabelWidth, words[l.word]);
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
