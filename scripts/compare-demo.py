#!/usr/bin/env python3
"""Plays the demo show with two or more builds of the player, alternately in
one run, headless and in a window, and prints for each the frames a second,
the processor time a frame, the kernel's share and the page faults:

    compare-demo.py PLAYER PLAYER... [--rounds 3] [--cores 6,7]
                    [--only headless,window] [--show build/demo/demo.qivshow]
                    [--work DIR]

headless  SDL's offscreen video and dummy sound, as scripts/play-demo.sh
          plays it without a display: every frame is read back
window    a window of the show's size on an Xvfb screen of 1920 x 1080,
          two llvmpipe threads

Each play runs the whole show (46 s) through the player's own start-up
(-log), pinned to the same two cores; the players take turns, each round in
another order, and the table gives each player's median and range:

  fps         the player's own count ("Frames: ... per second")
  ms/frame    user and system processor time of the process (all its
              threads) over its frames
  kernel      system time over wall time, in cores
  faults      minor page faults over frames
  peak MB     the process's peak resident memory (VmHWM)
  x first     the median frames a second over the first player's

The demo show is made by scripts/make-demo-show.py (scripts/play-demo.sh);
the machine should be quiet on the pinned cores.
"""
import argparse
import importlib.util
import os
import re
import statistics
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def load_xvfb():
    spec = importlib.util.spec_from_file_location("compare_players", os.path.join(ROOT, "scripts", "compare-players.py"))
    players = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(players)
    return players.Xvfb


def play(player, show, env, cores, log):
    """One play to the show's end (ended after 120 s): its figures."""
    with open(log, "wb") as out:
        started = time.monotonic()
        process = subprocess.Popen(["taskset", "-c", cores, player, "-log", show], env=env, stdout=out, stderr=out)
        while True:
            pid, _, usage = os.wait4(process.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() - started > 120:
                process.kill()
            time.sleep(0.1)
        wall = time.monotonic() - started
    text = open(log, encoding="utf-8", errors="replace").read()
    frames = re.search(r"^Frames: (\d+) in [\d.]+ s, ([\d.]+) per second", text, re.M)
    if not frames:
        return None
    count = int(frames.group(1))
    return {"fps": float(frames.group(2)), "ms": 1000 * (usage.ru_utime + usage.ru_stime) / count,
            "kernel": usage.ru_stime / wall, "faults": usage.ru_minflt / count, "peak": usage.ru_maxrss / 1024}


def spread(values, digits):
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    form = "%." + str(digits) + "f"
    return (form + " (" + form + "-" + form + ")") % (statistics.median(values), min(values), max(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    cpus = os.cpu_count() or 2
    parser.add_argument("players", nargs="+")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cores", default="%d,%d" % (max(cpus - 2, 0), cpus - 1))
    parser.add_argument("--only", default="headless,window")
    parser.add_argument("--show", default=os.path.join(ROOT, "build", "demo", "demo.qivshow"))
    parser.add_argument("--work", default=None)
    args = parser.parse_args()
    players = [os.path.abspath(p) for p in args.players]
    for player in players:
        if not os.access(player, os.X_OK):
            parser.error("no player at %s" % player)
    if not os.path.exists(args.show):
        parser.error("no show at %s (python3 scripts/make-demo-show.py build/demo)" % args.show)
    work = args.work or tempfile.mkdtemp(prefix="ostrel-demo-")
    os.makedirs(work, exist_ok=True)
    print("work folder %s; cores %s; %d rounds" % (work, args.cores, args.rounds), flush=True)
    base = dict(os.environ, SDL_AUDIODRIVER="dummy", LP_NUM_THREADS="2", OSTREL_STARTUP_ERROR_FILE="/dev/null")
    for mode in args.only.split(","):
        xvfb = None
        if mode == "headless":
            env = dict(base, SDL_VIDEODRIVER="offscreen")
            env.pop("DISPLAY", None)
        elif mode == "window":
            xvfb = load_xvfb()()
            env = dict(base, SDL_VIDEODRIVER="x11", DISPLAY=":%d" % xvfb.display)
        else:
            parser.error("no such part: " + mode)
        results = {p: [] for p in range(len(players))}
        try:
            for r in range(args.rounds):
                order = list(range(len(players)))
                order = order[r % len(order):] + order[:r % len(order)]
                for p in order:
                    log = os.path.join(work, "%s-%d-%d.log" % (mode, p + 1, r + 1))
                    result = play(players[p], args.show, env, args.cores, log)
                    results[p].append(result)
                    print("  %s, round %d, %s: %s" % (mode, r + 1, args.players[p], "no closing line (see %s)" % log
                          if result is None else "%.1f fps, %.1f ms/frame, kernel %.3f, %.0f faults/frame, %.0f MB"
                          % (result["fps"], result["ms"], result["kernel"], result["faults"], result["peak"])),
                          flush=True)
        finally:
            if xvfb:
                xvfb.close()
        print("\n%s (median and range of %d plays):" % (mode, args.rounds))
        print("| player | fps | ms/frame | kernel | faults/frame | peak MB | x first |")
        print("|---|---|---|---|---|---|---|")
        first = statistics.median([r["fps"] for r in results[0] if r] or [0])
        for p, rows in results.items():
            rows = [r for r in rows if r]
            fps = statistics.median([r["fps"] for r in rows]) if rows else None
            print("| %s | %s | %s | %s | %s | %s | %s |" % (
                args.players[p], spread([r["fps"] for r in rows], 1), spread([r["ms"] for r in rows], 1),
                spread([r["kernel"] for r in rows], 3), spread([r["faults"] for r in rows], 0),
                spread([r["peak"] for r in rows], 0), "%.2f" % (fps / first) if fps and first else "-"))
        print(flush=True)


if __name__ == "__main__":
    main()
