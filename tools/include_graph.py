#!/usr/bin/env python3
"""Checks the layering of the sources by their #include "..." lines.

    include_graph.py [SOURCE_DIR]

The library (src/, include/) knows nothing of the programs; platform/ (the
operating system's calls) sits below everything of ours; cli/ (the
programs' shared layer) sits above both; topcx/ and togif/ on top. Reports
every include cycle, every file of src/ or include/ that includes a
platform/ or cli/ header, and every platform/ file that includes a cli/ or
library header. Exits 1 when it found any, 0 otherwise.
"""

import os
import re
import sys

FOLDERS = ["src", "include", "platform", "cli", "topcx", "togif"]
SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def sources(root):
    for folder in FOLDERS:
        for dirpath, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if name.endswith(SUFFIXES):
                    yield os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")


def resolver(root, files):
    by_name = {}
    for f in files:
        by_name.setdefault(os.path.basename(f), []).append(f)
    known = set(files)

    def resolve(includer, target):
        # As the compiler looks: beside the includer, then from the top of the
        # tree ("cli/x.h", "platform/os.h") and include/ ("gifpcx/io.h"),
        # then the library's include folders, which take bare names.
        candidates = [
            os.path.normpath(os.path.join(os.path.dirname(includer), target)),
            os.path.normpath(target),
            os.path.normpath(os.path.join("include", target)),
        ]
        for c in candidates:
            c = c.replace(os.sep, "/")
            if c in known:
                return c
        if "/" not in target:
            found = by_name.get(target, [])
            if len(found) == 1:
                return found[0]
            library = [f for f in found if f.startswith(("src/", "include/"))]
            if library:
                return library[0]
        return None  # a system or test header, outside the checked folders

    return resolve


def layer(path):
    return path.split("/", 1)[0]


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    files = list(sources(root))
    resolve = resolver(root, files)
    graph = {}
    for f in files:
        with open(os.path.join(root, f), encoding="utf-8", errors="replace") as text:
            targets = [resolve(f, t) for t in INCLUDE.findall(text.read())]
        graph[f] = sorted({t for t in targets if t is not None and t != f})

    problems = []
    for f, targets in graph.items():
        for t in targets:
            if layer(f) in ("src", "include") and layer(t) in ("platform", "cli"):
                problems.append(f"{f} includes {t}: the library is below the programs' layers")
            if layer(f) == "platform" and layer(t) in ("cli", "src", "include"):
                problems.append(f"{f} includes {t}: platform/ is below everything")

    # Cycles: a depth-first walk; a file met again while still on the path
    # closes a cycle.
    state = {}
    path = []
    cycles = []

    def visit(f):
        state[f] = "open"
        path.append(f)
        for t in graph[f]:
            if state.get(t) == "open":
                cycles.append(path[path.index(t):] + [t])
            elif t not in state:
                visit(t)
        path.pop()
        state[f] = "done"

    sys.setrecursionlimit(10000)
    for f in sorted(graph):
        if f not in state:
            visit(f)
    for cycle in cycles:
        problems.append("include cycle: " + " -> ".join(cycle))

    for p in problems:
        print(p)
    print(f"{len(files)} files, {sum(len(t) for t in graph.values())} includes: "
          + ("layering holds" if not problems else f"{len(problems)} problems"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
