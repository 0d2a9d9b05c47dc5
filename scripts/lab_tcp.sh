# shellcheck shell=bash disable=SC2154
# The TCP lab of scripts/lab.sh (sourced by it: $ns, $work, $pcap, check,
# must, holds, lab_host_on_tap and cleanup are the caller's, $chassis the
# board: its lab build chassis_sock_lab, whose debug shell command "socklab"
# runs applications in Ombrel). The board runs in namespace $ns with TAP tap5
# on front port eth.2.5 (VLAN 10, the router's 10.1.10.1/24), bridged there to
# a veth pair whose other end is eth0 of host namespace $ns-h10 (10.1.10.5/24,
# its gateway the router). The host runs `python3 -m http.server` bound to its
# address and `nc -l` servers. Checks: the router's TCP echo responder against
# `nc -w 2` (600 bytes back in segments of at most 256, 100 connections held
# and the 101st closed, a port change), applications' connects through the
# socket API (refused with 61, a non-blocking one to a port whose SYNs the
# host drops, its SYNs backing off in the pcap), an HTTP/1.0 answer whole,
# 1 MiB each way byte for byte, then again over a wire that loses, delays and
# reorders (`hardware wire`), `ss -tn` on the host, the health-check test of a
# TCP profile and the TCP-connect probe's cycles, the TCP tables and counters
# on the console, and the pcap's TCP checksums in tshark. Each check prints
# "ok"; "not yet" for those that do not hold yet (the health checks, which
# probe vRouters 1 and up, where this board has no socket layer); or "FAILED"
# for one that works already, which fails the run; LAB_STRICT=1 counts every
# check. Every command is bounded in count and time and runs in those
# namespaces only, which go when the script ends.
#   bash scripts/lab.sh tcp

for tool in nc python3 ss; do
  command -v "$tool" >/dev/null || { echo "lab.sh tcp: no $tool (bash scripts/setup.sh)" >&2; exit 1; }
done
host=$ns-h10
router=10.1.10.1
peer=10.1.10.5
silent=9  # a port of the host whose listener's queue is full: its SYNs are dropped
log=$work/board.log
mib=1048576
tcp_cleanup() {
  [ -n "${console:-}" ] && { echo quit >&3; } 2>/dev/null
  for p in ${servers:-}; do kill "$p" 2>/dev/null || true; done
  # LAB_LOG keeps the board's log there, and its pcap beside it.
  [ -n "${LAB_LOG:-}" ] && { cp "$log" "$LAB_LOG"; cp "$pcap" "$LAB_LOG.pcap"; } 2>/dev/null
  ip netns del "$host" 2>/dev/null || true
  cleanup
}
trap tcp_cleanup EXIT
trap 'exit 1' TERM INT HUP
servers=
ip netns add "$ns"
ip netns add "$host"
ip link add v10 netns "$ns" type veth peer name eth0 netns "$host"
mkfifo "$work/console"
exec 3<>"$work/console"
console=1
ip netns exec "$ns" "$chassis" --tap eth.2.5=tap5 --pcap "$pcap" <"$work/console" >"$log" 2>&1 &
board=$!
lab_host_on_tap tap5 v10 "$host" "$peer/24"
ip -n "$host" link set lo up
ip -n "$host" route add default via "$router"
{
  echo "create vlanId vlanName=v10 vlanId=10"
  echo "create vlanIfAdd vlanName=v10 port=eth.2.5"
  echo "create ipIfAdd loLayer=vlan.10"
  echo "create ipIfAddr loLayer=vlan.10 ipAddr=$router netMask=/24"
  echo "modify ipCfg tcpEchoResponderAdminState=true tcpEchoResponderReceivePort=7"
} >&3

inhost() { ip netns exec "$host" timeout 30 "$@"; }
# Once the board's console stops answering, the checks after it fail at once
# instead of each waiting its time.
alive=1
# Whether the console still answers: its echo of a "vswitch" within 10 s.
answers() {
  [ "$alive" = 1 ] || return 1
  local start
  start=$(wc -l <"$log")
  echo vswitch >&3
  for _ in $(seq 100); do
    tail -n +"$((start + 1))" "$log" | grep -q "^smf> vswitch$" && return 0
    sleep 0.1
  done
  alive=0
  echo "lab.sh tcp: the board's console stopped answering" >&2
  return 1
}
# A console command's answer: gives the command $2 and waits (the seconds in
# $3, 30 by default) for a line matching $1 among the lines the board logs
# after it, which are left in $work/answer.
ask() {
  local pattern=$1 tenths=$((${3:-30} * 10)) start
  : >"$work/answer"
  [ "$alive" = 1 ] || return 1
  start=$(wc -l <"$log")
  echo "$2" >&3
  for _ in $(seq "$tenths"); do
    tail -n +"$((start + 1))" "$log" >"$work/answer"
    grep -qE "$pattern" "$work/answer" && return 0
    sleep 0.1
  done
  answers || true
  return 1
}
# A console command's whole answer in $work/answer: the lines up to the echo
# of a "vswitch" given after it (the seconds in $2, 30 by default).
whole() {
  ask "^smf> vswitch$" "$(printf '%s\nvswitch' "$1")" "${2:-30}" || true
  sed -i '/^smf> vswitch$/,$d' "$work/answer"
}
# A socklab application's report: verb, seconds to wait, its arguments.
socklab() {
  local verb=$1 seconds=$2
  shift 2
  ask "socklab tcp( $verb)?: |socklab: |usage: socklab" "shell socklab tcp $verb $realm $*" "$seconds" || true
  grep -E "socklab tcp( $verb)?: |socklab: |usage: socklab" "$work/answer" | tail -1 || true
}
# The stream both sides know: byte i is byte i mod 4 of (i / 4) * 2654435761.
pattern() {  # bytes, file
  python3 - "$1" "$2" <<'EOF'
import sys
n, path = int(sys.argv[1]), sys.argv[2]
words = (n + 3) // 4
data = b"".join(((k * 2654435761) & 0xFFFFFFFF).to_bytes(4, "big") for k in range(words))
open(path, "wb").write(data[:n])
EOF
}
mkdir -p "$work/www"
pattern 204800 "$work/www/pattern.bin"
pattern "$mib" "$work/mib.bin"
ip netns exec "$host" timeout 600 python3 -m http.server 8000 --bind "$peer" --directory "$work/www" \
  >"$work/http.log" 2>&1 &
servers="$servers $!"

# The member forwards once its spanning-tree port does: one ARP request a
# second until the router answers, 40 at most.
up=1
for _ in $(seq 40); do
  inhost arping -c 1 -w 1 -I eth0 "$router" >/dev/null 2>&1 && { up=0; break; }
done
must "the host resolves the router's address" $up
realm=$(sed -n 's/.* sock\.\([0-9][0-9]*\)$/\1/p' "$log" | head -1 || true)
echo "== the router's socket layer: sock.${realm:-(none)}"
realm=${realm:-0}

# The responder is up once it listens, as the router's status row shows.
echo "== the TCP echo responder's state"
for _ in $(seq 20); do
  whole "get ipStatus" 10
  grep -q "tcpEchoResponderOperState=up" "$work/answer" && break
  sleep 1
done
grep -o "tcpEchoResponderOperState=[a-z]*" "$work/answer" || true

echo "== 600 bytes to $router 7 with nc -w 2"
head -c 600 /dev/urandom >"$work/echo600"
out=0
for _ in $(seq 5); do
  [ "$alive" = 1 ] || break
  inhost nc -w 2 "$router" 7 <"$work/echo600" >"$work/echo600.back" 2>/dev/null || true
  cmp -s "$work/echo600" "$work/echo600.back" && { out=1; break; }
  sleep 1
done
echo "$(wc -c <"$work/echo600.back") bytes back"
must "the echo responder sends 600 bytes back as they came" "$(holds [ "$out" -eq 1 ])"

# 101 connections held open: each of the first 100 echoes, the 101st is
# closed by the responder; then each of the 100 still echoes.
echo "== 101 connections to $router 7"
cat >"$work/many.py" <<'EOF'
import os, socket, sys, time
router, port, ready, release = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
conns = []
for i in range(101):
    s = socket.create_connection((router, port), timeout=5)
    conns.append(s)
    if i < 100:
        s.sendall(b"x%03d" % i)
        if s.recv(16) != b"x%03d" % i:
            print("connection %d: no echo" % i); sys.exit(1)
last = conns[100]
try:
    last.sendall(b"y")
    closed = last.recv(16) == b""
except OSError:
    closed = True
print("the 101st closed by the responder" if closed else "the 101st stays open")
echoes = 0
for i, s in enumerate(conns[:100]):
    s.sendall(b"z%03d" % i)
    echoes += s.recv(16) == b"z%03d" % i
print("%d of 100 still echo" % echoes)
sys.stdout.flush()
open(ready, "w").close()
for _ in range(300):
    if os.path.exists(release): break
    time.sleep(0.1)
for s in conns: s.close()
print("closed")
EOF
ip netns exec "$host" timeout 90 python3 "$work/many.py" "$router" 7 "$work/many.ready" "$work/many.release" \
  >"$work/many.out" 2>&1 &
many=$!
for _ in $(seq 600); do [ -e "$work/many.ready" ] && break; kill -0 $many 2>/dev/null || break; sleep 0.1; done
cat "$work/many.out"
inhost ss -tn state established "( dport = :7 )" >"$work/ss.open" || true
held=$(($(wc -l <"$work/ss.open") - 1))
echo "ss -tn on the host: $held established to port 7"
whole "get ipCtrs" 10
current=$(grep -o "tcpEchoResponderCurrentConnections=[0-9]*" "$work/answer" | tail -1 || true)
total=$(grep -o "tcpEchoResponderTotalConnections=[0-9]*" "$work/answer" | tail -1 || true)
echo "${current:-} ${total:-}"
: >"$work/many.release"
wait $many || true
must "the 101st connection is accepted and closed while 100 are held" \
  "$(holds grep -q "the 101st closed by the responder" "$work/many.out")"
must "the other 100 keep echoing" "$(holds grep -q "^100 of 100 still echo" "$work/many.out")"
must "the router counts 100 current connections, the 101st not among those it took" \
  "$(holds [ "${current:-}" = tcpEchoResponderCurrentConnections=100 ])"
must "ss -tn on the host shows the 100 connections open" "$(holds [ "$held" -ge 100 ])"
sleep 1
inhost ss -tn state established "( dport = :7 )" >"$work/ss.closed" || true
must "ss -tn shows their end" "$(holds [ "$(wc -l <"$work/ss.closed")" -le 1 ])"

echo "== the responder's port changed to 2007"
cat >"$work/hold.py" <<'EOF'
import socket, sys
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=5)
s.sendall(b"hold"); assert s.recv(16) == b"hold"
print("holding", flush=True)
s.settimeout(40)
try:
    print("closed by the router" if s.recv(16) == b"" else "data")
except OSError as e:
    print("error", e)
EOF
ip netns exec "$host" timeout 60 python3 "$work/hold.py" "$router" 7 >"$work/hold.out" 2>&1 &
holder=$!
for _ in $(seq 100); do grep -q holding "$work/hold.out" && break; sleep 0.1; done
echo "modify ipCfg tcpEchoResponderReceivePort=2007" >&3
moved=1
answers || true
for _ in $(seq 30); do
  [ "$alive" = 1 ] || break
  back=$(printf moved | inhost nc -w 2 "$router" 2007 2>/dev/null || true)
  [ "$back" = moved ] && { moved=0; break; }
  sleep 1
done
wait $holder || true
cat "$work/hold.out"
old=$(printf old | inhost nc -w 2 "$router" 7 2>&1 || true)
must "a port change closes the responder's connections" "$(holds grep -q "closed by the router" "$work/hold.out")"
must "the responder listens on the new port and no longer on the old" \
  "$(holds [ "$moved" -eq 0 ] && [ -z "$old" ])"

echo "== applications' connects"
for _ in $(seq 50); do inhost ss -tln | grep -q "$peer:8000" && break; sleep 0.1; done
out=$(socklab connect 30 "$peer" 8000)
echo "$out"
must "an application connects to the host's HTTP server" "$(holds grep -q "connected to $peer:8000" <<<"$out")"
out=$(socklab connect 30 "$peer" 8999)
echo "$out"
must "a connect to a closed port fails with 61" "$(holds grep -q "failed, error 61$" <<<"$out")"
out=$(socklab http 60 "$peer" 8000 /pattern.bin)
echo "$out"
must "the HTTP/1.0 answer comes whole: status 200, the file's 204800 bytes" \
  "$(holds grep -q "'HTTP/1.0 200 OK', body 204800 bytes, as the pattern" <<<"$out")"
# The host's kernel drops the SYNs to a listener whose accept queue is full:
# a listener of backlog 0 that never accepts, filled by the host itself.
cat >"$work/silent.py" <<'EOF'
import socket, sys, time
l = socket.socket()
l.bind((sys.argv[1], int(sys.argv[2])))
l.listen(0)
fill = []
for _ in range(2):
    c = socket.socket()
    c.setblocking(False)
    c.connect_ex((sys.argv[1], int(sys.argv[2])))
    fill.append(c)
print("full", flush=True)
time.sleep(60)
EOF
ip netns exec "$host" timeout 70 python3 "$work/silent.py" "$peer" "$silent" >"$work/silent.out" 2>&1 &
servers="$servers $!"
for _ in $(seq 50); do grep -q full "$work/silent.out" && break; sleep 0.1; done
sleep 1
out=$(socklab nbconnect 40 "$peer" "$silent" 16000)
echo "$out"
must "a non-blocking connect to an address that never answers is in progress until closed" \
  "$(holds grep -q "in progress (error 36), not connected after 16000 ms; closed" <<<"$out")"

# 1 MiB each way: the host's nc keeps what it gets, and sends the pattern
# then ends its half.
transfer() {  # label
  local label=$1
  rm -f "$work/got.bin"
  ip netns exec "$host" timeout 200 nc -l -d "$peer" 5001 >"$work/got.bin" 2>/dev/null &
  local sink=$!
  for _ in $(seq 50); do inhost ss -tln | grep -q ":5001" && break; sleep 0.1; done
  out=$(socklab send 160 "$peer" 5001 "$mib")
  echo "$out"
  wait $sink || true
  must "1 MiB from an application arrives byte for byte$label" \
    "$(holds cmp -s "$work/mib.bin" "$work/got.bin")"
  ip netns exec "$host" timeout 200 nc -l -N "$peer" 5002 <"$work/mib.bin" >/dev/null 2>&1 &
  local source=$!
  for _ in $(seq 50); do inhost ss -tln | grep -q ":5002" && break; sleep 0.1; done
  out=$(socklab recv 160 "$peer" 5002 "$mib")
  echo "$out"
  kill $source 2>/dev/null || true
  wait $source 2>/dev/null || true
  must "1 MiB from the host arrives byte for byte$label" \
    "$(holds grep -q "socklab tcp recv: $mib bytes from $peer:5002 .*, as the pattern" <<<"$out")"
}
echo "== 1 MiB each way"
transfer ""
echo "== 1 MiB each way, the wire losing 5 %, delaying 20 +/- 10 ms and reordering 5 %"
ask "^wire eth.2.5 loss=5 " "hardware wire eth.2.5 loss=5 delay=20 jitter=10 reorder=5" 5 || true
cat "$work/answer"
transfer " over a bad wire"
ask "^wire eth.2.5 " "hardware wire" 5 || true
wire=$(grep "^wire eth.2.5" "$work/answer" | tail -1 || true)
echo "$wire"
ask "^wire eth.2.5 loss=0 " "hardware wire eth.2.5 off" 5 || true
counts=$(sed -n 's/.* out: dropped=\([0-9]*\) delayed=\([0-9]*\) reordered=\([0-9]*\) in: dropped=\([0-9]*\) delayed=\([0-9]*\) reordered=\([0-9]*\)$/\1 \2 \3 \4 \5 \6/p' <<<"$wire")
# shellcheck disable=SC2086
set -- $counts
must "the wire lost, delayed and reordered frames both ways" \
  "$(holds [ $# -eq 6 ] && [ "$1" -gt 0 ] && [ "$2" -gt 0 ] && [ "$3" -gt 0 ] && [ "$4" -gt 0 ] && [ "$5" -gt 0 ] && [ "$6" -gt 0 ])"
inhost ss -tn state established "( sport = :5001 or sport = :5002 )" >"$work/ss.after" || true
must "ss -tn shows the transfers' connections ended" "$(holds [ "$(wc -l <"$work/ss.after")" -le 1 ])"

echo "== the health-check test of a TCP profile"
# The health checks are vSwitch 1's; the test's vRouter is its default.
echo "vswitch 1" >&3
whole "create ServerHealthCheckType name=tcplab type=TCP interval=2 timeout=1" 10
cat "$work/answer"
ask "Health check test (succeeded|failed)" \
  "create ShcTest name=tcplab realServerAddress=$peer realServerPort=8000" 30 || true
cat "$work/answer"
shc=$(holds grep -q "^Health check test succeeded" "$work/answer")
check "ShcTest of a TCP profile against the host's server: \"Health check test succeeded\"" "$shc"
ask "Health check test (succeeded|failed)" \
  "create ShcTest name=tcplab realServerAddress=$peer realServerPort=8999" 30 || true
cat "$work/answer"
# Only a test that can succeed shows that this one fails for the port.
check "ShcTest against a closed port: \"Error! Health check test failed\" (where the other succeeds)" \
  "$(holds [ "$shc" -eq 0 ] && grep -q "^Error! Health check test failed" "$work/answer")"

echo "== the TCP-connect probe's cycles for a group with the host's server"
whole "lb group add 5 tcplab 1 1@$peer:8000" 10
cat "$work/answer"
probed=1
for _ in $(seq 10); do
  [ "$alive" = 1 ] || break
  sleep 1
  whole "walk ServerHealthCheckStatsForRS" 10
  grep -qE "Status=up .*LastLatency=[1-9]" "$work/answer" && { probed=0; break; }
done
grep "ServerHealthCheckStatsForRS" "$work/answer" | head -3 || true
whole "lb group delete 5" 10
check "the probe's cycle reports the host's HTTP server up with its latency" "$probed"

echo "== the TCP tables and counters"
echo "vswitch 0" >&3
ip netns exec "$host" timeout 60 python3 "$work/hold.py" "$router" 2007 >"$work/hold2.out" 2>&1 &
holder=$!
for _ in $(seq 100); do grep -q holding "$work/hold2.out" && break; sleep 0.1; done
whole "walk tcpConn" 10
cp "$work/answer" "$work/walk"
cat "$work/walk"
must "walk tcpConn shows the responder's listener" \
  "$(holds grep -qE "tcpConnLocalPort=2007 .*tcpConnRemPort=0 .*tcpConnState=listen" "$work/walk")"
must "walk tcpConn shows a connection from the host" \
  "$(holds grep -qE "tcpConnLocalPort=2007 tcpConnRemAddress=$peer .*tcpConnState=established" "$work/walk")"
whole "get tcp" 10
cat "$work/answer"
must "get tcp gives the counters" "$(holds grep -qE "[Aa]ctiveOpens=[1-9]" "$work/answer")"
whole "shell socktcpstats.$realm" 10
cat "$work/answer"
must "shell socktcpstats prints the counters" "$(holds grep -qiE "connection" "$work/answer")"
kill $holder 2>/dev/null || true

lab_board_quit
if command -v tshark >/dev/null; then
  echo "== the echo responder's segments in the pcap"
  lens=$({ tshark -r "$pcap" -Y "ip.src==$router && tcp.srcport==7 && tcp.len>0" -T fields -e tcp.len \
    2>/dev/null || true; } | sort -n | uniq -c | sort -k2 -n | tr '\n' ' ')
  echo "payload sizes (count size): $lens"
  biggest=$({ tshark -r "$pcap" -Y "ip.src==$router && tcp.srcport==7 && tcp.len>0" -T fields -e tcp.len \
    2>/dev/null || true; } | sort -n | tail -1)
  must "the echo comes back in segments of at most 256 bytes" "$(holds [ -n "$biggest" ] && [ "$biggest" -le 256 ])"
  echo "== SYNs to $peer port $silent"
  times=$({ tshark -r "$pcap" -Y "ip.src==$router && tcp.dstport==$silent && tcp.flags.syn==1 && tcp.flags.ack==0" \
    -T fields \
    -e frame.time_relative 2>/dev/null || true; } | tr '\n' ' ')
  echo "at $times"
  must "the SYN is retransmitted with back-off (each gap longer than the one before)" \
    "$(holds python3 -c 'import sys; t=[float(x) for x in sys.argv[1:]]; g=[b-a for a,b in zip(t,t[1:])]
sys.exit(0 if len(g) >= 2 and all(y > x * 1.5 for x, y in zip(g, g[1:])) else 1)' $times)"
  # Over the bad wire each side's TCP makes up for what the wire lost of its own.
  for side in "$router" "$peer"; do
    n=$({ tshark -r "$pcap" -Y "ip.src==$side && tcp.analysis.retransmission && (tcp.port==5001 || tcp.port==5002)" \
      2>/dev/null || true; } | wc -l)
    echo "$n retransmissions from $side in the transfers"
    must "$side retransmits what the bad wire lost in the transfers" "$(holds [ "$n" -gt 0 ])"
  done
  must "the pcap holds TCP and decodes without errors (TCP and IP checksums verified)" "$(lab_pcap_clean tcp)"
fi
lab_results tcp "$log"
