#!/usr/bin/env python3
"""Checks that every #include of Morvia's libraries runs down the layer order.

Each folder is one library, and its link dependencies decide the order below: a file may
include the headers of its own folder and of any folder in a lower layer, never of a folder
in its own layer (siblings know nothing of each other) nor of one above. Includes are written
by bare file name ("Mesh.h"), so a header's folder is looked up among the project's headers;
names that are not the project's (Qt, the standard library, generated forms) are not checked.

Prints one line per include that runs against the order, as file:line, and exits with 1 when
there is any; 0 when the tree keeps the order. Usage: tools/check-includes.py [source root]
"""

import os
import re
import sys

# Bottom first. Keep in step with the README's layout section and with the libraries' links.
LAYERS = [
    ["foundation"],
    ["image"],
    ["decode"],
    ["synthesis", "mesh", "mapedit", "gl", "resources"],
    ["synthesis/panels", "project"],
    ["projectmodel", "export"],
    ["views2d", "preview3d"],
    ["app"],
    ["tools/cli", "tools/decode", "tools/fuzz", "tools/assetgen", "tools/artgen"],
]

SOURCE_SUFFIXES = (".h", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of():
    table = {}
    for rank, folders in enumerate(LAYERS):
        for folder in folders:
            table[folder] = rank
    return table


def folder_files(root, folder):
    path = os.path.join(root, folder)
    if not os.path.isdir(path):
        return []
    return sorted(
        os.path.join(folder, name)
        for name in os.listdir(path)
        if name.endswith(SOURCE_SUFFIXES) and os.path.isfile(os.path.join(path, name))
    )


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    ranks = layer_of()

    # Every top-level folder holding sources must have a place in the table, so that a new
    # library cannot slip past the check.
    unplaced = []
    for name in sorted(os.listdir(root)):
        if name in ("build", "tests", "bench", "cmake", "data", "docs", "tools") or name.startswith(("build-", ".")):
            continue
        if folder_files(root, name) and name not in ranks:
            unplaced.append(name)

    header_folder = {}
    files = []
    for folder in ranks:
        for path in folder_files(root, folder):
            files.append((folder, path))
            if path.endswith(".h"):
                header_folder[os.path.basename(path)] = folder

    problems = []
    for folder, path in files:
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                header = os.path.basename(match.group(1))
                target = header_folder.get(header)
                if target is None or target == folder:
                    continue
                if ranks[target] < ranks[folder]:
                    continue
                where = "beside" if ranks[target] == ranks[folder] else "above"
                problems.append(
                    f'{path}:{number}: includes "{header}" from {target}/, which stands {where} {folder}/ in the order'
                )

    for name in unplaced:
        problems.append(f"{name}/: a folder of sources with no place in the include order (tools/check-includes.py)")

    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) against the order:", file=sys.stderr)
        print("  " + " -> ".join(" | ".join(layer) for layer in reversed(LAYERS)), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
