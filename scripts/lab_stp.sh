#!/usr/bin/env bash
# A loop of two cables between the board and a Linux bridge, both running
# spanning tree: the board runs in a network namespace of its own with front
# ports 5 and 6 of VLAN 10 on TAP devices tap5 and tap6, which are enslaved
# there to the Linux bridge br0 (spanning tree on, priority 4096: it is the
# root). The board's rows come through its console. Once settled, the board's
# side has the worse path and blocks one of its two ports, the Linux bridge
# forwards on both, both name the same root, and the frames on the two
# cables stay few (no broadcast storm). Needs root; exits 77 when the machine
# allows no network namespace or TAP device; everything it made goes when it
# ends, and it ends within about a minute.
#   bash scripts/lab_stp.sh          (or: bash scripts/lab.sh stp)
# CHASSIS names the board's program (build/chassis/chassis by default).
set -euo pipefail
cd "$(dirname "$0")/.."
chassis=${CHASSIS:-build/chassis/chassis}
skip() { echo "lab_stp.sh: skipped: $*" >&2; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root (network namespaces and TAP devices)"
[ -c /dev/net/tun ] || skip "no /dev/net/tun"
command -v ip >/dev/null || skip "no ip command"
[ -x "$chassis" ] || { cmake --preset default >/dev/null && cmake --build build -j3 --target chassis; }
ns=scpstp$$
work=$(mktemp -d)
cleanup() {
  [ -n "${console:-}" ] && { echo quit >&3; } 2>/dev/null
  if [ -n "${board:-}" ]; then
    for _ in $(seq 20); do kill -0 "$board" 2>/dev/null || break; sleep 0.1; done
    kill "$board" 2>/dev/null || true
    wait "$board" 2>/dev/null || true
  fi
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ip netns add "$ns" 2>/dev/null || skip "cannot make a network namespace"
mkfifo "$work/console"
exec 3<>"$work/console"
console=1
ip netns exec "$ns" "$chassis" --tap eth.2.5=tap5 --tap eth.2.6=tap6 --pcap "$work/stp.pcap" \
  <"$work/console" >"$work/board.log" 2>&1 &
board=$!
for tap in tap5 tap6; do
  for _ in $(seq 50); do ip -n "$ns" link show "$tap" >/dev/null 2>&1 && break; sleep 0.1; done
  ip -n "$ns" link show "$tap" >/dev/null 2>&1 || { cat "$work/board.log" >&2; skip "the board made no $tap"; }
done
# 802.1D times in hundredths of a second: hello 1 s, max age 6 s, forward delay 4 s.
ip -n "$ns" link add br0 type bridge stp_state 1 priority 4096 hello_time 100 max_age 600 forward_delay 400
for dev in tap5 tap6; do ip -n "$ns" link set "$dev" master br0; done
ip -n "$ns" link set br0 up
# The ports as the console's interface indexes take them: eth.2.<port>.
port_index() { echo $(((0x82000000 | $1 << 16) - 0x100000000)); }
{
  echo "create vlanId vlanName=v10 vlanId=10"
  echo "create vlanIfAdd vlanName=v10 port=$(port_index 5)"
  echo "create vlanIfAdd vlanName=v10 port=$(port_index 6)"
  echo "modify VLANStpConfig vlanId=10 adminState=enabled bridgemaxage=6 bridgehellotime=1 bridgeforwarddelay=4"
} >&3
# The cables are plugged in once the ports are the VLAN's: their links come up then.
for _ in $(seq 50); do grep -q '^smf> modify VLANStpConfig' "$work/board.log" && break; sleep 0.1; done
sleep 1
for dev in tap5 tap6; do ip -n "$ns" link set "$dev" up; done
# Linux port states: 0 disabled, 1 listening, 2 learning, 3 forwarding, 4 blocking.
linux_state() { ip netns exec "$ns" cat "/sys/class/net/$1/brport/state"; }
packets() {
  local n=0 dev
  for dev in tap5 tap6; do
    n=$((n + $(ip netns exec "$ns" cat "/sys/class/net/$dev/statistics/rx_packets") +
      $(ip netns exec "$ns" cat "/sys/class/net/$dev/statistics/tx_packets")))
  done
  echo "$n"
}
# Twice the forward delay after the board's rows: one look a second, 40 at most.
settled=no
for _ in $(seq 40); do
  sleep 1
  if [ "$(linux_state tap5)" = 3 ] && [ "$(linux_state tap6)" = 3 ]; then settled=yes; break; fi
done
sleep 3  # the board's ports take their last steps
# Broadcasts into the loop: the ARP requests for an address nobody has.
ip -n "$ns" addr add 192.0.2.1/24 dev br0
before=$(packets)
ip netns exec "$ns" bash -c 'for _ in 1 2 3; do echo lab >/dev/udp/192.0.2.9/9; sleep 0.5; done' 2>/dev/null || true
sleep 3
frames=$(($(packets) - before))
mark=$(wc -l <"$work/board.log")
{
  echo "get VLANStpOper vlanId=10"
  echo "walk VLANStpInterfaceOper"
} >&3
for _ in $(seq 50); do
  tail -n +"$mark" "$work/board.log" | grep -q "VLANStpInterfaceOper vlanId=10 port=eth.2.6" && break
  sleep 0.1
done
shown=$(tail -n +"$mark" "$work/board.log" | grep -E '^VLANStp(Oper|InterfaceOper) ' || true)
linux_root=$(ip netns exec "$ns" cat /sys/class/net/br0/bridge/root_id | tr -d '.')
board_root=$(sed -n 's/^VLANStpOper .*designatedroot=\([0-9a-f]*\) .*/\1/p' <<<"$shown")
board_states=$(sed -n 's/^VLANStpInterfaceOper .* state=\([a-zA-Z]*\) .*/\1/p' <<<"$shown" | sort | tr '\n' ' ')
echo "== the Linux bridge br0 in namespace $ns"
ip -n "$ns" -d link show br0 | grep -o 'stp_state [0-9]*.*priority [0-9]*' | head -1 || true
if command -v bridge >/dev/null; then ip netns exec "$ns" bridge link show; fi
echo "root $linux_root; tap5 state $(linux_state tap5), tap6 state $(linux_state tap6) (3 forwarding, 4 blocking)"
echo "== the board"
echo "$shown"
echo "== frames on the two cables in the 4.5 s around the ARP broadcasts: $frames"
ok=yes
[ "$settled" = yes ] || { echo "lab_stp.sh: the Linux bridge's ports did not both come to forwarding" >&2; ok=no; }
[ "$board_states" = "blocking forwarding " ] || { echo "lab_stp.sh: the board's ports are: $board_states" >&2; ok=no; }
if [ -z "$board_root" ] || [ "$board_root" != "$linux_root" ]; then
  echo "lab_stp.sh: the board's root $board_root is not the Linux bridge's $linux_root" >&2
  ok=no
fi
[ "$frames" -lt 200 ] || { echo "lab_stp.sh: $frames frames: a broadcast storm" >&2; ok=no; }
[ "$ok" = yes ] && echo "settled: the board blocks one port, both sides agree on root $linux_root, no storm"
[ "$ok" = yes ]
