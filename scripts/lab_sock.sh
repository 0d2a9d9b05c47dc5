#!/usr/bin/env bash
# The socket lab (`scripts/lab.sh sock`): the router's socket service against
# a Linux host. The board (its lab build, chassis_sock_lab, with the debug
# shell command "socklab" that starts applications in Ombrel) runs in
# namespace $ns with TAP tap5 on front port eth.2.5 (VLAN 10, the router's
# 10.1.10.1/24); tap5 is bridged there to a veth pair whose other end is eth0
# of host namespace $ns-h10 (10.1.10.5/24) running a UDP echo server on port
# 7000. Checks: an application's UDP exchange with the host through its proxy,
# the router's UDP echo responder on port 7 (a 300-byte datagram cut to 256),
# port unreachable from a closed port, two raw ICMP probers each getting only
# their own marked replies and both an unmarked one, and the pcap's checksums.
# Each check prints "ok" or "not yet"; the run fails when what works already
# fails (ARP, the proxy, the pcap: "FAILED"), and with
# LAB_STRICT=1 on any check not passing. Every command is
# bounded in count and time and runs in those namespaces only, which go when
# the script ends.
#   bash scripts/lab.sh sock
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "lab.sh sock: needs root (network namespaces and TAP devices)" >&2; exit 1; }
for tool in socat nc; do
  command -v "$tool" >/dev/null || { echo "lab.sh sock: no $tool (bash scripts/setup.sh)" >&2; exit 1; }
done
chassis=${LAB_CHASSIS:-build/chassis/chassis_sock_lab}
[ -x "$chassis" ] || { cmake --preset default >/dev/null && cmake --build build -j4 --target chassis_sock_lab; }
ns=scpsock$$
host=$ns-h10
router=10.1.10.1
peer=10.1.10.5
work=$(mktemp -d)
pcap=$work/lab.pcap
log=$work/board.log
sock_cleanup() {
  [ -n "${console:-}" ] && { echo quit >&3; } 2>/dev/null
  [ -n "${board:-}" ] && kill "$board" 2>/dev/null && wait "$board" 2>/dev/null
  [ -n "${echo_server:-}" ] && kill "$echo_server" 2>/dev/null
  # LAB_LOG keeps the board's log there, and its pcap beside it.
  [ -n "${LAB_LOG:-}" ] && { cp "$log" "$LAB_LOG"; cp "$pcap" "$LAB_LOG.pcap"; } 2>/dev/null
  ip netns del "$host" 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap sock_cleanup EXIT
ip netns add "$ns"
ip netns add "$host"
ip link add v10 netns "$ns" type veth peer name eth0 netns "$host"
mkfifo "$work/console"
exec 3<>"$work/console"
console=1
ip netns exec "$ns" "$chassis" --tap eth.2.5=tap5 --pcap "$pcap" <"$work/console" >"$log" 2>&1 &
board=$!
for _ in $(seq 100); do ip -n "$ns" link show tap5 >/dev/null 2>&1 && break; sleep 0.1; done
ip -n "$ns" link show tap5 >/dev/null 2>&1 || { cat "$log" >&2; echo "lab.sh sock: no tap5" >&2; exit 1; }
ip -n "$ns" link add br5 type bridge
ip -n "$ns" link set tap5 master br5
ip -n "$ns" link set v10 master br5
for dev in br5 tap5 v10; do ip -n "$ns" link set "$dev" up; done
ip -n "$host" addr add "$peer/24" dev eth0
ip -n "$host" link set eth0 up
ip -n "$host" link set lo up
ip -n "$host" route add default via "$router"
{
  echo "create vlanId vlanName=v10 vlanId=10"
  echo "create vlanIfAdd vlanName=v10 port=eth.2.5"
  echo "create ipIfAdd loLayer=vlan.10"
  echo "create ipIfAddr loLayer=vlan.10 ipAddr=$router netMask=/24"
  echo "modify ipCfg udpEchoResponderAdminState=true udpEchoResponderReceivePort=7"
} >&3
# The host's echo server: each datagram back to its sender; it ends with the lab.
ip netns exec "$host" timeout 100 socat -T 5 UDP-LISTEN:7000,fork EXEC:cat &
echo_server=$!

inhost() { ip netns exec "$host" timeout 20 "$@"; }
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
# A console command's answer: waits for a line matching $1 in the board's log
# (30 s at most), after the command in $2 was given.
console_wait() {
  local pattern=$1
  echo "$2" >&3
  for _ in $(seq 300); do grep -qE "$pattern" "$log" && return 0; sleep 0.1; done
  return 1
}

# The member forwards once its spanning-tree port does: one ARP request a
# second until the router answers, 40 at most.
up=1
for _ in $(seq 40); do
  inhost arping -c 1 -w 1 -I eth0 "$router" >/dev/null 2>&1 && { up=0; break; }
done
must "the host resolves the router's address" $up
# The socket layer of router 0, as the boot's process list names it.
realm=$(sed -n 's/.* sock\.\([0-9][0-9]*\)$/\1/p' "$log" | head -1)
echo "== the router's socket layer: sock.${realm:-(none)}"
realm=${realm:-0}

# First, before the echo responder's tries below meet a closed port too.
echo "== a datagram to the closed port 7999 of $router"
printf 'closed' | inhost nc -u -w 1 "$router" 7999 >/dev/null 2>&1 || true

# The UDP echo responder is up once its socket is bound, as the router's
# status row shows: a query a second, 20 at most.
echo "== the UDP echo responder's state"
for _ in $(seq 20); do
  echo "get ipStatus" >&3
  sleep 1
  grep -q "udpEchoResponderOperState=up" "$log" && break
done
grep -o "udpEchoResponderOperState=[a-z]*" "$log" | tail -1 || true

# Then a datagram a second until one comes back, 10 at most.
echo "== nc -u -w 2 $router 7 from $peer"
out=
for _ in $(seq 10); do
  out=$(printf 'lab echo' | inhost nc -u -w 2 "$router" 7 2>&1 || true)
  [ "$out" = "lab echo" ] && break
  sleep 1
done
echo "$out"
check "the router's UDP port 7 echoes a datagram" "$(holds [ "$out" = "lab echo" ])"
echo "== a 300-byte datagram to $router 7"
n=$( (head -c 300 /dev/zero | tr '\0' x | inhost nc -u -w 2 "$router" 7 || true) | wc -c)
echo "$n bytes back"
check "a 300-byte datagram comes back cut to 256" "$(holds [ "$n" -eq 256 ])"

echo "== an application's UDP socket in the router, to the host's echo server"
console_wait "socklab udp: (.* bytes back|no answer|.* failed|bad arguments)|socklab ended|^socklab:" \
  "shell socklab udp $realm $peer 7000 32" || true
grep "socklab udp" "$log" || true
must "the application's proxy runs while it has a socket" \
  "$(holds grep -q "socklab udp: proxy sockPxy:$realm.0x[0-9a-f]* runs" "$log")"
check "the application's datagram comes back from the host's echo server" \
  "$(holds grep -q "socklab udp: 32 bytes back from $peer:7000, as sent" "$log")"

echo "== two applications with raw ICMP sockets probe $peer"
console_wait "socklab icmp B: (own|no raw)|socklab ended|^socklab:" "shell socklab icmp $realm $peer" || true
# The other prober's last line comes at most its wait later.
for _ in $(seq 50); do [ "$(grep -cE "socklab icmp [AB]: (own|no raw)" "$log")" -ge 2 ] && break; sleep 0.1; done
grep "socklab icmp" "$log" || true
check "each prober gets its own marked reply only, and both the unmarked one" \
  "$(holds [ "$(grep -cE "socklab icmp [AB]: own marked 1, other marked 0, unmarked 1$" "$log")" -eq 2 ])"

# What the socket layer knows: its addresses, packets and source lookups.
console_wait "^if_stat .*sock\.$realm\.1 " "walk if_stat" || true
echo "== the socket layer's row"
grep -o "sock\.$realm\.1 descr=.*" "$log" | head -1 || true
echo quit >&3
console=
for _ in $(seq 100); do kill -0 "$board" 2>/dev/null || break; sleep 0.1; done
kill "$board" 2>/dev/null || true
wait "$board" || true
board=
if command -v tshark >/dev/null; then
  unreach=$({ tshark -r "$pcap" -Y "ip.src==$router && icmp.type==3 && icmp.code==3 && udp.dstport==7999" \
    2>/dev/null || true; } | wc -l)
  check "a datagram to a closed port gets port unreachable" "$(holds [ "$unreach" -ge 1 ])"
  echo "== UDP in the pcap"
  tshark -r "$pcap" -Y udp 2>/dev/null | head -20 || true
  bad=$({ tshark -r "$pcap" -o ip.check_checksum:TRUE -o udp.check_checksum:TRUE \
    -Y "_ws.expert.severity >= error || _ws.malformed" 2>/dev/null || true; } | wc -l)
  udp=$({ tshark -r "$pcap" -Y udp 2>/dev/null || true; } | wc -l)
  must "the pcap holds UDP and decodes without errors (UDP and IP checksums verified)" \
    "$([ "$udp" -gt 0 ] && [ "$bad" -eq 0 ] && echo 0 || echo 1)"
  [ "$bad" -eq 0 ] || tshark -r "$pcap" -o ip.check_checksum:TRUE -o udp.check_checksum:TRUE \
    -Y "_ws.expert.severity >= error || _ws.malformed" 2>/dev/null | head -10
fi
echo "== results"
printf '%s\n' "${results[@]}"
if [ "$broken" -ne 0 ] || { [ "$failed" -ne 0 ] && [ "${LAB_STRICT:-0}" = 1 ]; }; then
  echo "lab.sh sock: not every check passes; the end of the board's log:" >&2
  tail -40 "$log" >&2
  exit 1
fi
