#!/usr/bin/env bash
# The installed tree and the Debian package:
#   check-install.sh BUILD_DIR
# installs into a scratch root (DESTDIR), checks the files, the desktop
# entry (desktop-file-validate), the MIME type (update-mime-database) and
# the manual page (man -l, no warnings); then builds the package with
# cpack, checks its dependencies and unpacks it (dpkg -x) to the same files.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

FILES=(usr/bin/ostrel usr/bin/ostrel-show-info usr/share/applications/ostrel.desktop
       usr/share/mime/packages/ostrel.xml usr/share/icons/hicolor/scalable/apps/ostrel.svg
       usr/share/man/man1/ostrel.1)

check_tree() {  # ROOT
  local root=$1
  for f in "${FILES[@]}"; do [ -f "$root/$f" ] || fail "$f missing in $root"; done
  for f in usr/bin/ostrel usr/bin/ostrel-show-info; do [ -x "$root/$f" ] || fail "$f is not executable"; done
  local entry=$root/usr/share/applications/ostrel.desktop
  desktop-file-validate "$entry" || fail "desktop-file-validate"
  grep -qx 'Exec=ostrel %f' "$entry" || fail "Exec line"
  grep -qx 'Terminal=false' "$entry" || fail "Terminal line"
  grep -qx 'MimeType=application/x-qivshow;' "$entry" || fail "MimeType line"
  # The MIME database made from the package's XML knows show files by name.
  cp -r "$root/usr/share/mime" "$SCRATCH/mime-check"
  update-mime-database "$SCRATCH/mime-check" || fail "update-mime-database"
  grep -q 'application/x-qivshow:\*\.qivshow' "$SCRATCH/mime-check/globs2" || fail "no glob for *.qivshow"
  rm -rf "$SCRATCH/mime-check"
  # The manual page renders, without warnings.
  local warnings
  warnings=$(LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l -Tutf8 -Z "$root/usr/share/man/man1/ostrel.1" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man warnings: $warnings"
  local page
  page=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$root/usr/share/man/man1/ostrel.1" 2>/dev/null)
  for heading in SYNOPSIS OPTIONS KEYS "EXIT STATUS" ENVIRONMENT FILES; do
    grep -q "^$heading" <<<"$page" || fail "man page without $heading"
  done
  # The installed player answers.
  "$root/usr/bin/ostrel" --version | grep -q '^ostrel [0-9]' || fail "ostrel --version"
}

DESTDIR="$SCRATCH/root" cmake --install "$BUILD" --prefix /usr >/dev/null
check_tree "$SCRATCH/root"

(cd "$SCRATCH" && cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$SCRATCH/package" >/dev/null) || fail "cpack"
DEB=$(ls "$SCRATCH"/package/ostrel_*.deb)
DEPENDS=$(dpkg-deb -f "$DEB" Depends)
for dep in libsdl2-2.0-0 libc6 libfreetype6 libharfbuzz0b libegl1 libgl1-mesa-dri libavformat59; do
  grep -q "\b$dep\b" <<<"$DEPENDS" || fail "$dep not among the dependencies: $DEPENDS"
done
dpkg -x "$DEB" "$SCRATCH/unpacked"
check_tree "$SCRATCH/unpacked"
echo "installed tree and package: ok ($(basename "$DEB"), Depends: $DEPENDS)"
