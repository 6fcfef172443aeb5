# Sourced by bench/qvinstall.sh and bench/qvinstall_patches.sh: the programs
# (BIN_DIR as $1, RUNS as $2), a scratch folder in /dev/shm where there is
# one, and cpu_ms.
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/bin}
runs=${2:-5}
bin=$(cd "$bin" && pwd)
exe=${QVINSTALL:-$bin/qvinstall}
tool=$bin/qvinstall_bench
[ -x "$exe" ] || { echo "no qvinstall at $exe (build it first)" >&2; exit 2; }
[ -x "$tool" ] || { echo "no qvinstall_bench in $bin (configure with -DQV_BENCH=ON)" >&2; exit 2; }

place=${BENCH_DIR:-/dev/shm}
[ -d "$place" ] && [ -w "$place" ] || place=${TMPDIR:-/tmp}
work=$(mktemp -d "$place/qvbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail=0

# cpu_ms RUNS KIND N WHEN: the median processor time of RUNS runs of
# qvinstall on the INS file of that kind, N and WHEN.
cpu_ms() {
  "$tool" ins "$2" "$3" "$4" "$work/BENCH.INS"
  head -c 65536 /dev/zero >"$work/PROD.COM"
  "$tool" time "$1" "$work" x "$exe" bench | awk '{ print $6 }'
}
