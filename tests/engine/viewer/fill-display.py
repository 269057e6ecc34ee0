#!/usr/bin/env python3
"""Keeps an X server (DISPLAY) at its limit of clients for a while, as a
busy kiosk's server may be: a further client is refused.

    fill-display.py RELEASE_FILE

Opens connections until the server refuses one, prints "full N" (N held),
then holds them until RELEASE_FILE exists (or 60 s passed) and ends, which
frees them all.
"""
import ctypes
import os
import sys
import time


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    held = []
    while len(held) < 4096:
        display = x11.XOpenDisplay(None)
        if not display:
            break
        held.append(display)
    print("full %d" % len(held), flush=True)
    deadline = time.monotonic() + 60
    while not os.path.exists(argv[0]) and time.monotonic() < deadline:
        time.sleep(0.01)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
