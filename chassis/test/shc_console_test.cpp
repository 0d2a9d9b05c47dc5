// The health-check profiles through the console: the realm master's profile
// table created, changed and removed, stored and replayed after a restart,
// and the profiles' credentials never shown in clear.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include "board_output.h"

namespace {

using boardtest::board;

std::string scratch(const std::string& name) {
  return ::testing::TempDir() + "/" + name + "_" + std::to_string(getpid()) + ".txt";
}

void expect_shown(const std::string& out, std::initializer_list<std::string> lines) {
  for (const std::string& shown : lines) EXPECT_NE(out.find(shown), std::string::npos) << shown << "\n" << out;
}

// The lines that are not the echo of a command typed with a credential.
std::string beyond_the_typed(const std::string& out) {
  std::istringstream in(out);
  std::string kept;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("smf> create ServerHealthCheckType", 0) != 0) kept += line + "\n";
  return kept;
}

TEST(ConsoleScript, HealthCheckProfilesAreChangedStoredAndReplayedWithTheirCredentialsMasked) {
  const std::string cfg = scratch("shc_config");
  std::remove(cfg.c_str());
  // The health checks run for virtual switch 1: its rows are addressed there.
  const std::string first = board(
      "vswitch 1x\nvswitch 1\n"
      "create ServerHealthCheckType name=web type=HTTP interval=10 requestString=\"GET / HTTP/1.0\" "
      "userPassword=hunter2\n"
      "create ServerHealthCheckType name=aaa type=RADIUS userName=probe userPassword=pw1 secret=s3cr3t\n"
      "modify ServerHealthCheckType name=web interval=20\n"
      "create ServerHealthCheckType name=tmp type=TCP\n"
      "remove ServerHealthCheckType name=tmp\n"
      "create ServerHealthCheckType name=none type=TCP\n"
      "walk ServerHealthCheckType\nquit\n",
      "--config " + cfg);
  expect_shown(first, {
           std::string("smf> vswitch 1x\nline 1: bad virtual switch '1x' (0 to 255)\nsmf> vswitch 1\nvswitch 1\n"),
           std::string("smf> modify ServerHealthCheckType name=web interval=20\nok\n"),
           std::string("smf> remove ServerHealthCheckType name=tmp\nok\n"),
           // The realm master's own checks answer.
           std::string("error 35: refused: The health check profile name of 'none' is reserved for internal use. "
                       "(in name)\n"),
           std::string("smf> walk ServerHealthCheckType\n"
                       "ServerHealthCheckType name=aaa type=RADIUS userName=probe userPassword=******** "
                       "secret=********\n"
                       "ServerHealthCheckType name=web type=HTTP interval=20 requestString=\"GET / HTTP/1.0\" "
                       "userPassword=********\n"
                       "smf> quit\n"),
       });
  const std::string rest = beyond_the_typed(first);
  for (const char* clear : {"hunter2", "pw1", "s3cr3t"}) EXPECT_EQ(rest.find(clear), std::string::npos) << clear;
  // The stored rows keep them as entered: the probes send them.
  std::ifstream in(cfg);
  const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(stored.find("subRealm=0x0100 ServerHealthCheckType name=aaa type=RADIUS userName=probe userPassword=pw1 "
                        "secret=s3cr3t"),
            std::string::npos)
      << stored;

  // A stored row the realm master refuses is reported, its secret masked.
  std::ofstream(cfg, std::ios::app) << "subRealm=0x0100 ServerHealthCheckType name=none type=RADIUS secret=zzz9\n";
  const std::string second = board(
      "vswitch 1\n"
      "modify ServerHealthCheckType name=web type=TCP\n"
      "modify ServerHealthCheckType name=web interval=30\n"
      "walk ServerHealthCheckType\nstored\nquit\n",
      "--config " + cfg);
  expect_shown(second, {
           // Replayed into the realm master: it knows the profile's type.
           std::string("smf> modify ServerHealthCheckType name=web type=TCP\n"),
           std::string("error 35: refused: The ProbeType cannot be modified. (in type)\n"),
           std::string("smf> modify ServerHealthCheckType name=web interval=30\nok\n"),
           std::string("ServerHealthCheckType name=web type=HTTP interval=30 requestString=\"GET / HTTP/1.0\" "
                       "userPassword=********\n"),
           std::string("refused by ServerHealthCheckType (error 35: The health check profile name of 'none' is "
                       "reserved for internal use.): subRealm=0x0100 ServerHealthCheckType name=none type=RADIUS "
                       "secret=********\n"),
       });
  for (const char* clear : {"hunter2", "pw1", "s3cr3t", "zzz9"}) EXPECT_EQ(second.find(clear), std::string::npos) << clear;
  std::remove(cfg.c_str());
}

}  // namespace
