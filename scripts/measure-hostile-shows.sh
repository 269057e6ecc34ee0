#!/usr/bin/env bash
# Plays each show of scripts/make-hostile-shows.py twice, one show at a
# time, and prints what the player spent on it beside the baseline show (one
# picture of 1920 x 1080) of the same run:
#
#   measure-hostile-shows.sh PLAYER SHOWDIR [LIMIT_MB] [TIMEOUT_S]
#
# The first play, off screen, to its end: the peak memory (GNU time's
# maximum resident set size), the wall time, the exit code, the time to
# the first picture (the log's start-up line; "-" when it showed none) and
# the frames drawn (the log's closing count). The second, in a window of
# its own Xvfb server: Escape is pressed two seconds after the window shows
# (while a hard slide is still being made), and the time until the player
# has ended is the Escape time. The pictures lost are the distinct log
# lines of either play of a picture, bar, mask or background shown as its
# load error (also a level beyond what is left of the budget, whose
# load-error picture shows instead), not drawn, not decoded, left out or
# not loaded, and of a picture a loader refused (a player before the log said so as a load error),
# with the pictures a slide ended without drawing counted by the number its
# line gives.
#
# OLD_PLAYER names a second player (an older build) that plays each show
# too, right after PLAYER, on a line of its own marked "old": both meet
# the same machine at nearly the same time, for a table before and after.
#
# The goal of every show: a peak under 1.5 GB, the first picture within
# 5 s, Escape answered within 1 s, exit code 0; the goal column names the
# parts missed. Whether the pictures lost would have fitted at the size
# they are drawn, the show's description tells. A player whose resident
# memory passes LIMIT_MB (default 3072, so that a shared machine keeps its
# memory) or that runs past TIMEOUT_S (default 60) is killed; its line
# says so and its peak is at least the limit. SHOWS (names without
# .qivshow) picks the shows.
#
# Needs GNU time, Xvfb and xdotool (scripts/deps.sh installs them). Run it
# under an address cap (ulimit -v 8388608) on a shared machine.
set -uo pipefail
NEW_PLAYER="$1"
DIR="$2"
LIMIT_MB="${3:-3072}"
TIMEOUT_S="${4:-60}"
GOAL_PEAK_MB=1536 GOAL_FIRST_MS=5000 GOAL_ESCAPE_MS=1000
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
export OSTREL_STARTUP_ERROR_FILE="${OSTREL_STARTUP_ERROR_FILE:-/dev/null}"

for tool in /usr/bin/time Xvfb xdotool bc; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/deps.sh installs it)" >&2; exit 2; }
done

WORK=$(mktemp -d)
XVFB=""
cleanup() {
  [ -n "$XVFB" ] && kill "$XVFB" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
# A display number of its own: Xvfb picks a free one and writes it.
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$WORK/display" >/dev/null 2>&1 &
XVFB=$!
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
DISPLAY_NUMBER=$(head -n1 "$WORK/display")
[ -n "$DISPLAY_NUMBER" ] || { echo "Xvfb did not start" >&2; exit 2; }

now() { date +%s.%N; }
ms_since() { echo "($(now) - $1) * 1000 / 1" | bc; }

# Waits for the player started by GNU time (pid $1), killing it above the
# memory limit or past the timeout; prints the note.
watch_player() {
  local timer=$1 started=$2 note="" child rss_kb
  while kill -0 "$timer" 2>/dev/null; do
    child=$(pgrep -P "$timer" | head -n1)
    if [ -n "$child" ] && [ -z "$note" ]; then
      rss_kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$child/status" 2>/dev/null || echo 0)
      if [ "${rss_kb:-0}" -gt $((LIMIT_MB * 1024)) ]; then
        note="killed above ${LIMIT_MB} MB"
        kill -9 "$child"
      elif [ "$(echo "$(now) - $started > $TIMEOUT_S" | bc)" = 1 ]; then
        note="killed after ${TIMEOUT_S} s"
        kill -9 "$child"
      fi
    fi
    sleep 0.05
  done
  wait "$timer"
  echo "$note"
}

# Off screen to the end: "peak wall exit first not-shown note".
play_through() {
  local file=$1 report="$WORK/report" log="$WORK/log" note
  SDL_VIDEODRIVER=offscreen /usr/bin/time -v -o "$report" "$PLAYER" -exename "$file" -log >"$log" 2>&1 &
  note=$(watch_player $! "$(now)")
  PEAK=$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$report")
  WALL=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$report")
  CODE=$(awk -F': ' '/Exit status/ {print $2}' "$report")
  grep -q "terminated by signal" "$report" && CODE="signal $(sed -n 's/.*terminated by signal \([0-9]*\).*/\1/p' "$report")"
  FIRST=$(sed -n 's/.*first picture after \([0-9]*\) ms.*/\1/p' "$log" | head -n1)
  FRAMES=$(sed -n 's/^Frames: \([0-9]*\) in .*/\1/p' "$log" | head -n1)
  NOTE=$note
  rm -f "$report"
}

# The pictures lost in either play (a window's size can ask other levels).
count_lost() {
  cat "$WORK/log" "$WORK/window-log" 2>/dev/null | grep -iE 'picture|bar|mask|background' |
    sed -E 's/JPEG (.*): a progressive picture of .* needs more memory than a decode may take/Picture \1 shows its load error: no decoder took it/' |
    grep -E 'shows its load error|load-error picture shows instead|is not drawn|not shown|cannot be decoded|drawn without|left out|not loaded|never drawn' |
    sort -u |
    awk '/ still being made: never drawn/ { for (i = 1; i < NF; ++i) if ($i == "with") { lost += $(i + 1); next } }
         { ++lost } END { print lost + 0 }'
  rm -f "$WORK/log" "$WORK/window-log"
}

# In a window, Escape two seconds after it shows: the ms until the player ended.
press_escape() {
  local file=$1 player window sent
  DISPLAY=":$DISPLAY_NUMBER" SDL_VIDEODRIVER=x11 "$PLAYER" -exename "$file" -log >"$WORK/window-log" 2>&1 &
  player=$!
  window=$(DISPLAY=":$DISPLAY_NUMBER" timeout 20 xdotool search --sync --onlyvisible --pid "$player" 2>/dev/null | head -n1)
  if [ -z "$window" ]; then
    ESCAPE="no window"
    kill -9 "$player" 2>/dev/null
    wait "$player" 2>/dev/null
    return
  fi
  sleep 2
  DISPLAY=":$DISPLAY_NUMBER" xdotool windowfocus --sync "$window" key Escape 2>/dev/null
  sent=$(now)
  while kill -0 "$player" 2>/dev/null; do
    if [ "$(echo "$(now) - $sent > 20" | bc)" = 1 ]; then
      kill -9 "$player"
      break
    fi
    sleep 0.02
  done
  wait "$player" 2>/dev/null
  ESCAPE=$(ms_since "$sent")
  [ "$ESCAPE" -gt 20000 ] && ESCAPE=">20000"
}

goal() {
  local missed=()
  [ "${PEAK:-0}" -lt "$GOAL_PEAK_MB" ] || missed+=(peak)
  { [ -n "$FIRST" ] && [ "$FIRST" -le "$GOAL_FIRST_MS" ]; } || missed+=(first)
  { [[ "$ESCAPE" =~ ^[0-9]+$ ]] && [ "$ESCAPE" -le "$GOAL_ESCAPE_MS" ]; } || missed+=(escape)
  [ "${CODE:-x}" = 0 ] || missed+=(exit)
  if [ ${#missed[@]} -eq 0 ]; then echo met; else (IFS=,; echo "missed ${missed[*]}"); fi
}

FORMAT='%-22s %-3s %8s %8s %5s %8s %9s %5s %6s  %-22s %s\n'
printf "$FORMAT" show "" "peak MB" "wall" exit "first ms" "escape ms" lost frames goal note
for show in ${SHOWS:-baseline big-png gif-big-frames gif-many-frames many-boxes many-slides deflated-zeros \
    one-rgba-png eight-pngs six-jpegs fifty-slides mjpeg-clip h264-clip long-caption many-macros \
    eight-bmps eight-gifs eight-gfx-lying gfx-and-pngs eight-pngs-placed sixteen-pngs-placed six-jpegs-placed \
    fifty-slides-placed six-mjpeg-clips mjpeg-wide-clip fifty-texts \
    navbar-3x3 navbar-5x5 video-bar video-bar-drawn button-theme four-masks eight-masks thirty-two-masks \
    four-alpha-masks eight-alpha-masks thirty-two-alpha-masks eight-gfx-32bit sixteen-jpegs \
    hundred-jpeg-slides eight-bmps-24bit sixteen-bmps-24bit png-bad-checksum many-captions million-boxes \
    fifty-backgrounds}; do
  file="$DIR/$show.qivshow"
  [ -f "$file" ] || continue
  for which in new ${OLD_PLAYER:+old}; do
    if [ "$which" = old ]; then PLAYER="$OLD_PLAYER"; else PLAYER="$NEW_PLAYER"; fi
    play_through "$file"
    press_escape "$file"
    LOST=$(count_lost)
    printf "$FORMAT" "$show" "${OLD_PLAYER:+$which}" "${PEAK:--}" "${WALL:--}" "${CODE:--}" "${FIRST:--}" \
      "$ESCAPE" "${LOST:--}" "${FRAMES:--}" "$(goal)" "$NOTE"
  done
done
