// The console runs the modules' debug shell commands: the health-check
// module's development command shows and sets its settings block.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "board_output.h"

namespace {

using boardtest::board;

TEST(ConsoleScript, ShellRunsTheHealthCheckDevelopmentCommand) {
  // The command carries the virtual switch's number, which the listing shows.
  const std::string listed = board("shell\nquit\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(listed, m, std::regex("\n  (shc\\.[0-9]+)  shc dev/debug command"))) << listed;
  const std::string cmd = m[1];
  const std::string out = board("shell " + cmd + "\nshell " + cmd + " debug-level 0x800\nshell " + cmd +
                                "\nshell " + cmd + " debug-level 0x8zz\nshell " + cmd +
                                " stats-show\nshell nosuch 1\nquit\n");
  for (const std::string& shown : {
           "smf> shell " + cmd + "\n shc Development API\n",
           std::string(" settings: debug-level 0x0, debug-pid 0x0, wait-delay 3, otw-retry 0, proc-share 1,\n"),
           "smf> shell " + cmd + " debug-level 0x800\ndebug-level\n\n the current debug level is 2048\n",
           std::string(" settings: debug-level 0x800, debug-pid 0x0,"),
           std::string("bad value '0x8zz' (0 to 4294967295); nothing changed\n\n the current debug level is 2048\n"),
           cmd + " ended with 20\n",
           std::string("    shcEnv.stats.rm_rxVsaSgAdd 0\n"),
           std::string("line 6: no shell command 'nosuch' (shell alone lists them)\n"),
       })
    EXPECT_NE(out.find(shown), std::string::npos) << shown << "\n" << out;
}

}  // namespace
