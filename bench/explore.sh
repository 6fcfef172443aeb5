#!/usr/bin/env bash
# The explorer's figures: qvinstall --explore on the demonstration product,
# its whole tree of answers (runs of the program, states, roads a second,
# the time: the target is under 1 s), on an INS file of 64 KB with the
# default bounds (its peak memory: the target is under 64 MiB), and on one
# with an endless loop behind every state of its menu (under 1 s).
#   bench/explore.sh [BIN_DIR] [RUNS]    defaults: build/bin 5
# Times are wall time, medians of RUNS runs. Ends with status 1 when a
# figure misses its target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$root/build/bin}" && pwd)
runs=${2:-5}
exe=${QVINSTALL:-$bin/qvinstall}
for tool in "$exe" "$bin/make_demo" "$bin/insasm"; do
  [ -x "$tool" ] || { echo "no $tool (build it first)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "needs GNU time (/usr/bin/time)" >&2; exit 2; }
work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/qvexplore.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail=0

# field NAME: the number the JSON report r.json gives for NAME.
field() { sed -n "s/^  \"$1\": \\([0-9.]*\\),\$/\\1/p" "$2/r.json"; }

# explore DIR PRODUCT: one exploration; leaves r.json and time.txt in DIR.
explore() {
  (cd "$1" && /usr/bin/time -f '%M %e' -o time.txt "$exe" --explore --report r.json "$2" >out.txt) || true
}

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# per_second RUNS SECONDS: roads a second (0 for no time).
per_second() { awk -v r="$1" -v s="$2" 'BEGIN { print (s > 0 ? r / s : 0) }'; }

mkdir "$work/demo"
"$bin/make_demo" "$work/demo" >/dev/null
for _ in $(seq "$runs"); do
  explore "$work/demo" qvdemo
  field seconds "$work/demo" >>"$work/demo_seconds"
done
seconds=$(median <"$work/demo_seconds")
rs=$(field runs "$work/demo")
states=$(field states "$work/demo")
complete=$(grep -c '"complete": true' "$work/demo/r.json" || true)
verdict=ok
[ "$complete" = 1 ] || verdict="not complete"
awk -v s="$seconds" 'BEGIN { exit !(s < 1) }' || verdict="over the target of 1 s"
[ "$verdict" = ok ] || fail=1
printf 'demo, whole tree:   %8d runs %8d states %8.3f s %10.0f roads/s   %s\n' \
  "$rs" "$states" "$seconds" "$(per_second "$rs" "$seconds")" "$verdict"

mkdir "$work/big"
"$root/bench/big_ins.sh" 72 >"$work/big/big.txt"
"$bin/insasm" "$work/big/big.txt" -o "$work/big/BENCH.INS"
head -c 640 /dev/zero >"$work/big/BENCH.EXE"
size=$(stat -c %s "$work/big/BENCH.INS")
explore "$work/big" bench
read -r kib wall <"$work/big/time.txt"
stopped=$(sed -n 's/^  "stopped_by": "\(.*\)",$/\1/p' "$work/big/r.json")
verdict=ok
[ "$kib" -le $((64 * 1024)) ] || verdict="over the target of 64 MiB"
[ "$verdict" = ok ] || fail=1
printf '%d-byte INS file: %8d runs %8d states %8.3f s %10.0f roads/s   stopped by %s; peak RSS %d KiB, %s\n' \
  "$size" "$(field runs "$work/big")" "$(field states "$work/big")" "$wall" \
  "$(per_second "$(field runs "$work/big")" "$(field seconds "$work/big")")" \
  "${stopped:-nothing}" "$kib" "$verdict"

# A menu of eight switches (256 states) and an item that loops without end:
# a road from every state into the loop, each ended as soon as the loop has
# come round, not after the interpreter's allowance of tokens between two
# key reads (2^26, some 0.3 s a road). Target: the whole tree under 1 s.
mkdir "$work/loops"
letters=ABCDEFGH
{
  echo '        header "Loops"'
  echo '        menu "SWITCHES"'
  for i in 1 2 3 4 5 6 7 8; do
    printf '        item "%s  Switch %d"\n' "${letters:i-1:1}" "$i"
    printf "          arith %d, 2, '-', 1, %d\n" "$i" "$i"
    echo '          again'
  done
  printf '        item "Z  Wait"\n          call wait\n          again\n        menuend\n        exit\nwait:\n        jump wait\n'
} >"$work/loops/loops.txt"
"$bin/insasm" "$work/loops/loops.txt" -o "$work/loops/LOOPS.INS"
for _ in $(seq "$runs"); do
  explore "$work/loops" loops
  field seconds "$work/loops" >>"$work/loops_seconds"
done
seconds=$(median <"$work/loops_seconds")
verdict=ok
grep -q '"complete": true' "$work/loops/r.json" || verdict="not complete"
grep -q '"error": 16' "$work/loops/r.json" || verdict="no endless loop found"
awk -v s="$seconds" 'BEGIN { exit !(s < 1) }' || verdict="over the target of 1 s"
[ "$verdict" = ok ] || fail=1
printf 'a loop behind each:  %8d runs %8d states %8.3f s %10.0f roads/s   %s\n' \
  "$(field runs "$work/loops")" "$(field states "$work/loops")" "$seconds" \
  "$(per_second "$(field runs "$work/loops")" "$seconds")" "$verdict"

# An item whose loop counts on in two variables, so that it never comes back
# to a state before the interpreter's allowance of tokens between two key
# reads is spent (2^26, error 16): the exploration runs that road in full,
# each token watched. Beside it, the same road run as a user runs it.
mkdir "$work/count"
printf '%s\n' '        header "Count"' '        menu "COUNT"' '        item "A  Count on"' '          call count' \
  '          again' '        menuend' '        exit' 'count:' "        arith 1, 1, '+', 1, 1" \
  '        jumpif 1, 1, 0, rel.ne, count' "        arith 2, 1, '+', 2, 1" '        jump count' >"$work/count/count.txt"
"$bin/insasm" "$work/count/count.txt" -o "$work/count/COUNT.INS"
for _ in $(seq "$runs"); do
  explore "$work/count" count
  field seconds "$work/count" >>"$work/count_seconds"
  (cd "$work/count" && /usr/bin/time -f '%e' -o run.txt "$exe" count <<<' A' >/dev/null) || true
  tail -n 1 "$work/count/run.txt" >>"$work/count_run"
done
seconds=$(median <"$work/count_seconds")
run=$(median <"$work/count_run")
verdict=ok
grep -q '"error": 16' "$work/count/r.json" || { verdict="no endless loop found"; fail=1; }
printf 'a loop counting on:  %8d runs %8d states %8.3f s   the road run alone %.3f s   %s\n' \
  "$(field runs "$work/count")" "$(field states "$work/count")" "$seconds" "$run" "$verdict"
exit $fail
