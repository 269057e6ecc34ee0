#!/usr/bin/env bash
# Installs what is missing, builds the release and the sanitizer
# configurations and runs every test in both; then runs the thread tests
# under ThreadSanitizer and the fuzz targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
# Real picture files from Debian packages for the loader tests (skipped
# when they cannot be fetched).
bash tests/fixtures/fetch-debian-images.sh || true
export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}"
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Tests that passed only on their second try are listed when the run ends
# (however it ends), so that flakiness stays visible.
rm -f build/ctest-log.txt build-asan/ctest-log.txt
second_tries() {
  echo "=== passed only on the second try ==="
  for log in build/ctest-log.txt build-asan/ctest-log.txt; do
    [ -f "$log" ] || continue
    sed -nE 's/.*Test +#[0-9]+: ([^ ]+) \.*\*\*\*.*/\1/p' "$log" | sort -u | while read -r name; do
      if grep -F ": $name " "$log" | grep -q ' Passed '; then
        echo "  $name (${log%%/*})"
      fi
    done
  done
}
trap second_tries EXIT

for config in release sanitize; do
  echo "=== $config ==="
  bash scripts/build.sh "$config"
  dir=build; [ "$config" = sanitize ] && dir=build-asan
  # A test that fails is run again once: timing-sensitive thread tests can
  # miss a deadline on a loaded machine; a real fault fails both runs.
  ctest --test-dir "$dir" -j "$(nproc)" --timeout 600 --output-on-failure --repeat until-pass:2 |
    tee "$dir/ctest-log.txt"
done

# Thread-heavy units: their tests again under ThreadSanitizer (core tests
# only, to keep the run short).
THREAD_TESTS='SysObj*:SysLock*:sxThreads2*:kvMonitors*:kvEventList*:kvPostEventList*:kvEventUtils*:kvTimer2Test*:TThreadTimerTest*:kvThreadEventList*:kvQivThreads*:kvLog*'
echo "=== tsan (thread tests) ==="
bash scripts/build.sh tsan core_tests
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}" \
  build-tsan/tests/core/core_tests --gtest_filter="$THREAD_TESTS" --gtest_brief=1
# The pixel-format registry is read without locks by many threads; colour
# profiles build their grid once for all threads.
bash scripts/build.sh tsan imaging_tests
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}" \
  build-tsan/tests/imaging/imaging_tests --gtest_filter='SysPixelFormatTest.*:kvColorProfileTest.ThreadsShareOneGrid' \
  --gtest_brief=1
# The image task queue's worker against posting, cancelling and stopping;
# glyph outlines of several threads through the one shared screen DC.
bash scripts/build.sh tsan text_tests
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}" \
  build-tsan/tests/text/text_tests --gtest_filter='kvQivTextThread.*:winTextVectorizer.GlyphsOfSeveralThreads' --gtest_brief=1

# The image cache of the show's files is shared by every thread that loads.
bash scripts/build.sh tsan container_tests
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}" \
  build-tsan/tests/show/container/container_tests --gtest_filter='kvQivFileAccessor2Test.*' --gtest_brief=1

# The texture store is filled by loader threads while the UI thread draws;
# video planes are written by the decoder thread.
bash scripts/build.sh tsan render3d_tests
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}" \
  build-tsan/tests/render3d/render3d_tests --gtest_filter='Dev3DTexStore.*:YUVImage.ReleaseTexturesWaitsForAHeldPlane' \
  --gtest_brief=1

# Button part pictures are shared by the composing threads; video colour
# tables are handed out while another thread replaces them.
bash scripts/build.sh tsan effects_tests
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}" \
  build-tsan/tests/effects/effects_tests \
  --gtest_filter='ButtonGenerator2Theme.TwoThreadsComposeAtOnce:kvColorGrade.TablesHandedOutSurviveAnotherProfile' --gtest_brief=1

# One spline-graph function serves the slide loader and the UI thread;
# object shadows and later text pictures are built on the picture task
# thread; the slide cache builds on a loader thread while another thread
# makes the slides' resources.
bash scripts/build.sh tsan model_tests
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}" \
  build-tsan/tests/show/model/model_tests --gtest_filter='kvCalcTest.SharedSplineGraphOnTwoThreads:kvQivObjects4Shadows.*:kvQivText.LaterBuildsOnTheTaskQueue:kvQivSlideUtils3Threads.*' \
  --gtest_brief=1

# Sound output: the mixer against feeding threads, the timer channel, the
# SDL device closing while buffers feed; music channels, their player and
# the channel killer; the music player's and loader's threads.
bash scripts/build.sh tsan media_tests host_audio_tests
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}" \
  build-tsan/tests/media/media_tests --gtest_filter='SoundMixerTest.*:winWaveOutDeviceTest.*:winTimerChannelTest.*:MusicClassesTest.*:CompositeDecoderTest.*:kvQivMusicPlayer2Threads.*' \
  --gtest_brief=1
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}" \
  build-tsan/tests/platform/host/audio/host_audio_tests --gtest_filter='HostSoundOutputTest.*' --gtest_brief=1

# The engine against its slide loader's worker, the killer that ends
# replaced loaders and music players, and the music player's threads.
bash scripts/build.sh tsan engine_tests
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}" \
  build-tsan/tests/engine/engine_tests --gtest_filter='kvQivEngine2.*:kvQivSlideLoaderTest.*:kvQivSlideSupplier.*' --gtest_brief=1

echo "=== fuzz ==="
bash scripts/run-fuzz.sh
