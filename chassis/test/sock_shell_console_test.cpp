// The console runs the socket layer's shell commands of the board's router
// (realm 0): the IP counters, a new mbuf limit that the mbuf statistics
// then show, the debug level's argument count, the empty trace buffer.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "board_output.h"

namespace {

using boardtest::board;

std::string answerTo(const std::string& out, const std::string& line) { return boardtest::answer_to_first(out, line); }

TEST(ConsoleScript, ShellRunsTheSocketLayersCommands) {
  const std::string out = board(
      "shell sockipstats.0\nshell sockmaxmbufs.0 20000\nshell sockmbufstats.0\nshell sockdebug 0\n"
      "shell sockdebug 7 2\nshell sockbuffer.0\nquit\n");
  const std::string ip = answerTo(out, "shell sockipstats.0");
  std::istringstream lines(ip);
  int counters = 0;
  for (std::string l; std::getline(lines, l);) counters += std::regex_match(l, std::regex(".{49}[0-9]+\\.")) ? 1 : 0;
  EXPECT_EQ(counters, 28) << ip;
  EXPECT_EQ(answerTo(out, "shell sockmaxmbufs.0 20000"), "");
  EXPECT_NE(answerTo(out, "shell sockmbufstats.0").find("Maximum number of mbufs available 20000."), std::string::npos)
      << out;
  const std::string wrong = answerTo(out, "shell sockdebug 0");
  EXPECT_NE(wrong.find("Number of params wrong.\nsockdebug ended with 20\n"), std::string::npos) << wrong;
  EXPECT_EQ(answerTo(out, "shell sockdebug 7 2"), "");
  EXPECT_EQ(answerTo(out, "shell sockbuffer.0"), "index 0\n\nindex\ttag\tpid\tcallout\t\targ\n");
}

}  // namespace
