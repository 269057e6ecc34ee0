#!/usr/bin/env bash
# Configures and builds one configuration:
#   release   (default) build/: the player, the tests and the benchmarks;
#   sanitize  build-asan/: clang with AddressSanitizer and
#             UndefinedBehaviorSanitizer, the tests and the fuzz targets
#             (the benchmarks are built and run in the release tree);
#   tsan      build-tsan/: clang with ThreadSanitizer, the test programs with thread
#             suites only;
#   fuzz      the fuzz targets of the sanitize tree.
# Further arguments name the targets to build (the configuration's own set
# when none). OSTREL_JOBS caps the parallel jobs (default: all cores).
# A tree compiles each library in batches of units by default (a cold build
# in half the processor time; a one-file edit then recompiles its batch);
# OSTREL_UNITY=OFF or ON sets that for the tree, which keeps it until set
# again, so that a later build with the variable unset (the quick loop
# after CI) reuses what was built.
set -euo pipefail
cd "$(dirname "$0")/.."

CONFIG="${1:-release}"
shift || true
TARGETS=()
for target in "$@"; do TARGETS+=(--target "$target"); done
CLANG=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
case "$CONFIG" in
  release)  DIR=build;      FLAGS=() ;;
  sanitize) DIR=build-asan; FLAGS=(-DOSTREL_SANITIZE=ON -DOSTREL_FUZZ=ON -DOSTREL_BENCH=OFF -DOSTREL_TEST_EACH_ALONE=OFF "${CLANG[@]}") ;;
  fuzz)     DIR=build-asan; FLAGS=(-DOSTREL_SANITIZE=ON -DOSTREL_FUZZ=ON -DOSTREL_BENCH=OFF -DOSTREL_TEST_EACH_ALONE=OFF "${CLANG[@]}")
            [ ${#TARGETS[@]} -eq 0 ] && TARGETS=(--target fuzzers) ;;
  tsan)     DIR=build-tsan; FLAGS=(-DOSTREL_TSAN=ON -DOSTREL_BENCH=OFF "${CLANG[@]}")
            [ ${#TARGETS[@]} -eq 0 ] && TARGETS=(--target thread_tests) ;;
  *) echo "unknown configuration: $CONFIG" >&2; exit 2 ;;
esac

# A tree configured earlier with another compiler cannot be switched in place.
if [ "$CONFIG" != release ]; then
  if [ -f "$DIR/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang' "$DIR/CMakeCache.txt"; then
    rm -rf "$DIR"
  fi
fi

# Files compiled against a precompiled header are cached too.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
# A miss takes its include list from the compiler's own dependency output
# instead of running the preprocessor first: on a cold cache (a new CI
# machine) that is a sixth of every build's time.
export CCACHE_DEPEND="${CCACHE_DEPEND:-true}"
if [ -n "${OSTREL_UNITY:-}" ]; then FLAGS+=(-DOSTREL_UNITY="$OSTREL_UNITY"); fi
cmake -S . -B "$DIR" -G Ninja "${FLAGS[@]}" >/dev/null
cmake --build "$DIR" -j "${OSTREL_JOBS:-$(nproc)}" "${TARGETS[@]}"
