#!/usr/bin/env python3
"""Measures the player beside the players a person would pick instead (mpv
and feh from Debian), side by side in one run: every player under one Xvfb
screen of 1920 x 1080 with llvmpipe, pinned to the same two cores, rounds
interleaved, medians reported.

    compare-players.py [--player build/engine/ostrel] [--cores 6,7]
                       [--stall-cores 4-7] [--rounds 3]
                       [--only still,cuts,transitions] [--work DIR]

still        a full-HD photo held 30 s: the cores each player takes while
             it holds the photo (from 5 s to 28 s), and over its whole run
cuts         ten full-HD photos of 3 s each, cut from one to the next: CPU
             seconds per show second over the whole run
transitions  this player alone: ten 4K photos, each coming in by another
             transition family (1.5 s), in a full-HD window; three runs on
             four pinned cores with four llvmpipe threads, one on two cores
             with two; its closing log lines (frames, CPU, stalls, present
             intervals) and every stall it logged

The photos come from Debian packages (tests/fixtures/fetch-debian-images.sh)
and are scaled with ImageMagick; mpv, feh, ImageMagick and Xvfb are
installed from Debian when missing (as root). The machine should be quiet:
other work on the pinned cores shows in every figure.
"""
import argparse
import glob
import importlib.util
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "fixtures"))
from show_writer import VERSION, entry, obj, project_file, read_file, write_show  # noqa: E402

WIDTH, HEIGHT = 1920, 1080
TICK = os.sysconf("SC_CLK_TCK")
TOOLS = [("mpv", "mpv"), ("feh", "feh"), ("imagemagick", "/usr/bin/convert"), ("xvfb", "Xvfb"), ("xauth", "xauth")]


def ensure_tools():
    missing = [package for package, program in TOOLS if not shutil.which(program)]
    if not missing:
        return
    print("installing from Debian:", " ".join(missing), flush=True)
    command = ["apt-get", "install", "-y", "--no-install-recommends"] + missing
    if subprocess.call(command, stdout=subprocess.DEVNULL) != 0:
        subprocess.check_call(["apt-get", "update"], stdout=subprocess.DEVNULL)
        subprocess.check_call(command, stdout=subprocess.DEVNULL)


def photos(work, count, size):
    """count photos of size (w, h) from Debian's phone photos, cropped to
    fill it; mirrored copies where the package has too few."""
    subprocess.check_call(["bash", os.path.join(ROOT, "tests", "fixtures", "fetch-debian-images.sh")])
    cache = os.environ.get("OSTREL_FIXTURES_DIR") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "ostrel", "fixtures")
    sources = sorted(p for p in glob.glob(os.path.join(cache, "photos", "*")) if os.path.getsize(p) > 100000)
    if not sources:
        sys.exit("no photos: the Debian package could not be fetched")
    out = []
    for i in range(count):
        path = os.path.join(work, "photo%d-%dx%d.jpg" % (i + 1, size[0], size[1]))
        if not os.path.exists(path):
            mirror = ["-flop"] if (i // len(sources)) % 2 else []
            subprocess.check_call(["/usr/bin/convert", sources[i % len(sources)], "-auto-orient"] + mirror +
                                  ["-resize", "%dx%d^" % size, "-gravity", "center", "-extent", "%dx%d" % size,
                                   "-quality", "92", path])
        out.append(path)
    return out


def load_demo_effects():
    spec = importlib.util.spec_from_file_location("demo", os.path.join(ROOT, "scripts", "make-demo-show.py"))
    demo = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(demo)
    return demo.EFFECTS


def write_photo_show(path, pictures, slide_ms, families=None, effects=None, transition_ms=1500):
    """A full-screen show of the pictures, one slide each, closing at its
    end; with families, slide i comes in by transition family i."""
    lines = ["[Main]", "QivVersion=" + VERSION, "opt_scr_full=1", "opt_repeat=close", "opt_pausewheninactive=0",
             "opt_hidecursor=1", "opt_scr_caption=Ostrel measure"]
    if families:
        lines += obj("TheEffect", "AnEffect", ["time=%d" % transition_ms],
                     *[obj(name, name, ["stdidx=%d" % effects[name][0], "checked=1"] + effects[name][1])
                       for name in families])
    lines += ["", "[Times]", "opt_slidescount=%d" % len(pictures)]
    lines += ["opt_synchpos%d=%d" % (i + 1, (i + 1) * slide_ms) for i in range(len(pictures))]
    names = []
    for i, picture in enumerate(pictures):
        name = "photo%d.jpg" % (i + 1)
        names.append((name, picture))
        lines += ["", "[Slide%d]" % (i + 1)]
        if families:
            family = families[i % len(families)]
            lines += obj("TheEffect", "AnEffect", ["ref=" + family, "time=%d" % transition_ms] + effects[family][1])
        lines += obj("Container", "Root", ["GUID={0E5A2C11-0000-4000-8000-1000000000%02d}" % (i + 1)],
                     obj("Photo", "Image", ["GUID={0E5A2C11-0000-4000-8000-2000000000%02d}" % (i + 1),
                                            "ImageName=" + name, "FitMode=Cover"]))
    entries = [entry("Project.qiv", project_file(lines))]
    entries += [entry(name, read_file(picture)) for name, picture in names]
    write_show(path, entries)


class Xvfb:
    def __init__(self):
        self.display = next(n for n in range(90, 200) if not os.path.exists("/tmp/.X%d-lock" % n))
        self.process = subprocess.Popen(["Xvfb", ":%d" % self.display, "-screen", "0", "%dx%dx24" % (WIDTH, HEIGHT),
                                         "-nolisten", "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists("/tmp/.X11-unix/X%d" % self.display):
                break
            time.sleep(0.05)

    def close(self):
        self.process.terminate()
        self.process.wait()


def cpu_seconds(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK
    except (OSError, IndexError, ValueError):
        return None


def run(command, env, cores, limit, hold=None, log=None):
    """Runs command pinned to cores until it ends (ended after limit s).
    Gives wall seconds, CPU seconds (user + system, all threads) and, with
    hold = (from, to), the cores taken between those seconds of its run."""
    out = open(log, "wb") if log else subprocess.DEVNULL
    started = time.monotonic()
    process = subprocess.Popen(["taskset", "-c", cores] + command, env=env, stdout=out, stderr=out)
    samples = {}
    usage = None
    ending = None
    while usage is None:
        elapsed = time.monotonic() - started
        for mark in hold or ():
            if mark not in samples and elapsed >= mark:
                samples[mark] = (cpu_seconds(process.pid), elapsed)
        pid, status, rusage = os.wait4(process.pid, os.WNOHANG)
        if pid:
            usage = rusage
            process.returncode = status
            break
        if elapsed > limit and ending is None:
            ending = elapsed
            process.send_signal(signal.SIGTERM)
        elif ending is not None and elapsed > ending + 5:
            process.kill()
        time.sleep(0.05)
    wall = time.monotonic() - started
    if log:
        out.close()
    held = None
    if hold and all(samples.get(m, (None,))[0] is not None for m in hold):
        (c0, t0), (c1, t1) = samples[hold[0]], samples[hold[1]]
        held = (c1 - c0) / (t1 - t0)
    return {"wall": wall, "cpu": usage.ru_utime + usage.ru_stime, "held": held}


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(value, digits=4):
    return "-" if value is None else ("%." + str(digits) + "f") % value


def player_env(display, threads):
    env = dict(os.environ)
    env.update({"DISPLAY": ":%d" % display, "SDL_VIDEODRIVER": "x11", "SDL_AUDIODRIVER": "dummy",
                "LP_NUM_THREADS": str(threads), "LIBGL_ALWAYS_SOFTWARE": "1"})
    return env


def still(args, xvfb, work):
    picture = photos(work, 1, (WIDTH, HEIGHT))[0]
    show = os.path.join(work, "still.qivshow")
    write_photo_show(show, [picture], 30000)
    env = player_env(xvfb.display, 2)
    players = {
        "ostrel": [args.player, "-exename", show, "-log"],
        "mpv": ["mpv", "--no-config", "--fs", "--no-audio", "--really-quiet", "--image-display-duration=30", picture],
        "feh": ["feh", "-F", picture],
    }
    results = {name: [] for name in players}
    for r in range(args.rounds):
        for name, command in players.items():
            log = os.path.join(work, "still-%s-%d.log" % (name, r + 1))
            # feh holds a picture until it is closed; the others end by themselves.
            results[name].append(run(command, env, args.cores, 30 if name == "feh" else 60, hold=(5, 28), log=log))
            print("  still, round %d, %s: %s cores held, %.2f s CPU in %.1f s" %
                  (r + 1, name, fmt(results[name][-1]["held"]), results[name][-1]["cpu"],
                   results[name][-1]["wall"]), flush=True)
    print("\nA full-HD photo held 30 s (medians of %d rounds):" % args.rounds)
    print("| player | cores while holding (5-28 s) | cores over the run | x mpv (holding) |")
    print("|---|---|---|---|")
    mpv_held = median(r["held"] for r in results["mpv"])
    for name, rows in results.items():
        held = median(r["held"] for r in rows)
        whole = median(r["cpu"] / r["wall"] for r in rows)
        ratio = held / mpv_held if held is not None and mpv_held else None
        print("| %s | %s | %s | %s |" % (name, fmt(held), fmt(whole), fmt(ratio, 1)))
    closing(os.path.join(work, "still-ostrel-%d.log" % args.rounds))


def cuts(args, xvfb, work):
    pictures = photos(work, 10, (WIDTH, HEIGHT))
    show = os.path.join(work, "cuts.qivshow")
    write_photo_show(show, pictures, 3000)
    env = player_env(xvfb.display, 2)
    players = {
        "ostrel": [args.player, "-exename", show, "-log"],
        "mpv": ["mpv", "--no-config", "--fs", "--no-audio", "--really-quiet", "--image-display-duration=3"] + pictures,
        "feh": ["feh", "-F", "-D", "3", "--cycle-once"] + pictures,
    }
    results = {name: [] for name in players}
    for r in range(args.rounds):
        for name, command in players.items():
            log = os.path.join(work, "cuts-%s-%d.log" % (name, r + 1))
            results[name].append(run(command, env, args.cores, 60, log=log))
            print("  cuts, round %d, %s: %.2f s CPU in %.1f s" %
                  (r + 1, name, results[name][-1]["cpu"], results[name][-1]["wall"]), flush=True)
    print("\nTen full-HD photos, 3 s each, cut (medians of %d rounds; the show lasts 30 s):" % args.rounds)
    print("| player | CPU s per show second | x mpv |")
    print("|---|---|---|")
    mpv = median(r["cpu"] / 30 for r in results["mpv"])
    for name, rows in results.items():
        value = median(r["cpu"] / 30 for r in rows)
        print("| %s | %s | %s |" % (name, fmt(value), fmt(value / mpv if mpv else None, 1)))
    closing(os.path.join(work, "cuts-ostrel-%d.log" % args.rounds))


def closing(log):
    """The player's closing lines and stall lines from its log."""
    try:
        text = open(log, encoding="utf-8", errors="replace").read()
    except OSError:
        return
    for line in text.splitlines():
        if re.search(r"(Frames: |CPU: |Pump: |Stall )", line):
            print("    " + line.strip())


def transitions(args, xvfb, work):
    effects = load_demo_effects()
    families = list(effects)
    pictures = photos(work, len(families), (2 * WIDTH, 2 * HEIGHT))
    show = os.path.join(work, "transitions.qivshow")
    write_photo_show(show, pictures, 4000, families, effects)
    print("\nTen 4K photos, one transition family each (1.5 s), full-HD window:")
    runs = [(args.stall_cores, 4)] * 3 + [(args.cores, 2)]
    for i, (cores, threads) in enumerate(runs):
        log = os.path.join(work, "transitions-%d.log" % (i + 1))
        result = run([args.player, "-exename", show, "-log"], player_env(xvfb.display, threads), cores, 90, log=log)
        print("  run %d, cores %s, %d llvmpipe threads: %.2f s CPU in %.1f s" %
              (i + 1, cores, threads, result["cpu"], result["wall"]))
        closing(log)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    cpus = os.cpu_count() or 2
    parser.add_argument("--player", default=os.path.join(ROOT, "build", "engine", "ostrel"))
    parser.add_argument("--cores", default="%d,%d" % (max(cpus - 2, 0), cpus - 1))
    parser.add_argument("--stall-cores", default="%d-%d" % (max(cpus - 4, 0), cpus - 1))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", default="still,cuts,transitions")
    parser.add_argument("--work", default=None)
    args = parser.parse_args()
    args.player = os.path.abspath(args.player)
    if not os.access(args.player, os.X_OK):
        sys.exit("no player at %s (scripts/build.sh release ostrel)" % args.player)
    ensure_tools()
    work = args.work or tempfile.mkdtemp(prefix="ostrel-compare-")
    os.makedirs(work, exist_ok=True)
    print("work folder %s, player %s, cores %s" % (work, args.player, args.cores), flush=True)
    xvfb = Xvfb()
    try:
        for part in args.only.split(","):
            {"still": still, "cuts": cuts, "transitions": transitions}[part](args, xvfb, work)
    finally:
        xvfb.close()


if __name__ == "__main__":
    main()
