#!/usr/bin/env bash
# Builds the system and boots the emulated board on its built-in configuration;
# the management console then reads standard input (see docs/console.md).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target chassis
# Unattended in CI: a timed run instead of the console.
if [ "${CI:-}" = "true" ] && [ $# -eq 0 ]; then
  set -- --run-ms 3000
fi
exec ./build/chassis/chassis "$@"
