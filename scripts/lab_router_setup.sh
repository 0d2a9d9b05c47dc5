# shellcheck shell=bash disable=SC2154,SC2034
# The router scenario's board and hosts, for scripts/lab_router.sh and
# scripts/lab_acl.sh (sourced by them: $ns, $work, $pcap, lab_host_on_tap and
# cleanup are scripts/lab.sh's, $chassis the board). The board runs in
# namespace $ns with TAP tap5 on front port eth.2.5 (VLAN 10) and tap7 on
# eth.2.7 (VLAN 20); each TAP is bridged there to a veth pair whose other end
# is eth0 of a host namespace: $ns-h10 with 10.1.10.5/24 and $ns-h20 with
# 10.1.20.7/24, each with the router's address on its VLAN (10.1.10.1,
# 10.1.20.1) as its gateway, made through the console on fd 3. The
# namespaces, the board and a $listener the scenario started go at the end.
declare -A host_ip=([10]=10.1.10.5 [20]=10.1.20.7) router_ip=([10]=10.1.10.1 [20]=10.1.20.1) port_of=([10]=5 [20]=7)
router_cleanup() {
  [ -n "${console:-}" ] && { echo quit >&3; } 2>/dev/null
  [ -n "${listener:-}" ] && { kill "$listener" 2>/dev/null || true; }
  # LAB_LOG keeps the board's log there, and its pcap beside it.
  [ -n "${LAB_LOG:-}" ] && { cp "$work/board.log" "$LAB_LOG"; cp "$pcap" "$LAB_LOG.pcap"; } 2>/dev/null
  for v in 10 20; do ip netns del "$ns-h$v" 2>/dev/null || true; done
  cleanup
}
trap router_cleanup EXIT
ip netns add "$ns"
for v in 10 20; do
  ip netns add "$ns-h$v"
  ip link add "v$v" netns "$ns" type veth peer name eth0 netns "$ns-h$v"
done
mkfifo "$work/console"
exec 3<>"$work/console"
console=1
ip netns exec "$ns" "$chassis" --tap eth.2.5=tap5 --tap eth.2.7=tap7 --pcap "$pcap" <"$work/console" \
  >"$work/board.log" 2>&1 &
board=$!
for v in 10 20; do
  lab_host_on_tap "tap${port_of[$v]}" "v$v" "$ns-h$v" "${host_ip[$v]}/24"
  ip -n "$ns-h$v" link set lo up
  ip -n "$ns-h$v" route add default via "${router_ip[$v]}"
done
{
  # The router forwards between its VLANs.
  echo "modify ipCfg forwarding=true"
  for v in 10 20; do
    echo "create vlanId vlanName=v$v vlanId=$v"
    echo "create vlanIfAdd vlanName=v$v port=eth.2.${port_of[$v]}"
    echo "create ipIfAdd loLayer=vlan.$v"
    echo yes  # to the warning of in-band and management ports in one forwarding router
    echo "create ipIfAddr loLayer=vlan.$v ipAddr=${router_ip[$v]} netMask=/24"
  done
} >&3
