#!/usr/bin/env python3
"""The application's folders stand in layers, and a file includes only from its
own folder and the folders below it.

    layers_test.py [SOURCE_DIR]

From the bottom: base/ (text rules, file reading, the dictionary); process/
(commands, child processes, signals, the record of unread sources); window/
(the permissive window, its guardian and the turn lock); the readers and the
policy (linux_state/, policy/); denials/; report/ (the report's records);
selinux_status/ (the status readers and the report's assembly) beside
findings/; output/ beside exporter/; cli/ at the top. Folders on one layer may
not include each other either: what two of them share belongs below both.
Every include of the application names its folder ("kavrel/FOLDER/file.h"),
so that this check sees it.
"""

import os
import re
import sys

LAYERS = [
    ["base"],
    ["process"],
    ["window"],
    ["linux_state", "policy"],
    ["denials"],
    ["report"],
    ["selinux_status", "findings"],
    ["output", "exporter"],
    ["cli"],
]
RANK = {folder: rank for rank, layer in enumerate(LAYERS) for folder in layer}
INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]*)"')
SOURCES = (".cc", ".h", ".c")


def violations(root):
    """(file, line, text) for every include that runs upwards, across or nowhere."""
    app = os.path.join(root, "kavrel")
    found = []
    for directory, _, files in sorted(os.walk(app)):
        for name in sorted(files):
            if not name.endswith(SOURCES):
                continue
            path = os.path.join(directory, name)
            rel = os.path.relpath(path, app).split(os.sep)
            folder = rel[0] if len(rel) > 1 else None
            if folder not in RANK:
                found.append((path, 0, f"kavrel/{'/'.join(rel)} is in no layer"))
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1).split("/")
                    if target[0] != "kavrel" or len(target) < 3:
                        found.append((path, number, f'"{m.group(1)}" names no folder of kavrel/'))
                        continue
                    to = target[1]
                    if to == folder:
                        continue
                    if to not in RANK:
                        found.append((path, number, f"{to}/ is in no layer"))
                    elif RANK[to] >= RANK[folder]:
                        way = "across" if RANK[to] == RANK[folder] else "upwards"
                        found.append((path, number, f"{folder}/ includes {to}/ ({way})"))
    return found


def selftest():
    """The check itself finds what it is for, on a small tree."""
    import tempfile

    with tempfile.TemporaryDirectory() as tmp:
        def put(rel, text):
            path = os.path.join(tmp, "kavrel", rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)

        put("base/a.h", '#include "kavrel/base/b.h"\n')
        put("cli/c.cc", '#include "kavrel/base/a.h"\n#include "kavrel/process/p.h"\n')
        put("process/p.h", '#include "kavrel/cli/run.h"\n')            # upwards
        put("output/o.cc", '#include "kavrel/exporter/e.h"\n')         # across
        put("policy/q.c", '#include "q.h"\n')                          # no folder
        put("stray/s.h", "")                                           # no layer
        put("base/t.cc", '#include "kavrel/nowhere/x.h"\n')            # no layer
        got = sorted((os.path.relpath(p, tmp), n) for p, n, _ in violations(tmp))
        want = [("kavrel/base/t.cc", 1), ("kavrel/output/o.cc", 1),
                ("kavrel/policy/q.c", 1), ("kavrel/process/p.h", 1),
                ("kavrel/stray/s.h", 0)]
        if got != want:
            print(f"layers_test: the check found {got}, wanted {want}")
            return False
    return True


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    ok = selftest()
    for path, number, what in violations(root):
        print(f"{os.path.relpath(path, root)}:{number}: {what}")
        ok = False
    print("layers: every include runs downwards" if ok else "layers: includes out of order")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
