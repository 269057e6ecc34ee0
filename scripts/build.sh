#!/usr/bin/env bash
# Configures and builds one configuration: "release" (default) or "sanitize"
# (AddressSanitizer and UndefinedBehaviorSanitizer) or "tsan", or "fuzz" (the
# fuzz targets only, built with clang and libFuzzer). Further
# arguments name the targets to build (all when none). OSTREL_JOBS caps the
# parallel jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."

CONFIG="${1:-release}"
shift || true
TARGETS=()
for target in "$@"; do TARGETS+=(--target "$target"); done
case "$CONFIG" in
  release)  DIR=build;      FLAGS=() ;;
  sanitize) DIR=build-asan; FLAGS=(-DOSTREL_SANITIZE=ON -DOSTREL_BENCH=OFF) ;;
  tsan)     DIR=build-tsan; FLAGS=(-DOSTREL_TSAN=ON -DOSTREL_BENCH=OFF) ;;
  fuzz)     DIR=build-fuzz
            FLAGS=(-DOSTREL_FUZZ=ON -DOSTREL_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
            [ ${#TARGETS[@]} -eq 0 ] && TARGETS=(--target fuzzers) ;;
  *) echo "unknown configuration: $CONFIG" >&2; exit 2 ;;
esac

cmake -S . -B "$DIR" -G Ninja "${FLAGS[@]}" >/dev/null
cmake --build "$DIR" -j "${OSTREL_JOBS:-$(nproc)}" "${TARGETS[@]}"
