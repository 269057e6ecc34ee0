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
  # run, headless
  libgl1-mesa-dri libegl-mesa0 xvfb xauth xdg-utils
  # the installed program and its package: the entry, the MIME type, the
  # manual page, the file manager's open
  desktop-file-utils shared-mime-info man-db libglib2.0-bin dpkg-dev
  # the X client that reads the screen and presses keys in the sync test
  libx11-6 libxtst6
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
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
