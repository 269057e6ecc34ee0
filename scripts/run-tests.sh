#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs every
# test; builds the sanitizer tree (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, with the fuzz targets) and runs every test
# again; runs the thread suites under ThreadSanitizer; runs each fuzz target
# for a bounded time. Prints the time of each phase at the end.
#   --quick   the release build and its tests only (the developer's loop)
# OSTREL_JOBS caps the parallel builds, tests and fuzzers (default: all cores,
# and one compile more).
set -euo pipefail
cd "$(dirname "$0")/.."

QUICK=false
case "${1:-}" in
  --quick) QUICK=true ;;
  "") ;;
  *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac

JOBS="${OSTREL_JOBS:-$(nproc)}"
# Unless capped, a build keeps one compile more than the cores busy: a
# compile waits on the disk and the compiler cache at times (a cold release
# build on two cores: 7:27 with three jobs, 8:05 with two).
BUILD_JOBS="${OSTREL_JOBS:-$((JOBS + 1))}"
PHASES=()
# A caller that did steps of its own first (CI) passes their seconds.
if [ -n "${OSTREL_EARLIER_SECONDS:-}" ]; then
  PHASES+=("$(printf '%-40s %4d:%02d' "CI: packages, layers, fixtures" $((OSTREL_EARLIER_SECONDS / 60)) $((OSTREL_EARLIER_SECONDS % 60)))")
fi
phase_start=0
phase_cpu=0
phase_name=""
# The processor seconds of the steps that ended so far, into CPU (bash's
# times: the waited-for children's user and system time; a subshell would
# see none of them). Beside a phase's wall time it shows how much of it was
# spent waiting for a processor on a busy machine.
CPU_TIMES=$(mktemp)
cpu_seconds() {
  times >"$CPU_TIMES"
  CPU=$(awk 'NR == 2 { for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] } printf "%d", s }' "$CPU_TIMES")
}
begin() {
  finish
  phase_name="$1"
  phase_start=$SECONDS
  cpu_seconds
  phase_cpu=$CPU
  echo "=== $phase_name ==="
}
finish() {
  if [ -n "$phase_name" ]; then
    cpu_seconds
    local wall=$((SECONDS - phase_start)) cpu=$((CPU - phase_cpu))
    PHASES+=("$(printf '%-40s %4d:%02d  (cpu %3d:%02d)' "$phase_name" $((wall / 60)) $((wall % 60)) $((cpu / 60)) $((cpu % 60)))")
  fi
  phase_name=""
}

# A build behind a test phase, at a low priority: the tests keep their
# pace (the plays are timed) and the build takes the processor time they
# leave. When the phase ends the build is given full priority and goes on,
# counted in the next phase (the same build in front then finds it done, or
# reports its fault), so the compiles it was running are not lost; where a
# user cannot give a lowered process its priority back, it is stopped
# instead and the build in front goes on from where it was.
behind_pid=""
build_behind() {  # CONFIG
  set -m  # its own process group, so that stopping it reaches the compilers' parent
  nice -n 10 env OSTREL_JOBS="$BUILD_JOBS" bash scripts/build.sh "$1" >"build/behind-$1-log.txt" 2>&1 &
  behind_pid=$!
  set +m
}
descendants() {  # PID: the processes under it (ninja starts each compile in a group of its own)
  local all list=("$1") i=0
  all=$(ps -e -o pid=,ppid=)
  while [ "$i" -lt "${#list[@]}" ]; do
    mapfile -t -O "${#list[@]}" list < <(awk -v p="${list[$i]}" '$2 == p { print $1 }' <<<"$all")
    i=$((i + 1))
  done
  echo "${list[@]:1}"
}
stop_behind() {
  [ -n "$behind_pid" ] || return 0
  kill -TERM -- "-$behind_pid" 2>/dev/null || true
  wait "$behind_pid" 2>/dev/null || true
  behind_pid=""
}
bring_behind_forward() {
  [ -n "$behind_pid" ] || return 0
  renice -n 0 -p "$behind_pid" >/dev/null 2>&1 || { stop_behind; return 0; }
  # Its processes from the top, so that one started meanwhile inherits the priority.
  # shellcheck disable=SC2046  # a list of process ids
  renice -n 0 -p $(descendants "$behind_pid") >/dev/null 2>&1 || true
  wait "$behind_pid" 2>/dev/null || true
  behind_pid=""
}

# Tests that passed only on their second try are listed when the run ends
# (however it ends), so that flakiness stays visible.
rm -f build/ctest-log.txt build-asan/ctest-log.txt build-tsan/ctest-log.txt
second_tries() {
  echo "=== passed only on the second try ==="
  for log in build/ctest-log.txt build-asan/ctest-log.txt build-tsan/ctest-log.txt; do
    [ -f "$log" ] || continue
    sed -nE 's/.*Test +#[0-9]+: ([^ ]+) \.*\*\*\*.*/\1/p' "$log" | sort -u | while read -r name; do
      if grep -F ": $name " "$log" | grep -q ' Passed '; then
        echo "  $name (${log%%/*})"
      fi
    done
  done
}
report() {
  local status=$?
  stop_behind
  finish
  second_tries
  echo "test order seed: GTEST_RANDOM_SEED=${GTEST_RANDOM_SEED:-}"
  echo "=== phase times ($JOBS cores) ==="
  printf '%s\n' "${PHASES[@]}"
  local total=$((SECONDS + ${OSTREL_EARLIER_SECONDS:-0}))
  cpu_seconds
  rm -f "$CPU_TIMES"
  printf '%-40s %4d:%02d  (cpu %3d:%02d)\n' "total" $((total / 60)) $((total % 60)) $((CPU / 60)) $((CPU % 60))
  [ "$status" -eq 0 ] || echo "FAILED in the last phase above" >&2
}
trap report EXIT

# Tests run in parallel; one that fails is run again once: timing-sensitive
# thread tests can miss a deadline on a loaded machine (ThreadSanitizer slows
# them most), a real fault fails both runs. One that passes only then is
# listed at the end.
run_suite() {
  ctest --test-dir "$1" "${@:2}" -j "$JOBS" --timeout 600 --output-on-failure --repeat until-pass:2 |
    tee "$1/ctest-log.txt"
}

begin "packages and fixtures"
bash scripts/deps.sh
# Real picture and sound files from Debian packages for the loader and
# decoder tests (skipped when they cannot be fetched).
bash tests/fixtures/fetch-debian-images.sh || true
bash tests/fixtures/fetch-debian-sounds.sh || true
export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}"
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
# The leak checker of clang 14 reads a bad dynamic-TLS range of Mesa's
# libraries and crashes at exit; leaks are still found without it.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:intercept_tls_get_addr=0}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}"

# The order of the shuffled whole-program runs (<program>.Shuffled): one
# seed for the run, printed so that a failing order can be repeated with
# GTEST_RANDOM_SEED=N ctest -R Shuffled. A program that fails runs again in
# the same order.
export GTEST_RANDOM_SEED="${GTEST_RANDOM_SEED:-$((RANDOM % 99999 + 1))}"
echo "test order seed: GTEST_RANDOM_SEED=$GTEST_RANDOM_SEED"

# The plays (label "play": whole shows on llvmpipe against the clock) and
# the checks of the installed program (label "install") run in the release
# tree only, at the player's own speed; every other test runs in the
# sanitizer tree, which finds more. The quick loop builds and runs
# everything in the release tree. The benchmarks are built where the README
# runs them, in the release tree (batched, as the test programs are).
begin "release build"
if $QUICK; then
  OSTREL_JOBS="$BUILD_JOBS" bash scripts/build.sh release
else
  # The layer check runs here once for the whole run (the instrumented
  # trees compile the same sources); ninja starts it first.
  OSTREL_JOBS="$BUILD_JOBS" bash scripts/build.sh release check_layers ostrel ostrel-show-info play_tests viewer_tests ostrel_bench
fi
if $QUICK; then
  begin "release tests"
  run_suite build
  exit 0
fi
begin "release tests (sanitize build behind)"
# The plays wait for their shows' clocks much of the time: the sanitizer
# tree builds behind them.
build_behind sanitize
run_suite build -L 'play|install'

begin "sanitize build, the rest (with fuzz)"
bring_behind_forward
OSTREL_JOBS="$BUILD_JOBS" bash scripts/build.sh sanitize
begin "sanitize tests (tsan build behind)"
build_behind tsan
run_suite build-asan -LE 'play|install'

# The thread suites each test program names (THREAD_SUITES in its
# CMakeLists.txt).
begin "tsan build, the rest"
bring_behind_forward
OSTREL_JOBS="$BUILD_JOBS" bash scripts/build.sh tsan
begin "tsan thread suites"
run_suite build-tsan -L thread_suite

begin "fuzz"
bash scripts/run-fuzz.sh
