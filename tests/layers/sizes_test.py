#!/usr/bin/env python3
"""No source file of the program, the launcher, the shim or the fleet is over
400 lines: a file that grows past that holds two concepts.

    sizes_test.py [SOURCE_DIR]

Tests and their fixtures and helpers are not counted: a table of cases may run
long without holding two concepts.
"""

import os
import sys

LIMIT = 400
FOLDERS = ["kavrel", "launcher", "shim", "fleet"]
SOURCE_SUFFIXES = (".cc", ".h", ".c", ".py", ".yml", ".yaml", ".sh")


def is_test(rel):
    name = os.path.basename(rel)
    parts = rel.split(os.sep)
    return ("test" in name or "testdata" in parts or name.startswith("fuzz_")
            or name in ("testbed.py", "hostile.py", "bench_fleet.py"))


def is_source(path):
    if path.endswith(SOURCE_SUFFIXES):
        return True
    # Scripts without a suffix: the first line names their interpreter.
    try:
        with open(path, "rb") as f:
            return f.read(2) == b"#!"
    except OSError:
        return False


def oversized(root):
    found = []
    for top in FOLDERS:
        for directory, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if d not in ("__pycache__",))
            for name in sorted(files):
                path = os.path.join(directory, name)
                rel = os.path.relpath(path, root)
                if is_test(rel) or not is_source(path):
                    continue
                with open(path, "rb") as f:
                    lines = f.read().count(b"\n")
                if lines > LIMIT:
                    found.append((rel, lines))
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    found = oversized(root)
    for rel, lines in found:
        print(f"{rel}: {lines} lines, more than {LIMIT}")
    print("sizes: no source file is over %d lines" % LIMIT if not found else "sizes: files too long")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
