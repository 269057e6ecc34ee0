#!/usr/bin/env bash
# Plays each show of scripts/make-hostile-shows.py headless and prints the
# player's peak memory (GNU time's maximum resident set size), its wall
# time, exit code and the time to its first picture (its log's start-up
# line; "-" when it showed none):
#
#   measure-hostile-shows.sh PLAYER SHOWDIR [LIMIT_MB] [TIMEOUT_S]
#
# A player whose resident memory passes LIMIT_MB (default 3072, so that a
# shared machine keeps its memory) or that runs past TIMEOUT_S (default 60)
# is killed; its line says so and its peak is at least the limit.
set -uo pipefail
PLAYER="$1"
DIR="$2"
LIMIT_MB="${3:-3072}"
TIMEOUT_S="${4:-60}"
export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}" SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
export OSTREL_STARTUP_ERROR_FILE="${OSTREL_STARTUP_ERROR_FILE:-/dev/null}"

printf '%-24s %10s %9s %5s %9s %s\n' show "peak MB" "wall s" exit "first ms" note
for show in ${SHOWS:-big-png gif-big-frames gif-many-frames many-boxes many-slides deflated-zeros \
    one-rgba-png eight-pngs six-jpegs fifty-slides mjpeg-clip h264-clip long-caption many-macros}; do
  file="$DIR/$show.qivshow"
  [ -f "$file" ] || continue
  report=$(mktemp)
  log=$(mktemp)
  /usr/bin/time -v -o "$report" "$PLAYER" -exename "$file" -log >"$log" 2>&1 &
  timer=$!
  note=""
  started=$(date +%s.%N)
  while kill -0 "$timer" 2>/dev/null; do
    child=$(pgrep -P "$timer" | head -n1)
    if [ -n "$child" ]; then
      rss_kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$child/status" 2>/dev/null || echo 0)
      elapsed=$(echo "$(date +%s.%N) - $started" | bc)
      if [ "${rss_kb:-0}" -gt $((LIMIT_MB * 1024)) ]; then
        note="killed above ${LIMIT_MB} MB"
        kill -9 "$child"
      elif [ "$(echo "$elapsed > $TIMEOUT_S" | bc)" = 1 ]; then
        note="killed after ${TIMEOUT_S} s"
        kill -9 "$child"
      fi
    fi
    sleep 0.05
  done
  wait "$timer"
  peak=$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$report")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$report")
  code=$(awk -F': ' '/Exit status/ {print $2}' "$report")
  first=$(sed -n 's/.*first picture after \([0-9]*\) ms.*/\1/p' "$log" | head -n1)
  printf '%-24s %10s %9s %5s %9s %s\n' "$show" "$peak" "$wall" "${code:-killed}" "${first:--}" "$note"
  rm -f "$report" "$log"
done
