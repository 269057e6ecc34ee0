#!/usr/bin/env bash
# The installed tree and the Debian package:
#   check-install.sh BUILD_DIR
# installs into a scratch root (DESTDIR), checks the files, the desktop
# entry (desktop-file-validate), the MIME type (update-mime-database) and
# the manual pages (man -l, no warnings, every exit status of --help); then
# builds the package with cpack, checks its dependencies, unpacks it (dpkg -x)
# to the same files and, where lintian is installed, has it report nothing.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

FILES=(usr/bin/ostrel usr/bin/ostrel-show-info usr/share/applications/ostrel.desktop
       usr/share/mime/packages/ostrel.xml usr/share/icons/hicolor/scalable/apps/ostrel.svg
       usr/share/man/man1/ostrel.1.gz usr/share/man/man1/ostrel-show-info.1.gz
       usr/share/doc/ostrel/copyright usr/share/doc/ostrel/changelog.gz)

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
  # The manual pages render, without warnings, with their sections.
  local page warnings ostrel_page=""
  for page in ostrel ostrel-show-info; do
    local file=$root/usr/share/man/man1/$page.1.gz
    warnings=$(LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l -Tutf8 -Z "$file" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page.1: man warnings: $warnings"
    local text
    text=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$file" 2>/dev/null)
    local headings=(SYNOPSIS DESCRIPTION "EXIT STATUS")
    [ $page = ostrel ] && headings+=(OPTIONS KEYS ENVIRONMENT FILES)
    for heading in "${headings[@]}"; do
      grep -q "^$heading" <<<"$text" || fail "$page.1 without $heading"
    done
    [ $page != ostrel ] || ostrel_page=$text
  done
  # Every exit status the player's --help names is in its page.
  local codes
  codes=$("$root/usr/bin/ostrel" --help | sed -n '/^Exit status:/,$p' | grep -oE '(^|[ ,])[0-9]+ (when|after|for)' |
          grep -oE '[0-9]+')
  [ "$(wc -w <<<"$codes")" -ge 4 ] || fail "--help names the exit codes $codes"
  local exits
  exits=$(sed -n '/^EXIT STATUS/,/^[A-Z]/p' <<<"$ostrel_page")
  for code in $codes; do
    grep -qE "^ {7}$code( |$)" <<<"$exits" || fail "ostrel.1 does not list exit status $code"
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
if command -v lintian >/dev/null; then
  # Errors and warnings (the informational tags are allowed).
  tags=$(lintian "$DEB" 2>&1 | grep -v 'running with root privileges' || true)
  [ -z "$tags" ] || fail "lintian: $tags"
else
  echo "lintian is not installed: the package's lint is not checked"
fi
echo "installed tree and package: ok ($(basename "$DEB"), Depends: $DEPENDS)"
