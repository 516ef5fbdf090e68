"""The host text rules: how text from a host is made fit to show."""

import re

# What is shown, in code points of host text: a cell of the table, the most
# frequent denial, one of the top denial groups with its first remedy (a
# local module's two lines run to 700), one item of the unfolded details and
# all of a host's details together; lists keep their first items.
CELL_LENGTH = 300
GROUP_LENGTH = 800
SHORT_DENIAL_LENGTH = 90
DETAIL_LENGTH = 500
DETAILS_BUDGET = 20_000
NAME_LENGTH = 100
LIST_ITEMS = 10
TOP_GROUPS = 3
FINDINGS_KEPT = 20
FINDING_IDS_PER_HOST = 50
FLEET_FINDING_ROWS = 50
BOOLEANS_PER_HOST = 5_000
CUT_MARK = "..."


# --- host text --------------------------------------------------------------

# C0 and C1 controls, format characters (bidirectional controls, zero-width
# characters, the byte order mark, tags) and lone surrogates: every character
# of the general categories Cc, Cf and Cs. Written out, as building it from
# unicodedata costs a third of a second at every start.
_INVISIBLE = re.compile(
    "[\u0000-\u001f\u007f-\u009f\u00ad\u0600-\u0605\u061c\u06dd\u070f\u0890\u0891"
    "\u08e2\u180e\u200b-\u200f\u202a-\u202e\u2060-\u2064\u2066-\u206f\ud800-\udfff"
    "\ufeff\ufff9-\ufffb\U000110bd\U000110cd\U00013430-\U0001343f\U0001bca0-\U0001bca3"
    "\U0001d173-\U0001d17a\U000e0001\U000e0020-\U000e007f]"
)
# An escape that a cut would leave unfinished.
_SPLIT_ESCAPE = re.compile(r"\\(?:u[0-9a-f]{0,3}|U[0-9a-f]{0,7})?$")


def _escape(match):
    code = ord(match.group())
    return "\\u%04x" % code if code <= 0xFFFF else "\\U%08x" % code


def host_text(value, limit=CELL_LENGTH):
    """Text from a host made fit to show: "" for anything but a string; runs of
    white space as one space; invisible and reordering characters as escapes
    such as \\u202e; at most `limit` code points, ending in "..." when cut."""
    if not isinstance(value, str):
        return ""
    # Most text needs nothing: isprintable() is false for every character that
    # is escaped or folded here but the space.
    if len(value) <= limit and value.isprintable() and "  " not in value and value.strip(" ") == value:
        return value
    # Only the start is looked at: folding white space and escaping cannot
    # make more than this fit.
    window = limit * 8 + 64
    cut = len(value) > window
    text = _INVISIBLE.sub(_escape, " ".join(value[:window].split()))
    if cut or len(text) > limit:
        text = _SPLIT_ESCAPE.sub("", text[: limit - len(CUT_MARK)]) + CUT_MARK
    return text


def shorten(text, limit):
    """Text of ours (already fit to show) cut to `limit` code points with "..."."""
    return text if len(text) <= limit else text[: limit - len(CUT_MARK)] + CUT_MARK


def host_lines(value, limit=DETAIL_LENGTH, items=LIST_ITEMS):
    """A text of several lines (a fix of several commands) as its first lines."""
    if not isinstance(value, str):
        return []
    lines = [host_text(line, limit) for line in value[: limit * items * 8].split("\n")]
    return [line for line in lines if line][:items]


def host_count(value):
    """A count written by kavrel, as text; "?" for anything but an integer."""
    if isinstance(value, int) and not isinstance(value, bool) and 0 <= value < 10**15:
        return str(value)
    return "?"
