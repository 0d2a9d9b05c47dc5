#!/usr/bin/env bash
# Each library uses only the libraries below it. Fails, naming the file and
# line, when a library's source includes a header of a library above it; given
# the built archives as <library>=<path>, also when an archive needs a symbol
# that only a library above it defines. Tests, benchmarks, fuzz targets and
# tools sit above every library and are not looked at.
set -euo pipefail
cd "$(dirname "$0")/.."

# Lowest first: <library> <folders> <include prefixes>; a folder belongs to the
# library with the longest folder that holds it. Libraries on one rank may not
# use each other either.
layers=(
  "ose        platform/ose              ose"
  "peers      platform/peers            peers"
  "netstack   platform/netstack         netstack"
  "utils      utils                     utils"
  "dize       loadmod                   loadmod"
  "embmgt     smf/embmgt,smf/tlvlib     embmgt,tlvlib"
  "spa        spa                       spa"
  "dizemgt    dizemgt                   dizemgt"
  "halapi     hal/api                   hal"
  "sockApi    sockApi                   sockApi"
  "bsdsocket  bsdsocket                 bsdsocket"
  "layer      garnivo/layer             layer"
  "eth        garnivo/eth               eth"
  "ethLag     garnivo/ethLag            ethLag"
  "vlan       garnivo/vlan              vlan"
  "vrrp       garnivo/vrrp              vrrp"
  "vipr       garnivo/vipr              vipr"
  "sock       garnivo/sock              sock"
  "modules    garnivo,ombrel,hestrung,appmgr  garnivo,ombrel,hestrung,appmgr"
  "chassis    chassis                   -"
)

declare -A rank_of prefix_lib folder_lib
rank=0
for row in "${layers[@]}"; do
  read -r lib folders prefixes <<<"$row"
  rank_of[$lib]=$rank
  IFS=, read -ra fs <<<"$folders"
  for f in "${fs[@]}"; do folder_lib[$f]=$lib; done
  IFS=, read -ra ps <<<"$prefixes"
  for p in "${ps[@]}"; do [ "$p" = - ] || prefix_lib[$p]=$lib; done
  rank=$((rank + 1))
done

# The library a path belongs to; empty outside every library.
lib_of_path() {
  local path=$1 best="" lib=""
  for f in "${!folder_lib[@]}"; do
    if [[ $path == "$f"/* && ${#f} -gt ${#best} ]]; then best=$f lib=${folder_lib[$f]}; fi
  done
  echo "$lib"
}

# A schema document's generated header belongs to the library of the document.
declare -A generated_lib
while IFS= read -r doc; do
  lib=$(lib_of_path "${doc#./}")
  [ -n "$lib" ] && generated_lib["$(basename "$doc" .vext)_vext.h"]=$lib
done < <(find . -name '*.vext' -not -path './build*' -not -path '*/test/*')

is_above_the_library_folder() {  # tests and the like sit above every library
  [[ /$1/ =~ /(test|bench|fuzz|tools)/ ]]
}

failed=0
for f in "${!folder_lib[@]}"; do
  while IFS= read -r file; do
    file=${file#./}
    is_above_the_library_folder "$file" && continue
    lib=$(lib_of_path "$file")
    [ -n "$lib" ] || continue
    while IFS=: read -r line header; do
      header=${header#*\"}
      header=${header%%\"*}
      target=""
      if [[ $header == */* ]]; then target=${prefix_lib[${header%%/*}]:-}
      else target=${generated_lib[$header]:-}; fi
      [ -n "$target" ] && [ "$target" != "$lib" ] || continue
      if (( rank_of[$target] >= rank_of[$lib] )); then
        echo "$file:$line: $lib includes \"$header\" of $target, which is not below it"
        failed=1
      fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
  done < <(find "./$f" \( -name '*.h' -o -name '*.cpp' \) -type f)
done

# Symbols: what each archive leaves undefined must not be defined only higher up.
if [ $# -gt 0 ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  declare -A archive
  for arg in "$@"; do
    lib=${arg%%=*}
    if [[ $arg != *=* || -z ${rank_of[$lib]:-} || ! -f ${arg#*=} ]]; then
      echo "usage: $0 [<library>=<archive>...]; no archive for '$arg'" >&2
      exit 2
    fi
    archive[$lib]=${arg#*=}
  done
  for lib in "${!archive[@]}"; do
    nm -g --defined-only "${archive[$lib]}" 2>/dev/null | awk 'NF == 3 && $2 ~ /^[TDBRG]$/ {print $3}' | sort -u >"$work/$lib.def"
    nm -g --defined-only "${archive[$lib]}" 2>/dev/null | awk 'NF == 3 {print $3}' | sort -u >"$work/$lib.any"
    nm -g -u "${archive[$lib]}" 2>/dev/null | awk '$1 == "U" {print $2}' | sort -u | comm -23 - "$work/$lib.any" >"$work/$lib.undef"
  done
  for lib in "${!archive[@]}"; do
    for other in "${!archive[@]}"; do
      [ "$other" != "$lib" ] && (( rank_of[$other] >= rank_of[$lib] )) || continue
      while IFS= read -r sym; do
        echo "${archive[$lib]}: $lib needs $(c++filt "$sym"), defined in $other, which is not below it"
        failed=1
      done < <(comm -12 "$work/$lib.undef" "$work/$other.def")
    done
  done
fi

if [ "$failed" -ne 0 ]; then
  echo "A library uses one that is not below it (see docs/architecture.md)."
  exit 1
fi
echo "Every library uses only those below it."
