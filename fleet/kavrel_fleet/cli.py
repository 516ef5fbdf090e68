"""The command:

    summarize [--fail-on SEVERITY] [--commit [--no-summary]] REPORTS_DIR

With --commit, first puts the results of a playbook run in place, from the JSON
lines on standard input (see commit.py). Then writes the summaries, unless
--no-summary says that another command will (a run of many slices). Exit
status: 0 when every host is ok or partial (and, with --fail-on, none has a
finding of that severity or worse), 1 when the summaries were written but a
host failed or was unreachable, 2 when they could not be written, 3 when every
host ran but one has a finding at or above --fail-on's severity.
"""

import os
import sys

from .commit import commit_run
from .folder import summarize_folder
from .rows import SEVERITIES

USAGE = "usage: summarize [--fail-on %s] [--commit [--no-summary]] REPORTS_DIR\n" % "|".join(reversed(SEVERITIES))


def _arguments(argv):
    """(reports folder, fail-on severity or None, commit, summary) or None for
    a bad call."""
    fail_on, commit, summary, rest = None, False, True, list(argv)
    while rest and rest[0].startswith("-"):
        option = rest.pop(0)
        if option == "--commit":
            commit = True
        elif option == "--no-summary":
            summary = False
        elif option == "--fail-on" and rest and rest[0] in SEVERITIES:
            fail_on = rest.pop(0)
        elif option.startswith("--fail-on=") and option[10:] in SEVERITIES:
            fail_on = option[10:]
        elif option == "--fail-on" and rest and rest[0] == "":
            rest.pop(0)  # an unset variable: no verdict
        else:
            return None
    if len(rest) != 1 or not (summary or commit):
        return None
    return rest[0], fail_on, commit, summary


def main(argv):
    if argv[:1] in (["-h"], ["--help"]):
        sys.stdout.write(USAGE)
        return 0
    parsed = _arguments(argv)
    if parsed is None:
        sys.stderr.write(USAGE)
        return 2
    reports_dir, fail_on, commit, write = parsed
    try:
        if commit:
            count = commit_run(reports_dir, sys.stdin.buffer)
            if not write:
                print("kavrel fleet: the results of %d hosts are in %s" % (count, reports_dir))
                return 0
        summary = summarize_folder(reports_dir, fail_on)
    except OSError as error:
        sys.stderr.write("summarize: %s\n" % error)
        return 2
    print("kavrel fleet: %s; summary in %s" % (summary.tally, os.path.join(reports_dir, "fleet.md")))
    if summary.flagged_count:
        more = summary.flagged_count - len(summary.flagged)
        print("kavrel fleet: %d %s a finding at or above %s: %s%s" % (
            summary.flagged_count, "host has" if summary.flagged_count == 1 else "hosts have", fail_on,
            ", ".join(summary.flagged), " and %d more" % more if more else ""))
    if not summary.all_ran:
        return 1
    return 3 if summary.flagged_count else 0
