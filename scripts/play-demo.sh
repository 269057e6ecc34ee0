#!/usr/bin/env bash
# Builds the player, writes the demo show (build/demo) and plays its show
# file; headless (SDL's offscreen video, dummy audio) when there is no display.
# Further arguments go to the player.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
bash scripts/build.sh release ostrel
python3 scripts/make-demo-show.py build/demo build/engine/ostrel
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}" SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
fi
exec build/engine/ostrel -exename "$PWD/build/demo/demo.qivshow" "$@"
