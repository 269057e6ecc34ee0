#!/usr/bin/env python3
"""Plays a clip that dissolves in after a photo and judges its cadence by the
player's own counters.

    video-cadence.py PLAYER SHOWDIR [--late-share F] [--step-frames N]

SHOWDIR holds video.qivshow (tests/fixtures/make-video-show.py with --frames
and --lead-in): a grey photo, then the clip's slide dissolving in over it.
Run it on an X server (xvfb-run); the sound goes to SDL's dummy driver.

The player logs two lines for the clip when its last frame comes due:

  Video clip.mp4: D frames due, S shown, O draws of another frame,
  L shown late, at most G ms of the clip between new frames (a frame lasts F ms)
  Video clip.mp4: HD frames due and HS shown by draws held up past two
  frames; of the rest, PL shown late, at most PG ms between new frames

A clip whose first frames are not ready when its slide starts shows them
late and then rushes through the ones it owes (many late, a long step); a
steady one shows each frame in its time, new frames one or two display
steps apart. A draw held up past two frames (the drawing thread kept off
the processor by a busy machine) misses frames whatever the player does:
the frames due by such draws are left out, and the rest judged:
- at least 90 % of the other frames due are shown;
- at most --late-share of them (10 % by default) are shown late;
- no step between new frames, held-up draws aside, is longer than
  --step-frames frame intervals (5 by default: 200 ms at 25 per second;
  frames that lag 80 to 200 ms behind their time make steps of 250 ms and
  more);
- the held-up draws leave at least half of the frames due to judge.
Prints the line and the judgement; exits 1 when a bound is broken.
"""
import os
import re
import subprocess
import sys

LINE = re.compile(r"Video clip\.mp4: (\d+) frames due, (\d+) shown, (\d+) draws of another frame, (\d+) shown late, "
                  r"at most (\d+) ms of the clip between new frames \(a frame lasts (\d+) ms\)")
PACED = re.compile(r"Video clip\.mp4: (\d+) frames due and (\d+) shown by draws held up past two frames; "
                   r"of the rest, (\d+) shown late, at most (\d+) ms between new frames")


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    player, show_dir = argv[0], argv[1]
    options = dict(zip(argv[2::2], argv[3::2]))
    late_share = float(options.get("--late-share", 0.1))
    step_frames = float(options.get("--step-frames", 5))
    env = dict(os.environ, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy")
    run = subprocess.run([player, "-log", "-exename", os.path.join(show_dir, "video.qivshow")], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=120)
    log = run.stdout.decode("utf-8", "replace")
    found, paced = LINE.findall(log), PACED.findall(log)
    if run.returncode != 0 or not found or not paced:
        print(log[-4000:])
        print("FAILED: the player ended with %d and logged %d lines for the clip" % (run.returncode, len(found)))
        return 1
    due, shown, off, late, step, interval = (int(x) for x in found[-1])
    held_due, held_shown, paced_late, paced_step = (int(x) for x in paced[-1])
    print(LINE.search(log).group(0))
    print(PACED.search(log).group(0))
    judged_due, judged_shown = due - held_due, shown - held_shown
    failures = []
    if judged_due < 0.5 * due:
        failures.append("draws held up over %d of %d frames due: too few left to judge" % (held_due, due))
    if judged_shown < 0.9 * judged_due:
        failures.append("%d of %d frames shown (held-up draws aside)" % (judged_shown, judged_due))
    if paced_late > late_share * judged_due:
        failures.append("%d frames shown late (at most %d)" % (paced_late, int(late_share * judged_due)))
    if paced_step > step_frames * interval:
        failures.append("a step of %d ms between new frames (at most %g)" % (paced_step, step_frames * interval))
    for failure in failures:
        print("FAILED: " + failure)
    if not failures:
        print("the clip kept its cadence: %d of %d shown, %d late, steps of at most %d ms of %d "
              "(%d frames due by held-up draws left aside)" %
              (judged_shown, judged_due, paced_late, paced_step, interval, held_due))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
