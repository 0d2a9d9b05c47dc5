// The console shows the router's TCP and UDP tables and counters (realm 0):
// on a fresh board the stack's time-out settings and no rows; with a Linux
// host on a TAP device behind eth.2.5 holding a connection to the router's
// TCP echo responder, the walk shows the responder's listener and that
// connection, and the counters and the shell's printer the accepted one.
// The namespace test is skipped where the machine allows no namespace or
// has no nc or ss.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "board_output.h"
#include "shell_run.h"

namespace {

using boardtest::answer_to_first;
using chassistest::field;

// The lines of a printer's answer in the form of the stack's printers: the
// label padded with dots to the width, then the count and a point.
int paddedLines(const std::string& text, size_t width) {
  const std::regex line(".{" + std::to_string(width - 1) + "}\\.[0-9]+\\.");
  int n = 0;
  size_t from = 0;
  for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
    n += std::regex_match(text.substr(from, nl - from), line) ? 1 : 0;
  return n;
}

TEST(ConsoleScript, AFreshRoutersTcpAndUdpTablesAndPrinters) {
  const std::string out = boardtest::board(
      "get tcp\nwalk tcpConn\nget udp\nshell socktcpstats.0\nshell sockudpstats.0\nquit\n");
  EXPECT_EQ(answer_to_first(out, "get tcp"),
            "tcp tcpRtoAlgorithm=vanj tcpRtoMin=10 tcpRtoMax=640 tcpMaxConn=-1 tcpActiveOpens=0 tcpPassiveOpens=0 "
            "tcpAttemptFails=0 tcpEstabResets=0 tcpCurrEstab=0 tcpInSegs=0 tcpOutSegs=0 tcpRetransSegs=0 "
            "tcpInErrs=0 tcpOutRsts=0 tcpNoPorts=0\n");
  EXPECT_EQ(answer_to_first(out, "walk tcpConn"), "no rows\n");
  EXPECT_NE(answer_to_first(out, "get udp").find("udp udpInDatagrams="), std::string::npos) << out;
  EXPECT_EQ(paddedLines(answer_to_first(out, "shell socktcpstats.0"), 35), 62) << out;
  const std::string udp = answer_to_first(out, "shell sockudpstats.0");
  EXPECT_EQ(paddedLines(udp, 49), 10) << udp;
  EXPECT_EQ(udp.rfind("total input packets..............................", 0), 0u) << udp;
}

// The script the namespace runs: the board reads its console from a FIFO;
// the host's tries are bounded in count and time.
const char kScript[] = R"sh(mkfifo "$work/nc" || exit 90
exec 4<>"$work/nc"
echo "create vlanId vlanName=v10 vlanId=10" >&3
echo "create vlanIfAdd vlanName=v10 port=eth.2.5" >&3
echo "create ipIfAdd loLayer=vlan.10" >&3
echo "create ipIfAddr loLayer=vlan.10 ipAddr=10.1.10.1 netMask=/24" >&3
echo "modify ipCfg tcpEchoResponderAdminState=true" >&3
# Once the port forwards and the responder listens, a connection held open by
# the host's FIFO; a try that ends (refused before the responder listens) is
# made again, one still trying is left to its own retransmissions.
connected=no
nc_pid=
for _ in $(seq 300); do
  if ss -tnH state established dst 10.1.10.1 | grep -q ':7 *$\|:7 '; then connected=yes; break; fi
  if [ -z "$nc_pid" ] || ! kill -0 $nc_pid 2>/dev/null; then
    timeout 60 nc 10.1.10.1 7 <"$work/nc" >"$work/echo.txt" 2>/dev/null &
    nc_pid=$!
  fi
  sleep 0.1
done
echo "connected=$connected"
echo "hostport=$(ss -tnH state established dst 10.1.10.1 | sed -n 's/.*10\.1\.10\.5:\([0-9]*\).*/\1/p' | head -1)"
# The echo comes back: the connection carries data.
echo ping >&4
echoed=no
for _ in $(seq 50); do grep -q ping "$work/echo.txt" 2>/dev/null && { echoed=yes; break; }; sleep 0.1; done
echo "echoed=$echoed"
echo "walk tcpConn" >&3
echo "get tcp" >&3
echo "shell socktcpstats.0" >&3
echo "quit" >&3
wait $board
kill $nc_pid 2>/dev/null
cat "$work/board.txt"
)sh";

TEST(ConsoleScript, AWalkOfTheTcpConnectionsShowsTheEchoRespondersListenerAndAHostsConnection) {
  if (!chassistest::namespaceWithTap()) GTEST_SKIP() << "no network namespace with TAP devices here";
  if (chassistest::run("command -v nc").empty() || chassistest::run("command -v ss").empty())
    GTEST_SKIP() << "no nc or ss";
  const std::string out = chassistest::runOnTap5(CHASSIS, kScript, 150);
  ASSERT_EQ(field(out, "connected"), "yes") << out;
  EXPECT_EQ(field(out, "echoed"), "yes") << out;
  const std::string port = field(out, "hostport");
  ASSERT_FALSE(port.empty()) << out;
  EXPECT_EQ(answer_to_first(out, "walk tcpConn"),
            "tcpConn tcpConnLocalAddress=0.0.0.0 tcpConnLocalPort=7 tcpConnRemAddress=0.0.0.0 tcpConnRemPort=0 "
            "tcpConnState=listen\n"
            "tcpConn tcpConnLocalAddress=10.1.10.1 tcpConnLocalPort=7 tcpConnRemAddress=10.1.10.5 tcpConnRemPort=" +
                port + " tcpConnState=established\n")
      << out;
  const std::string tcp = answer_to_first(out, "get tcp");
  for (const char* shown : {"tcpRtoAlgorithm=vanj ", " tcpPassiveOpens=1 ", " tcpCurrEstab=1 "})
    EXPECT_NE(tcp.find(shown), std::string::npos) << shown << "\n" << tcp;
  const std::string printed = answer_to_first(out, "shell socktcpstats.0");
  EXPECT_EQ(paddedLines(printed, 35), 62) << printed;
  EXPECT_NE(printed.find("connections accepted...............1.\n"), std::string::npos) << printed;
}

}  // namespace
