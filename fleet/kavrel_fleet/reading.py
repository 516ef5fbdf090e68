"""Reading a reports folder's files: what is read, up to which size, and
the file names of hosts."""

import json
import os
import re
import stat

HOSTS_FILE = "fleet-hosts.txt"
DOCUMENT_SUFFIX = ".json"
OUTCOME_SUFFIX = ".outcome"
STDERR_SUFFIX = ".stderr"
OUTPUTS = ("fleet.csv", "fleet.md", "fleet.html")

# What is read: larger files fail their host. A document's values are counted
# roughly (every "[", "{" and ",") before parsing, as a small document of
# empty lists would take many times its size in memory.
DOCUMENT_LIMIT = 64 * 1024 * 1024
VALUE_LIMIT = 4_000_000
OUTCOME_LIMIT = 1024 * 1024
STDERR_LIMIT = 1024 * 1024
HOSTS_LIMIT = 16 * 1024 * 1024


# --- file names of hosts ----------------------------------------------------


def encode_name(host):
    """The file name of a host: "%", "/" and a line feed percent-encoded, a
    leading "." as %2E; reversible, never a path, never hidden."""
    name = host.replace("%", "%25").replace("/", "%2F").replace("\n", "%0A")
    return "%2E" + name[1:] if name.startswith(".") else name


_PERCENT = re.compile("%([0-9A-Fa-f]{2})")


def decode_name(name):
    return _PERCENT.sub(lambda m: chr(int(m.group(1), 16)), name)


# --- reading ----------------------------------------------------------------


class Unreadable(Exception):
    """A file that is there but is not read: the reason, in words."""


def read_file(path, limit):
    """The bytes of a regular file, None when there is none. Symbolic links,
    devices, FIFOs and files larger than `limit` are not opened (or read)."""
    try:
        before = os.lstat(path)
    except FileNotFoundError:
        return None
    except OSError as error:
        raise Unreadable("cannot be read (%s)" % error.strerror)
    if stat.S_ISLNK(before.st_mode):
        raise Unreadable("is a symbolic link")
    if not stat.S_ISREG(before.st_mode):
        raise Unreadable("is not a regular file")
    if before.st_size > limit:
        raise Unreadable("is larger than %s (%d bytes)" % (_size(limit), before.st_size))
    flags = os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC
    try:
        fd = os.open(path, flags)
    except OSError as error:
        raise Unreadable("cannot be read (%s)" % error.strerror)
    try:
        now = os.fstat(fd)
        if not stat.S_ISREG(now.st_mode) or (now.st_dev, now.st_ino) != (before.st_dev, before.st_ino):
            raise Unreadable("was replaced while it was read")
        chunks, total = [], 0
        while total <= limit:
            chunk = os.read(fd, min(1 << 20, limit + 1 - total))
            if not chunk:
                break
            chunks.append(chunk)
            total += len(chunk)
        if total > limit:
            raise Unreadable("is larger than %s" % _size(limit))
        return b"".join(chunks)
    except OSError as error:
        raise Unreadable("cannot be read (%s)" % error.strerror)
    finally:
        os.close(fd)


def _size(limit):
    return "%d MiB" % (limit >> 20)


def parse_document(data):
    """The JSON value of a document's bytes; Unreadable with the reason."""
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogatepass")
    if len(data) > DOCUMENT_LIMIT:
        raise Unreadable("the document is larger than %s" % _size(DOCUMENT_LIMIT))
    values = data.count(b",") + data.count(b"[") + data.count(b"{")
    if values > VALUE_LIMIT:
        raise Unreadable("the document holds more than %d values" % VALUE_LIMIT)
    try:
        return json.loads(data.decode("utf-8", "replace"))
    except RecursionError:
        raise Unreadable("the document is nested too deeply to read")
    except MemoryError:
        raise Unreadable("the document is too large to read")
    except ValueError as error:
        raise Unreadable("the output is not a JSON document (%s)" % error)
