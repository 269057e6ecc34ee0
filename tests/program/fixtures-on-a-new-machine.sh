#!/usr/bin/env bash
# The fixture scripts on a new machine, with stand-ins for apt-get,
# dpkg-deb, id and localedef on the PATH:
#   fixtures-on-a-new-machine.sh SOURCE_DIR
# with empty package lists a fetch reads them first (apt-get update) and
# fills its cache; a package that stays unknown fails the fetch CI requires.
# A locale that cannot be compiled (no locales package) fails the locale
# fixture with a message when CI requires the fixtures, and only says so
# otherwise.
set -euo pipefail
SOURCE=$(cd "$1" && pwd)
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

FAKES=$SCRATCH/bin
mkdir -p "$FAKES"
# apt-get: records its arguments; "download" knows no package until
# "update" ran (unless FAKE_UNKNOWN), then writes an empty file per package.
cat > "$FAKES/apt-get" <<'FAKE'
#!/usr/bin/env bash
echo "$*" >> "$FAKE_LOG"
case " $* " in
  *" update "*) exit 0 ;;
  *" download "*)
    if [ -n "${FAKE_UNKNOWN:-}" ] || ! grep -qw update "$FAKE_LOG"; then
      echo "E: Unable to locate package $2" >&2; exit 100
    fi
    shift
    for p in "$@"; do : > "${p}_1.0_all.deb"; done ;;
esac
FAKE
# dpkg-deb -x DEB FOLDER: one file of each kind the fetch scripts copy.
cat > "$FAKES/dpkg-deb" <<'FAKE'
#!/usr/bin/env bash
x=$3
for f in usr/share/go-1.19/src/image/testdata/a.jpeg usr/share/go-1.19/src/image/testdata/a.gif \
         usr/share/go-1.19/src/image/testdata/a.png usr/share/go-1.19/src/image/png/testdata/pngsuite/b.png \
         usr/share/go-1.19/src/image/png/testdata/c.png usr/share/gocode/src/golang.org/x/image/testdata/d.bmp \
         usr/share/gocode/src/golang.org/x/image/testdata/d.png usr/share/forensics-samples/original-files/pic1/e.jpg \
         usr/share/forensics-samples/original-files/pic1/f.JPG usr/share/forensics-samples/original-files/pic2/g.jpg \
         usr/share/sounds/freedesktop/stereo/bell.oga; do
  mkdir -p "$x/$(dirname "$f")" && : > "$x/$f"
done
FAKE
printf '#!/bin/sh\necho 0\n' > "$FAKES/id"
# localedef as without the locales package: an empty folder and status 4.
printf '#!/bin/sh\nmkdir -p "$5"\necho "cannot open locale definition file" >&2\nexit 4\n' > "$FAKES/localedef"
chmod +x "$FAKES"/*

fetch() {  # SCRIPT [ENV...] -> status; the log in $SCRATCH/log, the cache in $SCRATCH/cache
  local script=$1 status=0
  shift
  rm -rf "$SCRATCH/cache" && : > "$SCRATCH/log"
  env PATH="$FAKES:$PATH" FAKE_LOG="$SCRATCH/log" OSTREL_FIXTURES_DIR="$SCRATCH/cache" OSTREL_REQUIRE_FIXTURES=1 "$@" \
    bash "$SOURCE/tests/fixtures/$script" >"$SCRATCH/out" 2>&1 || status=$?
  return $status
}
for script in fetch-debian-images.sh fetch-debian-sounds.sh; do
  fetch $script || { cat "$SCRATCH/out" >&2; fail "$script failed with empty package lists"; }
  [ "$(grep -cw update "$SCRATCH/log")" -eq 1 ] || fail "$script: lists not read once: $(cat "$SCRATCH/log")"
  [ -n "$(find "$SCRATCH/cache" -type f ! -name '.*')" ] || fail "$script filled no cache"
  [ $script != fetch-debian-sounds.sh ] || [ -f "$SCRATCH/cache/sound-theme/bell.oga" ] || fail "no sound in the cache"
  if fetch $script FAKE_UNKNOWN=1; then fail "$script passed without its packages"; fi
  grep -q 'not available' "$SCRATCH/out" || fail "$script failed without saying why: $(cat "$SCRATCH/out")"
done

locales() {  # [ENV...] -> status; the output in $SCRATCH/out
  local status=0
  rm -rf "$SCRATCH/locales"
  env -u OSTREL_REQUIRE_FIXTURES PATH="$FAKES:$PATH" "$@" bash "$SOURCE/tests/fixtures/compile-locales.sh" "$SCRATCH/locales" de_DE ru_RU \
    >"$SCRATCH/out" 2>&1 || status=$?
  return $status
}
locales || fail "compile-locales.sh failed where the tests may skip: $(cat "$SCRATCH/out")"
grep -q 'de_DE not compiled' "$SCRATCH/out" || fail "compile-locales.sh said nothing of a missing locale"
[ ! -e "$SCRATCH/locales/de_DE.UTF-8" ] || fail "compile-locales.sh left a locale folder without tables"
if locales OSTREL_REQUIRE_FIXTURES=1; then fail "compile-locales.sh passed without locales where CI requires them"; fi
grep -q 'locales package' "$SCRATCH/out" || fail "compile-locales.sh did not name the locales package"
echo "fixture scripts on a new machine: ok"
