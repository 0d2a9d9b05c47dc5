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

// The console as the load balancer: a group of a TCP profile gets its
// process, the dump shows it, a real-service delete leaves the other, and
// the group's delete ends the process.
TEST(RmChassis, TheLoadBalancersGroupsThroughTheConsole) {
  const std::string out = boardtest::board(
      "vswitch 1\ncreate ServerHealthCheckType name=tcp1 type=TCP\n"
      "lb group add 5 tcp1 1 1@10.0.0.1 2@10.0.0.2:8080\nprocesses\nshell shc-pRm.1\n"
      "lb rs delete 5 1\nshell shc-pRm.1\nlb\n"
      "lb rs delete 5 7\nlb rs add 9 1@10.0.0.9\nlb group add 6 tcp1 1 1@10.0.0\n"
      "lb group delete 5\nprocesses\nquit\n");
  EXPECT_NE(out.find("group 5 sent: profile tcp1, vRouter 1, 2 real service(s)\n"), std::string::npos) << out;
  const std::regex probe("Ombrel +ombrel\\.blk:1\\.0 +shcLayerFour\\.x\\.1\n");
  size_t sent = out.find("smf> processes\n"), gone = out.find("group 5 delete sent\n");
  ASSERT_NE(sent, std::string::npos) << out;
  ASSERT_NE(gone, std::string::npos) << out;
  EXPECT_TRUE(std::regex_search(out.substr(sent, out.find("smf> ", sent + 1) - sent), probe)) << out;
  EXPECT_FALSE(std::regex_search(out.substr(gone), probe)) << out.substr(gone);
  const std::string one = "\t Real Service 1, server 10.0.0.1, realm 1, state 0, port 80, weight 1\n";
  const std::string two = "\t Real Service 2, server 10.0.0.2, realm 1, state 0, port 8080, weight 1\n";
  size_t first = out.find(one + two);
  ASSERT_NE(first, std::string::npos) << out;
  size_t deleted = out.find("1 real service(s) deleted from group 5\n", first);
  ASSERT_NE(deleted, std::string::npos) << out;
  std::string after = out.substr(deleted);
  EXPECT_EQ(after.find(one), std::string::npos) << after;
  EXPECT_NE(after.find("\t Dumping 1 realService(s)\n" + two), std::string::npos) << after;
  EXPECT_NE(after.find("group 5 profile tcp1 vRouter 1: 2\n"), std::string::npos) << after;
  EXPECT_NE(after.find("group 5 has no real service 7\n"), std::string::npos) << after;
  EXPECT_NE(after.find("no group 9 was sent\n"), std::string::npos) << after;
  EXPECT_NE(after.find("bad real service '1@10.0.0'"), std::string::npos) << after;
}

// A deleted group leaves the dump.
TEST(RmChassis, ADeletedGroupLeavesTheDump) {
  const std::string out = boardtest::board(
      "vswitch 1\ncreate ServerHealthCheckType name=tcp1 type=TCP\n"
      "lb group add 5 tcp1 1 1@10.0.0.1\nlb group delete 5\nshell shc-pRm.1\nquit\n");
  EXPECT_NE(out.find("group 5 delete sent\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" Totals: SG 0, RS: 0, Profile: 2\n"), std::string::npos) << out;
}

// A profile test that cannot run ends at once as failed, with the reason
// when there is one: a profile that does not exist, and "none", which probes nothing.
TEST(RmChassis, AProfileTestThatCannotRunIsAnsweredFailedAtOnce) {
  const std::string out = boardtest::board(
      "vswitch 1\ncreate ShcTest name=nope realServerAddress=10.0.0.5\n"
      "create ShcTest name=none realServerAddress=10.0.0.5\nquit\n");
  EXPECT_NE(out.find("smf> create ShcTest name=nope realServerAddress=10.0.0.5\nError! Health check test failed\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("smf> create ShcTest name=none realServerAddress=10.0.0.5\nError! Health check test failed\n\n"
                     "Health check profile none is not polled\n"),
            std::string::npos)
      << out;
}

}  // namespace
