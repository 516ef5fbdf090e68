"""A reports folder: its hosts, their rows and the summaries written whole."""

import json
import os
import pickle
import tempfile
import time

from .csv_out import csv_head, csv_row
from .markdown import markdown_head, markdown_row
from .page import page_head, page_row, page_tail
from .reading import (DOCUMENT_LIMIT, DOCUMENT_SUFFIX, HOSTS_FILE, HOSTS_LIMIT, OUTCOME_LIMIT, OUTCOME_SUFFIX, OUTPUTS,
                      STDERR_LIMIT, STDERR_SUFFIX, Unreadable, decode_name, encode_name, read_file)
from .rows import failed_row, judge_host
from .totals import Totals, mark_drift


def _text_file(path, limit):
    """A file's text, None when it is missing or cannot be read."""
    try:
        data = read_file(path, limit)
    except Unreadable:
        return None
    return None if data is None else data.decode("utf-8", "replace")


def _read_outcome(path):
    try:
        data = read_file(path, OUTCOME_LIMIT)
    except Unreadable as error:
        return {"status": "failed", "reason": "the outcome file %s" % error}
    if data is None:
        return None
    try:
        return json.loads(data.decode("utf-8", "replace"))
    except (ValueError, RecursionError):
        return {"status": "failed", "reason": "unreadable outcome file"}


def _results(reports_dir):
    """The file names of the hosts with a document or an outcome in the folder."""
    names = set()
    for entry in os.listdir(reports_dir):
        if entry.startswith("."):
            continue
        for suffix in (DOCUMENT_SUFFIX, OUTCOME_SUFFIX):
            if entry.endswith(suffix) and len(entry) > len(suffix):
                names.add(entry[: -len(suffix)])
    return names


def host_names(reports_dir):
    """The file names of every host with a document or an outcome in the
    folder: those of the inventory's list first, in its order, then the rest
    in name order. A listed name that is not a file name of ours (a path, a
    hidden name) is taken as a host name and encoded."""
    try:
        listed = read_file(os.path.join(reports_dir, HOSTS_FILE), HOSTS_LIMIT)
    except Unreadable as error:
        raise OSError("%s %s" % (HOSTS_FILE, error))
    present = _results(reports_dir)
    names = []
    for line in (listed or b"").decode("utf-8", "surrogateescape").split("\n"):
        name = encode_name(decode_name(line)) if line else ""
        if name in present:
            present.discard(name)
            names.append(name)
    return names + sorted(present)


def _made(path):
    """When a file was last written, as UTC ISO 8601 text; "" when it is not there."""
    try:
        return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(os.lstat(path).st_mtime))
    except OSError:
        return ""


def read_row(reports_dir, name):
    base = os.path.join(reports_dir, name)
    host = decode_name(name)
    try:
        try:
            document = read_file(base + DOCUMENT_SUFFIX, DOCUMENT_LIMIT)
        except Unreadable as error:
            document = error
        made = _made(base + (OUTCOME_SUFFIX if document is None else DOCUMENT_SUFFIX))
        stderr = _text_file(base + STDERR_SUFFIX, STDERR_LIMIT)
        return judge_host(host, _read_outcome(base + OUTCOME_SUFFIX), document, stderr, made)
    except Exception as error:  # one host never stops the summary of the others
        return failed_row(host, "its results could not be summarised (%s)" % type(error).__name__)


def read_rows(reports_dir):
    """Every host's row, in a list (for a fleet that fits in memory)."""
    return mark_drift([read_row(reports_dir, name) for name in host_names(reports_dir)])


class Summary:
    """What the summaries say of the fleet as a whole."""

    def __init__(self, totals):
        self.tally = totals.tally()
        self.all_ran = totals.all_ran()
        self.flagged = totals.flagged
        self.flagged_count = totals.flagged_count


def summarize_folder(reports_dir, fail_on=None):
    """Writes fleet.csv, fleet.md and fleet.html of the folder and returns the
    Summary. One document is read at a time: each host's row is judged and
    counted, and kept in a temporary file of the folder (only what the
    summaries show of it); once the fleet's totals are known, the rows are
    read back one at a time and written out."""
    totals = Totals(fail_on)
    with tempfile.TemporaryFile(dir=reports_dir) as spill:
        for name in host_names(reports_dir):
            row = read_row(reports_dir, name)
            booleans = totals.add(row)
            row["booleans"] = []
            pickle.dump((row, booleans), spill, protocol=pickle.HIGHEST_PROTOCOL)
        spill.seek(0)
        shown = totals.on_page()
        note = "" if shown is None else (
            " The page shows the %d hosts that most need a look; fleet.csv and fleet.md have every host."
            % len(shown))
        counts = totals.fleet_findings()
        heads = (csv_head(), markdown_head(counts), page_head(totals.tally(), counts, note))

        def rows():
            for position in range(totals.hosts):
                row, booleans = pickle.load(spill)
                yield position, totals.drift(row, booleans)

        def parts():
            yield heads
            index = 0
            for position, row in rows():
                page = ""
                if shown is None or position in shown:
                    page, index = page_row(row, index), index + 1
                yield csv_row(row), markdown_row(row), page
            yield "", "", page_tail()

        write_all(reports_dir, OUTPUTS, parts())
    return Summary(totals)


def write_all(reports_dir, names, parts):
    """Writes each tuple of `parts` (one text for each of `names`, in turn) to
    temporary files in `reports_dir`, then, once all are whole, renames them
    into place: a failure leaves the previous summaries as they were and no
    temporary file behind."""
    written, files = [], []
    try:
        for name in names:
            fd, temporary = tempfile.mkstemp(prefix="." + name + ".", suffix=".part", dir=reports_dir)
            written.append((temporary, name))
            files.append(os.fdopen(fd, "w", encoding="utf-8"))
        for texts in parts:
            for f, text in zip(files, texts):
                f.write(text)
        for f in files:
            f.close()
        for temporary, name in written:
            os.replace(temporary, os.path.join(reports_dir, name))
        written = []
    finally:
        for f in files:
            f.close()
        for temporary, _ in written:
            try:
                os.remove(temporary)
            except OSError:
                pass
