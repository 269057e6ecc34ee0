#!/usr/bin/env bash
# Start-up of the player beside a bare SDL program that opens a window and
# shows one picture (tests/platform/host/video/bare), in one Xvfb server:
# the time from launch to the window shown and to the first picture on
# screen, the median of RUNS runs each, for the demo and for a show of
# full-HD photos.
#   scripts/startup-bench.sh [RUNS]        (default 7)
# OSTREL_BEFORE=PROGRAM times another build of the player too (a copy made
# before a change), in the same runs.
# The X server and the programs share two cores, as on a small machine:
# OSTREL_BENCH_CORES gives them (a taskset list, empty for no pinning), by
# default the last two cores the bench may use.
# Both programs say when they got there: the player's log ("-log") writes
# "Start-up: window shown" and "Start-up: first picture", the bare program
# "window" and "picture"; each line is timed as it arrives.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-7}

bash scripts/build.sh release ostrel bare-sdl-picture >/dev/null
[ -f build/demo/demo.qivshow ] || python3 scripts/make-demo-show.py build/demo build/engine/ostrel >/dev/null
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# The full-HD photo show: eight 1920 x 1080 JPEG photos of 3 s, one picture
# per slide, in a 1280 x 720 window.
python3 - "$WORK" <<'PY'
import os, subprocess, sys
sys.path.insert(0, "tests/fixtures")
from show_writer import VERSION, entry, project_file, read_file, write_show
work = sys.argv[1]
entries = []
lines = ["[Main]", "QivVersion=" + VERSION, "opt_scr_full=0", "opt_scr_width=1280", "opt_scr_height=720",
         "opt_withoutborder=0", "opt_scr_caption=Ostrel photos", "opt_hidecursor=0", "", "[Times]",
         "opt_slidescount=8"]
lines += ["opt_synchpos%d=%d" % (i, i * 3000) for i in range(1, 9)]
for i in range(1, 9):
    jpg = os.path.join(work, "photo%d.jpg" % i)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=1920x1080:rate=1,hue=h=%d" % (i * 40), "-frames:v", "1", "-q:v", "3", jpg],
                   check=True)
    entries.append(entry("photo%d.jpg" % i, read_file(jpg)))
    lines += ["", "[Slide%d]" % i, "bstyle=2", "bfn=photo%d.jpg" % i, "bsize=100"]
write_show(os.path.join(work, "photos.qivshow"), [entry("Project.qiv", project_file(lines))] + entries)
PY
# The bare program shows the demo's first picture too, as a JPEG (it reads
# no other kind).
ffmpeg -v error -y -i build/demo/demo/waves.png -q:v 3 "$WORK/demo-first.jpg"

export SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=x11
CORES=${OSTREL_BENCH_CORES-$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[-2:])))')}
PIN=()
[ -n "$CORES" ] && PIN=(taskset -c "$CORES")
echo "cores: ${CORES:-all}"
"${PIN[@]}" xvfb-run -a -s "-screen 0 1920x1080x24" python3 - "$RUNS" "$WORK" "${OSTREL_BEFORE:-}" <<'PY'
import os, signal, statistics, subprocess, sys, time
runs, work, before = int(sys.argv[1]), sys.argv[2], sys.argv[3]

def run(command, window_mark, picture_mark):
    start = time.monotonic()
    child = subprocess.Popen(command, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
    window = picture = None
    for line in child.stderr:
        now = (time.monotonic() - start) * 1000
        if window is None and window_mark in line:
            window = now
        if picture_mark in line:
            picture = now
            break
    child.send_signal(signal.SIGKILL)
    child.wait()
    return window, picture

def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")

cases = [("demo", "build/demo/demo.qivshow", os.path.join(work, "demo-first.jpg")),
         ("full-HD photos", os.path.join(work, "photos.qivshow"), os.path.join(work, "photo1.jpg"))]
print("%-16s %-8s %12s %12s" % ("show", "program", "window ms", "picture ms"))
for name, show, picture in cases:
    programs = {"bare": ["build/tests/platform/host/video/bare/bare-sdl-picture", picture, "1280", "720", "0"],
                "ostrel": ["build/engine/ostrel", "-log", show]}
    if before:
        programs["before"] = [before, "-log", show]
    samples = {program: [] for program in programs}
    # The programs take turns, so that a change in the machine's load falls
    # on all of them alike.
    for _ in range(runs):
        for program, command in programs.items():
            marks = ("window", "picture") if program == "bare" else ("Start-up: window shown",
                                                                    "Start-up: first picture")
            samples[program].append(run(command, *marks))
    results = {}
    for program in programs:
        results[program] = (median([s[0] for s in samples[program]]), median([s[1] for s in samples[program]]))
        print("%-16s %-8s %12.0f %12.0f" % (name, program, *results[program]))
    for program in programs:
        if program != "bare":
            print("%-16s %-8s %11.2fx %11.2fx" % (name, program + "/bare", results[program][0] / results["bare"][0],
                                                  results[program][1] / results["bare"][1]))
PY
