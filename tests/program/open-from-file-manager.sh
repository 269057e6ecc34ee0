#!/usr/bin/env bash
# A show file opened the way a file manager opens it:
#   open-from-file-manager.sh BUILD_DIR SOURCE_DIR
# installs into a scratch prefix, makes its MIME and desktop databases and
# points XDG_DATA_DIRS at it; then, under Xvfb, the default program for show
# files must be the player, and "gio open" of the plain test show (what
# desktop file managers and xdg-open on a desktop use) must start it: its red
# first slide appears on the screen and the player ends by itself when the
# show does; so must xdg-open outside a desktop environment, where mimetype
# is installed.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

PREFIX=$SCRATCH/prefix
# A desktop of nobody's: no user settings, the scratch prefix first.
export HOME=$SCRATCH/home XDG_DATA_HOME=$SCRATCH/home/.local/share XDG_CONFIG_HOME=$SCRATCH/home/.config
export XDG_DATA_DIRS=$PREFIX/share:/usr/share PATH=$PREFIX/bin:$PATH
export SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=x11
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"

cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
update-mime-database "$PREFIX/share/mime"
update-desktop-database "$PREFIX/share/applications"
python3 "$SOURCE/tests/fixtures/make-plain-show.py" "$SCRATCH/shows" >/dev/null

DEFAULT=$(xdg-mime query default application/x-qivshow)
[ "$DEFAULT" = ostrel.desktop ] || fail "default program for show files: '$DEFAULT'"

SHOW=$SCRATCH/shows/demo.qivshow
TYPE=$(gio info -a standard::content-type "$SHOW" | sed -n 's/.*standard::content-type: //p')
[ "$TYPE" = application/x-qivshow ] || fail "content type of a show file: '$TYPE'"

# Under Xvfb: OPENER SHOW; a slide of the show (red, then blue: 6 s in all)
# seen on the screen and the player gone by itself. The bounds are of time,
# not of looks: on a loaded machine a look at the screen takes a second or
# more, and 300 of them took longer than the whole test's limit.
cat > "$SCRATCH/open.sh" <<'INNER'
set -u
opener=$1 show=$2
$opener "$show" &
seen=0
deadline=$((SECONDS + 90))
while [ $SECONDS -lt $deadline ]; do
  sleep 0.2
  fraction=$(import -silent -window root png:- 2>/dev/null |
             convert png:- -fuzz 15% -fill white -opaque red -opaque blue -fill black +opaque white \
                     -format '%[fx:mean]' info: 2>/dev/null)
  if awk -v f="${fraction:-0}" 'BEGIN { exit !(f > 0.1) }'; then seen=1; break; fi
done
[ $seen = 1 ] || { echo "no slide of the show on the screen" >&2; exit 3; }
deadline=$((SECONDS + 60))
while [ $SECONDS -lt $deadline ]; do
  pgrep -f "ostrel $show" >/dev/null || exit 0
  sleep 0.1
done
echo "the player did not end with its show" >&2
for pid in $(pgrep -f "ostrel $show"); do kill "$pid"; done
exit 4
INNER
timeout 240 sh "$SOURCE/tests/support/on-xvfb.sh" -s "-screen 0 1280x720x24" bash "$SCRATCH/open.sh" "gio open" "$SHOW" ||
  fail "gio open: the show did not play (status $?)"
# xdg-open outside a desktop environment takes the type from xdg-mime,
# which reads the MIME database's globs through mimetype
# (libfile-mimeinfo-perl, which the package recommends); without it, it asks
# file(1), which cannot tell a show by its content.
if command -v mimetype >/dev/null; then
  TYPE=$(xdg-mime query filetype "$SHOW")
  [ "$TYPE" = application/x-qivshow ] || fail "xdg-mime query filetype of a show file: '$TYPE'"
  timeout 240 sh "$SOURCE/tests/support/on-xvfb.sh" -s "-screen 0 1280x720x24" bash "$SCRATCH/open.sh" "xdg-open" "$SHOW" ||
    fail "xdg-open outside a desktop: the show did not play (status $?)"
else
  echo "mimetype is not installed: xdg-open outside a desktop is not checked"
fi
echo "opened from a file manager: ok"
