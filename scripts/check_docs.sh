#!/usr/bin/env bash
# The documents hold together: every document the README's table of documents
# names exists, every relative link in README.md, CONTRIBUTING.md and docs/
# resolves (anchors are not looked at), and docs/architecture.md lists the
# libraries in the order scripts/check_layers.sh enforces. Fails naming the
# file and the link.
#   bash scripts/check_docs.sh [the tree's root, the repository by default]
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
root=${1:-$scripts/..}
cd "$root"

failed=0
fail() { echo "$1"; failed=1; }

# The link targets of a Markdown file, one a line, outside code blocks and code spans.
links_of() {
  awk '
    /^[[:space:]]*```/ { fence = !fence; next }
    fence { next }
    {
      line = $0
      gsub(/`[^`]*`/, "", line)
      while (match(line, /\]\([^)]*\)/)) {
        target = substr(line, RSTART + 2, RLENGTH - 3)
        sub(/[[:space:]].*$/, "", target)        # a title after the target
        print target
        line = substr(line, RSTART + RLENGTH)
      }
      if (match(line, /^[[:space:]]*\[[^]]+\]:[[:space:]]*[^[:space:]]+/)) {
        target = line
        sub(/^[[:space:]]*\[[^]]+\]:[[:space:]]*/, "", target)
        sub(/[[:space:]].*$/, "", target)
        print target
      }
    }' "$1"
}

# The README's table of documents: the links in the rows of its "Documents" section.
if [ -f README.md ]; then
  while IFS= read -r target; do
    [ -e "${target%%#*}" ] || fail "README.md: the table names $target, which does not exist"
  done < <(awk '/^## /{ in_docs = ($0 ~ /^## Documents/) } in_docs && /^\|/' README.md |
           grep -o '\]([^)]*)' | sed 's/^](//; s/)$//' || true)
else
  fail "README.md: missing"
fi

files=()
for f in README.md CONTRIBUTING.md; do [ -f "$f" ] && files+=("$f"); done
[ -d docs ] && while IFS= read -r f; do files+=("$f"); done < <(find docs -name '*.md' | sort)

for file in "${files[@]}"; do
  dir=$(dirname "$file")
  while IFS= read -r target; do
    case $target in
      '' | '#'* | *://* | mailto:*) continue ;;
    esac
    path=${target%%#*}
    if [[ $path == /* ]]; then resolved=.$path; else resolved=$dir/$path; fi
    [ -e "$resolved" ] || fail "$file: link $target does not resolve"
  done < <(links_of "$file")
done

# The architecture page lists the libraries as "N. **`name`**", lowest first.
want=$(sed -n '/^layers=(/,/^)/p' "$scripts/check_layers.sh" | sed -n 's/^[[:space:]]*"\([^[:space:]]*\).*/\1/p')
if [ -f docs/architecture.md ]; then
  have=$(sed -n 's/^[0-9][0-9]*\. \*\*`\([^`]*\)`\*\*.*/\1/p' docs/architecture.md)
  if [ "$have" != "$want" ]; then
    fail "docs/architecture.md: the libraries are listed as $(echo $have), scripts/check_layers.sh orders them $(echo $want)"
  fi
else
  fail "docs/architecture.md: missing"
fi

exit $failed
