#!/usr/bin/env python3
"""Writes the demo show: eleven full-HD photos and wallpapers from Debian
packages (forensics-samples-files and desktop-base, fetched with apt-get
download and kept in a cache, never installed), captions in several
languages with one right-to-left line, a pan-and-zoom slide, a panel with a
drop shadow, ten transition families (page roll, overturn, swap, clock,
mosaic, circle, push, gates, wipe, dissolve), music made here and encoded
as MP3 whose bars carry the slide changes, and a navigation bar of drawn
buttons; 46 s in a 1280 x 720 window that closes at the end.

    make-demo-show.py OUTDIR [PROGRAM] [--offline] [--full-screen]

writes OUTDIR/demo (the loose project folder: Project.qiv and its files),
OUTDIR/demo.qivshow (the show file) and, with PROGRAM, OUTDIR/demo-player
(a copy of the program with the show appended). Without the packages (no
network, or --offline and an empty cache) the slides show pictures drawn
by this script instead. With --full-screen the show plays over the whole
monitor instead of in its window. The cache is $OSTREL_DEMO_CACHE, else
$XDG_CACHE_HOME/ostrel/demo (~/.cache/ostrel/demo).
"""
import array
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures"))
from show_writer import (VERSION, folder_entries, obj, png, project_file, text_file, write_file,  # noqa: E402
                         write_files, write_player, write_show)

WIDTH, HEIGHT = 1280, 720
BEAT_MS = 500  # 120 beats a minute; a bar of four beats is 2 s
SHOW_MS = 46000

PHOTOS = "usr/share/forensics-samples/original-files/"
WALLPAPERS = "usr/share/desktop-base/"
# Show file name, the file in its package, and the colours of the picture
# drawn in its place without the packages.
PICTURES = [
    ("waves.png", WALLPAPERS + "softwaves-theme/grub/grub-16x9.png", ((40, 70, 90), (200, 190, 150))),
    ("friends.jpg", PHOTOS + "pic1/IMG-20191006-WA0002.jpg", ((60, 90, 40), (220, 210, 190))),
    ("city.jpg", PHOTOS + "pic1/IMG_1054.JPG", ((90, 110, 140), (200, 150, 120))),
    ("prototype.png", WALLPAPERS + "futureprototype-theme/grub/grub-16x9.png", ((40, 50, 80), (90, 100, 130))),
    ("siesta.jpg", PHOTOS + "pic2/IMG_20200124_231153.jpg", ((120, 90, 60), (235, 235, 230))),
    ("table.jpg", PHOTOS + "pic2/IMG_20191224_234846.jpg", ((170, 70, 30), (230, 200, 120))),
    ("emerald.png", WALLPAPERS + "emerald-theme/grub/grub-16x9.png", ((10, 70, 80), (40, 160, 150))),
    ("meadow.jpg", PHOTOS + "pic2/IMG_20200608_111614.jpg", ((70, 130, 40), (230, 230, 200))),
    ("board.jpg", PHOTOS + "pic1/IMG_20200827_231612.jpg", ((20, 20, 25), (180, 180, 170))),
    ("joy.png", WALLPAPERS + "joy-theme/grub/grub-16x9.png", ((40, 45, 60), (110, 120, 140))),
    ("moonlight.png", WALLPAPERS + "moonlight-theme/grub/grub-16x9.png", ((25, 40, 45), (70, 90, 90))),
]
CACHE_STAMP = ".pictures-1"


# ---- Pictures


def drawn_picture(seed, colours):
    # A diagonal gradient with soft light discs, 640 x 360: the player
    # scales it to the view like a photo.
    w, h = 640, 360
    (r0, g0, b0), (r1, g1, b1) = colours
    rnd = random.Random(seed)
    light = [[0.0] * w for _ in range(h)]
    for _ in range(5):
        cx, cy, radius, strength = rnd.uniform(0, w), rnd.uniform(0, h), rnd.uniform(40, 140), rnd.uniform(0.15, 0.35)
        for y in range(max(0, int(cy - radius)), min(h, int(cy + radius) + 1)):
            row = light[y]
            for x in range(max(0, int(cx - radius)), min(w, int(cx + radius) + 1)):
                d2 = ((x - cx) ** 2 + (y - cy) ** 2) / (radius * radius)
                if d2 < 1:
                    row[x] += 255 * strength * (1 - d2) ** 2
    rows = []
    for y in range(h):
        row = bytearray(w * 3)
        for x, add in enumerate(light[y]):
            t = x / w * 0.6 + y / h * 0.4
            row[3 * x] = min(255, int(r0 + (r1 - r0) * t + add))
            row[3 * x + 1] = min(255, int(g0 + (g1 - g0) * t + add))
            row[3 * x + 2] = min(255, int(b0 + (b1 - b0) * t + add))
        rows.append(row)
    return png(w, h, rows)


def cache_folder():
    folder = os.environ.get("OSTREL_DEMO_CACHE")
    if not folder:
        base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
        folder = os.path.join(base, "ostrel", "demo")
    return folder


def fetch_pictures(cache):
    """Fills the cache from the Debian packages; the reason when it cannot."""
    if not shutil.which("apt-get") or not shutil.which("dpkg-deb"):
        return "apt-get or dpkg-deb is missing"
    work = tempfile.mkdtemp(prefix="ostrel-demo-")
    try:
        try:
            fetched = subprocess.run(["apt-get", "download", "desktop-base", "forensics-samples-files"], cwd=work,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
        except subprocess.TimeoutExpired:
            return "the download timed out"
        debs = [name for name in os.listdir(work) if name.endswith(".deb")]
        if fetched.returncode != 0 or len(debs) != 2:
            return "apt-get download failed"
        tree = os.path.join(work, "x")
        for deb in debs:
            subprocess.run(["dpkg-deb", "-x", os.path.join(work, deb), tree], check=True)
        os.makedirs(cache, exist_ok=True)
        convert = shutil.which("convert")
        for name, source, _ in PICTURES:
            path = os.path.join(tree, source)
            if not os.path.isfile(path):
                return "the packages hold no " + source
            target = os.path.join(cache, name)
            if name.endswith(".jpg") and convert:
                # Upright, full HD, cropped to the window's shape.
                subprocess.run([convert, path, "-auto-orient", "-resize", "1920x1080^", "-gravity", "center",
                                "-extent", "1920x1080", "-quality", "88", target], check=True)
            else:
                shutil.copyfile(path, target)
        with open(os.path.join(cache, CACHE_STAMP), "w") as f:
            f.write("photos: forensics-samples-files (CC-BY-SA-4.0); wallpapers: desktop-base (GPL-2+)\n")
        return None
    except (OSError, subprocess.CalledProcessError) as e:
        return "the packages could not be unpacked (%s)" % e
    finally:
        shutil.rmtree(work, ignore_errors=True)


def pictures(offline):
    """The pictures by name, and whether they came from the packages."""
    cache = cache_folder()
    reason = None
    if not os.path.isfile(os.path.join(cache, CACHE_STAMP)):
        reason = "--offline and nothing in " + cache if offline else fetch_pictures(cache)
    if reason is None:
        found = {}
        for name, _, _ in PICTURES:
            with open(os.path.join(cache, name), "rb") as f:
                found[name] = f.read()
        return found, True
    print("make-demo-show: no Debian pictures (%s); the slides show pictures drawn by this script" % reason)
    return {name.rsplit(".", 1)[0] + ".png": drawn_picture(i, colours)
            for i, (name, _, colours) in enumerate(PICTURES)}, False


# ---- Music


def synthesize(path, seconds, rate=22050):
    """A calm pop loop at 120 beats a minute (C, A minor, F, G; a bar each):
    pad chords, a plucked arpeggio in eighths, bass and a soft kick on every
    beat; the last bar is the first chord ringing out. Written as a mono
    16-bit WAV file."""
    beat = BEAT_MS / 1000.0
    bar = 4 * beat
    buf = array.array("f", bytes(4 * int((seconds + 1) * rate)))
    notes = {}

    def midi(n):
        return 440.0 * 2 ** ((n - 69) / 12.0)

    def voice(kind, f, length):
        key = (kind, f, length)
        if key in notes:
            return notes[key]
        n = int(length * rate)
        w = 2 * math.pi * f / rate
        if kind == "pad":
            attack, release = 0.25 * rate, 0.6 * rate
            out = [(math.sin(w * i) + 0.3 * math.sin(2 * w * i + 0.5) + 0.12 * math.sin(3 * w * i + 1.1)) *
                   min(1.0, i / attack, (n - i) / release) for i in range(n)]
        elif kind == "pluck":
            out = [(math.sin(w * i) + 0.35 * math.sin(2 * w * i) * math.exp(-i / (0.05 * rate))) *
                   math.exp(-i / (0.18 * rate)) * min(1.0, i / 40.0) for i in range(n)]
        elif kind == "bass":
            out = [(math.sin(w * i) + 0.25 * math.sin(2 * w * i)) * math.exp(-i / (0.5 * rate)) *
                   min(1.0, i / 60.0, (n - i) / 200.0) for i in range(n)]
        elif kind == "kick":
            out, phase = [], 0.0
            for i in range(n):
                phase += 2 * math.pi * (45 + 90 * math.exp(-i / (0.03 * rate))) / rate
                out.append(math.sin(phase) * math.exp(-i / (0.09 * rate)))
        else:  # hat: differentiated noise, a short tick
            rnd, prev, out = random.Random(7), 0.0, []
            for i in range(n):
                x = rnd.uniform(-1, 1)
                out.append((x - prev) * math.exp(-i / (0.015 * rate)))
                prev = x
        notes[key] = out
        return out

    def add(kind, start, f, length, gain):
        w = voice(kind, f, length)
        o = int(round(start * rate))
        end = min(o + len(w), len(buf))
        buf[o:end] = array.array("f", map(lambda a, b: a + gain * b, buf[o:end], w))

    chords = [(48, [60, 64, 67]), (45, [57, 60, 64]), (41, [57, 60, 65]), (43, [59, 62, 67])]
    bars = int(round(seconds / bar))
    for b in range(bars):
        root, triad = chords[b % 4] if b < bars - 1 else chords[0]
        t = b * bar
        last = b == bars - 1
        for n in triad:
            add("pad", t, midi(n), bar + (0.3 if not last else 0), 0.09)
        if 1 <= b < bars - 1:
            arpeggio = [triad[0] + 12, triad[1] + 12, triad[2] + 12, triad[1] + 12, triad[0] + 24, triad[2] + 12,
                        triad[1] + 12, triad[2] + 12]
            for k, n in enumerate(arpeggio):
                add("pluck", t + k * beat / 2, midi(n), 0.6, 0.10)
        for k in range(4 if not last else 1):
            add("kick", t + k * beat, 0, 0.35, 0.55 if k % 2 == 0 else 0.4)
            if 2 <= b < bars - 1:
                add("hat", t + k * beat + beat / 2, 0, 0.08, 0.08)
        if not last:
            add("bass", t, midi(root), 2 * beat, 0.3)
            add("bass", t + 2 * beat, midi(root + (7 if b % 2 else 0)), 2 * beat, 0.25)
        else:
            add("bass", t, midi(root), bar, 0.3)
    peak = max(1e-6, max(abs(x) for x in buf))
    frames = int(seconds * rate)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(array.array("h", (int(29000 * x / peak) for x in buf[:frames])).tobytes())


def music(folder):
    """Writes the music into the folder; its file name."""
    work = tempfile.mkdtemp(prefix="ostrel-demo-music-")
    try:
        dry = os.path.join(work, "dry.wav")
        synthesize(dry, SHOW_MS / 1000.0)
        source = dry
        if shutil.which("sox"):
            # A little room, and the two channels apart.
            wet = os.path.join(work, "wet.wav")
            if subprocess.run(["sox", dry, "-c", "2", wet, "reverb", "30", "50", "70", "gain", "-n", "-1"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
                source = wet
        if shutil.which("ffmpeg"):
            target = os.path.join(folder, "music.mp3")
            encoded = subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", source, "-ar", "44100", "-ac", "2", "-c:a",
                                      "libmp3lame", "-b:a", "160k", target])
            if encoded.returncode == 0:
                return "music.mp3"
        print("make-demo-show: no MP3 encoder (ffmpeg with LAME); the music stays a WAV file")
        shutil.copyfile(source, os.path.join(folder, "music.wav"))
        return "music.wav"
    finally:
        shutil.rmtree(work, ignore_errors=True)


# ---- Navigation bar


def coverage_picture(width, height, shapes, colour, alpha):
    """An RGBA picture of one colour whose alpha is the shapes' coverage
    (4 x 4 samples a pixel). Shapes are (inside(x, y), add) pairs applied
    in order: add paints, otherwise it cuts."""
    rows = []
    for y in range(height):
        row = bytearray(width * 4)
        for x in range(width):
            hits = 0
            for sy in range(4):
                for sx in range(4):
                    px, py = x + (sx + 0.5) / 4, y + (sy + 0.5) / 4
                    inside = False
                    for test, add in shapes:
                        if test(px, py):
                            inside = add
                    hits += inside
            row[4 * x:4 * x + 4] = bytes((colour[0], colour[1], colour[2], int(alpha * hits / 16)))
        rows.append(row)
    return rows


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def triangle(a, b, c):
    def side(p, q, x, y):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

    def inside(x, y):
        s1, s2, s3 = side(a, b, x, y), side(b, c, x, y), side(c, a, x, y)
        return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)

    return inside


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def rounded(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x < x1 and y0 <= y < y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

    return inside


ICON = 32  # pixels of a button's icon
ICONS = {
    "backward": [(triangle((15, 16), (27, 8), (27, 24)), True), (triangle((4, 16), (16, 8), (16, 24)), True)],
    "forward": [(triangle((17, 16), (5, 8), (5, 24)), True), (triangle((28, 16), (16, 8), (16, 24)), True)],
    "pause": [(rect(9, 7, 14, 25), True), (rect(18, 7, 23, 25), True)],
    "play": [(triangle((26, 16), (9, 6), (9, 26)), True)],
    "print": [(rect(10, 4, 22, 10), True), (rounded(3, 11, 29, 23, 3), True), (rect(7, 18, 25, 20), False),
              (disc(25, 14.5, 1.3), False), (rect(10, 19, 22, 28), True), (rect(12, 22, 20, 23), False),
              (rect(12, 25, 18, 26), False)],
}
BUTTONS = ["backward", "pause", "forward", "print"]
BUTTON = 48  # pixels of a button's round background
BAR_HEIGHT = 64


def nav_files():
    """The pictures and the description of the navigation bar: white icons
    on round highlights in a dark rounded panel."""
    names = BUTTONS + ["play"]
    # Icons: a column per icon, a row per state (normal, hover, pressed).
    icon_rows = [bytearray() for _ in range(3 * ICON)]
    for name in names:
        for state, alpha in enumerate((215, 255, 255)):
            for y, row in enumerate(coverage_picture(ICON, ICON, ICONS[name], (255, 255, 255), alpha)):
                icon_rows[state * ICON + y] += row
    icons = png(ICON * len(names), 3 * ICON, icon_rows, alpha=True)
    # Round highlights of the three states side by side.
    highlight_rows = [bytearray() for _ in range(BUTTON)]
    for alpha in (0, 60, 110):
        for y, row in enumerate(coverage_picture(BUTTON, BUTTON, [(disc(24, 24, 22), True)], (255, 255, 255), alpha)):
            highlight_rows[y] += row
    highlights = png(3 * BUTTON, BUTTON, highlight_rows, alpha=True)
    # The panel: a rounded left cap, a middle strip and a rounded right cap.
    cap = 16
    panel = [(rounded(0, 0, 2 * cap + 4, BAR_HEIGHT, 14), True)]
    panel_rows = coverage_picture(2 * cap + 4, BAR_HEIGHT, panel, (16, 20, 28), 170)
    panel_png = png(2 * cap + 4, BAR_HEIGHT, panel_rows, alpha=True)

    # Bounds are left, top, width and height in a picture.
    lines = ["[Common]", "ColsCount=3", "RowsCount=1", "[CellWithObjects]", "Cell=2,1", "LeftOffset=0",
             "RightOffset=0", "TopOffset=8", "BottomOffset=8",
             "[Cell(1:1)]", "Bounds=0,0,%d,%d" % (cap, BAR_HEIGHT), "flnm_Texture=navpanel.png",
             "[Cell(2:1)]", "Bounds=%d,0,2,%d" % (cap + 1, BAR_HEIGHT), "flnm_Texture=navpanel.png",
             "[Cell(3:1)]", "Bounds=%d,0,%d,%d" % (cap + 4, cap, BAR_HEIGHT), "flnm_Texture=navpanel.png",
             "[Objects]", "Count=%d" % len(BUTTONS)]
    for i in range(len(BUTTONS)):
        lines += ["[Object%d]" % (i + 1), "Space=%d" % (6 if i + 1 < len(BUTTONS) else 0), "ShiftPressed=1"]
    for name in BUTTONS:
        column = names.index(name) * ICON
        lines += ["[ACTION-%s]" % name, "flnm_BgTextureNormal=navround.png",
                  "BgTextureNormalBounds=0,0,%d,%d" % (BUTTON, BUTTON),
                  "BgTextureHoverBounds=%d,0,%d,%d" % (BUTTON, BUTTON, BUTTON),
                  "BgTexturePressedBounds=%d,0,%d,%d" % (2 * BUTTON, BUTTON, BUTTON),
                  "flnm_BtnTextureNormal=navicons.png"]
        for state, key in enumerate(("Normal", "Hover", "Pressed")):
            lines.append("BtnTexture%sBounds=%d,%d,%d,%d" % (key, column, state * ICON, ICON, ICON))
        if name == "pause":
            # Paused, the button shows the play icon.
            lines.append("flnm_BtnTextureNormalPlay=navplay.png")
    files = {"navicons.png": icons, "navround.png": highlights, "navpanel.png": panel_png,
             "navbar.ini": text_file(lines)}
    # The play icon in the pause button's place: a picture of its own whose
    # rows and columns match the pause icon's bounds.
    column = names.index("pause") * ICON
    play_rows = [bytearray(ICON * len(names) * 4) for _ in range(3 * ICON)]
    for state, alpha in enumerate((215, 255, 255)):
        for y, row in enumerate(coverage_picture(ICON, ICON, ICONS["play"], (255, 255, 255), alpha)):
            play_rows[state * ICON + y][4 * column:4 * (column + ICON)] = row
    files["navplay.png"] = png(ICON * len(names), 3 * ICON, play_rows, alpha=True)
    return files


# ---- Project


def key(origin, time, **values):
    lines = ["Origin=" + origin, "Time=%d" % time]
    for name, value in values.items():
        lines.append("%s=%s" % (name, value))
    return lines


class Ids:
    def __init__(self):
        self.n = 0

    def __call__(self):
        self.n += 1
        return "GUID={6A3F5C2E-0000-4000-8000-%012d}" % self.n


def caption(guid, text, y, height, style="", font="DejaVu Sans", colour="#FFFFFF", delay=0, x=0):
    """A text that glides in from the left and fades in once the slide's
    transition is over. Position and height are parts of the slide (percent
    of half its size, percent of its height)."""
    lines = [guid, 'Text="%s"' % text, "FontName=" + font, "TextColor=" + colour, "ShadowSize=10",
             "ShadowDistance=2", "ShadowOpacity=80"]
    if style:
        lines.append("FontStyle=" + style)
    return obj("Caption", "Text", lines,
               obj("k1", "KeyPoint", key("PrevEffectEnd", delay, Opacity=0, Position="%g,%g" % (x - 4, y),
                                         ScaleX=height, ScaleY=height)),
               obj("k2", "KeyPoint", key("PrevEffectEnd", delay + 700, Opacity=100, Position="%g,%g" % (x, y),
                                         ScaleX=height, ScaleY=height)))


def photo(guid, name, pan=None):
    """The picture covering the slide; with pan (zoom, x, y at the end) it
    zooms and pans from the slide's start to its end."""
    lines = [guid, "ImageName=" + name, "FitMode=Cover"]
    if not pan:
        return obj("Photo", "Image", lines, obj("k", "KeyPoint", key("SlideBegin", 0)))
    zoom, x, y = pan
    return obj("Photo", "Image", lines,
               obj("k1", "KeyPoint", key("SlideBegin", 0, Zoom=100, OffsX=0, OffsY=0)),
               obj("k2", "KeyPoint", key("SlideEnd", 0, Zoom=zoom, OffsX=x, OffsY=y)))


# Transition families: name, family index and the settings of the variant
# the demo plays. A slide's transition repeats them as its own values: some
# (the page roll's direction, every edge softness) are read only there.
EFFECTS = {
    "dissolve": (2, []),
    "hourhand": (4, ["action=10", "direction=000010000", "smoothline=0.12"]),
    "shapes": (5, ["action=01", "direction=100", "centerx=50", "centery=50", "smoothline=0.12"]),
    "gates": (6, ["direction=01000000", "smoothline=0.12"]),
    "page": (7, ["direction=10000000", "smoothline=0.15"]),
    "mosaic": (8, ["cols=16", "rows=9", "appearence=40"]),
    "push": (9, ["direction=0100"]),
    "curling": (11, ["action=10", "direction=00010000", "radius=0.12", "usevolume=1", "3dvolume=0.125"]),
    "flip": (12, ["direction=1000", "3dvolume=0.5", "nonlinear_speed=1"]),
    "swap": (13, ["direction=1000", "depth=4", "distance=1", "angle=60"]),
}


def slides(names, from_debian):
    """Each slide: picture, transition (family, ms), length in ms and the
    objects over the picture. Every slide begins on a bar of the music."""
    ids = Ids()
    if from_debian:
        credits = ["Photos : Joao Eriberto Mota Filho, Debian forensics-samples-files (CC BY-SA 4.0)",
                   "Fonds d’écran : Debian desktop-base (GPL-2+)"]
    else:
        credits = ["Images dessinées par le script de la démo", "(les paquets Debian n’étaient pas disponibles)"]
    return [
        (names[0], ("dissolve", 1000), 4000, [
            caption(ids(), "Ostrel", -22, 20, "Bold", delay=0),
            caption(ids(), "un diaporama · a slideshow · eine Präsentation", 8, 6.5, "Italic", delay=300),
        ]),
        (names[1], ("curling", 1500), 4000, [
            caption(ids(), "Deux amis à l’ombre du figuier", 62, 7, "Italic"),
        ]),
        (names[2], ("flip", 1500), 4000, [
            caption(ids(), "La ville s’éveille — vue d’en haut", 62, 7, "Bold"),
        ]),
        (names[3], ("swap", 1500), 4000, [
            obj("Panel", "Box", [ids(), "Size=840,300", "FitMode=None", "FillMode=VGradient", "Color1=#24344F",
                                 "Color2=#0E1524", "Alpha1=225", "Alpha2=225", "Antialiased=1", "ShadowEnable=1",
                                 "ShadowSize=28", "ShadowDistance=7", "ShadowOpacity=75"],
                obj("k1", "KeyPoint", key("PrevEffectEnd", -300, Opacity=0, Position="0,-6", ScaleX=92,
                                          ScaleY=92)),
                obj("k2", "KeyPoint", key("PrevEffectEnd", 300, Opacity=100, Position="0,-6", ScaleX=100,
                                          ScaleY=100))),
            caption(ids(), "Tout est dessiné en direct", -22, 9, "Bold", delay=200),
            caption(ids(), "photos, légendes, ombres, transitions en 3D", -2, 6, "Italic", delay=400),
            caption(ids(), "und Musik im Takt — ¡qué ritmo!", 14, 6, "Bold,Italic", colour="#FFD98A", delay=600),
        ]),
        (names[4], ("hourhand", 1500), 4000, [
            caption(ids(), "Sieste bien méritée", 62, 7, "Bold,Italic"),
        ]),
        (names[5], ("mosaic", 1500), 4000, [
            caption(ids(), "Joyeux Noël · Feliz Navidad · Frohe Weihnachten", 62, 6.5, "Bold"),
        ]),
        (names[6], ("shapes", 1000), 4000, [
            caption(ids(), "العربية تُكتب من اليمين إلى اليسار", -12, 10, "Bold"),
            caption(ids(), "L’arabe s’écrit de droite à gauche ; le lecteur suit.", 14, 6, "Italic", delay=300),
        ]),
        (names[7], ("push", 1000), 4000, [
            caption(ids(), "Zwei Freunde im Grünen", 62, 7, "Italic"),
        ]),
        (names[8], ("gates", 1000), 4000, [
            caption(ids(), "Électronique : le détail reste net", 62, 7, "Bold"),
        ]),
        (names[9], ("page", 1000), 4000, [
            caption(ids(), "♪ 120 battements par minute", -10, 10, "Bold"),
            caption(ids(), "chaque diapositive change sur un temps fort", 12, 6, "Italic", delay=300),
        ]),
        (names[10], ("dissolve", 1500), 6000, [
            caption(ids(), "Merci !", -14, 18, "Bold"),
            caption(ids(), credits[0], 18, 4, "Italic", delay=400),
            caption(ids(), credits[1], 28, 4, "Italic", delay=500),
            # Black over everything in the last 1.5 s: the show fades out.
            obj("Fade", "Box", [ids(), "Size=%d,%d" % (WIDTH, HEIGHT), "FitMode=None", "Color1=#000000"],
                obj("k1", "KeyPoint", key("SlideEnd", -1500, Opacity=0)),
                obj("k2", "KeyPoint", key("SlideEnd", 0, Opacity=100))),
        ]),
    ]


def project_text(names, music_file, from_debian, full_screen=False):
    lines = ["[Main]", "QivVersion=" + VERSION, "opt_scr_full=%d" % full_screen, "opt_scr_width=%d" % WIDTH,
             "opt_scr_height=%d" % HEIGHT, "opt_withoutborder=0", "opt_repeat=close", "opt_pausewheninactive=0",
             "opt_hidecursor=0", "opt_fcp=1", "opt_scr_caption=Ostrel demo", "opt_nav_inifile=navbar.ini",
             "opt_nav_showbg=1", "opt_cp=Bottom", "opt_nav_offset=3",
             "opt_newnavbuttons_count=%d" % len(BUTTONS)]
    lines += ["opt_newnavbutton%d=%s" % (i + 1, name) for i, name in enumerate(BUTTONS)]
    lines += obj("TheEffect", "AnEffect", ["time=1000"],
                 *[obj(name, name, ["stdidx=%d" % index, "checked=1"] + settings)
                   for name, (index, settings) in EFFECTS.items()])
    lines += obj("Music", "TMusic",
                 obj("Track1", "TMusicTrack",
                     obj("Item1", "TMusicItem", ["GUID={6A3F5C2E-0000-4000-8000-00000000AAAA}",
                                                 "FileName=" + music_file, "Duration=%d" % SHOW_MS, "CrossMode=0",
                                                 "Cross=0"])),
                 obj("Options", "TMusicOptions", ["IsRepeat=0"]))
    table = slides(names, from_debian)
    start = 0
    times = []
    for _, _, length, _ in table:
        start += length
        times.append(start)
    assert times[-1] == SHOW_MS and all(t % (4 * BEAT_MS) == 0 for t in times), "slides change on bars"
    lines += ["", "[Times]", "opt_slidescount=%d" % len(table)]
    lines += ["opt_synchpos%d=%d" % (i + 1, t) for i, t in enumerate(times)]
    for i, (picture, (effect, ms), _, objects) in enumerate(table):
        lines += ["", "[Slide%d]" % (i + 1)]
        lines += obj("TheEffect", "AnEffect", ["ref=" + effect, "time=%d" % ms] + EFFECTS[effect][1])
        pan = (140, -45, -25) if i == 1 else None
        lines += obj("Container", "Root", ["GUID={6A3F5C2E-0000-4000-8000-1000000000%02d}" % (i + 1)],
                     photo("GUID={6A3F5C2E-0000-4000-8000-2000000000%02d}" % (i + 1), picture, pan),
                     *objects)
    return project_file(lines)


def main(argv):
    offline = "--offline" in argv
    full_screen = "--full-screen" in argv
    args = [a for a in argv if a not in ("--offline", "--full-screen")]
    # An option is never a folder: "--help" once wrote the demo into "./--help".
    if not args or len(args) > 2 or any(a.startswith("-") for a in args):
        print(__doc__, file=sys.stderr)
        return 0 if args and args[0] in ("-h", "--help") else 2
    out = args[0]
    folder = os.path.join(out, "demo")
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    found, from_debian = pictures(offline)
    names = sorted(found, key=lambda n: [p[0].rsplit(".", 1)[0] for p in PICTURES].index(n.rsplit(".", 1)[0]))
    files = dict(found)
    files.update(nav_files())
    write_files(folder, files)
    music_file = music(folder)
    write_file(os.path.join(folder, "Project.qiv"), project_text(names, music_file, from_debian, full_screen))

    entries = folder_entries(folder, ["Project.qiv", music_file] + sorted(files))
    write_show(os.path.join(out, "demo.qivshow"), entries)
    if len(args) > 1:
        write_player(os.path.join(out, "demo-player"), entries, args[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
