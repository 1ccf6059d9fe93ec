#!/usr/bin/env bash
# Configures and builds the project in build/ (Release, parallel, ccache when present).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
# Paths relative to the checkout, so a fresh clone elsewhere reuses the compiler cache.
export CCACHE_BASEDIR="$(pwd)"
# CI never runs the benches, so it builds them unoptimised (a developer's build keeps -O2).
extra=()
[ "${CI:-}" = true ] && extra+=(-DBRIVANE_BENCH_OPTIMIZE=-O0)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "${extra[@]}" >/dev/null
cmake --build build --parallel "$jobs"
