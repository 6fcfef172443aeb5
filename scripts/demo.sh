#!/usr/bin/env bash
# Builds the programs, writes a fresh demonstration product into build/demo
# (QVDEMO.EXE and its QVDEMO.INS), runs the installer on it, and shows the
# settings the product file holds afterwards. Keys may come from a pipe.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target qvinstall make_demo demo_show >/dev/null
mkdir -p build/demo
build/bin/make_demo build/demo
cd build/demo
status=0
../bin/qvinstall qvdemo "$@" || status=$?
printf '\nQVDEMO.EXE now holds:\n'
../bin/demo_show QVDEMO.EXE
exit "$status"
