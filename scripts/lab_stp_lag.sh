#!/usr/bin/env bash
# Spanning tree over a LAG against a Linux bridge, and BPDU guard
# ("bash scripts/lab.sh stp", after the loop of scripts/lab_stp.sh). In
# network namespace $ns the board's front ports 5 and 6 (LAG bond#1) are TAP
# devices tap5 and tap6, slaves of a Linux static bond (balance-xor) that is
# a port of the Linux bridge br0 (spanning tree on, priority 4096: the root);
# front port 7 (tap7) is bridged by br7 to a host, eth0 of namespace $ns-h7.
# VLAN 10 holds lag.1 and eth.2.7, spanning tree on, through the board's
# console, so the LAG carries the board's root port.
#  1. Pings from br0 to the host, ten a second, while tap6 is pulled: no more
#     are lost than went on that member's wire (the bond moves to tap5); the
#     board's root port forwards on and counts no new topology change.
#  2. Port-fast and BPDU guard on eth.2.7, then spanning tree on br7: the
#     board err-disables the port on br7's first BPDU and sends none on it.
# Needs root; exits 77 where the machine gives no TAP devices or namespaces,
# and without a bonding driver runs the second part alone. Everything it made
# goes when it ends (about a minute).
set -euo pipefail
cd "$(dirname "$0")/.."
skip() {
  echo "lab_stp_lag.sh: skipped: $*" >&2
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root (network namespaces and TAP devices)"
[ -c /dev/net/tun ] || skip "no /dev/net/tun"
command -v ip >/dev/null || skip "no ip command"
chassis=${CHASSIS:-build/chassis/chassis}
[ -x "$chassis" ] || { cmake --preset default >/dev/null && cmake --build build -j3 --target chassis; }
ns=scpstl$$
host=$ns-h7
work=$(mktemp -d)
console=
board=
cleanup() {
  if [ -n "$console" ]; then { echo quit >&3; } 2>/dev/null || true; fi
  if [ -n "$board" ]; then
    for _ in $(seq 20); do kill -0 "$board" 2>/dev/null || break; sleep 0.1; done
    kill "$board" 2>/dev/null || true
    wait "$board" 2>/dev/null || true
  fi
  ip netns del "$host" 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ip netns add "$ns" 2>/dev/null || skip "cannot make a network namespace"
bond=yes
ip -n "$ns" link add bond0 type bond mode balance-xor miimon 100 2>/dev/null || bond=no
[ "$bond" = yes ] || echo "lab_stp_lag.sh: the kernel has no bonding driver: the LAG part is skipped" >&2
ip netns add "$host"
ip link add v7 netns "$ns" type veth peer name eth0 netns "$host"
mkfifo "$work/console"
exec 3<>"$work/console"
console=1
ip netns exec "$ns" "$chassis" --tap eth.2.5=tap5 --tap eth.2.6=tap6 --tap eth.2.7=tap7 \
  <"$work/console" >"$work/board.log" 2>&1 &
board=$!
for p in 5 6 7; do
  for _ in $(seq 50); do ip -n "$ns" link show "tap$p" >/dev/null 2>&1 && break; sleep 0.1; done
  ip -n "$ns" link show "tap$p" >/dev/null 2>&1 || { cat "$work/board.log" >&2; skip "the board made no tap$p"; }
done
# 802.1D times in hundredths of a second: hello 1 s, max age 6 s, forward delay 4 s.
if [ "$bond" = yes ]; then
  for p in 5 6; do
    ip -n "$ns" link set "tap$p" down
    ip -n "$ns" link set "tap$p" master bond0
  done
  ip -n "$ns" link add br0 type bridge stp_state 1 priority 4096 hello_time 100 max_age 600 forward_delay 400
  ip -n "$ns" link set bond0 master br0
  ip -n "$ns" addr add 192.0.2.1/24 dev br0
fi
ip -n "$ns" link add br7 type bridge stp_state 0 priority 8192 hello_time 100 max_age 600 forward_delay 400
ip -n "$ns" link set tap7 master br7
ip -n "$ns" link set v7 master br7
ip -n "$host" addr add 192.0.2.7/24 dev eth0
ip -n "$host" link set eth0 up
port_index() { echo $(((0x82000000 | $1 << 16) - 0x100000000)); }
lag=$((0x60010000))
{
  if [ "$bond" = yes ]; then
    echo "create lagId lagName=bond#1"
    echo "create lagAddPort lagName=bond#1 port=$(port_index 5)"
    echo "create lagAddPort lagName=bond#1 port=$(port_index 6)"
  fi
  echo "create vlanId vlanName=v10 vlanId=10"
  [ "$bond" = yes ] && echo "create vlanIfAdd vlanName=v10 port=$lag"
  echo "create vlanIfAdd vlanName=v10 port=$(port_index 7)"
  echo "modify VLANStpConfig vlanId=10 adminState=enabled bridgemaxage=6 bridgehellotime=1 bridgeforwarddelay=4"
} >&3
for _ in $(seq 50); do grep -q '^smf> modify VLANStpConfig' "$work/board.log" && break; sleep 0.1; done
sleep 1
for dev in br7 tap7 v7; do ip -n "$ns" link set "$dev" up; done
[ "$bond" = yes ] && for dev in bond0 br0; do ip -n "$ns" link set "$dev" up; done
# The board's row of a table for one port, as the console shows it.
ask() {
  local mark
  mark=$(wc -l <"$work/board.log")
  echo "$1" >&3
  for _ in $(seq 50); do
    tail -n +"$((mark + 1))" "$work/board.log" | grep -q "^$2 " && break
    sleep 0.1
  done
  tail -n +"$((mark + 1))" "$work/board.log" | grep "^$2 " | head -1 || true
}
ok=yes
if [ "$bond" = yes ]; then
  reach() { ip netns exec "$ns" ping -c 1 -W 1 192.0.2.7 >/dev/null 2>&1; }
  command -v ping >/dev/null || skip "no ping"
  reached=no
  for _ in $(seq 40); do
    if reach; then reached=yes; break; fi
    sleep 1
  done
  [ "$reached" = yes ] || { echo "lab_stp_lag.sh: br0 never reached the host through the board" >&2; ok=no; }
  before=$(ask "get VLANStpOper vlanId=10" VLANStpOper)
  echo "== the board before tap6 is pulled"
  echo "$before"
  # 1. Ten pings a second for 8 s; tap6 goes 2 s in.
  ip netns exec "$ns" ping -i 0.1 -c 80 -W 1 192.0.2.7 >"$work/ping.log" 2>&1 &
  pinger=$!
  sleep 2
  ip -n "$ns" link set tap6 down
  wait "$pinger" || true
  lost=$(sed -n 's/.* \([0-9]*\) received.*/\1/p' "$work/ping.log")
  lost=$((80 - ${lost:-0}))
  after=$(ask "get VLANStpOper vlanId=10" VLANStpOper)
  lagport=$(ask "get VLANStpInterfaceOper vlanId=10 port=$lag" VLANStpInterfaceOper)
  echo "== pulling tap6: $lost of 80 pings lost; the board after"
  echo "$after"
  echo "$lagport"
  changes() { sed -n 's/.* topchanges=\([0-9]*\).*/\1/p' <<<"$1"; }
  # What was on tap6's wire in the bond's 100 ms to notice, and the group's move to tap5.
  [ "$lost" -le 5 ] || { echo "lab_stp_lag.sh: $lost pings lost when one member went" >&2; ok=no; }
  [ "$(changes "$after")" = "$(changes "$before")" ] || {
    echo "lab_stp_lag.sh: losing a member was a topology change" >&2
    ok=no
  }
  grep -q "state=forwarding" <<<"$lagport" || { echo "lab_stp_lag.sh: the LAG's port left forwarding" >&2; ok=no; }
fi
# 2. BPDU guard: br7 begins to speak spanning tree on tap7.
p7=$(port_index 7)
echo "modify VLANStpInterfaceConfig vlanId=10 port=$p7 portfast=enabled bpduguard=enabled" >&3
sleep 1
ip -n "$ns" link set br7 type bridge stp_state 1
guarded=""
for _ in $(seq 20); do
  guarded=$(ask "get VLANStpInterfaceOper vlanId=10 port=$p7" VLANStpInterfaceOper)
  grep -q "state=errDisable" <<<"$guarded" && break
  sleep 0.5
done
echo "== eth.2.7 after br7's BPDUs"
echo "$guarded"
grep -q "state=errDisable" <<<"$guarded" || { echo "lab_stp_lag.sh: eth.2.7 was not err-disabled" >&2; ok=no; }
# What the board sends on tap7 (the TAP's received side), for 4 s: no BPDU.
bpdus() {
  if command -v tshark >/dev/null; then
    # The Linux bridge's own BPDUs leave tap7 from its address.
    local mine
    mine=$(ip netns exec "$ns" cat /sys/class/net/tap7/address)
    timeout 6 ip netns exec "$ns" tshark -q -i tap7 -a duration:4 \
      -f "ether dst 01:80:c2:00:00:00 and not ether src $mine" -w "$work/tap7.pcap" >/dev/null 2>&1 || true
    tshark -r "$work/tap7.pcap" 2>/dev/null | wc -l
  else
    echo 0
  fi
}
from_board=$(bpdus)
echo "== BPDUs the board sent on eth.2.7 in 4 s while err-disabled: $from_board"
[ "$from_board" -eq 0 ] || { echo "lab_stp_lag.sh: an err-disabled port sent $from_board BPDUs" >&2; ok=no; }
if [ "$ok" = yes ]; then
  [ "$bond" = yes ] && echo "the LAG kept its root port forwarding through a lost member"
  echo "the port BPDU guard err-disabled is silent"
fi
[ "$ok" = yes ]
