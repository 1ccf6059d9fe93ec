#!/usr/bin/env bash
# Builds the whole test suite with clang-19 under sanitizers, each in its own build tree, and
# runs it; non-zero on any failing test or any sanitizer report.
#
#   scripts/sanitize.sh            AddressSanitizer + UndefinedBehaviorSanitizer, then ThreadSanitizer
#   scripts/sanitize.sh address    only ASan + UBSan (build-asan/)
#   scripts/sanitize.sh thread     only TSan (build-tsan/)
#
# A report of any kind stops the program that made it (no recovery), and every report is also
# written to <build>/sanitizer-reports/, so one from a child process is not lost either.
# JOBS sets the parallelism; CTEST_ARGS passes more options to ctest (e.g. "-R Storage").
# SANITIZE_TARGETS="treepacker_core_tests platform_concurrency_tests" builds only those test programs
# and runs each of them directly instead of the whole suite: a bounded run for CI or one area.
# SANITIZE_TIMEOUT bounds one test (seconds, default 900).
#
# Cost, with 3 jobs on a busy 8-core machine: the ASan + UBSan build of the whole suite took about
# 45 minutes and its run 7; the TSan build about 40 and its run 10. That is far over what a 2-core
# CI pass can spare, so .ci/run does not call this script.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

which_runs=${1:-all}
case "$which_runs" in
  all | address | thread) ;;
  *) echo "usage: scripts/sanitize.sh [address|thread]" >&2; exit 2 ;;
esac

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
# Paths relative to the checkout, so a fresh clone elsewhere reuses the compiler cache.
export CCACHE_BASEDIR="$(pwd)"
cxx=${SANITIZE_CXX:-clang++-19}
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "sanitize: $cxx not found (scripts/install-deps.sh installs clang-19)" >&2
  exit 1
fi

status=0

run_tests() {  # build dir, test programs (none: the whole suite through ctest)
  local build=$1
  shift
  if [ "$#" -eq 0 ]; then
    ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout "${SANITIZE_TIMEOUT:-900}" ${CTEST_ARGS:-}
    return
  fi
  local rc=0 t exe lib
  for t in "$@"; do
    exe=$(find "$build" -type f -perm -u+x -name "$t" -print -quit)
    if [ -z "$exe" ]; then
      echo "sanitize: no program $t in $build/" >&2
      rc=1
      continue
    fi
    # As under ctest, a program runs in its library's tests/ folder, where its fixtures are.
    lib=$(dirname "${exe#"$build"/}")
    echo "-- $t"
    (cd "$root/$lib/tests" && timeout "${SANITIZE_TIMEOUT:-900}" "$root/$exe") || rc=1
  done
  return "$rc"
}

run() {  # name, build dir, compile flags
  local name=$1 build=$2 flags=$3
  echo "== $name: building in $build/"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" \
    -DBRIVANE_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
  local targets=()
  read -r -a targets <<<"${SANITIZE_TARGETS:-}"
  if [ "${#targets[@]}" -gt 0 ]; then
    cmake --build "$build" --parallel "$jobs" --target "${targets[@]}"
  else
    cmake --build "$build" --parallel "$jobs"
  fi
  local reports="$build/sanitizer-reports"
  rm -rf "$reports"
  mkdir -p "$reports"
  reports=$(cd "$reports" && pwd)
  echo "== $name: running the suite"
  local rc=0
  # Each half gets only its own options: the TSan runtime reads UBSAN_OPTIONS too, whose
  # log_path would win over its own. ASan and UBSan share one runtime and one log_path
  # (UBSAN_OPTIONS, read last, would win), so both get the same one.
  (
    if [ "$name" = thread ]; then
      export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp:log_path=$reports/tsan:log_exe_name=1"
    else
      export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1:detect_stack_use_after_return=1:strict_init_order=1:log_path=$reports/address:log_exe_name=1"
      export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/address:log_exe_name=1"
    fi
    run_tests "$build" "${targets[@]}"
  ) || rc=$?
  # The logs also hold warnings that are no fault (a test asking for an impossible size is told
  # no); a report is an error, a runtime error of UBSan, or any ThreadSanitizer warning.
  # A log that holds no report goes to <build>/sanitizer-warnings/, so the reports folder of a
  # clean run is empty.
  local found f warnings="$build/sanitizer-warnings"
  rm -rf "$warnings"
  for f in "$reports"/*; do
    [ -e "$f" ] || continue
    if ! grep -q -E 'ERROR: |runtime error|WARNING: ThreadSanitizer' "$f"; then
      mkdir -p "$warnings"
      mv "$f" "$warnings/"
    fi
  done
  found=$(ls "$reports"/* 2>/dev/null || true)
  if [ -n "$found" ]; then
    echo "== $name: sanitizer reports:" >&2
    for f in $found; do
      echo "--- $f" >&2
      head -n 80 "$f" >&2
    done
    rc=1
  fi
  if [ "$rc" -ne 0 ]; then
    echo "== $name: FAILED" >&2
    status=1
  else
    echo "== $name: clean"
  fi
}

if [ "$which_runs" = all ] || [ "$which_runs" = address ]; then
  run "address+undefined" build-asan \
    "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g"
fi
if [ "$which_runs" = all ] || [ "$which_runs" = thread ]; then
  run "thread" build-tsan "-fsanitize=thread -fno-omit-frame-pointer -g"
fi
exit "$status"
