#!/usr/bin/env bash
# A full-HD photo's load and first draw, two players side by side in one
# run: each plays a one-slide show of a 1920 x 1080 JPEG (and one of the
# same as PNG) headless, turn about, RUNS times (default 9). Printed per
# player and show: the medians of the time to the first picture (since the
# program was loaded) and of the part from the show being opened to the
# first picture drawn (loading, decoding, texture, upload and draw).
#
#   compare-first-picture.sh OLD_PLAYER NEW_PLAYER [RUNS]
#
# ffmpeg makes the photo (its moving test picture, with grain).
set -euo pipefail
OLD="$1"
NEW="$2"
RUNS="${3:-9}"
HERE="$(cd "$(dirname "$0")" && pwd)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}" SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
export OSTREL_STARTUP_ERROR_FILE="${OSTREL_STARTUP_ERROR_FILE:-/dev/null}"

for kind in jpg png; do
  ffmpeg -v error -y -f lavfi -i "testsrc2=s=1920x1080,noise=alls=12:allf=t" -frames:v 1 -q:v 3 "$WORK/photo.$kind"
done
python3 - "$HERE" "$WORK" <<'EOF'
import os, sys
here, work = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(here, "..", "tests", "fixtures"))
from make_container import write_container
from show_writer import VERSION, obj, project_file
main = ["[Main]", "QivVersion=" + VERSION, "opt_scr_full=0", "opt_scr_width=1920", "opt_scr_height=1080",
        "opt_repeat=close", "opt_pausewheninactive=0"]
for kind in ("jpg", "png"):
    name = "photo." + kind
    picture = obj("Photo", "Image", ["GUID=photo", "ImageName=" + name])
    slide = ["[Slide1]"] + obj("Container", "Root", ["GUID=root"], picture)
    project = project_file(main + ["[Times]", "opt_slidescount=1", "opt_synchpos1=1000"] + slide)
    with open(os.path.join(work, name), "rb") as f:
        data = f.read()
    write_container(os.path.join(work, kind + ".qivshow"), [("Project.qiv", 1, project), (name, 0, data)],
                    version=VERSION)
EOF

# One play: "first-picture-ms open-to-drawn-ms".
play() {
  "$1" -exename "$2" -log 2>&1 | awk '
    /first picture after/ { for (i = 1; i <= NF; ++i) if ($i == "after") first = $(i + 1) }
    /Start-up by phase/ {
      line = $0
      if (match(line, /show opened [0-9]+/)) opened = substr(line, RSTART + 12, RLENGTH - 12)
      if (match(line, /first picture drawn [0-9]+/)) drawn = substr(line, RSTART + 20, RLENGTH - 20)
    }
    END { print (first == "" ? "-" : first), (drawn == "" || opened == "" ? "-" : drawn - opened) }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else print v[int((NR + 1) / 2)] }'; }

printf '%-6s %-5s %14s %22s\n' show player "first ms" "open to drawn ms"
for kind in jpg png; do
  : >"$WORK/old" && : >"$WORK/new"
  for ((i = 0; i < RUNS; ++i)); do
    play "$OLD" "$WORK/$kind.qivshow" >>"$WORK/old"
    play "$NEW" "$WORK/$kind.qivshow" >>"$WORK/new"
  done
  for who in old new; do
    printf '%-6s %-5s %14s %22s\n' "$kind" "$who" "$(cut -d' ' -f1 "$WORK/$who" | median)" \
      "$(cut -d' ' -f2 "$WORK/$who" | median)"
  done
done
