// A person at the console walks the router's ARP entries: a Linux host on a
// TAP device behind front port eth.2.5 (VLAN 10) asks for the router's
// address, and the walk shows it learned on vlan.10, beside a static entry
// and an address a ping asks for in vain. The board and the host
// run in a network namespace of their own (an unprivileged user namespace);
// where the machine does not allow one, or has no arping, the test is skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

#include "shell_run.h"

namespace {

// The script the namespace runs: the board reads its console from a FIFO;
// the host's requests are bounded in count and time.
const char kScript[] = R"sh(set -u
work=$1
mkfifo "$work/in" || exit 90
exec 3<>"$work/in"
"$CHASSIS_BIN" --tap eth.2.5=tap5 <"$work/in" >"$work/board.txt" 2>&1 &
board=$!
for _ in $(seq 100); do ip link show tap5 >/dev/null 2>&1 && break; sleep 0.1; done
ip link show tap5 >/dev/null 2>&1 || { echo "no tap5"; kill $board; exit 91; }
ip addr add 10.1.10.5/24 dev tap5
ip link set tap5 up
echo "create vlanId vlanName=v10 vlanId=10" >&3
echo "create vlanIfAdd vlanName=v10 port=eth.2.5" >&3
echo "create ipIfAdd loLayer=vlan.10" >&3
echo "create ipIfAddr loLayer=vlan.10 ipAddr=10.1.10.1 netMask=/24" >&3
# The port forwards once its spanning tree does: one request a second until the router answers.
answered=no
for _ in $(seq 45); do
  arping -c 1 -w 1 -I tap5 10.1.10.1 >/dev/null 2>&1 && { answered=yes; break; }
done
echo "answered=$answered"
echo "hostmac=$(ip -o link show tap5 | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p')"
echo "create ip_arp_static loLayer=vlan.10 netAddr=10.1.10.7 physAddr=00:aa:bb:cc:dd:ee" >&3
echo "create ipPing host=10.1.10.9 count=1 timeout=100" >&3
echo "walk ip_arp_dynamic" >&3
echo "quit" >&3
wait $board
cat "$work/board.txt"
)sh";

using chassistest::field;
using chassistest::run;

TEST(ConsoleScript, AWalkOfTheArpEntriesShowsAHostLearnedOnAVlan) {
  if (run("unshare -rn sh -c 'ip tuntap add dev tapprobe mode tap' 2>&1") != "")
    GTEST_SKIP() << "no network namespace with TAP devices here";
  if (run("command -v arping").empty()) GTEST_SKIP() << "no arping";
  char dir[] = "/tmp/arp_console_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string script = std::string(dir) + "/lab.sh";
  std::ofstream(script) << kScript;
  const std::string out =
      run("CHASSIS_BIN=" CHASSIS " timeout 120 unshare -rn sh " + script + " " + dir + " 2>&1");
  run(std::string("rm -rf ") + dir);
  ASSERT_EQ(field(out, "answered"), "yes") << out;
  const std::string mac = field(out, "hostmac");
  ASSERT_EQ(mac.size(), 17u) << out;
  // The learned host, a static entry, and the unanswered address the ping asked for.
  EXPECT_NE(out.find("smf> walk ip_arp_dynamic\n"
                     "ip_arp_dynamic loLayer=vlan.10 netAddr=10.1.10.5 physAddr=" + mac +
                     " typeSnmp=dynamic type=dynamic\n"
                     "ip_arp_dynamic loLayer=vlan.10 netAddr=10.1.10.7 physAddr=00:aa:bb:cc:dd:ee typeSnmp=static "
                     "type=static\n"
                     "ip_arp_dynamic loLayer=vlan.10 netAddr=10.1.10.9 physAddr=00:00:00:00:00:00 typeSnmp=dynamic "
                     "type=dynamic\n"),
            std::string::npos)
      << out;
}

}  // namespace
