// Raising one event from a process to the event manager, against sending a
// bare signal of the same size the same way and against a signal round trip.
#include <benchmark/benchmark.h>

#include "loadmod/dize.h"
#include "ose/kernel.h"
#include "peers/event_manager.h"
#include "peers/name_server.h"
#include "peers/reserve_pool.h"

namespace {

constexpr ose::OSPRIORITY kManagerPriority = 10;  // above the driver: each event is taken at once

// The driver as a process of a ready module: the event manager is known and
// the formats are registered.
struct EventBench {
  ose::Kernel kernel{ose::KernelConfig{.echo_errors = false}};
  ose::PROCESS names = peers::NameServer::start(kernel);
  peers::ReservePool reserve{kernel};  // signals come through it, as on the board
  peers::EventManager manager{kernel, {.priority = kManagerPriority, .keep = false}};
  ModuleContext ctx;

  EventBench() {
    kernel.run();
    ctx.dize_evtmgr_pid = manager.pid();
    ctx.events_registered = ctx.filter_tables_replayed = ctx.default_filters_created = 1;
    ose::set_module_data(&ctx);
  }
  ~EventBench() { ose::set_module_data(nullptr); }
};

void BM_RaiseEvent(benchmark::State& state) {
  EventBench b;
  for (auto _ : state) {
    int r = genevent(&amcpevt_process_created, 0u, "bench", 0x1000u, 4096u, 20u, 0u, 0x10020u, 0u, 0x10022u);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(static_cast<int64_t>(b.manager.received()));
}
BENCHMARK(BM_RaiseEvent);

void BM_BareSignal(benchmark::State& state) {
  EventBench b;
  for (auto _ : state) {
    ose::SIGNAL* s = ose::alloc(amcpevt_process_created.size, 0x505);
    ose::send(&s, b.manager.pid());
  }
  state.SetItemsProcessed(static_cast<int64_t>(b.manager.received()));
}
BENCHMARK(BM_BareSignal);

void BM_SignalRoundTrip(benchmark::State& state) {
  EventBench b;
  ose::PROCESS echo = b.kernel.spawn("echo", [] {
    static const ose::SIGSELECT any[] = {0};
    for (;;) {
      ose::SIGNAL* s = ose::receive(any);
      ose::send(&s, ose::sender(&s));
    }
  }, kManagerPriority);
  static const ose::SIGSELECT any[] = {0};
  for (auto _ : state) {
    ose::SIGNAL* s = ose::alloc(amcpevt_process_created.size, 0x505);
    ose::send(&s, echo);
    s = ose::receive(any);
    ose::free_buf(&s);
  }
  ose::kill_proc(echo);
}
BENCHMARK(BM_SignalRoundTrip);

}  // namespace

BENCHMARK_MAIN();
