// The main program run on a script, as the console tests drive it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace boardtest {

// The board's output (both streams) for `script` on its standard input, started with `args`.
inline std::string board(const std::string& script, const std::string& args = "") {
  const std::string path = ::testing::TempDir() + "/board_script_" + std::to_string(getpid()) + ".txt";
  std::ofstream(path) << script;
  FILE* p = popen((std::string(CHASSIS) + " " + args + " < " + path + " 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  std::remove(path.c_str());
  return out;
}

// What the console printed for the first command line: from its echo to the next prompt.
inline std::string answer_to_first(const std::string& out, const std::string& line) {
  const std::string echo = "smf> " + line + "\n";
  const size_t at = out.find(echo);
  if (at == std::string::npos) return "<no answer>";
  const size_t from = at + echo.size();
  const size_t to = out.find("smf> ", from);
  return out.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

}  // namespace boardtest
