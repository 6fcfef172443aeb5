#!/usr/bin/env bash
# The installer's figures in one table, each beside a baseline from the same
# run: a whole run beside /bin/true, the interpreter's token rates beside a
# trivial C loop (an add, a compare and a branch per round), the patch list
# beside the same loop without patches.
#   bench/qvinstall.sh [BIN_DIR] [RUNS]
# BIN_DIR defaults to build/bin and must hold qvinstall and qvinstall_bench
# (configure with -DQV_BENCH=ON); RUNS (default 5) is the number of timed
# runs of the longer cases, 40 times as many for the short ones.
# QVINSTALL=PATH measures another qvinstall (an older build, say).
#
# Times are processor time (user and system, medians), which waits for a
# processor on a shared machine do not inflate. A loop case runs 2^26 tokens
# (the run then ends as an endless loop); its rate is 2^26 over its time
# less that of a run with no loop. Exit status 1 when a figure misses its
# target. bench/qvinstall_patches.sh gives the patch list in every order,
# bench/qvinstall_startup.sh the time to the first prompt and the heap.
set -euo pipefail
. "$(dirname "$0")/qvinstall_common.sh"
calc() { awk "BEGIN { printf \"%.${1}f\", ($2) }"; }
# row FIGURE VALUE BASELINE RATIO TARGET VERDICT
row() { printf '%-34s %12s  %-24s %10s  %-10s %s\n' "$@"; }
verdict() { if awk "BEGIN { exit !($1) }"; then echo ok; else fail=1; echo "TOO SLOW"; fi; }

echo "qvinstall: $exe"
row figure qvinstall baseline ratio target ""

# A whole run: start-up, the key pause, an INS file of one patch, the end.
short=$((runs * 40))
true_ms=$("$tool" time "$short" "$work" "" /bin/true | awk '{ print $6 }')
empty=$(cpu_ms "$short" none 1 open)
row "whole run, 1 patch (ms)" "$empty" "/bin/true $true_ms" "$(calc 1 "$empty / ($true_ms > 0 ? $true_ms : 0.001)")x" "" ""

# The interpreter.
c_rate=$("$tool" loop 67108864 | awk '{ print $2 / 1e6 }')
for case in "selfjump:self-jump:250" "call:call, return, jump:150" "arith:arith, compare, jump:100"; do
  IFS=: read -r kind what target <<<"$case"
  t=$(cpu_ms "$runs" "$kind" 0 open)
  rate=$(calc 1 "67108864 / (($t - $empty) / 1000) / 1e6")
  row "$what (M tokens/s)" "$rate" "C loop $(calc 0 "$c_rate") M/s" "$(calc 3 "$rate / $c_rate")" ">= $target" \
    "$(verdict "$rate >= $target")"
done

# The patch list: net of the loop without patches, file open.
for case in "1000:asc:2:$short" "1000:rand:2:$short" "65536:asc:1000:$runs" "65536:rand:1000:$runs"; do
  IFS=: read -r n kind limit r <<<"$case"
  base=$(cpu_ms "$r" none "$n" open)
  t=$(cpu_ms "$r" "$kind" "$n" open)
  net=$(calc 3 "($t - $base) > 0 ? $t - $base : 0")
  row "$n patches, $kind, net (ms)" "$net" "loop alone $base ms" "$(calc 3 "$net * 1000 / $n") us/p" "< $limit ms" \
    "$(verdict "$net < $limit")"
done
exit $fail
