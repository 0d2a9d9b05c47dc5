# shellcheck shell=bash disable=SC2154
# The VRRP scenario of scripts/lab.sh (sourced by it: $ns, $work, $pcap and
# its cleanup are the caller's, $chassis the board). One LAN, the Linux bridge
# br0 in namespace $ns, joins two boards running there, a on tap5 and b on
# tap6 (each its eth.2.5, VLAN 10, vlan.10 forwarding with 10.1.10.2/24 and
# 10.1.10.3/24), a host in namespace $ns-h (10.1.10.5/24) and an independent
# VRRPv2 router, keepalived, in namespace $ns-k (10.1.10.9/24). The two boards
# read the one flash volume and write nothing to it without --config; they
# have the one router MAC, so the bridge moves that entry to the board that
# sent from it last (which is the one whose ARP request the host answers).
# The host speaks only to the virtual MACs.
#
# VRID 1 backs 10.1.10.1 with priority 200 on a and 100 on b: a is master and
# answers the host's pings; with tap5 down b is master within its master-down
# interval and the pings go on, the host keeping 00:00:5e:00:01:01 for the
# address; tap5 up gives it back to a with preempt on, and leaves it with b
# with preempt off. VRID 2 backs 10.1.10.100 with a's priority 100 against
# keepalived's 150: keepalived is master, and a takes over when keepalived
# stops. Then tshark reads both boards' pcaps: every advertisement valid
# VRRPv2 (checksum, TTL 255, 224.0.0.18), the boards' from the virtual MACs and
# their interface addresses.
#
# Every ping, wait and keepalived run is bounded; the namespaces, the boards
# and keepalived go when the script ends. Each check prints "ok" or "not
# yet", or "FAILED" for those that work already, which fail the run;
# LAB_STRICT=1 fails it on any not passing. A board without the
# VRRP tables is skipped (77). LAB_LOG=<file> keeps board a's log there, b's
# in <file>.b, and their pcaps beside them.

fields=$(printf 'fields VirtualRouterStatus\n' | "$chassis" 2>/dev/null || true)
if ! grep -q "^state " <<<"$fields"; then
  echo "lab.sh vrrp: skipped: this board has no VRRP tables yet (VirtualRouterConfig, VirtualRouterStatus)"
  exit 77
fi

vip=10.1.10.1 kvip=10.1.10.100 host=10.1.10.5 kaddr=10.1.10.9
declare -A addr=([a]=10.1.10.2 [b]=10.1.10.3) fd=([a]=3 [b]=4) tap_of=([a]=tap5 [b]=tap6) pid_of=()
declare -A log=([a]=$work/board.log [b]=$work/board-b.log) cap=([a]=$pcap [b]=$work/board-b.pcap)
# The master-down interval of priority 100 at 1 s: 3 s and a skew of 609 ms.
master_down=3.609
vrrp_cleanup() {
  [ -n "${pinger:-}" ] && { kill "$pinger" 2>/dev/null || true; }
  [ -n "${keeper:-}" ] && { kill "$keeper" 2>/dev/null || true; wait "$keeper" 2>/dev/null || true; }
  boards_quit
  if [ -n "${LAB_LOG:-}" ]; then
    cp "${log[a]}" "$LAB_LOG" 2>/dev/null || true
    cp "${cap[a]}" "$LAB_LOG.pcap" 2>/dev/null || true
    cp "${log[b]}" "$LAB_LOG.b" 2>/dev/null || true
    cp "${cap[b]}" "$LAB_LOG.b.pcap" 2>/dev/null || true
  fi
  ip netns del "$ns-h" 2>/dev/null || true
  ip netns del "$ns-k" 2>/dev/null || true
  cleanup
}
# Ends both boards through their consoles; one that does not end within 10 s
# is ended.
boards_quit() {
  local b
  for b in a b; do [ -n "${pid_of[$b]:-}" ] && { echo quit >&"${fd[$b]}"; } 2>/dev/null; done
  for b in a b; do
    [ -n "${pid_of[$b]:-}" ] || continue
    for _ in $(seq 100); do kill -0 "${pid_of[$b]}" 2>/dev/null || break; sleep 0.1; done
    kill "${pid_of[$b]}" 2>/dev/null || true
    wait "${pid_of[$b]}" 2>/dev/null || true
    pid_of[$b]=
  done
}
trap vrrp_cleanup EXIT

now() { date +%s.%N; }
in_host() { ip netns exec "$ns-h" timeout 30 "$@"; }
# Sends board $1 a console command and waits, 5 s at most, for a new line of
# its log matching the pattern $3; that line in $answer.
ask() {
  local before
  before=$(grep -c -- "$3" "${log[$1]}" || true)
  echo "$2" >&"${fd[$1]}"
  for _ in $(seq 50); do
    if [ "$(grep -c -- "$3" "${log[$1]}" || true)" -gt "$before" ]; then
      answer=$(grep -- "$3" "${log[$1]}" | tail -1)
      return 0
    fi
    sleep 0.1
  done
  answer=
  return 1
}
# Sends board $1 a console command and waits, 5 s at most, for its "ok" or
# error line.
tell() {
  ask "$1" "$2" "^ok$\|^line [0-9]*: " || return 1
  [ "$answer" = ok ]
}
# The state (initialize, backup, master) of board $1's VRID $2.
state_of() {
  ask "$1" "get VirtualRouterStatus ifIndex=vlan.10 vrId=$2" "^VirtualRouterStatus .*=vlan.10 vrId=$2 \|^line [0-9]*: " ||
    return 0
  sed -n 's/^VirtualRouterStatus .* state=\([a-z]*\).*/\1/p' <<<"$answer"
}
# Waits, $4 seconds at most, until board $1's VRID $2 is in state $3; after a
# wait that failed and until one succeeds, 2 s at most, so that a board
# without VRRP ends within the test's time.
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
# Waits, $3 seconds at most, until the bridge holds MAC $1 on port $2.
wait_fdb() {
  local until=$((SECONDS + $3))
  while [ "$SECONDS" -le "$until" ]; do
    [ "$(fdb_port "$1")" = "$2" ] && return 0
    sleep 0.1
  done
  return 1
}
# The MAC the host keeps for address $1.
host_mac() { ip -n "$ns-h" neigh show "$1" | awk '{ for (i = 1; i < NF; ++i) if ($i == "lladdr") print $(i + 1) }'; }
# The host's "ping -c $1 -i 0.2 -W 1" of $2, its output in $work/ping.$3.
pings() { in_host ping -n -c "$1" -i 0.2 -W 1 "$2" >"$work/ping.$3" 2>&1 || true; }
received() { sed -n 's/.* \([0-9]*\) received.*/\1/p' "$work/ping.$1"; }
answered() { test "$(received "$2")" = "$1"; }
# The last sequence number answered in a ping run's output.
last_seq() { sed -n 's/.*icmp_seq=\([0-9]*\) ttl=.*/\1/p' "$work/ping.$1" | tail -1; }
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
for b in a b; do
  mkfifo "$work/console-$b"
  eval "exec ${fd[$b]}<>\"\$work/console-\$b\""
  ip netns exec "$ns" "$chassis" --tap "eth.2.5=${tap_of[$b]}" --pcap "${cap[$b]}" <"$work/console-$b" \
    >"${log[$b]}" 2>&1 &
  pid_of[$b]=$!
done
for dev in tap5 tap6; do
  for _ in $(seq 50); do ip -n "$ns" link show "$dev" >/dev/null 2>&1 && break; sleep 0.1; done
  ip -n "$ns" link show "$dev" >/dev/null 2>&1 || { cat "${log[a]}" "${log[b]}" >&2; echo "lab.sh vrrp: no $dev" >&2; exit 1; }
done
for dev in tap5 tap6 vh vk; do ip -n "$ns" link set "$dev" master br0; ip -n "$ns" link set "$dev" up; done
ip -n "$ns-h" addr add "$host/24" dev eth0
ip -n "$ns-h" link set eth0 up
ip -n "$ns-k" addr add "$kaddr/24" dev eth0
ip -n "$ns-k" link set eth0 up

# Each board: a forwarding router on vlan.10, VRID 1 for $vip.
made=0
declare -A prio=([a]=200 [b]=100)
for b in a b; do
  # "yes" answers the warning of in-band and management ports in one forwarding router.
  for row in "modify ipCfg forwarding=true" "create vlanId vlanName=v10 vlanId=10" \
    "create vlanIfAdd vlanName=v10 port=eth.2.5" "create ipIfAdd loLayer=vlan.10"$'\n'"yes" \
    "create ipIfAddr loLayer=vlan.10 ipAddr=${addr[$b]} netMask=/24" \
    "create VirtualRouterConfig ifIndex=vlan.10 vrId=1 ipAddresses=$vip priority=${prio[$b]} icmpEnabled=true adminState=up"; do
    tell "$b" "$row" || { made=1; echo "lab.sh vrrp: board $b: ${row%%$'\n'*}: $answer" >&2; }
  done
done
must "both boards' routers and VRID 1 are created" $made

# ---- VRID 1: a's 200 against b's 100 ----
wait_state a 1 master 10 || true
must "priority 200 (board a) is master of $vip" "$(holds wait_state a 1 master 1)"
must "priority 100 (board b) is backup" "$(holds wait_state b 1 backup 3)"
# 60 pings in 12 s: tap5 goes down after 3 s, and board a's router with it.
pings 60 "$vip" failover &
pinger=$!
sleep 3
must "the bridge reaches the virtual MAC through tap5 (board a)" "$(holds test "$(fdb_port 00:00:5e:00:01:01)" = tap5)"
down_at=$(now)
tap tap5 down
wait_state b 1 master 8 || true
must "with tap5 down, board b is master" "$(holds wait_state b 1 master 1)"
wait "$pinger" || true
pinger=
# The run's statistics and the sequence numbers it lost.
tail -2 "$work/ping.failover"
echo "unanswered: $(awk '/icmp_seq=.* ttl=/ { sub(/.*icmp_seq=/, ""); sub(/ .*/, ""); got[$0] = 1 }
  END { for (i = 1; i <= 60; ++i) if (!got[i]) printf "%d ", i }' "$work/ping.failover")"
n=$(received failover)
# Answered before tap5 went down (15 sent) and again after the master-down
# interval: no more lost than 5 s of pings, the last ones answered.
must "60 pings: no more than 25 lost, the last answered" \
  "$(holds test "${n:-0}" -ge 35 -a "$(last_seq failover)" -ge 58)"
must "the host keeps 00:00:5e:00:01:01 for $vip" "$(holds test "$(host_mac "$vip")" = 00:00:5e:00:01:01)"
must "the bridge reaches the virtual MAC through tap6 (board b)" "$(holds test "$(fdb_port 00:00:5e:00:01:01)" = tap6)"

# tap5 up: priority 200 takes mastership back (preempt on by default).
tap tap5 up
must "tap5 up, preempt on: board a is master again" "$(holds wait_state a 1 master 10)"
must "and board b backup" "$(holds wait_state b 1 backup 3)"
# The old master's last advertisement can cross the new master's first, and
# the bridge then keeps the virtual MAC on tap6 until a's next one.
must "the bridge reaches the virtual MAC through tap5 again within an interval" \
  "$(holds wait_fdb 00:00:5e:00:01:01 tap5 2)"
pings 10 "$vip" back
echo "== after a's return, $(received back) of 10 pings answered"
must "10 pings answered" "$(holds answered 10 back)"

# Preempt off: tap5 down and up again, board b stays master.
tell a "modify VirtualRouterConfig ifIndex=vlan.10 vrId=1 preemptMode=2" || true
must "preemptMode=2 on board a's VRID 1" "$(holds test "$answer" = ok)"
tap tap5 down
wait_state b 1 master 8 || true
tap tap5 up
wait_state a 1 backup 10 || true
# Twice a's master-down interval without a takeover.
sleep 7
must "tap5 up, preempt off: board a stays backup" "$(holds wait_state a 1 backup 1)"
must "and board b master" "$(holds wait_state b 1 master 1)"
pings 10 "$vip" stay
must "10 pings answered" "$(holds answered 10 stay)"
# Preempt on again: a backup of the higher priority takes over.
tell a "modify VirtualRouterConfig ifIndex=vlan.10 vrId=1 preemptMode=1" || true
must "preemptMode=1 again: board a is master" "$(holds wait_state a 1 master 8)"

# ---- VRID 2: board a's 100 against keepalived's 150, beside a's VRID 1 as master ----
kmaster=1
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
  tell a "create VirtualRouterConfig ifIndex=vlan.10 vrId=2 ipAddresses=$kvip priority=100 icmpEnabled=true adminState=up" ||
    echo "lab.sh vrrp: board a: VRID 2: $answer" >&2
  must "board a's VRID 2 (100) is master on its own" "$(holds wait_state a 2 master 8)"
  ip netns exec "$ns-k" timeout 60 keepalived -n -l -D --vrrp -f "$work/keepalived.conf" -p "$work/keepalived.pid" \
    -r "$work/keepalived-vrrp.pid" >"$work/keepalived.log" 2>&1 &
  keeper=$!
  # keepalived holds the address once it is master: it takes over from the
  # lower priority after its master-down interval.
  for _ in $(seq 100); do
    ip -n "$ns-k" addr show eth0 | grep -q "$kvip/" && { kmaster=0; break; }
    sleep 0.1
  done
fi
must "keepalived (150) is master of $kvip" $kmaster
must "board a's VRID 2 (100) is backup to keepalived" "$(holds wait_state a 2 backup 3)"
if [ -n "${keeper:-}" ]; then
  # keepalived leaves with an advertisement of priority 0.
  for _ in $(seq 50); do [ -s "$work/keepalived.pid" ] && break; sleep 0.1; done
  kill "$(cat "$work/keepalived.pid" 2>/dev/null)" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$keeper" 2>/dev/null || break; sleep 0.1; done
  keeper=
fi
must "keepalived stopped: board a's VRID 2 is master" "$(holds wait_state a 2 master 5)"
pings 5 "$kvip" keep
must "5 pings of $kvip answered" "$(holds answered 5 keep)"
must "the host keeps 00:00:5e:00:01:02 for $kvip" "$(holds test "$(host_mac "$kvip")" = 00:00:5e:00:01:02)"

for b in a b; do
  ask "$b" "walk VirtualRouterStats" "^VirtualRouterStats .*vrId=1 " || true
done
boards_quit
echo "== the virtual routers"
for b in a b; do grep "^VirtualRouterStat" "${log[$b]}" | tail -4 | sed "s/^/$b: /" || true; done
[ -s "$work/keepalived.log" ] && { echo "== keepalived"; grep -i "state\|priority" "$work/keepalived.log" | head; }

if command -v tshark >/dev/null; then
  fields() { tshark -r "$1" -Y "$2" -T fields -e frame.time_epoch 2>/dev/null || true; }
  count() { { tshark -r "$1" -Y "$2" 2>/dev/null || true; } | wc -l; }
  # The failover's gap: a's last advertisement before tap5 went down, b's
  # first after it.
  last=$(fields "${cap[a]}" "vrrp.virt_rtr_id == 1 && ip.src == ${addr[a]}" | awk -v d="$down_at" '$1 < d' | tail -1)
  first=$(fields "${cap[b]}" "vrrp.virt_rtr_id == 1 && ip.src == ${addr[b]}" | awk -v d="$down_at" '$1 > d' | head -1)
  gap=$(awk -v a="${last:-0}" -v b="${first:-0}" 'BEGIN { if (a && b) printf "%.3f", b - a }')
  echo "== board b's first advertisement ${gap:-?} s after board a's last (master-down interval $master_down s)"
  must "board b is master within its master-down interval" \
    "$(holds awk -v g="${gap:-99}" -v m="$master_down" 'BEGIN { exit !(g > 0 && g <= m + 0.35) }')"
  for b in a b; do
    # The boards' advertisements: the board's own and the other's, as its port received them.
    mine="vrrp && (ip.src == ${addr[a]} || ip.src == ${addr[b]})"
    all=$(count "${cap[$b]}" "$mine")
    good=$(count "${cap[$b]}" "$mine && vrrp.version == 2 && vrrp.type == 1 && vrrp.checksum.status == 1 &&
      ip.ttl == 255 && ip.dst == 224.0.0.18")
    virtual=$(count "${cap[$b]}" "$mine && ((vrrp.virt_rtr_id == 1 && eth.src == 00:00:5e:00:01:01) ||
      (vrrp.virt_rtr_id == 2 && eth.src == 00:00:5e:00:01:02))")
    echo "== board $b's pcap: of $all advertisements from the boards, $good valid VRRPv2, $virtual from their virtual MAC"
    must "board $b's pcap: the boards' advertisements VRRPv2, checksum good, TTL 255, to 224.0.0.18" \
      "$(holds test "$all" -gt 0 -a "$good" = "$all")"
    must "board $b's pcap: every one from the virtual MAC of its VRID" "$(holds test "$virtual" = "$all")"
  done
  # Any other source is not an address of the boards' interfaces (VRID 2's
# primary address is vlan.10's, not VRID 1's virtual address there).
  others="vrrp && !(ip.src == ${addr[a]} || ip.src == ${addr[b]} || ip.src == $kaddr)"
  stray=$(count "${cap[a]}" "$others")
  [ "$stray" = 0 ] || echo "== $stray advertisements from other sources: $({ tshark -r "${cap[a]}" -Y "$others" -T fields \
    -e ip.src -e vrrp.virt_rtr_id 2>/dev/null || true; } | sort -u | awk '{ printf "%s (VRID %s) ", $1, $2 }')"
  check "every advertisement from an interface address" "$(holds test "$stray" = 0)"
  all=$(count "${cap[a]}" "vrrp && ip.src == $kaddr")
  good=$(count "${cap[a]}" "vrrp && ip.src == $kaddr && vrrp.version == 2 && vrrp.checksum.status == 1 && ip.ttl == 255")
  must "keepalived's advertisements reached board a and decode alike" "$(holds test "$all" -gt 0 -a "$good" = "$all")"
else
  check "tshark reads the pcaps (bash scripts/setup.sh)" 1
fi
echo "== results"
printf '%s\n' "${results[@]}"
if [ "$broken" -ne 0 ] || { [ "$failed" -ne 0 ] && [ "${LAB_STRICT:-0}" = 1 ]; }; then
  echo "lab.sh vrrp: not every check passes; the end of board a's log:" >&2
  tail -60 "${log[a]}" >&2
  exit 1
fi
