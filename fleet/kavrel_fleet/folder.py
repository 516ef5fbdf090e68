"""A reports folder: its hosts, their rows and the summaries written whole."""

import json
import os
import tempfile

from .reading import DOCUMENT_LIMIT, DOCUMENT_SUFFIX, HOSTS_FILE, HOSTS_LIMIT, OUTCOME_LIMIT, OUTCOME_SUFFIX, STDERR_LIMIT, STDERR_SUFFIX, Unreadable, decode_name, encode_name, read_file
from .rows import failed_row, judge_host, mark_drift

# --- the folder -------------------------------------------------------------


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


def host_names(reports_dir):
    """The file names of the run's hosts in inventory order, or of every host
    with a result, in name order. A listed name that is not a file name of
    ours (a path, a hidden name) is taken as a host name and encoded."""
    try:
        listed = read_file(os.path.join(reports_dir, HOSTS_FILE), HOSTS_LIMIT)
    except Unreadable as error:
        raise OSError("%s %s" % (HOSTS_FILE, error))
    if listed is not None:
        names, seen = [], set()
        for line in listed.decode("utf-8", "surrogateescape").split("\n"):
            name = encode_name(decode_name(line)) if line else ""
            if name and name not in seen:
                seen.add(name)
                names.append(name)
        return names
    names = set()
    for entry in os.listdir(reports_dir):
        if entry.startswith("."):
            continue
        for suffix in (DOCUMENT_SUFFIX, OUTCOME_SUFFIX):
            if entry.endswith(suffix) and len(entry) > len(suffix):
                names.add(entry[: -len(suffix)])
    return sorted(names)


def read_row(reports_dir, name):
    base = os.path.join(reports_dir, name)
    host = decode_name(name)
    try:
        try:
            document = read_file(base + DOCUMENT_SUFFIX, DOCUMENT_LIMIT)
        except Unreadable as error:
            document = error
        stderr = _text_file(base + STDERR_SUFFIX, STDERR_LIMIT)
        return judge_host(host, _read_outcome(base + OUTCOME_SUFFIX), document, stderr)
    except Exception as error:  # one host never stops the summary of the others
        return failed_row(host, "its results could not be summarised (%s)" % type(error).__name__)


def read_rows(reports_dir):
    return mark_drift([read_row(reports_dir, name) for name in host_names(reports_dir)])


def write_all(reports_dir, texts):
    """Writes each (name, text) to a temporary file in `reports_dir`, then, once
    all are whole, renames them into place: a failure leaves the previous
    summaries as they were and no temporary file behind."""
    written = []
    try:
        for name, text in texts:
            fd, temporary = tempfile.mkstemp(prefix="." + name + ".", suffix=".part", dir=reports_dir)
            written.append((temporary, name))
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                f.write(text)
        for temporary, name in written:
            os.replace(temporary, os.path.join(reports_dir, name))
        written = []
    finally:
        for temporary, _ in written:
            try:
                os.remove(temporary)
            except OSError:
                pass
