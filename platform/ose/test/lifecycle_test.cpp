// Around a process's life: attaches to blocks, hunts answered by a new
// process, the ids of the dead, and malformed selections.
#include <malloc.h>

#include "fixture.h"

#if defined(SCP_SANITIZE) || defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();  // the sanitizer's allocator
#endif

using namespace ose;
using namespace ose::test;

namespace {

using Lifecycle = Fixture;

// Bytes now allocated, from whichever allocator the build uses: a sanitizer replaces malloc, so
// glibc's own figures would miss what the test allocates.
size_t heap_in_use() {
#if defined(SCP_SANITIZE) || defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

TEST_F(Lifecycle, AttachToABlockFiresWhenTheBlockIsKilled) {
  PROCESS blk = create_block("watched");
  k.spawn("member", [] { receive(kAny); }, 16, blk);
  SIGNAL* a = alloc(8, 0x1B0);
  attach(&a, blk);
  // A second attach, made without a buffer and detached at once, must leave the first one in
  // force. The kill below then yields one signal, the 0x1B0 buffer with the block as its sender,
  // and nothing after it.
  OSATTREF dropped = attach(nullptr, blk);
  detach(&dropped);
  k.run();
  EXPECT_EQ(receive_w_tmo(0, kAny), nullptr);  // the block lives
  kill_proc(blk);
  SIGNAL* r = receive_w_tmo(0, kAny);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(sig_no(r), 0x1B0u);
  EXPECT_EQ(sender(&r), blk);
  free_buf(&r);
  EXPECT_EQ(receive_w_tmo(0, kAny), nullptr);
}

TEST_F(Lifecycle, AHigherPriorityHunterRunsBeforeTheCreatorGoesOn) {
  k.spawn("hunter", [this] {
    SIGNAL* h = alloc(8, 0x1B1);
    hunt("wanted", 0, nullptr, &h);
    SIGNAL* r = receive(kAny);
    log.push_back("hunter found it");
    free_buf(&r);
  }, 5);
  k.spawn("creator", [this] {
    // The new process is never started, yet creating it answers the hunt. The hunter's priority 5
    // beats the creator's 20, so it logs before this call returns.
    create_process(OS_PRI_PROC, "wanted", [] { receive(kAny); }, 4096, 20, 0, 0, nullptr, 0, 0);
    log.push_back("creator goes on");
  }, 20);
  k.run();
  EXPECT_EQ(log, (std::vector<std::string>{"hunter found it", "creator goes on"}));
}

TEST_F(Lifecycle, TheDeadAreKnownWithoutAGrowingRecord) {
  PROCESS first = k.spawn("first", [] { receive(kAny); });
  kill_proc(first);
  PROCESS blk = create_block("gone");
  kill_proc(blk);
  EXPECT_EQ(get_ptype(first), OS_ZOOMBIE);
  EXPECT_EQ(get_ptype(blk), OS_ZOOMBIE);
  EXPECT_EQ(get_ptype(OS_MAIN_PID + 1), OS_ILLEGAL);  // skipped at boot
  EXPECT_EQ(get_ptype(blk + 1000), OS_ILLEGAL);       // not handed out yet
  EXPECT_EQ(get_ptype(OS_MAIN_PID), OS_PRI_PROC);
  auto cycle = [&](int n) {
    for (int i = 0; i < n; ++i) kill_proc(k.spawn("short", [] { receive(kAny); }));
  };
  cycle(1000);  // pools and caches settle
  size_t before = heap_in_use();
  cycle(20000);
  // 64 KiB over 20,000 dead processes is about 3.3 bytes for each, so even a kept 4-byte id
  // (80,000 bytes) would fail here.
  EXPECT_LT(heap_in_use(), before + 64 * 1024);
  EXPECT_EQ(get_ptype(first), OS_ZOOMBIE);
}

TEST_F(Lifecycle, ASelectionCountOfIntMinIsRefused) {
  // As a signed int this count is INT_MIN, whose negation does not fit in an int. Neither the
  // listed number 5 nor the unlisted 6 may match.
  const SIGSELECT bad[] = {0x80000000u, 5};
  EXPECT_FALSE(sel_match(bad, 5));
  EXPECT_FALSE(sel_match(bad, 6));
  SIGNAL* s = alloc(8, 6);
  send(&s, current_process());
  try {
    receive_w_tmo(0, bad);
    ADD_FAILURE() << "not refused";
  } catch (const KernelError& e) {
    EXPECT_NE(std::string(e.what()).find("0x80000050"), std::string::npos) << e.what();
  }
  // The refused receive takes nothing: signal 6 is still queued.
  EXPECT_EQ(k.queue(current_process()), std::vector<SIGSELECT>{6});
}

}  // namespace
