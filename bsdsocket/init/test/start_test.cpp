// The stack's start and end in a socket-layer block.
#include "stack_board.h"

namespace bsdtest {
namespace {

using Start = StackBoard;

TEST_F(Start, StartsWithTheLoopbackAndOnePageOfClustersAndGivesEverythingBack) {
  ASSERT_TRUE(start());
  EXPECT_TRUE(regionHeld("BSD Socket Sbuf Region"));
  EXPECT_TRUE(regionHeld("BSD Socket Kmem Region"));
  for (const auto& r : mms.regions()) {
    if (r.name == "BSD Socket Sbuf Region") {
      EXPECT_EQ(r.size, 104u * 4096);
    }
  }
  netstack::ifnet* lo = nullptr;
  post(sock, [&] { lo = bsd::bsdIfGet(bsd::kIfLo); });
  ASSERT_NE(lo, nullptr);
  EXPECT_STREQ(lo->if_name, "lo");
  EXPECT_EQ(lo->if_mtu, 16384u);
  EXPECT_EQ(lo->if_output, &bsd::bsdIfLoopbackOutput);
  netstack::ifaddr* ia = stack().in.ifa_ifwithaddr(netstack::INADDR_LOOPBACK);
  ASSERT_NE(ia, nullptr);
  EXPECT_EQ(ia->ifa_ifp, lo);
  EXPECT_EQ(g->outOfMbufs, 0u);

  // Two entries handed out for the page of clusters; each cluster, and an
  // address inside the second, maps back to its own index.
  bsd::Port& p = port();
  ASSERT_EQ(p.mclrangeSize, 20u);
  int used = 0;
  for (uint32_t i = 0; i < p.mclrangeSize; ++i) used += p.mclrange[i].inUse;
  EXPECT_EQ(used, 2);
  std::vector<int> found;
  uint32_t first = p.mclrange[0].start, second = p.mclrange[1].start;
  EXPECT_EQ(p.mclrange[0].end, first + 2047);
  post(sock, [&] {
    found = {bsd::mtocl_c(reinterpret_cast<void*>(uintptr_t{first})),
             bsd::mtocl_c(reinterpret_cast<void*>(uintptr_t{second})),
             bsd::mtocl_c(reinterpret_cast<void*>(uintptr_t{second + 1024})),
             bsd::mtocl_c(reinterpret_cast<void*>(uintptr_t{second + 2047}))};
  });
  EXPECT_EQ(found, (std::vector<int>{0, 1, 1, 1}));

  stop();
  EXPECT_FALSE(regionHeld("BSD Socket Sbuf Region"));
  EXPECT_FALSE(regionHeld("BSD Socket Kmem Region"));
  EXPECT_EQ(ose::get_envp(block, "BSD_GVARS"), 0u);
  EXPECT_EQ(ose::get_envp(block, "lo"), 0u);
}

TEST_F(Start, WithoutTheSendFileRegionTheStackStaysUnstartedAndNoSocketCanBeMade) {
  mms.fail(peers::mms::kAlloc, peers::mms::kNoMemory);
  EXPECT_FALSE(start());
  netstack::ifnet* lo = reinterpret_cast<netstack::ifnet*>(1);
  netstack::Stack* st = reinterpret_cast<netstack::Stack*>(1);
  post(sock, [&] {
    lo = bsd::bsdIfGet(bsd::kIfLo);
    st = bsd::bsdStack();
  });
  EXPECT_EQ(lo, nullptr);
  EXPECT_EQ(st, nullptr);
  EXPECT_FALSE(regionHeld("BSD Socket Kmem Region"));
  // A proxy finds no stack to make its process or a socket in.
  Proxy& p = proxy("proxy");
  EXPECT_FALSE(k.alive(p.actor->pid));
  EXPECT_TRUE(stopped(bsd::kStopNoStack));
  p.up = false;
  finish(sock, [this] { bsd::bsdStop(g); });
  started = false;
}

// Room for the send-file region but not for the mbuf map: the stack cannot
// start, the caller stops, and nothing of it is left to reach or to leak.
struct NoRoomForMbufs : StackBoard {
  NoRoomForMbufs() : StackBoard(104 * 4096 + 4096) {}
};
TEST_F(NoRoomForMbufs, TheStartStopsTheCallerAndLeavesNoStack) {
  finish(sock, [] { bsd::bsdInit(); });
  EXPECT_FALSE(k.alive(sock.pid));
  EXPECT_TRUE(stopped(bsd::kStopStackPanic));
  EXPECT_TRUE(printed("sock.1: panic: mbinit\n")) << ring.text();
  EXPECT_EQ(g->port, nullptr);
  EXPECT_FALSE(regionHeld("BSD Socket Sbuf Region"));
  EXPECT_FALSE(regionHeld("BSD Socket Kmem Region"));
  Actor& other = actor("other");
  finish(other, [this] { bsd::bsdStop(g); });
}

// Each block's stack is its own: memory, counters and interfaces of one
// never show in the other, and ending one leaves the other running.
TEST_F(Start, TwoBlocksStacksStayApart) {
  ASSERT_TRUE(start());
  ose::PROCESS block2 = ose::create_block("sock.2");
  bsd::BSD_GVARS* g2 = bsd::bsdGvarsNew();
  ose::set_envp(block2, "BSD_GVARS", static_cast<ose::OSADDRESS>(reinterpret_cast<uintptr_t>(g2)));
  Actor& sock2 = actor("sock.2", block2);
  ASSERT_TRUE(finish(sock2, [] { bsd::bsdInit(); }));
  ASSERT_NE(g2->port, nullptr);
  EXPECT_NE(g2->port->stack, g->port->stack);

  post(sock, [] {
    bsd::unsupportedFunc();
    bsd::unsupportedFunc();
    bsd::bsdIfCreate(0x0A000001, "eth");
  });
  EXPECT_EQ(port().gUnsupportedFuncCalls, 2u) << "a placeholder called twice counts two";
  EXPECT_EQ(g2->port->gUnsupportedFuncCalls, 0u);
  EXPECT_NE(stack().in.ifa_ifwithaddr(0x0A000001), nullptr);
  EXPECT_EQ(g2->port->stack->in.ifa_ifwithaddr(0x0A000001), nullptr);

  finish(sock2, [g2] { bsd::bsdStop(g2); });
  EXPECT_NE(stack().in.ifa_ifwithaddr(0x0A000001), nullptr);
  EXPECT_NE(stack().in.ifa_ifwithaddr(netstack::INADDR_LOOPBACK), nullptr);
  EXPECT_TRUE(regionHeld("BSD Socket Kmem Region"));
}

}  // namespace
}  // namespace bsdtest
