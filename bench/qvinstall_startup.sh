#!/usr/bin/env bash
# Start-up of qvinstall: the time from process start to the key pause's
# prompt, and the heap in use at that point.
#   bench/qvinstall_startup.sh [BIN_DIR] [RUNS]
# BIN_DIR defaults to build/bin and must hold qvinstall and
# qvinstall_startup_probe (configure with -DQV_BENCH=ON); RUNS to 500.
# QVINSTALL=PATH measures another qvinstall (an older build, say) with the
# same probes.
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
#
# Nesting: 199 INS files of 200 bytes nested below the first (the deepest
# the nesting bound allows), each running the next; the processor time per
# level and the peak resident memory, beside a run of the first file alone
# (qvinstall_bench). Targets: under 20 us and 8 KiB per level.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/bin}
runs=${2:-500}
bin=$(cd "$bin" && pwd)
exe=${QVINSTALL:-$bin/qvinstall}
probe=$bin/qvinstall_startup_probe
tool=$bin/qvinstall_bench
[ -x "$exe" ] || { echo "no qvinstall at $exe (build it first)" >&2; exit 2; }
for t in "$probe" "$tool"; do
  [ -x "$t" ] || { echo "no $(basename "$t") in $bin (configure with -DQV_BENCH=ON)" >&2; exit 2; }
done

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

# field NAME LINE: the value after NAME in a line of qvinstall_bench time.
field() { awk -v k="$1" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }' <<<"$2"; }
levels=199
mkdir "$work/nest"
"$tool" nest "$levels" "$work/nest"
cp "$work/nest/L$levels.INS" "$work/nest/ALONE.INS"
alone=$("$tool" time 100 "$work/nest" x "$exe" alone)
deep=$("$tool" time 100 "$work/nest" x "$exe" l0)
[ "$(field status "$deep")" = 0 ] || { echo "nested run failed: $deep" >&2; exit 1; }
us=$(awk -v a="$(field cpu "$alone")" -v d="$(field cpu "$deep")" -v n="$levels" 'BEGIN { printf "%.1f", (d - a) * 1000 / n }')
kib=$(awk -v a="$(field rss "$alone")" -v d="$(field rss "$deep")" -v n="$levels" 'BEGIN { printf "%.1f", (d - a) / n }')
echo "$levels nested levels: cpu $(field cpu "$deep") ms, peak RSS $(field rss "$deep") KiB;" \
  "alone: cpu $(field cpu "$alone") ms, peak RSS $(field rss "$alone") KiB"
for f in "us:$us:20:us" "kib:$kib:8:KiB"; do
  IFS=: read -r _ value limit unit <<<"$f"
  if awk -v v="$value" -v l="$limit" 'BEGIN { exit !(v < l) }'; then
    echo "  $value $unit per level < $limit $unit: ok"
  else
    echo "  $value $unit per level >= $limit $unit: TOO MUCH"
    fail=1
  fi
done
exit $fail
