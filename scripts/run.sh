#!/usr/bin/env bash
# Builds the system and boots the emulated board on its built-in configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target chassis
exec ./build/chassis/chassis "$@"
