// Kernel memory of a block's stack: the heap and region allocators with
// their waiting and counting, zones, and the cluster index table.
#include "stack_board.h"

#include <algorithm>

namespace bsdtest {
namespace {

// Calls the allocators from a process of the block, since a waiting allocation puts its caller to
// sleep. Failures are armed beforehand, in the port for the heap and in the memory server for
// regions, and each test then compares the failure counter with its value before the call. The
// cluster tests instead use up the mbuf limit or the index table and check what the next request
// gets. Elapsed time comes from the virtual clock, so waits can be compared exactly.
struct Memory : StackBoard {
  Memory() { EXPECT_TRUE(start()); }
  // Member initialisers run before the constructor body, so this process is spawned before start()
  // is called.
  Actor& caller = actor("proxy");
};

TEST_F(Memory, HeapAllocationsWaitOrNotAndCountEveryFailedTry) {
  struct Case {
    const char* name;
    int flags;
    uint32_t failures;
    bool gets;
    // A waiting call sleeps one second per failed try, so three failures give 3000; a call that
    // may not wait gives 0.
    ose::OSTIME waitedMs;
  } cases[] = {
      {"no-wait that fails: none, one counted", netstack::M_NOWAIT, 1, false, 0},
      {"waiting that fails three times: three counted, then memory", netstack::M_WAITOK, 3, true, 3000},
      {"no-wait plus asleep waits and retries like a waiting one", netstack::M_NOWAIT | netstack::M_ASLEEP, 2, true,
       2000},
      {"no-wait that succeeds", netstack::M_NOWAIT, 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's own tries use up all the armed failures, so none is left for the next case.
    port().failHeapTries = c.failures;
    uint32_t before = port().bsdHeapAllocFail;
    uint64_t t0 = k.now_us();
    void* got = nullptr;
    // finish lets the clock advance; with post it would stand still and a waiting call would stay
    // asleep.
    ASSERT_TRUE(finish(caller, [&] { got = bsd::bsdmalloc(300, 0, c.flags); }));
    EXPECT_EQ(got != nullptr, c.gets);
    EXPECT_EQ(port().bsdHeapAllocFail - before, c.failures);
    EXPECT_EQ((k.now_us() - t0) / 1000, c.waitedMs);
    if (got) {
      const auto* b = static_cast<const uint8_t*>(got);
      EXPECT_TRUE(std::all_of(b, b + 300, [](uint8_t x) { return x == 0; })) << "zero-filled";
      post(caller, [got] { bsd::bsdfree(got, 0); });
    }
  }
}

TEST_F(Memory, ZonesArePlainSizesTriedOnce) {
  void* item = nullptr;
  uint32_t zone = 0;
  post(caller, [&] {
    // The zone handle is just the item size, 212 here.
    zone = bsd::bsdzinit("socket", 212, 0);
    item = bsd::bsdzalloc(zone);
  });
  EXPECT_EQ(zone, 212u);
  ASSERT_NE(item, nullptr);
  post(caller, [&] { bsd::bsdzfree(zone, item); });
  // With only one failure armed a second try would succeed, so the null result shows that there
  // was none.
  port().failHeapTries = 1;
  uint32_t before = port().bsdHeapAllocFail;
  post(caller, [&] { item = bsd::bsdzalloc(zone); });
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(port().bsdHeapAllocFail - before, 1u);
}

TEST_F(Memory, RegionAllocationsWaitOrNotAndCountEveryFailedTry) {
  struct Case {
    const char* name;
    int flags;
    uint32_t refusals;  // by the memory server
    bool gets;
    ose::OSTIME waitedMs;
  } cases[] = {
      {"no-wait refused: none, one counted", netstack::M_NOWAIT, 1, false, 0},
      {"waiting refused twice: two counted, then memory", netstack::M_WAITOK, 2, true, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mms.fail(peers::mms::kAlloc, peers::mms::kNoMemory, c.refusals);
    uint32_t before = port().bsdRegionAllocFail;
    uint64_t t0 = k.now_us();
    void* got = nullptr;
    ASSERT_TRUE(finish(caller, [&] { got = bsd::bsdkmem_malloc(nullptr, 4096, c.flags); }));
    EXPECT_EQ(got != nullptr, c.gets);
    EXPECT_EQ(port().bsdRegionAllocFail - before, c.refusals);
    EXPECT_EQ((k.now_us() - t0) / 1000, c.waitedMs);
    if (got) post(caller, [got] { bsd::bsdkmem_free(nullptr, got, 4096); });
  }
  void* start = nullptr;
  void* end = nullptr;
  post(caller, [&] { bsd::bsdkmem_suballoc(nullptr, &start, &end, 8192); });
  ASSERT_NE(start, nullptr);
  // The end is one past the last byte, so the difference is the full size asked for.
  EXPECT_EQ(static_cast<uint8_t*>(end) - static_cast<uint8_t*>(start), 8192);
}

// At the limit a further page of clusters is a counted drop that leaves the
// table as it was.
TEST_F(Memory, TenClustersTakenAFurtherPageIsACountedDrop) {
  std::vector<netstack::mbuf*> held;
  uint32_t drops = 0;
  // A non-null start value that is never dereferenced: finding null afterwards proves that m_getcl
  // returned it.
  netstack::mbuf* extra = reinterpret_cast<netstack::mbuf*>(1);
  post(caller, [&] {
    netstack::Stack& st = stack();
    int s = st.splimp();
    for (int i = 0; i < 10; ++i) held.push_back(st.mb.m_getcl(netstack::M_DONTWAIT, netstack::MT_DATA, netstack::M_PKTHDR));
    drops = st.mb.stat.m_drops;
    extra = st.mb.m_getcl(netstack::M_DONTWAIT, netstack::MT_DATA, netstack::M_PKTHDR);
    st.splx(s);
  });
  for (netstack::mbuf* m : held) EXPECT_NE(m, nullptr);
  EXPECT_EQ(extra, nullptr);
  EXPECT_EQ(stack().mb.stat.m_drops, drops + 1);
  int used = 0;
  // Counts the table's entries in use: the refused request must not have claimed an eleventh.
  for (uint32_t i = 0; i < port().mclrangeSize; ++i) used += port().mclrange[i].inUse;
  EXPECT_EQ(used, 10);
  post(caller, [&] {
    for (netstack::mbuf* m : held) stack().mb.m_freem(m);
  });
}

// A cluster limit raised past the table's 20 entries: hand-outs and look-ups
// stay inside the table and stop the caller when it has nothing more.
TEST_F(Memory, ALimitPastTheTableNeverReadsPastIt) {
  port().host.setClusterLimit(30);
  std::vector<int> got;
  post(caller, [&] {
    // The end address is inclusive: i = 1 covers 0x100800 to 0x100FFF. The 18th hand-out gets
    // index 19, the last of the table.
    for (int i = 0; i < 18; ++i) got.push_back(port().host.clusterEntry(0x100000 + 2048 * i, 0x100000 + 2048 * i + 2047));
  });
  EXPECT_EQ(got.size(), 18u);
  EXPECT_EQ(got.back(), 19);
  // The stop kills the process that runs into it, so the full table and the unknown address each
  // get an actor of their own.
  Actor& taker = actor("taker");
  post(taker, [&] { got.push_back(port().host.clusterEntry(0x200000, 0x2007FF)); });
  EXPECT_FALSE(k.alive(taker.pid));
  EXPECT_TRUE(stopped(bsd::kStopClusterTableFull));
  // Still 18, because clusterEntry did not return and the push_back was never reached.
  EXPECT_EQ(got.size(), 18u);
  Actor& looker = actor("looker");
  int index = -1;
  post(looker, [&] { index = bsd::mtocl_c(reinterpret_cast<void*>(uintptr_t{0x300000})); });
  EXPECT_FALSE(k.alive(looker.pid));
  EXPECT_TRUE(stopped(bsd::kStopClusterUnknown));
  EXPECT_EQ(index, -1);
}

TEST_F(Memory, StringCopiesAreBoundedAndCountTheTerminatingZero) {
  struct Case {
    const char* from;
    uint32_t maxlen;
    int result;
    uint32_t copied;
  } cases[] = {{"abc", 10, 0, 4}, {"abc", 4, 0, 4}, {"abc", 3, 63, 3}, {"", 1, 0, 1}};
  for (const Case& c : cases) {
    char to[16];
    std::memset(to, 'x', sizeof to);
    uint32_t copied = 99;
    EXPECT_EQ(bsd::copystr(c.from, to, c.maxlen, &copied), c.result) << c.from << " in " << c.maxlen;
    EXPECT_EQ(copied, c.copied) << c.from << " in " << c.maxlen;
    // For "abc" in 3 the result is 63 with three bytes copied and to[3] still 'x', so a string cut
    // short is left without a terminating zero.
    EXPECT_EQ(to[c.maxlen], 'x') << "nothing past maxlen";
  }
}

}  // namespace
}  // namespace bsdtest
