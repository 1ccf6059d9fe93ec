#!/usr/bin/env bash
# Builds the tree-search tests with AddressSanitizer (leaks included) and with ThreadSanitizer in
# build-asan/ and build-tsan/, and runs them. Run by hand: ./scripts/sanitize-treepacker.sh [asan|tsan]
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(treepacker_core_tests treepacker_search_tests treepacker_geometry_native_tests)
run() {
  local kind=$1 flags=$2
  cmake -S . -B "build-$kind" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIVANE_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$flags -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
  cmake --build "build-$kind" -j4 --target "${targets[@]}"
  "build-$kind/treepacker/treepacker_core_tests"
  "build-$kind/treepacker/treepacker_search_tests"
  "build-$kind/treepacker_geometry/treepacker_geometry_native_tests"
}
case "${1:-all}" in
  asan) ASAN_OPTIONS=detect_leaks=1 run asan "-fsanitize=address,undefined" ;;
  tsan) TSAN_OPTIONS=halt_on_error=1 run tsan "-fsanitize=thread" ;;
  *)
    ASAN_OPTIONS=detect_leaks=1 run asan "-fsanitize=address,undefined"
    TSAN_OPTIONS=halt_on_error=1 run tsan "-fsanitize=thread"
    ;;
esac
