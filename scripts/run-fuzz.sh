#!/usr/bin/env bash
# Builds the fuzz targets (in the sanitizer tree: clang and libFuzzer, with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs every one for a
# bounded number of inputs and seconds over its seeds and its corpus, as
# many at once as there are cores. The seconds per target scale with the
# cores so that the whole phase stays a short smoke test (OSTREL_FUZZ_SECONDS
# fixes them). An input that crashes, leaks, runs longer than its time
# limit or takes more memory than the limit fails the run and is left in
# <tree>/fuzz/artifacts/: turn it into a test. The corpus each run grows
# stays in <tree>/fuzz/corpus/ for the next local run.
#   run-fuzz.sh [--no-build] [target...]
# Targets are named without their "fuzz_" (all of them by default; probe
# targets only by name). --no-build runs what is built.
# OSTREL_FUZZ_TREE: the sanitizer tree (build-asan); OSTREL_FUZZ_DIR: where
# seeds, corpus, logs and artifacts go (<tree>/fuzz); OSTREL_FUZZ_TIMEOUT:
# seconds one input may take; OSTREL_FUZZ_RSS_MB: the memory limit.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=true
if [ "${1:-}" = --no-build ]; then
  BUILD=false
  shift
fi
RUNS="${OSTREL_FUZZ_RUNS:-500000}"
JOBS="${OSTREL_JOBS:-$(nproc)}"
TREE="${OSTREL_FUZZ_TREE:-build-asan}"
# An input is a fault when it takes longer than this (seconds) or more
# memory than this (MB): a hang would otherwise hold the run to its end.
TIMEOUT="${OSTREL_FUZZ_TIMEOUT:-5}"
RSS_MB="${OSTREL_FUZZ_RSS_MB:-1536}"

$BUILD && bash scripts/build.sh fuzz
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}"
export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}"
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
bin=$TREE/tests/fuzz
dir="${OSTREL_FUZZ_DIR:-$TREE/fuzz}"
seeds=$dir/seeds
rm -rf "$seeds"
mkdir -p "$seeds/ini" "$seeds/container" "$seeds/bmp" "$seeds/gfx" "$seeds/ico" "$seeds/pe" "$seeds/dib" "$seeds/jpeg" \
  "$dir/artifacts"

# Seeds checked in (object text, path data, expressions): one folder per
# target.
for folder in tests/fuzz/seeds/*/; do
  mkdir -p "$seeds/$(basename "$folder")"
  cp "$folder"* "$seeds/$(basename "$folder")/"
done

# Picture and show-container seeds are written by a program of their own,
# the seeds of the show's other readers and of whole shows by another.
"$bin/fuzz_picture_seeds" "$seeds"
"$bin/fuzz_show_seeds" "$seeds"

# JPEG (beside the progressive ones written above), PNG, GIF and EXIF seeds
# are the Debian files of the fixture script, when there.
fixtures="${OSTREL_FIXTURES_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ostrel/fixtures}"
mkdir -p "$seeds/jpeg" "$seeds/png" "$seeds/gif" "$seeds/exif"
if [ -d "$fixtures/go-image" ]; then
  cp "$fixtures"/go-image/*.jpeg "$seeds/jpeg/"
  cp "$fixtures"/go-image/*.gif "$seeds/gif/"
  cp "$fixtures"/pngsuite/*.png "$fixtures"/png/*.png "$seeds/png/"
  for photo in "$fixtures"/photos/*; do head -c 65536 "$photo" >"$seeds/exif/$(basename "$photo")"; done
fi
# The sound files the media tests make (ffmpeg and sox), their first 16 KiB.
for sound in "$TREE"/tests/media/fixtures/*.wav "$TREE"/tests/media/fixtures/*.mp3; do
  [ -f "$sound" ] && head -c 16384 "$sound" >"$seeds/mediainfo/$(basename "$sound")"
done

# The longest input each reads in one piece.
declare -A max_len=([ini]=16384 [container]=4096 [gif]=16384 [svg]=4096 [calc]=512 [slide]=8192
  [ico]=16384 [pe]=16384 [dib]=16384 [project]=16384 [music]=16384 [mediainfo]=32768 [navbar]=32768
  [styles]=16384 [macros]=16384 [show]=65536)
# Targets whose inputs are whole shows (a show, a bar with its pictures, a
# music project) need long inputs from the start: libFuzzer's growing length
# limit would keep them to a few kilobytes for the whole run.
declare -A whole_inputs=([show]=1 [navbar]=1 [music]=1)
# Inputs of a whole show open a container, build slides on a worker and
# step 60 frames: they may take longer than one reader's.
declare -A timeout=([show]=$((TIMEOUT * 3)))
targets=()
if [ $# -gt 0 ]; then
  targets=("$@")
else
  for program in "$bin"/fuzz_*; do
    target=${program##*/fuzz_}
    case "$target" in
      *_seeds | probe_*) ;;
      *) targets+=("$target") ;;
    esac
  done
fi
# About 90 s of wall time over all targets, between 5 and 30 s each.
seconds_each=$((90 * JOBS / ${#targets[@]}))
seconds_each=$((seconds_each < 5 ? 5 : seconds_each > 30 ? 30 : seconds_each))
SECONDS_EACH="${OSTREL_FUZZ_SECONDS:-$seconds_each}"
echo "fuzz: ${#targets[@]} targets, $JOBS at once, at most $RUNS inputs or $SECONDS_EACH s each," \
  "$TIMEOUT s and $RSS_MB MB an input"

fuzz_one() {
  local target=$1 corpus=$dir/corpus/$1 log=$dir/fuzz_$1.log args=()
  mkdir -p "$corpus" "$seeds/$target"
  [ -f "tests/fuzz/$target.dict" ] && args+=(-dict="tests/fuzz/$target.dict")
  [ -n "${whole_inputs[$target]:-}" ] && args+=(-len_control=0)
  if ! "$bin/fuzz_$target" -runs="$RUNS" -max_total_time="$SECONDS_EACH" -max_len="${max_len[$target]:-65536}" \
      -timeout="${timeout[$target]:-$TIMEOUT}" -rss_limit_mb="$RSS_MB" \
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
