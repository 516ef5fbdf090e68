"""The command: summarize REPORTS_DIR."""

import os
import sys

from .csv_out import to_csv
from .folder import read_rows, write_all
from .markdown import to_markdown
from .page import to_html
from .reading import OUTPUTS
from .rows import tally

def main(argv):
    if len(argv) != 1 or argv[0].startswith("-"):
        sys.stderr.write("usage: summarize REPORTS_DIR\n")
        return 2
    reports_dir = argv[0]
    try:
        rows = read_rows(reports_dir)
        write_all(reports_dir, zip(OUTPUTS, (to_csv(rows), to_markdown(rows), to_html(rows))))
    except OSError as error:
        sys.stderr.write("summarize: %s\n" % error)
        return 2
    print("kavrel fleet: %s; summary in %s" % (tally(rows), os.path.join(reports_dir, "fleet.md")))
    return 0 if all(r["status"] in ("ok", "partial") for r in rows) else 1
