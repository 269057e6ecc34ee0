#!/usr/bin/env bash
# Builds the fuzz targets (in the sanitizer tree: clang and libFuzzer, with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs every one for a
# bounded number of inputs and seconds over its seeds, as many at once as
# there are cores. The seconds per target scale with the cores so that the
# whole phase stays a short smoke test (OSTREL_FUZZ_SECONDS fixes them). A
# crash fails the run and leaves the input in build-asan/fuzz/artifacts/:
# turn it into a test.
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS="${OSTREL_FUZZ_RUNS:-500000}"
JOBS="${OSTREL_JOBS:-$(nproc)}"

bash scripts/build.sh fuzz
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}"
bin=build-asan/tests/fuzz
dir=build-asan/fuzz
seeds=$dir/seeds
rm -rf "$seeds"
mkdir -p "$seeds/ini" "$seeds/container" "$seeds/bmp" "$seeds/gfx" "$seeds/ico" "$seeds/pe" "$seeds/dib" "$dir/artifacts"

# Seeds checked in (object text, path data, expressions): one folder per
# target.
for folder in tests/fuzz/seeds/*/; do
  mkdir -p "$seeds/$(basename "$folder")"
  cp "$folder"* "$seeds/$(basename "$folder")/"
done

# Picture and show-container seeds are written by a program of their own.
"$bin/fuzz_picture_seeds" "$seeds"

# JPEG, PNG, GIF and EXIF seeds are the Debian files of the fixture script, when there.
fixtures="${OSTREL_FIXTURES_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ostrel/fixtures}"
mkdir -p "$seeds/jpeg" "$seeds/png" "$seeds/gif" "$seeds/exif"
if [ -d "$fixtures/go-image" ]; then
  cp "$fixtures"/go-image/*.jpeg "$seeds/jpeg/"
  cp "$fixtures"/go-image/*.gif "$seeds/gif/"
  cp "$fixtures"/pngsuite/*.png "$fixtures"/png/*.png "$seeds/png/"
  for photo in "$fixtures"/photos/*; do head -c 65536 "$photo" >"$seeds/exif/$(basename "$photo")"; done
fi

# Every target built; the longest input each reads in one piece.
declare -A max_len=([ini]=16384 [container]=4096 [gif]=16384 [svg]=4096 [calc]=512 [slide]=8192
  [ico]=16384 [pe]=16384 [dib]=16384)
targets=()
for program in "$bin"/fuzz_*; do
  target=${program##*/fuzz_}
  [ "$target" = picture_seeds ] || targets+=("$target")
done
# About 90 s of wall time over all targets, between 10 and 30 s each.
seconds_each=$((90 * JOBS / ${#targets[@]}))
seconds_each=$((seconds_each < 10 ? 10 : seconds_each > 30 ? 30 : seconds_each))
SECONDS_EACH="${OSTREL_FUZZ_SECONDS:-$seconds_each}"
echo "fuzz: ${#targets[@]} targets, $JOBS at once, at most $RUNS inputs or $SECONDS_EACH s each"

fuzz_one() {
  local target=$1 corpus=$dir/corpus/$1 log=$dir/fuzz_$1.log args=()
  mkdir -p "$corpus" "$seeds/$target"
  [ -f "tests/fuzz/$target.dict" ] && args+=(-dict="tests/fuzz/$target.dict")
  if ! "$bin/fuzz_$target" -runs="$RUNS" -max_total_time="$SECONDS_EACH" -max_len="${max_len[$target]:-65536}" \
      "${args[@]}" -artifact_prefix="$dir/artifacts/$target-" -print_final_stats=1 \
      "$corpus" "$seeds/$target" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz_$target found a failure; the input is in $dir/artifacts/" >&2
    return 1
  fi
  echo "fuzz_$target: $(grep -E '^Done' "$log" || echo done)"
}

failed=0
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$JOBS" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
