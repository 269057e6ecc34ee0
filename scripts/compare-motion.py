#!/usr/bin/env python3
"""Plays shows in motion with two or more players, alternately in one run,
on two pinned cores beside busy loops, and prints for each play the frames
a second, the frames of 100 ms or more and the peak memory, then each
player's medians beside the first's and a verdict:

    compare-motion.py OLD_PLAYER NEW_PLAYER... [--rounds 3] [--cores 6,7]
                      [--busy 2] [--only dissolve,wedding,demo]
                      [--lock /tmp/measure.lock] [--work DIR]

A player may be given as NAME=PATH (the first is named old, the others new
unless named).

dissolve  two 15000 x 15000 JPEGs zoomed from the whole to 7 times over
          10 s slides joined by a 1 s dissolve, in a 1920 x 1080 window
          (the show of compare-zooms.py)
wedding   twenty 8000 x 6000 baseline photos of 3 s, each fitted to a
          1920 x 1080 window and zoomed in a little, joined by 1 s
          dissolves (tests/fixtures/make-wedding-show.py)
demo      the demo show (scripts/make-demo-show.py)

Each play runs the player with -log on an Xvfb screen of 1920 x 1080, with
two llvmpipe threads, pinned to the cores beside --busy busy loops on the
same cores; with --lock, each play holds that file's lock (flock), so that
other measurements wait for it and it waits for them. The players take
turns, each round in another order.

  fps     the player's own count ("Frames: ... per second")
  >=100   frames that took 100 ms or more: the pump's stall lines of 100 ms
          or more (it logs the first 200)
  peak    the process's peak resident memory (VmHWM), MB

A zoom show passes when a newer player's median frames a second is at least
0.95 times the first's and its median count of long frames is no higher;
the demo's figures are printed only. The script exits 1 when a newer player
fails a zoom show.
"""
import argparse
import fcntl
import importlib.util
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FULL_HD = (1920, 1080)
LONG_MS = 100
LIMIT_S = 150  # a play still running then is ended
ZOOM_SHOWS = ("dissolve", "wedding")


def load(path, name):
    spec = importlib.util.spec_from_file_location(name, os.path.join(ROOT, path))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


ZOOMS = load("scripts/compare-zooms.py", "compare_zooms")

def make_show(name, work):
    path = os.path.join(work, name + ".qivshow")
    if os.path.exists(path):
        return path
    if name == "dissolve":
        made, _ = ZOOMS.SHOWS["dissolve"][1](work)
        return made
    if name == "wedding":
        subprocess.check_call([sys.executable, os.path.join(ROOT, "tests", "fixtures", "make-wedding-show.py"),
                               path, "--work", work])
        return path
    if name == "demo":
        folder = os.path.join(work, "demo")
        subprocess.check_call([sys.executable, os.path.join(ROOT, "scripts", "make-demo-show.py"), folder],
                              stdout=subprocess.DEVNULL)
        os.replace(os.path.join(folder, "demo.qivshow"), path)
        return path
    sys.exit("no such show: " + name)


class Lock:
    """The measuring lock for one play (none without a file)."""

    def __init__(self, path):
        self.path, self.file = path, None

    def __enter__(self):
        if self.path:
            self.file = open(self.path, "a")
            fcntl.flock(self.file, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        if self.file:
            fcntl.flock(self.file, fcntl.LOCK_UN)
            self.file.close()


def play(player, show, env, cores, busy, log, lock):
    """One play to the show's end: its frames a second, long frames, peak MB."""
    with Lock(lock):
        loops = [subprocess.Popen(["taskset", "-c", cores, sys.executable, "-c", "while True: pass"])
                 for _ in range(busy)]
        try:
            with open(log, "wb") as out:
                started = time.monotonic()
                process = subprocess.Popen(["taskset", "-c", cores, player, "-exename", show, "-log"], env=env,
                                           stdout=out, stderr=out)
                peak = 0
                while process.poll() is None:
                    peak = max(peak, ZOOMS.status_kb(process.pid, "VmHWM") or 0)
                    if time.monotonic() - started > LIMIT_S:
                        process.kill()
                    time.sleep(0.05)
        finally:
            for loop in loops:
                loop.kill()
                loop.wait()
    text = open(log, encoding="utf-8", errors="replace").read()
    frames = re.search(r"^Frames: \d+ in [\d.]+ s, ([\d.]+) per second", text, re.M)
    stalls = [int(ms) for ms in re.findall(r"^Stall at [\d.]+ s of the show: (\d+) ms", text, re.M)]
    return {"fps": float(frames.group(1)) if frames else None, "long": sum(1 for ms in stalls if ms >= LONG_MS),
            "longest": max(stalls, default=0), "peak": peak / 1024}


def median(rows, key):
    values = [r[key] for r in rows if r and r[key] is not None]
    return statistics.median(values) if values else None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("old")
    parser.add_argument("new", nargs="+")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cores", default="6,7")
    parser.add_argument("--busy", type=int, default=2, help="busy loops on the same cores")
    parser.add_argument("--only", default="dissolve,wedding,demo")
    parser.add_argument("--lock", default=None, help="a file whose lock each play holds")
    parser.add_argument("--work", default=None)
    args = parser.parse_args()

    players = ZOOMS.players_given(args.old, args.new)
    for name, path in players.items():
        if not os.access(path, os.X_OK):
            parser.error("no player at %s" % path)
    names = list(players)
    work = args.work or tempfile.mkdtemp(prefix="ostrel-motion-")
    os.makedirs(work, exist_ok=True)
    display, xvfb, env = ZOOMS.start_screen(args.cores)
    print("work folder %s; cores %s beside %d busy loops; %d rounds" % (work, args.cores, args.busy, args.rounds),
          flush=True)
    failed = []
    try:
        time.sleep(1)
        for show_name in args.only.split(","):
            show = make_show(show_name, work)
            results = {name: [] for name in names}
            print("\n%s" % show_name, flush=True)
            for r in range(args.rounds):
                for name in names[r % len(names):] + names[:r % len(names)]:
                    log = os.path.join(work, "%s-%s-%d.log" % (show_name, name, r + 1))
                    result = play(players[name], show, env, args.cores, args.busy, log, args.lock)
                    results[name].append(result)
                    print("  round %d, %-5s %s fps, %d frames of %d ms or more (longest %d ms), peak %.0f MB" % (
                        r + 1, name, "-" if result["fps"] is None else "%.1f" % result["fps"], result["long"],
                        LONG_MS, result["longest"], result["peak"]), flush=True)
            print("| player | fps | frames >= %d ms | longest ms | peak MB | fps x %s |" % (LONG_MS, names[0]))
            print("|---|---|---|---|---|---|")
            first = median(results[names[0]], "fps")
            first_long = median(results[names[0]], "long")
            for name in names:
                rows = results[name]
                fps = median(rows, "fps")
                ratio = fps / first if fps and first else None

                def spread(key, form):
                    values = [row[key] for row in rows if row[key] is not None]
                    return "-" if not values else (form + " (" + form + "-" + form + ")") % (
                        statistics.median(values), min(values), max(values))
                print("| %s | %s | %s | %s | %s | %s |" % (name, spread("fps", "%.1f"), spread("long", "%.0f"),
                                                            spread("longest", "%.0f"), spread("peak", "%.0f"),
                                                            "-" if ratio is None else "%.2f" % ratio))
                if name != names[0] and show_name in ZOOM_SHOWS:
                    long = median(rows, "long")
                    if ratio is None or ratio < 0.95 or (long is not None and first_long is not None and
                                                          long > first_long):
                        failed.append("%s in %s" % (name, show_name))
            sys.stdout.flush()
    finally:
        xvfb.terminate()
        xvfb.wait()
    print("\n%s" % ("fails: " + ", ".join(failed) if failed else "every newer player passes the zoom shows"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
