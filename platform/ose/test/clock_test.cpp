// The clock and the stop request are serviced at every scheduling point, not
// only when nothing is ready: a busy process delays them by one step at most.
#include <poll.h>
#include <unistd.h>

#include "fixture.h"

using namespace ose;
using namespace ose::test;

namespace {

enum class Due { TimeOut, Descriptor };

struct BusyProcess : ::testing::TestWithParam<Due> {};

// A priority-20 process that is always ready passes one scheduling point
// (set_pri) after the priority-5 process's event is due.
TEST_P(BusyProcess, DelaysADueEventByOneSchedulingStepAtMost) {
  Kernel k{KernelConfig{.clock = Clock::Real, .echo_errors = false}};
  std::vector<std::string> log;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  bool by_descriptor = GetParam() == Due::Descriptor;
  k.spawn("high", [&] {
    if (by_descriptor) {
      SIGNAL* w = alloc(8, 0x3A1);
      fd_watch(fds[0], POLLIN, &w);
      SIGNAL* s = receive(kAny);
      free_buf(&s);
    } else {
      receive_w_tmo(20, kAny);
    }
    log.push_back("high woke");
  }, 5);
  k.spawn("busy", [&] {
    if (by_descriptor) ASSERT_EQ(write(fds[1], "x", 1), 1);
    else usleep(30000);  // host time passes; the time-out is due
    log.push_back("busy yields");
    set_pri(20);
    log.push_back("busy goes on");
  }, 20);
  k.run();
  EXPECT_EQ(log, (std::vector<std::string>{"busy yields", "high woke", "busy goes on"}));
  close(fds[0]);
  close(fds[1]);
}

INSTANTIATE_TEST_SUITE_P(Events, BusyProcess, ::testing::Values(Due::TimeOut, Due::Descriptor),
                         [](const auto& i) { return i.param == Due::TimeOut ? "TimeOut" : "Descriptor"; });

TEST(StopRequest, ReachesTheDriverPastABusyProcess) {
  for (Clock clock : {Clock::Virtual, Clock::Real}) {
    Kernel k{KernelConfig{.clock = clock, .echo_errors = false}};
    int after_stop = -1;
    k.spawn("busy", [&] {
      for (int i = 0; i < 1000; ++i) {
        if (i == 10) {
          k.request_stop();
          after_stop = 0;
        }
        set_pri(20);
        if (after_stop >= 0) ++after_stop;
      }
    }, 20);
    k.run_for(1000);
    EXPECT_TRUE(k.stop_requested());
    EXPECT_LE(after_stop, 1) << (clock == Clock::Real ? "real" : "virtual");
  }
}

}  // namespace
