#!/usr/bin/env python3
"""Plays a show with two or more builds of the player, alternately in one
run, and prints for each play the spread of its frame times, its longest
frames and the heap trims that fell in them:

    frame-times.py SHOW PLAYER PLAYER... [--mode window|headless]
                   [--rounds 2] [--cores 6,7] [--work DIR]

Each present of a frame is timed by a probe of the kernel (perf probe on
THostGLRenderer::Present in each player, on malloc_trim and its return in
the C library), so older builds are measured as they are. Needs perf and
the right to add probes (root). The probes are removed at the end.

window    an Xvfb screen of 1920 x 1080, two llvmpipe threads
headless  SDL's offscreen video and dummy sound

Per play:
  frames        presents counted
  median, p90, p99, max
                the intervals between presents, in ms
  >50, >100     intervals over 50 and 100 ms
  longest       the five longest intervals: when (s from the first present)
                and how long
  trims         malloc_trim calls, their time in all and the longest; for
                each over 10 ms, when, how long and the longest frame
                interval that overlapped it
"""
import argparse
import hashlib
import importlib.util
import os
import subprocess
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PRESENT = "_ZN15THostGLRenderer7PresentEPK5TRectPKvS2_S4_j"
GROUP = "ostrelframes"
LIBC = "/lib/x86_64-linux-gnu/libc.so.6"


def load_xvfb():
    spec = importlib.util.spec_from_file_location("compare_players", os.path.join(ROOT, "scripts", "compare-players.py"))
    players = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(players)
    return players.Xvfb


def add_probe(binary, name, where):
    subprocess.run(["perf", "probe", "-q", "-x", binary, "--add", "%s:%s=%s" % (GROUP, name, where)], check=True)
    return "%s:%s" % (GROUP, name)


def play(player, probe, show, env, cores, work, tag):
    """One play to the show's end: the present times and the trims (start, ms)."""
    data, log = os.path.join(work, tag + ".perf"), os.path.join(work, tag + ".log")
    if os.path.exists(data):
        os.remove(data)
    events = ["-e", probe, "-e", GROUP + ":trim", "-e", GROUP + ":trim__return"]
    with open(log, "wb") as out:
        started = time.monotonic()
        process = subprocess.Popen(["perf", "record", "-q"] + events + ["-o", data, "--", "taskset", "-c", cores,
                                   player, "-log", show], env=env, stdout=out, stderr=out)
        while process.poll() is None:
            time.sleep(0.1)
            if time.monotonic() - started > 150:
                process.kill()
    text = subprocess.run(["perf", "script", "-i", data, "-F", "time,event"], capture_output=True, text=True).stdout
    presents, trims, entered = [], [], None
    for line in text.splitlines():
        fields = line.split()
        if len(fields) < 2:
            continue
        at = float(fields[0].rstrip(":")) * 1000
        if "trim__return" in fields[1]:
            if entered is not None:
                trims.append((entered, at - entered))
            entered = None
        elif ":trim" in fields[1]:
            entered = at
        else:
            presents.append(at)
    return presents, trims


def report(mode, round_, player, presents, trims):
    if len(presents) < 2:
        print("%s, round %d, %s: no frames" % (mode, round_, player), flush=True)
        return
    gaps = [b - a for a, b in zip(presents, presents[1:])]
    ordered = sorted(gaps)
    quantile = lambda q: ordered[min(len(ordered) - 1, int(q * len(ordered)))]  # noqa: E731
    start = presents[0]
    longest = sorted(range(len(gaps)), key=lambda i: -gaps[i])[:5]
    print("%s, round %d, %s: %d frames, median %.1f, p90 %.1f, p99 %.1f, max %.1f ms, >50 ms %d, >100 ms %d"
          % (mode, round_, player, len(presents), quantile(0.5), quantile(0.9), quantile(0.99), ordered[-1],
             sum(g > 50 for g in gaps), sum(g > 100 for g in gaps)))
    print("    longest: " + ", ".join("%.1f s: %.0f ms" % ((presents[i] - start) / 1000, gaps[i]) for i in longest))
    spent = [ms for _, ms in trims]
    line = "    trims: %d, %.0f ms in all, longest %s" % (len(spent), sum(spent), "%.1f ms" % max(spent) if spent else "-")
    long_trims = []
    for at, ms in trims:
        if ms <= 10:
            continue
        over = [b - a for a, b in zip(presents, presents[1:]) if b > at and a < at + ms]
        long_trims.append("%.1f s: %.0f ms (frame %.0f ms)" % ((at - start) / 1000, ms, max(over or [0])))
    print(line + ("; " + ", ".join(long_trims) if long_trims else ""), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    cpus = os.cpu_count() or 2
    parser.add_argument("show")
    parser.add_argument("players", nargs="+")
    parser.add_argument("--mode", default="window", choices=["window", "headless"])
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--cores", default="%d,%d" % (max(cpus - 2, 0), cpus - 1))
    parser.add_argument("--work", default="/tmp/ostrel-frame-times")
    args = parser.parse_args()
    players = [os.path.abspath(p) for p in args.players]
    os.makedirs(args.work, exist_ok=True)
    base = dict(os.environ, SDL_AUDIODRIVER="dummy", LP_NUM_THREADS="2", OSTREL_STARTUP_ERROR_FILE="/dev/null")
    xvfb = None
    try:
        add_probe(LIBC, "trim", "malloc_trim")
        add_probe(LIBC, "trim", "malloc_trim%return")
        probes = [add_probe(p, "present" + hashlib.md5(p.encode()).hexdigest()[:8], PRESENT) for p in players]
        if args.mode == "headless":
            env = dict(base, SDL_VIDEODRIVER="offscreen")
            env.pop("DISPLAY", None)
        else:
            xvfb = load_xvfb()()
            env = dict(base, SDL_VIDEODRIVER="x11", DISPLAY=":%d" % xvfb.display)
        for r in range(args.rounds):
            order = list(range(len(players)))
            order = order[r % len(order):] + order[:r % len(order)]
            for p in order:
                tag = "%s-%d-%d" % (args.mode, p + 1, r + 1)
                presents, trims = play(players[p], probes[p], args.show, env, args.cores, args.work, tag)
                report(args.mode, r + 1, args.players[p], presents, trims)
    finally:
        if xvfb:
            xvfb.close()
        subprocess.run(["perf", "probe", "-q", "-d", GROUP + ":*"], stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
