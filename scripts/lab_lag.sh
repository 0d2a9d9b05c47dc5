#!/usr/bin/env bash
# The link-aggregation scenario of scripts/lab.sh ("bash scripts/lab.sh lag"):
# a Linux static bond (mode balance-xor) over TAP devices tap5 and tap6, front
# ports 5 and 6 of LAG bond#1, reaches a host on front port 7 of the same VLAN
# 10, and still reaches it once tap5 is down. The board and the bond share
# network namespace $ns, since the board follows its TAPs' carriers in the
# namespace it runs in (a TAP moved elsewhere would be gone for it); the host
# is eth0 of namespace $ns-h7, a veth pair bridged to tap7 as in lab_vlan.sh.
# The board's rows come through its console. Every try is bounded in count and
# time; the namespaces go when the script ends. Exits 77 (skipped) where the
# machine gives no root, TAP devices, namespaces or bonding driver.
set -euo pipefail
cd "$(dirname "$0")/.."
skip() {
  echo "lab.sh lag: skipped: $*" >&2
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root (network namespaces and TAP devices)"
[ -c /dev/net/tun ] || skip "no /dev/net/tun"
# The board: $CHASSIS (a test's build) or the default build's, built when missing.
chassis=${CHASSIS:-build/chassis/chassis}
if [ -z "${CHASSIS:-}" ] && [ ! -x "$chassis" ]; then
  cmake --preset default >/dev/null && cmake --build build -j3 --target chassis
fi
[ -x "$chassis" ] || { echo "lab.sh lag: no board program $chassis" >&2; exit 1; }
ns=scplag$$
host=$ns-h7
work=$(mktemp -d)
console=
board=
cleanup() {
  if [ -n "$console" ]; then { echo quit >&3; } 2>/dev/null || true; fi
  if [ -n "$board" ]; then
    kill "$board" 2>/dev/null || true
    wait "$board" 2>/dev/null || true
  fi
  ip netns del "$host" 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ip netns add "$ns" 2>/dev/null || skip "no network namespace can be made"
ip -n "$ns" link add bond0 type bond mode balance-xor miimon 100 2>/dev/null ||
  skip "the kernel has no bonding driver"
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
  ip -n "$ns" link show "tap$p" >/dev/null 2>&1 || { cat "$work/board.log" >&2; echo "lab.sh lag: no tap$p" >&2; exit 1; }
done
# The bond's slaves: down while enslaved, up with the bond.
for p in 5 6; do
  ip -n "$ns" link set "tap$p" down
  ip -n "$ns" link set "tap$p" master bond0
done
ip -n "$ns" addr add 192.0.2.1/24 dev bond0
ip -n "$ns" link set bond0 up
ip -n "$ns" link add br7 type bridge
ip -n "$ns" link set tap7 master br7
ip -n "$ns" link set v7 master br7
for dev in br7 tap7 v7; do ip -n "$ns" link set "$dev" up; done
ip -n "$host" addr add 192.0.2.7/24 dev eth0
ip -n "$host" link set eth0 up
# The ports as the console's interface indexes take them: eth.2.<port>; lag.1 is 0x60010000.
port_index() { echo $(((0x82000000 | $1 << 16) - 0x100000000)); }
{
  echo "create lagId lagName=bond#1"
  echo "create lagAddPort lagName=bond#1 port=$(port_index 5)"
  echo "create lagAddPort lagName=bond#1 port=$(port_index 6)"
  echo "create vlanId vlanName=v10 vlanId=10"
  echo "create vlanIfAdd vlanName=v10 port=$((0x60010000))"
  echo "create vlanIfAdd vlanName=v10 port=$(port_index 7)"
} >&3
# Whether the bond reaches 192.0.2.7: one ping of a second or, without ping,
# one datagram and the host's address resolved within a second.
reach() {
  if command -v ping >/dev/null; then
    ip netns exec "$ns" ping -c 1 -W 1 192.0.2.7 >/dev/null 2>&1
    return
  fi
  ip netns exec "$ns" bash -c "echo lab >/dev/udp/192.0.2.7/9" 2>/dev/null || true
  sleep 1
  ip -n "$ns" neigh show 192.0.2.7 dev bond0 | grep -q lladdr
}
# $1 tries of about a second.
tries() {
  for _ in $(seq "$1"); do reach && return 0; done
  return 1
}
# The members forward once their spanning-tree ports do (twice the forward
# delay): one try a second, 40 at most.
echo "== the bond 192.0.2.1 (tap5 and tap6, LAG bond#1, VLAN 10) to host 192.0.2.7 (VLAN 10, eth.2.7)"
before=no
if tries 40; then before=yes; fi
echo "== tap5 goes down: the same again through tap6"
ip -n "$ns" link set tap5 down
ip -n "$ns" neigh flush dev bond0
ip -n "$host" neigh flush dev eth0
after=no
if tries 10; then after=yes; fi
{
  echo "hardware lags"
  echo "hardware vlans"
  echo quit
} >&3
console=
wait "$board" || true
board=
sed -n '/^lag \|^vlan \|^  member/p' "$work/board.log"
echo "bond to host: $([ "$before" = yes ] && echo reached || echo "not reached") with both TAPs," \
  "$([ "$after" = yes ] && echo reached || echo "not reached") with tap5 down"
[ "$before" = yes ] && [ "$after" = yes ]
