#!/usr/bin/env bash
# scripts/check_docs.sh on a tree with one fault of each kind: it fails and
# names each fault, and nothing else.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(bash "$here/../check_docs.sh" "$here/check_docs")
rc=$?
want=(
  "README.md: the table names docs/gone.md, which does not exist"
  "README.md: link docs/gone.md does not resolve"
  "docs/a.md: link missing.md#somewhere does not resolve"
  "docs/a.md: link ../nowhere.md does not resolve"
  "docs/architecture.md: the libraries are listed as peers ose, scripts/check_layers.sh orders them ose peers *"
)
failed=0
[ "$rc" -ne 0 ] || { echo "check_docs.sh passed a tree with broken links"; failed=1; }
mapfile -t got <<<"$out"
if [ "${#got[@]}" -ne "${#want[@]}" ]; then failed=1; fi
for i in "${!want[@]}"; do
  # shellcheck disable=SC2053  # the last line ends in a pattern
  [[ ${got[$i]:-} == ${want[$i]} ]] || failed=1
done
if [ "$failed" -ne 0 ]; then
  printf 'check_docs.sh said (status %d):\n%s\n' "$rc" "$out"
  exit 1
fi
