// The statistics printers as the shell commands show them, and the mbuf
// limits changed at run time.
#include "netstack/stats.h"

#include "fake_host.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace netstack::test {
namespace {

class Text : public StatsOut {
 public:
  void write(const char* t, size_t len) override { s.append(t, len); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  std::string s;
};

class CountingHost : public FakeHost {
 public:
  uint32_t heapAllocFailures() override { return 7; }
  uint32_t regionAllocFailures() override { return 9; }
};

class Stats : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(st.init()); }
  std::string mbufLine(const std::string& start) {
    Text t;
    m_print_mbuf_stats(st, t);
    for (const std::string& l : t.lines())
      if (l.rfind(start, 0) == 0) return l;
    return "(none)";
  }
  CountingHost h;
  Stack st{h};
};

TEST_F(Stats, IpLinesHave49CharactersBeforeTheirNumber) {
  const char* labels[] = {"total packets received",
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
                          "no match gif found"};
  uint32_t words[28];
  for (uint32_t i = 0; i < 28; ++i) words[i] = i * 1001 + 3;
  words[27] = 0x80000000u;  // past 2^31 it is still a count
  std::memcpy(&st.in.ipstat_, words, sizeof words);
  Text t;
  m_print_ip_stats(st, t);
  std::vector<std::string> lines = t.lines();
  ASSERT_EQ(lines.size(), 28u);
  EXPECT_EQ(t.s.back(), '\n');
  for (size_t i = 0; i < 28; ++i) {
    SCOPED_TRACE(labels[i]);
    std::string want = labels[i];
    want.resize(49, '.');
    EXPECT_EQ(lines[i], want + std::to_string(words[i]) + ".");
  }
  EXPECT_EQ(lines[27], "no match gif found...............................2147483648.");
}

TEST_F(Stats, MbufLinesFollowTheAllocator) {
  uint32_t freeBefore = st.mb.mtypes[MT_FREE];
  mbuf* d1 = st.mb.m_get(M_DONTWAIT, MT_DATA);
  mbuf* d2 = st.mb.m_get(M_DONTWAIT, MT_DATA);
  mbuf* hd = st.mb.m_gethdr(M_DONTWAIT, MT_HEADER);
  mbuf* nm = st.mb.m_get(M_DONTWAIT, MT_SONAME);
  EXPECT_EQ(mbufLine("mbuf type MT_DATA"), "mbuf type MT_DATA (dynamic (data) allocation)......2.");
  EXPECT_EQ(mbufLine("mbuf type MT_HEADER"), "mbuf type MT_HEADER (packet header)................1.");
  EXPECT_EQ(mbufLine("mbuf type MT_SONAME"), "mbuf type MT_SONAME (socket name)..................1.");
  EXPECT_EQ(mbufLine("mbuf type MT_FREE"),
            "mbuf type MT_FREE (free list)......................" + std::to_string(freeBefore - 4) + ".");
  st.mb.m_freem(d1);
  st.mb.m_freem(d2);
  st.mb.m_freem(hd);
  st.mb.m_freem(nm);
  EXPECT_EQ(mbufLine("mbuf type MT_DATA"), "mbuf type MT_DATA (dynamic (data) allocation)......0.");
  EXPECT_EQ(st.mb.mtypes[MT_FREE], freeBefore);

  Text t;
  m_print_mbuf_stats(st, t);
  std::vector<std::string> lines = t.lines();
  ASSERT_EQ(lines.size(), 27u);
  EXPECT_EQ(lines[0], "MBUF statistics");
  EXPECT_EQ(lines[1], "---------------");
  const char* fixed[] = {"length of an mbuf 2048.",
                         "length of an mbuf cluster 2048.",
                         "min length of data to allocate a cluster 2001.",
                         "length of data in an mbuf 2024.",
                         "length of data in a header mbuf 2000.",
                         "Maximum number of mbuf clusters available 10.",
                         "Maximum number of mbufs available 10000.",
                         "times we failed to find heap space 7.",
                         "times we failed to find region space 9."};
  for (size_t i = 0; i < std::size(fixed); ++i) EXPECT_EQ(lines[18 + i], fixed[i]);
}

TEST_F(Stats, TcpStatisticsPrintSixtyTwoLinesPaddedTo35) {
  auto* words = reinterpret_cast<uint32_t*>(&st.tcp.tcpstat_);
  for (int i = 0; i < 76; ++i) words[i] = 1000u + static_cast<uint32_t>(i);
  words[0] = 0x80000001u;  // a count past 2^31 stays a count
  Text t;
  m_print_tcp_stats(st, t);
  std::vector<std::string> lines = t.lines();
  ASSERT_EQ(lines.size(), 62u);
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const std::string& l = lines[i];
    ASSERT_GT(l.size(), 36u);
    EXPECT_EQ(l.find_first_of("0123456789", l.find_last_not_of("0123456789.") + 1), 35u);
    EXPECT_EQ(l.back(), '.');
    if (i > 0) {
      EXPECT_EQ(l.substr(35), std::to_string(1000 + i) + ".");
    }
  }
  EXPECT_EQ(lines[0], "connections initiated..............2147483649.");
  EXPECT_EQ(lines[24], "control (SYN|FIN|RST) packets sent.1024.");
  EXPECT_EQ(lines[60], "listen queue overflows.............1060.");
  EXPECT_EQ(lines[61], "no matching port...................1061.");
  EXPECT_EQ(t.s.back(), '\n');
}

TEST_F(Stats, UdpStatisticsPrintTheirTenLines) {
  auto* words = reinterpret_cast<uint32_t*>(&st.in.udpstat_);
  for (int i = 0; i < 13; ++i) words[i] = 100u + static_cast<uint32_t>(i);
  st.in.udpstat_.udps_opackets = 7;
  st.in.udpstat_.udps_noportmcast = 9;
  Text t;
  m_print_udp_stats(st, t);
  EXPECT_EQ(t.s,
            "total input packets..............................100.\n"
            "packet shorter than header.......................101.\n"
            "checksum error...................................102.\n"
            "no checksum......................................103.\n"
            "data length larger than packet...................104.\n"
            "no socket on port................................105.\n"
            "no socket on port, arrived as broadcast..........106.\n"
            "not delivered, input socket full.................107.\n"
            "total output packets.............................7.\n"
            "no port for multicast............................9.\n");
}

// New limits hold for later allocations; what is taken stays.
TEST_F(Stats, LimitsApplyToLaterAllocations) {
  m_set_max_mbufs(st, 20000);
  EXPECT_EQ(mbufLine("Maximum number of mbufs available"), "Maximum number of mbufs available 20000.");

  // Mbufs: lowered to what is taken, the free list is all there is.
  uint32_t taken = st.mb.stat.m_mbufs;
  m_set_max_mbufs(st, taken);
  std::vector<mbuf*> held;
  while (mbuf* m = st.mb.m_get(M_DONTWAIT, MT_DATA)) held.push_back(m);
  EXPECT_EQ(held.size(), taken);
  EXPECT_EQ(st.mb.stat.m_mbufs, taken);
  m_set_max_mbufs(st, taken + 2);  // one more page of two
  mbuf* more = st.mb.m_get(M_DONTWAIT, MT_DATA);
  EXPECT_NE(more, nullptr);
  held.push_back(more);
  for (mbuf* m : held) st.mb.m_free(m);

  // Clusters: the first page's two, then the limit says.
  m_set_max_nmbclusters(st, 2);
  mbuf* c[3];
  for (mbuf*& m : c) m = st.mb.m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
  EXPECT_NE(c[0], nullptr);
  EXPECT_NE(c[1], nullptr);
  EXPECT_EQ(c[2], nullptr);
  m_set_max_nmbclusters(st, 4);
  c[2] = st.mb.m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
  EXPECT_NE(c[2], nullptr);
  EXPECT_EQ(mbufLine("Maximum number of mbuf clusters"), "Maximum number of mbuf clusters available 4.");
  m_set_max_nmbclusters(st, 1);  // lowered below what is taken: nothing given back
  EXPECT_EQ(st.mb.stat.m_clusters, 4u);
  for (mbuf* m : c) st.mb.m_freem(m);
}

}  // namespace
}  // namespace netstack::test
