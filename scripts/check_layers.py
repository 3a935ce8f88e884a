#!/usr/bin/env python3
"""Checks the folder layers, from the sources' includes and from the built libraries' symbols.

Every library folder has a layer; a source may include headers of its own folder and of
folders in lower layers only, so no include cycle between folders can form. Every
#include counts, quoted or angle, from a source or header of any extension; an angle
include is looked up in the include roots, a quoted one in the including file's own
folder first. Test sources (*_test.*) may also reach up (an end-to-end test drives the
layers above); the folders of tests, benchmarks and fuzz targets are not layers. Every
other folder that holds a source must have a layer: a new folder without one fails.

`--symbols BUILD_DIR` checks the built static libraries instead: no library folder may
use a symbol that a folder not below it defines (nm over the libraries' object files).
`--graph` prints the folder include graph (edges with their include counts).
"""
import os
import re
import subprocess
import sys
from collections import Counter, defaultdict

# Bottom to top; folders in one row are side by side and do not include each other.
LAYERS = [
    ["base"],
    ["platform/msc", "plugin/link", "plugin/frame", "updater"],
    ["plugin/reply", "plugin/net", "service"],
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
# Folders (with everything below them) that are no layers: tests, benchmarks, fuzz targets.
NOT_LAYERS = ["tests", "bench", "fuzz", "platform/tests"]
# Where an include is looked up (after the including file's own folder, for a quoted one).
INCLUDE_ROOTS = [".", "plugin", "host", "service", "tests/support", "platform/msc", "updater"]
HEADERS = (".h", ".hh", ".hpp", ".hxx", ".h++", ".inc", ".inl", ".ipp", ".tpp", ".tcc")
SOURCES = (".c", ".cc", ".cpp", ".cxx", ".c++")
# Folders never walked, by their exact name; a build tree is known by its CMakeCache.txt.
SKIP_NAMES = {".git", "node_modules"}
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"\n]+)[>"]', re.M)
TEST_SOURCE = re.compile(r"_test\.[A-Za-z+]+$")


def is_build_tree(path):
    return os.path.isfile(os.path.join(path, "CMakeCache.txt"))


def sources(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIP_NAMES
                         and not is_build_tree(os.path.join(folder, d)))
        for name in files:
            if name.endswith(HEADERS + SOURCES):
                yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def folder_of(path):
    return os.path.dirname(path)


def under(folder, roots):
    return any(folder == r or folder.startswith(r + "/") for r in roots)


def resolve(root, src, kind, include):
    bases = ([folder_of(src)] if kind == '"' else []) + INCLUDE_ROOTS
    for base in bases:
        path = os.path.normpath(os.path.join(base, include)).replace(os.sep, "/")
        if not path.startswith("../") and os.path.isfile(os.path.join(root, path)):
            return path
    return None


def edges(root):
    found = Counter()
    for src in sources(root):
        with open(os.path.join(root, src), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for kind, include in INCLUDE.findall(text):
            target = resolve(root, src, kind, include.strip())
            if target and folder_of(target) != folder_of(src):
                found[(src, target)] += 1
    return found


def include_faults(root):
    wrong = []
    for (src, target), _ in sorted(edges(root).items()):
        folder, used = folder_of(src), folder_of(target)
        if folder not in RANK:
            continue  # a test folder, or a folder without a layer (reported below)
        is_test = bool(TEST_SOURCE.search(src))
        if used not in RANK:
            if not is_test:
                wrong.append(f"{src} includes {target}: not a library folder")
            continue
        if not is_test and RANK[used] >= RANK[folder]:
            wrong.append(f"{src} includes {target}: {used} is not below {folder}")
    unknown = sorted({folder_of(s) for s in sources(root)
                      if folder_of(s) not in RANK and not under(folder_of(s), NOT_LAYERS)})
    wrong += [f"{folder or '.'}: a source folder without a layer (add it to LAYERS)"
              for folder in unknown]
    return wrong


# nm's letters for a symbol an object defines for others to use (weak, unique and
# common definitions are left out: inline code and templates are defined wherever used).
STRONG = set("TDBRG")


def library_objects(build):
    """Object files of every static library target, by the source folder they come from."""
    by_folder = defaultdict(list)
    for folder, dirs, files in os.walk(build):
        if not folder.endswith(".dir") or os.path.basename(os.path.dirname(folder)) != "CMakeFiles":
            continue
        target = os.path.basename(folder)[:-4]
        cmake_dir = os.path.dirname(os.path.dirname(folder))
        if not os.path.isfile(os.path.join(cmake_dir, f"lib{target}.a")):
            continue
        source_dir = os.path.relpath(cmake_dir, build)
        for obj_folder, _, objs in os.walk(folder):
            for obj in objs:
                if obj.endswith(".o") and not obj.endswith(("mocs_compilation.cpp.o",)):
                    rel = os.path.relpath(os.path.join(obj_folder, obj), folder)
                    src_folder = os.path.normpath(os.path.join(source_dir, os.path.dirname(rel)))
                    by_folder[src_folder.replace(os.sep, "/").removeprefix("./")].append(
                        os.path.join(obj_folder, obj))
    return by_folder


def symbols(objects):
    defined, used = set(), set()
    out = subprocess.run(["nm", "-o", *objects], capture_output=True, text=True,
                         check=True).stdout
    for line in out.splitlines():
        parts = line.rsplit(" ", 2)
        if len(parts) == 3 and parts[1] in STRONG:
            defined.add(parts[2])
        elif len(parts) == 3 and parts[1] == "U":
            used.add(parts[2])
        elif len(parts) == 2 and parts[0].endswith(" U"):
            used.add(parts[1])
    return defined, used


def symbol_faults(build):
    objects = library_objects(build)
    if not objects:
        return [f"{build}: no static library found (build it first)"]
    defined, used = {}, {}
    for folder, objs in objects.items():
        defined[folder], used[folder] = symbols(objs)
    wrong = []
    for folder in sorted(objects):
        if under(folder, NOT_LAYERS):
            continue
        if folder not in RANK:
            wrong.append(f"{folder}: a library folder without a layer (add it to LAYERS)")
            continue
        for other in sorted(objects):
            if other == folder or under(other, NOT_LAYERS):
                continue
            shared = used[folder] & defined[other]
            if shared and (other not in RANK or RANK[other] >= RANK[folder]):
                wrong.append(f"library {folder} uses {len(shared)} symbol(s) of {other}, "
                             f"which is not below it (e.g. {sorted(shared)[0]})")
    return wrong


def main(argv):
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
    if "--graph" in argv:
        graph = Counter()
        for (src, target), n in edges(root).items():
            if not TEST_SOURCE.search(src) and folder_of(src) in RANK:
                graph[(folder_of(src), folder_of(target))] += n
        for (a, b), n in sorted(graph.items(), key=lambda e: (-RANK.get(e[0][0], 0), e[0])):
            print(f"{a} -> {b} ({n})")
        return 0
    if "--symbols" in argv:
        wrong = symbol_faults(os.path.abspath(argv[argv.index("--symbols") + 1]))
    else:
        wrong = include_faults(argv[argv.index("--root") + 1] if "--root" in argv else root)
    for line in wrong:
        print(line)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
