#!/usr/bin/env python3
"""Plays one full-HD clip in this player, in mpv and in ffplay, side by side
in one run, and prints the cores each used and the frames each showed.

    scripts/compare-video-players.py [--rounds N] [--cores A,B] [--seconds S]
                                     [--players ostrel,mpv,mpv-egl,ffplay]

A player NAME=PATH is another build of this player (say, before a change)
run beside the others: --players ostrel,before=/tmp/ostrel,mpv.

Every player and the X server run pinned to the same two cores (taskset),
in one Xvfb screen of 1920 x 1080, each in a window of 1920 x 1080 drawing
with OpenGL on Mesa's llvmpipe (LP_NUM_THREADS=2 for all), without sound.
The rounds interleave the players (each round in another order); the table
gives each player's median and range.

The same conditions for all: this player, ffplay and mpv ("mpv") draw
through SDL's OpenGL (GLX), whose software presents reach the X server in
shared memory; mpv gets --vo=sdl with SDL's OpenGL renderer for that. mpv's
own GPU output ("mpv-egl", --vo=gpu --gpu-sw, as first measured) can only
use EGL here (Debian's mpv has no GLX context), and Mesa's EGL on X11 sends
each software frame through the X socket: the X server then spends about
0.1 s of CPU per frame and mpv drops most frames while using under a core.
Its figures are kept for reference.

The clip: Debian's ffmpeg makes a 1920 x 1080, 30 fps H.264 clip of the
testsrc2 pattern (made once into build/video-players/), shown whole by
each player in a window of its size.

  cores    the process's user and system CPU time over its wall time, start
           to exit (rusage of the process, all its threads)
  X        the X server's CPU time over the same wall time: its work on the
           player's frames (it runs on the same two cores)
  shown    frames shown of the clip's frames:
           this player  its log line "Video clip.mp4: D frames due, S shown"
           mpv          the clip's frames less the frames mpv's decoder and
                        its output dropped (read by a script at the end)
           ffplay       the clip's frames less its "fd" count (frames dropped
                        late), the last of its status lines
Needs the player built (scripts/build.sh release ostrel); installs mpv,
ffmpeg (with ffplay) and Xvfb from Debian when missing.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "build", "video-players")
PLAYER = os.path.join(ROOT, "build", "engine", "ostrel")
WIDTH, HEIGHT, RATE = 1920, 1080, 30

# mpv prints its drop counters when it ends.
MPV_SCRIPT = """
local decoder, output = 0, 0
mp.observe_property("decoder-frame-drop-count", "number", function(_, v) if v then decoder = v end end)
mp.observe_property("frame-drop-count", "number", function(_, v) if v then output = v end end)
mp.register_event("shutdown", function()
  io.stderr:write(string.format("mpv-drops decoder=%d output=%d\\n", decoder, output))
end)
"""


def install_missing():
    wanted = {"mpv": "mpv", "ffplay": "ffmpeg", "ffmpeg": "ffmpeg", "Xvfb": "xvfb", "taskset": "util-linux"}
    missing = sorted({package for program, package in wanted.items() if not shutil.which(program)})
    if not missing:
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    subprocess.run(sudo + ["apt-get", "install", "-y", "--no-install-recommends"] + missing, check=True)


def make_clip(seconds):
    os.makedirs(OUT, exist_ok=True)
    clip = os.path.join(OUT, "clip-%ds.mp4" % seconds)
    if not os.path.exists(clip):
        pattern = "testsrc2=size=%dx%d:rate=%d:duration=%d" % (WIDTH, HEIGHT, RATE, seconds)
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                        pattern, "-c:v", "libx264", "-pix_fmt", "yuv420p", clip + ".part.mp4"], check=True)
        os.rename(clip + ".part.mp4", clip)
    show = os.path.join(OUT, "show-%ds" % seconds)
    if not os.path.exists(os.path.join(show, "video.qivshow")):
        subprocess.run([sys.executable, os.path.join(ROOT, "tests", "fixtures", "make-video-show.py"), show,
                        "--clip", clip, "--frames", str(seconds * RATE), "--rate", str(RATE),
                        "--size", "%dx%d" % (WIDTH, HEIGHT)], check=True)
    return clip, os.path.join(show, "video.qivshow")


def start_xvfb(niceness, cores):
    for n in range(90, 190):
        if os.path.exists("/tmp/.X%d-lock" % n) or os.path.exists("/tmp/.X11-unix/X%d" % n):
            continue
        prefix = ["nice", "-n", str(niceness)] if niceness else []
        server = subprocess.Popen(prefix + ["taskset", "-c", cores, "Xvfb", ":%d" % n, "-screen", "0",
                                            "%dx%dx24" % (WIDTH, HEIGHT), "-nolisten", "tcp"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists("/tmp/.X11-unix/X%d" % n):
                return server, ":%d" % n
            if server.poll() is not None:
                break
            time.sleep(0.05)
        server.kill()
        server.wait()
    sys.exit("no free X display for Xvfb")


SERVER_PID = None


def server_cpu_seconds():
    """The X server's user and system CPU seconds so far."""
    with open("/proc/%d/stat" % SERVER_PID) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run(command, env, cores, niceness=0):
    """(cores used, X server cores, wall seconds, the output) of a run pinned to the cores."""
    begin = time.monotonic()
    server_begin = server_cpu_seconds()
    prefix = ["nice", "-n", str(niceness)] if niceness else []
    process = subprocess.Popen(prefix + ["taskset", "-c", cores] + command, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    output = process.stdout.read().decode("utf-8", "replace")
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    wall = time.monotonic() - begin
    server = (server_cpu_seconds() - server_begin) / wall
    return (usage.ru_utime + usage.ru_stime) / wall, server, wall, output


def play_ostrel(program, show, frames, env, cores, niceness):
    used, server, wall, log = run([program, "-log", "-exename", show], env, cores, niceness)
    found = re.findall(r"Video clip\.mp4: (\d+) frames due, (\d+) shown", log)
    shown = sum(int(s) for _, s in found) if found else None
    return used, server, wall, shown, log


def play_mpv(clip, frames, env, cores, niceness, script, output):
    used, server, wall, log = run(["mpv", "--no-config"] + output + [
        "--ao=null", "--no-audio", "--no-osc", "--really-quiet", "--script=" + script, clip], env, cores, niceness)
    found = re.search(r"mpv-drops decoder=(\d+) output=(\d+)", log)
    shown = frames - int(found.group(1)) - int(found.group(2)) if found else None
    return used, server, wall, shown, log


def play_ffplay(clip, frames, env, cores, niceness):
    used, server, wall, log = run(["ffplay", "-hide_banner", "-autoexit", "-an", "-stats", clip], env, cores,
                                  niceness)
    drops = re.findall(r"fd=\s*(\d+)", log)
    shown = frames - int(drops[-1]) if drops else None
    return used, server, wall, shown, log


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cores", default="2,3")
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--players", default="ostrel,mpv,mpv-egl,ffplay")
    parser.add_argument("--keep-logs", action="store_true", help="print each run's output")
    parser.add_argument("--nice", type=int, default=0,
                        help="run the players and the X server at this niceness (negative values need "
                             "root): on a machine busy with other work the pinned cores are then theirs")
    args = parser.parse_args()
    builds = {"ostrel": PLAYER}
    players = []
    for entry in args.players.split(","):
        name, _, path = entry.partition("=")
        if path:
            builds[name] = os.path.abspath(path)
        players.append(name)
    for name, program in builds.items():
        if name in players and not os.access(program, os.X_OK):
            sys.exit("no player at %s (build it: scripts/build.sh release ostrel)" % program)
    install_missing()
    clip, show = make_clip(args.seconds)
    frames = args.seconds * RATE
    global SERVER_PID
    server, display = start_xvfb(args.nice, args.cores)
    SERVER_PID = server.pid
    script = tempfile.NamedTemporaryFile("w", suffix=".lua", delete=False)
    script.write(MPV_SCRIPT)
    script.close()
    # SDL's renderer (ffplay, mpv's --vo=sdl) on OpenGL, as this player draws.
    runtime = tempfile.mkdtemp(prefix="video-players-")
    env = dict(os.environ, DISPLAY=display, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy", LP_NUM_THREADS="2",
               LIBGL_ALWAYS_SOFTWARE="1", GALLIUM_DRIVER="llvmpipe", SDL_RENDER_DRIVER="opengl",
               XDG_RUNTIME_DIR=runtime)
    env.pop("WAYLAND_DISPLAY", None)
    plays = {
        name: (lambda program=program: play_ostrel(program, show, frames, env, args.cores, args.nice))
        for name, program in builds.items()
    }
    plays.update({
        "mpv": lambda: play_mpv(clip, frames, env, args.cores, args.nice, script.name, ["--vo=sdl"]),
        "mpv-egl": lambda: play_mpv(clip, frames, env, args.cores, args.nice, script.name, ["--vo=gpu", "--gpu-sw"]),
        "ffplay": lambda: play_ffplay(clip, frames, env, args.cores, args.nice),
    })
    results = {name: [] for name in players}
    try:
        for round_index in range(args.rounds):
            order = players[round_index % len(players):] + players[:round_index % len(players)]
            for name in order:
                used, xcores, wall, shown, log = plays[name]()
                results[name].append((used, xcores, shown))
                print("round %d %-7s cores %.2f  X %.2f  shown %s of %d  (%.1f s)" %
                      (round_index + 1, name, used, xcores, "?" if shown is None else shown, frames, wall),
                      flush=True)
                if args.keep_logs or shown is None:
                    print(log[-3000:])
    finally:
        server.terminate()
        server.wait()
        os.unlink(script.name)
        shutil.rmtree(runtime, ignore_errors=True)

    print("\n%d x %d, %d fps H.264, %d frames; cores %s%s, llvmpipe 2 threads; medians of %d rounds (range)" %
          (WIDTH, HEIGHT, RATE, frames, args.cores, ", niceness %d" % args.nice if args.nice else "", args.rounds))
    print("%-8s %-20s %-20s %s" % ("player", "cores used", "X server cores", "frames shown"))
    for name in players:
        used = [u for u, _, _ in results[name]]
        xcores = [x for _, x, _ in results[name]]
        shown = [s for _, _, s in results[name] if s is not None]
        shown_text = "%d (%d-%d)" % (statistics.median(shown), min(shown), max(shown)) if shown else "?"
        print("%-8s %.2f (%.2f-%.2f)     %.2f (%.2f-%.2f)     %s" %
              (name, statistics.median(used), min(used), max(used), statistics.median(xcores), min(xcores),
               max(xcores), shown_text))


if __name__ == "__main__":
    main()
