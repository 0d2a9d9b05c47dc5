# shellcheck shell=bash disable=SC2154
# The router scenario of scripts/lab.sh (sourced by it: $ns, $work, $pcap and
# its cleanup are the caller's, $chassis the board). The board runs in
# namespace $ns with TAP tap5 on front port eth.2.5 (VLAN 10) and tap7 on
# eth.2.7 (VLAN 20); each TAP is bridged there to a veth pair whose other end
# is eth0 of a host namespace: $ns-h10 with 10.1.10.5/24 and $ns-h20 with
# 10.1.20.7/24, each with the router's address on its VLAN (10.1.10.1,
# 10.1.20.1) as its gateway. Every ping, arping and traceroute is bounded in
# count and time and runs in those namespaces only. Each check prints "ok" or
# "not yet"; the run fails when the router does not answer ARP or program
# the host's entry, and with LAB_STRICT=1 on any check not yet passing.

if ! printf 'fields ipIfAddr\n' | "$chassis" >/dev/null 2>&1; then
  echo "lab.sh router: this board has no IP interface tables yet (ipIfAdd, ipIfAddr): nothing to show" >&2
  exit 1
fi
# shellcheck source=scripts/lab_router_setup.sh
. scripts/lab_router_setup.sh

h10() { ip netns exec "$ns-h10" timeout 20 "$@"; }
have() { command -v "$1" >/dev/null; }

# The members forward once their spanning-tree ports do: one ARP request a
# second until the router answers, 40 at most.
up=1
for _ in $(seq 40); do
  if have arping; then
    h10 arping -c 1 -w 1 -I eth0 "${router_ip[10]}" >/dev/null 2>&1 && { up=0; break; }
  else
    h10 bash -c "echo lab >/dev/udp/${router_ip[10]}/9" 2>/dev/null || true
    sleep 1
    ip -n "$ns-h10" neigh show "${router_ip[10]}" | grep -q lladdr && { up=0; break; }
  fi
done
must "the VLAN 10 host resolves the router's address" $up

echo "== arping -c 3 -w 5 ${router_ip[10]} from ${host_ip[10]}"
if have arping; then
  out=$(h10 arping -c 3 -w 5 -I eth0 "${router_ip[10]}" 2>&1 || true)
  echo "$out"
  replies=$(grep -c "reply from" <<<"$out" || true)
  must "arping gets three replies" "$([ "$replies" -ge 3 ] && echo 0 || echo 1)"
  arp_macs=$(grep -o "reply from ${router_ip[10]} \[[0-9A-Fa-f:]*\]" <<<"$out" | grep -o "[0-9A-Fa-f:]\{17\}" |
    tr 'A-F' 'a-f' | sort -u)
fi
if have ping; then
  echo "== ping -c 5 -W 1 ${router_ip[10]}"
  out=$(h10 ping -c 5 -W 1 "${router_ip[10]}" 2>&1 || true)
  echo "$out"
  check "five echo replies from the router" "$(grep -q " 5 received" <<<"$out" && echo 0 || echo 1)"
  echo "== ping -b -c 3 -W 1 10.1.10.255"
  out=$(h10 ping -b -c 3 -W 1 10.1.10.255 2>&1 || true)
  echo "$out"
  check "no echo reply to the directed broadcast" "$(grep -q " 0 received" <<<"$out" && echo 0 || echo 1)"
  echo "== ping -c 5 -W 1 ${host_ip[20]} (VLAN 20) through the router"
  out=$(h10 ping -c 5 -W 1 "${host_ip[20]}" 2>&1 || true)
  echo "$out"
  check "the VLAN 20 host answers through the router" "$(grep -q " 5 received" <<<"$out" && echo 0 || echo 1)"
fi
# arping leaves the host's neighbour table alone; its pings fill it.
echo "== ip neigh of the VLAN 10 host"
ip -n "$ns-h10" neigh show | tee "$work/neigh"
check "the host's neighbour table holds the router" "$(grep -q "^${router_ip[10]} .*lladdr" "$work/neigh" && echo 0 || echo 1)"
# One MAC answered every ARP request, the one the host keeps for the router.
neigh_mac=$(awk -v ip="${router_ip[10]}" '$1 == ip { for (i = 1; i < NF; ++i) if ($i == "lladdr") print $(i + 1) }' \
  "$work/neigh")
check "arping's replies carry the router MAC the host keeps" \
  "$([ -n "${arp_macs:-}" ] && [ "$arp_macs" = "$neigh_mac" ] && echo 0 || echo 1)"
if have traceroute; then
  echo "== traceroute -n -q 1 -w 1 -m 5 ${host_ip[20]}"
  out=$(h10 traceroute -n -q 1 -w 1 -m 5 "${host_ip[20]}" 2>&1 || true)
  echo "$out"
  hops=$(awk '$1 ~ /^[0-9]+$/ {print $1 "=" $2}' <<<"$out" | tr '\n' ' ')
  check "traceroute: hop 1 the router, hop 2 the host" \
    "$(grep -q "1=${router_ip[10]} 2=${host_ip[20]} " <<<"$hops " && echo 0 || echo 1)"
fi

{
  echo "walk ip_arp_dynamic"
  echo "hardware arp"
  echo "hardware routes"
  echo "hardware rules"
  echo "create ipPing host=${host_ip[20]} count=2"
  echo "create ipTraceRt host=${host_ip[20]} maxTTL=3"
} >&3
# The console's ping and traceroute end within their own time-outs: the
# traceroute's last line, 30 s at most.
for _ in $(seq 300); do
  grep -qE "TraceRoute to ${host_ip[20]} Finished|Target not found" "$work/board.log" && break
  sleep 0.1
done
lab_board_quit
echo "== the board's tables"
sed -n '/ip_arp_dynamic\|^arp \|^route \|^rule /p' "$work/board.log"
check "walk ip_arp_dynamic shows the VLAN 10 host" "$(grep -q "ip_arp_dynamic.*${host_ip[10]}" "$work/board.log" && echo 0 || echo 1)"
must "hardware arp holds its entry" "$(grep -q "^arp vRouter=0 ${host_ip[10]} " "$work/board.log" && echo 0 || echo 1)"
# Forwarded in hardware once the router resolved the VLAN 20 host.
check "hardware arp holds the VLAN 20 host's entry" \
  "$(grep -q "^arp vRouter=0 ${host_ip[20]} if=vlan.20 " "$work/board.log" && echo 0 || echo 1)"
echo "== the console's ipPing and ipTraceRt"
sed -n '/create ipPing/,/^smf> quit/p' "$work/board.log" | tr -d '\b' | grep -v "^ *$"
check "the console's ipPing: two replies, statistics, no error" \
  "$(grep -c "Ping reply #[12] from ${host_ip[20]} " "$work/board.log" | grep -qx 2 &&
    grep -q "Sent = 2, Received = 2, Lost = 0 (0% loss)" "$work/board.log" &&
    ! grep -q "^line [0-9]*: error.*No replies" "$work/board.log" && echo 0 || echo 1)"
check "the console's ipTraceRt: the host reached, finished, no error" \
  "$(grep -q "reached *${host_ip[20]} on hop #1" "$work/board.log" &&
    grep -q "TraceRoute to ${host_ip[20]} Finished" "$work/board.log" &&
    ! grep -q "^line [0-9]*: error.*Target not found" "$work/board.log" && echo 0 || echo 1)"
if have tshark; then
  # tshark verifies ICMP checksums always, IP ones when asked.
  bad=$({ tshark -r "$pcap" -o ip.check_checksum:TRUE -Y "_ws.expert.severity >= error || _ws.malformed" \
    2>/dev/null || true; } | wc -l)
  icmp=$({ tshark -r "$pcap" -Y icmp 2>/dev/null || true; } | wc -l)
  check "the pcap holds ICMP and decodes without errors (checksums verified)" \
    "$([ "$icmp" -gt 0 ] && [ "$bad" -eq 0 ] && echo 0 || echo 1)"
fi
echo "== results"
printf '%s\n' "${results[@]}"
if [ "$broken" -ne 0 ] || { [ "$failed" -ne 0 ] && [ "${LAB_STRICT:-0}" = 1 ]; }; then
  echo "lab.sh router: not every check passes; the end of the board's log:" >&2
  tail -40 "$work/board.log" >&2
  exit 1
fi
