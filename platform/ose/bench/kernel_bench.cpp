#include <benchmark/benchmark.h>

#include <boost/context/detail/fcontext.hpp>

#include "fiber.h"
#include "ose/kernel.h"
#include "ose/ose.h"

using namespace ose;

namespace {

const SIGSELECT kAny[] = {0};

// An echo process answers every signal with a fresh one; the driver (or a
// second process) measures allocate, send, receive, free and back.
void round_trip(benchmark::State& state, OSPRIORITY echo_prio, OSPRIORITY pinger_prio) {
  Kernel k;
  PROCESS echo = k.spawn("echo", [] {
    for (;;) {
      SIGNAL* s = receive(kAny);
      PROCESS from = sender(&s);
      free_buf(&s);
      SIGNAL* r = alloc(32, 2);
      send(&r, from);
    }
  }, echo_prio);
  bool done = false;
  k.spawn("pinger", [&] {
    for (auto _ : state) {
      SIGNAL* s = alloc(32, 1);
      send(&s, echo);
      SIGNAL* r = receive(kAny);
      free_buf(&r);
    }
    done = true;
  }, pinger_prio);
  k.run_until([&] { return done; }, 1000000000);
}

// The kernel's own context switch, there and back, between the host thread
// and one fiber, with nothing else around it.
void* g_host_sp;
void* g_fiber_sp;

void bounce() {
  for (;;) ose_ctx_switch(&g_fiber_sp, g_host_sp);
}

void BM_BareSwitchPair(benchmark::State& state) {
  detail::Stack s = detail::stack_alloc(64 * 1024);
  g_fiber_sp = detail::stack_init(s, bounce);
  for (auto _ : state) ose_ctx_switch(&g_host_sp, g_fiber_sp);
  detail::stack_free(s);
}

// The baseline: Boost.Context's pair of jumps, the same registers, x87
// control word and MXCSR saved, between the host thread and one fiber.
namespace bctx = boost::context::detail;

void boost_bounce(bctx::transfer_t t) {
  for (;;) t = bctx::jump_fcontext(t.fctx, nullptr);
}

void BM_BoostSwitchPair(benchmark::State& state) {
  detail::Stack s = detail::stack_alloc(64 * 1024);
  bctx::fcontext_t fiber = bctx::make_fcontext(s.top(), s.usable(), boost_bounce);
  for (auto _ : state) fiber = bctx::jump_fcontext(fiber, nullptr).fctx;
  detail::stack_free(s);
}

void BM_RoundTripEqualPriority(benchmark::State& state) { round_trip(state, 16, 16); }
void BM_RoundTripHigherReceiver(benchmark::State& state) { round_trip(state, 10, 16); }
void BM_RoundTripLowerReceiver(benchmark::State& state) { round_trip(state, 20, 16); }

void BM_SelectiveReceiveBehind100(benchmark::State& state) {
  Kernel k;
  PROCESS me = current_process();
  for (int i = 0; i < 100; ++i) {
    SIGNAL* s = alloc(32, 100 + i);
    send(&s, me);
  }
  const SIGSELECT sel[] = {1, 7};
  for (auto _ : state) {
    SIGNAL* s = alloc(32, 7);
    send(&s, me);
    SIGNAL* r = receive(sel);
    free_buf(&r);
  }
}

void BM_CreateAndKillProcess(benchmark::State& state) {
  Kernel k;
  for (auto _ : state) {
    PROCESS p = k.spawn("short", [] { receive(kAny); }, 16, 0, true);
    kill_proc(p);
  }
}

}  // namespace

BENCHMARK(BM_BoostSwitchPair);
BENCHMARK(BM_BareSwitchPair);
BENCHMARK(BM_RoundTripEqualPriority);
BENCHMARK(BM_RoundTripHigherReceiver);
BENCHMARK(BM_RoundTripLowerReceiver);
BENCHMARK(BM_SelectiveReceiveBehind100);
BENCHMARK(BM_CreateAndKillProcess);
BENCHMARK_MAIN();
