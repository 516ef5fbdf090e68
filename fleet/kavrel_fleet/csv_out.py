"""fleet.csv: one row per host, as a spreadsheet shows text."""

import csv
import io

from .rows import COLUMNS, cell

# A spreadsheet takes a cell that starts with one of these for a formula.
_FORMULA_START = ("=", "+", "-", "@", "\t", "\r")


def csv_cell(text):
    """A cell a spreadsheet shows as text: a leading "'" before a formula's start."""
    return "'" + text if text.startswith(_FORMULA_START) else text


def csv_head():
    return csv_row(None)


def csv_row(row):
    """A host's line of fleet.csv; the header for None."""
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow([c[1] for c in COLUMNS] if row is None else [csv_cell(cell(row, c[0])) for c in COLUMNS])
    return out.getvalue()


def to_csv(rows):
    return csv_head() + "".join(csv_row(row) for row in rows)
