#!/usr/bin/env python3
"""Self-test of check_layers.py: in a copy of the tree, which passes, each planted fault
(an upward include of every kind, a folder without a layer) must fail the include check
with its own line; with a build directory, the symbol check must pass on the build as it
is and fail once a folder's real dependency is ranked above it.

Usage: check_layers_test.py [BUILD_DIR]
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))

# (planted file, its text, a line the check must print)
PLANTS = [
    ("plugin/rows/planted.h", "#include <commands/command_block.h>\n",
     "plugin/rows/planted.h includes plugin/commands/command_block.h"),
    ("plugin/rows/planted.hpp", '#include "commands/command_block.h"\n',
     "plugin/rows/planted.hpp includes plugin/commands/command_block.h"),
    ("plugin/rows/planted.cc", '#include "../commands/command_block.h"\n',
     "plugin/rows/planted.cc includes plugin/commands/command_block.h"),
    ("plugin/rows/planted.inl", "  #  include <web/web_client.h>\n",
     "plugin/rows/planted.inl includes plugin/web/web_client.h"),
    ("base/planted.c", '#include "frame/context.h"\n',
     "base/planted.c includes plugin/frame/context.h"),
    ("plugin/rows/planted_support.h", '#include "fakes.h"\n',
     "plugin/rows/planted_support.h includes tests/support/fakes.h: not a library folder"),
    ("buildinfo/planted.cpp", "int planted;\n", "buildinfo: a source folder without a layer"),
    ("platform/speech/planted.cpp", "int planted;\n",
     "platform/speech: a source folder without a layer"),
    ("plugin/web/deep/planted.h", "#pragma once\n", "plugin/web/deep: a source folder without a layer"),
]


def copy_tree(dest):
    for rel in check_layers.sources(ROOT):
        os.makedirs(os.path.join(dest, os.path.dirname(rel)), exist_ok=True)
        shutil.copyfile(os.path.join(ROOT, rel), os.path.join(dest, rel))


def main(argv):
    failures = []
    with tempfile.TemporaryDirectory(prefix="hs-layers-") as copy:
        copy_tree(copy)
        found = check_layers.include_faults(copy)
        if found:
            failures.append(f"the copy of the tree fails before any plant: {found}")
        for path, text, expected in PLANTS:
            planted = os.path.join(copy, path)
            made = os.path.dirname(planted)
            fresh_folder = not os.path.isdir(made)
            os.makedirs(made, exist_ok=True)
            with open(planted, "w", encoding="utf-8") as f:
                f.write(text)
            found = check_layers.include_faults(copy)
            if not any(line.startswith(expected) for line in found):
                failures.append(f"{path}: not caught (expected \"{expected}\", got {found})")
            os.remove(planted)
            if fresh_folder:
                shutil.rmtree(made)
    if argv:
        build = argv[0]
        found = check_layers.symbol_faults(build)
        if found:
            failures.append(f"the symbol check fails on the build: {found}")
        # plugin/web uses the curl loop of plugin/net: ranked above web, net must fail it.
        rank = dict(check_layers.RANK)
        check_layers.RANK["plugin/net"] = check_layers.RANK["plugin/web"] + 1
        found = check_layers.symbol_faults(build)
        check_layers.RANK.clear()
        check_layers.RANK.update(rank)
        if not any(line.startswith("library plugin/web uses") and "of plugin/net" in line
                   for line in found):
            failures.append(f"an upward symbol dependency is not caught: {found}")
    for line in failures:
        print(line)
    print(f"{len(PLANTS)} planted includes, {'with' if argv else 'without'} the symbol check: "
          f"{'FAILED' if failures else 'ok'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
