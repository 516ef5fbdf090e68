"""A playbook run's results put in place, once for the whole run.

The playbook hands over one JSON line per host of the run: its inventory
name, its time limit as given, and what Ansible registered of the run on the
host (the run script's output) and of the fetch of its results, or null where
that step was not reached. From those come the host's outcome and, for a host
whose run ended well, its document and standard error, split from the one file
that was fetched: the document's bytes (as many as the run script counted)
followed by the standard error's.

A host's new files wait in .incoming until they are whole and then replace its
previous ones, the outcome last; a host that failed loses the document and
standard error of an earlier run, so that no old result passes for this one.
"""

import hashlib
import json
import os
import re

from .reading import DOCUMENT_SUFFIX, OUTCOME_SUFFIX, STDERR_LIMIT, STDERR_SUFFIX, encode_name

INCOMING = ".incoming"
DOCUMENT_CAP = 64 * 1024 * 1024  # what the playbook fetches at most
EXECUTABLES = ("kavrel-x86_64", "kavrel-aarch64")
_TIMEOUT = re.compile(r"[1-9][0-9]{0,6}")


def _first_line(text, fallback):
    lines = str(text).splitlines() if text is not None else []
    return lines[0] if lines and lines[0].strip() else fallback


def _escaped(text):
    """Host text as JSON escapes it (ASCII, lone surrogates as \\udcxx)."""
    return json.dumps(text)[1:-1]


def outcome(result):
    """(the outcome, the document's size or None, the SHA-256 of the fetched
    file as the host gave it or "") of one host's result."""
    run, fetch = result.get("run"), result.get("fetch")
    timeout = result.get("timeout")
    if not isinstance(run, dict):
        if not _TIMEOUT.fullmatch(str(timeout)):
            return {"status": "failed", "reason": "kavrel_timeout is a whole number of seconds, at least 1 "
                                                  "(here: %s)" % json.dumps(str(timeout))}, None, ""
        return {"status": "unreachable", "reason": "no result from this run"}, None, ""
    if run.get("unreachable"):
        return {"status": "unreachable", "reason": run.get("msg") or "unreachable"}, None, ""
    stdout = run.get("stdout") if isinstance(run.get("stdout"), str) else ""
    lines = [line for line in stdout.splitlines() if line.strip()]
    said = {}
    for line in lines:
        key, sep, value = line.partition(": ")
        if sep and key.startswith("kavrel-"):
            said[key[7:]] = value
    arch = _escaped(said.get("arch", ""))

    def failed(reason):
        return {"status": "failed", "architecture": arch, "reason": reason}, None, ""

    if "fail" in said:
        return failed(said["fail"])
    if said.get("run") == "no-executable":
        return failed("no kavrel executable for architecture %s (there are %s)" % (arch, " and ".join(EXECUTABLES)))
    end = (said.get("run", "none") + " - -").split()[:3]
    error = said.get("stderr", "").strip()
    if end[0] == "timed-out":
        return failed("timed out after %s s" % end[1])
    if end[0] != "ended" or not end[1].isdigit() or not end[2].isdigit():
        if run.get("failed") and not lines:
            return failed(_first_line(run.get("msg"), "the run on the host failed"))
        return failed("the run on the host gave no result (status %s%s)"
                      % (run.get("rc", "none"), (": " + lines[-1]) if lines else ""))
    status = int(end[1])
    if status > 128:
        return failed("kavrel was ended by signal %d" % (status - 128))
    if status not in (0, 1):
        return failed("kavrel exited with status %d%s" % (status, (": " + error) if error else ""))
    if int(end[2]) > DOCUMENT_CAP:
        return failed("the document is larger than 64 MiB (%s bytes)" % end[2])
    if not isinstance(fetch, dict):
        return {"status": "unreachable", "reason": "no result from this run"}, None, ""
    if fetch.get("unreachable"):
        return {"status": "unreachable", "reason": fetch.get("msg") or "unreachable"}, None, ""
    if fetch.get("failed"):
        return failed(_first_line(fetch.get("msg"), "failed at: Save the results"))
    return {"status": "ok", "architecture": arch, "exit_status": status}, int(end[2]), said.get("sum", "").strip()


def _remove(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def _digest(fd):
    digest = hashlib.sha256()
    while True:
        chunk = os.read(fd, 1 << 20)
        if not chunk:
            return digest.hexdigest()
        digest.update(chunk)


def _split(staged, size, digest, stderr_path):
    """The fetched file as the document (its first `size` bytes) and the
    standard error (the rest, at most STDERR_LIMIT bytes); False when it is
    not the file the run counted (and hashed, when it could)."""
    fd = os.open(staged, os.O_RDWR | os.O_NOFOLLOW | os.O_CLOEXEC)
    try:
        total = os.fstat(fd).st_size
        if total < size or total - size > STDERR_LIMIT or (digest and _digest(fd) != digest):
            return False
        os.lseek(fd, size, os.SEEK_SET)
        rest = os.read(fd, total - size)
        out = os.open(stderr_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
        try:
            os.write(out, rest)
        finally:
            os.close(out)
        os.ftruncate(fd, size)
        os.fchmod(fd, 0o600)
        return True
    finally:
        os.close(fd)


def commit_host(reports_dir, result):
    """Puts one host's files in place; returns its outcome."""
    name = encode_name(str(result.get("host", "")))
    staged = os.path.join(reports_dir, INCOMING, name)
    final = os.path.join(reports_dir, name)
    found, size, digest = outcome(result)
    if size is not None:
        try:
            whole = _split(staged + DOCUMENT_SUFFIX, size, digest, staged + STDERR_SUFFIX)
        except OSError as error:
            whole = False
            found = {"status": "failed", "architecture": found["architecture"],
                     "reason": "the fetched results cannot be read (%s)" % error.strerror}
        if whole:
            os.replace(staged + DOCUMENT_SUFFIX, final + DOCUMENT_SUFFIX)
            os.replace(staged + STDERR_SUFFIX, final + STDERR_SUFFIX)
        elif found["status"] == "ok":
            found = {"status": "failed", "architecture": found["architecture"],
                     "reason": "the fetched results are not the ones the run wrote"}
    if found["status"] != "ok":
        for suffix in (DOCUMENT_SUFFIX, STDERR_SUFFIX):
            _remove(staged + suffix)
            _remove(final + suffix)
    fd = os.open(staged + OUTCOME_SUFFIX, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(json.dumps(found) + "\n")
    os.replace(staged + OUTCOME_SUFFIX, final + OUTCOME_SUFFIX)
    return found


def commit_run(reports_dir, lines):
    """Every host of a run, from its JSON lines (text or bytes; "#" starts a
    comment); the number committed."""
    count = 0
    for line in lines:
        if isinstance(line, bytes):
            line = line.decode("utf-8", "surrogateescape")
        if line.strip() and not line.startswith("#"):
            commit_host(reports_dir, json.loads(line))
            count += 1
    return count
