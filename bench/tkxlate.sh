#!/usr/bin/env bash
# Throughput of tkxlate's five options beside cat, dd, tr and iconv, and of
# its UTF-8 forms beside iconv, on one or more file systems, and its peak
# memory; the figures of each table from one run.
#   bench/tkxlate.sh [BIN_DIR] [SIZE_MIB] [ROUNDS]
# BIN_DIR defaults to build/bin, SIZE_MIB to 256, ROUNDS to 5.
# Environment:
#   TKX_BENCH_DIRS  directories to measure in, one column each (default:
#                   /dev/shm when it is a tmpfs, and the build directory)
#   TKX_BENCH_BUSY  1: a writer streams to the same file system during the
#                   rounds (a busy disk)
#   TKX_BENCH_REF   an older tkxlate: every option's output on 64 MiB of
#                   random bytes is compared with its output first
# Figures are input bytes per second (1 MB = 10^6 bytes), the median of the
# rounds; the commands take turns within each round. "x tr" divides by tr's
# figure from the same directory and round set.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/bin}
size_mib=${2:-256}
rounds=${3:-5}
bin=$(cd "$bin" && pwd)
exe=$bin/tkxlate
[ -x "$exe" ] || { echo "no tkxlate in $bin (build it first)" >&2; exit 2; }
export LC_ALL=C

. "$root/bench/tkxlate_common.sh"

scratch=()
busy_pids=()
cleanup() {
  for p in "${busy_pids[@]}"; do kill "$p" 2> /dev/null || true; done
  wait 2> /dev/null || true
  for d in "${scratch[@]}"; do rm -rf "$d"; done
}
trap cleanup EXIT

# The same full mapping for tr, as octal escapes. A byte whose entry is 0
# (byte 0, and 219 = DBh, since 7 * 219 + 3 = 6 * 256) maps to itself, as in
# option E where 0 means no translation.
set1='\000-\377'
set2=''
for i in $(seq 0 255); do
  v=$(((7 * i + 3) % 256))
  [ "$i" = 0 ] || [ "$v" = 0 ] && v=$i
  set2+=$(printf '\\%03o' "$v")
done

labels=("cat" "dd bs=1M conv=fsync" "tr (same mapping)" "iconv CP437 -> UTF-8"
        "tkxlate A" "tkxlate B" "tkxlate C" "tkxlate D" "tkxlate E"
        "iconv CP437 -> UTF-8" "tkxlate pc -> utf8" "tkxlate tk -> utf8"
        "iconv UTF-8 -> CP437" "tkxlate utf8 -> pc" "tkxlate utf8 -> tk")
commands=("cat in.bin > out.bin"
          "dd if=in.bin of=out.bin bs=1M conv=fsync status=none"
          "tr '$set1' '$set2' < in.bin > out.bin"
          "iconv -f CP437 -t UTF-8 in.bin > out.bin"
          "'$exe' in.bin out.bin a > /dev/null"
          "'$exe' in.bin out.bin b > /dev/null"
          "'$exe' in.bin out.bin c 1 > /dev/null"
          "'$exe' in.bin out.bin d 1 > /dev/null"
          "'$exe' in.bin out.bin e 1 > /dev/null"
          "iconv -f CP437 -t UTF-8 text.pc > out.bin"
          "'$exe' -q -f pc -t utf8 -o out.bin text.pc"
          "'$exe' -q -f tk -t utf8 -o out.bin text.pc"
          "iconv -f UTF-8 -t CP437 text.u8 > out.bin"
          "'$exe' -q -f utf8 -t pc -o out.bin text.u8"
          "'$exe' -q -f utf8 -t tk -o out.bin text.u8")
tr_row=2
first_utf8=9   # the rows of the second table: each beside the iconv row above it
last_utf8=14

# Every option on 64 MiB of random bytes against the reference program.
compare_with_reference() {
  local ref=$1 opt
  head -c $((64 << 20)) /dev/urandom > rnd.bin
  for opt in a b "c 1" "d 1" "e 1"; do
    rm -f new.out old.out
    "$exe" rnd.bin new.out $opt > /dev/null
    "$ref" rnd.bin old.out $opt > /dev/null
    if cmp -s new.out old.out; then
      echo "option ${opt%% *}: output identical to $ref on 64 MiB of random bytes"
    else
      echo "option ${opt%% *}: OUTPUT DIFFERS from $ref" >&2
      exit 1
    fi
  done
  rm -f rnd.bin new.out old.out
}

declare -A result
peak_kib=0
for d in "${dirs[@]}"; do
  work=$(mktemp -d "$d/tkxbench.XXXXXX")
  scratch+=("$work")
  cd "$work"
  make_inputs
  if [ -n "${TKX_BENCH_REF:-}" ] && [ "$d" = "${dirs[0]}" ]; then compare_with_reference "$TKX_BENCH_REF"; fi
  if [ "${TKX_BENCH_BUSY:-0}" = 1 ]; then
    (while :; do dd if=/dev/zero of=busy.bin bs=1M count=1024 conv=fsync status=none; done) &
    busy_pids+=($!)
  fi
  declare -A secs=()
  n=${#commands[@]}
  for ((r = 0; r < rounds; r++)); do
    for ((k = 0; k < n; k++)); do
      i=$(((k + r) % n))   # a different command leads each round
      secs[$i]+="$(seconds "${commands[$i]}") "
    done
  done
  for p in "${busy_pids[@]}"; do kill "$p" 2> /dev/null || true; done
  wait 2> /dev/null || true
  busy_pids=()
  for ((i = 0; i < n; i++)); do
    result[$d,$i]=$(echo "${secs[$i]}" | median)
  done
  # The check that E and tr agree (E closes its last record with 1Ah bytes).
  rm -f out.bin
  sh -c "${commands[8]}"
  cp out.bin e.out
  sh -c "${commands[$tr_row]}"
  cmp -s -n $((size_mib * 1048576 - 128)) e.out out.bin || echo "note: option E and tr differ in $d" >&2
  rm -f e.out
  # Peak memory of every option and form.
  if [ -x /usr/bin/time ]; then
    for i in 4 5 6 7 8 10 11 13 14; do
      rm -f out.bin
      /usr/bin/time -f %M -o time.log sh -c "exec ${commands[$i]}"
      kib=$(tail -n 1 time.log)
      [ "$kib" -gt "$peak_kib" ] && peak_kib=$kib
    done
  fi
  rm -f in.bin out.bin busy.bin text.pc text.u8
  cd /
done

echo "tkxlate: $size_mib MiB of mixed bytes (half random, half base64 text), $rounds rounds, medians"
[ "${TKX_BENCH_BUSY:-0}" = 1 ] && echo "busy: a writer streams 1 GiB files with fsync to the same file system"
printf '%-24s' ""
for d in "${dirs[@]}"; do printf ' | %-20.20s' "$(stat -f -c %T "$d") $d"; done
echo
printf '%-24s' "command"
for _ in "${dirs[@]}"; do printf ' | %8s %5s %5s' "MB/s" "x tr" "x cat"; done
echo
for ((i = 0; i < first_utf8; i++)); do
  printf '%-24s' "${labels[$i]}"
  for d in "${dirs[@]}"; do
    awk -v mib="$size_mib" -v t="${result[$d,$i]}" -v tr="${result[$d,$tr_row]}" -v cat="${result[$d,0]}" \
      'BEGIN { printf " | %8.0f %5.2f %5.2f", mib * 1.048576 / t, tr / t, cat / t }'
  done
  echo
done
echo
echo "UTF-8 forms: $size_mib pieces of a PC text of about 1 MiB (CR LF lines, no control bytes, no 1Ah), and its UTF-8 form; MB of the PC text per second"
echo "targets: pc -> utf8 and tk -> utf8 at least 2x iconv CP437 -> UTF-8, utf8 -> pc at least 1.5x iconv UTF-8 -> CP437"
printf '%-24s' "command"
for _ in "${dirs[@]}"; do printf ' | %8s %7s     ' "MB/s" "x iconv"; done
echo
for ((i = first_utf8; i <= last_utf8; i++)); do
  printf '%-24s' "${labels[$i]}"
  base=$((i < first_utf8 + 3 ? first_utf8 : first_utf8 + 3))
  for d in "${dirs[@]}"; do
    awk -v bytes="$text_bytes" -v t="${result[$d,$i]}" -v base="${result[$d,$base]}" \
      'BEGIN { printf " | %8.0f %7.2f     ", bytes / 1e6 / t, base / t }'
  done
  echo
done
[ "$peak_kib" -gt 0 ] && echo "tkxlate peak memory (largest of A-E and the UTF-8 forms): $peak_kib KiB"
exit 0
