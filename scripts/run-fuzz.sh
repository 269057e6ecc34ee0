#!/usr/bin/env bash
# Builds the fuzz targets (clang and libFuzzer, with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded number of inputs
# and seconds over its seeds. A crash fails the run and leaves the input in
# build-fuzz/artifacts/: turn it into a test.
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS="${OSTREL_FUZZ_RUNS:-500000}"
SECONDS_EACH="${OSTREL_FUZZ_SECONDS:-30}"

bash scripts/build.sh fuzz
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}"
dir=build-fuzz
seeds=$dir/seeds
rm -rf "$seeds"
mkdir -p "$seeds/ini" "$seeds/container" "$seeds/bmp" "$seeds/gfx" "$seeds/ico" "$seeds/pe" "$seeds/dib" "$dir/artifacts"

# Object-text and path-data seeds are checked in.
cp tests/fuzz/seeds/ini/* "$seeds/ini/"
mkdir -p "$seeds/svg"
cp tests/fuzz/seeds/svg/* "$seeds/svg/"
mkdir -p "$seeds/calc"
cp tests/fuzz/seeds/calc/* "$seeds/calc/"
mkdir -p "$seeds/slide"
cp tests/fuzz/seeds/slide/* "$seeds/slide/"

# Picture and show-container seeds are written by a program of their own.
"$dir/tests/fuzz/fuzz_picture_seeds" "$seeds"

# JPEG, PNG, GIF and EXIF seeds are the Debian files of the fixture script, when there.
fixtures="${OSTREL_FIXTURES_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ostrel/fixtures}"
mkdir -p "$seeds/jpeg" "$seeds/png" "$seeds/gif" "$seeds/exif"
if [ -d "$fixtures/go-image" ]; then
  cp "$fixtures"/go-image/*.jpeg "$seeds/jpeg/"
  cp "$fixtures"/go-image/*.gif "$seeds/gif/"
  cp "$fixtures"/pngsuite/*.png "$fixtures"/png/*.png "$seeds/png/"
  for photo in "$fixtures"/photos/*; do head -c 65536 "$photo" >"$seeds/exif/$(basename "$photo")"; done
fi

declare -A max_len=([ini]=16384 [container]=4096 [bmp]=65536 [gfx]=65536 [jpeg]=65536 [png]=65536 [gif]=16384
  [exif]=65536 [svg]=4096 [calc]=512 [slide]=8192
  [ico]=16384 [pe]=16384 [dib]=16384)
for target in ini container bmp gfx jpeg png gif exif svg calc slide ico pe dib; do
  corpus=$dir/corpus/$target
  log=$dir/fuzz_$target.log
  mkdir -p "$corpus"
  echo "--- fuzz_$target: at most $RUNS inputs or $SECONDS_EACH s"
  if ! "$dir/tests/fuzz/fuzz_$target" -runs="$RUNS" -max_total_time="$SECONDS_EACH" -max_len="${max_len[$target]}" \
      -dict="tests/fuzz/$target.dict" -artifact_prefix="$dir/artifacts/$target-" -print_final_stats=1 \
      "$corpus" "$seeds/$target" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz_$target found a failure; the input is in $dir/artifacts/" >&2
    exit 1
  fi
  grep -E "^Done" "$log" || true
done
