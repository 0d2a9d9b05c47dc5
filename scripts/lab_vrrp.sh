# shellcheck shell=bash disable=SC2154
# The VRRP scenario of scripts/lab.sh (sourced by it: $ns, $work, $pcap and
# its cleanup are the caller's, $chassis the board). One LAN, the Linux bridge
# br0 in namespace $ns, joins the board's eth.2.5 (tap5, VLAN 10) and eth.2.6
# (tap6, VLAN 11), a host in namespace $ns-h (10.1.10.5/24) and an
# independent VRRPv2 router, keepalived, in namespace $ns-k (10.1.10.9/24).
# Two boards would not do: they would share the router MAC, and that MAC on
# two ports of one bridge moves between them. One board's router takes no two
# interfaces with the same subnet, so vlan.10 has 10.1.10.2/25 and vlan.11
# 10.1.10.3/24; both subnets hold the host and the virtual addresses.
#
# VRID 1 backs 10.1.10.1 with priority 200 on vlan.10 and 100 on vlan.11:
# vlan.10's is master and answers the host's pings; with tap5 down vlan.11's
# is master within its master-down interval and the pings go on, the host
# keeping 00:00:5e:00:01:01 for the address; tap5 up gives it back to vlan.10
# with preempt on, and leaves it on vlan.11 with preempt off. VRID 2 backs
# 10.1.10.100 with priority 100 on vlan.10 against keepalived's 150: keepalived
# is master, and the board's router takes over when keepalived stops. Then
# tshark reads the board's pcap: every advertisement valid VRRPv2 (checksum,
# TTL 255, 224.0.0.18), the board's from the virtual MAC.
#
# Every ping, wait and keepalived run is bounded; the namespaces, the board
# and keepalived go when the script ends. Each check prints "ok" or "not
# yet"; LAB_STRICT=1 fails the run on any not passing. A board without the
# VRRP tables is skipped (77). LAB_LOG=<file> keeps the board's log there, its
# pcap beside it.

if ! printf 'fields VirtualRouterStatus\n' | "$chassis" 2>/dev/null | grep -q "^state "; then
  echo "lab.sh vrrp: skipped: this board has no VRRP tables yet (VirtualRouterConfig, VirtualRouterStatus)"
  exit 77
fi

vip=10.1.10.1 kvip=10.1.10.100 host=10.1.10.5 kaddr=10.1.10.9
declare -A addr=([vlan.10]=10.1.10.2 [vlan.11]=10.1.10.3)
# The master-down interval of priority 100 at 1 s: 3 s and a skew of 609 ms.
master_down=3.609
log=$work/board.log
vrrp_cleanup() {
  [ -n "${pinger:-}" ] && { kill "$pinger" 2>/dev/null || true; }
  [ -n "${keeper:-}" ] && { kill "$keeper" 2>/dev/null || true; wait "$keeper" 2>/dev/null || true; }
  [ -n "${console:-}" ] && { echo quit >&3; } 2>/dev/null
  [ -n "${board:-}" ] && for _ in $(seq 50); do kill -0 "$board" 2>/dev/null || break; sleep 0.1; done
  [ -n "${LAB_LOG:-}" ] && { cp "$log" "$LAB_LOG"; cp "$pcap" "$LAB_LOG.pcap"; } 2>/dev/null
  ip netns del "$ns-h" 2>/dev/null || true
  ip netns del "$ns-k" 2>/dev/null || true
  cleanup
}
trap vrrp_cleanup EXIT

results=()
failed=0
check() {  # name, then whether it holds (0/1)
  if [ "$2" -eq 0 ]; then results+=("ok      $1"); else results+=("not yet $1"); failed=1; fi
}
holds() { "$@" && echo 0 || echo 1; }
now() { date +%s.%N; }
in_host() { ip netns exec "$ns-h" timeout 30 "$@"; }
# Sends a console command and waits, 5 s at most, for a new line matching the
# pattern; that line in $answer.
ask() {
  local before
  before=$(grep -c -- "$2" "$log" || true)
  echo "$1" >&3
  for _ in $(seq 50); do
    if [ "$(grep -c -- "$2" "$log" || true)" -gt "$before" ]; then
      answer=$(grep -- "$2" "$log" | tail -1)
      return 0
    fi
    sleep 0.1
  done
  answer=
  return 1
}
# Sends a console command and waits, 5 s at most, for its "ok" or error line.
tell() {
  ask "$1" "^ok$\|^line [0-9]*: " || return 1
  [ "$answer" = ok ]
}
# The state (initialize, backup, master) of VRID $2 on interface $1.
state_of() {
  ask "get VirtualRouterStatus ifIndex=$1 vrId=$2" "^VirtualRouterStatus .*=$1 vrId=$2 \|^line [0-9]*: " || return 0
  sed -n 's/^VirtualRouterStatus .* state=\([a-z]*\).*/\1/p' <<<"$answer"
}
# Waits, $4 seconds at most, until VRID $2 on $1 is in state $3; after a wait
# that failed and until one succeeds, 2 s at most, so that a board without
# VRRP ends within the test's time.
patience=
wait_state() {
  local until=$((SECONDS + ${patience:-$4}))
  while [ "$SECONDS" -le "$until" ]; do
    [ "$(state_of "$1" "$2")" = "$3" ] && { patience=; return 0; }
    sleep 0.2
  done
  patience=2
  return 1
}
# The bridge port holding MAC $1, if any.
fdb_port() { bridge -n "$ns" fdb show br br0 2>/dev/null | awk -v m="$1" '$1 == m { print $3; exit }'; }
# The MAC the host keeps for address $1.
host_mac() { ip -n "$ns-h" neigh show "$1" | awk '{ for (i = 1; i < NF; ++i) if ($i == "lladdr") print $(i + 1) }'; }
# Pings of the host: "ping -c $1 -i 0.2 -W 1" of $2, its output in $work/ping.$3; in the background with "&".
pings() { in_host ping -n -c "$1" -i 0.2 -W 1 "$2" >"$work/ping.$3" 2>&1 || true; }
received() { sed -n 's/.* \([0-9]*\) received.*/\1/p' "$work/ping.$1"; }
# The last sequence number answered in a ping run's output.
last_seq() { sed -n 's/.*icmp_seq=\([0-9]*\) .*/\1/p' "$work/ping.$1" | tail -1; }
tap() { ip -n "$ns" link set "$1" "$2"; }

ip netns add "$ns"
for n in h k; do
  ip netns add "$ns-$n"
  ip link add "v$n" netns "$ns" type veth peer name eth0 netns "$ns-$n"
  ip -n "$ns-$n" link set lo up
done
ip -n "$ns" link add br0 type bridge
# No forward delay: a port forwards once it is up.
ip -n "$ns" link set br0 type bridge forward_delay 0 stp_state 0
ip -n "$ns" link set br0 up
mkfifo "$work/console"
exec 3<>"$work/console"
console=1
ip netns exec "$ns" "$chassis" --tap eth.2.5=tap5 --tap eth.2.6=tap6 --pcap "$pcap" <"$work/console" >"$log" 2>&1 &
board=$!
for dev in tap5 tap6; do
  for _ in $(seq 50); do ip -n "$ns" link show "$dev" >/dev/null 2>&1 && break; sleep 0.1; done
  ip -n "$ns" link show "$dev" >/dev/null 2>&1 || { cat "$log" >&2; echo "lab.sh vrrp: no $dev" >&2; exit 1; }
done
for dev in tap5 tap6 vh vk; do ip -n "$ns" link set "$dev" master br0; ip -n "$ns" link set "$dev" up; done
ip -n "$ns-h" addr add "$host/24" dev eth0
ip -n "$ns-h" link set eth0 up
ip -n "$ns-k" addr add "$kaddr/24" dev eth0
ip -n "$ns-k" link set eth0 up

made=0
for row in "vlanId vlanName=v10 vlanId=10" "vlanIfAdd vlanName=v10 port=eth.2.5" \
  "vlanId vlanName=v11 vlanId=11" "vlanIfAdd vlanName=v11 port=eth.2.6" \
  "ipIfAdd loLayer=vlan.10" "ipIfAddr loLayer=vlan.10 ipAddr=${addr[vlan.10]} netMask=/25" \
  "ipIfAdd loLayer=vlan.11" "ipIfAddr loLayer=vlan.11 ipAddr=${addr[vlan.11]} netMask=/24" \
  "VirtualRouterConfig ifIndex=vlan.10 vrId=1 ipAddresses=$vip priority=200 icmpEnabled=true adminState=up" \
  "VirtualRouterConfig ifIndex=vlan.11 vrId=1 ipAddresses=$vip priority=100 icmpEnabled=true adminState=up"; do
  tell "create $row" || { made=1; echo "lab.sh vrrp: create $row: $answer" >&2; }
done
check "the VLANs, IP interfaces and virtual routers are created" $made

# ---- VRID 1: 200 on vlan.10 against 100 on vlan.11 ----
wait_state vlan.10 1 master 10 || true
check "priority 200 (vlan.10) is master of $vip" "$(holds wait_state vlan.10 1 master 1)"
check "priority 100 (vlan.11) is backup" "$(holds wait_state vlan.11 1 backup 3)"
ask "walk VirtualRouterStatus" "^VirtualRouterStatus .*=vlan.11 vrId=1 " || true
# 60 pings in 12 s: tap5 goes down after 3 s, its router with it.
pings 60 "$vip" failover &
pinger=$!
sleep 3
check "the bridge reaches the virtual MAC through tap5" "$(holds test "$(fdb_port 00:00:5e:00:01:01)" = tap5)"
down_at=$(now)
tap tap5 down
wait_state vlan.11 1 master 8 || true
check "with tap5 down, vlan.11's router is master" "$(holds wait_state vlan.11 1 master 1)"
wait "$pinger"
pinger=
# The run's statistics and the sequence numbers it lost.
tail -2 "$work/ping.failover"
echo "unanswered: $(awk '/icmp_seq=/ { sub(/.*icmp_seq=/, ""); sub(/ .*/, ""); got[$0] = 1 }
  END { for (i = 1; i <= 60; ++i) if (!got[i]) printf "%d ", i }' "$work/ping.failover")"
n=$(received failover)
# Answered before tap5 went down (15 sent) and again after the master-down
# interval: no more lost than 5 s of pings, the last ones answered.
check "60 pings: no more than 25 lost, the last answered" \
  "$(holds test "${n:-0}" -ge 35 -a "$(last_seq failover)" -ge 58)"
check "the host keeps 00:00:5e:00:01:01 for $vip" "$(holds test "$(host_mac "$vip")" = 00:00:5e:00:01:01)"
check "the bridge reaches the virtual MAC through tap6" "$(holds test "$(fdb_port 00:00:5e:00:01:01)" = tap6)"

# tap5 up: priority 200 takes mastership back (preempt on by default).
tap tap5 up
check "tap5 up, preempt on: vlan.10's router is master again" "$(holds wait_state vlan.10 1 master 10)"
check "and vlan.11's router backup" "$(holds wait_state vlan.11 1 backup 3)"
pings 10 "$vip" back
check "10 pings answered" "$(holds test "$(received back)" = 10)"

# Preempt off: tap5 down and up again, vlan.11's router stays master.
tell "modify VirtualRouterConfig ifIndex=vlan.10 vrId=1 preemptMode=2" || true
check "preemptMode=2 on vlan.10's router" "$(holds test "$answer" = ok)"
tap tap5 down
wait_state vlan.11 1 master 8 || true
tap tap5 up
wait_state vlan.10 1 backup 10 || true
# Twice vlan.10's master-down interval without a takeover.
sleep 7
check "tap5 up, preempt off: vlan.10's router stays backup" "$(holds wait_state vlan.10 1 backup 1)"
check "and vlan.11's router master" "$(holds wait_state vlan.11 1 master 1)"
pings 10 "$vip" stay
check "10 pings answered" "$(holds test "$(received stay)" = 10)"

# ---- VRID 2: the board's 100 on vlan.10 against keepalived's 150 ----
keeper_ok=1
if command -v keepalived >/dev/null; then
  cat >"$work/keepalived.conf" <<EOF
global_defs {
  vrrp_version 2
  script_user root
  enable_script_security
}
vrrp_instance lab {
  state BACKUP
  interface eth0
  virtual_router_id 2
  priority 150
  advert_int 1
  virtual_ipaddress {
    $kvip/24
  }
}
EOF
  tell "create VirtualRouterConfig ifIndex=vlan.10 vrId=2 ipAddresses=$kvip priority=100 icmpEnabled=true adminState=up" ||
    echo "lab.sh vrrp: VRID 2: $answer" >&2
  ip netns exec "$ns-k" timeout 60 keepalived -n -l -D --vrrp -f "$work/keepalived.conf" -p "$work/keepalived.pid" \
    -r "$work/keepalived-vrrp.pid" >"$work/keepalived.log" 2>&1 &
  keeper=$!
  for _ in $(seq 80); do ip -n "$ns-k" addr show eth0 | grep -q "$kvip/" && break; sleep 0.1; done
  keeper_ok=0
fi
kmaster=1
ip -n "$ns-k" addr show eth0 | grep -q "$kvip/" && kmaster=0
check "keepalived (150) is master of $kvip" $kmaster
check "the board's VRID 2 (100) is backup" "$(holds wait_state vlan.10 2 backup 3)"
if [ "$keeper_ok" -eq 0 ]; then
  # keepalived leaves with an advertisement of priority 0.
  for _ in $(seq 50); do [ -s "$work/keepalived.pid" ] && break; sleep 0.1; done
  kill "$(cat "$work/keepalived.pid")" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$keeper" 2>/dev/null || break; sleep 0.1; done
  keeper=
fi
check "keepalived stopped: the board's VRID 2 is master" "$(holds wait_state vlan.10 2 master 5)"
pings 5 "$kvip" keep
check "5 pings of $kvip answered" "$(holds test "$(received keep)" = 5)"
check "the host keeps 00:00:5e:00:01:02 for $kvip" "$(holds test "$(host_mac "$kvip")" = 00:00:5e:00:01:02)"

ask "walk VirtualRouterStats" "^VirtualRouterStats .*=vlan.10 vrId=2 " || true
echo quit >&3
console=
for _ in $(seq 100); do kill -0 "$board" 2>/dev/null || break; sleep 0.1; done
kill "$board" 2>/dev/null || true
wait "$board" || true
board=
echo "== the virtual routers"
grep "^VirtualRouterStat" "$log" | tail -6 || true
[ -s "$work/keepalived.log" ] && { echo "== keepalived"; grep -i "state\|priority" "$work/keepalived.log" | head; }

if command -v tshark >/dev/null; then
  fields() { tshark -r "$pcap" -Y "$1" -T fields -e frame.time_epoch -e ip.src -e vrrp.virt_rtr_id 2>/dev/null || true; }
  count() { { tshark -r "$pcap" -Y "$1" 2>/dev/null || true; } | wc -l; }
  # The failover's gap: the last advertisement of vlan.10 before tap5 went
  # down, the first of vlan.11 after it.
  fields "vrrp && vrrp.virt_rtr_id == 1" >"$work/adverts"
  gap=$(awk -v down="$down_at" -v a="${addr[vlan.10]}" -v b="${addr[vlan.11]}" \
    '$2 == a && $1 < down { last = $1 } $2 == b && $1 > down && !first { first = $1 }
     END { if (last && first) printf "%.3f", first - last }' "$work/adverts")
  echo "== vlan.11's first advertisement ${gap:-?} s after vlan.10's last (master-down interval $master_down s)"
  check "vlan.11's router is master within its master-down interval" \
    "$(holds awk -v g="${gap:-99}" -v m="$master_down" 'BEGIN { exit !(g > 0 && g <= m + 0.25) }')"
  for a in "${addr[@]}"; do
    all=$(count "vrrp && ip.src == $a")
    good=$(count "vrrp && ip.src == $a && vrrp.version == 2 && vrrp.type == 1 && vrrp.checksum.status == 1 &&
      ip.ttl == 255 && ip.dst == 224.0.0.18 && (eth.src == 00:00:5e:00:01:01 || eth.src == 00:00:5e:00:01:02)")
    echo "== $a: $good of $all advertisements valid VRRPv2 from the virtual MAC"
    check "$a's advertisements: VRRPv2, checksum good, TTL 255, 224.0.0.18, the virtual MAC" \
      "$(holds test "$all" -gt 0 -a "$good" = "$all")"
  done
  all=$(count "vrrp && ip.src == $kaddr")
  good=$(count "vrrp && ip.src == $kaddr && vrrp.version == 2 && vrrp.checksum.status == 1 && ip.ttl == 255")
  check "keepalived's advertisements reached the board and decode alike" "$(holds test "$all" -gt 0 -a "$good" = "$all")"
else
  check "tshark reads the pcap (bash scripts/setup.sh)" 1
fi
echo "== results"
printf '%s\n' "${results[@]}"
if [ "$failed" -ne 0 ] && [ "${LAB_STRICT:-0}" = 1 ]; then
  echo "lab.sh vrrp: not every check passes; the end of the board's log:" >&2
  tail -60 "$log" >&2
  exit 1
fi
