#!/usr/bin/env python3
"""Plays zooming shows with two players, alternately, in one run, and prints
for each play the level each zooming picture is drawn from at each second
of its slide beside the level its size needs then, whether the level drawn
ever became coarser while the zoom went in, the peak memory, the frames per
second and a verdict:

    compare-zooms.py OLD_PLAYER NEW_PLAYER... [--rounds 2] [--cores 0,1] [--busy]
                     [--only SHOW,...] [--work DIR] [--grabs-every 0.25]

A player may be given as NAME=PATH (the first is named old, the others new
unless named); each after the first is played in every round and judged
against the first.

{shows}

A play passes when, after each slide's first second, no picture is drawn two
or more levels coarser than its size needs (where it needs more than the
finest level the textures' budget holds for it, that finest counts as
needed), none is drawn coarser than the older player's in the same round at
any second, and the screen, grabbed each second, is never black after its
first picture. The script exits 1 when a play of the newer player fails.
--busy runs one busy loop on the same cores during each play. --grabs-every
below 1 also grabs the screen's middle that often in a show of one zooming
picture (pano, one, fast) and tells the level drawn from its sharpness (the
mean size of its Laplacian, beside that of the picture's middle drawn from
each level at the zoom's scale then): a grab from the slide's first second
on two or more levels coarser than needed fails the play, however short the
moment the per-second levels of the log passed over. Where the
player logs where a level's time went (asked, refused for room, its worker's
start, decode, texture, send), a line for each level follows its play.

Levels are counted from the picture's full size (0 = 15000 x 15000, 1 = 7500
x 7500, the finest a 15000 x 15000 JPEG is held at; for the 12000 x 9000
photo, 1 = 6000 x 4500, its finest held, and for the 18000 x 13500 one
1 = 9000 x 6750); the player's log counts
from the finest level held and names a level only when the picture is drawn
from another one, so the level before the first such line (the first
frame's, marked *) and the level needed at each second are worked out from
the show's motion as the player sizes its textures (the drawn size with a
third of headroom; the log's "needs" of each line checks it). A cell reads
drawn/needed, ! marking a fault, - a second of the first slide whose grab
was black. The peak memory is the player's VmHWM. The test pictures are
made with ffmpeg's testsrc2 with noise (fine detail in every tile), the
photo made progressive by jpegtran; the players and their Xvfb screen of
1920 x 1080 run pinned to two cores, with two llvmpipe threads; the grabs
run on the other cores.

To add a show: a function that writes it and returns its zooms, registered
with @show(name, description); a new picture goes in PICTURES.
"""
import argparse
import collections
import math
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "fixtures"))
from show_writer import VERSION, entry, obj, project_file, read_file, write_show  # noqa: E402

EFFECTS = {"dissolve": (2, []), "push": (9, ["direction=0100"])}
HEADROOM = 4.0 / 3  # the headroom the player sizes a zoom's texture with
CARD, PANO, PHOTO, HUGE = (15000, 15000), (30000, 2000), (12000, 9000), (18000, 13500)
# The finest level each is held at.
HELD = {CARD: (7500, 7500), PANO: (30000, 2000), PHOTO: (6000, 4500), HUGE: (9000, 6750)}
FULL_HD, SMALL = (1920, 1080), (1280, 720)
MIDDLE = (512, 256)  # the screen's middle whose sharpness grabs more often than a second keep
# The Laplacian, halved (what is clipped, a tile's edges, is not counted).
LAPLACIAN = "convolution=0m='0 1 0 1 -4 1 0 1 0':0rdiv=0.5:0bias=128"
LIMIT_KB = 3 << 20  # a play above 3 GB is ended, so that a shared machine keeps its memory
# The test pictures: size, hue, and ffmpeg's output options beyond the quality.
PICTURES = {"card1.jpg": (CARD, 90, []), "card2.jpg": (CARD, 180, []), "pano.jpg": (PANO, 0, []),
            "photo.jpg": (PHOTO, 45, []), "huge.jpg": (HUGE, 135, [])}
PROGRESSIVE = {"photo.jpg", "huge.jpg"}  # made progressive by jpegtran, as a camera's or an editor's progressive file


def picture(work, name):
    """The test picture, made by ffmpeg on first use."""
    (w, h), hue, options = PICTURES[name]
    path = os.path.join(work, name)
    if not os.path.exists(path):
        source = "testsrc2=s=%dx%d,noise=alls=16:allf=u:all_seed=%d,hue=h=%d,format=yuvj420p" % (w, h, hue, hue)
        subprocess.check_call(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", source, "-frames:v", "1",
                               "-q:v", "4"] + options + ["-y", path + ".tmp.jpg"])
        if name in PROGRESSIVE:
            subprocess.check_call(["jpegtran", "-progressive", "-outfile", path + ".scans.jpg", path + ".tmp.jpg"])
            os.replace(path + ".scans.jpg", path + ".tmp.jpg")
        os.rename(path + ".tmp.jpg", path)
    return path


def sharpness(laplacian):
    """The mean size of a grab's Laplacian (LAPLACIAN) over its 90 % least:
    the pictures' noise, fine detail that a level coarser than the screen
    needs loses, not the edges of their few shapes."""
    counts = collections.Counter(abs(v - 128) for v in laplacian)
    kept, total, left = 0, 0, int(len(laplacian) * 0.9)
    for size in sorted(counts):
        n = min(counts[size], left - kept)
        kept, total = kept + n, total + n * size
        if kept >= left:
            break
    return total / max(kept, 1)


class Blur:
    """Tells from the sharpness of the screen's middle the level a zoom of
    one picture on the first slide was drawn from: each level of the
    picture's middle as the device draws it at the zoom's scale then
    (halved from the full size by area, enlarged bilinearly), the level
    whose sharpness is nearest by ratio. The test pictures' noise gives
    every tile the same fine detail, so that where the middle shows does
    not matter."""

    def __init__(self, work, zoom):
        self.zoom, self.cache = zoom, {}
        self.grey = os.path.join(work, zoom.name + ".pgm")
        if not os.path.exists(self.grey):
            subprocess.check_call(["ffmpeg", "-v", "error", "-i", picture(work, zoom.name), "-vf", "format=gray",
                                   "-y", self.grey + ".tmp.pgm"])
            os.rename(self.grey + ".tmp.pgm", self.grey)

    def sharpness(self, ms, level):
        """The sharpness of the middle drawn from level (from the full size) at
        ms of the slide; None where the picture does not fill the middle (the
        picture's middle stands for whatever shows: its noise is alike
        everywhere)."""
        (w, h), window = self.zoom.size, self.zoom.window
        fit = min(window[0] / w, window[1] / h) * self.zoom.scale(ms) / 100
        # A few pixels more than the middle shows: the middle is then enlarged
        # or shrunk by a little, its pixels between the texels' at every
        # offset, as a moving picture is drawn.
        cw, ch = int(math.ceil(MIDDLE[0] / fit)) + 3, int(math.ceil(MIDDLE[1] / fit)) + 3
        if cw > w or ch > h:
            return None
        key = (cw, level)
        if key not in self.cache:
            vf = "crop=%d:%d:%d:%d,scale=%d:%d:flags=area,scale=%d:%d:flags=bilinear,%s" % (
                cw, ch, (w - cw) // 2, (h - ch) // 2, max(1, cw >> level), max(1, ch >> level), MIDDLE[0], MIDDLE[1],
                LAPLACIAN)
            out = subprocess.run(["ffmpeg", "-v", "error", "-i", self.grey, "-vf", vf, "-f", "rawvideo",
                                  "-pix_fmt", "gray", "-"], stdout=subprocess.PIPE, check=True).stdout
            self.cache[key] = sharpness(out)
        return self.cache[key]

    def drawn(self, ms, sharp):
        """The level (from the full size) whose sharpness at ms is nearest."""
        refs = [(level, self.sharpness(ms, level)) for level in range(7)]
        refs = [(level, r) for level, r in refs if r]
        if not refs or sharp <= 0:
            return None
        return min(refs, key=lambda lr: abs(math.log(sharp / lr[1])))[0]


class Zoom:
    """One zooming picture: its size, the window, its keys (ms, scale %), and
    the finest level the textures' budget holds for it (counted as needed)."""

    def __init__(self, name, size, window, keys, finest=0):
        self.name, self.size, self.window, self.keys, self.finest = name, size, window, keys, finest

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
        return level + (1 if HELD[self.size] != self.size else 0)


def image(guid, name, keys, pivot=None):
    """keys: (ms, scale %, x); pivot: the point it grows from, in percent of
    its half width from its middle (none: its middle)."""
    center = [] if pivot is None else ["CenterPos=%d,0" % pivot]
    return obj(guid, "Image", ["GUID={%s}" % guid, "ImageName=" + name],
               *[obj("k%d" % (i + 1), "KeyPoint", ["Time=%d" % ms, "ScaleX=%g" % s, "ScaleY=%g" % s,
                                                  "Position=%d,0" % x] + center + ["Opacity=99"])
                 for i, (ms, s, x) in enumerate(keys)])


def write_zoom_show(path, window, slides, effect, files, slide_ms=None):
    """slides: per slide a list of (name, keys (ms, scale %, x)[, pivot]);
    slides after the first come in by the effect in 1 s."""
    slide_ms = slide_ms or (10000 if window[0] == 1920 else 8000)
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
                     *[image("pic%d_%d" % (s + 1, p), *picture) for p, picture in enumerate(pictures)])
    write_show(path, [entry("Project.qiv", project_file(lines))] +
               [entry(name, read_file(source)) for name, source in files])


SHOWS = {}  # name: (description, maker(work) -> (show file, per slide its zooms))


def show(name, description):
    def register(maker):
        SHOWS[name] = (description, maker)
        return maker
    return register


# One 15000 x 15000 card from the whole to 7 times (7560 px, 1:1 of its 7500 held) in 8 s.
CARD_KEYS = [(0, 100, 0), (8000, 700, 0)]


def unmoved(keys):
    return [(k[0], k[1]) for k in keys]


@show("pano", "a JPEG of 30000 x 2000 zoomed from its fitted width to 1:1 in\n"
      "3 s, then panned for 4 s, in a window of 1280 x 720")
def pano_show(work):
    one_to_one = 100.0 * PANO[0] / SMALL[0]
    keys = [(0, 100, 0), (3000, one_to_one, 0), (7000, one_to_one, 1500)]
    path = os.path.join(work, "pano.qivshow")
    write_zoom_show(path, SMALL, [[("pano.jpg", keys)]], "dissolve", [("pano.jpg", picture(work, "pano.jpg"))])
    return path, [[Zoom("pano.jpg", PANO, SMALL, unmoved(keys))]]


@show("one", "a JPEG of 15000 x 15000 zoomed from the whole to 1:1 of its held\n"
      "size (7500 x 7500) over 8 s, in a window of 1920 x 1080")
def one_show(work):
    path = os.path.join(work, "one.qivshow")
    write_zoom_show(path, FULL_HD, [[("card11.jpg", CARD_KEYS)]], "dissolve",
                    [("card11.jpg", picture(work, "card1.jpg"))])
    return path, [[Zoom("card11.jpg", CARD, FULL_HD, unmoved(CARD_KEYS))]]


@show("fast", "the same from the whole to 1:1 over 1.5 s, held to the end of an\n"
      "8 s slide, in a window of 1280 x 720")
def fast_show(work):
    keys = [(0, 100, 0), (1500, 100.0 * HELD[CARD][1] / SMALL[1], 0)]
    path = os.path.join(work, "fast.qivshow")
    write_zoom_show(path, SMALL, [[("card11.jpg", keys)]], "dissolve", [("card11.jpg", picture(work, "card1.jpg"))])
    return path, [[Zoom("card11.jpg", CARD, SMALL, unmoved(keys))]]


def two_slide_show(effect):
    def maker(work):
        path = os.path.join(work, effect + ".qivshow")
        write_zoom_show(path, FULL_HD, [[("card11.jpg", CARD_KEYS)], [("card21.jpg", CARD_KEYS)]], effect,
                        [("card11.jpg", picture(work, "card1.jpg")), ("card21.jpg", picture(work, "card2.jpg"))])
        return path, [[Zoom("card11.jpg", CARD, FULL_HD, unmoved(CARD_KEYS))],
                      [Zoom("card21.jpg", CARD, FULL_HD, unmoved(CARD_KEYS))]]
    return maker


show("dissolve", "two such slides of 10 s, the second coming in by a 1 s dissolve")(two_slide_show("dissolve"))
show("push", "the same, joined by a 1 s push")(two_slide_show("push"))


@show("three", "three such zooms side by side on one slide, from a third of the\n"
      "slide's height (the one on the right drawn over the others; the\n"
      "budget holds 7500 x 7500 for it and 1875 x 1875 for the others)")
def three_show(work):
    names = ["card1%d.jpg" % (p + 1) for p in range(3)]
    slide = [(name, [(0, 100 / 3.0, x), (8000, 700, x)]) for name, x in zip(names, (-67, 0, 67))]
    path = os.path.join(work, "three.qivshow")
    write_zoom_show(path, FULL_HD, [slide], "dissolve", [(name, picture(work, "card1.jpg")) for name in names])
    # 300 MiB for the top one's 7500 x 7500 leaves 84 of the 384 for the two others.
    return path, [[Zoom(name, CARD, FULL_HD, [(0, 100 / 3.0), (8000, 700)], finest=0 if p == 2 else 2)
                   for p, name in enumerate(names)]]


@show("progressive", "a progressive JPEG of 12000 x 9000 (a camera's picture) zoomed\n"
      "from the whole to 5 times over a 10 s slide, in a window of 1920 x 1080")
def progressive_show(work):
    keys = [(0, 100, 0), (10000, 500, 0)]
    path = os.path.join(work, "progressive.qivshow")
    write_zoom_show(path, FULL_HD, [[("photo11.jpg", keys)]], "dissolve", [("photo11.jpg", picture(work, "photo.jpg"))])
    return path, [[Zoom("photo11.jpg", PHOTO, FULL_HD, unmoved(keys))]]


@show("huge", "the progressive photo's slide, then a progressive JPEG of 18000 x\n"
      "13500 (held at 9000 x 6750) zoomed from the whole to 1:1 of its held\n"
      "size over 8 s of its 10 s slide, coming in by a 1 s dissolve")
def huge_show(work):
    photo = [(0, 100, 0), (10000, 500, 0)]
    keys = [(0, 100, 0), (8000, 100.0 * HELD[HUGE][1] / FULL_HD[1], 0)]
    path = os.path.join(work, "huge.qivshow")
    write_zoom_show(path, FULL_HD, [[("photo11.jpg", photo)], [("huge21.jpg", keys)]], "dissolve",
                    [("photo11.jpg", picture(work, "photo.jpg")), ("huge21.jpg", picture(work, "huge.jpg"))])
    return path, [[Zoom("photo11.jpg", PHOTO, FULL_HD, unmoved(photo))],
                  [Zoom("huge21.jpg", HUGE, FULL_HD, unmoved(keys))]]


@show("two", "two such zooms side by side on one slide of 10 s in a window of\n"
      "1280 x 720, each from the width of its half to 7 times, growing away\n"
      "from the middle so that they never overlap (the budget holds 7500 x\n"
      "7500 for neither beside the other's 3750 x 3750)")
def two_show(work):
    names = ["card1%d.jpg" % (p + 1) for p in range(2)]
    # 633 px, a half less a few pixels by the middle, to 7 times.
    start = 100.0 * (SMALL[0] / 2 - 7) / SMALL[1]
    keys = [(0, start), (10000, 7 * start)]
    slide = [(name, [(ms, s, x) for ms, s in keys], pivot) for name, x, pivot in zip(names, (-1, 1), (100, -100))]
    path = os.path.join(work, "two.qivshow")
    write_zoom_show(path, SMALL, [slide], "dissolve", [(name, picture(work, "card1.jpg")) for name in names], 10000)
    return path, [[Zoom(name, CARD, SMALL, keys, finest=1) for name in names]]


def players_given(old, new):
    """The players by name, the first named old, the others new unless given
    as NAME=PATH."""
    def named(given, default):
        name, _, path = given.rpartition("=")
        return name or default, os.path.abspath(path)
    return dict([named(old, "old")] + [named(given, "new") for given in new])


def start_screen(cores):
    """An Xvfb screen of full HD on a free display, pinned to CORES, and the
    players' environment for it (two llvmpipe threads, no sound device)."""
    display = next(n for n in range(90, 400) if not os.path.exists("/tmp/.X%d-lock" % n))
    xvfb = subprocess.Popen(["taskset", "-c", cores, "Xvfb", ":%d" % display, "-screen", "0",
                             "%dx%dx24" % FULL_HD, "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = dict(os.environ, DISPLAY=":%d" % display, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy",
               LP_NUM_THREADS="2", OSTREL_STARTUP_ERROR_FILE="/dev/null")
    return display, xvfb, env


def status_kb(pid, field):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


class Grabs:
    """Grabs the screen each second on cores other than the player's and
    notes, by the time since the play began, whether it was black."""

    def __init__(self, display, cores, every=1.0):
        others = sorted(set(range(os.cpu_count() or 1)) - set(int(c) for c in cores.split(",")))
        taskset = ["taskset", "-c", ",".join(map(str, others))] if others else []
        self.command = taskset + [
            "ffmpeg", "-v", "error", "-f", "x11grab", "-video_size", "%dx%d" % FULL_HD, "-i", ":%d" % display,
            "-frames:v", "1", "-vf", "scale=64:36:flags=area,format=gray", "-f", "rawvideo", "-"]
        # Grabs more often than a second also keep the sharpness of the
        # screen's middle (MIDDLE, where every show's picture is).
        x, y = (FULL_HD[0] - MIDDLE[0]) // 2, (FULL_HD[1] - MIDDLE[1]) // 2
        # One capture for the play, each grab timed by the screen's clock as
        # it was taken (grabs of their own took a process's start each, half
        # a second and more on busy cores), before the builds that may share
        # those cores.
        self.middle = taskset + ["nice", "-n", "-10"] + [
            "ffmpeg", "-hide_banner", "-v", "info", "-f", "x11grab", "-framerate", "%g" % (1 / every),
            "-video_size", "%dx%d" % MIDDLE, "-i", ":%d+%d,%d" % (display, x, y), "-vf",
            "format=gray," + LAPLACIAN + ",showinfo", "-fps_mode", "passthrough", "-f", "rawvideo",
            "-"] if every < 1 else None
        self.seen, self.sharp, self.running = [], [], False

    def start(self, began):
        self.seen, self.sharp, self.running, self.began = [], [], True, began
        self.thread = threading.Thread(target=self.run)
        self.thread.start()
        if self.middle:
            # The wall clock's time of `began`: the capture's times are the wall clock's.
            self.wall = time.time() - (time.monotonic() - began)
            self.stream = subprocess.Popen(self.middle, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.grabbed, self.taken, self.opened = [], [], None
            self.readers = [threading.Thread(target=self.read_grabs), threading.Thread(target=self.read_times)]
            for reader in self.readers:
                reader.start()

    def run(self):
        while self.running:
            at = time.monotonic() - self.began
            grab = subprocess.run(self.command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
            if grab:
                self.seen.append((at, max(grab) < 24))
            time.sleep(max(0.0, at + 1 - (time.monotonic() - self.began)))

    def read_grabs(self):
        """The middle's grabs as they come, each with its sharpness."""
        size = MIDDLE[0] * MIDDLE[1]
        while True:
            grab = self.stream.stdout.read(size)
            if len(grab) < size:
                return
            self.grabbed.append(sharpness(grab))

    def read_times(self):
        """When the capture opened (the wall clock's) and when each grab was
        taken after that."""
        for line in self.stream.stderr:
            line = line.decode(errors="replace")
            opened = re.search(r"start: ([\d.]+)", line)
            if opened and self.opened is None:
                self.opened = float(opened.group(1))
            taken = re.search(r"pts_time:([\d.]+)", line)
            if taken:
                self.taken.append(float(taken.group(1)))

    def stop(self):
        self.running = False
        self.thread.join()
        if self.middle:
            self.stream.terminate()
            self.stream.wait()
            for reader in self.readers:
                reader.join()
            if self.opened is not None:
                self.sharp = [(self.opened + taken - self.wall, value)
                              for taken, value in zip(self.taken, self.grabbed)]

    def first_picture(self):
        """When the first grab that was not black came (s of the play)."""
        return next((at for at, black in self.seen if not black), None)

    def black_after_first_picture(self, ended):
        """The times of black grabs after the first that was not, the
        player's last second (its window closing) left out."""
        first = next((at for at, black in self.seen if not black), None)
        return [at for at, black in self.seen if black and first is not None and first < at < ended - 1]


def play(player, show_file, env, cores, log, grabs, busy):
    """Plays the show to its end; gives the peak (kB), when it came (s),
    and the times of black grabs after its first picture."""
    loop = subprocess.Popen(["taskset", "-c", cores, sys.executable, "-c", "while True: pass"]) if busy else None
    try:
        with open(log, "wb") as out:
            started = time.monotonic()
            process = subprocess.Popen(["taskset", "-c", cores, player, "-exename", show_file, "-log"], env=env,
                                       stdout=out, stderr=out)
            grabs.start(started)
            peak, peak_at = 0, 0.0
            while process.poll() is None:
                hwm = status_kb(process.pid, "VmHWM")
                if hwm and hwm > peak:
                    peak, peak_at = hwm, time.monotonic() - started
                if (status_kb(process.pid, "VmRSS") or 0) > LIMIT_KB or time.monotonic() - started > 120:
                    process.kill()
                time.sleep(0.05)
            ended = time.monotonic() - started
            grabs.stop()
    finally:
        if loop:
            loop.kill()
            loop.wait()
    return peak, peak_at, grabs.black_after_first_picture(ended), grabs.first_picture()


LEVEL_LINE = re.compile(r'zooming picture "([^"]+)" is drawn from its level (\d+) at ([\d.]+) s of its slide, '
                        r'where its frame needs (\d+)')
# Where a level's time went, where the player logs it.
LEVEL_TIMES = re.compile(r'zooming picture "([^"]+)" is drawn from its level (\d+) at ([\d.]+) s .*; '
                         r'asked at ([\d.]+) s after (\d+) refusals for room, its worker began in (\d+) ms, '
                         r'decoded in (\d+) ms, made its texture in (\d+) ms, sent it in (\d+) ms')


class Drawn:
    """What a play drew of one zoom: per second of its slide the level drawn
    and the level needed (from the full size), whether it came from the
    first frame, whether it went coarser, its last level."""

    def __init__(self, zoom, seen):
        self.zoom, self.lines = zoom, len(seen)
        self.coarser = any(b[1] > a[1] for a, b in zip(seen, seen[1:]))
        self.last = zoom.from_full(seen[-1][1]) if seen else None
        self.drawn, self.needed, self.first = [], [], []
        self.black = set()  # the seconds (indices) whose grab was black: nothing drawn
        for second in range(1, max(zoom.keys[-1][0] // 1000 + 2, 8) + 1):
            levels = [level for at, level, _ in seen if at <= second]
            self.drawn.append(zoom.from_full(levels[-1] if levels else zoom.needed(0)))
            self.needed.append(zoom.from_full(zoom.needed(second * 1000)))
            self.first.append(not levels)

    def worst(self):
        """The most levels coarser than needed after the first second."""
        lags = [d - n for i, (d, n) in enumerate(zip(self.drawn, self.needed)) if i >= 1 and i not in self.black]
        return max(lags) if lags else None

    def faults(self, old):
        """Per second (index) what fails: black, two levels coarse, coarser
        than old (where old drew anything)."""
        faults = {}
        for i, (drawn, needed) in enumerate(zip(self.drawn, self.needed)):
            if i in self.black:
                faults[i] = "black"
                continue
            if i >= 1 and drawn - max(needed, self.zoom.from_full(self.zoom.finest)) >= 2:
                faults[i] = "%d levels coarse" % (drawn - needed)
            if old and i < len(old.drawn) and i not in old.black and drawn > old.drawn[i]:
                faults[i] = faults.get(i, "") + (", " if i in faults else "") + "coarser than old"
        return faults


def runs(marks):
    """Per second (index) faults as runs of seconds with the same fault:
    ("3-6", why), counted from 1."""
    grouped = []
    for s, why in sorted(marks.items()):
        if grouped and grouped[-1][2] == why and grouped[-1][1] == s - 1:
            grouped[-1][1] = s
        else:
            grouped.append([s, s, why])
    return [("%d" % (a + 1) if a == b else "%d-%d" % (a + 1, b + 1), why) for a, b, why in grouped]


def analyse(log, slides):
    """Per zoom what was drawn; the frames a second; and the log's needs that
    disagree with the model."""
    text = open(log, encoding="utf-8", errors="replace").read()
    changes = {}
    for name, level, at, needs in LEVEL_LINE.findall(text):
        changes.setdefault(name, []).append((float(at), int(level), int(needs)))
    fps = re.search(r"^Frames: \d+ in [\d.]+ s, ([\d.]+) per second", text, re.M)
    zooms = {zoom.name: zoom for slide in slides for zoom in slide}
    times = ["%s %d at %s s: asked at %s s, %s refused, start %s, decode %s, texture %s, send %s ms" %
             ((m[0], zooms[m[0]].from_full(int(m[1]))) + m[2:]) for m in LEVEL_TIMES.findall(text) if m[0] in zooms]
    drawn, disagree = [], 0
    for zooms in slides:
        for zoom in zooms:
            seen = changes.get(zoom.name, [])
            disagree += sum(1 for at, _, needs in seen if abs(zoom.needed(at * 1000) - needs) > 0 and
                            zoom.needed(at * 1000 - 100) != needs and zoom.needed(at * 1000 + 100) != needs)
            drawn.append(Drawn(zoom, seen))
    return drawn, (float(fps.group(1)) if fps else None), disagree, times


def spacing(sharp):
    """The mean time between grabs (s)."""
    return (sharp[-1][0] - sharp[0][0]) / (len(sharp) - 1) if len(sharp) > 1 else 0.0


def grab_levels(blur, sharp, shown):
    """Of the grabs' sharpness ((s of the play, sharpness)), with the slide
    begun at `shown` s of the play: the grabs from its first second drawn
    two or more levels coarser than needed ((s, drawn, needed)) and a cell
    a grab (drawn less needed, - where it could not be told)."""
    coarse, cells = [], []
    for at, value in sharp:
        ms = (at - shown) * 1000
        if ms < 1000 or ms > blur.zoom.keys[-1][0]:
            continue
        zoom = blur.zoom
        needed = max(zoom.from_full(zoom.needed(ms)), zoom.from_full(zoom.finest))
        drawn = blur.drawn(ms, value)
        cells.append("-" if drawn is None else "%+d" % (drawn - needed))
        if drawn is not None and drawn - needed >= 2:
            coarse.append((ms / 1000, drawn, needed))
    return coarse, cells


def main():
    shows = "\n".join("%-11s %s" % (name, text.replace("\n", "\n" + " " * 12)) for name, (text, _) in SHOWS.items())
    parser = argparse.ArgumentParser(description=__doc__.format(shows=shows),
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("old")
    parser.add_argument("new", nargs="+")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--cores", default="0,1")
    parser.add_argument("--busy", action="store_true", help="one busy loop on the same cores")
    parser.add_argument("--only", default=",".join(SHOWS))
    parser.add_argument("--work", default=None)
    parser.add_argument("--grabs-every", type=float, default=1.0,
                        help="seconds between grabs; below 1, each grab also tells the level drawn by its sharpness")
    args = parser.parse_args()
    players = players_given(args.old, args.new)
    reference = next(iter(players))
    work = args.work or tempfile.mkdtemp(prefix="ostrel-zooms-")
    os.makedirs(work, exist_ok=True)
    display, xvfb, env = start_screen(args.cores)
    grabs = Grabs(display, args.cores, args.grabs_every)
    print("work folder %s; cores %s%s; cells: drawn/needed from the full size a second (* the first frame's, "
          "! a fault)" % (work, args.cores, " with a busy loop" if args.busy else ""), flush=True)
    failed, blurs = [], {}
    try:
        time.sleep(1)
        for name in args.only.split(","):
            show_file, slides = SHOWS[name][1](work)
            print("\n%s" % name)
            print("%-5s %-5s %-10s %5s %7s %6s %5s %5s  %s" % ("play", "", "picture", "worst", "coarser", "last",
                                                             "MB", "fps", "seconds 1, 2, ..."))
            passed = {which: 0 for which in players}
            for r in range(args.rounds):
                plays = {}
                for which, player in players.items():
                    log = os.path.join(work, "%s-%s-%d.log" % (name, which, r + 1))
                    peak, peak_at, black, first = play(player, show_file, env, args.cores, log, grabs, args.busy)
                    drawn, fps, disagree, times = analyse(log, slides)
                    text = open(log, errors="replace").read()
                    shown = re.search(r"^Start-up: first picture after (\d+) ms", text, re.M)
                    # The first slide starts with the first picture: a second of it whose
                    # grab was black, or that came before a black grab with no picture
                    # before it, drew nothing, whatever level the model gives it (the
                    # play's last seconds, its window closing, left out).
                    last_grab = grabs.seen[-1][0] if grabs.seen else 0
                    for d in drawn[:len(slides[0])] if shown else []:
                        for s in range(len(d.drawn)):
                            at_second = int(shown.group(1)) / 1000.0 + s + 1
                            if at_second > last_grab - 1.5:
                                break
                            near = [dark for at, dark in grabs.seen if abs(at - at_second) <= 0.5]
                            later = [at for at, dark in grabs.seen if dark and at >= at_second - 0.5 and
                                     (first is None or at < first)]
                            if (near and all(near)) or later:
                                d.black.add(s)
                    plays[which] = drawn
                    faults = []
                    for i, d in enumerate(drawn):
                        old = plays[reference][i] if which != reference else None
                        marks = d.faults(old)
                        faults += ["%s at %s s: %s" % (d.zoom.name, seconds, why) for seconds, why in runs(marks)]
                        cells = ["%s%s/%d%s" % ("-" if s in d.black else d.drawn[s], "*" if d.first[s] else "",
                                                d.needed[s], "!" if s in marks else "") for s in range(len(d.drawn))]
                        head = ("%-5s %-5s" % (which, r + 1)) if i == 0 else " " * 11
                        tail = ("%5d %5s" % (peak // 1024, "-" if fps is None else "%.1f" % fps)) if i == 0 else ""
                        worst = d.worst()
                        print("%s %-10s %5s %7s %6s %11s  %s%s" % (
                            head, d.zoom.name, "-" if worst is None else "%+d" % worst, "yes" if d.coarser else "no",
                            "-" if d.last is None else d.last, tail, " ".join(cells),
                            ("  (peak at %.1f s)" % peak_at) if i == 0 else ""), flush=True)
                    faults += ["black at %.1f s of the play" % at for at in black]
                    print("            first picture: %s s by the log, on the screen at %s s of the play" % (
                        "-" if not shown else "%.1f" % (int(shown.group(1)) / 1000.0),
                        "-" if first is None else "%.0f" % first))
                    for line in times:
                        print("            level %s" % line)
                    one = slides[0][0] if len(slides) == 1 and len(slides[0]) == 1 else None
                    if grabs.sharp and shown and one and one.name in PICTURES:
                        blurs.setdefault(name, Blur(work, one))
                        coarse, cells = grab_levels(blurs[name], grabs.sharp, int(shown.group(1)) / 1000.0)
                        print("            %d grabs from 1 s (every %g s asked, %.2f s apart on average), levels "
                              "drawn beyond needed: %s" % (len(cells), args.grabs_every, spacing(grabs.sharp),
                                                           " ".join(cells)))
                        faults += ["grab at %.2f s of its slide drawn from level %d, %d needed" % c for c in coarse]
                    if disagree:
                        print("            %d log lines whose needs the model did not give" % disagree)
                    print("            %s" % ("passes" if not faults else "fails: " + "; ".join(faults)), flush=True)
                    if not faults:
                        passed[which] += 1
                    elif which != reference:
                        failed.append(name)
            print("%s: %s" % (name, ", ".join("%s passes %d of %d" % (which, n, args.rounds)
                                              for which, n in passed.items())), flush=True)
    finally:
        xvfb.terminate()
        xvfb.wait()
    if failed:
        print("\nthe newer player fails in: %s" % ", ".join(sorted(set(failed))))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
