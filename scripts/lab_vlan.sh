# shellcheck shell=bash disable=SC2154
# The VLAN scenario of scripts/lab.sh (sourced by it: $ns, $work, $pcap and
# its cleanup are the caller's, $chassis the board). The board runs in namespace $ns with TAPs
# tap5, tap6 and tap7 on front ports 5, 6 and 7; each TAP is bridged there to
# a veth pair whose other end is eth0 of a host namespace $ns-h<port> with
# address 192.0.2.<port>/24. The console takes its rows through a FIFO while
# the board runs.

# The board must know the VLAN tables.
if ! printf 'fields vlanIfAdd\n' | "$chassis" >/dev/null 2>&1; then
  echo "lab.sh vlan: this board has no VLAN tables yet (vlanId, vlanIfAdd): nothing to show" >&2
  exit 1
fi
hosts=(5 6 7)
vlan_cleanup() {
  [ -n "${console:-}" ] && { echo quit >&3; } 2>/dev/null
  for p in "${hosts[@]}"; do ip netns del "$ns-h$p" 2>/dev/null || true; done
  cleanup
}
trap vlan_cleanup EXIT
ip netns add "$ns"
for p in "${hosts[@]}"; do
  ip netns add "$ns-h$p"
  ip link add "v$p" netns "$ns" type veth peer name eth0 netns "$ns-h$p"
done
mkfifo "$work/console"
exec 3<>"$work/console"
console=1
ip netns exec "$ns" "$chassis" --tap eth.2.5=tap5 --tap eth.2.6=tap6 --tap eth.2.7=tap7 \
  --pcap "$pcap" <"$work/console" >"$work/board.log" 2>&1 &
board=$!
for p in "${hosts[@]}"; do lab_host_on_tap "tap$p" "v$p" "$ns-h$p" "192.0.2.$p/24"; done
{
  echo "create vlanId vlanName=v10 vlanId=10"
  echo "create vlanId vlanName=v20 vlanId=20"
  echo "create vlanIfAdd vlanName=v10 port=eth.2.5"
  echo "create vlanIfAdd vlanName=v10 port=eth.2.6"
  echo "create vlanIfAdd vlanName=v20 port=eth.2.7"
} >&3
# Whether host $1 reaches 192.0.2.$2: one ping of a second or, without ping,
# one datagram and the neighbour's address resolved within a second.
reach() {
  if command -v ping >/dev/null; then
    ip netns exec "$ns-h$1" ping -c 1 -W 1 "192.0.2.$2" >/dev/null 2>&1
    return
  fi
  ip netns exec "$ns-h$1" bash -c "echo lab >/dev/udp/192.0.2.$2/9" 2>/dev/null || true
  sleep 1
  ip -n "$ns-h$1" neigh show "192.0.2.$2" | grep -q lladdr
}
# The members forward once their spanning-tree ports do (at once with
# spanning tree off, twice the forward delay with it on): one try a second, 40 at most.
echo "== host 192.0.2.5 (VLAN 10, eth.2.5) to 192.0.2.6 (VLAN 10, eth.2.6)"
reached=no
for _ in $(seq 40); do
  if reach 5 6; then reached=yes; break; fi
done
echo "== host 192.0.2.7 (VLAN 20, eth.2.7) to 192.0.2.5 (VLAN 10): no answer expected"
other="not reached"
for _ in 1 2; do if reach 7 5; then other=reached; fi; done
{
  echo "hardware vlans"
  echo "hardware macs"
  echo quit
} >&3
console=
wait "$board" || true
board=
sed -n '/^vlan \|^  member\|^umac/p' "$work/board.log"
echo "VLAN 10 hosts: $([ "$reached" = yes ] && echo "reach each other" || echo "do not reach each other"); VLAN 20 host: VLAN 10 $other"
if [ "$reached" != yes ] || [ "$other" != "not reached" ]; then
  echo "lab.sh vlan: the hosts are not kept apart by VLAN as expected; the end of the board's log:" >&2
  tail -40 "$work/board.log" >&2
  exit 1
fi
