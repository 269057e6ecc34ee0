#!/usr/bin/env bash
# Builds the player and plays the demo show (headless when no display).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
bash scripts/build.sh release
if [ ! -x build/engine/ostrel ]; then
  echo "The player program is not built yet: only the libraries and their tests exist."
  exit 0
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
fi
exec build/engine/ostrel "$@"
