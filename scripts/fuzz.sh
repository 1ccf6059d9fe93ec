#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang-19 (address and undefined-behaviour sanitizers)
# in build-fuzz/ (at -O1: the sanitizers find the same faults, and the instrumented build is the
# slowest step of a CI run) and runs each for the given number of seconds (default 30).
#
#   scripts/fuzz.sh [seconds]      fuzz every target; non-zero when any target finds a failure
#   scripts/fuzz.sh --coverage     line coverage of each target over its corpus (build-fuzz-cov/)
#
# Each target starts from its committed seeds in fuzz/corpus/<target>/ and keeps what it finds in
# build-fuzz/corpus/<target>/; a failing input is written to build-fuzz/artifacts/<target>/.
# Replay one with: build-fuzz/fuzz/fuzz_<target> <file>. Inputs that once broke something belong
# in fuzz/corpus/<target>/. FUZZ_TARGETS="rect_order json_value" limits the run; JOBS sets the
# build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

mode=fuzz
seconds=30
case "${1:-}" in
  --coverage) mode=coverage ;;
  "") ;;
  *[!0-9]*) echo "usage: scripts/fuzz.sh [seconds] | --coverage" >&2; exit 2 ;;
  *) seconds=$1 ;;
esac

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
# Paths relative to the checkout, so a fresh clone elsewhere reuses the compiler cache.
export CCACHE_BASEDIR="$(pwd)"
cxx=${FUZZ_CXX:-clang++-19}
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "fuzz: $cxx not found (scripts/install-deps.sh installs clang-19)" >&2
  exit 1
fi

all_targets=()
for src in fuzz/*.cpp; do
  name=$(basename "$src" .cpp)
  all_targets+=("$name")
done
read -r -a targets <<<"${FUZZ_TARGETS:-${all_targets[*]}}"

configure() {  # build dir, extra compile flags
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" \
    -DBRIVANE_BUILD_TESTS=OFF -DBRIVANE_BUILD_BENCH=OFF -DBRIVANE_BUILD_FUZZ=ON -DBRIVANE_OPTIMIZE=-O1 \
    -DCMAKE_CXX_FLAGS="$2" >/dev/null
  local names=()
  for t in "${targets[@]}"; do names+=("fuzz_$t"); done
  cmake --build "$1" --parallel "$jobs" --target "${names[@]}"
}

if [ "$mode" = coverage ]; then
  build=build-fuzz-cov
  llvm_profdata=${LLVM_PROFDATA:-llvm-profdata-19}
  llvm_cov=${LLVM_COV:-llvm-cov-19}
  configure "$build" "-fsanitize=fuzzer-no-link -fprofile-instr-generate -fcoverage-mapping -g"
  mkdir -p "$build/profiles"
  for t in "${targets[@]}"; do
    dirs=("fuzz/corpus/$t")
    [ -d "build-fuzz/corpus/$t" ] && dirs+=("build-fuzz/corpus/$t")
    rm -f "$build/profiles/$t.profraw"
    BRIVANE_FUZZ_STATS=1 LLVM_PROFILE_FILE="$build/profiles/$t.profraw" \
      "$build/fuzz/fuzz_$t" -runs=0 "${dirs[@]}" >"$build/profiles/$t.log" 2>&1
    "$llvm_profdata" merge -sparse "$build/profiles/$t.profraw" -o "$build/profiles/$t.profdata"
    echo "== fuzz_$t: coverage of its corpus ($(find "${dirs[@]}" -type f | wc -l) inputs)"
    grep '^stage ' "$build/profiles/$t.log" | sed 's/^/   /' || true
    "$llvm_cov" report "$build/fuzz/fuzz_$t" -instr-profile="$build/profiles/$t.profdata" \
      -ignore-filename-regex='^/usr/|(^|/)fuzz/[^/]*\.(cpp|hpp)$' |
      awk 'BEGIN { print "file", "lines-covered", "share", "functions-covered" }
           /^TOTAL/ || ($8 ~ /^[0-9]+$/ && $8 != $9) { print $1, $8 - $9 "/" $8, $10, $5 - $6 "/" $5 }' |
      sed -e "s|$root/||" -e 's|^\.\./||' | column -t
  done
  exit 0
fi

build=build-fuzz
configure "$build" "-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export BRIVANE_FUZZ_STATS=1

passed=0
failed=0
failures=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
  dict=()
  [ -f fuzz/json.dict ] && dict=(-dict=fuzz/json.dict)
  echo "== fuzz_$t for ${seconds}s"
  log="$build/artifacts/$t/last.log"
  if "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
      -print_final_stats=1 -print_funcs=0 "${dict[@]}" -artifact_prefix="$build/artifacts/$t/" \
      "$build/corpus/$t" "fuzz/corpus/$t" >"$log" 2>&1; then
    { grep -E 'cov: ' "$log" | tail -n 1
      grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|stage )' "$log"; } | sed 's/^/   /' || true
    passed=$((passed + 1))
  else
    tail -n 60 "$log"
    failed=$((failed + 1))
    failures+=("$t (see $log and $build/artifacts/$t/)")
  fi
done

for f in "${failures[@]}"; do echo "fuzz failure: $f" >&2; done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
