#!/usr/bin/env bash
# Installs what the build needs on a Debian 12 machine. Quick when all is present.
set -euo pipefail
pkgs=(cmake ninja-build g++ g++-multilib pkg-config
      libgtest-dev:i386 libgmock-dev:i386 libbenchmark-dev:i386 libssl-dev:i386
      libpugixml-dev:i386 libedit-dev:i386 libboost-context-dev:i386
      clang libclang-rt-14-dev
      tshark iproute2 iputils-ping iputils-arping traceroute socat netcat-openbsd keepalived python3)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
# tshark asks whether ordinary users may capture: they may not.
echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
