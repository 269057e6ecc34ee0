#!/usr/bin/env bash
# Builds the player and ostrel-show-info, writes the demo show (build/demo)
# and plays its show file. Without a display it plays headless (SDL's
# offscreen video, dummy audio) and ends by printing the player's closing
# lines: frames, frames per second, late frames. Further arguments go to the
# player.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
# Both installed programs: "cmake --install build" and cpack, which the
# README gives next, install them and stop at one that is missing.
bash scripts/build.sh release ostrel ostrel-show-info
python3 scripts/make-demo-show.py build/demo build/engine/ostrel
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/engine/ostrel build/demo/demo.qivshow "$@"
fi

export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}" SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
echo "No display: playing the demo off screen (46 s)..."
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
build/engine/ostrel -log build/demo/demo.qivshow "$@" 2>"$log" || status=$?
# The frames of the whole show and of each transition, the processor time
# it took, and the pump's count of late frames.
grep -E '^(Frames: |Transition [0-9]+ \(|CPU: |Pump: |Stall )' "$log" || true
if [ "$status" -ne 0 ]; then
  echo "The player ended with status $status:" >&2
  grep -vE '^(Frames: |Transition [0-9]+ \(|CPU: |Pump: )' "$log" | tail -n 20 >&2
fi
exit "$status"
