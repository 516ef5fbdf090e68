#!/usr/bin/env python3
"""kavrel_first.py REPORT KEYS: kavrel's first remedy for a scenario.

REPORT is kavrel's --json document, KEYS the scenario's denial keys ("stype
ttype tclass" a line). Prints two lines: the kind and then the command (the
command may span lines) of remedies[0] of the first group in KEYS' order that
has remedies; prints nothing when there is none.
"""
import json, sys

try:
    with open(sys.argv[1]) as f:
        groups = json.load(f).get("avc_denial_groups") or []
except (OSError, ValueError):
    sys.exit(0)
by_key = {f"{g['source_type']} {g['target_type']} {g['class']}": g for g in groups}
for k in open(sys.argv[2]).read().splitlines():
    g = by_key.get(k)
    if g and g.get("remedies"):
        r = g["remedies"][0]
        print(r.get("kind") or "")
        print(r.get("command") or "")
        break
