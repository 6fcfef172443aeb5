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
"$root/bench/big_ins.sh" "${INSCHECK_BENCH_MENUS:-72}" > "$work/bench.txt"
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
