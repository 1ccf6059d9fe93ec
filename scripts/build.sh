#!/usr/bin/env bash
# Configures and builds the project in build/ (Release, parallel, ccache when present).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
# Paths relative to the checkout, so a fresh clone elsewhere reuses the compiler cache.
export CCACHE_BASEDIR="$(pwd)"
# CI never runs the benches, so it builds them unoptimised; a developer's build sets the release
# flags again, since the cache would otherwise keep a CI build's choice and skew every figure.
extra=(-DBRIVANE_BENCH_OPTIMIZE=)
[ "${CI:-}" = true ] && extra=(-DBRIVANE_BENCH_OPTIMIZE=-O0)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "${extra[@]}" >/dev/null
cmake --build build --parallel "$jobs"
