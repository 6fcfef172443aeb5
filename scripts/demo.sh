#!/usr/bin/env bash
# Builds the programs, writes a fresh demonstration product into build/demo
# (QVDEMO.EXE and its QVDEMO.INS), runs the installer on it, and shows the
# settings the product file holds afterwards. Keys may come from a pipe.
# Needs only CMake and a C++ compiler: a build tree it configures itself
# leaves the tests (and GoogleTest) out.
set -euo pipefail
cd "$(dirname "$0")/.."
say() { printf 'demo.sh: %s\n' "$*" >&2; }
log=build/demo-build.log
mkdir -p build
configure=(cmake -S . -B build)
[ -f build/CMakeCache.txt ] || configure+=(-DBUILD_TESTING=OFF)
say "configuring the build in build/ ..."
if ! "${configure[@]}" >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
say "building qvinstall, make_demo and demo_show (a minute or so the first time) ..."
if ! cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target qvinstall make_demo demo_show >>"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
say "writing a fresh demonstration product into build/demo, then running qvinstall qvdemo there"
mkdir -p build/demo
build/bin/make_demo build/demo
cd build/demo
status=0
../bin/qvinstall qvdemo "$@" || status=$?
printf '\nQVDEMO.EXE now holds:\n'
../bin/demo_show QVDEMO.EXE
exit "$status"
