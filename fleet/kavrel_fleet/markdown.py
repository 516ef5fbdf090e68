"""fleet.md: the tables as a Markdown renderer shows text."""

import re

from .rows import COLUMNS, cell
from .totals import fleet_findings
from .text import FLEET_FINDING_ROWS

_MARKDOWN_SPECIAL = re.compile(r"[\\`*_~\[\]|$&<@]|:(?=//)|(?<![0-9A-Za-z])[Ww]{3}\.")
_MARKDOWN_ENTITIES = {"&": "&amp;", "<": "&lt;"}
_ALPHANUMERIC = frozenset("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")
_EMAIL_LOCAL = _ALPHANUMERIC | frozenset(".+_-")


def markdown_text(text):
    """Text that a Markdown renderer shows as itself, in a table cell.

    Entities for "&" and "<" (no HTML, no <...> autolinks, no entities of the
    host's); a backslash before the punctuation of code, emphasis,
    strikethrough, links and images, table cells and math, before ":" in
    "://" and the "." of "www." (GFM's bare links); an "_" between two letters
    or digits is left as it is, as it can neither open nor close emphasis
    there. An "@" after a character of an e-mail address gets an empty comment
    before it: GFM's e-mail autolinks look past escapes and entities.
    """

    def replace(match):
        found, at = match.group(), match.start()
        if len(found) == 4:  # www.
            return found[:3] + "\\."
        if found in _MARKDOWN_ENTITIES:
            return _MARKDOWN_ENTITIES[found]
        before, after = text[at - 1 : at], text[at + 1 : at + 2]
        if found == "@":
            return "<!-- -->@" if before in _EMAIL_LOCAL and before else "@"
        if found == "_" and before and after and before in _ALPHANUMERIC and after in _ALPHANUMERIC:
            return "_"
        return "\\" + found

    return _MARKDOWN_SPECIAL.sub(replace, text)


def _markdown_row(cells):
    return "| " + " | ".join(markdown_text(c) for c in cells) + " |"


def markdown_head(counts):
    """The fleet's findings (`counts`, None without any) and the hosts' header."""
    lines = []
    if counts is not None:
        lines += ["| Finding | Highest severity | Hosts |", "|---|---|---:|"]
        lines += [_markdown_row([fid, severity, str(hosts)]) for fid, severity, hosts in counts[:FLEET_FINDING_ROWS]]
        if len(counts) > FLEET_FINDING_ROWS:
            lines.append(_markdown_row(["and %d more" % (len(counts) - FLEET_FINDING_ROWS), "", ""]))
        if not counts:
            lines.append("| no host has a finding |  |  |")
        lines.append("")
    lines += [
        "| " + " | ".join(c[2] for c in COLUMNS) + " |",
        "|" + "|".join("---:" if c[3] else "---" for c in COLUMNS) + "|",
    ]
    return "\n".join(lines) + "\n"


def markdown_row(row):
    return _markdown_row([cell(row, c[0]) for c in COLUMNS]) + "\n"


def to_markdown(rows):
    return markdown_head(fleet_findings(rows)) + "".join(markdown_row(row) for row in rows)
