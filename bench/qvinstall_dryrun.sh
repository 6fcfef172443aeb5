#!/usr/bin/env bash
# The dry-run differential at length: random programs of file tokens over a
# pool of names (files, a directory, a FIFO, a link, a dangling link), each
# run with --dry-run --report and for real with --report; the dialogue, the
# status and the reports must be the same in every one. The test suite runs
# a few dozen of the same programs (DryRunDifferential in install_tests).
#   bench/qvinstall_dryrun.sh [BUILD_DIR] [PROGRAMS] [SEED]   defaults: build 500 16
# QVINSTALL=PATH tries another build of qvinstall. Ends with status 1 when a
# program differs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
tests=$build/bin/install_tests
[ -x "$tests" ] || { echo "no install_tests in $build/bin (build with the tests)" >&2; exit 2; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
QV_DIFFERENTIAL_PROGRAMS=${2:-500} QV_DIFFERENTIAL_SEED=${3:-16} \
  "$tests" --gtest_filter='DryRunDifferential.*' >"$out" 2>&1 || status=$?
# The figure, or the first programs that differ in full.
if [ "$status" -eq 0 ]; then grep -E 'programs, ' "$out"; else cat "$out"; fi
exit "$status"
