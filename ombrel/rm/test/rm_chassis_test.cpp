// The health-check process tree on the default board: the main program's
// process list shows the slot master, the realm master and its results
// process in the module's block, and the realm master's shell commands answer
// through the console.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "board_output.h"

namespace {

TEST(RmChassis, TheProcessListShowsTheTreeAndTheRealmMastersCommandsAnswer) {
  const std::string out = boardtest::board("shell shc-pRm.1\nshell shc-oasp.1\nquit\n");
  for (const char* process : {"ombrel:1.0", "shcRealmMaster.1", "shcDatabase.1"})
    EXPECT_TRUE(std::regex_search(out, std::regex(std::string("Ombrel +ombrel\\.blk:1\\.0 +") + process + "\n")))
        << process << "\n" << out;
  EXPECT_NE(out.find("[ombrel:1.0] replay done"), std::string::npos) << out;
  EXPECT_NE(out.find("smf> shell shc-pRm.1\n\n===================================\n>> Realm Master Debug Info       <<"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("smf> shell shc-oasp.1\nno service groups\n"), std::string::npos) << out;
}

}  // namespace
