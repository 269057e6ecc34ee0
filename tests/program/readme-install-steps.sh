#!/usr/bin/env bash
# The README's steps from a fresh clone, in the README's order:
#   readme-install-steps.sh SOURCE_DIR
# copies the checkout's files (what git tracks, or would: no build trees)
# to a scratch folder and there runs, as the README gives them, the demo
# command (without a display, from the demo's last two seconds: "-time 44001"
# added), the install command (into a scratch root: DESTDIR) and the package
# command; each must succeed and put the programs, their manual pages and
# the package's files in place. The compiler cache is shared, with paths
# taken relative to the copy, so that the fresh build takes a minute.
set -euo pipefail
SOURCE=$(cd "$1" && pwd)
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

readme_command() {  # PATTERN: the README's indented command line, without its comment
  local line
  line=$(grep -m1 -E "^    $1" "$SOURCE/README.md") || fail "the README has no command '$1'"
  sed -e 's/^ *//' -e 's/ *#.*$//' <<<"$line"
}
PLAY=$(readme_command 'bash scripts/play-demo\.sh')
INSTALL=$(readme_command 'cmake --install build')
PACKAGE=$(readme_command 'cd build && cpack')

CLONE=$SCRATCH/ostrel
mkdir -p "$CLONE"
if git -C "$SOURCE" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$SOURCE" && git ls-files -z --cached --others --exclude-standard |
     tar --null -T - --ignore-failed-read -cf - 2>/dev/null) | tar -xf - -C "$CLONE"
else
  (cd "$SOURCE" && tar --exclude='./build*' -cf - .) | tar -xf - -C "$CLONE"
fi
[ ! -e "$CLONE/build" ] || fail "the copy has a build tree"

run() {  # NAME COMMAND
  echo "README: $2"
  local status=0
  (cd "$CLONE" && env -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=dummy \
     CCACHE_BASEDIR="$CLONE" CCACHE_NOHASHDIR=true OSTREL_JOBS="${OSTREL_JOBS:-4}" \
     DESTDIR="$SCRATCH/root" timeout 900 bash -c "$2") >"$SCRATCH/$1.out" 2>&1 || status=$?
  [ $status -eq 0 ] || { tail -n 30 "$SCRATCH/$1.out" >&2; fail "'$2' ended with status $status"; }
}
run play "$PLAY -time 44001"
run install "$INSTALL"
run package "$PACKAGE"

PREFIX=$(sed -nE 's/.*--prefix +([^ ]+).*/\1/p' <<<"$INSTALL")
for f in bin/ostrel bin/ostrel-show-info share/man/man1/ostrel.1.gz share/man/man1/ostrel-show-info.1.gz \
         share/applications/ostrel.desktop share/mime/packages/ostrel.xml share/doc/ostrel/copyright; do
  [ -f "$SCRATCH/root$PREFIX/$f" ] || fail "'$INSTALL' did not install $PREFIX/$f"
done
DEB=$(ls "$CLONE"/build/ostrel_*.deb 2>/dev/null) || fail "'$PACKAGE' made no package in build/"
CONTENTS=$(dpkg -c "$DEB")
for f in usr/bin/ostrel usr/bin/ostrel-show-info usr/share/man/man1/ostrel-show-info.1.gz; do
  grep -q " \./$f$" <<<"$CONTENTS" || fail "$(basename "$DEB") holds no $f"
done
echo "README steps from a fresh clone: ok"
