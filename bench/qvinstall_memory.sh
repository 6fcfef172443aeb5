#!/usr/bin/env bash
# Peak resident memory of qvinstall copying a big file over another one of
# the same size (token 2) under --backup, --dry-run, --report and all three
# at once, beside the target of 64 MiB; each run's files are checked too.
#   bench/qvinstall_memory.sh [BIN_DIR] [SIZE_MIB]    defaults: build/bin 256
# BENCH_DIR names the directory to work in (default $TMPDIR or /tmp: the
# files take some five times SIZE_MIB). Ends with status 1 when a run misses
# the target or leaves its files wrong.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$root/build/bin}" && pwd)
size=${2:-256}
exe=${QVINSTALL:-$bin/qvinstall}
target_kib=$((64 * 1024))
[ -x "$exe" ] || { echo "no qvinstall at $exe (build it first)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "needs GNU time (/usr/bin/time)" >&2; exit 2; }
work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/qvmem.XXXXXX")
trap 'rm -rf "$work"' EXIT

cat >"$work/copy.ins.txt" <<'EOF'
        header "Copies SRC.DAT over DST.DAT"
        settext 1, "DST.DAT"
        settext 2, "SRC.DAT"
        copy 1, 2
        exit
EOF
"$bin/insasm" "$work/copy.ins.txt" -o "$work/COPY.INS"
head -c $((size << 20)) /dev/urandom >"$work/src.keep"
head -c $((size << 20)) /dev/urandom >"$work/dst.keep"

fail=0
printf '%-36s %12s %10s  %s\n' "options ($size MiB copy)" "peak RSS" "seconds" "files"
for opts in "--backup" "--dry-run" "--report R.JSON" "--dry-run --backup --report R.JSON"; do
  (cd "$work" && rm -f DST.DAT* .DST.DAT* R.JSON && cp src.keep SRC.DAT && cp dst.keep DST.DAT)
  # shellcheck disable=SC2086 # the options are words
  if ! (cd "$work" && printf x | /usr/bin/time -f '%M %e' -o time.txt "$exe" copy $opts >out.txt 2>err.txt); then
    echo "qvinstall copy $opts failed:" >&2
    cat "$work/err.txt" >&2
    fail=1
  fi
  read -r kib secs <"$work/time.txt"
  files=ok
  case $opts in
    *--dry-run*) cmp -s "$work/DST.DAT" "$work/dst.keep" || files="DST.DAT changed" ;;
    *) cmp -s "$work/DST.DAT" "$work/src.keep" || files="DST.DAT is not the copy" ;;
  esac
  case $opts in
    --backup) cmp -s "$work/DST.DAT.orig" "$work/dst.keep" || files="the backup is not the original" ;;
  esac
  case $opts in
    *--report*) grep -q '"more_runs"' "$work/R.JSON" || files="the report lacks its summary" ;;
  esac
  verdict=ok
  [ "$kib" -le "$target_kib" ] || verdict="over the target of $((target_kib / 1024)) MiB"
  [ "$files" = ok ] || fail=1
  [ "$verdict" = ok ] || fail=1
  printf '%-36s %8d KiB %10s  %s, %s\n' "$opts" "$kib" "$secs" "$files" "$verdict"
done
exit $fail
