#!/usr/bin/env bash
# Start-up of qvinstall: the time from process start to the key pause's
# prompt, and the heap in use at that point.
#   bench/qvinstall_startup.sh [BIN_DIR] [RUNS]
# BIN_DIR defaults to build/bin and must hold qvinstall and
# qvinstall_startup_probe (configure with -DQV_BENCH=ON); RUNS to 500.
#
# Time: qvinstall_startup_probe spawns qvinstall RUNS times with its keys on a
# pipe and measures from the spawn to the prompt's arrival; the spawn itself
# is inside the figure, so it is an upper bound. Target: median under 5 ms.
#
# Heap: valgrind's massif on a run whose input is an empty pipe, so the run
# ends at the key pause's key read; its peak is the heap in use at the prompt
# (plus the little that the end itself takes). Memcheck's total of all bytes
# ever allocated in that run is given too, a bound that needs no sampling.
# Target: under 1 MiB. The program itself carries no measuring code.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/bin}
runs=${2:-500}
bin=$(cd "$bin" && pwd)
exe=$bin/qvinstall
probe=$bin/qvinstall_startup_probe
[ -x "$exe" ] || { echo "no qvinstall in $bin (build it first)" >&2; exit 2; }
[ -x "$probe" ] || { echo "no qvinstall_startup_probe in $bin (configure with -DQV_BENCH=ON)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"  # an empty current directory: nothing there for the installer
fail=0

echo "qvinstall: $exe"
line=$("$probe" "$exe" "$runs")
echo "start to prompt: $line"
median=$(awk '{ for (i = 1; i < NF; i++) if ($i == "median") print $(i + 1) }' <<<"$line")
if awk -v m="$median" 'BEGIN { exit !(m < 5) }'; then
  echo "  median $median ms < 5 ms: ok"
else
  echo "  median $median ms >= 5 ms: TOO SLOW"
  fail=1
fi

if command -v valgrind >/dev/null; then
  : | valgrind --tool=massif --massif-out-file="$work/massif.out" --time-unit=B --detailed-freq=1000000 \
      --max-snapshots=1000 "$exe" >/dev/null 2>"$work/massif.log" || true
  peak=$(awk -F= '/^mem_heap_B=/ { h = $2 } /^mem_heap_extra_B=/ { if (h + $2 > p) p = h + $2 } END { print p + 0 }' \
      "$work/massif.out")
  : | valgrind --tool=memcheck "$exe" >/dev/null 2>"$work/memcheck.log" || true
  total=$(sed -n 's/.*total heap usage: .* frees, \([0-9,]*\) bytes allocated.*/\1/p' "$work/memcheck.log" | tr -d ,)
  echo "heap at the prompt: peak in use $peak bytes (massif, with allocator overhead); all bytes ever allocated ${total:-?}"
  if [ "$peak" -lt 1048576 ]; then
    echo "  peak $peak B < 1 MiB: ok"
  else
    echo "  peak $peak B >= 1 MiB: TOO MUCH"
    fail=1
  fi
else
  echo "heap: valgrind not installed, not measured"
fi
exit $fail
