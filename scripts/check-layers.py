#!/usr/bin/env python3
"""Checks the direction of dependencies between the source folders.

Fails (exit 1, one line per fault) on
- an #include of a folder that the including folder may not use (LAYERS),
- a library linking a library of such a folder (the folders' CMakeLists.txt),
- a platform header (PLATFORM_HEADERS) outside platform/host/,
- units that include each other, directly or through others (a unit is a
  .h/.cpp pair outside tests/), unless docs/design.md lists the loop under
  "Include loops kept on purpose" (none may be in engine/); a listed loop
  that is gone is a fault too, so the list stays true,
- an upward hook (a function pointer declared in a folder's header and set
  by a unit of a higher folder, to be called from below) missing from the
  "Upward hooks" table of docs/design.md, or listed with other setters than
  the code's; a listed hook the code no longer has is a fault too,
- the composer's former per-frame mode fields (CaptureMode, BuildCodeOnly,
  SyncRender, SlideEffectActive, a LayerAlpha field) outside render3d/: a
  frame's purpose and a layer's alpha go down with the draw
  (T3DDrawer::DrawFrame, DrawLayerAt) and are asked of the drawer,
- a dynamic_cast to a transition filter's class (any class deriving
  TDrawFilter) in engine/ or effects/: the transition drawer asks the
  filter (TDrawFilter's virtual answers) instead of testing its type; the
  cast of the untyped slot to TDrawFilter itself stays allowed.
- a file-local name (in an anonymous namespace, static, a constant at
  namespace scope, a macro left defined) of two .cpp files of a library's
  or a test program's folder that its batches may compile together (OSTREL_UNITY), that is of
  which more than one is missing from the folder's list of units compiled
  alone (SKIP_UNITY_BUILD_INCLUSION); a listed unit that no batched
  neighbour shares a name with is a fault too, so the list stays true.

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


def unit_includes(text, path, graph):
    """Adds the units the file's quoted includes name to its unit's edges."""
    unit = os.path.splitext(path)[0]
    edges = graph.setdefault(unit, set())
    for line in text.splitlines():
        m = INCLUDE.match(line)
        if m and m.group(1) == '"':
            target = os.path.splitext(m.group(2))[0]
            if target != unit:
                edges.add(target)


def include_loops(graph):
    """The sets of two or more units that reach each other (strongly
    connected parts of the include graph), each sorted."""
    index, low, stack, on_stack, loops = {}, {}, [], set(), []
    for start in sorted(graph):
        if start in index:
            continue
        # Tarjan's walk without recursion: (unit, its edges left).
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            unit, edges = work[-1]
            for target in edges:
                if target not in graph:
                    continue
                if target not in index:
                    index[target] = low[target] = len(index)
                    stack.append(target)
                    on_stack.add(target)
                    work.append((target, iter(sorted(graph[target]))))
                    break
                if target in on_stack:
                    low[unit] = min(low[unit], index[target])
            else:
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[unit])
                if low[unit] == index[unit]:
                    part = []
                    while True:
                        member = stack.pop()
                        on_stack.discard(member)
                        part.append(member)
                        if member == unit:
                            break
                    if len(part) > 1:
                        loops.append(sorted(part))
    return loops


LOOPS_HEADING = re.compile(r"^#+\s+Include loops kept on purpose")


def listed_loops(root):
    """Loops docs/design.md keeps on purpose: the first cell of each table
    row under its heading names the units in backquotes."""
    path = os.path.join(root, "docs", "design.md")
    if not os.path.exists(path):
        return []
    listed, inside = [], False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#"):
                inside = bool(LOOPS_HEADING.match(line))
                continue
            if inside and line.startswith("|") and not line.startswith("|---"):
                units = re.findall(r"`([^`]+)`", line.split("|")[1])
                if len(units) > 1:
                    listed.append(sorted(units))
    return listed


def check_loops(root, graph, faults):
    listed = listed_loops(root)
    for loop in include_loops(graph):
        names = " <-> ".join(loop)
        if any(unit.startswith("engine/") for unit in loop):
            faults.append(f"include loop in engine/: {names}")
        elif loop not in listed:
            faults.append(f"include loop not listed in docs/design.md: {names}")
    found = include_loops(graph)
    for loop in listed:
        if loop not in found:
            faults.append(f"docs/design.md lists an include loop that is gone: {' <-> '.join(loop)}")


POINTER_TYPE = re.compile(r"\busing\s+(\w+)\s*=[^;=]*\(\s*\*\s*\)\s*\(|\btypedef\s[^;]*\(\s*\*\s*(\w+)\s*\)\s*\(")
POINTER_DECL = re.compile(r"^extern\s[^;]*?\(\s*\*\s*(\w+)\s*\)\s*\(", re.M)
TYPED_DECL = re.compile(r"^extern\s+(?:std::atomic<\s*)?(\w+)\s*>?\s+(\w+)\s*;", re.M)


def rank(folder):
    """Height of a folder in the chain; host folders stand just above the
    layer they serve, folders outside the table (the program) above all."""
    if folder in CHAIN:
        return CHAIN.index(folder)
    if folder in HOST:
        return CHAIN.index(HOST[folder]) + 0.5
    return len(CHAIN)


def upward_hooks(texts):
    """hook name -> (declaring unit, set of setting units above it), for
    function pointers declared extern in a header outside tests/ and given
    a value (not null) by a .cpp of a higher folder."""
    types = set()
    for text in texts.values():
        for m in POINTER_TYPE.finditer(text):
            types.add(m.group(1) or m.group(2))
    declared = {}
    for path, text in texts.items():
        if not path.endswith(".h") or path.startswith("tests/"):
            continue
        for m in POINTER_DECL.finditer(text):
            declared[m.group(1)] = path
        for m in TYPED_DECL.finditer(text):
            if m.group(1) in types:
                declared[m.group(2)] = path
    hooks = {}
    for name, header in declared.items():
        low = folder_of(header) or TOP
        setting = re.compile(r"(?<![\w.>:])" + name + r"\s*(?:=(?!=)|\.store\()\s*(?!nullptr)\S"
                             r"|std::exchange\(\s*" + name + r"\s*,\s*(?!nullptr)\S")
        setters = set()
        for path, text in texts.items():
            if not path.endswith(".cpp") or path.startswith("tests/"):
                continue
            high = folder_of(path) or TOP
            if high != low and rank(high) > rank(low) and setting.search(text):
                setters.add(os.path.splitext(path)[0])
        if setters:
            hooks[name] = (os.path.splitext(header)[0], setters)
    return hooks


HOOKS_HEADING = re.compile(r"^#+\s+Upward hooks")


def listed_hooks(root):
    """Hooks docs/design.md lists: name -> the units of its "set by" cell
    (first cell: the hook in backquotes, third: its setters, then a note in
    brackets)."""
    path = os.path.join(root, "docs", "design.md")
    if not os.path.exists(path):
        return {}
    listed, inside = {}, False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#"):
                inside = bool(HOOKS_HEADING.match(line))
                continue
            if inside and line.startswith("|") and not line.startswith("|---"):
                cells = line.split("|")
                names = re.findall(r"`([^`]+)`", cells[1])
                if len(names) == 1 and len(cells) > 3:
                    # A note in brackets (what the setter chains) is no setter.
                    listed[names[0]] = set(re.findall(r"`([^`]+)`", cells[3].split("(")[0]))
    return listed


def check_hooks(root, texts, faults):
    listed = listed_hooks(root)
    found = upward_hooks(texts)
    for name, (header, setters) in sorted(found.items()):
        where = f"{name} ({header}, set in {', '.join(sorted(setters))})"
        if name not in listed:
            faults.append(f"upward hook not listed in docs/design.md: {where}")
        elif listed[name] != setters:
            faults.append(f"docs/design.md lists other setters of an upward hook: {where}, "
                          f"listed {', '.join(sorted(listed[name])) or 'none'}")
    for name in sorted(set(listed) - set(found)):
        faults.append(f"docs/design.md lists an upward hook the code does not have: {name}")


# The mode bytes the composer no longer has: nothing outside render3d/
# brings them back as fields of its own to set around a draw.
FRAME_MODE_FIELDS = re.compile(r"\b(CaptureMode|BuildCodeOnly|SyncRender|SlideEffectActive)\b"
                               r"|[Dd]rawer\s*->\s*(LayerAlpha)\b(?!\s*\()")
SUBCLASS = re.compile(r"\bclass\s+(T\w+)\s*(?:final\s*)?:\s*(?:public|protected|private)?\s*(T\w+)")
DYNAMIC_CAST = re.compile(r"\bdynamic_cast\s*<\s*(?:const\s+)?(T\w+)\s*\*\s*>")


def code_only(text):
    """The text without its // comments, which may name what the code may not use."""
    return re.sub(r"//[^\n]*", "", text)


def filter_classes(texts):
    """Every class deriving TDrawFilter, directly or not."""
    bases = {}
    for text in texts.values():
        for name, base in SUBCLASS.findall(text):
            bases[name] = base
    found = set()
    changed = True
    while changed:
        changed = False
        for name, base in bases.items():
            if name not in found and (base == "TDrawFilter" or base in found):
                found.add(name)
                changed = True
    return found


def check_frame_values(texts, faults):
    filters = filter_classes(texts)
    for path, text in sorted(texts.items()):
        if path.startswith("tests/") or not path.endswith(SOURCE_SUFFIXES):
            continue
        folder = folder_of(path)
        code = code_only(text)
        if folder != "render3d":
            for match in FRAME_MODE_FIELDS.finditer(code):
                name = match.group(1) or match.group(2)
                faults.append(f"{path}: the composer's per-frame mode {name} outside render3d/ "
                              f"(pass the frame's purpose or the layer's alpha with the draw)")
        if folder in ("engine", "effects"):
            for name in DYNAMIC_CAST.findall(code):
                if name in filters:
                    faults.append(f"{path}: dynamic_cast of a filter to {name} in {folder}/ "
                                  f"(ask the filter: TDrawFilter's virtual answers)")


# ---- Namesakes in a batch
#
# A library compiles its units in batches, one compile for several .cpp
# files: names that each file keeps to itself (an anonymous namespace,
# static, a constant at namespace scope, a macro left defined) then meet.
# Two definitions of one signature fail to compile, two of different
# signatures silently become one overload set and a call may reach the
# neighbour's helper. A helper two units need is shared in a header; a true
# namesake (the same spelling for another thing) keeps every unit of it but
# one out of the batches (SKIP_UNITY_BUILD_INCLUSION in the folder's
# CMakeLists.txt).

CPP_TOKEN = re.compile(
    r"\.?\d(?:[eEpP][+-]|[\w.']|)*"  # numbers, with digit separators
    r'|R"([^(\s]*)\((?:.|\n)*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\''
    r"|//[^\n]*|/\*(?:.|\n)*?\*/"
    r"|^[ \t]*#(?:\\\n|[^\n])*"  # a preprocessor line
    r"|[A-Za-z_]\w*|::|\S", re.M)
DEFINE = re.compile(r"^[ \t]*#\s*define\s+(\w+)")
UNDEF = re.compile(r"^[ \t]*#\s*undef\s+(\w+)")
CLASS_KEYS = {"class", "struct", "union", "enum"}
IDENTIFIER = re.compile(r"[A-Za-z_]\w*$")


def cpp_tokens(text):
    """The code's tokens (literals as one placeholder, no comments, no
    preprocessor lines) and the macros the text leaves defined."""
    tokens, macros = [], set()
    for m in CPP_TOKEN.finditer(text):
        t = m.group(0)
        if t.startswith("#"):
            if DEFINE.match(t):
                macros.add(DEFINE.match(t).group(1))
            elif UNDEF.match(t):
                macros.discard(UNDEF.match(t).group(1))
        elif not t.startswith(("//", "/*")):
            tokens.append('""' if t[0] in "\"'" or t.startswith('R"') else t)
    return tokens, macros


def without_template(head):
    """The declaration without its template<...> heads and [[attributes]]."""
    while head and head[0] == "template":
        depth = 0
        for i, t in enumerate(head[1:], 1):
            depth += (t == "<") - (t == ">")
            if depth == 0:
                break
        head = head[i + 1:]
    while head[:2] == ["[", "["]:
        head = head[head.index("]", 2) + 2:] if "]" in head[2:] else []
    return head


def declared_names(head, in_anonymous):
    """[(name, file-local)] of a declaration at namespace scope, empty for
    one that declares no name of its own here (a member defined outside its
    class, a forward declaration, a using-directive)."""
    head = without_template(head)
    if not head or head[0] in ("namespace", "friend", "static_assert", "extern"):
        return []
    if head[0] == "using":
        return [(head[1], in_anonymous)] if len(head) > 2 and head[2] == "=" else []
    if head[0] == "typedef":
        names = [t for t in head if IDENTIFIER.match(t)]
        return [(names[-1], in_anonymous)]
    if head[0] in CLASS_KEYS:
        rest = head[1:]
        if rest[:1] in (["class"], ["struct"]):
            rest = rest[1:]
        if len(rest) > 1 and IDENTIFIER.match(rest[0]) and rest[1] in ("{", ":", "final"):
            return [(rest[0], in_anonymous)]
        return []
    # A function or a variable: the name before the first "(", "=", "[",
    # "{" or "," outside angle brackets.
    depth, at = 0, None
    for i, t in enumerate(head):
        if t == "<":
            depth += 1
        elif t == ">" and depth:
            depth -= 1
        elif depth == 0 and (t in ("(", "=", "[", "{", ",", ";") or t == "{}" and IDENTIFIER.match(head[i - 1])):
            # (A braced value after a name; other braces before a name are
            # what an earlier declaration left.)
            at = i - 1
            break
    if at is None or at < 1 or not IDENTIFIER.match(head[at]) or head[at - 1] in ("::", "operator"):
        return []
    before = head[:at]
    local = in_anonymous or "static" in before
    constant = "const" in before or "constexpr" in before
    # The specifiers before the first name hold for the later declarators too.
    return [(name, local or (constant and head[after] != "(")) for name, after in declarators(head, at)]


# What may follow a later declarator's name: its parameters, value, bounds
# or the next declarator.
DECLARATOR_END = ("(", "=", "[", "{", "{}", ",", ";")


def declarators(head, at):
    """(name, index of the token after it) of each declarator of a simple
    declaration whose first name stands at head[at]: the later ones follow
    commas outside parentheses, brackets and template arguments (a braced
    value is one token by now)."""
    found = [(head[at], at + 1)]
    nested = []  # the open "(", "[" and template "<"
    for i in range(at + 1, len(head)):
        t = head[i]
        if t in ("(", "["):
            nested.append(t)
        elif t in (")", "]"):
            # A "<" left open inside was a comparison.
            opening = "(" if t == ")" else "["
            while nested and nested.pop() != opening:
                pass
        elif t == "<" and IDENTIFIER.match(head[i - 1]) and head[i + 1:i + 2] != ["<"]:
            nested.append(t)
        elif t == ">" and nested and nested[-1] == "<":
            nested.pop()
        elif t == "," and not nested:
            j = i + 1
            while j < len(head) and head[j] in ("*", "&", "const", "volatile"):
                j += 1
            if j + 1 < len(head) and IDENTIFIER.match(head[j]) and head[j + 1] in DECLARATOR_END:
                found.append((head[j], j + 1))
    return found


def ends_with_body(head):
    """Whether a declaration whose braces just closed ends there (a
    function's definition) or goes on to its semicolon (a class, a variable
    given a braced value)."""
    head = without_template(head)
    if not head or head[0] in CLASS_KEYS:
        return False
    for t in head:
        if t in ("(", "="):
            return t == "("
    return False


def file_local_names(text):
    """The names a .cpp keeps to itself: those declared in an anonymous
    namespace, static ones, constants at namespace scope and the macros it
    leaves defined."""
    tokens, names = cpp_tokens(text)
    scopes = []  # one per open namespace: True for an anonymous one
    head = []
    i = 0
    while i < len(tokens):
        t = tokens[i]
        i += 1
        if t == "{" and (head[:1] == ["namespace"] or head[:2] == ["inline", "namespace"] or head == ["extern", '""']):
            scopes.append(head[-1] in ("namespace", '""') and head[0] != "extern")
            head = []
        elif t == "{":
            names |= {name for name, local in declared_names(head + ["{"], any(scopes)) if local}
            depth = 1
            while i < len(tokens) and depth:
                depth += (tokens[i] == "{") - (tokens[i] == "}")
                i += 1
            head = [] if ends_with_body(head) else head + ["{}"]
        elif t == "}":
            if scopes:
                scopes.pop()
            head = []
        elif t == ";":
            if head:
                names |= {name for name, local in declared_names(head + [";"], any(scopes)) if local}
            head = []
        else:
            head.append(t)
    return names


ALONE = re.compile(r"set_source_files_properties\(([^)]*?)\bPROPERTIES\s+SKIP_UNITY_BUILD_INCLUSION\s+ON", re.S)


def units_alone(root, folder):
    """The units the folder's CMakeLists.txt keeps out of its batches."""
    path = os.path.join(root, folder, "CMakeLists.txt")
    if not os.path.exists(path):
        return set()
    with open(path, encoding="utf-8") as f:
        return {name for m in ALONE.finditer(f.read()) for name in m.group(1).split()}


TEST_PROGRAM = re.compile(r"^\s*ostrel_tests\(", re.M)


def batched_folders(root):
    """The folders whose .cpp files batches compile together: each
    library's, each test program's (a folder under tests/ whose
    CMakeLists.txt makes one with ostrel_tests) and the benchmarks'."""
    folders = set(LIBRARIES.values()) | {"tests/bench"}  # the benchmarks' one program (tests/CMakeLists.txt)
    for directory, _, files in os.walk(os.path.join(root, "tests")):
        if "CMakeLists.txt" in files:
            with open(os.path.join(directory, "CMakeLists.txt"), encoding="utf-8") as f:
                if TEST_PROGRAM.search(f.read()):
                    folders.add(os.path.relpath(directory, root).replace(os.sep, "/"))
    return folders


def check_namesakes(root, texts, faults):
    for folder in sorted(batched_folders(root)):
        units = {}
        for path, text in texts.items():
            if path.endswith(".cpp") and os.path.dirname(path) == folder:
                units[os.path.basename(path)] = file_local_names(text)
        alone = units_alone(root, folder)
        owners = {}
        for unit, names in units.items():
            for name in names:
                owners.setdefault(name, []).append(unit)
        needed = set()
        for name, owning in sorted(owners.items()):
            batched = sorted(u for u in owning if u not in alone)
            if len(batched) > 1:
                faults.append(f"file-local {name} in {', '.join(f'{folder}/{u}' for u in batched)}, which batches "
                              f"may compile together: share it in a header, give one its own name, or compile "
                              f"all but one alone (SKIP_UNITY_BUILD_INCLUSION in {folder}/CMakeLists.txt)")
            if batched:
                needed |= {u for u in owning if u in alone}
        for unit in sorted(alone - needed):
            faults.append(f"{folder}/CMakeLists.txt compiles {unit} alone, but no batched neighbour has a "
                          f"file-local name of it")


def check_tree(root):
    faults = []
    graph = {}
    texts = {}
    for directory, subdirs, files in os.walk(root):
        rel_dir = os.path.relpath(directory, root)
        if rel_dir == ".":
            subdirs[:] = [d for d in subdirs if d not in SKIP_DIRS and not d.startswith("build")]
            continue
        subdirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.join(rel_dir, name).replace(os.sep, "/")
                check_file(root, path, faults)
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    texts[path] = f.read()
                if not path.startswith("tests/"):
                    unit_includes(texts[path], path, graph)
    for folder in LAYERS:
        check_links(root, folder, faults)
    check_loops(root, graph, faults)
    check_hooks(root, texts, faults)
    check_frame_values(texts, faults)
    check_namesakes(root, texts, faults)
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
    # Include loops: one through three units, unlisted; one listed on purpose;
    # one in engine/ (never allowed, listed or not); a listed loop that is gone.
    ("media/kvLoopA.h", '#include "media/kvLoopB.h"', None),
    ("media/kvLoopB.h", '#include "media/kvLoopC.h"', None),
    ("media/kvLoopC.cpp", '#include "media/kvLoopA.h"',
     "include loop not listed in docs/design.md: media/kvLoopA <-> media/kvLoopB <-> media/kvLoopC"),
    ("core/kvKeptA.h", '#include "core/kvKeptB.h"', None),
    ("core/kvKeptB.cpp", '#include "core/kvKeptA.h"', None),
    ("engine/kvRingA.h", '#include "engine/kvRingB.h"', None),
    ("engine/kvRingB.cpp", '#include "engine/kvRingA.h"', "include loop in engine/: engine/kvRingA <-> engine/kvRingB"),
    # Upward hooks: one set from above and not listed; one listed with its
    # setter; one listed with another setter than the code's; one listed
    # that the code no longer has. A hook set in its own folder is no
    # upward hook.
    ("core/kvPlantedHook.h", "using TPlantedHook = void (*)();\nextern TPlantedHook PlantedHook;", None),
    ("text/kvPlanter.cpp", "void Plant() {}\nvoid InitKvPlanter() { PlantedHook = &Plant; }",
     "upward hook not listed in docs/design.md: PlantedHook (core/kvPlantedHook, set in text/kvPlanter)"),
    ("imaging/kvListedHook.h", "extern int (*ListedHook)(int value);\nextern int (*MovedHook)(int value);", None),
    ("effects/kvListedSetter.cpp", "Saved = std::exchange(ListedHook, &Listed);\nMovedHook = &Moved;", None),
    ("media/kvMovedSetter.cpp", "void InitMoved() { MovedHook = &Moved; }",
     "lists other setters of an upward hook: MovedHook (imaging/kvListedHook, set in effects/kvListedSetter, "
     "media/kvMovedSetter), listed effects/kvListedSetter"),
    ("imaging/kvOwnSetter.cpp", "void InitOwn() { MovedHook = &Own; }", None),
    ("docs/design.md", "### Upward hooks\n\n| Hook | Declared in | Set by | Called by | Thread |\n|---|---|---|---|---|\n"
     "| `ListedHook` | `imaging/kvListedHook` | `effects/kvListedSetter` | x | main |\n"
     "| `MovedHook` | `imaging/kvListedHook` | `effects/kvListedSetter` | x | main |\n"
     "| `GoneHook` | `core/kvGone` | `text/kvGone` | x | main |",
     "lists an upward hook the code does not have: GoneHook"),
    ("docs/design.md", "### Include loops kept on purpose\n\n| Units | Why |\n|---|---|\n"
     "| `core/kvKeptA`, `core/kvKeptB` | planted |\n| `engine/kvRingA`, `engine/kvRingB` | planted |\n"
     "| `text/kvGoneA`, `text/kvGoneB` | planted |", "lists an include loop that is gone: text/kvGoneA <-> text/kvGoneB"),
    # Frame values: a mode field set in the engine and one read in media; a
    # layer alpha written as a field; casts to a filter family (a grandchild
    # of TDrawFilter) in effects and in the engine. Asking the drawer, the
    # slot's cast to TDrawFilter, a cast in show/model, the names in a
    # comment and render3d's own use pass.
    ("effects/kvPlantedFilters.h", "class TPlantedShape : public TDrawFilter {};\n"
     "class TPlantedRing final : public TPlantedShape {};", None),
    ("engine/kvPlantedCapture.cpp", "void Capture(T3DDrawer* d) { d->CaptureMode = 1; }",
     "engine/kvPlantedCapture.cpp: the composer's per-frame mode CaptureMode outside render3d/"),
    ("media/kvPlantedVideo.cpp", "bool Wait(T3DDrawer* drawer) { return drawer->SyncRender; }",
     "media/kvPlantedVideo.cpp: the composer's per-frame mode SyncRender outside render3d/"),
    ("effects/kvPlantedFade.cpp", "void Fade(T3DDrawer* drawer) { drawer->LayerAlpha = 128; }",
     "effects/kvPlantedFade.cpp: the composer's per-frame mode LayerAlpha outside render3d/"),
    ("effects/kvPlantedDraw.cpp", "auto* ring = dynamic_cast<TPlantedRing*>(filter);",
     "effects/kvPlantedDraw.cpp: dynamic_cast of a filter to TPlantedRing in effects/"),
    ("engine/kvPlantedRoot.cpp", "if (dynamic_cast<const TPlantedShape *>(filter)) return;",
     "engine/kvPlantedRoot.cpp: dynamic_cast of a filter to TPlantedShape in engine/"),
    ("effects/kvPlantedAsk.cpp", "auto* filter = dynamic_cast<TDrawFilter*>(transition->Filter.get());\n"
     "uint8_t alpha = drawer->LayerAlpha();\nbool unseen = drawer->FramePurpose() == TFramePurpose::CodeOnly;\n"
     "// once the drawer's CaptureMode and BuildCodeOnly", None),
    ("show/model/kvPlantedSlide.cpp", "auto* ring = dynamic_cast<TPlantedRing*>(filter);", None),
    ("render3d/kvPlantedDrawer.h", "uint8_t SyncRender = 0;", None),
    # Namesakes in a batch: helpers of one name in two units of a folder
    # (of other signatures: one overload set, where a call may reach the
    # neighbour's), a constant and a static of one name, a macro left
    # defined in two units. A pair with one unit listed as compiled alone
    # passes, and so do names in function bodies, classes, named
    # namespaces, comments and a macro undefined again; a listed unit
    # without a namesake is a fault.
    ("media/kvPlantedRiff.cpp", "namespace {\nbool ReadAt(void* buffer, unsigned count) { return buffer && count; }\n"
     "}  // namespace", None),
    ("media/kvPlantedMpeg.cpp", "namespace kvPlantedMpeg {\nint Scale = 2;\n}\n"
     "static bool ReadAt(unsigned char* buffer, unsigned count) { return buffer && count; }",
     "file-local ReadAt in media/kvPlantedMpeg.cpp, media/kvPlantedRiff.cpp, which batches may compile together"),
    ("show/model/kvPlantedRows.cpp", "constexpr int RowScale = 4;\nstatic const char* Name = \"a\";", None),
    ("show/model/kvPlantedText.cpp", "namespace {\nconst double RowScale = 0.5;\n}\nconst char* Name() { return nullptr; }",
     "file-local RowScale in show/model/kvPlantedRows.cpp, show/model/kvPlantedText.cpp"),
    ("engine/kvPlantedClampA.cpp", "#define CLAMP_TO(x) (x)", None),
    ("engine/kvPlantedClampB.cpp", "#define CLAMP_TO(x) ((x) > 0 ? (x) : 0)",
     "file-local CLAMP_TO in engine/kvPlantedClampA.cpp, engine/kvPlantedClampB.cpp"),
    ("engine/kvPlantedClampC.cpp", "#define CLAMP_TO(x) (x)\n#undef CLAMP_TO", None),
    ("core/kvPlantedNowA.cpp", "namespace {\nuint32_t Now() { return 1; }\nstruct TGuard { int Now; };\n}", None),
    ("core/kvPlantedNowB.cpp", "namespace {\nuint32_t Now() { return 2; }\n}\n"
     "void TClock::Tick() { int Guard = 0; auto Scale = [] { return 1; }; }\n// static int Scale;", None),
    ("core/kvPlantedLone.cpp", "namespace {\nint Lone() { return 0; }\n}", None),
    # Every declarator of a declaration with several counts: the later
    # ones of a constant, an anonymous namespace's and a static's (after a
    # call, braces, a bound and a pointer). Names that stand only in
    # parameter lists, template arguments, braced values and a call's
    # arguments of such declarations declare nothing.
    ("text/kvPlantedTintA.cpp", "constexpr int Red = 1, Green = 2;\n"
     "static int Alpha = Mix(1, 2), Gamma[] = {1, 2}, *Shade = nullptr;", None),
    ("text/kvPlantedTintB.cpp", "namespace {\nint Blue{0}, Green{3};\n}",
     "file-local Green in text/kvPlantedTintA.cpp, text/kvPlantedTintB.cpp"),
    ("text/kvPlantedTintC.cpp", "static const char* Shade = \"x\";",
     "file-local Shade in text/kvPlantedTintA.cpp, text/kvPlantedTintC.cpp"),
    ("text/kvPlantedBlendA.cpp", "namespace {\nint Blend(int Weight, int Depth) { return Weight * Depth; }\n"
     "const std::pair<int, Weight> Pair{1, 2};\nconst int Total = Sum(1, Depth), Count{Blend(2, 3)};\n}", None),
    ("text/kvPlantedBlendB.cpp", "namespace {\nconst std::tuple<int, Weight, Depth> Triple = {1, Weight, Depth};\n"
     "const int Ratio = Mix(Weight, Depth);\nconstexpr bool Same = std::is_same_v<int, Depth>, Wide = sizeof(Weight) > 4;\n"
     "static int Scaled(int (*Weigh)(int Weight, int Depth), int Depth = 1);\n}", None),
    # A test program's files are batched too.
    ("tests/media/CMakeLists.txt", "ostrel_tests(media_tests DEPS ostrel_media ostrel_core)", None),
    ("tests/media/kvPlantedClipTest.cpp", "namespace {\nint Frames(int seconds) { return seconds * 25; }\n}", None),
    ("tests/media/kvPlantedMixTest.cpp", "static int Frames(double seconds) { return int(seconds * 30); }",
     "file-local Frames in tests/media/kvPlantedClipTest.cpp, tests/media/kvPlantedMixTest.cpp"),
    # So are the benchmarks'.
    ("tests/bench/kvPlantedClipBench.cpp", "constexpr int32_t Width = 1920;", None),
    ("tests/bench/kvPlantedMixBench.cpp", "namespace {\nconstexpr int Width = 4000;\n}",
     "file-local Width in tests/bench/kvPlantedClipBench.cpp, tests/bench/kvPlantedMixBench.cpp"),
    ("core/CMakeLists.txt", "set_source_files_properties(kvPlantedNowB.cpp kvPlantedLone.cpp\n"
     "                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)",
     "core/CMakeLists.txt compiles kvPlantedLone.cpp alone, but no batched neighbour has a file-local name of it"),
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
        print(f"check-layers: {len(faults)} fault(s) against the layers (docs/design.md, Layers: the rules)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
