#!/usr/bin/env bash
# Throughput and peak memory of tkxlate, beside cat and tr.
#   bench/tkxlate.sh [BIN_DIR] [SIZE_MIB]
# BIN_DIR defaults to build/bin; SIZE_MIB to 256. The input, TKXLATE.TBL and
# every output are written in one scratch directory (one file system), under
# $TKX_BENCH_DIR when set, else under the build directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/bin}
size_mib=${2:-256}
bin=$(cd "$bin" && pwd)
exe=$bin/tkxlate
[ -x "$exe" ] || { echo "no tkxlate in $bin (build it first)" >&2; exit 2; }

base=${TKX_BENCH_DIR:-$(dirname "$bin")}
work=$(mktemp -d "$base/tkxbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
export LC_ALL=C

# Mixed bytes: half random binary, half printable text, in 1 MiB pieces.
head -c 524288 /dev/urandom > piece
head -c 393216 /dev/urandom | base64 -w 0 >> piece   # exactly 512 KiB of text
for _ in $(seq "$size_mib"); do cat piece; done > in.bin
rm piece

# One table of 255 entries: byte i -> (7i + 3) mod 256, for i = 1..255.
{
  printf '### bench table\r\n***Bench permutation\r\n'
  for i in $(seq 1 255); do printf '%x=%x\r\n' "$i" $(( (7 * i + 3) % 256 )); done
  printf '&&&\r\n###\r\n'
} > TKXLATE.TBL

# The same full mapping for tr, as octal escapes (byte 0 maps to itself, as
# in option E where no entry means no translation).
set1='\000-\377'
set2='\000'
for i in $(seq 1 255); do set2+=$(printf '\\%03o' $(( (7 * i + 3) % 256 ))); done

now() { date +%s.%N; }
rate() { awk -v mib="$size_mib" -v t="$1" 'BEGIN { printf "%8.0f MB/s  (%.2f s)", mib * 1.048576 / t, t }'; }

time_it() {  # label, command...
  local label=$1; shift
  rm -f out.bin out.\$\$\$
  sync
  local t0 t1
  t0=$(now)
  "$@"
  t1=$(now)
  printf '%-28s %s\n' "$label" "$(rate "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")"
}

echo "input: $size_mib MiB of mixed bytes in $work"
time_it "cat in > out"            sh -c 'cat in.bin > out.bin'
time_it "tr 256-byte mapping"     sh -c "tr '$set1' '$set2' < in.bin > out.bin"
for opt in a b c d e; do
  table=""
  case $opt in c|d|e) table=1 ;; esac
  time_it "tkxlate option ${opt^^}" sh -c "'$exe' in.bin out.bin $opt $table > /dev/null"
done

# Peak memory of the largest run (option A writes up to three bytes a byte).
rm -f out.bin
if [ -x /usr/bin/time ]; then
  /usr/bin/time -v "$exe" in.bin out.bin a 2> time.log > /dev/null
  kib=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' time.log)
else
  "$exe" in.bin out.bin a > /dev/null &
  pid=$!
  kib=0
  while kill -0 "$pid" 2> /dev/null; do
    k=$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status" 2> /dev/null || echo 0)
    [ "${k:-0}" -gt "$kib" ] && kib=$k
    sleep 0.05
  done
  wait "$pid"
fi
printf '%-28s %s KiB (%s MiB)\n' "tkxlate peak memory" "$kib" $(( (kib + 1023) / 1024 ))
