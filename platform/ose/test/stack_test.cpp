// Process stacks: overflow is an error of the process that overflowed, each
// stack's high-water mark is kept, and each process keeps its own floating-
// point control state.
#include <cfenv>
#include <memory>

#include "fixture.h"

#if defined(SCP_SANITIZE) || defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define OSE_TEST_LSAN 1
#endif

using namespace ose;
using namespace ose::test;

namespace {

using Stacks = Fixture;

uint32_t mxcsr() {
  uint32_t v;
  asm volatile("stmxcsr %0" : "=m"(v));
  return v;
}
void set_mxcsr(uint32_t v) { asm volatile("ldmxcsr %0" : : "m"(v)); }

__attribute__((noinline)) int deep_big(int n) {
  volatile char frame[12 * 1024];
  frame[0] = static_cast<char>(n);
  frame[sizeof frame - 1] = static_cast<char>(n);
  return n <= 0 ? frame[0] : deep_big(n - 1) + frame[sizeof frame - 1];
}

// Frames larger than the stack's guard: each page of one is touched on the
// way down, so the guard is met instead of stepped over.
__attribute__((noinline)) int deep_huge(int n) {
  volatile char frame[56 * 1024];  // steps over the guard where a stack ends, both builds
  frame[0] = static_cast<char>(n);
  frame[sizeof frame - 1] = static_cast<char>(n);
  return n <= 0 ? frame[0] : deep_huge(n - 1) + frame[sizeof frame - 1];
}

__attribute__((noinline)) int deep_small(int n) {
  volatile char frame[48];
  frame[0] = static_cast<char>(n);
  return n <= 0 ? frame[0] : deep_small(n - 1) + frame[0];
}

TEST_F(Stacks, AnOverflowEndsTheProcessThatOverflowedWithItsName) {
  PROCESS neighbour = sink("neighbour");
  struct Case {
    const char* name;
    int (*recurse)(int);
  };
  for (Case c : {Case{"big frames", deep_big}, Case{"frames past the guard", deep_huge},
                 Case{"small frames", deep_small}}) {
    PROCESS p = k.spawn(c.name, [&] { log.push_back(std::to_string(c.recurse(1 << 30))); }, 16, 0, true, 4096);
    EXPECT_FALSE(k.alive(p)) << c.name;
    EXPECT_TRUE(reported(std::string("\"") + c.name + "\"")) << ::testing::PrintToString(k.error_reports());
    EXPECT_TRUE(reported("stack overflow (asked for 4096 bytes"));
  }
  // The board goes on, the neighbour's stack untouched.
  SIGNAL* s = alloc(8, 5);
  send(&s, neighbour);
  EXPECT_EQ(log, std::vector<std::string>{"neighbour:5"});
}

// Host code needs more stack than the board's sizes: the smallest request
// still gets room for C++ frames of some depth.
// A leak check while processes run (a fuzz target's, after each input) sees
// what a process holds only in its frames as reachable.
TEST_F(Stacks, WhatAProcessHoldsInItsFramesIsNoLeak) {
#ifndef OSE_TEST_LSAN
  GTEST_SKIP() << "without the leak checker";
#else
  k.spawn("holder", [] {
    std::unique_ptr<std::vector<int>> held(new std::vector<int>(64, 7));
    SIGNAL* s = receive(kAny);
    free_buf(&s);
  });
  k.run();
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST_F(Stacks, ASmallRequestStillHoldsHostFrames) {
  PROCESS p = k.spawn("small", [this] {
    log.push_back(std::to_string(deep_big(7)));
    receive(kAny);
  }, 16, 0, true, 256);
  EXPECT_TRUE(k.alive(p));
  EXPECT_EQ(log, std::vector<std::string>{"28"});
  EXPECT_EQ(k.error_reports(), std::vector<std::string>{});
  kill_proc(p);
}

TEST_F(Stacks, TheProcessListShowsEachStacksHighWaterMark) {
  PROCESS light = k.spawn("light", [] { receive(kAny); }, 16, 0, true, 1024);
  PROCESS heavy = k.spawn("heavy", [] {
    volatile char frame[6000];
    for (size_t i = 0; i < sizeof frame; i += 64) frame[i] = 1;
    receive(kAny);
  }, 16, 0, true, 4096);
  size_t light_used = 0, heavy_used = 0;
  for (const auto& p : k.processes()) {
    if (p.pid == light) {
      EXPECT_EQ(p.stack_size, 1024u);
      light_used = p.stack_used;
    }
    if (p.pid == heavy) {
      EXPECT_EQ(p.stack_size, 4096u);
      heavy_used = p.stack_used;
    }
  }
  EXPECT_GT(light_used, 0u);
  EXPECT_GE(heavy_used, 6000u);
  EXPECT_GT(heavy_used, light_used + 5000);
  kill_proc(heavy);
  // A stack used this deep is not handed to the next process as it is.
  PROCESS next = k.spawn("next", [] { receive(kAny); }, 16, 0, true, 4096);
  for (const auto& p : k.processes())
    if (p.pid == next) {
      EXPECT_LT(p.stack_used, 6000u);
    }
}

// Every road by which a process gives up the processor keeps its rounding
// modes and the registers its caller keeps values in: the kernel's own switch
// (delay) and the switch where the send and receive halves stand.
enum class Road { Delay, BlockedReceive, PreemptingSend };
class RoadsAway : public Fixture, public ::testing::WithParamInterface<Road> {};

TEST_P(RoadsAway, AProcessKeepsItsRoundingModesAndRegisters) {
  const Road road = GetParam();
  auto mode = [] {
    bool x87 = fegetround() == FE_UPWARD;
    bool sse = (mxcsr() & 0x6000) == 0x4000;
    return std::string(x87 ? "up" : "near") + "/" + (sse ? "up" : "near");
  };
  // The process that gives way runs first, so the one it gives way to (or
  // its preempter, spawned first) is there.
  PROCESS upward = 0, nearest = 0;
  auto spawn_upward = [&] { upward = k.spawn("upward", [&] {
    fesetround(FE_UPWARD);
    set_mxcsr((mxcsr() & ~0x6000u) | 0x4000u);
    volatile uint32_t seed = 0x9E3779B9u;
    uint32_t a = seed, b = a * 3, c = b ^ 0x5A5A5A5Au, d = c + a;
    asm volatile("" : "+r"(a), "+r"(b), "+r"(c), "+r"(d));
    if (road == Road::Delay) {
      delay(1);
    } else if (road == Road::BlockedReceive) {
      SIGNAL* s = receive(kAny);
      free_buf(&s);
    } else {
      SIGNAL* s = alloc(8, 1);
      send(&s, nearest);
    }
    asm volatile("" : "+r"(a), "+r"(b), "+r"(c), "+r"(d));
    bool kept = a == seed && b == seed * 3 && c == ((seed * 3) ^ 0x5A5A5A5Au) && d == c + seed;
    log.push_back("upward " + mode() + (kept ? "" : " registers lost"));
  }); };
  auto spawn_nearest = [&] { nearest = k.spawn("nearest", [&] {
    if (road == Road::PreemptingSend) {
      SIGNAL* s = receive(kAny);
      free_buf(&s);
    }
    uint32_t x = 0xDEAD0001u, y = 0xDEAD0002u, z = 0xDEAD0003u, w = 0xDEAD0004u;
    asm volatile("" : "+r"(x), "+r"(y), "+r"(z), "+r"(w));
    log.push_back("nearest " + mode());
    if (road == Road::BlockedReceive) {
      SIGNAL* s = alloc(8, 2);
      send(&s, upward);
    }
  }, road == Road::PreemptingSend ? 10 : 16); };
  if (road == Road::PreemptingSend) spawn_nearest();
  spawn_upward();
  if (road != Road::PreemptingSend) spawn_nearest();
  k.run_for(5);
  EXPECT_EQ(log, (std::vector<std::string>{"nearest near/near", "upward up/up"}));
  EXPECT_EQ(mode(), "near/near");
}

INSTANTIATE_TEST_SUITE_P(Roads, RoadsAway,
                         ::testing::Values(Road::Delay, Road::BlockedReceive, Road::PreemptingSend));

}  // namespace
