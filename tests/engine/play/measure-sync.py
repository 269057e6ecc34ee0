#!/usr/bin/env python3
"""Measures the player's picture against its sound from outside the player,
and judges the player's own count of it.

    measure-sync.py PLAYER SHOWDIR [--bound-ms N] [--median-bound-ms N]
                    [--seen-bound-ms N] [--cores LIST --busy N] [--report FILE]

SHOWDIR holds sync.qivshow and timeline.json (tests/fixtures/make-sync-show.py):
slides of plain colours cut in every 1.5 s over music whose pitch steps at the
same times, and a video slide whose first frame is magenta over the clip's
own 1500 Hz tone. Run it on an X server (xvfb-run).

How it measures:
- The player runs as a program in a real window of the X server, its sound
  through SDL's disk audio driver into a file (SDL_AUDIODRIVER=disk). That
  driver mixes one buffer (512 frames), writes it and sleeps the buffer's
  length; a buffer counts as heard from the moment it is written, frame by
  frame at 44.1 kHz (as a device that plays each buffer as it gets it).
  The driver writes through C's stdio, whose buffer (a block of the file
  system, 4096 bytes) reaches the file only when a later write no longer
  fits: the file grows a block at a time, one interval between growths
  after the first of the writes it holds. A growth is timed that much
  before the look that saw it.
- One loop here, about every millisecond, reads the size of the sound file
  and the colour of the window's centre pixel from the X server (XGetImage,
  what the screen shows), each with the monotonic clock's time. A write is
  timed by the first look that sees the file grown over it.
- Afterwards the sound file is read: the frame where each pitch starts is
  found from its zero crossings (every segment of the music starts at phase
  0), the clip's tone by its first loud sample; the frame is turned into the
  time it was heard by the write that held it.
- Each slide change is the first look that sees the slide's colour (at most
  one look, about a millisecond, late). The show begins with a black slide
  over silence: its first change is the one "at start". Its offset is that time less the
  time its pitch step was heard: positive when the picture is behind the
  sound.
- Keys go in through the XTEST extension at times taken from the screen:
  Space pauses 0.7 s into the blue slide, Space again a second later
  resumes; Right 0.5 s into the yellow slide jumps to the cyan one. The
  change after the resume, the jump itself (the cyan slide with its music,
  opened anew) and the change after it, into the video (its first frame
  against the clip's tone), are measured as the others.
- The last slide must stay on the screen until the sound of its end is
  heard (its pitch step's frame and the slide's length on).
- A look more than 5 ms after the one before (this program kept off the
  processor: a loaded machine) leaves the time of the change it saw open
  between the two. So does a sound whose write reached the file more than
  5 ms after its time, one interval after the write before (the driver's
  thread, or this program, kept off the processor): when it was heard is
  the machine's doing, not the player's. A play that is outside the bound
  seen from outside only through such looks and writes is made again, up to
  three plays; one outside it however the open changes fell fails at once.
- With --cores (a list for taskset, as "0,1") the player runs on those
  cores only; with --busy N as well, N programs that only spin run there
  beside it for the whole play.
- The player writes its log (-log) into this play's own folder, and says
  there at its end how far its pictures stood from its sound clock:

    Picture behind the sound clock: median M ms, largest L ms, N frames;
    H held up on their way to the screen, the largest of the rest P ms

What is judged:
- The player's own figures, which its pacing answers for whatever else the
  machine does: the median M within --median-bound-ms (17 ms, one frame
  interval of its 60 Hz pacing, by default), the largest offset P of the
  frames that were not held up (a frame more than two display intervals
  longer than usual on its way to the screen: the drawing thread kept off
  the processor) within --bound-ms (17 ms by default), and at least half
  of the frames not held up.
- What the screen and the sound file show, measured here from outside and
  so with the machine's scheduling in it: every change must lie within
  --seen-bound-ms (500 ms, a third of a slide, by default) of its sound,
  the slide shown being the one whose sound is heard, and the last slide
  must stay until its end is heard, as closely. Their offsets are printed.
Prints one line per change, a summary (median and largest offset seen from
outside) and the player's line; exits 1 when a bound is broken.
"""
import array
import ctypes
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

KEY_SPACE, KEY_RIGHT = 0x20, 0xFF53  # keysyms


class XScreen:
    """The X server's screen through libX11 and libXtst (ctypes)."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.c_void_p
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                       ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XGetPixel.restype = ctypes.c_ulong
        self.x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.x11.XDestroyImage.argtypes = [ctypes.c_void_p]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise SystemExit("no X display (run under xvfb-run)")
        self.root = self.x11.XDefaultRootWindow(self.display)
        self.centre = (self.x11.XDisplayWidth(self.display, 0) // 2, self.x11.XDisplayHeight(self.display, 0) // 2)

    def pixel(self):
        image = self.x11.XGetImage(self.display, self.root, self.centre[0], self.centre[1], 1, 1, 0xFFFFFFFF, 2)
        value = self.x11.XGetPixel(image, 0, 0)
        self.x11.XDestroyImage(image)
        return ((value >> 16) & 255, (value >> 8) & 255, value & 255)

    def key(self, keysym):
        # Keys go to the window under the pointer: there is no window manager.
        self.xtst.XTestFakeMotionEvent(self.display, 0, self.centre[0], self.centre[1], 0)
        code = self.x11.XKeysymToKeycode(self.display, keysym)
        self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x11.XFlush(self.display)


def near(a, b, tolerance=48):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def record(player, show, sound_file, timeline, log_dir, cores=None, spinners=0):
    """Plays the show; returns the looks at the screen and at the sound file,
    the keys pressed, the player's exit code and its log."""
    env = dict(os.environ, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=sound_file)
    env.pop("SDL_DISKAUDIODELAY", None)  # the driver sleeps one buffer's length
    screen = XScreen()
    slides = timeline["slides"]
    # Keys by what the screen shows: (colour seen, seconds after it was first
    # seen, key). Pause 0.7 s into the third slide, resume a second later,
    # jump 0.5 s into the fourth.
    keys = [(slides[3]["colour"], 0.7, KEY_SPACE, "pause"), (slides[3]["colour"], 1.7, KEY_SPACE, "resume"),
            (slides[4]["colour"], 0.5, KEY_RIGHT, "jump")]
    # A log of this play's own: plays running side by side never read each
    # other's.
    command = [player, "-log", "-exename", show]
    busy = []
    if cores:
        # The looks here are timed on the other cores, where there are any.
        chosen = set()
        for part in cores.split(","):
            first, _, last = part.partition("-")
            chosen.update(range(int(first), int(last or first) + 1))
        others = os.sched_getaffinity(0) - chosen
        if others:
            os.sched_setaffinity(0, others)
        command = ["taskset", "-c", cores] + command
        spin = "import time\nend = time.monotonic() + 90\nwhile time.monotonic() < end: pass\n"
        busy = [subprocess.Popen(["taskset", "-c", cores, sys.executable, "-c", spin]) for _ in range(spinners)]
    log_file = os.path.join(log_dir, "player.log")
    try:
        with open(log_file, "w") as log:
            looks, growth, pressed, code = watch(subprocess.Popen(command, env=env, cwd=log_dir, stderr=log,
                                                                  stdin=subprocess.DEVNULL), screen, sound_file, keys)
        with open(log_file, errors="replace") as log:
            return looks, growth, pressed, code, log.read()
    finally:
        for process in busy:
            process.kill()
            process.wait()


def watch(player_process, screen, sound_file, keys):
    """Looks at the screen and the sound file until the player ends."""
    looks, growth, pressed = [], [], []
    size, colour = -1, None
    previous = time.monotonic()  # the last look at the screen
    first_seen = {}
    deadline = time.monotonic() + 60
    while player_process.poll() is None and time.monotonic() < deadline:
        now = time.monotonic()
        try:
            grown = os.path.getsize(sound_file)
        except OSError:
            grown = 0
        if grown != size:
            size = grown
            growth.append((now, size))
        seen = screen.pixel()
        looked = time.monotonic()
        if seen != colour:
            colour = seen
            # The change came between the look before and this one.
            looks.append((looked, seen, previous))
            first_seen.setdefault(seen, looked)
        previous = looked
        if keys:
            wanted, after, keysym, name = keys[0]
            since = next((t for c, t in first_seen.items() if near(c, wanted)), None)
            if since is not None and now - since >= after:
                screen.key(keysym)
                pressed.append((name, now))
                keys.pop(0)
        time.sleep(0.0005)
    if player_process.poll() is None:
        player_process.kill()
        raise SystemExit("the player did not end within 60 s")
    looks.append((time.monotonic(), screen.pixel(), previous))
    return looks, growth, pressed, player_process.returncode


def heard_times(growth, rate):
    """frame -> the time it was heard: the write that held it, plus its place in it."""
    steps = [b - a for (_, a), (_, b) in zip(growth, growth[1:]) if b > a]
    # The file's usual growth (a look that saw two at once splits them, the
    # earlier one interval earlier).
    buffer = statistics.median_low(steps) // 4 if steps else 1
    # A growth reaches the file one interval after its first frame was
    # written (stdio's block is flushed by the write that no longer fits).
    intervals = [t1 - t0 for (t0, a), (t1, b) in zip(growth, growth[1:]) if b - a == buffer * 4]
    interval = statistics.median(intervals) if intervals else buffer / rate
    writes = []  # (first frame, time it was written, whether it came late)
    seen_before = None
    for t, size in growth:
        frames = size // 4
        last = writes[-1][0] + buffer if writes else 0
        count = max(0, (frames - last + buffer - 1) // buffer)
        late = seen_before is not None and t - seen_before > count * interval + LATE_LOOK_MS / 1000
        for k in range(count):
            writes.append((last + k * buffer, t - (count - k) * interval, late))
        if count:
            seen_before = t

    def write_of(frame):
        return writes[max(0, min(frame // buffer, len(writes) - 1))]

    def heard(frame):
        first, t, _ = write_of(frame)
        return t + (frame - first) / rate

    def came_late(frame):
        return write_of(frame)[2]
    return heard, came_late, buffer, interval


def sound_events(sound_file, timeline):
    """The frames where each pitch (and the clip's tone) starts, in order."""
    samples = array.array("h")
    with open(sound_file, "rb") as f:
        samples.frombytes(f.read())
    left = samples[0::2]
    rate = timeline["rate"]
    pitches = sorted({s["pitch"] for s in timeline["slides"] if s["pitch"]})
    events = []  # (frame, pitch)
    current = None
    run_start, run_pitch, run_count = None, None, 0
    last_cross = None
    quiet = 0
    for i in range(1, len(left)):
        a, b = left[i - 1], left[i]
        if abs(b) < 300:
            quiet += 1
            if quiet > rate // 100 and current is not None:
                current, run_pitch, run_count = None, None, 0
                last_cross = None
        else:
            quiet = 0
        if not ((a <= 0 < b) or (a >= 0 > b)):
            continue
        cross = i - 1 + a / (a - b) if a != b else float(i)
        if last_cross is not None:
            frequency = rate / (2 * (cross - last_cross))
            pitch = min(pitches, key=lambda p: abs(p - frequency))
            if abs(pitch - frequency) > pitch * 0.06:
                pitch = None
            if pitch is not None and pitch != current:
                if pitch == run_pitch:
                    run_count += 1
                else:
                    run_pitch, run_count, run_start = pitch, 1, last_cross
                # Four half cycles in a row make a new pitch; it began at
                # the first one's crossing.
                if run_count >= 4:
                    current = pitch
                    events.append((run_start, pitch))
            elif pitch == current:
                run_pitch, run_count = None, 0
        last_cross = cross
    return events


# A look at the screen this long after the one before came late (this
# program kept off the processor): the change it saw came somewhere in
# between, and its offset is known only that closely.
LATE_LOOK_MS = 5
# Plays made at most while late looks leave the verdict open.
PLAYS = 3


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    options = dict(zip(argv[2::2], argv[3::2]))
    for play in range(1, PLAYS + 1):
        verdict = play_and_judge(argv[0], argv[1], options)
        if verdict is not None or "--replay" in options:
            return verdict or 0
        print("play %d: a late look leaves a change's offset open; playing again\n" % play)
    print("FAIL: %d plays in a row had late looks that leave the verdict open" % PLAYS)
    return 1


# The player's line at its end (TSyncTally).
OWN_COUNT = re.compile(r"Picture behind the sound clock: median (-?[\d.]+) ms, largest (-?[\d.]+) ms, (\d+) frames; "
                       r"(\d+) held up on their way to the screen, the largest of the rest (-?[\d.]+) ms")


def judge_own_count(log, bound, median_bound):
    """The player's own count of its pictures against its sound clock: the
    failures it shows."""
    found = OWN_COUNT.findall(log)
    if not found:
        print(log[-3000:])
        return ["the player logged no count of its pictures against its sound clock"]
    median, largest, frames, held_up, paced = found[-1]
    median, largest, paced = float(median), float(largest), float(paced)
    frames, held_up = int(frames), int(held_up)
    print("player's own count: median %+.0f ms, largest %+.1f ms of %d frames; %d held up on their way to the "
          "screen, the largest of the rest %+.1f ms (bounds: median %.0f, the rest %.0f)"
          % (median, largest, frames, held_up, paced, median_bound, bound))
    failures = []
    if abs(median) > median_bound:
        failures.append("the player's median %+.0f ms" % median)
    if abs(paced) > bound:
        failures.append("a frame not held up %+.1f ms from the sound clock" % paced)
    if held_up * 2 > frames:
        failures.append("%d of %d frames held up: too few left to judge" % (held_up, frames))
    return failures


def play_and_judge(player, show_dir, options):
    """Plays once and judges: 0 passed, 1 failed, None when only late looks
    (LATE_LOOK_MS) put a change outside the bound seen from outside: had the
    change come at the look before, it would lie within."""
    bound = float(options.get("--bound-ms", 17))
    median_bound = float(options.get("--median-bound-ms", bound))
    seen_bound = float(options.get("--seen-bound-ms", 500))
    cores, spinners = options.get("--cores"), int(options.get("--busy", 0))
    with open(os.path.join(show_dir, "timeline.json")) as f:
        timeline = json.load(f)
    rate, slide_ms = timeline["rate"], timeline["slide_ms"]
    with tempfile.TemporaryDirectory() as work:
        if "--keep" in options:
            work = options["--keep"]
            os.makedirs(work, exist_ok=True)
        sound_file = os.path.join(work, "sound.raw")
        if "--replay" in options:
            # A kept recording analysed again (older ones have no look before).
            work, sound_file = options["--replay"], os.path.join(options["--replay"], "sound.raw")
            with open(os.path.join(work, "record.json")) as f:
                kept = json.load(f)
            looks = [(look[0], tuple(look[1]), look[2] if len(look) > 2 else look[0]) for look in kept["looks"]]
            growth, pressed, code, log = kept["growth"], kept["pressed"], kept.get("code", 0), kept.get("log", "")
        else:
            show = os.path.abspath(os.path.join(show_dir, "sync.qivshow"))  # the player runs in work
            looks, growth, pressed, code, log = record(player, show, sound_file, timeline, work, cores, spinners)
        events = sound_events(sound_file, timeline)
        if "--keep" in options:
            with open(os.path.join(work, "record.json"), "w") as f:
                json.dump({"looks": looks, "growth": growth, "pressed": pressed, "events": events, "code": code,
                           "log": log}, f)
        heard, came_late, buffer, interval = heard_times(growth, rate)
    slides = timeline["slides"]
    order = [(i, s) for i, s in enumerate(slides)]
    expected = [s["pitch"] for s in slides]
    lines, offsets, failures = [], [], []
    open_only_by_late_looks = True
    look_index = 0
    pitch_events = list(events)
    names = {1: "start", 4: "after pause and resume", 5: "the jump itself", 6: "after a jump: video", 7: ""}
    last_step = None
    for i, slide in order:
        if i == 0:
            continue  # black over silence: the show's start
        # The pitch step of this slide, in order.
        step = next((e for e in pitch_events if e[1] == expected[i]), None)
        if step is None:
            failures.append("slide %d: its pitch %d Hz was never heard" % (i + 1, expected[i]))
            open_only_by_late_looks = False
            continue
        pitch_events = pitch_events[pitch_events.index(step) + 1:]
        last_step = step
        heard_at = heard(int(step[0]))
        seen = next((look for look in looks[look_index:] if near(look[1], slide["colour"])), None)
        if seen is None:
            failures.append("slide %d: its colour %s was never seen" % (i + 1, slide["colour"]))
            open_only_by_late_looks = False
            continue
        look_index = looks.index(seen)
        offset = (seen[0] - heard_at) * 1000
        late = (seen[0] - seen[2]) * 1000
        sound_late = came_late(int(step[0]))
        before = (seen[2] - heard_at) * 1000 if late > LATE_LOOK_MS else offset
        if sound_late:
            before = 0  # when it would have been heard is open
        offsets.append((i, offset))
        label = names.get(i, "")
        note = ", the look %.0f ms after the one before" % late if late > LATE_LOOK_MS else ""
        if sound_late:
            note += ", its sound written late"
        lines.append("slide %d %-24s picture %+7.1f ms from its sound%s" % (i + 1, label, offset, note))
        if abs(offset) > seen_bound:
            failures.append("slide %d (%s): %+.1f ms%s" % (i + 1, label or "change", offset, note))
            open_only_by_late_looks &= abs(before) <= seen_bound
    # The last slide stays until its end is heard: its pitch step's frame
    # and the slide's length on. The sound's time, not the wall clock's: the
    # disk driver sleeps whole milliseconds, 11 for a buffer of 11.6 ms, and
    # so plays a few hundredths fast.
    last_colour = slides[-1]["colour"]
    shown = [t for t, c, _ in looks if near(c, last_colour)]
    gone = next((t for t, c, _ in looks if shown and t > shown[0] and not near(c, last_colour)), None)
    if shown and gone is not None and last_step is not None:
        end_heard = heard(int(last_step[0] + slide_ms * rate / 1000))
        held = (gone - shown[0]) * 1000
        lines.append("last slide on the screen for %.0f ms, closed %+.0f ms from its end's sound"
                     % (held, (gone - end_heard) * 1000))
        if gone < end_heard - seen_bound / 1000:
            failures.append("the show closed %.0f ms before its last slide's end" % ((end_heard - gone) * 1000))
            open_only_by_late_looks = False
    print("sound file grown by %d frames every %.1f ms%s" % (buffer, interval * 1000,
          ", the player on cores %s beside %d spinning programs" % (cores, spinners) if cores else ""))
    for line in lines:
        print(line)
    if offsets:
        values = [o for _, o in offsets]
        median = statistics.median(values)
        print("picture behind sound seen from outside: median %+.1f ms, largest %+.1f ms (bound %.0f ms), %d changes"
              % (median, max(values, key=abs), seen_bound, len(values)))
    own = judge_own_count(log, bound, median_bound)
    if own:
        failures += own
        open_only_by_late_looks = False
    if "--report" in options:
        with open(options["--report"], "w") as f:
            json.dump({"offsets": offsets, "lines": lines, "failures": failures}, f)
    if code != 0:
        failures.append("the player exited with %d" % code)
        open_only_by_late_looks = False
    if failures and open_only_by_late_looks:
        return None
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
