// A person at the console filters a host's traffic: a Linux host on a TAP
// device behind front port eth.2.5 (VLAN 10) pings the router's address; a
// list whose first rule denies ICMP from the host and whose second permits
// the rest, bound inbound on vlan.10, has the hardware drop the pings at the
// first rule, and the rule's status shows the hits the hardware counted; once
// the rule is removed, the permit rule counts them. The board and the host
// run in a network namespace of their own (an unprivileged user namespace);
// where the machine does not allow one, or has no ping or arping, the test
// is skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <unistd.h>

#include "shell_run.h"

namespace {

// What the namespace runs once the board is up on tap5 (runOnTap5);
// each step waits, bounded, for the board's answer to the step before.
const char kScript[] = R"sh(# Waits until the board has answered n lines that start with $1.
answered() {
  for _ in $(seq 300); do
    [ "$(grep -c "^$1" "$work/board.txt")" -ge "$2" ] && return 0
    sleep 0.1
  done
  return 1
}
echo "create vlanId vlanName=v10 vlanId=10" >&3
echo "create vlanIfAdd vlanName=v10 port=eth.2.5" >&3
echo "create ipIfAdd loLayer=vlan.10" >&3
echo "create ipIfAddr loLayer=vlan.10 ipAddr=10.1.10.1 netMask=/24" >&3
# The port forwards once its spanning tree does: one request a second until the router answers.
open=no
for _ in $(seq 45); do
  arping -c 1 -w 1 -I tap5 10.1.10.1 >/dev/null 2>&1 && { open=yes; break; }
done
echo "open=$open"
echo "create ip_acl_rule_cfg IpAclName=lab IpAclRuleIndex=10 IpAclRuleAction=deny IpAclRuleProto=icmp IpAclRuleSrcAddrs=10.1.10.5" >&3
echo "create ip_acl_rule_cfg IpAclName=lab IpAclRuleIndex=20 IpAclRuleAction=permit" >&3
echo "create ip_if_acl_cfg IpInterface=vlan.10 IpIfAclDir=in IpIfAclName=lab" >&3
echo "walk ip_if_acl_status" >&3
answered "ip_if_acl_status IpInterface=vlan.10" 1 || echo "no binding"
ping -c 3 -W 1 10.1.10.1 >/dev/null 2>&1
echo "walk ip_acl_rule_status" >&3
echo "hardware rules" >&3
echo "remove ip_acl_rule_cfg IpAclName=lab IpAclRuleIndex=10" >&3
echo "walk ip_if_acl_status" >&3
answered "ip_if_acl_status IpInterface=vlan.10" 2 || echo "no removal"
ping -c 2 -W 1 10.1.10.1 >/dev/null 2>&1
echo "walk ip_if_acl_rule_status" >&3
echo "quit" >&3
wait $board
cat "$work/board.txt"
)sh";

using chassistest::field;
using chassistest::run;

// The number after `name=` on the first line that holds `line`; -1 none.
long long counted(const std::string& out, const std::string& line, const std::string& name) {
  const size_t at = out.find(line);
  if (at == std::string::npos) return -1;
  const std::string row = out.substr(at, out.find('\n', at) - at);
  const size_t n = row.find(name + "=");
  return n == std::string::npos ? -1 : std::stoll(row.substr(n + name.size() + 1));
}

TEST(ConsoleScript, AListBoundInboundHasTheHardwareDropAHostsPingsAndCountThem) {
  if (!chassistest::namespaceWithTap()) GTEST_SKIP() << "no network namespace with TAP devices here";
  if (run("command -v ping").empty() || run("command -v arping").empty()) GTEST_SKIP() << "no ping or arping";
  const std::string out = chassistest::runOnTap5(CHASSIS, kScript, 180);
  ASSERT_EQ(field(out, "open"), "yes") << out;
  ASSERT_EQ(out.find("no binding"), std::string::npos) << out;
  ASSERT_EQ(out.find("no removal"), std::string::npos) << out;
  // The three pings, and perhaps a late ARP-delayed one, stop at the deny
  // rule; the permit rule sees none of them.
  EXPECT_GE(counted(out, "ip_acl_rule_status IpAclName=lab IpAclRuleIndex=10 ", "IpAclRuleHits"), 3) << out;
  EXPECT_EQ(counted(out, "ip_acl_rule_status IpAclName=lab IpAclRuleIndex=20 ", "IpAclRuleHits"), 0) << out;
  // The hardware's table of vlan.10 holds the deny rule first, with those hits.
  const size_t table = out.find("table vlan.10 inbound\n");
  ASSERT_NE(table, std::string::npos) << out;
  const std::string first = out.substr(table + 22, out.find('\n', table + 22) - table - 22);
  EXPECT_NE(first.find(" src=10.1.10.5-10.1.10.5 "), std::string::npos) << first;
  EXPECT_NE(first.find(" deny "), std::string::npos) << first;
  EXPECT_GE(counted(first, " deny ", "hits"), 3) << first;
  // Without the deny rule the next pings pass the permit rule.
  EXPECT_GE(counted(out, "ip_if_acl_rule_status IpInterface=vlan.10 IpIfAclDir=in IpIfAclRuleIndex=20 ",
                    "IpIfAclRuleHits"),
            2)
      << out;
  EXPECT_EQ(out.find("ip_if_acl_rule_status IpInterface=vlan.10 IpIfAclDir=in IpIfAclRuleIndex=10 "), std::string::npos)
      << out;
}

}  // namespace
