// A person at the console walks the router's ARP entries: a Linux host on a
// TAP device behind front port eth.2.5 (VLAN 10) asks for the router's
// address, and the walk shows it learned on vlan.10, beside a static entry
// and an address a ping asks for in vain. The board and the host
// run in a network namespace of their own (an unprivileged user namespace);
// where the machine does not allow one, or has no arping, the test is skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <unistd.h>

#include "shell_run.h"

namespace {

// What the namespace runs once the board is up on tap5 (runOnTap5);
// the host's requests are bounded in count and time.
const char kScript[] = R"sh(echo "create vlanId vlanName=v10 vlanId=10" >&3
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
  if (!chassistest::namespaceWithTap()) GTEST_SKIP() << "no network namespace with TAP devices here";
  if (run("command -v arping").empty()) GTEST_SKIP() << "no arping";
  const std::string out = chassistest::runOnTap5(CHASSIS, kScript, 120);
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
