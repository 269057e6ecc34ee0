#!/usr/bin/env bash
# Configures and builds one configuration: "release" (default) or "sanitize"
# (AddressSanitizer and UndefinedBehaviorSanitizer) or "tsan". Further
# arguments name the targets to build (all when none).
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
  *) echo "unknown configuration: $CONFIG" >&2; exit 2 ;;
esac

cmake -S . -B "$DIR" -G Ninja "${FLAGS[@]}" >/dev/null
cmake --build "$DIR" -j "$(nproc)" "${TARGETS[@]}"
