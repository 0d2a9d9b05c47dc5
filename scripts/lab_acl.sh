# shellcheck shell=bash disable=SC2154
# The access-list scenario of scripts/lab.sh (sourced by it: $ns, $work, $pcap,
# lab_host_on_tap and its cleanup are the caller's, $chassis the board). The
# hosts of the router scenario: the board in namespace $ns with tap5 on
# eth.2.5 (VLAN 10) and tap7 on eth.2.7 (VLAN 20), $ns-h10 with 10.1.10.5/24
# and $ns-h20 with 10.1.20.7/24, each routed through the router's address on
# its VLAN. Through the console a list "lab" gets rule 10 denying ICMP from
# 10.1.10.5 to 10.1.20.7 and rule 20 permitting the rest, bound inbound on
# vlan.10: the host's pings to the other host are lost while a TCP connection
# between them (nc) still opens, the rule's status shows the hits the
# hardware counted, `hardware rules` lists them under vlan.10, and deleting
# rule 10 gives the pings back. Every ping, arping and nc is bounded in count
# and time; the namespaces go when the script ends. Each check prints "ok" or
# "FAILED"; the run fails on any that fails. A board without the access-list
# tables is skipped (77).

for table in ip_acl_rule_cfg ip_acl_rule_status ip_if_acl_cfg ip_if_acl_status; do
  fields=$(printf 'fields %s\n' "$table" | "$chassis" 2>/dev/null || true)
  if ! grep -q "^IpAclName \|^IpInterface " <<<"$fields"; then
    echo "lab.sh acl: skipped: this board has no access-list table $table yet"
    exit 77
  fi
done
# shellcheck source=scripts/lab_router_setup.sh
. scripts/lab_router_setup.sh

in_host() { local v=$1; shift; ip netns exec "$ns-h$v" timeout 20 "$@"; }
results=()
failed=0
check() {  # name, then whether it holds (0/1)
  if [ "$2" -eq 0 ]; then results+=("ok      $1"); else results+=("FAILED  $1"); failed=1; fi
}
holds() { "$@" && echo 0 || echo 1; }
# Sends a console command until the board's log shows the pattern once more
# than before, 20 tries a second apart at most; the answer's text in $answer.
ask() {
  local before
  for _ in $(seq 20); do
    before=$(grep -c -- "$2" "$work/board.log" || true)
    echo "$1" >&3
    for _ in $(seq 10); do
      if [ "$(grep -c -- "$2" "$work/board.log" || true)" -gt "$before" ]; then
        answer=$(grep -- "$2" "$work/board.log" | tail -1)
        return 0
      fi
      sleep 0.1
    done
  done
  answer=
  return 1
}
# Sends a console command once and waits, 20 s at most, for its answer: "ok"
# or an error line after the command; the answer in $answer.
tell() {
  local before
  before=$(grep -c "^ok$\|^line [0-9]*: error" "$work/board.log" || true)
  echo "$1" >&3
  for _ in $(seq 200); do
    if [ "$(grep -c "^ok$\|^line [0-9]*: error" "$work/board.log" || true)" -gt "$before" ]; then
      answer=$(grep "^ok$\|^line [0-9]*: error" "$work/board.log" | tail -1)
      return 0
    fi
    sleep 0.1
  done
  answer=
  return 1
}
# Pings from the VLAN 10 host: the number of the three answered.
pings() {
  { in_host 10 ping -c 3 -W 1 "${host_ip[20]}" 2>&1 || true; } | tee -a "$work/pings" |
    sed -n 's/.* \([0-9]*\) received.*/\1/p'
}

# Both hosts resolve their router, then reach each other: ARP is warm on
# every side before the list is bound (a ping a second, 40 at most).
warm=1
for _ in $(seq 40); do
  if in_host 10 ping -c 1 -W 1 "${host_ip[20]}" >/dev/null 2>&1; then warm=0; break; fi
done
check "before the list: the VLAN 10 host reaches the VLAN 20 host" $warm
in_host 20 ping -c 1 -W 1 "${host_ip[10]}" >/dev/null 2>&1 || true

# The list: rule 10 denies the host's pings, rule 20 permits the rest; bound
# inbound on vlan.10, answered once the hardware holds its rules.
made=0
for row in "ip_acl_rule_cfg IpAclName=lab IpAclRuleIndex=10 IpAclRuleAction=deny IpAclRuleProto=icmp
IpAclRuleSrcAddrs=${host_ip[10]} IpAclRuleDstAddrs=${host_ip[20]}" \
  "ip_acl_rule_cfg IpAclName=lab IpAclRuleIndex=20 IpAclRuleAction=permit" \
  "ip_if_acl_cfg IpInterface=vlan.10 IpIfAclDir=in IpIfAclName=lab"; do
  tell "create ${row//$'\n'/ }" || true
  [ "$answer" = ok ] || made=1
done
check "the rules and the binding are created" $made
ask "walk ip_if_acl_status" "ip_if_acl_status IpInterface=vlan.10 IpIfAclDir=in IpIfAclState=active" || true
if [ -z "$answer" ] && ! grep -q "^ip_if_acl_status IpInterface=vlan.10 " "$work/board.log"; then
  echo "lab.sh acl: skipped: this board does not report the binding's state yet (walk ip_if_acl_status)"
  exit 77
fi
check "the list is active inbound on vlan.10" "$(holds test -n "$answer")"

echo "== ping -c 3 -W 1 ${host_ip[20]} from ${host_ip[10]}, rule 10 in place"
received=$(pings)
check "all three pings are lost" "$(holds test "${received:-x}" = 0)"

echo "== nc -z -w 2 ${host_ip[20]} 5001 from ${host_ip[10]}"
ip netns exec "$ns-h20" timeout 20 nc -l 5001 >/dev/null 2>&1 &
listener=$!
for _ in $(seq 50); do ip netns exec "$ns-h20" ss -ltn 2>/dev/null | grep -q ":5001 " && break; sleep 0.1; done
connected=1
in_host 10 nc -z -w 2 "${host_ip[20]}" 5001 && connected=0
check "a TCP connection to the VLAN 20 host still opens" $connected
kill "$listener" 2>/dev/null || true
listener=

ask "get ip_acl_rule_status IpAclName=lab IpAclRuleIndex=10" "ip_acl_rule_status IpAclName=lab IpAclRuleIndex=10 " || true
echo "$answer"
hits=$(sed -n 's/.*IpAclRuleHits=\([0-9]*\).*/\1/p' <<<"$answer")
check "rule 10's status shows the hardware's hits (3 or more)" "$(holds test "${hits:-0}" -ge 3)"
ask "hardware rules" "^table vlan.10 inbound" || true
sleep 0.2
awk '/^smf> hardware rules/ { shown = "" } /^table |^  rule / { shown = shown $0 "\n" } END { printf "%s", shown }' \
  "$work/board.log" | tee "$work/rules"
# Rule 10's line in vlan.10's inbound table, by its source, and its hits.
hw_hits=$(awk -v from="${host_ip[10]}" '/^table / { mine = $0 == "table vlan.10 inbound" }
  mine && index($0, "src=" from "-" from) && / deny / { split($0, h, "hits="); print h[2] + 0; exit }' "$work/rules")
check "hardware rules lists vlan.10's inbound table with rule 10's hits" "$(holds test "${hw_hits:-0}" -ge 3)"

tell "remove ip_acl_rule_cfg IpAclName=lab IpAclRuleIndex=10" || true
check "rule 10 is deleted" "$(holds test "$answer" = ok)"
ask "walk ip_if_acl_status" "ip_if_acl_status IpInterface=vlan.10 IpIfAclDir=in IpIfAclState=active" || true
echo "== ping -c 3 -W 1 ${host_ip[20]} from ${host_ip[10]}, rule 10 deleted"
received=$(pings)
check "the pings come back" "$(holds test "${received:-0}" = 3)"
cat "$work/pings"

lab_board_quit
echo "== results"
printf '%s\n' "${results[@]}"
if [ "$failed" -ne 0 ]; then
  echo "lab.sh acl: not every check passes; the end of the board's log:" >&2
  tail -60 "$work/board.log" >&2
  exit 1
fi
