#!/usr/bin/env python3
"""Checks the folder layers from the #include lines of the sources.

Every library folder has a layer; a source may include headers of its own folder and of
folders in lower layers only, so no include cycle between folders can form. Test sources
(*_test.cpp) may also reach up (an end-to-end test drives the layers above), and the
folders of tests, benchmarks and fuzz targets are not layers. `--graph` prints the
folder graph (edges with their include counts) instead of checking.
"""
import os
import re
import sys
from collections import Counter

# Bottom to top; folders in one row are side by side and do not include each other.
LAYERS = [
    ["base", "platform/msc"],
    ["plugin/link", "plugin/frame", "updater"],
    ["plugin/reply", "service"],
    ["plugin/rows"],
    ["plugin/grants", "plugin/admin", "plugin/web", "plugin/update"],
    ["plugin/connection"],
    ["plugin/commands"],
    ["plugin/window", "plugin/console"],
    ["plugin/export"],
    ["host/library"],
    ["host/script", "host/onebot"],
    ["host/interactive"],
    ["host"],
]
RANK = {folder: rank for rank, row in enumerate(LAYERS) for folder in row}
# Where a quoted include is looked up, after the including file's own folder.
INCLUDE_ROOTS = [".", "plugin", "host", "service", "tests/support", "platform/msc", "updater"]
SKIP = ("build", ".git", "node_modules")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def sources(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(SKIP)]
        for name in files:
            if name.endswith((".h", ".cpp")):
                yield os.path.relpath(os.path.join(folder, name), root)


def resolve(root, src, include):
    for base in [os.path.dirname(src)] + INCLUDE_ROOTS:
        path = os.path.normpath(os.path.join(base, include))
        if os.path.isfile(os.path.join(root, path)):
            return path
    return None


def edges(root):
    found = Counter()
    for src in sources(root):
        with open(os.path.join(root, src), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for include in INCLUDE.findall(text):
            target = resolve(root, src, include)
            if target and os.path.dirname(target) != os.path.dirname(src):
                found[(src, target)] += 1
    return found


def main():
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
    found = edges(root)
    if "--graph" in sys.argv:
        graph = Counter()
        for (src, target), n in found.items():
            if not src.endswith("_test.cpp") and os.path.dirname(src) in RANK:
                graph[(os.path.dirname(src), os.path.dirname(target))] += n
        for (a, b), n in sorted(graph.items(), key=lambda e: (-RANK.get(e[0][0], 0), e[0])):
            print(f"{a} -> {b} ({n})")
        return 0
    wrong = []
    for (src, target), _ in sorted(found.items()):
        folder, used = os.path.dirname(src), os.path.dirname(target)
        if folder not in RANK:
            continue
        if used not in RANK:
            if not src.endswith("_test.cpp"):
                wrong.append(f"{src} includes {target}: not a library folder")
            continue
        if src.endswith("_test.cpp"):
            continue
        if RANK[used] >= RANK[folder]:
            wrong.append(f"{src} includes {target}: {used} is not below {folder}")
    unknown = sorted({os.path.dirname(s) for s in sources(root)
                      if os.path.dirname(s).split("/")[0] in ("base", "plugin", "host", "service", "updater")
                      and os.path.dirname(s) not in RANK})
    wrong += [f"{folder}: a source folder without a layer (add it to LAYERS)" for folder in unknown]
    for line in wrong:
        print(line)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
