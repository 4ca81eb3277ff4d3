#!/usr/bin/env python3
"""Fails when a canbridge source includes a header of a layer above its own.

Layers, top to bottom; a file may include its own layer and the ones below it.
Run: check_layers.py <can_app/source> [<common>]; check_layers.py --self-test checks the checker
on a small tree of its own.
"""
import contextlib
import io
import os
import re
import sys
import tempfile

LAYERS = [
    ("main", "services"),
    ("dispatch",),
    ("events", "requests", "dbus", "fryer_upload"),
    ("model",),
    ("config", "stores"),
    ("can_link", "common"),
]
RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(header, own_folder, source_root, common_root):
    """The folder an include names: its first path part, else the file's own folder, else common."""
    if "/" in header:
        return header.split("/", 1)[0]
    if os.path.exists(os.path.join(source_root, own_folder, header)):
        return own_folder
    if common_root and os.path.exists(os.path.join(common_root, header)):
        return "common"
    return None


def self_test():
    """An upward include, a bare include of the file's own folder and of common/, a folder
    without a layer: each must be judged as the real tree would be."""
    cases = [
        ({"model/a.cpp": '#include "model/a.h"\n#include "stores/b.h"\n#include "log.h"\n',
          "model/a.h": "", "stores/b.h": '#include "b_part.h"\n', "stores/b_part.h": ""}, 0),
        ({"model/a.cpp": '#include "services/timer.h"\n', "services/timer.h": ""}, 1),
        ({"can_link/a.cpp": '  #  include "dispatch/can_dispatch.h"\n', "dispatch/can_dispatch.h": ""}, 1),
        ({"stores/a.cpp": '#include "nowhere.h"\n'}, 1),
        ({"extra/a.cpp": ""}, 1),
    ]
    failed = 0
    for files, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            source_root = os.path.join(root, "source")
            common_root = os.path.join(root, "common")
            os.makedirs(common_root)
            open(os.path.join(common_root, "log.h"), "w", encoding="utf-8").close()
            for name, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(source_root, name)), exist_ok=True)
                with open(os.path.join(source_root, name), "w", encoding="utf-8") as out:
                    out.write(text)
            with contextlib.redirect_stdout(io.StringIO()) as printed:
                got = main(["check_layers.py", source_root, common_root])
        if got != expected:
            failed += 1
            print(f"self-test: {sorted(files)} gave {got}, expected {expected}")
            print(printed.getvalue(), end="")
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) < 2:
        print("usage: check_layers.py <can_app/source> [<common>]", file=sys.stderr)
        return 2
    source_root = argv[1]
    common_root = argv[2] if len(argv) > 2 else None
    faults = []
    unknown = []
    for folder in sorted(os.listdir(source_root)):
        path = os.path.join(source_root, folder)
        if not os.path.isdir(path):
            continue
        if folder not in RANK:
            unknown.append(f"{folder}/: folder has no layer")
            continue
        for name in sorted(os.listdir(path)):
            if not name.endswith((".h", ".cpp")):
                continue
            with open(os.path.join(path, name), encoding="utf-8") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = folder_of(match.group(1), folder, source_root, common_root)
                    if target is None:
                        unknown.append(f"{folder}/{name}:{number}: cannot place \"{match.group(1)}\"")
                    elif target not in RANK:
                        unknown.append(f"{folder}/{name}:{number}: \"{match.group(1)}\" has no layer")
                    elif RANK[target] < RANK[folder]:
                        faults.append(f"{folder}/{name}:{number}: includes \"{match.group(1)}\" "
                                      f"({target}/ is above {folder}/)")
    for line in unknown + faults:
        print(line)
    if unknown or faults:
        print(f"{len(faults)} upward include(s), {len(unknown)} unplaced")
        return 1
    print("layers: every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
