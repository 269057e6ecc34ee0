#!/usr/bin/env bash
# The README's player commands work as written from the checkout's root:
#   readme-commands.sh BUILD_DIR SOURCE_DIR
# A scratch root stands for the checkout (build/engine/ostrel is the built
# player, build/demo the demo written without the network); every indented
# README line that starts the player runs there, from the demo's last two
# seconds ("-time 44001" added), and must end with status 0.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

ROOT=$SCRATCH/checkout
mkdir -p "$ROOT/build/engine"
ln -s "$BUILD/engine/ostrel" "$ROOT/build/engine/ostrel"
python3 "$SOURCE/scripts/make-demo-show.py" "$ROOT/build/demo" "$ROOT/build/engine/ostrel" --offline >/dev/null

mapfile -t COMMANDS < <(grep -E '^    [^#]*build/engine/ostrel' "$SOURCE/README.md" | sed -e 's/^ *//' -e 's/ *#.*$//')
[ ${#COMMANDS[@]} -ge 2 ] || fail "the README names the player in ${#COMMANDS[@]} commands"
for command in "${COMMANDS[@]}"; do
  echo "README: $command"
  status=0
  (cd "$ROOT" && env -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=dummy timeout 120 bash -c "$command -time 44001" \
     >"$SCRATCH/out" 2>&1) || status=$?
  [ $status -eq 0 ] || { cat "$SCRATCH/out" >&2; fail "'$command' ended with status $status"; }
done
echo "README commands: ok"
