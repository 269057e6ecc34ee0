#!/usr/bin/env python3
"""Checks where and when the player's music begins: from the file's first
frame, and with the first picture.

    music-start.py PLAYER SHOWDIR [--plays N] [--cores LIST] [--busy N]
                   [--bound-ms MS] [--delay-ms MS] [--formats LIST]

SHOWDIR holds a folder per kind of music file (mp3, wav, ogg), each with
music-start.qivshow and music.s16 (tests/fixtures/make-music-start-show.py):
music kept in step with the show, a tone that glides upwards, so that any
stretch of it tells where in the file it lies.

Each play runs the player headless (SDL's offscreen video) with its sound
through SDL's disk audio driver, which writes what it is given to a file.
The music's first sound in that file is matched against the music decoded
by ffmpeg: the offset into the file of the music's first sound. The music
fades in from silence, which keeps its first few frames at 0: a start from
the file's first frame shows as a fraction of a millisecond in. While the
player runs, the file's size is read about every millisecond, and the log
is read as it is written: the time the first sound reached the file less
the time the player logged its first picture as shown is the delay from
first picture to first sound, both on this script's clock. The driver
writes through C's stdio, a block of 4096 bytes (23 ms of sound) at a time:
the delay is that coarse, and counts that much against the player. On a
busy machine this script's own reads come late too: the sound reached the
file after the last read that found it shorter, and the log line was read
no sooner than it was written, so that read less the picture's line is
what the sound certainly took, whatever this script's pace (the next read
is printed beside it when it came more than 5 ms later).

The player runs on the cores of --cores (a list for taskset; by default the
first two this script may use), beside --busy programs that only spin there.

Every play's music must begin within --bound-ms of its file's start (1 ms
by default) and be heard within --tail-ms of the first picture, by this
script's reads and by the player's own figure (300 ms by default: a start
that waits behind other work shows in a few plays, not in the median), and
for each kind the median delay must be within --delay-ms
(300 ms by default). Prints one line per play and a summary per kind; exits
1 when a play's music began later, came later or was not found, or a median
was longer.
"""
import array
import argparse
import os
import re
import subprocess
import sys
import statistics
import tempfile
import threading
import time

RATE = 44100


def left(samples):
    return samples[0::2]


def read_s16(path):
    data = array.array("h")
    with open(path, "rb") as f:
        data.frombytes(f.read())
    if sys.byteorder != "little":
        data.byteswap()
    return data


def match(out, ref):
    """Where the music's first sound lies in its file (frames), and the
    frame of out that holds it; None when out holds no sound of ref."""
    first = next((i for i, s in enumerate(out) if s != 0), None)
    if first is None or first + 6000 > len(out):
        return None
    # Well past the fade-in, out follows ref sample for sample (a step or
    # two apart at most): the frame of out where ref's frame 0 would be.
    # A few points sift the candidates.
    at = first + 4410
    points = [at + 32 * k for k in range(8)]
    best, best_error = None, None
    for d in range(0, len(ref) - 5000):
        shift = d - at
        if any(abs(out[p] - ref[p + shift]) > 600 for p in points):
            continue
        error = sum((out[at + n] - ref[at + shift + n]) ** 2 for n in range(256))
        if best_error is None or error < best_error:
            best, best_error = shift, error
    if best is None or best_error > 256 * 64:
        return None
    # The first sound out gives is the file's frame first + best: the fade-in
    # from silence keeps the file's first few frames at 0 (its first steps
    # are below one), so a start from the file's first frame shows as a few
    # frames in, never more than the fade's first millisecond.
    return first + best, first


def default_cores():
    allowed = sorted(os.sched_getaffinity(0))
    return ",".join(str(c) for c in allowed[:2])


def play(player, show, cores, busy, folder):
    """One play: the sound it wrote, the file's growth and the log's lines,
    each with its time (s from the start), and the exit code."""
    sound = os.path.join(folder, "sound.raw")
    env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=sound,
               XDG_STATE_HOME=os.path.join(folder, "state"))
    env.pop("SDL_DISKAUDIODELAY", None)
    prefix = ["taskset", "-c", cores]
    spinners = [subprocess.Popen(prefix + [sys.executable, "-c", "while True: pass"]) for _ in range(busy)]
    growth, lines = [], []
    try:
        started = time.monotonic()
        child = subprocess.Popen(prefix + [player, "-log", show], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)

        def read_log():
            for line in child.stderr:
                lines.append((time.monotonic() - started, line.decode("utf-8", "replace").rstrip()))

        reader = threading.Thread(target=read_log)
        reader.start()
        last = -1
        read = 0.0  # the read before this one
        while child.poll() is None:
            now = time.monotonic() - started
            try:
                size = os.path.getsize(sound)
            except OSError:
                size = -1
            if size != last:
                growth.append((read, now, size))
                last = size
            read = now
            if time.monotonic() - started > 60:
                child.kill()
            time.sleep(0.001)
        child.wait()
        reader.join()
    finally:
        for spinner in spinners:
            spinner.kill()
            spinner.wait()
    return read_s16(sound) if os.path.exists(sound) else array.array("h"), growth, lines, child.returncode


def check_kind(args, kind):
    """Plays the show of one kind of music file; the number of failures."""
    folder = os.path.join(args.showdir, kind)
    show = os.path.join(folder, "music-start.qivshow")
    ref = left(read_s16(os.path.join(folder, "music.s16")))
    failed = 0
    offsets, delays = [], []
    for n in range(1, args.plays + 1):
        with tempfile.TemporaryDirectory() as temp:
            sound, growth, lines, code = play(args.player, show, args.cores, args.busy, temp)
        out = left(sound)
        found = match(out, ref)
        log = "\n".join(line for _, line in lines)
        if code != 0 or found is None:
            print("%s play %d: exit %d, %s" % (kind, n, code, "no music found" if found is None else "music found"))
            print(log[-3000:])
            failed += 1
            continue
        into, start = found
        into_ms = max(into, 0) * 1000 / RATE
        offsets.append(into_ms)
        # The first write that held the music's first frame (one growth of
        # the file's block after it): after the read before, by the read
        # that found it.
        written, seen = next(((before, t) for before, t, size in growth if size >= (start + 1) * 4), (None, None))
        picture = next((t for t, line in lines if "Start-up: first picture after" in line), None)
        own = re.search(r"Start-up: first sound (-?\d+) ms after the first picture", log)
        shown = re.search(r"Start-up: first picture after (\d+) ms", log)
        if written is None or picture is None:
            print("%s play %d: the first picture or the first sound was not seen" % (kind, n))
            failed += 1
            continue
        delays.append((written - picture) * 1000)
        late_read = " (read %.0f ms later)" % ((seen - written) * 1000) if seen - written > 0.005 else ""
        delay = ", first picture after %s ms, first sound %.0f ms after it%s (the player's own figure: %s)" % (
            shown.group(1) if shown else "?", delays[-1], late_read, own.group(1) + " ms" if own else "none")
        ok = into_ms <= args.bound_ms and delays[-1] <= args.tail_ms and own is not None and int(own.group(1)) <= args.tail_ms
        failed += not ok
        print("%s play %d: the music began %.2f ms into its file%s%s" % (kind, n, into_ms, delay,
                                                                          "" if ok else "  <- late"))
        sys.stdout.flush()
    if offsets and delays:
        median = statistics.median(delays)
        slow = median > args.delay_ms
        failed += slow
        print("%s summary: %d plays, began %.2f-%.2f ms into the file, first sound %.0f-%.0f ms after the first "
              "picture (median %.0f ms%s)" % (kind, args.plays, min(offsets), max(offsets), min(delays), max(delays),
                                              median, "  <- slow" if slow else ""))
    return failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("player")
    parser.add_argument("showdir")
    parser.add_argument("--plays", type=int, default=5)
    parser.add_argument("--cores", default=default_cores())
    parser.add_argument("--busy", type=int, default=0)
    parser.add_argument("--bound-ms", type=float, default=1.0)
    parser.add_argument("--delay-ms", type=float, default=300.0)
    parser.add_argument("--tail-ms", type=float, default=300.0)
    parser.add_argument("--formats", default="mp3,wav,ogg")
    args = parser.parse_args()
    failed = sum(check_kind(args, kind) for kind in args.formats.split(","))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
