#!/usr/bin/env bash
# Builds and runs every test, in the normal and in the sanitizer build, then the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
werror=()
[ "${CI:-}" = "true" ] && werror=(-DSCP_WERROR=ON)
for preset in default asan; do
  echo "== $preset build"
  cmake --preset "$preset" "${werror[@]}" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
bash scripts/fuzz.sh
