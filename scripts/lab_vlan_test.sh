#!/usr/bin/env bash
# The VLAN lab as a test: runs `scripts/lab.sh vlan` with the board given as
# $1 where this machine lets root make network namespaces and TAP devices,
# and skips (77) with the reason otherwise.
set -uo pipefail
skip() { echo "lab_vlan: skipped: $1"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root"
command -v ip >/dev/null || skip "no ip command"
probe=scplabprobe$$
ip netns add "$probe" 2>/dev/null || skip "network namespaces are not allowed here"
tap=yes
ip -n "$probe" tuntap add mode tap name tapprobe 2>/dev/null || tap=no
ip netns del "$probe"
[ "$tap" = yes ] || skip "TAP devices are not allowed here"
LAB_CHASSIS=$1 exec timeout 120 bash "$(dirname "$0")/lab.sh" vlan
