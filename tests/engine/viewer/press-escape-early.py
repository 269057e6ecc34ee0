#!/usr/bin/env python3
"""Presses Escape at an X screen (DISPLAY) while the player starts, before
its window shows, as a person at a kiosk may.

Prints "ready" once it watches the screen, which must have no window;
then waits for the first window (the player's hidden OpenGL window comes
before its own), presses and releases Escape through the X test extension,
as a keyboard does, and prints "before" when no window larger than 1 x 1
was mapped then, "after" otherwise. Exits 1 when no window comes within
the time given (seconds, default 30).
"""
import ctypes
import sys
import time

XK_ESCAPE = 0xFF1B
IS_VIEWABLE = 2


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


def main():
    limit = float(sys.argv[1]) if len(sys.argv) > 1 else 30.0
    x11 = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                               ctypes.POINTER(ctypes.c_uint)]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    display = x11.XOpenDisplay(None)
    if not display:
        raise SystemExit("no X display")
    root = x11.XDefaultRootWindow(display)
    # A window may go between the list and the look at it: not a failure.
    error_handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda _display, _error: 0)
    x11.XSetErrorHandler(error_handler)

    def windows():
        """(viewable, width, height) of each top-level window."""
        parent, grand = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        x11.XQueryTree(display, root, ctypes.byref(grand), ctypes.byref(parent), ctypes.byref(children),
                       ctypes.byref(count))
        found = []
        for i in range(count.value):
            attributes = XWindowAttributes()
            if x11.XGetWindowAttributes(display, children[i], ctypes.byref(attributes)):
                found.append((attributes.map_state == IS_VIEWABLE, attributes.width, attributes.height))
        if count.value:
            x11.XFree(children)
        return found

    def shown():
        return any(viewable and (width > 1 or height > 1) for viewable, width, height in windows())

    if windows():
        raise SystemExit("the screen has windows already")
    print("ready", flush=True)
    deadline = time.monotonic() + limit
    while not windows():
        if time.monotonic() > deadline:
            raise SystemExit(1)
        time.sleep(0.001)
    before = not shown()
    code = x11.XKeysymToKeycode(display, XK_ESCAPE)
    xtst.XTestFakeKeyEvent(display, code, 1, 0)
    xtst.XTestFakeKeyEvent(display, code, 0, 0)
    x11.XSync(display, 0)
    print("before" if before and not shown() else "after")


if __name__ == "__main__":
    main()
