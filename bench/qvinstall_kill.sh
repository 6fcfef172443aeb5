#!/usr/bin/env bash
# Kills qvinstall with SIGKILL at random moments of a run that patches a
# product file, copies a file over another and keeps backups of both
# (--backup), RUNS times over, and counts what the kills leave: backups
# that are not whole (must be 0), files that are neither as they were nor
# as the run makes them (must be 0), and the new files of killed runs
# (.NAME.qvnew*) left at any time and after one run to the end, which
# clears them (must be 0 then).
#   bench/qvinstall_kill.sh [BIN_DIR] [RUNS] [SIZE_MIB]   defaults: build/bin 100 8
# BENCH_DIR names the directory to work in. Ends with status 1 when a count
# misses.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$root/build/bin}" && pwd)
runs=${2:-100}
size=${3:-8}
exe=${QVINSTALL:-$bin/qvinstall}
[ -x "$exe" ] || { echo "no qvinstall at $exe (build it first)" >&2; exit 2; }
work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/qvkill.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

cat >kill.ins.txt <<'EOF'
        header "Patches PROD.COM, copies SRC.DAT over DST.DAT"
        settext 1, "PROD.COM"
        settext 2, "DST.DAT"
        settext 3, "SRC.DAT"
        open 1
        patch 0, 0010h, 4, 1, "QVQV"
        close
        copy 2, 3
        exit
EOF
"$bin/insasm" kill.ins.txt -o KILL.INS
head -c $((size << 20)) /dev/urandom >prod.keep
head -c $((size << 20)) /dev/urandom >dst.keep
head -c $((size << 20)) /dev/urandom >SRC.DAT
fresh() { cp prod.keep PROD.COM && cp dst.keep DST.DAT; }

# The files a whole run leaves, and how long it takes.
fresh
start=$(date +%s%N)
printf x | "$exe" kill --backup >/dev/null
took_us=$((($(date +%s%N) - start) / 1000))
cp PROD.COM prod.done
rm -f ./*.orig*

short=0 wrong=0 most=0 killed=0
for ((i = 0; i < runs; i++)); do
  fresh
  printf x | "$exe" kill --backup >/dev/null 2>&1 &
  pid=$!
  # Anywhere from the start to a little past the end of a whole run.
  sleep "$(awk -v us="$took_us" -v r="$RANDOM" 'BEGIN { printf "%.6f", us * 1.5 * r / 32768 / 1e6 }')"
  kill -KILL "$pid" 2>/dev/null || true
  st=0
  wait "$pid" 2>/dev/null || st=$?
  [ "$st" -ne 137 ] || killed=$((killed + 1))
  for b in PROD.COM.orig* DST.DAT.orig*; do
    [ -e "$b" ] || continue
    case $b in PROD*) keep=prod.keep ;; *) keep=dst.keep ;; esac
    cmp -s "$b" "$keep" || short=$((short + 1))
  done
  cmp -s PROD.COM prod.keep || cmp -s PROD.COM prod.done || wrong=$((wrong + 1))
  cmp -s DST.DAT dst.keep || cmp -s DST.DAT SRC.DAT || wrong=$((wrong + 1))
  rm -f ./*.orig*
  left=$(find . -maxdepth 1 -name '.*.qvnew*' | wc -l)
  [ "$left" -le "$most" ] || most=$left
done
# One run to the end takes every leftover's name again, and clears it.
fresh
printf x | "$exe" kill --backup >/dev/null
after=$(find . -maxdepth 1 -name '.*.qvnew*' | wc -l)
[ -z "${QV_KILL_SHOW:-}" ] || ls -la

echo "$runs runs of $size MiB files ($killed killed before their end; a whole run takes $((took_us / 1000)) ms)"
echo "backups not whole:            $short (target 0)"
echo "files neither old nor new:    $wrong (target 0)"
echo "leftovers at most at a time:  $most"
echo "leftovers after a whole run:  $after (target 0)"
[ "$short" -eq 0 ] && [ "$wrong" -eq 0 ] && [ "$after" -eq 0 ]
