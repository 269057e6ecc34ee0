#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Safe to run
# again: it installs only what is missing.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config ccache git lld
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libsdl2-dev libgl-dev libegl-dev
  libfreetype-dev libharfbuzz-dev libfontconfig-dev libfribidi-dev
  zlib1g-dev libjpeg-dev libpng-dev libgif-dev liblcms2-dev libmpg123-dev libiptcdata0-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libavfilter8
  unicode-data python3
  # the locale sources the locale tests compile (localedef)
  locales
  # run, headless
  libgl1-mesa-dri libegl-mesa0 xvfb xauth xdg-utils
  # the installed program and its package: the entry, the MIME type, the
  # manual page, the file manager's open
  desktop-file-utils shared-mime-info man-db libglib2.0-bin dpkg-dev
  # xdg-open outside a desktop (mimetype), the package's lint
  libfile-mimeinfo-perl lintian
  # the X client that reads the screen and presses keys in the sync test
  libx11-6 libxtst6
  # the pointer's moves and clicks on the run box under Xvfb, a window
  # manager that moves the box as a desktop's does, and one that maps
  # windows late and keeps a full screen above the others
  xdotool openbox fluxbox
  # another program that holds the keyboard (xev) while a show asks
  x11-utils
  # fonts the text tests lay out with (never fonts-arkpandora: its rules
  # map Arial and Times New Roman to faces of other widths)
  fontconfig fonts-liberation2 fonts-croscore fonts-dejavu-core fonts-crosextra-carlito fonts-crosextra-caladea
  fonts-noto-core
  # CJK faces per language and a colour emoji font of bitmaps only, whose
  # pictures are drawn scaled in their own colours
  fonts-noto-cjk fonts-noto-color-emoji
  # colour profiles installed in the shared ICC folder
  icc-profiles-free
  # sound and video fixtures made by the tests
  ffmpeg sox
  # screenshots of the window tests under Xvfb
  imagemagick
  # scripts/measure-hostile-shows.sh: peak memory, Escape pressed in the
  # window; progressive JPEGs of scripts/make-hostile-shows.py
  time xdotool libjpeg-turbo-progs
)

# A package counts as installed once it is unpacked and configured, also
# while its triggers are still to run (another install in progress or cut
# short): what it ships already works.
declare -A present=()
while read -r name status; do
  case "$status" in
    installed|triggers-pending|triggers-awaited) present[${name%%:*}]=1 ;;
  esac
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  [ -n "${present[$p]:-}" ] || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
bash "$(dirname "$0")/update-package-lists.sh"
# The install waits for dpkg's lock by itself (DPkg::Lock::Timeout).
DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout="${OSTREL_APT_LOCK_WAIT:-900}" install -y \
  --no-install-recommends "${missing[@]}"
