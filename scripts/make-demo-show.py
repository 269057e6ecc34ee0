#!/usr/bin/env python3
"""Writes the demo show: two slides (red with a green picture at its top left
and a white caption at its top, then blue with a 500 ms fade in and a caption
of its own) over a music track of two cross-faded tones and a voice-over tone
on the second slide, 6 s in all, in a 640 x 360 window that closes at the end, with a
navigation bar of three buttons (back, pause, forward) at its bottom and a
help dialog (F1) that holds the show while it is open.

    make-demo-show.py OUTDIR [PROGRAM]

writes OUTDIR/demo (the loose project folder: Project.qiv and its files),
OUTDIR/demo.qivshow (the show file) and, with PROGRAM, OUTDIR/demo-player
(a copy of the program with the show appended).
"""
import math
import os
import shutil
import stat
import struct
import sys
import wave
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures"))
from make_container import write_container  # noqa: E402

VERSION = "5.0.1"


def png(width, height, rgb):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    rows = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def tone(path, frequency, seconds, rate, channels, bits):
    frames = int(seconds * rate)
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(bits // 8)
        w.setframerate(rate)
        data = bytearray()
        for n in range(frames):
            s = math.sin(2 * math.pi * frequency * n / rate) * 0.5
            if bits == 8:
                sample = bytes([int(128 + 127 * s)])
            else:
                sample = struct.pack("<h", int(32767 * s))
            data += sample * channels
        w.writeframes(bytes(data))


def project_text():
    def obj(name, kind, *lines_and_children):
        return ["object %s:%s" % (name, kind)] + [x for part in lines_and_children for x in part] + ["end"]

    music_item = lambda name, guid, file: obj(  # noqa: E731
        name, "TMusicItem", ["GUID={%s}" % guid, "FileName=" + file, "Duration=2500", "CrossMode=0", "Cross=500"])
    lines = ["[Main]", "QivVersion=" + VERSION, "opt_scr_full=0", "opt_scr_width=640", "opt_scr_height=360",
             "opt_withoutborder=0", "opt_repeat=close", "opt_pausewheninactive=0", "opt_hidecursor=0", "opt_fcp=1",
             "opt_scr_caption=Ostrel demo", "opt_nav_inifile=navbar.ini", "opt_nav_showbg=1", "opt_cp=Bottom",
             "opt_newnavbuttons_count=3", "opt_newnavbutton1=backward", "opt_newnavbutton2=pause",
             "opt_newnavbutton3=forward"]
    lines += obj("TheEffect", "AnEffect", ["time=500"], obj("dissolve", "dissolve", ["stdidx=2", "checked=1"]))
    lines += obj("Music", "TMusic",
                 obj("Track1", "TMusicTrack", music_item("Item1", "7D1B3A10-0000-4000-8000-000000000440", "tone440.wav"),
                     music_item("Item2", "7D1B3A10-0000-4000-8000-000000000660", "tone660.wav")),
                 obj("Options", "TMusicOptions", ["IsRepeat=0"]))
    lines += ["", "[Times]", "opt_slidescount=2", "opt_synchpos1=3000", "opt_synchpos2=6000", ""]
    # A slide's objects sit in its block of type Root. The picture: 30 % of the
    # slide's height, its centre at 15 %, 20 % of the slide's size; the
    # caption: 15 % of the height, centred at 15 % from the top. Both leave
    # the slide's middle to its background.
    picture = obj("Picture", "Image", ["GUID=picture", "ImageName=green.png"],
                  obj("k", "KeyPoint", ["Time=0", "Position=-70,-60", "ScaleX=30", "ScaleY=30"]))

    def caption(guid, text):
        return obj("Caption", "Text", ["GUID=" + guid, 'Text="%s"' % text, "FontName=DejaVu Sans", "FontStyle=Bold"],
                   obj("k", "KeyPoint", ["Time=0", "Position=0,-70", "ScaleX=15", "ScaleY=15"]))

    # Slide 1: a cut; slide 2: the dissolve, 500 ms.
    lines += ["[Slide1]", "bstyle=2", "bfn=red.png", "bsize=100"]
    lines += obj("TheEffect", "AnEffect", ["ref=dissolve", "time=0"])
    lines += obj("Container", "Root", ["GUID=root1"], picture, caption("caption1", "OSTREL"))
    lines += ["", "[Slide2]", "bstyle=2", "bfn=blue.png", "bsize=100"]
    lines += obj("TheEffect", "AnEffect", ["ref=dissolve", "time=500"])
    lines += obj("Container", "Root", ["GUID=root2"], caption("caption2", "DEMO"))
    lines += obj("Music", "TMusic", obj("Comment", "TSoundComment", ["FileName=tone880.wav", "Duration=1000"]))
    # Help (F1): a dark pane over the show, which waits while it is open.
    lines += ["", "[dialog_1_]", "help=1"]
    lines += obj("Container", "Root", ["GUID=help"],
                 obj("o", "Box", ["GUID=helppane", "Size=320,180", "W=320", "H=180", "FitMode=None", "Alpha1=176"]))
    return ("\ufeff" + "\r\n".join(lines) + "\r\n").encode("utf-8")


def navbar_text():
    # One grey cell around three 20 x 20 buttons: a 420 x 60 bar.
    lines = ["[Common]", "ColsCount=1", "RowsCount=1", "[CellWithObjects]", "Cell=1,1", "LeftOffset=180",
             "RightOffset=180", "TopOffset=20", "BottomOffset=20", "[Cell(1:1)]", "Bounds=0,0,4,4",
             "flnm_Texture=navcell.png", "[Objects]", "Count=3"]
    for name in ("backward", "pause", "forward"):
        lines += ["[ACTION-%s]" % name, "BgTextureNormalBounds=0,0,20,20", "flnm_BgTextureNormal=navbutton.png",
                  "BtnTextureNormalBounds=0,0,20,20", "flnm_BtnTextureNormal=navbutton.png"]
    return ("\r\n".join(lines) + "\r\n").encode("utf-8")


def main(argv):
    # An option is never a folder: "--help" once wrote the demo into "./--help".
    if not argv or argv[0].startswith("-"):
        print(__doc__, file=sys.stderr)
        return 0 if argv and argv[0] in ("-h", "--help") else 2
    out = argv[0]
    folder = os.path.join(out, "demo")
    os.makedirs(folder, exist_ok=True)
    files = {
        "red.png": png(64, 36, (255, 0, 0)),
        "blue.png": png(64, 36, (0, 0, 255)),
        "green.png": png(16, 16, (0, 255, 0)),
        "navcell.png": png(4, 4, (64, 64, 64)),
        "navbutton.png": png(20, 20, (0, 200, 0)),
        "navbar.ini": navbar_text(),
    }
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    tone(os.path.join(folder, "tone440.wav"), 440, 2.5, 44100, 2, 16)
    tone(os.path.join(folder, "tone660.wav"), 660, 2.5, 44100, 2, 16)
    tone(os.path.join(folder, "tone880.wav"), 880, 1.0, 22050, 1, 8)
    with open(os.path.join(folder, "Project.qiv"), "wb") as f:
        f.write(project_text())

    names = ["Project.qiv", "red.png", "blue.png", "green.png", "navcell.png", "navbutton.png", "navbar.ini", "tone440.wav",
             "tone660.wav", "tone880.wav"]
    entries = []
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            entries.append((name, 1 if name.endswith((".qiv", ".wav", ".ini")) else 0, f.read()))
    write_container(os.path.join(out, "demo.qivshow"), entries, version=VERSION)
    if len(argv) > 1:
        with open(argv[1], "rb") as f:
            program = f.read()
        player = os.path.join(out, "demo-player")
        write_container(player, entries, player=program, version=VERSION)
        os.chmod(player, os.stat(player).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
