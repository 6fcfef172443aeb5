#!/usr/bin/env bash
# tkxlate beside its limit: each option and UTF-8 form timed against
# tkxlate_limit (bench/tkxlate_limit.c), a program that reads the same input
# and writes as many bytes as the option's output has, with no conversion,
# and puts its file in place as tkxlate does; the two take turns in each
# round, on tmpfs and on the disk. One table from one run.
#   bench/tkxlate_limit.sh [BIN_DIR] [SIZE_MIB] [ROUNDS]
# BIN_DIR (default build/bin) needs tkxlate and tkxlate_limit (configure
# with -DQV_BENCH=ON); SIZE_MIB defaults to 256, ROUNDS to 7.
# Environment: TKX_BENCH_DIRS, directories to measure in (default /dev/shm
# when it is a tmpfs, and the build directory); TKX_BENCH_REF, an older
# tkxlate whose output of every row is compared with this one's first.
# Targets: every option at most 1.05 times its limit, the four UTF-8
# forms at most 1.1 times; ends with status 1 when a row misses its target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$root/build/bin}" && pwd)
size_mib=${2:-256}
rounds=${3:-7}
exe=$bin/tkxlate
limit=$bin/tkxlate_limit
for p in "$exe" "$limit"; do [ -x "$p" ] || { echo "no $p (configure with -DQV_BENCH=ON and build)" >&2; exit 2; }; done
export LC_ALL=C

. "$root/bench/tkxlate_common.sh"
scratch=()
trap 'for d in "${scratch[@]}"; do rm -rf "$d"; done' EXIT

labels=("A" "B" "C" "D" "E" "pc -> tk" "tk -> pc" "pc -> utf8" "tk -> utf8" "utf8 -> pc" "utf8 -> tk")
inputs=(in.bin in.bin in.bin in.bin in.bin in.bin in.bin text.pc text.pc text.u8 text.u8)
args=("a" "b" "c 1" "d 1" "e 1" "-q -f pc -t tk" "-q -f tk -t pc" "-q -f pc -t utf8" "-q -f tk -t utf8"
      "-q -f utf8 -t pc" "-q -f utf8 -t tk")
targets=(1.05 1.05 1.05 1.05 1.05 1.05 1.05 1.10 1.10 1.10 1.10)
# The old command line writes its messages to standard output; the option
# form takes -o.
command_of() {  # row -> the tkxlate command line, writing out.bin
  local i=$1
  if [ "$i" -lt 5 ]; then
    echo "'$exe' ${inputs[$i]} out.bin ${args[$i]} > /dev/null"
  else
    echo "'$exe' ${args[$i]} -o out.bin ${inputs[$i]}"
  fi
}

declare -A t_conv t_limit
n=${#labels[@]}
for d in "${dirs[@]}"; do
  work=$(mktemp -d "$d/tkxlimit.XXXXXX")
  scratch+=("$work")
  cd "$work"
  make_inputs
  declare -A out_size=() times=() limits=()
  for ((i = 0; i < n; i++)); do
    rm -f out.bin
    sh -c "$(command_of "$i")"
    out_size[$i]=$(stat -c %s out.bin)
    if [ -n "${TKX_BENCH_REF:-}" ] && [ "$d" = "${dirs[0]}" ]; then
      mv out.bin new.bin
      sh -c "$(command_of "$i" | sed "s|'$exe'|'$TKX_BENCH_REF'|")"
      cmp -s out.bin new.bin || { echo "${labels[$i]}: OUTPUT DIFFERS from $TKX_BENCH_REF" >&2; exit 1; }
      rm -f new.bin
    fi
  done
  for ((r = 0; r < rounds; r++)); do
    for ((k = 0; k < n; k++)); do
      i=$(((k + r) % n))
      lim="'$limit' ${inputs[$i]} out.bin ${out_size[$i]}"
      if ((r % 2)); then
        times[$i]+="$(seconds "$(command_of "$i")") "
        limits[$i]+="$(seconds "$lim") "
      else
        limits[$i]+="$(seconds "$lim") "
        times[$i]+="$(seconds "$(command_of "$i")") "
      fi
    done
  done
  for ((i = 0; i < n; i++)); do
    t_conv[$d,$i]=$(echo "${times[$i]}" | median)
    t_limit[$d,$i]=$(echo "${limits[$i]}" | median)
  done
  rm -f in.bin text.pc text.u8 out.bin
  cd /
done

echo "tkxlate beside a read-and-write program of the same sizes: $size_mib MiB, $rounds rounds, medians (s)"
printf '%-12s %6s' "" ""
for d in "${dirs[@]}"; do printf ' | %-26.26s' "$(stat -f -c %T "$d") $d"; done
echo
printf '%-12s %6s' "row" "target"
for _ in "${dirs[@]}"; do printf ' | %8s %8s %8s' "tkxlate" "limit" "x limit"; done
echo
missed=0
for ((i = 0; i < n; i++)); do
  printf '%-12s %6s' "${labels[$i]}" "${targets[$i]}"
  for d in "${dirs[@]}"; do
    ratio=$(awk -v a="${t_conv[$d,$i]}" -v b="${t_limit[$d,$i]}" 'BEGIN { printf "%.3f", a / b }')
    printf ' | %8.3f %8.3f %8s' "${t_conv[$d,$i]}" "${t_limit[$d,$i]}" "$ratio"
    awk -v r="$ratio" -v t="${targets[$i]}" 'BEGIN { exit !(r > t) }' && missed=1
  done
  echo
done
exit "$missed"
