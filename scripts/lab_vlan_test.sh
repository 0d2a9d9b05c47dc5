#!/usr/bin/env bash
# A lab as a test: runs `scripts/lab.sh <scenario>` (the second argument,
# vlan by default) with the board given as $1 where this machine lets root
# make network namespaces and TAP devices, and skips (77) with the reason
# otherwise.
set -uo pipefail
scenario=${2:-vlan}
skip() { echo "lab_$scenario: skipped: $1"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root"
command -v ip >/dev/null || skip "no ip command"
probe=scplabprobe$$
ip netns add "$probe" 2>/dev/null || skip "network namespaces are not allowed here"
tap=yes
ip -n "$probe" tuntap add mode tap name tapprobe 2>/dev/null || tap=no
ip netns del "$probe"
[ "$tap" = yes ] || skip "TAP devices are not allowed here"
LAB_CHASSIS=$1 exec timeout "${LAB_TIMEOUT:-120}" bash "$(dirname "$0")/lab.sh" "$scenario"
