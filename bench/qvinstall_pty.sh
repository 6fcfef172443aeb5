#!/usr/bin/env bash
# Output throughput of qvinstall on a pseudo-terminal, with the PC characters
# shown as UTF-8 shapes (LC_ALL=C.UTF-8) and without (LC_ALL=C).
#   bench/qvinstall_pty.sh [BIN_DIR] [RUNS]
# BIN_DIR defaults to build/bin and must hold qvinstall and
# qvinstall_pty_probe (configure with -DQV_BENCH=ON); RUNS to 5.
#
# The INS program writes one 80-byte line again and again until the
# endless-loop bound ends it, after 2^26 bytes (64 MiB) of output; the probe
# reads the terminal as fast as it can. The figure is the processor time
# qvinstall takes for that (user and system: the terminal's own output
# processing is in it), as 64 MiB per second of it; steadier than the
# wall-clock time on a busy machine. Two lines: plain ASCII, and a framed
# line whose box characters and accented letters (a quarter of its bytes)
# are bytes 80h-FFh. Target: the shapes cost at most a few per cent on the
# ASCII line; on the framed line each such byte becomes three on the
# terminal, and the figure shows what that costs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/bin}
runs=${2:-5}
bin=$(cd "$bin" && pwd)
exe=$bin/qvinstall
probe=$bin/qvinstall_pty_probe
[ -x "$exe" ] || { echo "no qvinstall in $bin (build it first)" >&2; exit 2; }
[ -x "$probe" ] || { echo "no qvinstall_pty_probe in $bin (configure with -DQV_BENCH=ON)" >&2; exit 2; }
locale -a 2>/dev/null | grep -qix 'c.utf-\?8' || { echo "no C.UTF-8 locale" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# T.INS: a header (one line, 1Ah, version 9), then at 0005h: print LINE;
# jump 0005h.
ins() {  # line
  { printf 'B\0\x1a\x09\x00\x18'; printf '%b' "$1"; printf '\0\x0e\x05\x00'; } > T.INS
}
ascii='  Printer: Laser, 66 lines per page, 10 characters per inch, port LPT1   '
framed='\xba Imprimante : \x82l\x82gante, caract\x8are \x85 \x85 \x9c \xf8 \xba \xc9\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbb   '

fail=0
for kind in ascii framed; do
  ins "${!kind}"
  plain=$("$probe" "$exe" C "$runs")
  shapes=$("$probe" "$exe" C.UTF-8 "$runs")
  ms_plain=$(awk '{ print $2 }' <<<"$plain")
  ms_shapes=$(awk '{ print $2 }' <<<"$shapes")
  [ "$ms_plain" != 0.0 ] && [ "$ms_shapes" != 0.0 ] || { echo "no processor time measured" >&2; exit 1; }
  awk -v k="$kind" -v a="$ms_plain" -v b="$ms_shapes" -v pa="$plain" -v pb="$shapes" 'BEGIN {
    printf "%-7s bytes as they stand: %7.0f MiB/s  (%s)\n", k, 64 / (a / 1000), pa
    printf "%-7s PC shapes as UTF-8:  %7.0f MiB/s  (%s)  %+.1f%%\n", k, 64 / (b / 1000), pb, (b / a - 1) * 100
  }'
  if [ "$kind" = ascii ] && ! awk -v a="$ms_plain" -v b="$ms_shapes" 'BEGIN { exit !(b <= a * 1.05) }'; then
    echo "  the shapes cost more than 5% on plain ASCII: TOO SLOW"
    fail=1
  fi
done
exit $fail
