#!/usr/bin/env bash
# Builds the programs and runs the installer on the demonstration INS file.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target qvinstall make_demo >/dev/null
mkdir -p build/demo
build/bin/make_demo build/demo
cd build/demo
exec ../bin/qvinstall DEMO "$@"
