#!/usr/bin/env python3
"""Plays a show of large progressive photos with two or more players,
alternately, in one run, grabs the screen 1 s into each slide (and halfway
through each slide's dissolve in) and prints how sharp each grab is beside
the first player's, with each play's peak memory:

    compare-slide-sharpness.py OLD_PLAYER NEW_PLAYER... [--slides 20] [--seconds 3]
                               [--size 6000x4000] [--at 1.0] [--rounds 1] [--cores 6,7] [--work DIR] [--keep]

A player may be given as NAME=PATH (the first is named old, the others new
unless named); each after the first is judged against the first.

The show: SLIDES photos of SIZE (ffmpeg's testsrc2 with noise, fine detail in
every tile, each its own file made progressive by jpegtran, as a camera's
or an editor's file is), each fitted to a 1920 x 1080 window for SECONDS,
each after the first coming in by a 1 s dissolve. Sharpness is the variance
of the grab's Laplacian (ffmpeg's convolution filter); a slide's grab drawn
from a level coarser than it needs loses most of the photo's fine detail,
and with it most of that variance. A play passes where every grab 1 s into
a slide is at least 0.95 times as sharp as the first player's in the same
round; the script exits 1 when a newer player's play fails.

Each play takes the measure lock (/tmp/measure.lock) for its own length
only; the player and its Xvfb screen run pinned to CORES, with two llvmpipe
threads; the grabs (one ffmpeg capturing the screen ten times a second) run
on the other cores. The grabs are timed from the first one that is not
black: the show's clock starts with its first picture. A grab 1 s into a
slide is timed to a tenth of a second and may catch the last frame of the
slide's dissolve in one play and not in another (a few percent either way
on a slide drawn alike); --at 1.2 grabs past it.
"""
import argparse
import collections
import fcntl
import importlib.util
import os
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The zoom comparison's picture maker and show writer, and its limits.
_spec = importlib.util.spec_from_file_location("compare_zooms", os.path.join(ROOT, "scripts", "compare-zooms.py"))
zooms = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(zooms)

FULL_HD = zooms.FULL_HD
FRAME_BYTES = FULL_HD[0] * FULL_HD[1]
GRABS_PER_SECOND = 10
PASS_RATIO = 0.95


class Grabber:
    """Captures the screen in grey at full size, GRABS_PER_SECOND a second,
    and keeps for each wanted time (s after the first grab that is not
    black) the grab nearest to it."""

    def __init__(self, display, cores, wanted):
        others = sorted(set(range(os.cpu_count() or 1)) - set(int(c) for c in cores.split(",")))
        self.command = (["taskset", "-c", ",".join(map(str, others))] if others else []) + [
            "ffmpeg", "-v", "error", "-f", "x11grab", "-framerate", str(GRABS_PER_SECOND), "-video_size",
            "%dx%d" % FULL_HD, "-i", ":%d" % display, "-vf", "format=gray", "-f", "rawvideo", "-"]
        self.wanted = wanted
        self.kept = {}  # wanted time: (distance, grab)
        self.first = None  # monotonic time of the first grab that was not black

    def start(self):
        self.process = subprocess.Popen(self.command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        out = self.process.stdout
        while True:
            grab = out.read(FRAME_BYTES)
            if len(grab) < FRAME_BYTES:
                return
            now = time.monotonic()
            if self.first is None:
                # Every 97th byte: a picture lights far more of them than that.
                if max(grab[::97]) >= 24:
                    self.first = now
                else:
                    continue
            at = now - self.first
            for t in self.wanted:
                if abs(at - t) < self.kept.get(t, (1.0, None))[0]:
                    self.kept[t] = (abs(at - t), grab)

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.thread.join()


def sharpness(grab, cores):
    """The variance of the grab's Laplacian, the grey levels' differences
    taken at an eighth so that none is clipped."""
    others = sorted(set(range(os.cpu_count() or 1)) - set(int(c) for c in cores.split(",")))
    laplacian = subprocess.run(
        (["taskset", "-c", ",".join(map(str, others))] if others else []) +
        ["ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "gray", "-s", "%dx%d" % FULL_HD, "-i", "-",
         "-vf", "convolution=0m='0 1 0 1 -4 1 0 1 0':0rdiv=0.125:0bias=128", "-f", "rawvideo", "-"],
        input=grab, stdout=subprocess.PIPE, check=True).stdout
    counts = collections.Counter(laplacian)
    n = sum(counts.values())
    mean = sum(v * c for v, c in counts.items()) / n
    return 64 * sum((v - mean) ** 2 * c for v, c in counts.items()) / n


def write_show(work, slides, seconds, size):
    names = []
    for s in range(slides):
        name = "slide%02d.jpg" % (s + 1)
        zooms.PICTURES[name] = (size, (s * 360 // slides) % 360, [])
        zooms.PROGRESSIVE.add(name)
        names.append(name)
    path = os.path.join(work, "sharpness-%d-%dx%d-%gs.qivshow" % (slides, size[0], size[1], seconds))
    zooms.write_zoom_show(path, FULL_HD, [[(name, [(0, 100, 0)])] for name in names], "dissolve",
                          [(name, zooms.picture(work, name)) for name in names], int(seconds * 1000))
    return path


def play(player, show_file, env, cores, display, wanted, log):
    """Plays the show to its end under the measure lock, its log written to
    log; gives the peak (kB) and the grabs kept for the wanted times."""
    grabber = Grabber(display, cores, wanted)
    with open("/tmp/measure.lock", "w") as lock, open(log, "wb") as out:
        fcntl.flock(lock, fcntl.LOCK_EX)
        grabber.start()
        process = subprocess.Popen(["taskset", "-c", cores, player, "-exename", show_file, "-log"], env=env,
                                   stdout=out, stderr=out)
        started, peak = time.monotonic(), 0
        while process.poll() is None:
            peak = max(peak, zooms.status_kb(process.pid, "VmHWM") or 0)
            if (zooms.status_kb(process.pid, "VmRSS") or 0) > zooms.LIMIT_KB or time.monotonic() - started > 180:
                process.kill()
            time.sleep(0.05)
        grabber.stop()
    return peak, {t: grab for t, (_, grab) in grabber.kept.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("old")
    parser.add_argument("new", nargs="+")
    parser.add_argument("--slides", type=int, default=20)
    parser.add_argument("--seconds", type=float, default=3)
    parser.add_argument("--size", default="6000x4000")
    parser.add_argument("--at", type=float, default=1.0, help="seconds into each slide of the grab judged")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--cores", default="6,7")
    parser.add_argument("--work", default=None)
    parser.add_argument("--keep", action="store_true", help="writes each grab into the work folder (PGM)")
    args = parser.parse_args()

    players = zooms.players_given(args.old, args.new)
    reference = next(iter(players))
    size = tuple(int(v) for v in args.size.split("x"))
    work = args.work or tempfile.mkdtemp(prefix="ostrel-sharpness-")
    os.makedirs(work, exist_ok=True)
    show_file = write_show(work, args.slides, args.seconds, size)
    # 1 s into each slide; halfway through the dissolve of each after the first.
    at_second = [s * args.seconds + args.at for s in range(args.slides)]
    in_dissolve = [s * args.seconds + 0.5 for s in range(1, args.slides)]
    display, xvfb, env = zooms.start_screen(args.cores)
    print("work folder %s; %d photos of %d x %d, %g s each; players on cores %s; sharpness: the variance of "
          "the grab's Laplacian" % (work, args.slides, size[0], size[1], args.seconds, args.cores), flush=True)
    failed = False
    try:
        time.sleep(1)
        for r in range(args.rounds):
            measured = {}
            for which, player in players.items():
                log = os.path.join(work, "%s-%d.log" % (which, r + 1))
                peak, grabs = play(player, show_file, env, args.cores, display, at_second + in_dissolve, log)
                measured[which] = (peak, {t: sharpness(g, args.cores) for t, g in grabs.items()})
                if args.keep:
                    for t, grab in grabs.items():
                        with open(os.path.join(work, "%s-%d-%05.1fs.pgm" % (which, r + 1, t)), "wb") as f:
                            f.write(b"P5 %d %d 255\n" % FULL_HD + grab)
            print("\nround %d" % (r + 1))
            print("%-6s %6s  %s" % ("player", "MB", "%g s into slides 1, 2, ... (sharpness, and for the newer "
                                    "players its ratio to %s's)" % (args.at, reference)))
            base = measured[reference][1]
            for which, (peak, sharp) in measured.items():
                def cells(times):
                    out = []
                    for t in times:
                        if t not in sharp:
                            out.append("-")
                        elif which == reference or not base.get(t):
                            out.append("%.0f" % sharp[t])
                        else:
                            out.append("%.2f" % (sharp[t] / base[t]))
                    return out
                ratios = [sharp[t] / base[t] for t in at_second if t in sharp and base.get(t)]
                dissolves = [sharp[t] / base[t] for t in in_dissolve if t in sharp and base.get(t)]
                print("%-6s %6d  %s" % (which, peak // 1024, " ".join(cells(at_second))))
                print("%-6s %6s  in the dissolves: %s" % ("", "", " ".join(cells(in_dissolve))))
                if which == reference:
                    continue
                below = [i + 1 for i, t in enumerate(at_second) if t in sharp and base.get(t) and
                         sharp[t] / base[t] < PASS_RATIO]
                missing = [i + 1 for i, t in enumerate(at_second) if t not in sharp]
                print("%-6s %6s  least %.2f, median %.2f; in the dissolves least %.2f, %d of %d below %.2f; %s" % (
                    "", "", min(ratios or [0]), sorted(ratios or [0])[len(ratios) // 2], min(dissolves or [0]),
                    sum(1 for d in dissolves if d < PASS_RATIO), len(dissolves), PASS_RATIO,
                    "passes" if not below and not missing else
                    "fails: slides %s below %.2f%s" % (",".join(map(str, below)) or "none", PASS_RATIO,
                                                       ", slides %s not grabbed" % missing if missing else "")),
                    flush=True)
                failed = failed or bool(below or missing)
    finally:
        xvfb.terminate()
        xvfb.wait()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
