// Boots the emulated board on the real clock and shows what runs on it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ose/kernel.h"
#include "ose/ose.h"
#include "ose/wire.h"

namespace {

ose::Kernel* g_kernel = nullptr;

void on_signal(int) {
  if (g_kernel) g_kernel->request_stop();
}

void usage() {
  fprintf(stderr, "usage: chassis [--run-ms N]   (0 runs until interrupted)\n");
}

void print_processes(ose::Kernel& k) {
  printf("%-10s %-10s %-4s %-18s %-14s %s\n", "pid", "block", "pri", "status", "module", "name");
  for (const auto& p : k.processes()) {
    std::string st;
    if (p.status & ose::OS_RUNNING) st += "running ";
    if (p.status & ose::OS_READY) st += "ready ";
    if (p.status & ose::OS_RECEIVE) st += "receive ";
    if (p.status & ose::OS_DELAY) st += "delay ";
    if (p.status & ose::OS_STOPPED) st += "stopped ";
    printf("0x%-8x 0x%-8x %-4u %-18s %-14s %s\n", p.pid, p.bid, p.priority, st.c_str(),
           p.module.empty() ? "-" : p.module.c_str(), p.name.c_str());
  }
}

// Two processes that pass a counter back and forth every 250 ms.
void start_demo(ose::Kernel& k) {
  static const ose::SIGSELECT any[] = {0};
  ose::PROCESS pong = k.spawn("demo_pong", [] {
    for (;;) {
      ose::SIGNAL* s = ose::receive(any);
      ose::wire::put32(s, 4, ose::wire::get32(s, 4) + 1);
      ose::send(&s, ose::sender(&s));
    }
  }, 20);
  k.spawn("demo_ping", [pong] {
    ose::SIGNAL* s = ose::alloc(8, 0x100);
    ose::send(&s, pong);
    for (;;) {
      s = ose::receive(any);
      uint32_t n = ose::wire::get32(s, 4);
      printf("[%8.3f ms] demo_ping got %u back from demo_pong\n", ose::get_microseconds() / 1000.0, n);
      fflush(stdout);
      ose::delay(250);
      ose::wire::put32(s, 4, n + 1);
      ose::send(&s, pong);
    }
  }, 20);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned run_ms = 3000;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--run-ms") && i + 1 < argc) {
      char* end = nullptr;
      run_ms = static_cast<unsigned>(strtoul(argv[++i], &end, 10));
      if (!end || *end) {
        usage();
        return 2;
      }
    } else {
      usage();
      return 2;
    }
  }

  ose::Kernel k{ose::KernelConfig{.clock = ose::Clock::Real}};
  g_kernel = &k;
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  printf("chassis: board booted on the real clock (system %s)\n", k.config().system_name.c_str());
  start_demo(k);
  k.run();
  print_processes(k);
  fflush(stdout);

  if (run_ms) {
    k.run_until([&] { return k.stop_requested(); }, run_ms);
  } else {
    while (!k.stop_requested()) k.run_for(1000);
  }
  printf("chassis: %s after %.3f s\n", k.stop_requested() ? "interrupted" : "run time over",
         k.now_us() / 1e6);
  print_processes(k);
  g_kernel = nullptr;
  return 0;
}
