#!/usr/bin/env bash
# The patch list and its writer: token 23 run over and over by an INS
# program, with labels in four orders, the product file open while the
# patches are filed or opened after them (then token 6 writes them all).
#   bench/qvinstall_patches.sh [BIN_DIR] [RUNS]
# BIN_DIR defaults to build/bin and must hold qvinstall and qvinstall_bench
# (configure with -DQV_BENCH=ON); RUNS (default 5) is the number of timed
# runs of each case, 40 times as many for the 1000-patch cases. QVINSTALL=PATH
# times another qvinstall with the same INS files (an older build, say).
#
# Each figure is the median processor time (user and system) of whole runs
# less that of the same loop without its patch token ("none"): the cost of
# the patches alone, their writes into the file included. Processor time,
# not wall time: on a shared machine the waits for a processor would drown
# a difference of a few milliseconds. Targets: 65536 patches under 1 s in
# every order; 1000 patches under 2 ms. The runs work in /dev/shm where
# there is one, so that the product file's flush to disk at its close, which
# both runs of a pair do, does not drown the difference; BENCH_DIR=DIR runs
# them in DIR instead.
#   asc     labels 1, 2, 3 ...      desc    0, FFFFh, FFFEh ...
#   rand    a congruential sequence over all labels
#   spread  steps of 9E37h: all labels, each far from the one before
set -euo pipefail
. "$(dirname "$0")/qvinstall_common.sh"

echo "qvinstall: $exe"
printf '%-8s %-7s %7s %12s %12s %10s\n' order file patches "net ms" "us/patch" target
for n in 1000 65536; do
  r=$runs
  [ "$n" -le 1000 ] && r=$((runs * 40))
  for when in open closed; do
    base=$(cpu_ms "$r" none "$n" "$when")
    for kind in asc desc rand spread; do
      t=$(cpu_ms "$r" "$kind" "$n" "$when")
      net=$(awk -v t="$t" -v b="$base" 'BEGIN { d = t - b; printf "%.3f", d < 0 ? 0 : d }')
      limit=$([ "$n" -le 1000 ] && echo 2 || echo 1000)
      verdict=$(awk -v d="$net" -v l="$limit" 'BEGIN { print d < l ? "ok" : "TOO SLOW" }')
      [ "$verdict" = ok ] || fail=1
      printf '%-8s %-7s %7d %12s %12.3f %6s ms %s\n' "$kind" "$when" "$n" "$net" \
        "$(awk -v d="$net" -v n="$n" 'BEGIN { print d * 1000 / n }')" "<$limit" "$verdict"
    done
  done
done
exit $fail
