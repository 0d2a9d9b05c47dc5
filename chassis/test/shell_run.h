// A shell command's output for the console tests that run the board in a
// namespace, and the value a script printed as name=value.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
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

// The start of a namespace script ($1 its scratch directory): the board
// ($CHASSIS_BIN, pid $board) with eth.2.5 on tap5, its console read from the
// FIFO on descriptor 3 and its output kept in $work/board.txt, and the host
// 10.1.10.5/24 on tap5.
constexpr char kBoardOnTap5[] = R"sh(set -u
work=$1
mkfifo "$work/in" || exit 90
exec 3<>"$work/in"
"$CHASSIS_BIN" --tap eth.2.5=tap5 <"$work/in" >"$work/board.txt" 2>&1 &
board=$!
for _ in $(seq 100); do ip link show tap5 >/dev/null 2>&1 && break; sleep 0.1; done
ip link show tap5 >/dev/null 2>&1 || { echo "no tap5"; kill $board; exit 91; }
ip addr add 10.1.10.5/24 dev tap5
ip link set tap5 up
)sh";

// Whether this machine lets a test make a network namespace with a TAP device.
inline bool namespaceWithTap() { return run("unshare -rn sh -c 'ip tuntap add dev tapprobe mode tap' 2>&1").empty(); }

// The output of kBoardOnTap5 and then script, run with board in a network
// namespace of its own for at most the given seconds.
inline std::string runOnTap5(const std::string& board, const std::string& script, int seconds) {
  char dir[] = "/tmp/board_tap5_XXXXXX";
  if (!mkdtemp(dir)) return "no scratch directory";
  const std::string path = std::string(dir) + "/lab.sh";
  std::ofstream(path) << kBoardOnTap5 << script;
  const std::string out = run("CHASSIS_BIN=" + board + " timeout " + std::to_string(seconds) + " unshare -rn sh " +
                              path + " " + dir + " 2>&1");
  run(std::string("rm -rf ") + dir);
  return out;
}

}  // namespace chassistest
