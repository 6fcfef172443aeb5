#!/usr/bin/env bash
# The installer's figures in one table, each beside a baseline from the same
# run: a whole run beside /bin/true, the interpreter's token rates beside a
# plain C switch interpreter of the same tokens with the same checks, the
# patch list beside the same loop without patches; then the peak resident
# memory of the demonstration product's installation and of 65536 patches.
#   bench/qvinstall.sh [BIN_DIR] [RUNS]
# BIN_DIR defaults to build/bin and must hold qvinstall, qvinstall_bench and
# qvinstall_switch (configure with -DQV_BENCH=ON); RUNS (default 5) is the
# number of timed runs of the longer cases, 40 times as many for the short
# ones.
# QVINSTALL=PATH measures another qvinstall (an older build, say).
#
# Times are processor time (user and system, medians), which waits for a
# processor on a shared machine do not inflate. A loop case runs 2^26 tokens
# (the run then ends as an endless loop); its rate is 2^26 over its time
# less that of a run with no loop, and the switch interpreter's likewise.
# Exit status 1 when a figure misses its target. bench/qvinstall_patches.sh gives the patch list in every order,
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

# The interpreter, beside a plain C switch interpreter of the same tokens
# with the same checks (bench/qvinstall_switch.c), their runs taking turns.
# Each rate is net of a run of the exit token alone.
switch=$bin/qvinstall_switch
[ -x "$switch" ] || { echo "no qvinstall_switch in $bin (configure with -DQV_BENCH=ON)" >&2; exit 2; }
# both_ms RUNS FILE: the median processor times of qvinstall and of the
# switch interpreter on FILE.INS in the scratch folder, one line each.
both_ms() {
  "$tool" time "$1" "$work" x "$exe" "$2" -- "$switch" "$2.INS" | awk '{ print $6 }'
}
"$tool" ins exit 0 open "$work/EXIT.INS"
{ read -r q_exit; read -r c_exit; } < <(both_ms "$short" EXIT)
for case in "selfjump:self-jump" "call:call, return, jump" "arith:arith, compare, jump"; do
  IFS=: read -r kind what <<<"$case"
  "$tool" ins "$kind" 0 open "$work/LOOP.INS"
  { read -r q; read -r c; } < <(both_ms "$runs" LOOP)
  q_rate=$(calc 1 "67108864 / (($q - $q_exit) / 1000) / 1e6")
  c_rate=$(calc 1 "67108864 / (($c - $c_exit) / 1000) / 1e6")
  ratio=$(calc 3 "$q_rate / $c_rate")
  row "$what (M tokens/s)" "$q_rate" "switch $c_rate M/s" "${ratio}x" ">= 1.0x" "$(verdict "$ratio >= 1.0")"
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
# Peak resident memory, the largest of the runs: the demonstration product
# installed with keys from a pipe, and 65536 patches filed with the product
# file open (each written as it is filed) and closed (all of them pending
# until token 6 writes them).
data=$bin/../share/qvkit
mkdir "$work/demo"
cp "$data/QVDEMO.EXE" "$data/QVDEMO.INS" "$work/demo/"
demo=$("$tool" time "$runs" "$work/demo" "$(printf 'xabybcycJoe\nd66\r\r')" "$exe" qvdemo)
rss_row() {
  row "RSS, $1 (KiB)" "$2" "" "" "< 16384" "$(verdict "$2 < 16384")"
}
[ "$(awk '{ print $8 }' <<<"$demo")" = 0 ] || { echo "the demo's run failed: $demo" >&2; fail=1; }
rss_row "the demo" "$(awk '{ print $10 }' <<<"$demo")"
for when in open closed; do
  "$tool" ins rand 65536 "$when" "$work/BENCH.INS"
  head -c 65536 /dev/zero >"$work/PROD.COM"
  rss_row "65536 patches $when" "$("$tool" time "$runs" "$work" x "$exe" bench | awk '{ print $10 }')"
done
exit $fail
