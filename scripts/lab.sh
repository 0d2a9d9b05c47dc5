#!/usr/bin/env bash
# A Linux host talks to the board: makes a network namespace of its own, runs
# the board in it with front port eth.2.5 on TAP device tap5, gives tap5 an
# address there, pings (or sends a datagram to) an address behind the port, and shows the ARP frames
# the pcap file holds. Needs root; nothing joins the host's own network, and
# the namespace goes when the script ends.
#   bash scripts/lab.sh [seconds the board runs, 6 by default]
# With "vlan": three hosts, each in a namespace of its own, on front ports 5
# and 6 (VLAN 10) and 7 (VLAN 20), made through the console's VLAN rows; the
# two of VLAN 10 reach each other (ping, or ARP and a datagram without it),
# the one of VLAN 20 reaches neither. Every
# ping is bounded in count and time; the namespaces go when the script ends.
#   bash scripts/lab.sh vlan
# With "router": two hosts in namespaces of their own, on front ports 5 (VLAN
# 10) and 7 (VLAN 20), each with the router's address on its VLAN as its
# gateway: ARP, pings and a traceroute to the router and through it, the
# router's ARP tables, its console pings and the pcap's checksums
# (scripts/lab_router.sh); each check is reported, LAB_STRICT=1 fails on any
# not passing. Every arping, ping and traceroute is bounded in count and time.
#   bash scripts/lab.sh router
# With "acl": the router scenario's two hosts and an access list bound
# inbound on vlan.10 through the console: its rule denying ICMP from the VLAN
# 10 host to the VLAN 20 host loses their pings while a TCP connection (nc)
# still opens, the rule's status and `hardware rules` show the hits, and
# deleting the rule gives the pings back (scripts/lab_acl.sh); skipped (77)
# on a board without the access-list tables.
#   bash scripts/lab.sh acl
# With "vrrp": one LAN, a Linux bridge joining a host, keepalived and two
# boards on tap5 and tap6, each with a virtual router of VRID 1 for one
# address: priority 200 answers the host's pings, the other (100) takes over
# while tap5 is down, preempt decides who holds it when tap5 is back, and the
# first board's VRID 2 takes over from keepalived when keepalived stops;
# tshark checks the advertisements in the pcaps (scripts/lab_vrrp.sh);
# skipped (77) on a board without the VRRP tables.
#   bash scripts/lab.sh vrrp
# With "tcp": a host in a namespace of its own on front port 5 (VLAN 10)
# with an HTTP server (python3 -m http.server bound to its address) and nc
# servers: the router's TCP echo responder, applications' connects, an HTTP
# answer and 1 MiB each way through the socket API (also over a wire that
# loses, delays and reorders frames), the health-check test of a TCP
# profile, the TCP tables and the pcap's checksums (scripts/lab_tcp.sh, with
# the board's lab build chassis_sock_lab); each check is reported,
# LAB_STRICT=1 fails on any not passing. Every command is bounded in count and time.
#   bash scripts/lab.sh tcp
# With "stp": a loop of two cables between the board and a Linux bridge, both
# running spanning tree (scripts/lab_stp.sh), then the board's root port on a
# LAG losing a member and a port err-disabled by BPDU guard (scripts/lab_stp_lag.sh).
#   bash scripts/lab.sh stp
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${1:-}" = lag ] && exec bash scripts/lab_lag.sh  # a Linux bond over a LAG, in scripts/lab_lag.sh
[ "${1:-}" = sock ] && exec bash scripts/lab_sock.sh  # the socket service against a host, in scripts/lab_sock.sh
if [ "${1:-}" = stp ]; then
  bash scripts/lab_stp.sh || exit $?
  exec bash scripts/lab_stp_lag.sh
fi
scenario=port
case "${1:-}" in vlan | router | acl | vrrp | tcp) scenario=$1; shift ;; esac
seconds=${1:-6}
case "$seconds" in '' | *[!0-9]*) echo "lab.sh: the run time is a number of seconds" >&2; exit 2 ;; esac
[ "$(id -u)" -eq 0 ] || { echo "lab.sh: needs root (network namespaces and TAP devices)" >&2; exit 1; }
target=chassis
[ "$scenario" = tcp ] && target=chassis_sock_lab  # the board with the lab's applications
chassis=${LAB_CHASSIS:-build/chassis/$target}  # the test runs the board of its own build
[ -x "$chassis" ] || { cmake --preset default >/dev/null && cmake --build build -j4 --target "$target"; }
ns=scplab$$
work=$(mktemp -d)
pcap=$work/lab.pcap
# Ends the board: one that does not end within 5 s of being asked to (a
# process of it spinning never looks at the request) is killed.
lab_board_end() {
  kill "$board" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$board" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$board" 2>/dev/null || true
  wait "$board" 2>/dev/null || true
  board=
}
cleanup() {
  [ -n "${board:-}" ] && lab_board_end
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# Host namespace $3 behind the board's TAP $1: the veth $2 in the board's
# namespace, whose peer is the host's eth0, bridged there to the TAP; the host
# gets address $4 (a/len).
lab_host_on_tap() {
  local tap=$1 veth=$2 host=$3 addr=$4 br=br${1#tap}
  for _ in $(seq 50); do ip -n "$ns" link show "$tap" >/dev/null 2>&1 && break; sleep 0.1; done
  ip -n "$ns" link show "$tap" >/dev/null 2>&1 || { cat "$work/board.log" >&2; echo "lab.sh: no $tap" >&2; exit 1; }
  ip -n "$ns" link add "$br" type bridge
  ip -n "$ns" link set "$tap" master "$br"
  ip -n "$ns" link set "$veth" master "$br"
  for dev in "$br" "$tap" "$veth"; do ip -n "$ns" link set "$dev" up; done
  ip -n "$host" addr add "$addr" dev eth0
  ip -n "$host" link set eth0 up
}
# Ends the board through its console; one that does not end within 10 s is
# ended.
lab_board_quit() {
  echo quit >&3
  console=
  for _ in $(seq 100); do kill -0 "$board" 2>/dev/null || break; sleep 0.1; done
  lab_board_end
}
# The checks a lab lists: `check` one that may not hold yet (it fails the
# run with LAB_STRICT=1), `must` one that works already (it fails the run).
results=()
failed=0
broken=0
check() {  # name, then whether it holds (0/1)
  if [ "$2" -eq 0 ]; then results+=("ok      $1"); else results+=("not yet $1"); failed=1; fi
}
must() {
  if [ "$2" -eq 0 ]; then results+=("ok      $1"); else results+=("FAILED  $1"); broken=1; fi
}
holds() { "$@" && echo 0 || echo 1; }
# Whether the pcap holds frames of protocol $1 and decodes without errors,
# IP and $1 checksums verified, as check and must take it; prints the counts
# and the first bad frames.
lab_pcap_clean() {
  local proto=$1 bad frames
  bad=$({ tshark -r "$pcap" -o ip.check_checksum:TRUE -o "$proto.check_checksum:TRUE" \
    -Y "_ws.expert.severity >= error || _ws.malformed" 2>/dev/null || true; } | wc -l)
  frames=$({ tshark -r "$pcap" -Y "$proto" 2>/dev/null || true; } | wc -l)
  echo "$frames $proto frames in the pcap, $bad with errors" >&2
  [ "$bad" -eq 0 ] || tshark -r "$pcap" -o ip.check_checksum:TRUE -o "$proto.check_checksum:TRUE" \
    -Y "_ws.expert.severity >= error || _ws.malformed" 2>/dev/null | head -10 >&2
  holds [ "$frames" -gt 0 ] && [ "$bad" -eq 0 ]
}
# The results; the run fails when a check that works already failed, or with
# LAB_STRICT=1 any, showing the end of the board's log ($2) for lab $1.
lab_results() {
  echo "== results"
  printf '%s\n' "${results[@]}"
  if [ "$broken" -ne 0 ] || { [ "$failed" -ne 0 ] && [ "${LAB_STRICT:-0}" = 1 ]; }; then
    echo "lab.sh $1: not every check passes; the end of the board's log:" >&2
    tail -40 "$2" >&2
    exit 1
  fi
}
if [ "$scenario" = vlan ]; then
  # shellcheck source=scripts/lab_vlan.sh
  . scripts/lab_vlan.sh
  exit 0
fi
if [ "$scenario" = acl ]; then
  # shellcheck source=scripts/lab_acl.sh
  . scripts/lab_acl.sh
  exit 0
fi
if [ "$scenario" = vrrp ]; then
  # shellcheck source=scripts/lab_vrrp.sh
  . scripts/lab_vrrp.sh
  exit 0
fi
if [ "$scenario" = tcp ]; then
  # shellcheck source=scripts/lab_tcp.sh
  . scripts/lab_tcp.sh
  exit 0
fi
if [ "$scenario" = router ]; then
  # shellcheck source=scripts/lab_router.sh
  . scripts/lab_router.sh
  exit 0
fi
ip netns add "$ns"
ip netns exec "$ns" build/chassis/chassis --tap eth.2.5=tap5 --pcap "$pcap" --run-ms $((seconds * 1000)) \
  >"$work/board.log" 2>&1 &
board=$!
# The board creates tap5 in the namespace at start.
for _ in $(seq 50); do ip -n "$ns" link show tap5 >/dev/null 2>&1 && break; sleep 0.1; done
ip -n "$ns" link show tap5 >/dev/null 2>&1 || { cat "$work/board.log" >&2; echo "lab.sh: no tap5" >&2; exit 1; }
ip -n "$ns" addr add 192.0.2.1/24 dev tap5
ip -n "$ns" link set tap5 up
# Nothing behind the port answers ARP: the host asks again for each packet.
echo "== the Linux host in namespace $ns sends to 192.0.2.2 through tap5"
if command -v ping >/dev/null; then
  ip netns exec "$ns" ping -c 2 -W 1 192.0.2.2 || true
else
  ip netns exec "$ns" bash -c 'echo hello >/dev/udp/192.0.2.2/9' || true
fi
wait "$board" || true
board=
grep -E "TAP|frames of every port" "$work/board.log" || true
echo "== frames in the board's pcap file"
if command -v tshark >/dev/null; then
  tshark -r "$pcap" 2>/dev/null | grep -E "ARP|Who has" || { echo "lab.sh: no ARP frame reached the board" >&2; exit 1; }
else
  echo "(tshark not installed: bash scripts/setup.sh)"
  od -A d -t x1 "$pcap" | head -20
fi
