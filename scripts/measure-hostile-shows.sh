#!/usr/bin/env bash
# Plays each show of scripts/make-hostile-shows.py headless and prints the
# player's peak memory (GNU time's maximum resident set size), its wall
# time and exit code:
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

printf '%-24s %10s %9s %5s %s\n' show "peak MB" "wall s" exit note
for show in big-png gif-big-frames gif-many-frames many-boxes many-slides deflated-zeros; do
  file="$DIR/$show.qivshow"
  [ -f "$file" ] || continue
  report=$(mktemp)
  /usr/bin/time -v -o "$report" "$PLAYER" -exename "$file" >/dev/null 2>&1 &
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
  printf '%-24s %10s %9s %5s %s\n' "$show" "$peak" "$wall" "${code:-killed}" "$note"
  rm -f "$report"
done
