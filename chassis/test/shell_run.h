// A shell command's output for the console tests that run the board in a
// namespace, and the value a script printed as name=value.
#pragma once

#include <cstdio>
#include <string>

#include <sys/wait.h>

namespace chassistest {

// Its standard output; "exit <status>" on a line of its own after it when it failed.
inline std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "\nexit " + std::to_string(status);
  return out;
}

// The rest of the first line that starts a name=value; "" without one.
inline std::string field(const std::string& out, const std::string& name) {
  const size_t at = out.find(name + "=");
  if (at == std::string::npos) return "";
  const size_t from = at + name.size() + 1;
  return out.substr(from, out.find('\n', from) - from);
}

}  // namespace chassistest
