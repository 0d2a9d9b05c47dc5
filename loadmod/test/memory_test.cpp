/*
 * Drives the module's memory code on a simulated kernel: heap blocks, memory-server regions, the
 * helpers that talk to the server, per-process clients and pool dumps. The Unit tests call that
 * code straight from the driver process with a module state of their own, while the Memory tests
 * boot the test module and hand closures to its processes as signals. Peers stand in for the
 * server, the application manager and the debug log, and are told to refuse, delay or die where a
 * test needs it. Time moves when the driver waits or runs the kernel, so the order of kills, waits
 * and checks is part of each test. Block headers are read back at raw offsets, so a change of the
 * block layout must be followed in the small helpers at the top.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "loadmod/dize.h"
#include "loadmod/hooks.h"
#include "loadmod/memory.h"
#include "memtest/module.h"
#include "ose/kernel.h"
#include "ose/wire.h"
#include "peers/app_manager.h"
#include "peers/debug_ring.h"
#include "peers/memory_server.h"
#include "peers/reserve_pool.h"
#include "utils/sysmem.h"

using namespace ose;
using wire::get32;

namespace {

// A test hands code to a process of the module and waits until it has run there.
constexpr SIGSELECT kJob = 0x7A00, kJobDone = 0x7A01;
using Job = std::function<void()>;

// Runs one job per signal and sends the same buffer back under another number as the receipt. The
// signal carries just the address of the job, so the sender has to keep the closure alive until
// the receipt arrives.
void job_loop() {
  static const SIGSELECT sel[] = {1, kJob};
  for (;;) {
    SIGNAL* s = receive(sel);
    (*static_cast<const Job*>(wire::getptr(s, 4)))();
    set_sig_no(s, kJobDone);
    send(&s, sender(&s));
  }
}
int job_main(int, char**) {
  job_loop();
  return 0;
}

uint8_t* bytes_of(void* p) { return static_cast<uint8_t*>(p); }
// The owner's address sits in the four bytes just before the user's memory. Pool blocks keep it at
// the same place, so this helper works for heap and pool blocks alike.
MemoryClient* owner_of(void* p) { return static_cast<MemoryClient*>(wire::getptr(bytes_of(p) - 4, 0)); }
// The size word lies 16 bytes before the user's memory. Its low 24 bits are the size of the whole
// block, header included, and its top byte is a tag that tells free blocks from live ones.
u32 block_size(void* p) { return get32(bytes_of(p) - 16, 0) & 0xFFFFFF; }
// The heap hangs on the block's environment and the client on the process's own, which is why
// processes of one block share a heap but not a client.
DizeHeap* heap_of(PROCESS pid) { return reinterpret_cast<DizeHeap*>(get_envp(get_bid(pid), "H")); }
MemoryClient* client_of(PROCESS pid) { return reinterpret_cast<MemoryClient*>(get_envp(pid, "A")); }

// Lists the block sizes in list order, not in address order. Each list is a ring closed by its
// head, so an empty list is a head that points at itself. The links start 4 bytes into a block,
// hence the step back of 4 to reach the size word.
std::vector<u32> free_sizes(DizeHeap* heap) {
  dblq* heads = nullptr;
  u32 lists = 0;
  dize_get_heap_info(heap, &heads, nullptr, nullptr, &lists);
  std::vector<u32> sizes;
  for (dblq* head = heads; head != heads + lists; ++head)
    for (dblq* e = dblnext(head); e != head; e = dblnext(e)) sizes.push_back(get32(e->w - 4, 0) & 0xFFFFFF);
  return sizes;
}

// Points at the local string of the running printed() call, so collect may be called during such a
// call and not after it.
std::string* g_out;
// Has the shape of printf because the dump functions take their output function as an argument.
// One call can add at most 1023 characters, though the returned count is that of the uncut text.
int collect(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  g_out->append(buf);
  return n;
}
std::string printed(const std::function<void()>& dump) {
  std::string out;
  g_out = &out;
  dump();
  return out;
}
std::string format(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

}  // namespace

// A const at namespace scope has internal linkage in C++; extern, and a place outside the unnamed
// namespace, make the definition visible to the module. Both classes run job_main, so their
// instances take jobs. The %r in the last field becomes the realm: realm 1 gives "worker.1", the
// name that the tests hunt for after a restart.
extern const PocDef __worker_main__pocdef__ = {
    "worker", "1.0", OS_PRI_PROC, job_main, 4096, 20, 0, 0, __lmpoc_buffer_sizes, 0x8000, 0, "worker.%r"};
extern const PocDef __irq_main__pocdef__ = {
    "irq", "1.0", OS_INT_PROC, job_main, 4096, 20, 0, 4096, __lmpoc_buffer_sizes, 0x8000, 0, "irq.%r"};

namespace {

// The kernel is declared first because the peers are built on it: members are constructed in this
// order and destroyed in the reverse one, so the kernel outlives both peers.
struct Board : ::testing::Test {
  Kernel k{KernelConfig{.echo_errors = false}};
  peers::MemoryServer mms{k};
  peers::DebugRing ring{k};

  const peers::MemoryServer::Region* region(const std::string& name) {
    // One copy is shared by all calls, so a returned pointer shows whatever region was found last.
    // Use the result before asking for another name, and ask again after the kernel has run.
    static peers::MemoryServer::Region found;
    for (const auto& r : mms.regions())
      if (r.name == name) return &(found = r);
    return nullptr;
  }
};

// Memory code run by the driver with a module state of its own.
struct Unit : Board {
  ModuleContext ctx;
  // The module state has to be in place before any region or heap is made, since the limit and the
  // account of regions live in it. The destructor takes it out again before ctx goes away.
  Unit() { set_module_data(&ctx); }
  ~Unit() override { set_module_data(nullptr); }
};

// The test module booted, its management process named.
struct Memory : Board {
  peers::AppManager am{k};
  PROCESS ka = 0, mgmt = 0;

  void SetUp() override {
    const LoadModuleImage& img = memtest_image();
    ka = k.load_module(img.block, img.size, img.main);
    k.run();
    mgmt = am.start_mgmt(ka, "memMgmt");
    ASSERT_NE(mgmt, 0u);
  }
  ModuleContext* ctx() { return static_cast<ModuleContext*>(k.module_data("Memtest")); }

  // Gives the new instance's pid, or 0 when no reply came or the reply carries a status other than
  // 0. Which reply to wait for depends on whether the class is to be restarted. The kernel runs
  // before the return, so that the instance is waiting for jobs by then.
  PROCESS start(const char* cls, u8 realm, bool restart = true) {
    am.start(mgmt, peers::StartRequest{cls, restart, 0, 0, realm});
    auto r = am.wait_for(restart ? peers::am::kStartRestartReply : peers::am::kStartReply);
    k.run();
    return r && r->u32(peers::am::kStatus) == 0 ? r->u32(peers::am::kPid) : 0;
  }
  // False when the process did not come back from the job (it died or stopped).
  bool run_in(PROCESS pid, const Job& job) {
    SIGNAL* s = alloc(8, kJob);
    wire::putptr(s, 4, &job);
    send(&s, pid);
    static const SIGSELECT sel[] = {1, kJobDone};
    // The long wait covers jobs that block on purpose, such as one waiting for a server that
    // answers after 10 s. A process that died or stopped never sends the receipt, and the time-out
    // is then the result.
    SIGNAL* r = receive_w_tmo(60000, sel);
    if (!r) return false;
    free_buf(&r);
    // Lets the other processes finish what the job set off, so that the caller sees settled
    // counts.
    k.run();
    return true;
  }
  // Creates a second process in the block of the instance. The creation itself runs as a job
  // there, so that current_process() names the instance. The new process uses the instance's heap
  // through a client of its own, and can be killed without taking the heap along.
  PROCESS proxy_in(PROCESS instance) {
    PROCESS p = 0;
    run_in(instance, [&] {
      p = create_process(OS_PRI_PROC, "proxy", job_loop, 4096, 20, 0, get_bid(current_process()), nullptr, 0, 0);
      ose::start(p);
    });
    return p;
  }
  // The result points into the list of pending events, so it holds until that list changes. The id
  // is the word at offset 12 of an event.
  const SavedEvent* event(u32 id) {
    for (const SavedEvent& e : ctx()->events.pending_events)
      if (get32(e.bytes.data(), 12) == id) return &e;
    return nullptr;
  }
};

// ---- the heap's arithmetic ---------------------------------------------------------------

TEST_F(Unit, BlocksSplitFitAndMerge) {
  // A request of 1 byte becomes a page of 4096. The heap can use 4064 of it: 16 bytes before the
  // first block and 16 at the end are its own.
  auto* space = new MMSRegion("arith", 1, true);
  ASSERT_NE(space->address, nullptr);
  EXPECT_EQ(space->size, 4096u);
  EXPECT_EQ(ctx.mem.total_allocated_, 4096u);
  auto* heap = new DizeHeap;
  heap->add_region(space);
  EXPECT_EQ(heap->total, 4064u);
  MemoryClient c(heap);
  heap->register_client();

  struct Size {
    u32 request, block;
  };
  // A block is the request plus 24 bytes, rounded up to a multiple of 16: 8 + 24 = 32 fits
  // exactly, 9 + 24 = 33 goes up to 48, and 100 + 24 = 124 goes up to 128. Both sides of each step
  // are tried. Each block is freed before the next, so the allocated figure is that of one block.
  for (Size s : {Size{0, 32}, {1, 32}, {8, 32}, {9, 48}, {24, 48}, {25, 64}, {100, 128}}) {
    void* p = c.allocate(s.request);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(block_size(p), s.block) << s.request;
    EXPECT_EQ(heap->allocated, s.block);
    EXPECT_EQ(owner_of(p), &c);
    c.free(p);
  }
  EXPECT_EQ(free_sizes(heap), std::vector<u32>{4064});

  // The high part goes; the remainder stays where it was.
  void* a = c.allocate(100);
  // The block of 128 is cut from the top of the 4064, which leaves 3936 below it. The user's
  // memory thus starts after the region's 16 bytes, the remainder and the block's own header of
  // 16.
  EXPECT_EQ(bytes_of(a) - bytes_of(space->address), 16 + 3936 + 16);
  EXPECT_EQ(free_sizes(heap), std::vector<u32>{3936});
  // An exact fit, and a fit that would leave 32 bytes, take the whole block.
  void* b = c.allocate(3900);
  EXPECT_EQ(block_size(b), 3936u);
  EXPECT_TRUE(free_sizes(heap).empty());
  EXPECT_EQ(c.allocate(1), nullptr) << "no growth without a management process";
  EXPECT_EQ(ring.text(), "DIZIVI 10001: Cannot extend DIZE heap during load module startup.\n");
  c.free(a);
  c.free(b);
  EXPECT_EQ(free_sizes(heap), std::vector<u32>{4064});
  // The request is 4008 and needs a block of 4032. That would leave 32 bytes of the 4064, so the
  // block keeps them and its size reads 4064 instead.
  void* whole = c.allocate(4064 - 32 - 24);
  EXPECT_EQ(block_size(whole), 4064u);
  c.free(whole);

  // Freeing between two free blocks leaves one block of all three.
  void* x = c.allocate(100);
  void* y = c.allocate(200);
  void* z = c.allocate(300);
  c.free(x);
  c.free(z);
  // x was cut from the top, y below it and z below that. Freeing z joins it to the rest of the
  // region, so there are two free blocks: x, and z with the remainder. Only y still parts them.
  EXPECT_EQ(free_sizes(heap).size(), 2u);
  c.free(y);
  EXPECT_EQ(free_sizes(heap), std::vector<u32>{4064});
  EXPECT_EQ(heap->allocated, 0u);
  EXPECT_EQ(c.bytes, 0u);

  // The last client takes the heap, and the heap its region.
  heap->deregister_client(&c);
  EXPECT_EQ(region("arith"), nullptr);
  EXPECT_EQ(ctx.mem.total_allocated_, 0u);
}

TEST_F(Unit, FreeBlocksAreFoundByTheirSizeAndFitBest) {
  auto* space = new MMSRegion("fit", 65536, true);
  auto* heap = new DizeHeap;
  heap->add_region(space);
  MemoryClient c(heap);
  heap->register_client();
  // Three holes in one list of mixed sizes, kept apart by live blocks.
  std::vector<void*> p;
  // The holes will be blocks of 3024, 2128 and 4032 bytes. The requests of 100 between them stay
  // live, since holes that touched would merge into one.
  for (u32 n : {3000u, 100u, 2100u, 100u, 4000u, 100u}) p.push_back(c.allocate(n));
  for (int i : {0, 2, 4}) c.free(p[i]);
  void* fit = c.allocate(2100);
  EXPECT_EQ(fit, p[2]) << "the best fit, not the newest hole nor the rest of the region";
  // A hole of exactly the size asked for is taken whole, before any larger one.
  void* small = c.allocate(40);
  // This block is cut just below the small one and keeps it from merging with the remainder when
  // it is freed. The small block thus becomes a hole of exactly 64 bytes, and the next request of
  // 40 has to return the same address.
  void* gap = c.allocate(100);
  c.free(small);
  EXPECT_EQ(c.allocate(40), small);
  for (void* q : {fit, gap, small, p[1], p[3], p[5]}) c.free(q);
  EXPECT_EQ(free_sizes(heap), std::vector<u32>{65536 - 32});
  heap->deregister_client(&c);
}

TEST_F(Unit, RandomUseKeepsEveryFreeBlockOnTheListOfItsSize) {
  auto* space = new MMSRegion("random", 1 << 20, true);
  auto* heap = new DizeHeap;
  heap->add_region(space);
  MemoryClient c(heap);
  heap->register_client();
  std::vector<void*> live;
  // A seeded generator of its own makes every run take the same steps, so a failure can be
  // repeated. The low 8 bits are dropped because they repeat with a short period in this kind of
  // generator, and the tests below take remainders by small numbers.
  u32 x = 7;
  auto next = [&] { return x = x * 1103515245 + 12345, x >> 8; };
  auto check = [&] {
    // Every block of the region in order: free ones coalesced, each on the list of its size.
    std::vector<u32> free_in_region;
    u32 used = 0;
    bool last_free = false;
    // Walks the blocks by their own sizes, from the first one 16 bytes into the region to the
    // closing word whose size is 0. This finds every block without the free lists, which makes it
    // an independent check on them.
    for (uint8_t* b = bytes_of(space->address) + 16;;) {
      u32 word = get32(b, 0), n = word & 0xFFFFFF;
      if (n == 0) break;
      bool is_free = word >> 24 == 0xFE;
      ASSERT_TRUE(is_free || word >> 24 == 0xB2);
      // Two free blocks in a row would mean that a free failed to merge them. Such a pair would
      // still add up correctly in size, so it has to be looked for here.
      EXPECT_FALSE(is_free && last_free) << "neighbours merge";
      if (is_free) {
        // The last four bytes of a free block point back to its start. A block freed just above it
        // can find the start of its lower neighbour that way.
        EXPECT_EQ(wire::getptr(b + n - 4, 0), b) << "a free block's trailer";
        free_in_region.push_back(n);
      } else {
        used += n;
      }
      last_free = is_free;
      b += n;
    }
    EXPECT_EQ(used, heap->allocated);
    dblq* heads = nullptr;
    u32 lists = 0;
    dize_get_heap_info(heap, &heads, nullptr, nullptr, &lists);
    std::vector<u32> listed;
    for (u32 i = 0; i < lists; ++i)
      for (dblq* e = dblnext(&heads[i]); e != &heads[i]; e = dblnext(e)) {
        u32 n = get32(e->w - 4, 0) & 0xFFFFFF;
        EXPECT_EQ(DizeHeap::bin_of(n), i);
        listed.push_back(n);
      }
    std::sort(free_in_region.begin(), free_in_region.end());
    std::sort(listed.begin(), listed.end());
    // Compared after sorting, since the region gives address order and the lists give bin order.
    // Equality means that no free block is lost, listed twice or listed after it was taken.
    EXPECT_EQ(listed, free_in_region);
  };
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 500; ++i) {
      if (!live.empty() && next() % 3 == 0) {
        size_t at = next() % live.size();
        c.free(live[at]);
        // The last pointer fills the gap, which keeps the removal cheap; the order of live
        // pointers does not matter here.
        live[at] = live.back();
        live.pop_back();
      } else {
        u32 r = next();
        // About one request in eight may reach 8999 bytes and the others stay below 300, so that
        // small and large blocks end up side by side. A null result is no failure: the heap cannot
        // grow in this fixture, so a full region simply refuses.
        if (void* q = c.allocate(r % 8 ? r % 300 : r % 9000)) live.push_back(q);
      }
    }
    check();
    // An ASSERT inside the lambda leaves just the lambda. Without this line the rounds would go on
    // using a heap whose blocks are already known to be broken.
    if (HasFailure()) return;
  }
  for (void* q : live) c.free(q);
  EXPECT_EQ(free_sizes(heap), std::vector<u32>{(1 << 20) - 32});
  heap->deregister_client(&c);
}

// ---- regions -------------------------------------------------------------------------------

TEST_F(Unit, RegionsStayWithinTheModuleLimit) {
  auto* page = new MMSRegion("page", 1, true);
  // The sum meets the limit exactly: 4096 + (0x4000000 - 8192) + 4096 = 0x4000000. The first
  // region asks for 1 byte and counts as a whole page, so the account has to use rounded sizes for
  // this to come out.
  auto* big = new MMSRegion("big", 0x4000000 - 8192, true);
  auto* last = new MMSRegion("last", 4096, true);
  ASSERT_NE(last->address, nullptr) << "exactly 64 MB is allowed";
  EXPECT_EQ(ctx.mem.total_allocated_, 0x4000000u);
  auto* over = new MMSRegion("over", 1, true);
  EXPECT_EQ(over->address, nullptr);
  EXPECT_EQ(region("over"), nullptr) << "the server is not asked";
  // The object exists although its region was refused, and still has to be freed to give its slot
  // back. Freeing it must leave the total alone, because nothing was added for it; the checks that
  // follow depend on that.
  MMSRegion::free(over);
  MMSRegion::free(page);
  auto* again = new MMSRegion("again", 4096, true);
  EXPECT_NE(again->address, nullptr);
  for (MMSRegion* r : {big, last, again}) MMSRegion::free(r);
  EXPECT_EQ(ctx.mem.total_allocated_, 0u);
  // The page that holds the MMSRegion objects themselves stays with the server. It is not part of
  // total_allocated_, which is 0 at this point.
  EXPECT_EQ(mms.in_use(""), 4096u) << "only the instance page is left";
}

TEST_F(Unit, InstancesComeFromPagesOf256) {
  MMSRegion::pre_init();
  ASSERT_NE(region("DIZE:MMSRegion-1"), nullptr);
  std::vector<MMSRegion*> all;
  // Objects of 16 bytes fill a page of 4096 after 256 of them, so this loop ends with the first
  // page full. The next one has to open the second page and take its first slot, which is the
  // address of that page.
  for (int i = 0; i < 256; ++i) all.push_back(new MMSRegion("r", 1, true));
  EXPECT_EQ(region("DIZE:MMSRegion-2"), nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(all[1]) - reinterpret_cast<uintptr_t>(all[0]), 16u) << "lowest slot first";
  all.push_back(new MMSRegion("r", 1, true));
  ASSERT_NE(region("DIZE:MMSRegion-2"), nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(all.back()), region("DIZE:MMSRegion-2")->address);
  for (MMSRegion* r : all) MMSRegion::free(r);
}

TEST_F(Unit, DeferredRegionsGoWhenTheirPoolHasGone) {
  ctx.dize_pid = OS_DRIVER_PID;  // the 0x1820 time-out comes here
  const u32 sizes[] = {1, 64};
  MMSRegion* regions[3];
  SIGNAL* held[3];
  for (int i = 0; i < 3; ++i) {
    PROCESS bid = create_block("pooled");
    regions[i] = new MMSRegion("pooled", 4096, true);
    regions[i]->pool_id = create_pool(bid, 0, 4096, sizes, nullptr);
    // The buffer comes from the pool of the block and is then owned by the driver. A pool with a
    // buffer in foreign hands outlives its block, and a region under such a pool may not go back
    // to the server yet.
    k.spawn("holder", [] {
      SIGNAL* s = alloc(16, 0x4242);
      send(&s, OS_DRIVER_PID);
    }, 16, bid);
    k.run();
    static const SIGSELECT sel[] = {1, 0x4242};
    held[i] = receive_w_tmo(0, sel);
    ASSERT_NE(held[i], nullptr);
    kill_proc(bid);  // the pool lives on while its buffer does
  }
  for (MMSRegion* r : regions) MMSRegion::free(r);
  EXPECT_EQ(ctx.mem.pending, regions[0]);
  EXPECT_NE(ctx.mem.cancelInfo, 0u);
  // The three regions and the page of region objects. None went back, as each pool still has one
  // buffer out.
  EXPECT_EQ(mms.regions().size(), 4u);
  // Only the pool in the middle becomes free to go, so the tick has to unlink an entry from the
  // middle of the waiting list.
  free_buf(&held[1]);
  static const SIGSELECT tick[] = {1, 0x1820};
  // The first round removes the middle region. The second finds nothing to do and shows that the
  // time-out is renewed all the same, as two regions still wait.
  for (int round = 0; round < 2; ++round) {
    SIGNAL* t = receive_w_tmo(1500, tick);
    ASSERT_NE(t, nullptr);
    free_buf(&t);
    MMSRegion::tick();
    EXPECT_EQ(ctx.mem.pending, regions[0]);
    EXPECT_EQ(regions[0]->link, regions[2]) << "the others keep their order";
    EXPECT_NE(ctx.mem.cancelInfo, 0u) << "renewed while regions wait";
    EXPECT_EQ(mms.regions().size(), 3u);
  }
  free_buf(&held[0]);
  free_buf(&held[2]);
  SIGNAL* t = receive_w_tmo(1500, tick);
  ASSERT_NE(t, nullptr);
  free_buf(&t);
  MMSRegion::tick();
  EXPECT_EQ(ctx.mem.pending, nullptr);
  EXPECT_EQ(ctx.mem.cancelInfo, 0u);
  EXPECT_EQ(ctx.mem.total_allocated_, 0u);
}

TEST_F(Unit, ARegionDeferredElsewhereIsCheckedASecondLater) {
  PROCESS bid = create_block("pooled");
  auto* r = new MMSRegion("pooled", 4096, true);
  const u32 sizes[] = {1, 64};
  r->pool_id = create_pool(bid, 0, 4096, sizes, nullptr);
  kill_proc(bid);
  ASSERT_FALSE(r->pool_valid());
  // A stand-in for the management process.
  ctx.dize_pid = k.spawn("mgmt", [] {
    static const SIGSELECT sel[] = {1, 0x1820};
    for (;;) {
      SIGNAL* s = receive(sel);
      hooks::memory_signal(&s);
      if (s) free_buf(&s);
    }
  });
  k.run();
  // The pool has already gone, yet the region is not given back here: the driver is not the
  // process in dize_pid, so the region is queued for that one, whose first look comes 1000 ms
  // later. The waits of 999 and 2 ms close in on that moment from both sides.
  MMSRegion::free(r);
  k.run();
  EXPECT_NE(region("pooled"), nullptr) << "not at once";
  k.run_for(999);
  EXPECT_NE(region("pooled"), nullptr);
  k.run_for(2);
  EXPECT_EQ(region("pooled"), nullptr);
  EXPECT_EQ(ctx.mem.pending, nullptr);
}

// ---- the memory-server helpers -------------------------------------------------------------------

TEST_F(Board, AllocateMmsMemoryMeetsEveryAnswer) {
  struct Case {
    const char* what;
    std::function<void()> server;
    u32 flags;
    bool granted;
    bool zeroed;
    uint64_t wait_ms;
    const char* said;
  };
  // The case without an answer has to stay last. Its grant arrives after the caller gave up, and
  // the call after the loop is the one that must hand it back.
  const Case cases[] = {
      {"granted, with what the memory held before", [] {}, 0, true, false, 0, ""},
      {"zero-filled on request, though it has no owner", [] {}, 1, true, true, 0, ""},
      {"refused", [&] { mms.fail(peers::mms::kAlloc, peers::mms::kNoMemory); }, 0, false, false, 0,
       "allocateMmsMemory: 0x10001 couldn't allocate 10000 bytes.  MMS Error (0x41): The memory needed for the "
       "requested operation was not available.\n"},
      {"a reply with another access", [&] { mms.reply_access(3); }, 0, false, false, 0,
       "allocateMmsMemory: 0x10001 couldn't allocate 10000 bytes.  MMS Error (0x0): \n"},
      {"no answer in time", [&] { mms.hold(peers::mms::kAlloc, 3000); }, 0, false, false, 2000,
       "allocateMmsMemory: timeout while waiting for MMS.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.server();
    ring.clear();
    uint64_t before = get_milliseconds();
    u32 a = allocateMmsMemory(10000, 0, "helper", 0, c.flags);
    // Cleared before anything is asserted, so that the altered access does not reach the next
    // case.
    mms.reply_access(std::nullopt);
    // The times are compared exactly, as the kernel's clock moves only by waiting: a call answered
    // at once takes 0 ms, and an unanswered one gives up after 2000 ms, before the held reply is
    // due at 3000.
    EXPECT_EQ(get_milliseconds() - before, c.wait_ms);
    EXPECT_EQ(ring.text(), c.said);
    ASSERT_EQ(a != 0, c.granted);
    if (!a) continue;
    auto* p = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(a));
    // One byte other than 0 is enough to show that the memory came as it was. The zeroed case
    // needs all 10000 bytes to be 0.
    EXPECT_EQ(std::count(p, p + 10000, 0) == 10000, c.zeroed);
    freeMmsMemory(a, 0);
  }
  // No name and no owner make the region's name "unnamed region@0". The call also asks for another
  // kind of caching, which the server's record shows below.
  EXPECT_NE(allocateMmsMemory(100, 0, nullptr, 0, 4), 0u);
  k.run();
  ASSERT_EQ(mms.regions().size(), 1u) << "the late grant was given back";
  EXPECT_EQ(mms.regions().back().name, "unnamed region@0");
  EXPECT_EQ(mms.regions().back().cache, 2u);
  EXPECT_STREQ(strmmserror(0x41), "The memory needed for the requested operation was not available.");
  EXPECT_STREQ(strmmserror(0x17), "");
}

TEST_F(Board, EveryAnswerMeetsItsOwnRequest) {
  // The server answers the first request after its caller stopped waiting.
  mms.hold(peers::mms::kAlloc, 3000);
  EXPECT_EQ(allocateMmsMemory(4096, 0, "late", 0, 0), 0u);
  u32 next = allocateMmsMemory(65536, 0, "next", 0, 0);
  ASSERT_NE(next, 0u);
  k.run();
  ASSERT_EQ(mms.regions().size(), 1u) << "the late grant went back";
  EXPECT_EQ(mms.regions()[0].address, next);
  EXPECT_EQ(mms.regions()[0].size, 65536u);
  // The answer to giving it back is passed over as well.
  freeMmsMemory(next, 0);
  EXPECT_TRUE(mms.regions().empty());
  EXPECT_EQ(ring.text(), "allocateMmsMemory: timeout while waiting for MMS.\n");
  auto queued = k.queue(current_process());
  // Late and repeated answers must not pile up in the caller's queue, so neither kind of reply may
  // be left once the calls are done.
  EXPECT_EQ(std::count(queued.begin(), queued.end(), peers::mms::kAllocReply), 0);
  EXPECT_EQ(std::count(queued.begin(), queued.end(), peers::mms::kFreeReply), 0);
  // An answer that no request is owed is not taken for a grant.
  SIGNAL* forged = alloc(16, peers::mms::kAllocReply);
  wire::put32(forged, 8, 0x1000);
  // Sent in the server's name, so the sender alone does not give it away. The call that follows
  // must return an address of its own and not the 0x1000 of this signal.
  send_w_s(&forged, mms.pid(), current_process());
  u32 third = allocateMmsMemory(4096, 0, "third", 0, 0);
  ASSERT_NE(third, 0u);
  EXPECT_NE(third, 0x1000u);
  freeMmsMemory(third, 0);
  // Once more, with the answer to giving the late grant back held until the
  // next free has asked: that free takes its own answer, not the held one.
  mms.hold(peers::mms::kAlloc, 3000);
  EXPECT_EQ(allocateMmsMemory(4096, 0, "late again", 0, 0), 0u);
  mms.hold(peers::mms::kFree, 100);
  u32 again = allocateMmsMemory(4096, 0, "again", 0, 0);
  ASSERT_NE(again, 0u);
  freeMmsMemory(again, 0);
  k.run_for(500);
  EXPECT_TRUE(mms.regions().empty());
  queued = k.queue(current_process());
  EXPECT_EQ(std::count(queued.begin(), queued.end(), peers::mms::kFreeReply), 0);
}

// Grants that no request is owed, each naming a region that is not to be taken away.
void forge_grants(PROCESS to, const std::vector<PROCESS>& senders, const std::vector<u32>& held) {
  for (PROCESS from : senders) {
    for (u32 address : held) {
      SIGNAL* forged = alloc(16, peers::mms::kAllocReply);
      wire::put32(forged, 4, 0);
      wire::put32(forged, 8, address);
      wire::put32(forged, 12, 15);
      send_w_s(&forged, from, to);
    }
  }
}

TEST_F(Unit, AForgedGrantNeverTakesARegionOfALiveOwner) {
  PROCESS owner = create_block("owner");
  u32 owned = allocateMmsMemory(4096, 0, "owned", owner, 0);
  auto* own = new MMSRegion("own", 4096, true);
  ASSERT_NE(owned, 0u);
  ASSERT_NE(own->address, nullptr);
  // Without module state the next region is on no account of the module. That gives the test a
  // region which the module cannot recognise as its own.
  set_module_data(nullptr);
  u32 outside = allocateMmsMemory(4096, 0, "outside", 0, 0);
  set_module_data(&ctx);
  mms.hold(peers::mms::kAlloc, 3000);
  // The call gives up while the server still owes it an answer. Forged grants matter in that
  // state, since the module is then expecting a late grant that it must give back.
  EXPECT_EQ(allocateMmsMemory(4096, 0, "late", 0, 0), 0u);
  forge_grants(current_process(), {mms.pid(), current_process()},
               {owned, static_cast<u32>(reinterpret_cast<uintptr_t>(own->address))});
  // From anyone but the server, not even a region outside the module goes.
  forge_grants(current_process(), {current_process()}, {outside});
  u32 next = allocateMmsMemory(4096, 0, "next", 0, 0);
  k.run_for(2000);
  EXPECT_NE(region("owned"), nullptr);
  EXPECT_NE(region("own"), nullptr);
  EXPECT_NE(region("outside"), nullptr);
  EXPECT_EQ(region("late"), nullptr) << "the real late grant still went back";
  ASSERT_NE(region("next"), nullptr);
  EXPECT_EQ(region("next")->address, next);
  // Once its owner is dead the cleanup process took the region back, and the
  // server may grant that address again: such a grant goes back as any late one.
  kill_proc(owner);
  k.run_for(200);
  ASSERT_EQ(region("owned"), nullptr);
  mms.hold(peers::mms::kAlloc, 3000);
  // The second argument asks for the address of the dead owner's region. The held answer makes
  // this a late grant as well, naming an address the module once knew as owned; a record left from
  // the dead owner would wrongly protect it.
  EXPECT_EQ(allocateMmsMemory(4096, owned, "again", 0, 0), 0u);
  k.run_for(1500);
  ASSERT_NE(region("again"), nullptr);
  EXPECT_EQ(region("again")->address, owned);
  // Late grants are dealt with when the helper is called again, so the region above stays until
  // this call. The time that follows lets the server carry out the free.
  EXPECT_NE(allocateMmsMemory(4096, 0, "after", 0, 0), 0u);
  k.run_for(2000);
  EXPECT_EQ(region("again"), nullptr);
  MMSRegion::free(own);
}

TEST_F(Unit, HolesInTheServerNeverRefuseWhatTheModuleLimitAllows) {
  std::vector<MMSRegion*> regions;
  // 64 regions of 1 MB are exactly the module's limit. Freeing every second one then leaves 32 MB
  // in use, so the limit allows 2 MB more, although no hole between the regions is larger than 1
  // MB.
  for (int i = 0; i < 64; ++i) regions.push_back(new MMSRegion("mb", 1 << 20, true));
  ASSERT_NE(regions.back()->address, nullptr);
  EXPECT_EQ(ctx.mem.total_allocated_, 0x4000000u);
  for (size_t i = 0; i < regions.size(); i += 2) MMSRegion::free(std::exchange(regions[i], nullptr));
  // 32 MB taken, in 1 MB pieces with 1 MB holes between them.
  auto* two = new MMSRegion("two", 2 << 20, true);
  EXPECT_NE(two->address, nullptr);
  MMSRegion::free(two);
  // Half of the entries are null, as std::exchange cleared them above. The loop relies on
  // MMSRegion::free taking null without effect.
  for (MMSRegion* r : regions) MMSRegion::free(r);
}

TEST_F(Board, OwnedRegionsGoWithTheirOwner) {
  PROCESS owner = create_block("owner");
  u32 kept = allocateMmsMemory(4096, 0, "kept", owner, 0);
  u32 withdrawn = allocateMmsMemory(4096, 0, "withdrawn", owner, 0);
  k.run();
  ASSERT_EQ(mms.registrations().size(), 2u);
  // Passing the owner matters here: the registration for cleanup has to be withdrawn along with
  // the region. The other registration must stay, as it is what takes the kept region away when
  // the owner dies.
  freeMmsMemory(withdrawn, owner);
  k.run();
  ASSERT_EQ(mms.registrations().size(), 1u);
  EXPECT_EQ(mms.registrations()[0].address, kept);
  kill_proc(owner);
  k.run_for(200);
  EXPECT_TRUE(mms.regions().empty());
  EXPECT_TRUE(mms.registrations().empty());
  // The free-memory figure, and a server that refuses to tell it.
  mms.free_figure(123456);
  EXPECT_EQ(get_mms_free(), 123456u);
  mms.fail(peers::mms::kQuery, peers::mms::kBadParameter);
  EXPECT_EQ(get_mms_free(), 0u);
  updateMmsCodeRegionAccess(1);
  EXPECT_EQ(mms.code_access(), std::vector<uint8_t>{1});
}

TEST_F(Board, DomainListAndCodeProtection) {
  using Region = peers::MemoryServer::Region;
  // The last value chooses the caching shown in the list: 0 prints as cb, 1 as wt and 2 as in. The
  // regions differ in access, caching and kind so that each column of the text shows more than one
  // value.
  mms.add_static(7, "image", Region{0x100000, 0x1000, "exception-area", "", 0, 10, true, true, 0});
  mms.add_static(7, "image", Region{0x101000, 0x2000, "ro", "", 0, 10, true, true, 1});
  mms.add_static(7, "image", Region{0x103000, 0x3000, "dram-code", "", 0, 10, true, true, 0});
  mms.add_static(7, "image", Region{0x106000, 0x4000, "ro", "", 0, 10, false, false, 2});
  mms.add_static(7, "image", Region{0x200000, 0x8000, "rw", "", 0, 15, true, true, 0});
  char text[4096];
  u32 code[400] = {}, data[400] = {}, regions[600] = {};
  dumpDomList(text, sizeof text, code, data, regions, mms.pid());
  std::string expected =
      "\nDomain and Region List\n"
      "domain   used lock name\n"
      "00000007 used    0 image\n"
      "    address      size res access    type ca name\n"
      "    00100000     1000 res s_ro/u_ro ram  cb exception-area\n"
      "    00101000     2000 res s_ro/u_ro ram  wt ro\n"
      "    00103000     3000 res s_ro/u_ro ram  cb dram-code\n"
      "    00106000     4000     s_ro/u_ro io   in ro\n"
      "    00200000     8000 res s_rw/u_rw ram  cb rw\n";
  EXPECT_EQ(std::string(text), expected);
  // Code regions are stored as pairs of start and end, closed by a 0: 0x100000 with 0x1000 bytes
  // gives the pair 0x100000, 0x101000. Four read-only regions make eight words and the end mark.
  // The writable one goes to the data list in the same form.
  EXPECT_EQ(std::vector<u32>(code, code + 9), (std::vector<u32>{0x100000, 0x101000, 0x101000, 0x103000, 0x103000,
                                                                 0x106000, 0x106000, 0x10A000, 0}));
  EXPECT_EQ(std::vector<u32>(data, data + 3), (std::vector<u32>{0x200000, 0x208000, 0}));
  // Each region takes three words in this table, with the address in the second, so this is the
  // fourth region.
  EXPECT_EQ(regions[3 * 3 + 1], 0x106000u);
  // A text that does not fit is cut; a failing list says so.
  char small[40];
  dumpDomList(small, sizeof small, nullptr, nullptr, nullptr, mms.pid());
  // 39 characters and the closing zero fill the 40 bytes.
  EXPECT_EQ(std::string(small), expected.substr(0, sizeof small - 1));
  mms.fail(peers::mms::kListDomains, 0x18);
  dumpDomList(text, sizeof text, nullptr, nullptr, nullptr, mms.pid());
  EXPECT_EQ(std::string(text), "\nDomain and Region List\nMMS list segments failed, error code 24.\n");

  // Protection leaves the first two code regions alone and repeats only on change or force.
  CodeRegionList lists[1] = {};
  changeCodeRegionAccess(true, lists, 1, false);
  // Four code regions were listed and the first two are left out, so one change makes two
  // requests. The same call again adds none, and the forced one makes two more, for a total of
  // four.
  ASSERT_EQ(mms.protections().size(), 2u);
  EXPECT_EQ(mms.protections()[0].request, peers::mms::kProtect);
  EXPECT_EQ(mms.protections()[0].domain, 7u);
  EXPECT_EQ(mms.protections()[1].address, 0x106000u);
  changeCodeRegionAccess(true, lists, 1, false);
  EXPECT_EQ(mms.protections().size(), 2u);
  changeCodeRegionAccess(false, lists, 1, true);
  EXPECT_EQ(mms.protections().size(), 4u);
  EXPECT_EQ(mms.protections()[3].request, peers::mms::kUnprotect);
  // A server that dies under the requests ends them.
  mms.die_on(peers::mms::kProtect);
  // The call has to return although its request is never answered; waiting for the reply alone
  // would hang the test here.
  changeCodeRegionAccess(true, lists, 1, true);
  EXPECT_FALSE(k.alive(mms.pid()));
  EXPECT_EQ(mms.protections().size(), 4u);
}

TEST_F(Board, ADomainRecordIsReadNoFurtherThanItsSignal) {
  // A server whose record claims more regions than it carries.
  PROCESS liar = k.spawn("liar", [] {
    static const SIGSELECT sel[] = {1, 0x77FE};
    SIGNAL* req = receive(sel);
    // Room for the domain's 56 bytes and for one region of 56, while the count at offset 52 says
    // 1000. The reader has to stop at the end of the signal and print the one region that is
    // there.
    SIGNAL* r = alloc(56 + 56, 0x77FF);
    memset(bytes(r) + 4, 0, 56 + 56 - 4);  // fields not set below are 0
    wire::put32(r, 8, 1);
    wire::putstr(r, 12, 32, "liar");
    wire::put32(r, 52, 1000);
    wire::put32(r, 56, 0x5000);
    wire::put32(r, 60, 0x100);
    wire::putstr(r, 64, 32, "only");
    send(&r, sender(&req));
    // A second reply with a status other than 0 ends the list, so the reader does not wait for
    // more domains.
    SIGNAL* end = alloc(8, 0x77FF);
    wire::put32(end, 4, 1);
    send(&end, sender(&req));
    free_buf(&req);
  });
  k.run();
  char text[1024];
  dumpDomList(text, sizeof text, nullptr, nullptr, nullptr, liar);
  std::string out = text;
  EXPECT_NE(out.find("    00005000      100     s_na/u_na io   cb only\n"), std::string::npos);
  // The leading empty line, the title, the two column headings, the domain and one region make six
  // line ends. Any region read from beyond the signal would add another.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 6) << out;
}

// ---- processes, clients and growth -----------------------------------------------------------------

TEST(ModuleStart, NeedsTheMemoryServer) {
  // Built without Board, since that fixture brings the memory server along and this test needs a
  // kernel without one.
  Kernel bare{KernelConfig{.echo_errors = false}};
  peers::DebugRing ring{bare};
  const LoadModuleImage& img = memtest_image();
  bare.load_module(img.block, img.size, img.main);
  bare.run();
  EXPECT_FALSE(bare.module_loaded("Memtest"));
  ASSERT_FALSE(bare.error_reports().empty());
  EXPECT_NE(bare.error_reports().back().find("dize_heap"), std::string::npos);
  EXPECT_EQ(ring.text(),
            "DIZE_MMS: Cannot allocate memory for MMSRegions\n"
            "DIZIVI: Cannot allocate region for DIZIVI heap - fatal\n");
}

TEST_F(Memory, InstancesAllocateThroughTheirOwnClientsAndGrowThroughManagement) {
  struct Case {
    const char* what;
    std::vector<u32> requests;
    std::vector<u32> growth;  // region sizes, sorted
  };
  const Case cases[] = {
      {"a small request", {10}, {16384}},
      {"a large request", {100000}, {106496}},
      {"half of a full 1 MB heap", {1044480, 5000}, {524288, 1048576}},
  };
  std::vector<DizeHeap*> heaps;
  u8 realm = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new realm gives each case an instance, and so a heap, of its own; growth from an earlier
    // case cannot help a later one.
    PROCESS w = start("worker", ++realm);
    ASSERT_NE(w, 0u);
    DizeHeap* heap = heap_of(w);
    EXPECT_EQ(heap->total, 0u) << "created empty";
    ASSERT_TRUE(run_in(w, [&] {
      for (u32 n : c.requests) {
        void* p = sys::malloc(n);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(owner_of(p), getmc());
        // Writes every byte asked for, so that a block shorter than its request would damage its
        // neighbour.
        memset(p, 0x5A, n);
      }
    }));
    EXPECT_EQ(client_of(w)->allocator, heap);
    std::vector<u32> growth;
    for (const auto& r : mms.regions()) {
      if (r.name != format("heap_ext@%x", w)) continue;
      growth.push_back(r.size);
      EXPECT_EQ(r.requester, mgmt) << "only the management process asks the server";
    }
    std::sort(growth.begin(), growth.end());
    EXPECT_EQ(growth, c.growth);
    heaps.push_back(heap);
  }
  EXPECT_NE(heaps[0], heaps[1]);
  EXPECT_EQ(heaps[0]->total, 16384u - 32);
}

TEST_F(Memory, DyingProcessesGiveTheirBlocksBackAtOnce) {
  PROCESS w = start("worker", 1);
  DizeHeap* heap = heap_of(w);
  PROCESS proxy = proxy_in(w);
  MemoryClient* client = nullptr;
  ASSERT_TRUE(run_in(proxy, [&] {
    for (u32 i = 1; i <= 8; ++i) sys::malloc(100 * i);
    client = getmc();
  }));
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->allocator, heap) << "a process of the block shares the instance's heap";
  EXPECT_EQ(heap->clients, 2u);
  EXPECT_EQ(heap->allocated, client->bytes);
  // The eight requests add up to 100 * (1 + 2 + ... + 8) = 3600 bytes, and the headers and
  // rounding come on top.
  EXPECT_GT(heap->allocated, 3600u);
  kill_proc(proxy);
  k.run();
  EXPECT_EQ(heap->allocated, 0u);
  EXPECT_EQ(heap->clients, 1u);
  EXPECT_EQ(ctx()->mem.users.count(client), 0u);

  // Blocks that a process keeps past its death stay usable, and so does their account.
  PROCESS keeper = proxy_in(w);
  char* text = nullptr;
  ASSERT_TRUE(run_in(keeper, [&] {
    dize_set_heap_return(0);
    text = static_cast<char*>(sys::malloc(64));
    strcpy(text, "handed over");
    client = getmc();
  }));
  kill_proc(keeper);
  k.run();
  EXPECT_EQ(ctx()->mem.kept.count(client), 1u);
  EXPECT_EQ(heap->clients, 2u);
  ASSERT_TRUE(run_in(w, [&] {
    EXPECT_STREQ(text, "handed over");
    sys::free(text);
  }));
  EXPECT_TRUE(ctx()->mem.kept.empty()) << "gone with its last block";
  EXPECT_EQ(heap->clients, 1u);
  EXPECT_EQ(heap->allocated, 0u);

  // The instance's death takes its heap and the heap's regions.
  ASSERT_TRUE(run_in(w, [] { sys::malloc(50); }));
  // The region bears the pid of the process that made the heap grow. That was the first proxy,
  // long dead by now: the heap was created empty and the proxy was the first to allocate. Later
  // requests fitted into the same region.
  std::string growth = format("heap_ext@%x", proxy);
  ASSERT_NE(region(growth), nullptr);
  kill_proc(w);
  k.run();
  EXPECT_EQ(region(growth), nullptr);
  PROCESS again = 0;
  ASSERT_TRUE(hunt("worker.1", 0, &again, nullptr));
  EXPECT_EQ(heap_of(again)->total, 0u) << "the restarted instance has a fresh heap";
}

TEST_F(Memory, APoolRegionIsGivenBackOnlyAfterItsPool) {
  PROCESS w = start("worker", 1, false);
  std::string name = format("pool.worker@0x%x", get_bid(w));
  ASSERT_NE(region(name), nullptr);
  // A buffer from the instance's pool now belongs to the driver, which keeps the pool alive after
  // the instance is killed.
  ASSERT_TRUE(run_in(w, [] {
    SIGNAL* s = alloc(64, 0x4242);
    send(&s, OS_DRIVER_PID);
  }));
  static const SIGSELECT sel[] = {1, 0x4242};
  SIGNAL* held = receive_w_tmo(0, sel);
  ASSERT_NE(held, nullptr);
  kill_proc(w);
  k.run_for(3000);
  EXPECT_NE(region(name), nullptr);
  // A new management process carries the check on.
  kill_proc(mgmt);
  k.run();
  free_buf(&held);
  k.run_for(1100);
  EXPECT_EQ(region(name), nullptr);
  EXPECT_EQ(ctx()->mem.pending, nullptr);
}

TEST_F(Memory, ANewManagementProcessTakesOverTheModuleClient) {
  // The first one ends its cold start (it looks for the platform process this
  // board lacks, a second per name): the successor of one killed before that
  // starts the module over, and its new agent frees the old one's blocks.
  k.run_for(5000);
  ASSERT_FALSE(ctx()->dize_coldstart);
  MemoryClient& mi = ctx()->mem.dize_mi;
  auto blocks = [&] {
    std::vector<dblq*> list;
    for (dblq* e = dblnext(&mi.blocks); e != &mi.blocks; e = dblnext(e)) list.push_back(e);
    return list;
  };
  std::vector<dblq*> before = blocks();
  u32 bytes = mi.bytes;
  u32 clients = ctx()->mem.dize_heap->clients;
  ASSERT_FALSE(before.empty()) << "the set-up's blocks";
  kill_proc(mgmt);
  k.run();
  ASSERT_TRUE(hunt("memMgmt", 0, &mgmt, nullptr));
  ASSERT_NE(start("worker", 1), 0u) << "the new management process allocates";
  EXPECT_EQ(client_of(mgmt), &mi);
  std::vector<dblq*> after = blocks();
  ASSERT_GT(after.size(), before.size());
  // The old blocks must come first and in the same order, as new ones join the list at its end. A
  // client set up afresh by the new process would have lost them.
  EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin())) << "the blocks of the one before stay";
  EXPECT_GT(mi.bytes, bytes);
  EXPECT_EQ(ctx()->mem.dize_heap->clients, clients) << "not registered twice";
}

TEST_F(Memory, TheModuleLimitStopsGrowth) {
  PROCESS w = start("worker", 1);
  set_env(w, "DIZE_MALLOC_SPIN", "1");
  std::vector<bool> got;
  EXPECT_FALSE(run_in(w, [&] {
    // Four blocks of 15 MB take 60 MB, and a fifth would pass the 64 MB limit. The fifth call
    // never returns because the variable set above makes the process stop, so nothing is added to
    // the vector for it.
    for (int i = 0; i < 5; ++i) got.push_back(sys::malloc(15 << 20) != nullptr);
  })) << "out of memory, the process stops";
  EXPECT_EQ(got, (std::vector<bool>{true, true, true, true}));
  EXPECT_NE(k.status(w) & OS_STOPPED, 0u);
  // The stack dump: the caller, then zeros where the host knows no frames.
  std::string said = ring.text();
  std::string head = format("Process 0x%x is out of memory.  Process stopped.\nStack start, pid = 0x%x\n0x", w, w);
  std::string zeros;
  // The dump has 50 words, 16 to a line. The first is the caller's address, which the test cannot
  // know, so the text is compared up to its "0x" and again from the second word on. Line breaks
  // come before words 16, 32 and 48.
  for (int i = 1; i < 50; ++i) zeros += std::string(i % 16 ? "" : "\n") + "0x0, ";
  std::string tail = zeros + format("\nStack end, pid = 0x%x\n", w);
  size_t at = said.find(head);
  ASSERT_NE(at, std::string::npos) << said;
  ASSERT_GE(said.size(), at + head.size() + tail.size());
  EXPECT_EQ(said.substr(said.size() - tail.size()), tail);
  EXPECT_LE(ctx()->mem.total_allocated_, 0x4000000u);
  EXPECT_GT(ctx()->mem.total_allocated_, 0x3C00000u);
}

TEST_F(Memory, HeapErrorsStopTheProcessAndChangeNothing) {
  struct Case {
    const char* what;
    std::function<void*(void* freed, void* live)> pointer;
    const char* text;
  };
  const Case cases[] = {
      {"a block freed twice", [](void* freed, void*) { return freed; }, "free: Attempting to free memory twice"},
      {"no block at all", [](void*, void* live) { return bytes_of(live) + 16; },
       "free: Address is not a valid memory block"},
  };
  PROCESS w = start("worker", 1);
  DizeHeap* heap = heap_of(w);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Events of the case before have the same id, and event() returns the first match.
    ctx()->events.pending_events.clear();
    PROCESS proxy = proxy_in(w);
    void* bad = nullptr;
    u32 allocated = 0;
    std::vector<u32> free_list;
    bool returned = run_in(proxy, [&] {
      // Keeps the blocks of the process after its death. Otherwise its cleanup would free the live
      // block, and the heap could not be compared with the figures taken just before the bad free.
      dize_set_heap_return(0);
      void* freed = sys::malloc(40);
      void* live = sys::calloc(1, 40);
      sys::free(freed);
      bad = c.pointer(freed, live);
      allocated = heap->allocated;
      free_list = free_sizes(heap);
      sys::free(bad);
    });
    EXPECT_FALSE(returned);
    EXPECT_FALSE(k.alive(proxy));
    EXPECT_EQ(heap->allocated, allocated);
    EXPECT_EQ(free_sizes(heap), free_list);
    const SavedEvent* e = event(0x20016);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(e->bytes.data() + 80), c.text);
    EXPECT_EQ(get32(e->bytes.data(), 212), static_cast<u32>(reinterpret_cast<uintptr_t>(bad)));
  }
}

TEST_F(Memory, CallocReallocAndTheDebugPrefix) {
  PROCESS w = start("worker", 1);
  DizeHeap* heap = heap_of(w);
  void* early = nullptr;
  ASSERT_TRUE(run_in(w, [&] {
    early = sys::malloc(10);
    // 0x10000 * 0x10001 is 0x100010000, which leaves 0x10000 in 32 bits. Without a check of the
    // product the call would return a block of 64 KB for a request of more than 4 GB.
    EXPECT_EQ(sys::calloc(0x10000, 0x10001), nullptr) << "the product overflows";
    auto* z = static_cast<uint8_t*>(sys::calloc(3, 5));
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(std::count(z, z + 15, 0), 15);
    EXPECT_EQ(block_size(sys::malloc(0)), 32u);
    EXPECT_EQ(sys::realloc(nullptr, 0), nullptr);
    u32 before = heap->allocated;
    char* s = static_cast<char*>(sys::malloc(10));
    strcpy(s, "123456789");
    char* t = static_cast<char*>(sys::realloc(s, 1000));
    EXPECT_STREQ(t, "123456789");
    EXPECT_EQ(heap->allocated - before, block_size(t)) << "the old block is freed";
    EXPECT_EQ(sys::realloc(t, 0), nullptr);
    EXPECT_EQ(heap->allocated, before);
  }));
  struct Where {
    const char* what;
    PROCESS id;
  };
  // The switch may be set on the process, on its block or on the driver, and each place has to
  // work alone. Every round clears it again before it ends.
  for (Where where : {Where{"process", w}, Where{"block", get_bid(w)}, Where{"driver", OS_DRIVER_PID}}) {
    SCOPED_TRACE(where.what);
    set_envp(where.id, "DIZE_MALLOC_DEBUG", 1);
    ASSERT_TRUE(run_in(w, [&] {
      if (early) {
        u32 had = heap->allocated, size = block_size(early);
        sys::free(early);  // allocated before the switch, freed after it
        EXPECT_EQ(had - heap->allocated, size);
        early = nullptr;
      }
      u32 before = heap->allocated;
      auto* p = static_cast<uint8_t*>(sys::malloc(10));
      // The prefix is 204 bytes long, and the word before the user's memory holds that length with
      // the lowest bit set. An ordinary block has the owner's aligned address there, whose lowest
      // bit is 0, so the two kinds can be told apart without the switch.
      EXPECT_EQ(get32(p - 4, 0), 205u);
      EXPECT_EQ(memcmp(p - 204, "STCK", 4), 0);
      EXPECT_EQ(get32(p - 200, 0), 0x180Au);
      // 10 bytes, the prefix of 204 and the usual 24 make 238, rounded up to 240.
      EXPECT_EQ(heap->allocated - before, 240u);
      memcpy(p, "0123456789", 10);
      // From a debug block only its own usable bytes are copied.
      auto* q = static_cast<uint8_t*>(sys::realloc(p, 100));
      EXPECT_EQ(memcmp(q, "0123456789", 10), 0);
      set_envp(where.id, "DIZE_MALLOC_DEBUG", 0);
      void* plain = sys::malloc(10);
      EXPECT_NE(get32(bytes_of(plain) - 4, 0) & 1, 1u);
      sys::free(q);  // allocated with the prefix, freed without the switch
      sys::free(plain);
      EXPECT_EQ(heap->allocated, before);
    }));
  }
}

TEST_F(Memory, HeapControlsOfTheCallersBlock) {
  PROCESS w = start("worker", 1);
  ASSERT_TRUE(run_in(w, [&] {
    u32 total = 0, free = 0;
    void* first = sys::malloc(12000);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(dize_heap_status(&total, &free), 1);
    EXPECT_EQ(total, 16352u);
    // The request of 12000 takes a block of 12032 and leaves 4320. The request of 5000 below
    // cannot fit into that, so its outcome depends on growth alone.
    EXPECT_EQ(free, 16352u - 12032);
    EXPECT_EQ(dize_set_heap_extend(0), 1);
    // The call returns the setting it replaces: first the initial 1, then the 0 just stored. A
    // block without a heap answers -1, as seen at the end of this test.
    EXPECT_EQ(dize_set_heap_extend(0), 0);
    u32 asked = mms.received(peers::mms::kAlloc);
    EXPECT_EQ(sys::malloc(5000), nullptr);
    EXPECT_EQ(mms.received(peers::mms::kAlloc), asked) << "no growth was asked for";
    EXPECT_EQ(dize_set_heap_extend(1), 0);
    EXPECT_NE(sys::malloc(5000), nullptr);
  }));
  // An interrupt class's block has no heap: other processes there get nothing.
  PROCESS irq = start("irq", 1);
  PROCESS plain = proxy_in(irq);
  ASSERT_TRUE(run_in(plain, [] {
    EXPECT_EQ(sys::malloc(10), nullptr);
    EXPECT_EQ(dize_heap_status(nullptr, nullptr), 0);
    EXPECT_EQ(dize_set_heap_extend(1), -1);
  }));
}

TEST_F(Memory, ALockHeldByADeadProcessGoesWithItsClient) {
  PROCESS w = start("worker", 1);
  // Makes the heap grow now, so that the job sent later needs nothing but the lock.
  ASSERT_TRUE(run_in(w, [] { sys::free(sys::malloc(10)); }));
  DizeHeap* heap = heap_of(w);
  PROCESS holder = proxy_in(w);
  // The lock is taken and not released, and the job still ends normally. It belongs to the client,
  // so just the death of its process can release it here.
  ASSERT_TRUE(run_in(holder, [] { getmc()->allocator->lock(getmc()); }));
  bool done = false;
  SIGNAL* s = alloc(8, kJob);
  Job job = [&] {
    sys::free(sys::malloc(10));
    done = true;
  };
  wire::putptr(s, 4, &job);
  // Sent by hand, because run_in would wait for the receipt, which cannot come while the lock is
  // held. The job and its flag are locals of this test, so the receipt has to be collected before
  // it ends.
  send(&s, w);
  k.run_for(100);
  EXPECT_FALSE(done) << "waits in 10 ms steps while the lock is held";
  kill_proc(holder);
  // Long enough for one more 10 ms step of the waiting process after the lock has gone.
  k.run_for(20);
  EXPECT_TRUE(done);
  EXPECT_EQ(heap->lock_owner, nullptr);
  static const SIGSELECT sel[] = {1, kJobDone};
  SIGNAL* r = receive_w_tmo(0, sel);
  ASSERT_NE(r, nullptr);
  free_buf(&r);
}

TEST_F(Memory, InterruptProcessesAllocateFromTheirPool) {
  PROCESS irq = start("irq", 1);
  ASSERT_NE(irq, 0u);
  EXPECT_EQ(heap_of(irq), nullptr);
  EXPECT_EQ(client_of(irq)->allocator->magic, Allocator::kPoolMagic);
  ASSERT_TRUE(run_in(irq, [&] {
    auto* p = static_cast<uint8_t*>(sys::malloc(100));
    ASSERT_NE(p, nullptr);
    // The user's memory begins 24 bytes into a signal buffer, so a request of 100 shows up as a
    // buffer of 124. The first bytes hold the signal number, which tells ordinary blocks from
    // secure ones below.
    auto* buf = reinterpret_cast<SIGNAL*>(p - 24);
    SigInfo info{};
    ASSERT_EQ(get_sig_info(buf, &info), 0) << "the buffer's administration is intact";
    EXPECT_EQ(info.owner, current_process());
    EXPECT_EQ(info.number, 0x1808u);
    EXPECT_EQ(info.size, 124u);
    EXPECT_EQ(owner_of(p), getmc());
    memset(p, 0xEE, 100);
    SIGNAL* next = nullptr;
    EXPECT_EQ(get_pool_sig_info(current_process(), buf, &info, &next), 1) << "nor is its end mark touched";
    sys::free(p);
    EXPECT_EQ(getmc()->bytes, 0u);
    auto* secure = static_cast<uint8_t*>(dize_malloc_secure_pool(20));
    EXPECT_EQ(sig_no(reinterpret_cast<SIGNAL*>(secure - 24)), 0x1809u);
    sys::free(secure);
  }));
  // Once the module knows the reserve pool, blocks come from it, and it may refuse.
  peers::ReservePool reserve(k);
  ASSERT_TRUE(run_in(irq, [&] {
    SIGNAL* probe = nalloc(16, 1);
    free_buf(&probe);
    auto* r = static_cast<uint8_t*>(sys::malloc(30));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(sig_no(reinterpret_cast<SIGNAL*>(r - 24)), peers::ReservePool::kBufferNumber);
    sys::free(r);
    reserve.refuse(true);
    EXPECT_EQ(sys::malloc(30), nullptr);
    reserve.refuse(false);
  }));
  // Its blocks go with it.
  kill_proc(irq);
  k.run();
  PROCESS again = 0;
  ASSERT_TRUE(hunt("irq.1", 0, &again, nullptr));
  EXPECT_EQ(client_of(again)->bytes, 0u);
}

TEST_F(Memory, APoolThatCannotGiveAnswersNull) {
  PROCESS irq = start("irq", 1);
  std::vector<void*> held;
  ASSERT_TRUE(run_in(irq, [&] {
    EXPECT_EQ(sys::malloc(9000), nullptr) << "larger than the pool's largest buffer";
    // The bound ends the loop if the pool never refuses, and the check at the end then fails
    // instead of the test running on.
    while (held.size() < 1000) {
      void* p = sys::malloc(2000);
      if (!p) break;
      held.push_back(p);
    }
    for (void* p : held) sys::free(p);
  })) << "the process lives on";
  EXPECT_FALSE(held.empty());
  EXPECT_LT(held.size(), 1000u) << "the pool filled up";
  EXPECT_EQ(client_of(irq)->bytes, 0u);
}

TEST_F(Memory, ANewManagementProcessTakesOverTheHeapUsers) {
  PROCESS w = start("worker", 1);
  DizeHeap* heap = heap_of(w);
  struct User {
    PROCESS pid;
    MemoryClient* client;
  };
  std::vector<User> users;
  for (int i = 0; i < 2; ++i) {
    PROCESS p = proxy_in(w);
    MemoryClient* c = nullptr;
    ASSERT_TRUE(run_in(p, [&] {
      ASSERT_NE(sys::malloc(1000), nullptr);
      c = getmc();
    }));
    users.push_back({p, c});
  }
  // The worker itself and the two proxies. The worker has no blocks, so the heap must be back at 0
  // bytes once both proxies are gone.
  ASSERT_EQ(heap->clients, 3u);
  // One dies while no management process runs, the other after the new one started.
  kill_proc(mgmt);
  // Killed before the kernel runs again, so no management process has seen this death. The
  // successor has to find the dead user in the records that it takes over.
  kill_proc(users[0].pid);
  k.run();
  ASSERT_TRUE(hunt("memMgmt", 0, &mgmt, nullptr));
  EXPECT_EQ(ctx()->mem.users.count(users[0].client), 0u);
  kill_proc(users[1].pid);
  k.run();
  EXPECT_EQ(ctx()->mem.users.count(users[1].client), 0u);
  EXPECT_EQ(heap->allocated, 0u) << "their blocks went back";
  EXPECT_EQ(heap->clients, 1u);
  for (const User& u : users) EXPECT_EQ(ctx()->watches.count({u.pid, 0x1821u}), 0u) << "no heap user left to watch";
}

TEST_F(Memory, GrowthGivesUpOnAServerThatDoesNotAnswer) {
  PROCESS w = start("worker", 1);
  std::string growth = format("heap_ext@%x", w);
  mms.hold(peers::mms::kAlloc, 10000);
  uint64_t before = get_milliseconds();
  // Starts as an address other than null, so the null expected below must have come from the
  // allocation.
  void* p = &p;
  ASSERT_TRUE(run_in(w, [&] { p = sys::malloc(100000); }));
  EXPECT_EQ(p, nullptr) << "failed as if refused";
  EXPECT_LT(get_milliseconds() - before, 10000u);
  // The grant that comes after all goes back, and the management process serves on.
  k.run_for(10000);
  EXPECT_EQ(region(growth), nullptr);
  ASSERT_TRUE(run_in(w, [&] { p = sys::malloc(100000); }));
  EXPECT_NE(p, nullptr);
  ASSERT_NE(region(growth), nullptr);
  EXPECT_EQ(region(growth)->size, 106496u);
}

TEST_F(Memory, TheManagementProcessGivesBackNoRegionOfALiveOwnerForAForgedGrant) {
  PROCESS w = start("worker", 1);
  u32 owned = 0;
  ASSERT_TRUE(run_in(w, [&] { owned = allocateMmsMemory(4096, 0, "owned", get_bid(current_process()), 0); }));
  ASSERT_NE(owned, 0u);
  std::string growth = format("heap_ext@%x", w);
  mms.hold(peers::mms::kAlloc, 10000);
  void* p = &p;
  ASSERT_TRUE(run_in(w, [&] { p = sys::malloc(100000); }));
  ASSERT_EQ(p, nullptr);
  // From anyone but the server, not even a region outside the module goes.
  u32 outside = allocateMmsMemory(4096, 0, "outside", 0, 0);
  forge_grants(mgmt, {current_process()}, {outside, owned});
  // The same address in the server's name: the sender looks right this time, so the live owner is
  // what has to protect the region.
  forge_grants(mgmt, {mms.pid()}, {owned});
  k.run_for(10000);
  EXPECT_NE(region("owned"), nullptr);
  EXPECT_NE(region("outside"), nullptr);
  EXPECT_EQ(region(growth), nullptr) << "the real late grant still went back";
}

// ---- pool diagnostics -----------------------------------------------------------------------------

TEST(Dumps, HexAsciiAndProcessFields) {
  Kernel k{KernelConfig{.echo_errors = false}};
  alignas(4) const char words[] = "ABCDEFGH";
  // Five bytes are rounded up to two whole words, hence eight characters in the text column. A
  // full line has four words of 9 characters, so two absent words and the gap make 2 * 9 + 3 = 21
  // spaces.
  EXPECT_EQ(printed([&] { vHexDump(collect, nullptr, words, 5, 0, nullptr, 'l'); }),
            "  0x000000   41424344 45464748" + std::string(21, ' ') + "ABCDEFGH\r\n");
  const char text[] = "<a&b>\x01xyz0123456789";
  // The 18 bytes take one full line of 16 and a second with 2; the 14 absent ones and the gap make
  // 14 * 3 + 3 = 45 spaces. The characters <, & and > are escaped and the byte 0x01 becomes a dot.
  EXPECT_EQ(printed([&] { vHexDump(collect, nullptr, text, 18, 0x40, "T", '1'); }),
            "  <B>T</B>\r\n"
            "  0x000040   3c 61 26 62 3e 01 78 79 7a 30 31 32 33 34 35 36   &lt;a&amp;b&gt;.xyz0123456\r\n"
            "  0x000050   37 38" + std::string(45, ' ') + "78\r\n");
  SIGNAL* buf = alloc(16, 0);
  memcpy(bytes(buf), "abc", 3);
  // The field is ten characters wide, filled with dots behind the three bytes. Memory that is no
  // signal buffer of the process is not shown, and question marks take its place.
  EXPECT_EQ(printed([&] { vDumpAscii(collect, current_process(), buf, 3); }), "abc.......");
  EXPECT_EQ(printed([&] { vDumpAscii(collect, current_process(), text, 3); }), "??????????");
  free_buf(&buf);
  static const SIGSELECT any[] = {0};
  PROCESS longer = k.spawn("a_name_of_twenty_chr", [] { receive(any); });
  k.run();
  // The name has 20 characters and the column holds 15 and a space, so the front of the name is
  // cut off.
  EXPECT_EQ(printed([&] { vDumpListPidRef(collect, longer, 0); }), "e_of_twenty_chr ");
  EXPECT_EQ(printed([&] { vDumpListPidRef(collect, longer, longer); }), "(owner)         ");
  EXPECT_EQ(printed([&] { vDumpPidNameRef(collect, 0, 1); }), "(krn)");
  EXPECT_EQ(printed([&] { vDumpPidNameRef(collect, 0, 2); }), "(free)");
  kill_proc(longer);
  EXPECT_EQ(printed([&] { vDumpListPidRef(collect, longer, 0); }), "(killed)   ");
  EXPECT_EQ(printed([&] { vDumpPidNameRef(collect, 0x7FFFFFF, 1); }), "(illegal)");
  const u32 pool[] = {3, 40, 72, 136};
  // The first entry is the number of sizes. A size equal to a class goes to the next larger one,
  // so 40 gives 72, and 136 gives 0 since nothing larger follows.
  EXPECT_EQ(round_in_pool(pool, 40), 72u);
  EXPECT_EQ(round_in_pool(pool, 136), 0u);
}

TEST_F(Memory, PoolDumpsAndCorruptionReports) {
  PROCESS w = start("worker", 1);
  SIGNAL* sent = nullptr;
  SIGNAL* kept = nullptr;
  ASSERT_TRUE(run_in(w, [&] {
    sent = alloc(20, 0x1234);
    memcpy(bytes(sent) + 4, "hello", 5);
    send(&sent, current_process());
    static const SIGSELECT sel[] = {1, 0x1234};
    sent = receive(sel);
    kept = alloc(100, 0x5678);
  }));
  auto line = [&](SIGNAL* s, const char* ascii, u32 size, const std::string& who) {
    return format("%#10lx 0x%08lx %s%10lu %s%s\r\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(s)),
                  static_cast<unsigned long>(sig_no(s)), ascii, static_cast<unsigned long>(size), who.c_str(),
                  "worker.1");
  };
  std::string owner = "(owner)         (owner)         ";
  std::string illegal = "(illegal)  (illegal)  ";
  // The dump lists buffers by address and the pool may place either one first, so the expected
  // text is put together for both orders.
  bool sent_first = reinterpret_cast<uintptr_t>(sent) < reinterpret_cast<uintptr_t>(kept);
  // The ASCII column starts with the signal number, highest byte first: 0x1234 gives two zero
  // bytes, 0x12 and 0x34, shown as "...4", and 0x5678 gives "..Vx". The first buffer was sent and
  // received by its owner; the second was never sent, so it has no valid sender or addressee.
  std::string a = line(sent, "...4hello.", 20, owner), b = line(kept, "..Vx......", 100, illegal);
  const std::string header = "ADDRESS    SIGNO      ASCII        SIGSIZE SENDER          ADDRESSEE       OWNER\n";
  auto summary = [](int valid, int invalid, int sum) {
    return format("\nValid signals..: %d\r\nInvalid signals: %d\r\nSigsize sum....: %d\r\n", valid, invalid, sum);
  };
  EXPECT_EQ(printed([&] { dumpPool(collect, w); }),
            header + (sent_first ? a + b : b + a) + summary(2, 0, 120));
  EXPECT_EQ(corruptPool(w), 0);

  // A buffer written past its size class loses its end mark: reported, and the walk goes on.
  SigInfo info{};
  get_sig_info(kept, &info);
  uint8_t* mark = bytes(kept) + info.size_in_pool;
  uint8_t saved[4];
  memcpy(saved, mark, 4);
  memset(mark, 0, 4);
  // The buffer is reported and then still listed as usual. It counts as invalid, but its 100 bytes
  // stay in the sum.
  std::string broken =
      format("%#10lx No valid endmark found\r\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(kept))) + b;
  EXPECT_EQ(printed([&] { dumpPool(collect, w); }),
            header + (sent_first ? a + broken : broken + a) + summary(1, 1, 120));
  uint64_t before = get_milliseconds();
  EXPECT_EQ(corruptPool(w), 1);
  EXPECT_EQ(get_milliseconds() - before, 2000u) << "asked three times, a second apart";
  // Mended within the looks, the pool is sound.
  k.spawn("mender", [&] {
    delay(1500);
    memcpy(mark, saved, 4);
  });
  EXPECT_EQ(corruptPool(w), 0);

  // A buffer whose administration block is overwritten ends the walk.
  uint8_t* admin = bytes(sent) - 4;
  memcpy(saved, admin, 4);
  memset(admin, 0, 4);
  std::string faulty = format("%#10lx The signal's administration block is faulty\r\n",
                              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(sent)));
  EXPECT_EQ(printed([&] { dumpPool(collect, w); }),
            header + (sent_first ? faulty + summary(0, 1, 0) : b + faulty + summary(1, 1, 100)));
  memcpy(admin, saved, 4);
  EXPECT_EQ(printed([&] { dumpPool(collect, 0x7FFFFFF); }), "Illegal pid (no pool): 0x7ffffff\n");
}

}  // namespace
