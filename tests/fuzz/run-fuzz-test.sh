#!/usr/bin/env bash
# The fuzz script stops an input that runs longer than its time limit and
# reports it: a slow input planted in the probe target's corpus must fail
# the run within seconds, leave itself as the artifact and be named in the
# log as a timeout.
#   run-fuzz-test.sh SANITIZER_TREE
set -euo pipefail
tree=$(cd "$1" && pwd)
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus/probe_slow"
printf 'slow input' >"$work/corpus/probe_slow/planted"
printf 'fast' >"$work/corpus/probe_slow/other"

# Without the limit the run would last its 300 s; the stack of the stopped
# input needs no symbols.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}symbolize=0"
start=$SECONDS
if OSTREL_FUZZ_TREE="$tree" OSTREL_FUZZ_DIR="$work" OSTREL_FUZZ_TIMEOUT=2 OSTREL_FUZZ_SECONDS=300 OSTREL_JOBS=1 \
    bash scripts/run-fuzz.sh --no-build probe_slow >"$work/out.txt" 2>&1; then
  cat "$work/out.txt"
  echo "FAIL: the run passed with a slow input" >&2
  exit 1
fi
took=$((SECONDS - start))
if [ "$took" -ge 200 ]; then
  echo "FAIL: the slow input held the run for $took s" >&2
  exit 1
fi
if ! grep -q "libFuzzer: timeout after" "$work/fuzz_probe_slow.log"; then
  cat "$work/out.txt"
  echo "FAIL: the log does not report a timeout" >&2
  exit 1
fi
artifact=$(ls "$work"/artifacts/probe_slow-timeout-* 2>/dev/null | head -n 1)
if [ -z "$artifact" ] || [ "$(cat "$artifact")" != "slow input" ]; then
  ls -l "$work/artifacts" >&2
  echo "FAIL: the slow input is not the artifact" >&2
  exit 1
fi
echo "the slow input was stopped after $took s and kept as $(basename "$artifact")"
