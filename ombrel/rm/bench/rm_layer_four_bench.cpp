// One TCP-connect probe process cycling over a group of 250 real services
// against the scripted socket layer, each connect accepted at once: the
// probes per second, beside the same number of bare socket-API round trips
// (fcntl F_GETFL) from a plain process to the same socket layer in the same
// run. A cycle is one timer's work: for each target a socket, two fcntl, a
// connect under way and its check, the close, then the group's report.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "ombrel/schema/shc_record.h"
#include "ombrel/schema/shc_tables.h"
#include "peers/sock_script.h"
#include "rm_config_log.h"
#include "sockApi/kepo.h"

namespace {

using namespace rmtest;
using Clock = std::chrono::steady_clock;
using peers::SockAnswer;

constexpr uint32_t kGroup = 5, kTargets = 250, kFirst = 125;
constexpr SIGSELECT kGo = 0x7B00, kDone = 0x7B01;

struct Bench : RmBoard {
  peers::SockScript sock{k, {1}};
  PROCESS probe = 0, bare = 0;
  bool created = false;

  Bench() {
    sock.rule(0x1706, {SockAnswer::fail(KEPO_EINPROGRESS), SockAnswer::fail(KEPO_EISCONN)});
    run([&](ShcRealmMaster& rm) {
      HealthCheckConfigRecord r;
      r.setText(HealthCheckConfigRecord::kName, HealthCheckConfigRecord::kNameSize, "tcp1");
      r.setWord(HealthCheckConfigRecord::kType, SHC_TYPE_TCP);
      r.setWord(HealthCheckConfigRecord::kInterval, 5);
      r.setWord(HealthCheckConfigRecord::kTimeout, 2);
      r.setAction(HealthCheckConfigRecord::kCreate);
      rm.profiles()->AddHealthCheckListEntry(r);
    });
    peers::LbServiceGroup g;
    g.id = kGroup;
    g.name = "sg5";
    g.profile = "tcp1";
    g.vRouter = 1;
    // In two steps: one group message of all 250 would not fit a signal buffer.
    for (uint32_t i = 1; i <= kFirst; ++i) g.services.push_back(lbService(i));
    std::vector<peers::LbRealService> more;
    for (uint32_t i = kFirst + 1; i <= kTargets; ++i) more.push_back(lbService(i));
    created = lb.createGroup(g);
    k.run_for(100);
    created = created && lb.addServices(kGroup, more);
    k.run_for(100);
    probe = probeOf(*this, kGroup, SHC_TYPE_TCP);
    if (probe) set_envp(probe, kShcResultsVar, current_process());
    // The bare caller: n fcntl round trips to sock.1 per request.
    bare = k.spawn(
        "bare",
        [] {
          static const SIGSELECT go[] = {1, kGo};
          int s = kepo_socket(KEPO_AF_INET, KEPO_SOCK_STREAM, 0);
          for (;;) {
            SIGNAL* g = receive(go);
            const uint32_t n = wire::get32(g, 4);
            for (uint32_t i = 0; i < n; ++i) kepo_fcntl(s, KEPO_F_GETFL);
            set_sig_no(g, kDone);
            send(&g, sender(&g));
          }
        },
        16, 0, false, 64 * 1024);
    set_envp(bare, "DIZE_REALM", 1);
    start(bare);
    k.run();
  }
  // One probe cycle: from the timer to its report, which must hold every
  // target good; the requests it made.
  bool cycle(size_t* requests) {
    static const SIGSELECT sel[] = {1, 3075};
    sock.clear();
    SIGNAL* r = receive_w_tmo(10000, sel);
    if (!r) return false;
    const uint32_t n = wire::get32(r, 40);
    bool good = n == kTargets;
    for (uint32_t i = 0; good && i < n; ++i) good = wire::get32(r, 56 + 24 * i) == 2;
    free_buf(&r);
    if (!good) return false;
    *requests = sock.requests().size();
    return true;
  }
  bool roundTrips(uint32_t n) {
    static const SIGSELECT sel[] = {1, kDone};
    SIGNAL* g = alloc(8, kGo);
    wire::put32(g, 4, n);
    send(&g, bare);
    SIGNAL* d = receive_w_tmo(10000, sel);
    if (!d) return false;
    free_buf(&d);
    return true;
  }
};

void BM_ProbeCycle(benchmark::State& state) {
  Bench b;
  if (!b.probe) {
    state.SkipWithError(b.created ? "no probe process" : "group refused");
    return;
  }
  size_t requests = 0;
  b.cycle(&requests);  // the first cycle starts the socket environment
  double cycleSecs = 0, bareSecs = 0;
  uint64_t cycles = 0;
  for (auto _ : state) {
    // The wait for the timer costs no host time on the virtual clock.
    auto t0 = Clock::now();
    if (!b.cycle(&requests)) {
      state.SkipWithError("no report");
      return;
    }
    auto t1 = Clock::now();
    b.sock.clear();
    auto t2 = Clock::now();
    if (!b.roundTrips(static_cast<uint32_t>(requests))) {
      state.SkipWithError("no bare round trips");
      return;
    }
    auto t3 = Clock::now();
    cycleSecs += std::chrono::duration<double>(t1 - t0).count();
    bareSecs += std::chrono::duration<double>(t3 - t2).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    ++cycles;
  }
  state.counters["probes_per_s"] = static_cast<double>(cycles * kTargets) / cycleSecs;
  state.counters["requests_per_cycle"] = static_cast<double>(requests);
  state.counters["bare_round_trips_per_s"] = static_cast<double>(cycles * requests) / bareSecs;
  state.counters["cycle_to_bare"] = cycleSecs / bareSecs;
}

}  // namespace

BENCHMARK(BM_ProbeCycle)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
