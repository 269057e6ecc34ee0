#!/usr/bin/env python3
"""Plays zooming shows with two players, alternately, in one run, and prints
for each play the level each zooming picture is drawn from at each second
of its slide beside the level its size needs then, whether the level drawn
ever became coarser while the zoom went in, the peak memory and the frames
per second:

    compare-zooms.py OLD_PLAYER NEW_PLAYER [--rounds 2] [--cores 0,1]
                     [--only pano,one,dissolve,push,three] [--work DIR]

pano      a JPEG of 30000 x 2000 zoomed from its fitted width to 1:1 in
          3 s, then panned for 4 s, in a window of 1280 x 720
one       a JPEG of 15000 x 15000 zoomed from the whole to 1:1 of its held
          size (7500 x 7500) over 8 s, in a window of 1920 x 1080
dissolve  two such slides of 10 s, the second coming in by a 1 s dissolve
push      the same, joined by a 1 s push
three     three such zooms side by side on one slide, from a third of the
          slide's height (the one on the right drawn over the others)

Levels are counted from the picture's full size (0 = 15000 x 15000, 1 = 7500
x 7500, the finest a 15000 x 15000 JPEG is held at); the player's log counts
from the finest level held and names a level only when the picture is drawn
from another one, so the level before the first such line (the first
frame's, marked *) and the level needed at each second are worked out from
the show's motion as the player sizes its textures (the drawn size with a
third of headroom; the log's "needs" of each line checks it). A cell reads
drawn/needed. The peak memory is the player's VmHWM. The test pictures are
made with ffmpeg's testsrc2 with noise (fine detail in every tile); the
players run pinned to two cores under one Xvfb screen of 1920 x 1080 with
two llvmpipe threads.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "fixtures"))
from show_writer import VERSION, entry, obj, project_file, read_file, write_show  # noqa: E402

EFFECTS = {"dissolve": (2, []), "push": (9, ["direction=0100"])}
HEADROOM = 4.0 / 3  # the headroom the player sizes a zoom's texture with
CARD, PANO = (15000, 15000), (30000, 2000)
HELD = {CARD: (7500, 7500), PANO: (30000, 2000)}  # the finest level each is held at
LIMIT_KB = 3 << 20  # a play above 3 GB is ended, so that a shared machine keeps its memory


def make_pictures(work):
    """The test cards (two of 15000 x 15000, one panorama), by ffmpeg."""
    pictures = {}
    for name, (w, h), hue in (("card1.jpg", CARD, 90), ("card2.jpg", CARD, 180), ("pano.jpg", PANO, 0)):
        path = os.path.join(work, name)
        if not os.path.exists(path):
            source = "testsrc2=s=%dx%d,noise=alls=16:allf=u:all_seed=%d,hue=h=%d,format=yuvj420p" % (w, h, hue, hue)
            subprocess.check_call(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", source, "-frames:v", "1",
                                   "-q:v", "4", "-y", path])
        pictures[name] = path
    return pictures


class Zoom:
    """One zooming picture: its size, the window, its keys (ms, scale %)."""

    def __init__(self, name, size, window, keys):
        self.name, self.size, self.window, self.keys = name, size, window, keys

    def scale(self, ms):
        keys = self.keys
        if ms <= keys[0][0]:
            return keys[0][1]
        for (t0, s0), (t1, s1) in zip(keys, keys[1:]):
            if ms <= t1:
                return s0 + (s1 - s0) * (ms - t0) / (t1 - t0)
        return keys[-1][1]

    def needed(self, ms):
        """The level counted from the finest held that the size at ms needs."""
        w, h = self.size
        fit = min(self.window[0] / w, self.window[1] / h) * self.scale(ms) / 100
        want_w, want_h = max(1, int(w * fit * HEADROOM)), max(1, int(h * fit * HEADROOM))
        level, lw, lh = -1, HELD[self.size][0], HELD[self.size][1]
        while want_w < lw and want_h < lh:
            lw, lh, level = (lw + 1) // 2, (lh + 1) // 2, level + 1
        return max(level, 0)

    def from_full(self, level):
        return level + (1 if self.size == CARD else 0)


def image(guid, name, keys):
    return obj(guid, "Image", ["GUID={%s}" % guid, "ImageName=" + name],
               *[obj("k%d" % (i + 1), "KeyPoint", ["Time=%d" % ms, "ScaleX=%g" % s, "ScaleY=%g" % s,
                                                  "Position=%d,0" % x, "Opacity=99"])
                 for i, (ms, s, x) in enumerate(keys)])


def write_zoom_show(path, window, slides, effect, files):
    """slides: per slide a list of (name, keys (ms, scale %, x)); slides after
    the first come in by the effect in 1 s."""
    slide_ms = 10000 if window[0] == 1920 else 8000
    lines = ["[Main]", "QivVersion=" + VERSION, "opt_scr_full=0", "opt_scr_width=%d" % window[0],
             "opt_scr_height=%d" % window[1], "opt_withoutborder=0", "opt_repeat=close", "opt_pausewheninactive=0",
             "opt_hidecursor=0", "opt_scr_caption=Ostrel zooms"]
    index, settings = EFFECTS[effect]
    lines += obj("TheEffect", "AnEffect", ["time=1000"],
                 obj(effect, effect, ["stdidx=%d" % index, "checked=1"] + settings))
    lines += ["", "[Times]", "opt_slidescount=%d" % len(slides)]
    lines += ["opt_synchpos%d=%d" % (i + 1, (i + 1) * slide_ms) for i in range(len(slides))]
    for s, pictures in enumerate(slides):
        lines += ["", "[Slide%d]" % (s + 1), "bstyle=0"]
        lines += obj("TheEffect", "AnEffect", ["ref=" + effect, "time=%d" % (0 if s == 0 else 1000)] + settings)
        lines += obj("Container", "Root", ["GUID={root%d}" % (s + 1)],
                     *[image("pic%d_%d" % (s + 1, p), name, keys) for p, (name, keys) in enumerate(pictures)])
    write_show(path, [entry("Project.qiv", project_file(lines))] +
               [entry(name, read_file(source)) for name, source in files])


def make_shows(work, pictures):
    """Each show: its file and its zooms (per slide)."""
    shows = {}
    full_hd, small = (1920, 1080), (1280, 720)
    # The panorama: its fitted width (1280) to 1:1 (30000) in 3 s, then panned.
    one_to_one = 100.0 * PANO[0] / small[0]
    pano_keys = [(0, 100, 0), (3000, one_to_one, 0), (7000, one_to_one, 1500)]
    path = os.path.join(work, "pano.qivshow")
    write_zoom_show(path, small, [[("pano.jpg", pano_keys)]], "dissolve", [("pano.jpg", pictures["pano.jpg"])])
    shows["pano"] = (path, [[Zoom("pano.jpg", PANO, small, [(k[0], k[1]) for k in pano_keys])]])
    # One 15000 x 15000 card from the whole to 7 times (7560 px, 1:1 of its 7500 held) in 8 s.
    card_keys = [(0, 100, 0), (8000, 700, 0)]
    zoom = [(k[0], k[1]) for k in card_keys]
    path = os.path.join(work, "one.qivshow")
    write_zoom_show(path, full_hd, [[("card11.jpg", card_keys)]], "dissolve", [("card11.jpg", pictures["card1.jpg"])])
    shows["one"] = (path, [[Zoom("card11.jpg", CARD, full_hd, zoom)]])
    for effect in EFFECTS:
        path = os.path.join(work, effect + ".qivshow")
        write_zoom_show(path, full_hd, [[("card11.jpg", card_keys)], [("card21.jpg", card_keys)]], effect,
                        [("card11.jpg", pictures["card1.jpg"]), ("card21.jpg", pictures["card2.jpg"])])
        shows[effect] = (path, [[Zoom("card11.jpg", CARD, full_hd, zoom)], [Zoom("card21.jpg", CARD, full_hd, zoom)]])
    # Three side by side, each from a third of the slide's height.
    names = ["card1%d.jpg" % (p + 1) for p in range(3)]
    slide = [(name, [(0, 100 / 3.0, x), (8000, 700, x)]) for name, x in zip(names, (-67, 0, 67))]
    path = os.path.join(work, "three.qivshow")
    write_zoom_show(path, full_hd, [slide], "dissolve", [(name, pictures["card1.jpg"]) for name in names])
    shows["three"] = (path, [[Zoom(name, CARD, full_hd, [(0, 100 / 3.0), (8000, 700)]) for name in names]])
    return shows


def status_kb(pid, field):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def play(player, show, env, cores, log):
    """Plays the show to its end; gives the peak (kB) and when it came (s)."""
    with open(log, "wb") as out:
        process = subprocess.Popen(["taskset", "-c", cores, player, "-exename", show, "-log"], env=env,
                                   stdout=out, stderr=out)
        started, peak, peak_at = time.monotonic(), 0, 0.0
        while process.poll() is None:
            hwm = status_kb(process.pid, "VmHWM")
            if hwm and hwm > peak:
                peak, peak_at = hwm, time.monotonic() - started
            if (status_kb(process.pid, "VmRSS") or 0) > LIMIT_KB or time.monotonic() - started > 120:
                process.kill()
            time.sleep(0.05)
    return peak, peak_at


LEVEL_LINE = re.compile(r'zooming picture "([^"]+)" is drawn from its level (\d+) at ([\d.]+) s of its slide, '
                        r'where its frame needs (\d+)')


def analyse(log, slides):
    """Per zoom: its cells (drawn/needed a second), the worst lag after the
    first second, whether it went coarser, its last level; and the frames a
    second and the log's needs that disagree with the model."""
    text = open(log, encoding="utf-8", errors="replace").read()
    changes = {}
    for name, level, at, needs in LEVEL_LINE.findall(text):
        changes.setdefault(name, []).append((float(at), int(level), int(needs)))
    fps = re.search(r"^Frames: \d+ in [\d.]+ s, ([\d.]+) per second", text, re.M)
    rows, disagree = [], 0
    for zooms in slides:
        for zoom in zooms:
            seen = changes.get(zoom.name, [])
            disagree += sum(1 for at, _, needs in seen if abs(zoom.needed(at * 1000) - needs) > 0 and
                            zoom.needed(at * 1000 - 100) != needs and zoom.needed(at * 1000 + 100) != needs)
            coarser = any(b[1] > a[1] for a, b in zip(seen, seen[1:]))
            cells, worst = [], None
            end = max(zoom.keys[-1][0] // 1000 + 2, 8)
            for second in range(1, end + 1):
                drawn = [level for at, level, _ in seen if at <= second]
                level = drawn[-1] if drawn else zoom.needed(0)
                needed = zoom.needed(second * 1000)
                cells.append("%d%s/%d" % (zoom.from_full(level), "" if drawn else "*", zoom.from_full(needed)))
                if second >= 2:
                    worst = max(worst if worst is not None else -99, level - needed)
            last = zoom.from_full(seen[-1][1]) if seen else None
            rows.append((zoom.name, cells, worst, coarser, last, len(seen)))
    return rows, (float(fps.group(1)) if fps else None), disagree


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--cores", default="0,1")
    parser.add_argument("--only", default="pano,one,dissolve,push,three")
    parser.add_argument("--work", default=None)
    args = parser.parse_args()
    players = {"old": os.path.abspath(args.old), "new": os.path.abspath(args.new)}
    work = args.work or tempfile.mkdtemp(prefix="ostrel-zooms-")
    os.makedirs(work, exist_ok=True)
    shows = make_shows(work, make_pictures(work))
    display = next(n for n in range(90, 400) if not os.path.exists("/tmp/.X%d-lock" % n))
    xvfb = subprocess.Popen(["Xvfb", ":%d" % display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = dict(os.environ, DISPLAY=":%d" % display, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy",
               LP_NUM_THREADS="2", OSTREL_STARTUP_ERROR_FILE="/dev/null")
    print("work folder %s; cores %s; cells: drawn/needed from the full size a second (* the first frame's)" %
          (work, args.cores), flush=True)
    try:
        time.sleep(1)
        for show in args.only.split(","):
            path, slides = shows[show]
            print("\n%s" % show)
            print("%-5s %-5s %-10s %5s %7s %6s %5s %5s  %s" % ("play", "", "picture", "worst", "coarser", "last",
                                                             "MB", "fps", "seconds 1, 2, ..."))
            for r in range(args.rounds):
                for which, player in players.items():
                    log = os.path.join(work, "%s-%s-%d.log" % (show, which, r + 1))
                    peak, peak_at = play(player, path, env, args.cores, log)
                    rows, fps, disagree = analyse(log, slides)
                    for i, (name, cells, worst, coarser, last, lines) in enumerate(rows):
                        head = ("%-5s %-5s" % (which, r + 1)) if i == 0 else " " * 11
                        tail = ("%5d %5s" % (peak // 1024, "-" if fps is None else "%.1f" % fps)) if i == 0 else ""
                        print("%s %-10s %5s %7s %6s %11s  %s%s" % (
                            head, name, "-" if worst is None else "%+d" % worst, "yes" if coarser else "no",
                            "-" if last is None else last, tail, " ".join(cells),
                            ("  (peak at %.1f s)" % peak_at) if i == 0 else ""), flush=True)
                    if disagree:
                        print("            %d log lines whose needs the model did not give" % disagree)
    finally:
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    main()
