"""fleet.csv: one row per host, as a spreadsheet shows text."""

import csv
import io

from .rows import COLUMNS, cell

# --- fleet.csv --------------------------------------------------------------

# A spreadsheet takes a cell that starts with one of these for a formula.
_FORMULA_START = ("=", "+", "-", "@", "\t", "\r")


def csv_cell(text):
    """A cell a spreadsheet shows as text: a leading "'" before a formula's start."""
    return "'" + text if text.startswith(_FORMULA_START) else text


def to_csv(rows):
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow([c[1] for c in COLUMNS])
    for row in rows:
        writer.writerow([csv_cell(cell(row, c[0])) for c in COLUMNS])
    return out.getvalue()
