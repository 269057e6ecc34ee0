#!/usr/bin/env python3
"""Writes small shows that claim far more than they hold, to measure what the
player spends on them (scripts/measure-hostile-shows.sh):

    make-hostile-shows.py OUTDIR [SHOW...]

(only the shows named, without ".qivshow", when any are)

OUTDIR/big-png.qivshow        one PNG of 16384 x 16384 grey (about 270 KB)
OUTDIR/gif-big-frames.qivshow a GIF with a 1 x 1 screen and 100 frames of 4096 x 4096
OUTDIR/gif-many-frames.qivshow a GIF of 100,000 frames of 8 x 8
OUTDIR/many-boxes.qivshow     a deflated project of 6.5 million boxes on one slide
OUTDIR/many-slides.qivshow    a project of one million empty slides
OUTDIR/deflated-zeros.qivshow four pictures of 1 GiB of zeros each, deflated
OUTDIR/one-rgba-png.qivshow   one RGBA PNG of 8000 x 8000 (what one large picture holds)
OUTDIR/eight-pngs.qivshow     eight distinct PNGs of 8000 x 8000 on one slide
OUTDIR/six-jpegs.qivshow      six progressive JPEGs of 15000 x 15000 on one slide
                              (ffmpeg and jpegtran make them; left out without them)
OUTDIR/fifty-slides.qivshow   50 slides of 300 ms, each a distinct PNG of 8000 x 8000
OUTDIR/mjpeg-clip.qivshow     an MJPEG clip of 16000 x 16000 (ffmpeg makes it)
OUTDIR/h264-clip.qivshow      an H.264 clip of 8192 x 8192 (ffmpeg with libx264)
OUTDIR/long-caption.qivshow   one caption of 10 MB
OUTDIR/many-macros.qivshow    a caption of 400,000 text macros

The shows of the decoded pictures' budget place their pictures in the slide
(FitMode=PlaceInto) without a key point, so that each is drawn at the size
that fits the window:

OUTDIR/baseline.qivshow       one PNG of 1920 x 1080 (what the others are set beside)
OUTDIR/eight-bmps.qivshow     eight RLE8 BMPs of 8000 x 8000 on one slide
OUTDIR/eight-gifs.qivshow     eight one-frame GIFs of 8000 x 8000 on one slide
OUTDIR/eight-gfx-lying.qivshow eight picture containers (a deflated BMP of
                              8000 x 8000) whose header claims 1 x 1
OUTDIR/gfx-and-pngs.qivshow   four such containers beside four PNGs of 8000 x 8000
OUTDIR/eight-pngs-placed.qivshow  eight distinct grey PNGs of 8000 x 8000
OUTDIR/sixteen-pngs-placed.qivshow sixteen of them
OUTDIR/six-jpegs-placed.qivshow six progressive JPEGs of 15000 x 15000
OUTDIR/fifty-slides-placed.qivshow 50 slides of 300 ms, each a distinct PNG of 8000 x 8000
OUTDIR/six-mjpeg-clips.qivshow six MJPEG clips of 8192 x 4352 on one slide (ffmpeg)
OUTDIR/mjpeg-wide-clip.qivshow an MJPEG clip of 65000 x 548 (ffmpeg)
OUTDIR/fifty-texts.qivshow    fifty texts of 16384 shaped (Arabic) characters on one slide

Pictures outside a slide's picture objects, readers that must read a level
from what they are given, and many small objects (each 8000 x 8000 PNG a
distinct grey, of about 60 KB):

OUTDIR/navbar-3x3.qivshow     a navigation bar whose 3x3 cells and three buttons
                              name fifteen PNGs of 8000 x 8000 (each cell and
                              button the whole picture)
OUTDIR/navbar-5x5.qivshow     the same bar with 5x5 cells: 31 PNGs
OUTDIR/navbar-parts-png.qivshow the 3x3 bar whose cells are parts of 4 x 4 and
                              whose buttons parts of 20 x 20, cut from fifteen
                              PNGs of 8000 x 8000
OUTDIR/navbar-parts-jpeg.qivshow the same bar cut from fifteen baseline JPEGs of
                              8000 x 8000, each one colour (ffmpeg makes them)
OUTDIR/video-bar.qivshow      a video-style navigation bar whose background,
                              track, knob and three button strips are six PNGs
                              of 8000 x 8000
OUTDIR/video-bar-drawn.qivshow the same six pictures in a bar designed 8000
                              pixels high and shown a tenth of the window high,
                              where every part is drawn
OUTDIR/button-theme.qivshow   a button whose theme cuts its three states from
                              one PNG of 8000 x 8000, shown a tenth of the
                              slide high
OUTDIR/four-masks.qivshow     four viewports whose stencil masks and contents
                              are PNGs of 8000 x 8000 (eight PNGs)
OUTDIR/eight-masks.qivshow    eight such viewports (sixteen PNGs)
OUTDIR/thirty-two-masks.qivshow 32 such viewports naming sixteen PNGs
OUTDIR/four-alpha-masks.qivshow the four viewports with their stencil pictures
                              drawn as masks (RestoreAlpha=1: the picture's
                              alpha, or its brightness, lets the content through)
OUTDIR/eight-alpha-masks.qivshow the eight viewports so
OUTDIR/thirty-two-alpha-masks.qivshow the 32 viewports so
OUTDIR/eight-gfx-32bit.qivshow eight picture containers holding 32-bit BMPs of
                              8000 x 8000, their headers honest
OUTDIR/sixteen-jpegs.qivshow  sixteen progressive JPEGs of 15000 x 15000 on one
                              slide (placed; ffmpeg and jpegtran)
OUTDIR/hundred-jpeg-slides.qivshow 100 slides of 300 ms, each one progressive
                              JPEG of 15000 x 15000 (placed)
OUTDIR/eight-bmps-24bit.qivshow eight uncompressed 24-bit BMPs of 8000 x 8000
                              (placed; the show holds 1.5 GB)
OUTDIR/sixteen-bmps-24bit.qivshow sixteen of them (3 GB)
OUTDIR/png-bad-checksum.qivshow a PNG of 1920 x 1080 whose data inflates whole
                              but whose zlib checksum (Adler-32) is wrong
OUTDIR/many-captions.qivshow  2000 small captions on one slide
OUTDIR/million-boxes.qivshow  a deflated project of 10^6 boxes on one slide
OUTDIR/fifty-backgrounds.qivshow 50 slides of 300 ms whose backgrounds are
                              distinct PNGs of 8000 x 8000

Each show is one 3-second slide (the last two a few) in a 640 x 360 window
that closes at its end.
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures"))
from make_container import write_container  # noqa: E402
from show_writer import VERSION, obj, project_file  # noqa: E402

MAIN = ["[Main]", "QivVersion=" + VERSION, "opt_scr_full=0", "opt_scr_width=640", "opt_scr_height=360",
        "opt_repeat=close", "opt_pausewheninactive=0"]


def picture_slide(names):
    lines = ["[Slide1]"]
    pictures = [obj("Picture%d" % i, "Image", ["GUID=p%d" % i, "ImageName=" + name],
                    obj("k", "KeyPoint", ["Time=0", "ScaleX=50", "ScaleY=50"])) for i, name in enumerate(names)]
    lines += obj("Container", "Root", ["GUID=root"], *pictures)
    return lines


def one_slide_project(names):
    return project_file(MAIN + ["[Times]", "opt_slidescount=1", "opt_synchpos1=3000"] + picture_slide(names))


def placed_slide(names):
    """Pictures fitted into the slide as they are, without a key point."""
    pictures = [obj("Picture%d" % i, "Image", ["GUID=p%d" % i, "ImageName=" + name, "FitMode=PlaceInto"])
                for i, name in enumerate(names)]
    return ["[Slide1]"] + obj("Container", "Root", ["GUID=root"], *pictures)


def placed_project(names):
    return project_file(MAIN + ["[Times]", "opt_slidescount=1", "opt_synchpos1=3000"] + placed_slide(names))


def one_object_project(*objects):
    slide = ["[Slide1]"] + obj("Container", "Root", ["GUID=root"], *objects)
    return project_file(MAIN + ["[Times]", "opt_slidescount=1", "opt_synchpos1=3000"] + slide)


def caption(text):
    return obj("Caption", "Text", ["GUID=caption", 'Text="%s"' % text, "FontName=DejaVu Sans"],
               obj("k", "KeyPoint", ["Time=0", "ScaleX=80", "ScaleY=20"]))


def rgba_png(side):
    compressor = zlib.compressobj(9)
    row = b"\x00" + bytes([40, 80, 120, 255]) * side
    data = b"".join(compressor.compress(row) for _ in range(side)) + compressor.flush()
    header = struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data) + chunk(b"IEND", b"")


def grey_png(side, level):
    """A PNG of side x side grey pixels of the level: distinct levels make
    distinct pictures, which no cache can share."""
    compressor = zlib.compressobj(9)
    row = b"\x00" + bytes([level]) * side
    data = b"".join(compressor.compress(row) for _ in range(side)) + compressor.flush()
    header = struct.pack(">IIBBBBB", side, side, 8, 0, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data) + chunk(b"IEND", b"")


def ffmpeg_file(out, name, *arguments):
    """A file made by ffmpeg in OUTDIR's scratch folder; None without ffmpeg."""
    import shutil
    import subprocess
    if not shutil.which("ffmpeg"):
        return None
    path = os.path.join(out, "scratch-" + name)
    subprocess.run(["ffmpeg", "-v", "error", "-y"] + list(arguments) + [path], check=True)
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    return data


JPEGS = {}


def progressive_jpeg(out, side, colour):
    """Made once per run: two shows carry the same ones."""
    if (side, colour) not in JPEGS:
        JPEGS[(side, colour)] = make_progressive_jpeg(out, side, colour)
    return JPEGS[(side, colour)]


def make_progressive_jpeg(out, side, colour):
    import shutil
    import subprocess
    if not shutil.which("jpegtran"):
        return None
    baseline = ffmpeg_file(out, "baseline.jpg", "-f", "lavfi", "-i", "color=c=%s:s=%dx%d" % (colour, side, side),
                           "-frames:v", "1", "-q:v", "5")
    if baseline is None:
        return None
    return subprocess.run(["jpegtran", "-progressive"], input=baseline, stdout=subprocess.PIPE, check=True).stdout


def rle8_bmp(side, rgb):
    """A BMP of side x side pixels of one colour, run-length coded (8 bits)."""
    runs = bytearray()
    left = side
    while left > 0:
        n = min(left, 255)
        runs += bytes([n, 1])
        left -= n
    data = (bytes(runs) + b"\x00\x00") * side + b"\x00\x01"
    palette = bytes([rgb[2], rgb[1], rgb[0], 0]) + bytes([255, 255, 255, 0]) + bytes(4 * 254)
    info = struct.pack("<IiiHHIIiiII", 40, side, side, 1, 8, 1, len(data), 2835, 2835, 256, 0)
    offset = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + palette + data


def deflated_bmp(side, rgb, bits=24):
    """A BMP of side x side pixels of one colour (24 or 32 bits), raw-deflated,
    and its size."""
    pixel = bytes([rgb[2], rgb[1], rgb[0]]) + (b"\xff" if bits == 32 else b"")
    row = pixel * side + bytes((4 - side * len(pixel) % 4) % 4)
    info = struct.pack("<IiiHHIIiiII", 40, side, side, 1, bits, 0, len(row) * side, 2835, 2835, 0, 0)
    head = b"BM" + struct.pack("<IHHI", 54 + len(row) * side, 0, 0, 54) + info
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    data = compressor.compress(head) + b"".join(compressor.compress(row) for _ in range(side))
    return data + compressor.flush(), len(head) + len(row) * side


def lying_gfx(side, rgb):
    """The player's picture container around a deflated BMP of side x side,
    its header claiming 1 x 1."""
    payload, size = deflated_bmp(side, rgb)
    return gfx_container(payload, size, 1, 1)


def gfx_container(payload, size, width, height):
    """The player's picture container around a deflated BMP of the size,
    its header claiming width x height."""
    fields = [("File", "C:\\pictures\\big.bmp"), ("Width", str(width)), ("Height", str(height)),
              ("OriginalSize", str(size))]
    out = bytearray(b"KVGF" + struct.pack("<H", len(fields)))
    for name, value in fields:
        for text in (name.encode(), value.encode()):
            out += struct.pack("<H", len(text)) + text
    return bytes(out) + payload


def gif_lzw_uniform(value, count, min_code_size=8):
    """gif_lzw of count pixels of one value, run by run instead of pixel by
    pixel (the same codes: a run one longer than the last is added each time)."""
    clear, eoi = 1 << min_code_size, (1 << min_code_size) + 1
    out = bytearray()
    state = {"acc": 0, "count": 0, "bits": min_code_size + 1, "running": eoi + 1}

    def emit(code):
        state["acc"] |= code << state["count"]
        state["count"] += state["bits"]
        while state["count"] >= 8:
            out.append(state["acc"] & 0xFF)
            state["acc"] >>= 8
            state["count"] -= 8
        if state["running"] >= (1 << state["bits"]) and state["bits"] < 12:
            state["bits"] += 1

    codes = {1: value}  # run length -> code
    longest = 1
    emit(clear)
    current, left = 1, count - 1
    while True:
        grow = min(longest - current, left)
        current += grow
        left -= grow
        if left == 0:
            break
        emit(codes[current])
        left -= 1
        if state["running"] >= 4095:
            emit(clear)
            state["running"], state["bits"], codes, longest = eoi + 1, min_code_size + 1, {1: value}, 1
        else:
            codes[current + 1] = state["running"]
            state["running"] += 1
            longest = current + 1
        current = 1
    emit(codes[current])
    emit(eoi)
    if state["count"] > 0:
        out.append(state["acc"] & 0xFF)
    blocks = bytearray([min_code_size])
    for i in range(0, len(out), 255):
        piece = out[i:i + 255]
        blocks += bytes([len(piece)]) + piece
    return bytes(blocks + b"\x00")


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def big_png(side):
    compressor = zlib.compressobj(9)
    row = bytes(side + 1)  # filter byte and grey zeros
    data = b"".join(compressor.compress(row) for _ in range(side)) + compressor.flush()
    header = struct.pack(">IIBBBBB", side, side, 8, 0, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data) + chunk(b"IEND", b"")


def gif_lzw(pixels, min_code_size=8):
    """GIF's LZW, as giflib's encoder writes it."""
    clear, eoi = 1 << min_code_size, (1 << min_code_size) + 1
    out = bytearray()
    state = {"acc": 0, "count": 0, "bits": min_code_size + 1, "running": eoi + 1}

    def emit(code):
        state["acc"] |= code << state["count"]
        state["count"] += state["bits"]
        while state["count"] >= 8:
            out.append(state["acc"] & 0xFF)
            state["acc"] >>= 8
            state["count"] -= 8
        if state["running"] >= (1 << state["bits"]) and state["bits"] < 12:
            state["bits"] += 1

    table = {}
    emit(clear)
    current = pixels[0]
    for p in pixels[1:]:
        key = (current << 8) | p
        found = table.get(key)
        if found is not None:
            current = found
            continue
        emit(current)
        current = p
        if state["running"] >= 4095:
            emit(clear)
            state["running"], state["bits"], table = eoi + 1, min_code_size + 1, {}
        else:
            table[key] = state["running"]
            state["running"] += 1
    emit(current)
    emit(eoi)
    if state["count"] > 0:
        out.append(state["acc"] & 0xFF)
    blocks = bytearray([min_code_size])
    for i in range(0, len(out), 255):
        piece = out[i:i + 255]
        blocks += bytes([len(piece)]) + piece
    return bytes(blocks + b"\x00")


def gif(screen, frames, delay=1):
    """frames: list of (width, height, lzw data); every frame at (0, 0)."""
    out = bytearray(b"GIF89a" + struct.pack("<HH", *screen) + bytes([0xF7, 0, 0]))
    out += bytes([0, 0, 0, 255, 255, 255]) + bytes(3 * 254)
    out += b"\x21\xFF\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    for width, height, data in frames:
        out += b"\x21\xF9\x04\x04" + struct.pack("<H", delay) + b"\x00\x00"
        out += b"\x2C" + struct.pack("<HHHH", 0, 0, width, height) + b"\x00" + data
    return bytes(out + b"\x3B")


def deflate_zeros(size):
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = bytes(1 << 24)
    data = b"".join(compressor.compress(block) for _ in range(size // len(block)))
    return data + compressor.flush()


def write(out, name, project, files, deflate_project=False):
    entries = [("Project.qiv", 1 if deflate_project else 0, project)]
    entries += [(n, 0, data) for n, data in files]
    write_container(os.path.join(out, name), entries)


MAKERS = []


def show(name):
    """Registers the function that writes OUTDIR/name.qivshow."""
    def register(function):
        MAKERS.append((name, function))
        return function
    return register


@show("big-png")
def make_big_png(out):
    write(out, "big-png.qivshow", one_slide_project(["big.png"]), [("big.png", big_png(16384))])


@show("gif-big-frames")
def make_gif_big_frames(out):
    frame = gif_lzw_uniform(0, 4096 * 4096)
    write(out, "gif-big-frames.qivshow", one_slide_project(["big.gif"]),
          [("big.gif", gif((1, 1), [(4096, 4096, frame)] * 100))])


@show("gif-many-frames")
def make_gif_many_frames(out):
    small = gif_lzw(bytes(64))
    write(out, "gif-many-frames.qivshow", one_slide_project(["many.gif"]),
          [("many.gif", gif((8, 8), [(8, 8, small)] * 100000))])


def boxes_show(out, name, count):
    box = "\r\n".join(obj("b", "Box", [])) + "\r\n"
    slide = ["[Slide1]"] + obj("Container", "Root", ["GUID=root"])
    text = "\r\n".join(MAIN + ["[Times]", "opt_slidescount=1", "opt_synchpos1=3000"] + slide[:-1]) + "\r\n"
    project = text.encode() + box.encode() * count + b"end\r\n"
    write(out, name, project, [], deflate_project=True)


@show("many-boxes")
def make_many_boxes(out):
    boxes_show(out, "many-boxes.qivshow", 6500000)


@show("many-slides")
def make_many_slides(out):
    slides = "".join("[Slide%d]\r\n" % (i + 1) for i in range(1000000))
    project = ("\r\n".join(MAIN + ["[Times]", "opt_slidescount=1000000", "opt_synchpos1000000=3000"]) + "\r\n" +
               slides).encode()
    write(out, "many-slides.qivshow", project, [], deflate_project=True)


@show("deflated-zeros")
def make_deflated_zeros(out):
    zeros = deflate_zeros(1 << 30)
    names = ["zeros%d.bmp" % i for i in range(4)]
    entries = [("Project.qiv", 0, one_slide_project(names))] + [(n, 1, zeros) for n in names]
    # Stored as they are: the deflated bytes go in without a second deflate.
    write_raw(os.path.join(out, "deflated-zeros.qivshow"), entries)


@show("one-rgba-png")
def make_one_rgba_png(out):
    write(out, "one-rgba-png.qivshow", one_slide_project(["rgba.png"]), [("rgba.png", rgba_png(8000))])


@show("eight-pngs")
def make_eight_pngs(out):
    names = ["grey%d.png" % i for i in range(8)]
    write(out, "eight-pngs.qivshow", one_slide_project(names),
          [(n, grey_png(8000, 20 + 25 * i)) for i, n in enumerate(names)])


JPEG_COLOURS = ["red", "green", "blue", "yellow", "cyan", "magenta"]


@show("six-jpegs")
def make_six_jpegs(out):
    jpegs = [progressive_jpeg(out, 15000, c) for c in JPEG_COLOURS]
    if all(j is not None for j in jpegs):
        names = ["big%d.jpg" % i for i in range(6)]
        write(out, "six-jpegs.qivshow", one_slide_project(names), list(zip(names, jpegs)))


def fifty_slides(out, name, slide):
    count = 50
    lines = MAIN + ["[Times]", "opt_slidescount=%d" % count] + \
        ["opt_synchpos%d=%d" % (i + 1, 300 * (i + 1)) for i in range(count)]
    for i in range(count):
        lines += ["[Slide%d]" % (i + 1)] + slide(["slide%d.png" % i])[1:]
    write(out, name, project_file(lines), [("slide%d.png" % i, grey_png(8000, 2 + 5 * i)) for i in range(count)])


@show("fifty-slides")
def make_fifty_slides(out):
    fifty_slides(out, "fifty-slides.qivshow", picture_slide)


def clip_show(out, name, clip_name, clip):
    if clip is not None:
        video = obj("v", "Video", ["GUID={V1}", "FileName=" + clip_name, "Duration=3000"],
                    obj("k", "KeyPoint", ["Time=0", "ScaleX=50", "ScaleY=50"]))
        write(out, name, one_object_project(video), [(clip_name, clip)])


@show("mjpeg-clip")
def make_mjpeg_clip(out):
    clip_show(out, "mjpeg-clip.qivshow", "big.avi",
              ffmpeg_file(out, "big.avi", "-f", "lavfi", "-i", "color=c=gray:s=16000x16000:r=5:d=1", "-threads", "1",
                          "-c:v", "mjpeg", "-q:v", "20"))


@show("h264-clip")
def make_h264_clip(out):
    clip_show(out, "h264-clip.qivshow", "big.mp4",
              ffmpeg_file(out, "big.mp4", "-f", "lavfi", "-i", "testsrc=s=8192x8192:r=5:d=1", "-threads", "1",
                          "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"))


@show("long-caption")
def make_long_caption(out):
    words = "a caption that goes on "
    write(out, "long-caption.qivshow", one_object_project(caption(words * (10 * 1024 * 1024 // len(words)))), [])


@show("many-macros")
def make_many_macros(out):
    write(out, "many-macros.qivshow", one_object_project(caption("<%SlideIndex%>" * 400000)), [])


# The shows of the decoded pictures' budget: pictures placed without a key
# point, clips and texts.

@show("baseline")
def make_baseline(out):
    write(out, "baseline.qivshow", placed_project(["photo.png"]), [("photo.png", grey_png_wide(1920, 1080, 128))])


SIDE = 8000
COLOURS = [((40 + 25 * i) % 256, (200 - 20 * i) % 256, (90 + 15 * i) % 256) for i in range(16)]


@show("eight-bmps")
def make_eight_bmps(out):
    names = ["big%d.bmp" % i for i in range(8)]
    write(out, "eight-bmps.qivshow", placed_project(names), [(n, rle8_bmp(SIDE, COLOURS[i])) for i, n in enumerate(names)])


@show("eight-gifs")
def make_eight_gifs(out):
    names = ["big%d.gif" % i for i in range(8)]
    write(out, "eight-gifs.qivshow", placed_project(names),
          [(n, gif((SIDE, SIDE), [(SIDE, SIDE, gif_lzw_uniform(i, SIDE * SIDE))])) for i, n in enumerate(names)])


@show("eight-gfx-lying")
def make_eight_gfx_lying(out):
    names = ["big%d.kvgfx" % i for i in range(8)]
    write(out, "eight-gfx-lying.qivshow", placed_project(names), [(n, lying_gfx(SIDE, COLOURS[i])) for i, n in enumerate(names)])


@show("gfx-and-pngs")
def make_gfx_and_pngs(out):
    names = ["big%d.kvgfx" % i for i in range(4)] + ["grey%d.png" % i for i in range(4)]
    write(out, "gfx-and-pngs.qivshow", placed_project(names),
          [(n, lying_gfx(SIDE, COLOURS[i])) for i, n in enumerate(names[:4])] +
          [(n, grey_png(SIDE, 20 + 25 * i)) for i, n in enumerate(names[4:])])


@show("eight-pngs-placed")
def make_eight_pngs_placed(out):
    names = ["grey%d.png" % i for i in range(8)]
    write(out, "eight-pngs-placed.qivshow", placed_project(names),
          [(n, grey_png(SIDE, 10 + 15 * i)) for i, n in enumerate(names)])


@show("sixteen-pngs-placed")
def make_sixteen_pngs_placed(out):
    names = ["grey%d.png" % i for i in range(16)]
    write(out, "sixteen-pngs-placed.qivshow", placed_project(names),
          [(n, grey_png(SIDE, 10 + 15 * i)) for i, n in enumerate(names)])


@show("six-jpegs-placed")
def make_six_jpegs_placed(out):
    jpegs = [progressive_jpeg(out, 15000, c) for c in JPEG_COLOURS]
    if all(j is not None for j in jpegs):
        names = ["big%d.jpg" % i for i in range(6)]
        write(out, "six-jpegs-placed.qivshow", placed_project(names), list(zip(names, jpegs)))


@show("fifty-slides-placed")
def make_fifty_slides_placed(out):
    fifty_slides(out, "fifty-slides-placed.qivshow", placed_slide)


@show("six-mjpeg-clips")
def make_six_mjpeg_clips(out):
    clips = [ffmpeg_file(out, "wide%d.avi" % i, "-f", "lavfi", "-i", "color=c=%s:s=8192x4352:r=5:d=1" % colour,
                         "-threads", "1", "-c:v", "mjpeg", "-q:v", "20") for i, colour in enumerate(JPEG_COLOURS)]
    if all(c is not None for c in clips):
        videos = [obj("v%d" % i, "Video", ["GUID={V%d}" % i, "FileName=clip%d.avi" % i, "Duration=3000",
                                           "FitMode=PlaceInto"]) for i in range(len(clips))]
        write(out, "six-mjpeg-clips.qivshow", one_object_project(*videos),
              [("clip%d.avi" % i, c) for i, c in enumerate(clips)])


@show("mjpeg-wide-clip")
def make_mjpeg_wide_clip(out):
    clip_show(out, "mjpeg-wide-clip.qivshow", "wide.avi",
              ffmpeg_file(out, "wide.avi", "-f", "lavfi", "-i", "color=c=gray:s=65000x548:r=5:d=1", "-threads", "1",
                          "-c:v", "mjpeg", "-q:v", "20"))


@show("fifty-texts")
def make_fifty_texts(out):
    # Arabic joins its letters: every character goes through shaping.
    words = "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 "
    texts = []
    for i in range(50):
        text = ("%d " % i + words * (16384 // len(words) + 1))[:16384]
        texts.append(obj("t%d" % i, "Text", ["GUID=t%d" % i, 'Text="%s"' % text, "FontName=DejaVu Sans"],
                         obj("k", "KeyPoint", ["Time=0", "ScaleX=80", "ScaleY=20"])))
    write(out, "fifty-texts.qivshow", one_object_project(*texts), [])


# Pictures outside a slide's picture objects, level readers and many objects.

def bar_description(side, names, cell=None, button=None):
    """A navigation bar of side x side cells (the middle one holds the
    buttons) and three buttons: each cell and each button's background and
    picture is the part of its own picture the bounds name, by default the
    whole."""
    whole = "0,0,%d,%d" % (SIDE, SIDE)
    cell = cell or whole
    button = button or whole
    middle = side // 2 + 1
    lines = ["[Common]", "RecommendedScale=1", "ColsCount=%d" % side, "RowsCount=%d" % side,
             "[CellWithObjects]", "Cell=%d,%d" % (middle, middle)]
    pictures = iter(names)
    for c in range(1, side + 1):
        for r in range(1, side + 1):
            lines += ["[Cell(%d:%d)]" % (c, r), "Bounds=" + cell, "flnm_Texture=" + next(pictures)]
    lines += ["[Objects]", "Count=3"] + ["[Object%d]\r\nSpace=4" % (i + 1) for i in range(3)]
    for action in BAR_ACTIONS:
        lines += ["[Action-%s]" % action, "BgTextureNormalBounds=" + button, "flnm_BgTextureNormal=" + next(pictures),
                  "BtnTextureNormalBounds=" + button, "flnm_BtnTextureNormal=" + next(pictures)]
    return "\r\n".join(lines).encode() + b"\r\n"


BAR_ACTIONS = ["home", "pause", "exit"]


def navbar_show(out, name, side, picture=None, extension="png", **parts):
    """The bar's pictures are picture(i), by default distinct grey PNGs;
    parts names the bounds of its cells and buttons (bar_description)."""
    names = ["bar%d.%s" % (i, extension) for i in range(side * side + 2 * len(BAR_ACTIONS))]
    pictures = [(picture or (lambda i: grey_png(SIDE, 5 + 7 * i)))(i) for i in range(len(names))]
    if any(p is None for p in pictures):
        return
    main = MAIN + ["opt_fcp=1", "opt_nav_showbg=1", "opt_nav_inifile=bar.ini",
                   "opt_newnavbuttons_count=%d" % len(BAR_ACTIONS)]
    main += ["opt_newnavbutton%d=%s" % (i + 1, a) for i, a in enumerate(BAR_ACTIONS)]
    project = project_file(main + ["[Times]", "opt_slidescount=1", "opt_synchpos1=3000"] +
                           placed_slide(["photo.png"]))
    files = [("photo.png", grey_png_wide(1920, 1080, 128)), ("bar.ini", bar_description(side, names, **parts))]
    write(out, name, project, files + list(zip(names, pictures)))


@show("navbar-3x3")
def make_navbar_3x3(out):
    navbar_show(out, "navbar-3x3.qivshow", 3)


@show("navbar-5x5")
def make_navbar_5x5(out):
    navbar_show(out, "navbar-5x5.qivshow", 5)


# Small parts of the pictures: cells of 4 x 4, buttons of 20 x 20.
BAR_PARTS = {"cell": "100,200,4,4", "button": "3000,7000,20,20"}


@show("navbar-parts-png")
def make_navbar_parts_png(out):
    navbar_show(out, "navbar-parts-png.qivshow", 3, **BAR_PARTS)


def baseline_jpeg(out, side, index):
    """A baseline JPEG of side x side of one colour, distinct for each
    index; None without ffmpeg."""
    colour = "0x%02x%02x%02x" % (40 + 13 * index, 200 - 11 * index, 90 + 7 * index)
    return ffmpeg_file(out, "bar.jpg", "-f", "lavfi", "-i", "color=c=%s:s=%dx%d" % (colour, side, side),
                       "-frames:v", "1", "-q:v", "5")


@show("navbar-parts-jpeg")
def make_navbar_parts_jpeg(out):
    navbar_show(out, "navbar-parts-jpeg.qivshow", 3, lambda i: baseline_jpeg(out, SIDE, i), "jpg", **BAR_PARTS)


VIDEO_BAR_SMALL = ["BarSize=800,40", "BtnSize=40,40", "DigitSize=12,20", "TrackHeight=8", "VolumeControlLength=80"]
# Every length as large as the pictures: shown a tenth of the window high,
# the knob (the whole of its picture) leaves the track room to move.
VIDEO_BAR_LARGE = ["BarSize=800,8000", "BtnSize=8000,8000", "DigitSize=1200,2000", "TrackHeight=2000",
                   "VolumeControlLength=8000"]


def video_bar_description(names, sizes=VIDEO_BAR_SMALL):
    """A video-style bar of the sizes whose six pictures are named."""
    back, line, knob, normal, hover, click = names
    lines = ["[Common]", "VideoStyle=1", "flnm_back=" + back, "BgLeft=10", "BgRight=10",
             "[Pixel positions]"] + sizes + ["LeftSpace=4", "ButtonsTrackSpace=8", "TrackDigitsSpace=8",
             "DigitsSoundBtnSpace=8", "SoundBtnTrackSpace=8", "RightSpace=4",
             "[Trackbar]", "flnm_Line=" + line, "flnm_Polzun=" + knob,
             "[Buttons]", "flnm_Normal=" + normal, "flnm_Hover=" + hover, "flnm_Click=" + click]
    return "\r\n".join(lines).encode() + b"\r\n"


def video_bar_show(out, name, sizes, placement):
    names = ["vbar%d.png" % i for i in range(6)]
    main = MAIN + ["opt_fcp=1", "opt_nav_showbg=1", "opt_nav_inifile=bar.ini"] + placement
    project = project_file(main + ["[Times]", "opt_slidescount=1", "opt_synchpos1=3000"] +
                           placed_slide(["photo.png"]))
    files = [("photo.png", grey_png_wide(1920, 1080, 128)), ("bar.ini", video_bar_description(names, sizes))]
    write(out, name, project, files + [(n, grey_png(SIDE, 9 + 11 * i)) for i, n in enumerate(names)])


@show("video-bar")
def make_video_bar(out):
    video_bar_show(out, "video-bar.qivshow", VIDEO_BAR_SMALL, [])


@show("video-bar-drawn")
def make_video_bar_drawn(out):
    video_bar_show(out, "video-bar-drawn.qivshow", VIDEO_BAR_LARGE,
                   ["opt_nav_usevideoscale=1", "opt_nav_viewscale=10"])


@show("button-theme")
def make_button_theme(out):
    edges = [0, 2000, 6000, SIDE]
    keys = [("LeftTop", 0, 0), ("Top", 1, 0), ("RightTop", 2, 0), ("Right", 2, 1), ("RightBottom", 2, 2),
            ("Bottom", 1, 2), ("LeftBottom", 0, 2), ("Left", 0, 1), ("Center", 1, 1)]
    theme = []
    for state in ["NormalState", "HoverState", "ClickState"]:
        theme.append("[%s]" % state)
        theme += ["%s=p.png,%d,%d,%d,%d" % (k, edges[c], edges[r], edges[c + 1], edges[r + 1]) for k, c, r in keys]
    theme += ["[TextParams]", "Color=255,255,255"]
    button = obj("Button", "Button", ["GUID={b}", "Theme=T"],
                 obj("k", "KeyPoint", ["Time=0", "ScaleX=20", "ScaleY=10"]),
                 obj("Caption", "Text", ["GUID={c}", 'Text="Go"', "FontName=DejaVu Sans"]))
    slide = ["[Slide1]"] + obj("Container", "Root", ["GUID=root"], button)
    project = project_file(MAIN + ["PathToButtons=themes\\", "[Times]", "opt_slidescount=1", "opt_synchpos1=3000"] +
                           slide)
    write(out, "button-theme.qivshow", project,
          [("themes\\T\\btn.ini", ("\r\n".join(theme) + "\r\n").encode()), ("themes\\T\\p.png", grey_png(SIDE, 77))])


def masks_show(out, name, viewports, distinct, as_mask=False):
    """Viewports in a grid, each a stencil mask and a content picture; the
    pictures are taken in turn from the distinct ones. as_mask: the stencil's
    picture is drawn as a mask (its alpha or brightness)."""
    names = ["mask%d.png" % i for i in range(distinct)]
    columns = max(1, int(viewports ** 0.5 + 0.5))
    objects = []
    for v in range(viewports):
        x = -90 + 180 * (v % columns + 0.5) / columns
        y = -90 + 180 * (v // columns + 0.5) / ((viewports + columns - 1) // columns)
        mask, content = names[(2 * v) % distinct], names[(2 * v + 1) % distinct]
        picture = lambda kind, file, extra=(): obj(kind, kind, ["GUID=%s%d" % (kind, v)],
                                                   obj("p", "Image", ["GUID=%s%d" % (file, v), "ImageName=" + file,
                                                                      "FitMode=PlaceInto"] + list(extra)))
        objects.append(obj("v%d" % v, "Viewport", ["GUID=v%d" % v, "Size=640,360"],
                           obj("k", "KeyPoint", ["Time=0", "Position=%g,%g" % (x, y),
                                                 "ScaleX=%g" % (90.0 / columns), "ScaleY=%g" % (90.0 / columns)]),
                           picture("MaskStencil", mask, ["RestoreAlpha=1"] if as_mask else []),
                           picture("MaskContent", content)))
    write(out, name, one_object_project(*objects), [(n, grey_png(SIDE, 30 + 13 * i)) for i, n in enumerate(names)])


@show("four-masks")
def make_four_masks(out):
    masks_show(out, "four-masks.qivshow", 4, 8)


@show("eight-masks")
def make_eight_masks(out):
    masks_show(out, "eight-masks.qivshow", 8, 16)


@show("thirty-two-masks")
def make_thirty_two_masks(out):
    masks_show(out, "thirty-two-masks.qivshow", 32, 16)


@show("four-alpha-masks")
def make_four_alpha_masks(out):
    masks_show(out, "four-alpha-masks.qivshow", 4, 8, as_mask=True)


@show("eight-alpha-masks")
def make_eight_alpha_masks(out):
    masks_show(out, "eight-alpha-masks.qivshow", 8, 16, as_mask=True)


@show("thirty-two-alpha-masks")
def make_thirty_two_alpha_masks(out):
    masks_show(out, "thirty-two-alpha-masks.qivshow", 32, 16, as_mask=True)


def honest_gfx(side, rgb, bits):
    """The player's picture container around a deflated BMP of side x side
    (bits 24 or 32), its header telling the truth."""
    payload, size = deflated_bmp(side, rgb, bits)
    return gfx_container(payload, size, side, side)


@show("eight-gfx-32bit")
def make_eight_gfx_32bit(out):
    names = ["big%d.kvgfx" % i for i in range(8)]
    write(out, "eight-gfx-32bit.qivshow", placed_project(names),
          [(n, honest_gfx(SIDE, COLOURS[i], 32)) for i, n in enumerate(names)])


JPEG_COLOURS_16 = JPEG_COLOURS + ["white", "gray", "orange", "purple", "pink", "brown", "navy", "olive", "teal",
                                  "maroon"]


@show("sixteen-jpegs")
def make_sixteen_jpegs(out):
    jpegs = [progressive_jpeg(out, 15000, c) for c in JPEG_COLOURS_16]
    if all(j is not None for j in jpegs):
        names = ["big%d.jpg" % i for i in range(16)]
        write(out, "sixteen-jpegs.qivshow", placed_project(names), list(zip(names, jpegs)))


@show("hundred-jpeg-slides")
def make_hundred_jpeg_slides(out):
    jpegs = [progressive_jpeg(out, 15000, c) for c in JPEG_COLOURS_16]
    if all(j is not None for j in jpegs):
        count = 100
        lines = MAIN + ["[Times]", "opt_slidescount=%d" % count] + \
            ["opt_synchpos%d=%d" % (i + 1, 300 * (i + 1)) for i in range(count)]
        for i in range(count):
            lines += ["[Slide%d]" % (i + 1)] + placed_slide(["slide%d.jpg" % (i % len(jpegs))])[1:]
        write(out, "hundred-jpeg-slides.qivshow", project_file(lines),
              [("slide%d.jpg" % i, j) for i, j in enumerate(jpegs)])


def plain_bmp(side, rgb):
    """An uncompressed 24-bit BMP of side x side pixels of one colour: its
    size and its bytes, a header and then one row at a time."""
    row = bytes([rgb[2], rgb[1], rgb[0]]) * side + bytes((4 - side * 3 % 4) % 4)
    info = struct.pack("<IiiHHIIiiII", 40, side, side, 1, 24, 0, len(row) * side, 2835, 2835, 0, 0)
    head = b"BM" + struct.pack("<IHHI", 54 + len(row) * side, 0, 0, 54) + info
    return len(head) + len(row) * side, [head] + [row] * side


def bmps_show(out, name, count):
    names = ["plain%d.bmp" % i for i in range(count)]
    write_streamed(os.path.join(out, name), placed_project(names),
                   [(n,) + plain_bmp(SIDE, COLOURS[i]) for i, n in enumerate(names)])


@show("eight-bmps-24bit")
def make_eight_bmps_24bit(out):
    bmps_show(out, "eight-bmps-24bit.qivshow", 8)


@show("sixteen-bmps-24bit")
def make_sixteen_bmps_24bit(out):
    bmps_show(out, "sixteen-bmps-24bit.qivshow", 16)


@show("png-bad-checksum")
def make_png_bad_checksum(out):
    width, height = 1920, 1080
    rows = b"".join(b"\x00" + bytes((x + y) & 255 for x in range(width)) for y in range(height))
    data = bytearray(zlib.compress(rows, 9))
    data[-1] ^= 0xFF  # the Adler-32 at the end of the zlib stream
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    picture = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", bytes(data)) + chunk(b"IEND", b"")
    write(out, "png-bad-checksum.qivshow", placed_project(["damaged.png"]), [("damaged.png", picture)])


@show("many-captions")
def make_many_captions(out):
    columns, rows = 50, 40
    captions = []
    for i in range(columns * rows):
        x = -98 + 196 * (i % columns + 0.5) / columns
        y = -98 + 196 * (i // columns + 0.5) / rows
        captions.append(obj("c%d" % i, "Text", ["GUID=c%d" % i, 'Text="%d"' % i, "FontName=DejaVu Sans"],
                            obj("k", "KeyPoint", ["Time=0", "Position=%g,%g" % (x, y), "ScaleX=2", "ScaleY=2"])))
    write(out, "many-captions.qivshow", one_object_project(*captions), [])


@show("million-boxes")
def make_million_boxes(out):
    boxes_show(out, "million-boxes.qivshow", 1000000)


@show("fifty-backgrounds")
def make_fifty_backgrounds(out):
    count = 50
    lines = MAIN + ["[Times]", "opt_slidescount=%d" % count] + \
        ["opt_synchpos%d=%d" % (i + 1, 300 * (i + 1)) for i in range(count)]
    for i in range(count):
        lines += ["[Slide%d]" % (i + 1), "bstyle=2", "bfn=back%d.png" % i, "bsize=100"]
        lines += obj("Container", "Root", ["GUID=root"])
    write(out, "fifty-backgrounds.qivshow", project_file(lines),
          [("back%d.png" % i, grey_png(SIDE, 2 + 5 * i)) for i in range(count)])


def main(out, names):
    known = [name for name, _ in MAKERS]
    unknown = [n for n in names if n not in known]
    if unknown:
        sys.exit("unknown shows: %s (known: %s)" % (" ".join(unknown), " ".join(known)))
    os.makedirs(out, exist_ok=True)
    for name, make in MAKERS:
        if not names or name in names:
            make(out)


def grey_png_wide(width, height, level):
    compressor = zlib.compressobj(9)
    row = b"\x00" + bytes([level]) * width
    data = b"".join(compressor.compress(row) for _ in range(height)) + compressor.flush()
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data) + chunk(b"IEND", b"")


def write_streamed(path, project, files):
    """A show of the project and files stored as they are, each given as
    (name, size, pieces): written piece by piece, so that a show of
    gigabytes is never held whole."""
    import make_container
    sections = []
    with open(path, "wb") as f:
        sections.append(("Project.qiv", 0, len(project), 0))
        f.write(project)
        for name, size, pieces in files:
            sections.append((name, f.tell(), size, 0))
            for piece in pieces:
                f.write(piece)
            assert f.tell() == sections[-1][1] + size
        directory = f.tell()
        lines = []
        for name, position, size, packing in sections:
            lines += ["[" + make_container.escape_name(name) + "]", "_ps=%d" % position, "_sz=%d" % size,
                      "_pm=%d" % packing, ""]
        lines += ["[$protection$]", "strucpos=%d" % directory, "qivversion=" + VERSION]
        text = "\r\n".join(lines) + "\r\n"
        f.write(make_container.raw_deflate(b"\xef\xbb\xbf" + text.encode("utf-8")))
        f.write(struct.pack("<q", directory) + b".dne")


def write_raw(path, entries):
    import make_container
    saved = make_container.pack
    make_container.pack = lambda data, packing: data
    try:
        write_container(path, entries)
    finally:
        make_container.pack = saved


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    # An option is never taken for the output folder.
    if sys.argv[1] in ("-h", "--help"):
        print(__doc__)
        sys.exit(0)
    if sys.argv[1].startswith("-"):
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2:])
