// The TCP-connect probe through the default board's console: a profile test
// of a TCP profile is answered by the probe's first cycle.
#include <gtest/gtest.h>

#include <string>

#include "board_output.h"

namespace {

// vRouter 1 of the board has no socket layer: the probe's cycle fails the
// server at once and reports, so the answer carries no "did not complete"
// reason, which a probe that never reports would get at its deadline.
TEST(RmChassis, ATcpProfileTestIsAnsweredByTheProbesCycle) {
  const std::string out = boardtest::board(
      "vswitch 1\ncreate ServerHealthCheckType name=t1 type=TCP interval=2 timeout=1\n"
      "create ShcTest name=t1 realServerAddress=10.0.0.5\nquit\n");
  EXPECT_NE(out.find("smf> create ShcTest name=t1 realServerAddress=10.0.0.5\nError! Health check test failed\n\nok\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("shcLayerFour.test.1: sockSockGetEnv: Hunt Failed"), std::string::npos) << out;
}

}  // namespace
