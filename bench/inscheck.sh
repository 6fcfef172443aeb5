#!/usr/bin/env bash
# Time inscheck on an INS file of 64 KB: letter menus whose items call
# stretches with choice lists, patches, value entries and name tables, with
# the entries, all reached from the first token.
#   bench/inscheck.sh [BIN_DIR] [RUNS]
# BIN_DIR defaults to build/bin (insasm builds the file), RUNS to 20. Prints
# the best and the mean time of one run of inscheck, start-up included.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/bin}
runs=${2:-20}
for tool in insasm inscheck; do
  [ -x "$bin/$tool" ] || { echo "no $tool in $bin (build it first)" >&2; exit 2; }
done
work=$(mktemp -d)
trap '[ -n "${INSCHECK_BENCH_KEEP:-}" ] && cp "$work/BENCH.INS" "$INSCHECK_BENCH_KEEP"; rm -rf "$work"' EXIT

# Menus of eight items, as many as make the file just under 64 KB.
menus=${INSCHECK_BENCH_MENUS:-72}
{
  echo 'header "inscheck benchmark"'
  echo 'settext 1, "BENCH.EXE"'
  echo 'open 1'
  echo 'call m0'
  echo 'close'
  echo 'exit'
  echo 'names: name "RED", 1'
  echo '  name "GREEN", 2'
  echo '  endnames'
  for m in $(seq 0 $((menus - 1))); do
    echo "m$m: menu \"MENU $m\", \"Choose:\""
    for i in A B C D E F G H; do
      echo "item \"$i  item $i of menu $m\""
      echo "  call s$m$i"
      echo "  again"
    done
    echo "menuend"
    if [ "$m" -lt $((menus - 1)) ]; then echo "call m$((m + 1))"; fi
    echo "return"
    for i in A B C D E F G H; do
      echo "s$m$i: readbyte 11"
      echo "  jumpif 1, 11, 0, 2, k$m$i"
      echo "  patch 1, 01B0h, 1, 1, 1, 11"
      echo "k$m$i: readlookup 12, names"
      echo "  choice d$m$i, \"LIST $m$i\""
      echo "    namefield 0110h, 1, 20"
      echo "    patchfield 0130h, 0, 1, 0"
      echo "    textfield"
      echo "  endchoice"
      echo "  return"
      echo "d$m$i: entry \"First $m$i\", counted \"\\x1b[2J\", text \"one\""
      echo "  entry \"Second $m$i\", counted \"\\x1bE\", text \"\""
      echo "  listend"
    done
  done
} > "$work/bench.txt"
"$bin/insasm" "$work/bench.txt" -o "$work/BENCH.INS" 2> "$work/asm.err" || { head "$work/asm.err" >&2; exit 1; }
size=$(stat -c %s "$work/BENCH.INS")

"$bin/inscheck" "$work/BENCH.INS" > "$work/findings" || true
findings=$(wc -l < "$work/findings")
best=""
total=0
for _ in $(seq "$runs"); do
  t0=$(date +%s%N)
  "$bin/inscheck" "$work/BENCH.INS" > /dev/null || true
  t1=$(date +%s%N)
  us=$(( (t1 - t0) / 1000 ))
  total=$(( total + us ))
  if [ -z "$best" ] || [ "$us" -lt "$best" ]; then best=$us; fi
done
printf 'inscheck: %d-byte INS file, %d findings: best %d.%03d ms, mean %d.%03d ms over %d runs\n' \
  "$size" "$findings" $(( best / 1000 )) $(( best % 1000 )) \
  $(( total / runs / 1000 )) $(( total / runs % 1000 )) "$runs"
