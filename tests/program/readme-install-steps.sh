#!/usr/bin/env bash
# The README's steps (demo, install, package) in the README's order, on the
# checkout's own build tree:
#   readme-install-steps.sh BUILD_DIR SOURCE_DIR
# The README's commands work on SOURCE_DIR/build, so BUILD_DIR must be that
# tree (another one skips). Every program the install takes from the tree is
# removed first, as on a fresh clone: the demo command must make each again
# (it once built the player alone, and the install then stopped at
# ostrel-show-info). The objects are kept: a fresh copy of the checkout took
# ten minutes to build without a compiler cache, and CI's own clone already
# shows that the tree builds from what git tracks. The demo command plays
# without a display, from the demo's last two seconds ("-time 44001" added),
# the install goes into a scratch root (DESTDIR) and the package into build/;
# each must succeed and put the programs, their manual pages and the
# package's files in place.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "$BUILD" != "$SOURCE/build" ]; then
  echo "SKIP: the README's commands build $SOURCE/build, not this tree ($BUILD)"
  exit 77
fi

readme_command() {  # PATTERN: the README's indented command line, without its comment
  local line
  line=$(grep -m1 -E "^    $1" "$SOURCE/README.md") || fail "the README has no command '$1'"
  sed -e 's/^ *//' -e 's/ *#.*$//' <<<"$line"
}
PLAY=$(readme_command 'bash scripts/play-demo\.sh')
INSTALL=$(readme_command 'cmake --install build')
PACKAGE=$(readme_command 'cd build && cpack')

# What the install copies from the tree and the build makes (the manual
# pages are made when the tree is configured).
mapfile -t PROGRAMS < <(find "$BUILD" -name cmake_install.cmake -exec grep -ho "\"$BUILD/[^\"]*\"" {} + |
                        tr -d '"' | sort -u | while read -r f; do
                          ninja -C "$BUILD" -t query "${f#"$BUILD"/}" >/dev/null 2>&1 && echo "$f"
                        done)
[ ${#PROGRAMS[@]} -ge 2 ] || fail "the install takes ${#PROGRAMS[@]} built files from $BUILD: ${PROGRAMS[*]}"
rm -f "${PROGRAMS[@]}"

touch "$SCRATCH/start"
run() {  # NAME COMMAND
  echo "README: $2"
  local status=0
  (cd "$SOURCE" && env -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=dummy DESTDIR="$SCRATCH/root" \
     timeout 600 bash -c "$2") >"$SCRATCH/$1.out" 2>&1 || status=$?
  [ $status -eq 0 ] || { tail -n 30 "$SCRATCH/$1.out" >&2; fail "'$2' ended with status $status"; }
}
run play "$PLAY -time 44001"
for f in "${PROGRAMS[@]}"; do
  [ -f "$f" ] || fail "'$PLAY' did not build ${f#"$SOURCE"/}, which '$INSTALL' installs"
done
run install "$INSTALL"
run package "$PACKAGE"

PREFIX=$(sed -nE 's/.*--prefix +([^ ]+).*/\1/p' <<<"$INSTALL")
for f in bin/ostrel bin/ostrel-show-info share/man/man1/ostrel.1.gz share/man/man1/ostrel-show-info.1.gz \
         share/applications/ostrel.desktop share/mime/packages/ostrel.xml share/doc/ostrel/copyright; do
  [ -f "$SCRATCH/root$PREFIX/$f" ] || fail "'$INSTALL' did not install $PREFIX/$f"
done
DEB=$(find "$BUILD" -maxdepth 1 -name 'ostrel_*.deb' -newer "$SCRATCH/start" | head -n 1)
[ -n "$DEB" ] || fail "'$PACKAGE' made no package in build/"
CONTENTS=$(dpkg -c "$DEB")
for f in usr/bin/ostrel usr/bin/ostrel-show-info usr/share/man/man1/ostrel-show-info.1.gz; do
  grep -q " \./$f$" <<<"$CONTENTS" || fail "$(basename "$DEB") holds no $f"
done
echo "README steps on the checkout's tree: ok"
