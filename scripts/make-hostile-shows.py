#!/usr/bin/env python3
"""Writes small shows that claim far more than they hold, to measure what the
player spends on them (scripts/measure-hostile-shows.sh):

    make-hostile-shows.py OUTDIR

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


def progressive_jpeg(out, side, colour):
    import shutil
    import subprocess
    if not shutil.which("jpegtran"):
        return None
    baseline = ffmpeg_file(out, "baseline.jpg", "-f", "lavfi", "-i", "color=c=%s:s=%dx%d" % (colour, side, side),
                           "-frames:v", "1", "-q:v", "5")
    if baseline is None:
        return None
    return subprocess.run(["jpegtran", "-progressive"], input=baseline, stdout=subprocess.PIPE, check=True).stdout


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


def main(out):
    os.makedirs(out, exist_ok=True)
    write(out, "big-png.qivshow", one_slide_project(["big.png"]), [("big.png", big_png(16384))])

    frame = gif_lzw(bytes(4096 * 4096))
    write(out, "gif-big-frames.qivshow", one_slide_project(["big.gif"]),
          [("big.gif", gif((1, 1), [(4096, 4096, frame)] * 100))])

    small = gif_lzw(bytes(64))
    write(out, "gif-many-frames.qivshow", one_slide_project(["many.gif"]),
          [("many.gif", gif((8, 8), [(8, 8, small)] * 100000))])

    box = "\r\n".join(obj("b", "Box", [])) + "\r\n"
    slide = ["[Slide1]"] + obj("Container", "Root", ["GUID=root"])
    text = "\r\n".join(MAIN + ["[Times]", "opt_slidescount=1", "opt_synchpos1=3000"] + slide[:-1]) + "\r\n"
    project = text.encode() + box.encode() * 6500000 + b"end\r\n"
    write(out, "many-boxes.qivshow", project, [], deflate_project=True)

    slides = "".join("[Slide%d]\r\n" % (i + 1) for i in range(1000000))
    project = ("\r\n".join(MAIN + ["[Times]", "opt_slidescount=1000000", "opt_synchpos1000000=3000"]) + "\r\n" +
               slides).encode()
    write(out, "many-slides.qivshow", project, [], deflate_project=True)

    zeros = deflate_zeros(1 << 30)
    names = ["zeros%d.bmp" % i for i in range(4)]
    entries = [("Project.qiv", 0, one_slide_project(names))] + [(n, 1, zeros) for n in names]
    # Stored as they are: the deflated bytes go in without a second deflate.
    write_raw(os.path.join(out, "deflated-zeros.qivshow"), entries)

    write(out, "one-rgba-png.qivshow", one_slide_project(["rgba.png"]), [("rgba.png", rgba_png(8000))])

    names = ["grey%d.png" % i for i in range(8)]
    write(out, "eight-pngs.qivshow", one_slide_project(names),
          [(n, grey_png(8000, 20 + 25 * i)) for i, n in enumerate(names)])

    colours = ["red", "green", "blue", "yellow", "cyan", "magenta"]
    jpegs = [progressive_jpeg(out, 15000, c) for c in colours]
    if all(j is not None for j in jpegs):
        names = ["big%d.jpg" % i for i in range(6)]
        write(out, "six-jpegs.qivshow", one_slide_project(names), list(zip(names, jpegs)))

    count = 50
    lines = MAIN + ["[Times]", "opt_slidescount=%d" % count] + \
        ["opt_synchpos%d=%d" % (i + 1, 300 * (i + 1)) for i in range(count)]
    for i in range(count):
        lines += ["[Slide%d]" % (i + 1)] + picture_slide(["slide%d.png" % i])[1:]
    write(out, "fifty-slides.qivshow", project_file(lines),
          [("slide%d.png" % i, grey_png(8000, 2 + 5 * i)) for i in range(count)])

    def clip_show(name, clip_name, clip):
        if clip is not None:
            video = obj("v", "Video", ["GUID={V1}", "FileName=" + clip_name, "Duration=3000"],
                        obj("k", "KeyPoint", ["Time=0", "ScaleX=50", "ScaleY=50"]))
            write(out, name, one_object_project(video), [(clip_name, clip)])

    clip_show("mjpeg-clip.qivshow", "big.avi",
              ffmpeg_file(out, "big.avi", "-f", "lavfi", "-i", "color=c=gray:s=16000x16000:r=5:d=1", "-threads", "1",
                          "-c:v", "mjpeg", "-q:v", "20"))
    clip_show("h264-clip.qivshow", "big.mp4",
              ffmpeg_file(out, "big.mp4", "-f", "lavfi", "-i", "testsrc=s=8192x8192:r=5:d=1", "-threads", "1",
                          "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"))

    words = "a caption that goes on "
    write(out, "long-caption.qivshow", one_object_project(caption(words * (10 * 1024 * 1024 // len(words)))), [])
    write(out, "many-macros.qivshow", one_object_project(caption("<%SlideIndex%>" * 400000)), [])


def write_raw(path, entries):
    import make_container
    saved = make_container.pack
    make_container.pack = lambda data, packing: data
    try:
        write_container(path, entries)
    finally:
        make_container.pack = saved


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
