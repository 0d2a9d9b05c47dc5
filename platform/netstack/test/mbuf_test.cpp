/*
 * Checks the mbuf allocator and the chain operations against a fake host whose cluster table and
 * region counts can be read back. The first tests follow memory from start, through growth by
 * pages, to the limits and refused requests; the later ones copy, join, trim and extend chains.
 * Chains are filled with a running byte count, so a lost or misplaced byte shows when bytes() is
 * compared with ramp(). The count of free clusters reveals leaks and early frees. mbinit or init
 * must succeed before mbufs are taken.
 */
#include "fake_host.h"

#include <gtest/gtest.h>

#include <numeric>

namespace netstack::test {
namespace {

class MbufTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mb.mbinit()); }

  // A chain of mbufs holding the given lengths of bytes 0, 1, 2, ... in
  // order, the first with a packet header.
  mbuf* chain(std::initializer_list<int> lens) {
    mbuf* top = nullptr;
    // The link the next mbuf goes into: first top, then the last mbuf's m_next. The list of
    // lengths must not be empty, since top is dereferenced after the loop.
    mbuf** mp = &top;
    uint8_t v = 0;
    for (int len : lens) {
      mbuf* m = top ? mb.m_get(M_DONTWAIT, MT_DATA) : mb.m_gethdr(M_DONTWAIT, MT_DATA);
      // A length beyond the mbuf's own room gets a cluster: over 2000 bytes in the first, which
      // also holds the packet header, or over 2024 in a later one. So {2010} uses a cluster, while
      // the 2020 in {2, 2020} does not.
      if (len > Mbufs::m_trailingspace(m)) {
        EXPECT_TRUE(mb.m_clget(m, M_DONTWAIT));
      }
      for (int i = 0; i < len; ++i) m->m_data[i] = v++;
      m->m_len = len;
      *mp = m;
      mp = &m->m_next;
    }
    top->MH.MH_pkthdr.len = Mbufs::m_length(top);
    return top;
  }
  std::vector<uint8_t> bytes(const mbuf* m) {
    std::vector<uint8_t> out(static_cast<size_t>(Mbufs::m_length(m)));
    EXPECT_TRUE(mb.m_copydata(m, 0, static_cast<int>(out.size()), out.data()));
    return out;
  }
  // The n bytes a chain holds at offset from: ramp(100, 200) runs from 100 to 255, then from 0 to
  // 43.
  static std::vector<uint8_t> ramp(int from, int n) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(from + i);
    return v;
  }

  FakeHost host;
  Stack st{host};
  Mbufs& mb = st.mb;
};

// The numbers hang together: 40960 / 20 gives clusters of 2048 bytes, the packet header takes 24
// of an mbuf's 2024 data bytes, and m_minclsize is one more than the 2000 left.
TEST_F(MbufTest, StartTakesTheSizesLimitsAndOnePageOfClusters) {
  EXPECT_EQ(mb.nmbufs, 10000u);
  EXPECT_EQ(mb.nmbclusters, 10u);
  EXPECT_EQ(mb.clusterTableSize, 20u);  // a 40960-byte map
  ASSERT_EQ(host.table.size(), 20u);
  EXPECT_EQ(host.limit, 10u);
  EXPECT_EQ(mb.stat.m_msize, MSIZE);
  EXPECT_EQ(mb.stat.m_mclbytes, MCLBYTES);
  EXPECT_EQ(mb.stat.m_minclsize, 2001u);
  EXPECT_EQ(mb.stat.m_mlen, 2024u);
  EXPECT_EQ(mb.stat.m_mhlen, 2000u);
  EXPECT_EQ(mb.stat.m_mbufs, 32u);
  EXPECT_EQ(mb.stat.m_clusters, 2u);
  EXPECT_EQ(mb.stat.m_clfree, 2u);
  EXPECT_EQ(mb.stat.m_drops, 0u);
}

TEST_F(MbufTest, TheTwoStartClustersMapBackToTheirOwnEntries) {
  int used = 0;
  for (const auto& e : host.table) used += e.used;
  ASSERT_EQ(used, 2);
  for (int i = 0; i < 2; ++i) {
    const auto& e = host.table[static_cast<size_t>(i)];
    EXPECT_EQ(e.end - e.start, MCLBYTES - 1);
  }
  mbuf* a = mb.m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
  mbuf* b = mb.m_getcl(M_DONTWAIT, MT_DATA, 0);
  ASSERT_TRUE(a && b);
  struct Case {
    const uint8_t* addr;
    const char* what;
  } cases[] = {
      {a->m_data, "the first cluster's start"},
      {a->m_data + MCLBYTES - 1, "the first cluster's last byte"},
      {b->m_data, "the second cluster's start"},
      {b->m_data + 1000, "inside the second cluster"},
      {b->m_data + MCLBYTES - 1, "the second cluster's last byte"},
  };
  for (const auto& c : cases) {
    auto ad = reinterpret_cast<uintptr_t>(c.addr);
    // The lookup must work inside a cluster as well as at its start, because m_data moves when a
    // copy begins at an offset.
    int idx = host.clusterIndex(c.addr);
    ASSERT_GE(idx, 0) << c.what;
    const auto& e = host.table[static_cast<size_t>(idx)];
    EXPECT_TRUE(e.start <= ad && ad <= e.end) << c.what;
  }
  EXPECT_NE(host.clusterIndex(a->m_data), host.clusterIndex(b->m_data));
  EXPECT_EQ(mb.mclrefcnt[host.clusterIndex(a->m_data)], 1);
  mb.m_freem(a);
  mb.m_freem(b);
  EXPECT_EQ(mb.stat.m_clfree, 2u);
}

// Start's two clusters and four more pages reach the limit of 10. The next request must fail
// without changing the table, the regions held or the mbuf's M_EXT flag.
TEST_F(MbufTest, PastTheClusterLimitAPageIsACountedDropThatLeavesTheTableAlone) {
  std::vector<mbuf*> held;
  for (int i = 0; i < 10; ++i) {
    mbuf* m = mb.m_getcl(M_DONTWAIT, MT_DATA, 0);
    ASSERT_NE(m, nullptr) << "cluster " << i;
    held.push_back(m);
  }
  EXPECT_EQ(mb.stat.m_clusters, 10u);  // five pages
  auto before = host.table;
  int regions = host.regionsHeld();

  mbuf* m = mb.m_get(M_DONTWAIT, MT_DATA);
  EXPECT_FALSE(mb.m_clget(m, M_DONTWAIT));
  EXPECT_FALSE(m->m_flags & M_EXT);
  EXPECT_EQ(mb.stat.m_drops, 1u);
  EXPECT_EQ(mb.stat.m_clusters, 10u);
  EXPECT_EQ(host.regionsHeld(), regions);
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(host.table[i].used, before[i].used) << i;
    EXPECT_EQ(host.table[i].start, before[i].start) << i;
  }
  EXPECT_EQ(mb.m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR), nullptr);
  EXPECT_EQ(mb.stat.m_drops, 2u);

  // A freed cluster is taken again without a new page.
  mb.m_free(held.back());
  held.pop_back();
  EXPECT_TRUE(mb.m_clget(m, M_DONTWAIT));
  held.push_back(m);
  for (mbuf* h : held) mb.m_freem(h);
  EXPECT_EQ(mb.stat.m_clfree, 10u);
}

TEST_F(MbufTest, ALimitRaisedPastTheTableStopsAtTheTable) {
  // The map has room for 20 clusters whatever the limit says, so growth must stop at the table's
  // end too.
  mb.nmbclusters = 30;
  std::vector<mbuf*> held;
  for (;;) {
    mbuf* m = mb.m_getcl(M_DONTWAIT, MT_DATA, 0);
    if (!m) break;
    held.push_back(m);
    ASSERT_LE(held.size(), 20u);
  }
  EXPECT_EQ(held.size(), 20u);
  EXPECT_EQ(mb.stat.m_drops, 1u);
  for (mbuf* m : held) EXPECT_GE(host.clusterIndex(m->m_data + 5), 0);
  for (mbuf* m : held) mb.m_free(m);
}

// Clusters come two to a page, and a page is taken only if both fit under the limit. With 9, four
// pages give 8 and a fifth would make 10, so 8 is the end.
TEST(MbufLimitTest, TheClusterLimitCountsClustersNotPages) {
  struct Case {
    uint32_t limit, clusters;
  } cases[] = {{10, 10}, {9, 8}, {11, 10}, {3, 2}, {2, 2}, {21, 20}};
  for (const auto& c : cases) {
    FakeHost h;
    Stack s(h);
    ASSERT_TRUE(s.mb.mbinit());
    s.mb.nmbclusters = c.limit;
    std::vector<mbuf*> held;
    while (mbuf* m = s.mb.m_getcl(M_DONTWAIT, MT_DATA, 0)) held.push_back(m);
    EXPECT_EQ(held.size(), c.clusters) << "limit " << c.limit;
    EXPECT_EQ(s.mb.stat.m_clusters, c.clusters) << "limit " << c.limit;
    for (mbuf* m : held) s.mb.m_free(m);
  }
}

TEST_F(MbufTest, TheMbufLimitIsACountedDrop) {
  mb.nmbufs = 34;  // the 32 taken at start and one more page of two
  std::vector<mbuf*> held;
  while (mbuf* m = mb.m_get(M_DONTWAIT, MT_DATA)) held.push_back(m);
  EXPECT_EQ(held.size(), 34u);
  EXPECT_EQ(mb.stat.m_mbufs, 34u);
  EXPECT_EQ(mb.stat.m_drops, 1u);
  for (mbuf* m : held) mb.m_free(m);
  EXPECT_NE(mb.m_get(M_DONTWAIT, MT_DATA), nullptr);
}

TEST_F(MbufTest, StartFailsWhenAnyOfItsMemoryIsRefused) {
  struct Case {
    const char* what;
    bool table, heap;
    // How many kernel memory requests the fake host grants; -1 sets no bound. Start makes three,
    // in the order map, mbufs, clusters, so 0, 1 and 2 fail at successive steps and 3 is just
    // enough.
    int kmemLeft;
  } cases[] = {
      {"the cluster table", true, false, -1},
      {"the reference counts", false, true, -1},
      {"the map", false, false, 0},
      {"the 32 mbufs", false, false, 1},
      {"the page of clusters", false, false, 2},
  };
  for (const auto& c : cases) {
    FakeHost h;
    h.failClusterTable = c.table;
    h.failMalloc = c.heap;
    h.kmemLeft = c.kmemLeft;
    Stack s(h);
    EXPECT_FALSE(s.mb.mbinit()) << c.what;
  }
  FakeHost h;
  h.kmemLeft = 3;
  Stack s(h);
  EXPECT_TRUE(s.mb.mbinit());
}

TEST_F(MbufTest, FreedBuffersAreNotClearedButGetclrClears) {
  mbuf* m = mb.m_get(M_DONTWAIT, MT_DATA);
  std::memset(m->m_data, 0xA5, MLEN);
  mb.m_free(m);
  mbuf* again = mb.m_get(M_DONTWAIT, MT_DATA);
  ASSERT_EQ(again, m);  // the free list hands back the last freed
  EXPECT_EQ(again->m_data[100], 0xA5);
  // The length is reset although the old data bytes remain, so a caller must not take unwritten
  // bytes for zero.
  EXPECT_EQ(again->m_len, 0);
  mb.m_free(again);
  mbuf* clr = mb.m_getclr(M_DONTWAIT, MT_DATA);
  ASSERT_EQ(clr, m);
  for (uint32_t i = 0; i < MLEN; ++i) ASSERT_EQ(clr->m_data[i], 0) << i;
  mb.m_free(clr);
}

TEST_F(MbufTest, CopiesShareClustersByCount) {
  mbuf* m = chain({2010});
  ASSERT_TRUE(m->m_flags & M_EXT);
  int idx = host.clusterIndex(m->m_data);
  mbuf* c = mb.m_copym(m, 100, 200, M_DONTWAIT);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->m_data, m->m_data + 100);
  EXPECT_EQ(mb.mclrefcnt[idx], 2);
  EXPECT_EQ(bytes(c), ramp(100, 200));
  EXPECT_EQ(c->MH.MH_pkthdr.len, 0) << "a copy from inside has no header";

  // The copy's free room is the original's data: appending to the copy
  // must not overwrite it.
  uint8_t more[50];
  std::memset(more, 0xEE, sizeof more);
  // Written in place, these 50 bytes would fall on bytes 300 to 349 of the original: the copy's
  // offset of 100 plus its length of 200.
  ASSERT_TRUE(mb.m_copyback(c, 200, sizeof more, more));
  EXPECT_EQ(bytes(m), ramp(0, 2010));
  EXPECT_EQ(Mbufs::m_length(c), 250);

  // Freeing the original leaves the copy's reference, so the cluster becomes free only when the
  // copy goes too.
  uint32_t freeBefore = mb.stat.m_clfree;
  mb.m_freem(m);
  EXPECT_EQ(mb.mclrefcnt[idx], 1);
  EXPECT_EQ(mb.stat.m_clfree, freeBefore);
  mb.m_freem(c);
  EXPECT_EQ(mb.mclrefcnt[idx], 0);
  EXPECT_EQ(mb.stat.m_clfree, freeBefore + 1);
}

TEST_F(MbufTest, CopymTakesTheHeaderAndAnyRange) {
  mbuf* m = chain({10, 2030, 1600});  // the second in a cluster
  m->m_route = 77;
  m->m_flags |= M_BCAST;
  // The chain holds 3640 bytes. {5, 10} crosses from the first mbuf into the cluster, {10, 2030}
  // is exactly the second mbuf, and {2000, 1640} runs from inside the cluster to the end.
  struct Case {
    int off, len;
  } cases[] = {{0, 5}, {0, Mbufs::M_COPYALL}, {5, 10}, {10, 2030}, {2000, 1640}, {3639, 1}, {0, 3640}};
  for (const auto& c : cases) {
    mbuf* n = mb.m_copym(m, c.off, c.len, M_DONTWAIT);
    int len = c.len == Mbufs::M_COPYALL ? 3640 - c.off : c.len;
    ASSERT_NE(n, nullptr) << c.off << "+" << c.len;
    EXPECT_EQ(bytes(n), ramp(c.off, len)) << c.off << "+" << c.len;
    // A copy from offset 0 gets the packet header, but with the copied length: {0, 5} gives 5, not
    // 3640.
    if (c.off == 0) {
      EXPECT_TRUE(n->m_flags & M_PKTHDR);
      EXPECT_EQ(n->MH.MH_pkthdr.len, len);
      EXPECT_EQ(n->m_route, 77u);
      EXPECT_TRUE(n->m_flags & M_BCAST);
    }
    mb.m_freem(n);
  }
  mb.m_freem(m);
}

TEST_F(MbufTest, AShortChainIsNeverReadPastItsEnd) {
  mbuf* m = chain({4, 6});  // 10 bytes
  // The empty range at the very end, {10, 0}, is accepted, while {11, 0} starts outside and is
  // refused. In {3, 0x7FFFFFFF} offset plus length overflows an int, so comparing that sum with 10
  // could wrongly pass.
  struct Case {
    int off, len;
    bool ok;
  } cases[] = {{0, 10, true}, {4, 6, true}, {10, 0, true}, {0, 11, false}, {9, 2, false},
               {11, 0, false}, {-1, 2, false}, {2, -1, false}, {3, 0x7FFFFFFF, false}};
  for (const auto& c : cases) {
    uint8_t buf[16];
    std::memset(buf, 0xCC, sizeof buf);
    EXPECT_EQ(mb.m_copydata(m, c.off, c.len, buf), c.ok) << c.off << "+" << c.len;
    mbuf* n = mb.m_copym(m, c.off, c.len, M_DONTWAIT);
    if (!c.ok) {
      EXPECT_EQ(buf[0], 0xCC) << "nothing copied " << c.off << "+" << c.len;
      EXPECT_EQ(n, nullptr) << c.off << "+" << c.len;
    }
    // n is null in the refused cases, and m_freem has to accept that.
    mb.m_freem(n);
  }
  mb.m_freem(m);
}

// Bytes spread over several mbufs can be gathered up to 2000, the room of one header mbuf, if the
// chain has that many. {8, 12} holds 20, so 21 fails; {2, 2020} holds enough, but 2001 does not
// fit. For 28 bytes of {5, 2030}, 23 move out of the cluster.
TEST_F(MbufTest, PullupMakesTheFrontContiguousOrFreesTheChain) {
  struct Case {
    std::initializer_list<int> lens;
    int len;
    bool ok;
  } cases[] = {
      {{20}, 20, true},        {{8, 12}, 20, true},         {{1, 1, 1, 17}, 20, true},
      {{8, 12}, 21, false},    {{5, 2030}, 28, true},       {{8, 2030}, 2040, false},
      {{2, 1990}, 1992, true}, {{2, 2020}, 2001, false},    {{2, 3}, 0, true},
  };
  for (const auto& c : cases) {
    mbuf* m = chain(c.lens);
    int total = Mbufs::m_length(m);
    uint32_t clfree = mb.stat.m_clfree;
    // A failed pullup has already freed the chain, so the old pointer is overwritten and not freed
    // again.
    m = mb.m_pullup(m, c.len);
    if (!c.ok) {
      EXPECT_EQ(m, nullptr) << c.len;
      continue;
    }
    ASSERT_NE(m, nullptr) << c.len;
    EXPECT_GE(m->m_len, c.len);
    EXPECT_TRUE(m->m_flags & M_PKTHDR);
    EXPECT_EQ(m->MH.MH_pkthdr.len, total);
    EXPECT_EQ(bytes(m), ramp(0, total));
    mb.m_freem(m);
    EXPECT_GE(mb.stat.m_clfree, clfree);
  }
  EXPECT_EQ(mb.stat.m_clfree, 2u) << "failed pullups freed their clusters";
}

TEST_F(MbufTest, PrependAdjAndCatKeepTheBytesAndTheHeaderLength) {
  mbuf* m = chain({30, 40});
  m->m_route = 9;
  // No room in front of a fresh header's data: a new first mbuf takes the header.
  m = mb.m_prepend(m, 8, M_DONTWAIT);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->m_len, 8);
  EXPECT_TRUE(m->m_flags & M_PKTHDR);
  EXPECT_FALSE(m->m_next->m_flags & M_PKTHDR);
  EXPECT_EQ(m->m_route, 9u);
  EXPECT_EQ(m->MH.MH_pkthdr.len, 78);
  std::memset(m->m_data, 0xAB, 8);
  // Room in front now: taken in place.
  mbuf* first = m;
  m = mb.m_prepend(m, 4, M_DONTWAIT);
  EXPECT_EQ(m, first);
  EXPECT_EQ(m->m_len, 12);
  EXPECT_EQ(m->MH.MH_pkthdr.len, 82);

  mb.m_adj(m, 12);  // drop the prepended bytes
  EXPECT_EQ(bytes(m), ramp(0, 70));
  mb.m_adj(m, -10);
  EXPECT_EQ(bytes(m), ramp(0, 60));
  EXPECT_EQ(m->MH.MH_pkthdr.len, 60);

  mbuf* tail = chain({5});
  mb.m_cat(m, tail);
  m->MH.MH_pkthdr.len += 5;
  auto want = ramp(0, 60);
  want.insert(want.end(), {0, 1, 2, 3, 4});
  EXPECT_EQ(bytes(m), want);

  // Asking for more than the 30 bytes present empties the chain; no length may go below 0.
  struct Trim {
    int req, left;
  } trims[] = {{1000, 0}, {-1000, 0}};
  for (const auto& t : trims) {
    mbuf* c = chain({10, 20});
    mb.m_adj(c, t.req);
    EXPECT_EQ(Mbufs::m_length(c), t.left);
    EXPECT_EQ(c->MH.MH_pkthdr.len, t.left);
    mb.m_freem(c);
  }
  mb.m_freem(m);
}

// A head of 30 leaves 1970 bytes of room in its header mbuf, so a tail of 1970 is copied in and
// one of 1971 is linked. Either way m_cat takes the tail over, and freeing m is enough.
TEST_F(MbufTest, CatCopiesATailThatFitsAndLinksOneThatDoesNot) {
  struct Case {
    int head, tail;
    bool tailInCluster, copied;
  } cases[] = {{30, 100, true, true}, {30, 1970, false, true}, {30, 1971, false, false}, {30, 2010, true, false}};
  for (const auto& c : cases) {
    mbuf* m = chain({c.head});
    mbuf* n = mb.m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
    if (!c.tailInCluster) {
      mb.m_free(n);
      n = mb.m_gethdr(M_DONTWAIT, MT_DATA);
    }
    for (int i = 0; i < c.tail; ++i) n->m_data[i] = static_cast<uint8_t>(c.head + i);
    n->m_len = c.tail;
    mb.m_cat(m, n);
    EXPECT_EQ(m->m_next == nullptr, c.copied) << c.tail;
    if (m->m_next) {
      EXPECT_FALSE(m->m_next->m_flags & M_PKTHDR) << "the tail's header is dropped";
    }
    // A copied tail gives its cluster back and a linked one keeps it, so the count is 1 just for
    // the 2010-byte tail.
    EXPECT_EQ(mb.stat.m_clfree, c.copied || !c.tailInCluster ? 2u : 1u) << c.tail;
    EXPECT_EQ(bytes(m), ramp(0, c.head + c.tail)) << c.tail;
    mb.m_freem(m);
  }
}

// The cases build on one chain, so their order counts: an overwrite inside leaves 10 bytes, 8 + 5
// runs over the end to 13, writing at 20 leaves bytes 13 to 19 as a gap, and the append of 3000
// needs further mbufs.
TEST_F(MbufTest, CopybackOverwritesGrowsAndFillsAGap) {
  mbuf* m = chain({10});
  uint8_t data[3000];
  std::iota(data, data + sizeof data, 0);
  struct Case {
    int off, len, total;
  } cases[] = {{2, 3, 10}, {8, 5, 13}, {20, 4, 24}, {24, 3000, 3024}};
  for (const auto& c : cases) {
    ASSERT_TRUE(mb.m_copyback(m, c.off, c.len, data));
    EXPECT_EQ(Mbufs::m_length(m), c.total);
    EXPECT_EQ(m->MH.MH_pkthdr.len, c.total);
    std::vector<uint8_t> got(static_cast<size_t>(c.len));
    ASSERT_TRUE(mb.m_copydata(m, c.off, c.len, got.data()));
    EXPECT_EQ(got, std::vector<uint8_t>(data, data + c.len));
  }
  uint8_t gap[7];
  ASSERT_TRUE(mb.m_copydata(m, 13, 7, gap));
  for (uint8_t b : gap) EXPECT_EQ(b, 0) << "the gap is zero-filled";
  EXPECT_FALSE(mb.m_copyback(m, -1, 2, data));
  mb.m_freem(m);
}

TEST_F(MbufTest, DevgetCopiesAPacketOfAnySize) {
  // 2000 is the last length that fits a header mbuf; 2048 fills a cluster and 2049 goes one past
  // it; 5000 needs several buffers.
  for (int len : {1, 1999, 2000, 2001, 2048, 2049, 5000}) {
    std::vector<uint8_t> pkt = ramp(3, len);
    mbuf* m = mb.m_devget(pkt.data(), len, nullptr);
    ASSERT_NE(m, nullptr) << len;
    EXPECT_TRUE(m->m_flags & M_PKTHDR);
    EXPECT_EQ(m->MH.MH_pkthdr.len, len);
    EXPECT_EQ(bytes(m), pkt) << len;
    mb.m_freem(m);
  }
  EXPECT_EQ(mb.m_devget(nullptr, 0, nullptr), nullptr);
  uint8_t b = 0;
  EXPECT_EQ(mb.m_devget(&b, -1, nullptr), nullptr);
  EXPECT_EQ(mb.stat.m_clfree, 2u);
}

TEST_F(MbufTest, SpaceAndAlignmentOfTheRoom) {
  mbuf* m = mb.m_get(M_DONTWAIT, MT_DATA);
  EXPECT_EQ(Mbufs::m_leadingspace(m), 0);
  EXPECT_EQ(Mbufs::m_trailingspace(m), static_cast<int>(MLEN));
  Mbufs::m_align(m, 20);
  m->m_len = 20;
  EXPECT_EQ(Mbufs::m_trailingspace(m), 0);
  EXPECT_EQ(Mbufs::m_leadingspace(m), static_cast<int>(MLEN) - 20);
  mbuf* h = mb.m_gethdr(M_DONTWAIT, MT_DATA);
  // At the very end, 21 bytes would start at 2000 - 21 = 1979, no multiple of 4. Starting at 1976
  // aligns them and leaves 24 bytes, hence the check for at least 21.
  Mbufs::m_align(h, 21);
  EXPECT_EQ(Mbufs::m_leadingspace(h) % 4, 0);
  EXPECT_GE(Mbufs::m_trailingspace(h), 21);
  mb.m_free(m);
  mb.m_free(h);
}

TEST(StackTest, StartsOnlyWithItsMbufsAndGivesEveryPageBackAtItsEnd) {
  struct Case {
    const char* what;
    int kmemLeft;
    bool started;
  } cases[] = {{"all memory", -1, true}, {"no page of clusters", 2, false}, {"no map", 0, false}};
  for (const auto& c : cases) {
    FakeHost h;
    {
      h.kmemLeft = c.kmemLeft;
      // Lives in the inner block so that its destructor has run when the regions are counted.
      Stack s(h);
      EXPECT_EQ(s.init(), c.started) << c.what;
      if (c.started) {
        h.kmemLeft = -1;
        std::vector<mbuf*> held;
        // Past the limit of 10 clusters these calls return null, and m_freem gets those entries
        // too.
        for (int i = 0; i < 40; ++i) held.push_back(s.mb.m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR));
        for (mbuf* m : held) s.mb.m_freem(m);
        EXPECT_GT(h.regionsHeld(), 3);
      }
    }
    // Covers a failed start as well: with two requests granted, the map and the mbufs were already
    // taken and must go back.
    EXPECT_EQ(h.regionsHeld(), 0) << c.what;
  }
}

}  // namespace
}  // namespace netstack::test
