#!/usr/bin/env python3
"""Checks the direction of dependencies between the source folders.

Fails (exit 1, one line per fault) on
- an #include of a folder that the including folder may not use (LAYERS),
- a library linking a library of such a folder (the folders' CMakeLists.txt),
- a platform header (PLATFORM_HEADERS) outside platform/host/.

Tests follow the folder they test (tests/text as text) and may also use
tests/support, the tests of the folders below, platform/host and the host
folders serving a layer at or below the tested one (the units of the test
mains: tests/ui opens real windows through platform/host/video). Benchmarks, fuzz targets and folders missing from the
table (the program, tools) stand above every layer.

    python3 scripts/check-layers.py [--root DIR]
    python3 scripts/check-layers.py --self-test   # plants faults in a scratch tree
"""

import argparse
import os
import re
import sys
import tempfile

# The chain, lowest first: each layer may include itself and every layer
# before it.
CHAIN = [
    "core",
    "imaging",
    "text",
    "show/container",
    "platform/win",
    "render3d",
    "effects",
    "show/model",
    "media",
    "ui",
    "engine",
]

# The Linux implementations of the platform contracts stand beside the
# layer whose contracts they implement: they may include that layer and
# everything below it (and the base host folder); no layer includes them.
HOST = {
    "platform/host": "core",
    "platform/host/video": "render3d",
    "platform/host/audio": "media",
}


def build_layers():
    """folder -> folders it may include (itself included)."""
    layers = {}
    for i, folder in enumerate(CHAIN):
        layers[folder] = set(CHAIN[: i + 1])
    for folder, serves in HOST.items():
        allowed = set(CHAIN[: CHAIN.index(serves) + 1]) | {folder, "platform/host"}
        layers[folder] = allowed
    return layers


LAYERS = build_layers()

# Library of each folder, for the link check.
LIBRARIES = {
    "ostrel_core": "core",
    "ostrel_imaging": "imaging",
    "ostrel_text": "text",
    "ostrel_container": "show/container",
    "ostrel_win": "platform/win",
    "ostrel_render3d": "render3d",
    "ostrel_effects": "effects",
    "ostrel_model": "show/model",
    "ostrel_media": "media",
    "ostrel_ui": "ui",
    "ostrel_engine": "engine",
    "ostrel_host": "platform/host",
    "ostrel_host_video": "platform/host/video",
    "ostrel_host_audio": "platform/host/audio",
}

# Headers only platform/host/ may include: the desktop, graphics, font and
# sound libraries and the POSIX system interfaces.
PLATFORM_HEADERS = re.compile(
    r"^(SDL[^/]*\.h|SDL2/.*|GL/.*|GLES\d?/.*|EGL/.*|KHR/.*|epoxy/.*|glad/.*"
    r"|ft2build\.h|freetype/.*|hb\.h|hb-.*\.h|harfbuzz/.*|fontconfig/.*|fribidi.*"
    r"|X11/.*|wayland-.*|alsa/.*|pulse/.*"
    r"|unistd\.h|sys/.*|pthread\.h|dlfcn\.h|fcntl\.h|dirent\.h|spawn\.h|signal\.h"
    r"|langinfo\.h|poll\.h|sched\.h|semaphore\.h|termios\.h|pwd\.h|grp\.h|syslog\.h"
    r"|iconv\.h|netinet/.*|arpa/.*|netdb\.h|linux/.*)$"
)
# Of those, what tests outside the host folders may still use: POSIX, to
# start, signal and wait for child processes in process-level tests.
TEST_POSIX_HEADERS = re.compile(r"^(unistd\.h|sys/wait\.h|sys/types\.h|signal\.h|iconv\.h)$")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
SKIP_DIRS = {".git", "docs", "scripts", "cmake", ".ci"}
TOP = "(top)"

# Longest folder names first, so that platform/host/video wins over
# platform/host.
FOLDERS = sorted(LAYERS, key=len, reverse=True)


def folder_of(path):
    """The table folder a relative path (or include) lies in, else None."""
    for folder in FOLDERS:
        if path == folder or path.startswith(folder + "/"):
            return folder
    return None


def test_hosts(tested):
    """Host folders a test of the folder may use besides its layers."""
    hosts = {"platform/host"}
    hosts |= {h for h, serves in HOST.items() if serves in LAYERS[tested]}
    return hosts


def rule_of(path):
    """(folder the file counts as, folders it may include, is a test)."""
    if path.startswith("tests/"):
        inner = path[len("tests/"):]
        tested = folder_of(inner)
        if tested is None:
            return TOP, None, True
        allowed = set(LAYERS[tested])
        allowed |= {"tests/" + f for f in LAYERS[tested]}
        allowed |= {"tests/support"} | test_hosts(tested)
        return tested, allowed, True
    folder = folder_of(path)
    if folder is None:
        return TOP, None, False
    return folder, LAYERS[folder], False


def include_folder(target):
    """The folder an include names (tests/support, a table folder), or None
    for a system or library header."""
    if target.startswith("tests/"):
        inner = target[len("tests/"):]
        if inner.startswith("support/"):
            return "tests/support"
        f = folder_of(inner)
        return "tests/" + f if f else "tests/" + inner.split("/")[0]
    return folder_of(target)


def check_file(root, path, faults):
    folder, allowed, is_test = rule_of(path)
    in_host = folder.startswith("platform/host")
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(2)
            if PLATFORM_HEADERS.match(target) and not in_host:
                if not (is_test and TEST_POSIX_HEADERS.match(target)):
                    faults.append(f"{path}:{number}: platform header <{target}> outside platform/host/")
                continue
            used = include_folder(target)
            if used is None or allowed is None:
                continue
            if used not in allowed:
                faults.append(f"{path}:{number}: {folder} may not include {target} ({used} is not below it)")


LINK = re.compile(r"\b(ostrel_library|ostrel_tests|target_link_libraries)\s*\(([^)]*)\)", re.S)


def check_links(root, folder, faults):
    """Libraries a folder's CMakeLists.txt links must be of allowed folders;
    a test program may link the host folders of test_hosts (its units start there)."""
    for where, allowed in ((folder, LAYERS[folder]), ("tests/" + folder, LAYERS[folder] | test_hosts(folder))):
        path = os.path.join(root, where, "CMakeLists.txt")
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8") as f:
            text = re.sub(r"#.*", "", f.read())
        for m in LINK.finditer(text):
            for word in m.group(2).split():
                used = LIBRARIES.get(word)
                if used and used not in allowed:
                    faults.append(f"{where}/CMakeLists.txt: {folder} may not link {word} ({used} is not below it)")


def check_tree(root):
    faults = []
    for directory, subdirs, files in os.walk(root):
        rel_dir = os.path.relpath(directory, root)
        if rel_dir == ".":
            subdirs[:] = [d for d in subdirs if d not in SKIP_DIRS and not d.startswith("build")]
            continue
        subdirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                check_file(root, os.path.join(rel_dir, name).replace(os.sep, "/"), faults)
    for folder in LAYERS:
        check_links(root, folder, faults)
    return faults


# Scratch files: (path, line, the fault expected or None for a clean line).
SELF_TEST = [
    ("core/kvLow.cpp", '#include "imaging/kvBitmap.h"', "core may not include imaging/kvBitmap.h"),
    ("text/kvUp.h", '#include "show/container/kvQivUnpack.h"', "text may not include show/container/kvQivUnpack.h"),
    ("imaging/kvHost.cpp", '#include "platform/host/HostUnits.h"', "imaging may not include platform/host/HostUnits.h"),
    ("render3d/kvGl.cpp", "#include <GL/gl.h>", "platform header <GL/gl.h> outside platform/host/"),
    ("text/kvShape.cpp", "#include <hb.h>", "platform header <hb.h> outside platform/host/"),
    ("core/kvPosix.cpp", "#include <unistd.h>", "platform header <unistd.h> outside platform/host/"),
    ("tests/core/kvUpTest.cpp", '#include "text/kvTextKeys.h"', "core may not include text/kvTextKeys.h"),
    ("tests/core/kvSdlTest.cpp", "#include <SDL.h>", "platform header <SDL.h> outside platform/host/"),
    ("show/container/kvDown.cpp", '#include "text/kvTextKeys.h"', None),
    ("platform/host/video/HostGl.cpp", "#include <GL/gl.h>", None),
    ("platform/host/video/HostWin.cpp", '#include "platform/win/winForms.h"', None),
    ("platform/host/HostWin.cpp", '#include "platform/win/winForms.h"',
     "platform/host may not include platform/win/winForms.h"),
    ("tests/core/kvForkTest.cpp", "#include <sys/wait.h>", None),
    ("tests/text/kvDownTest.cpp", '#include "tests/imaging/ImagingTestUtils.h"', None),
    ("tests/bench/AnyBench.cpp", '#include "engine/kvEngine.h"', None),
    ("tests/ui/kvWindowTest.cpp", '#include "platform/host/video/HostVideoUnits.h"', None),
    ("tests/text/kvWindowTest.cpp", '#include "platform/host/video/HostVideoUnits.h"',
     "text may not include platform/host/video/HostVideoUnits.h"),
    ("text/CMakeLists.txt", "ostrel_library(ostrel_text DEPS ostrel_container ostrel_core)",
     "text may not link ostrel_container"),
    ("tests/imaging/CMakeLists.txt", "ostrel_tests(imaging_tests DEPS ostrel_text ostrel_host ostrel_core)",
     "imaging may not link ostrel_text"),
]


def self_test():
    with tempfile.TemporaryDirectory() as root:
        for path, line, _ in SELF_TEST:
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "a", encoding="utf-8") as f:
                f.write(line + "\n")
        faults = check_tree(root)
    expected = [fault for _, _, fault in SELF_TEST if fault]
    missed = [e for e in expected if not any(e in f for f in faults)]
    extra = [f for f in faults if not any(e in f for e in expected)]
    for e in missed:
        print(f"self-test: not caught: {e}", file=sys.stderr)
    for f in extra:
        print(f"self-test: wrongly reported: {f}", file=sys.stderr)
    if missed or extra:
        return 1
    print(f"self-test: {len(expected)} planted faults caught, {len(SELF_TEST) - len(expected)} clean lines passed")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--table", action="store_true", help="print the table of allowed includes")
    parser.add_argument("--self-test", action="store_true", help="check the checker on planted faults")
    args = parser.parse_args()
    if args.table:
        for folder in CHAIN + list(HOST):
            print(f"{folder:22} -> {' '.join(sorted(LAYERS[folder]))}")
        return 0
    if args.self_test:
        return self_test()
    faults = check_tree(os.path.abspath(args.root))
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"check-layers: {len(faults)} include(s) against the layers (docs/design.md, Layers)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
