#!/usr/bin/env bash
# Builds everything and runs the whole test suite.
#   scripts/test.sh             normal build in build/
#   scripts/test.sh --sanitize  AddressSanitizer + UBSan build in build-asan/
# QV_WERROR=ON in the environment makes warnings errors (CI does so).
# Run as root on a fresh Debian machine, it first installs what is missing
# (scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DBUILD_TESTING=ON ${QV_WERROR:+-DQV_WERROR=$QV_WERROR} >/dev/null
  export ASAN_OPTIONS=detect_leaks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  dir=build
  cmake -S . -B "$dir" -DBUILD_TESTING=ON ${QV_WERROR:+-DQV_WERROR=$QV_WERROR} >/dev/null
fi
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
