"""What the fleet's rows add up to, gathered one row at a time: the tally of
statuses, the hosts of each finding, the most common value of each boolean
(for drift), the hosts at or above a severity, and which hosts the page
shows in full. Whatever the number of hosts, it holds at most BOOLEAN_NAMES
boolean names, FINDING_IDS finding ids, FLAGGED_NAMED host names and
PAGE_HOSTS places on the page."""

import array
import heapq

from .rows import SEVERITIES, on_off
from .text import CELL_LENGTH, shorten

BOOLEAN_NAMES = 20_000
FINDING_IDS = 10_000
FLAGGED_NAMED = 20
# A fleet of more hosts shows on its page only the hosts that most need a
# look, each with its details; fleet.csv and fleet.md hold every host.
PAGE_HOSTS = 1000

_STATUSES = ("ok", "partial", "failed")


def need(row):
    """How much a host needs a look: a failed or unreachable run first, then
    what could not be read, the worst finding and any denial."""
    status = row["status"]
    first = 2 if status not in ("ok", "partial") else 1 if status == "partial" else 0
    return (first, row["worst_rank"], row["denials"] not in ("", "0"))


class Totals:
    def __init__(self, fail_on=None):
        self.hosts = 0
        self.statuses = dict.fromkeys(_STATUSES, 0)
        self.any_findings = False
        self.findings = {}  # id: [rank, severity, hosts, first seen]
        self.names = []  # boolean names by index
        self.index = {}  # boolean name: index
        self.values = []  # per index: [hosts with it on, hosts with it off, the value seen first]
        self.fail_on = SEVERITIES.index(fail_on) + 1 if fail_on else None
        self.flagged = []
        self.flagged_count = 0
        self._page = []  # a heap of (need, -position) of at most PAGE_HOSTS hosts

    def add(self, row):
        """Counts a row; returns its booleans as indexes into the names, for
        drift()."""
        position = self.hosts
        self.hosts += 1
        if row["status"] in self.statuses:
            self.statuses[row["status"]] += 1
        self.any_findings = self.any_findings or bool(row["findings"])
        for fid, (rank, severity) in row["finding_ids"]:
            entry = self.findings.get(fid)
            if entry is None:
                if len(self.findings) >= FINDING_IDS:
                    continue
                entry = self.findings[fid] = [0, "", 0, len(self.findings)]
            if rank >= entry[0]:
                entry[0], entry[1] = rank, severity
            entry[2] += 1
        if self.fail_on is not None and row["worst_rank"] >= self.fail_on:
            self.flagged_count += 1
            if len(self.flagged) < FLAGGED_NAMED:
                self.flagged.append(row["host"])
        indexes, values = array.array("L"), bytearray()
        for name, value in row["booleans"]:
            i = self.index.get(name)
            if i is None:
                if len(self.names) >= BOOLEAN_NAMES:
                    continue
                i = self.index[name] = len(self.names)
                self.names.append(name)
                self.values.append([0, 0, value])
            self.values[i][0 if value else 1] += 1
            indexes.append(i)
            values.append(value)
        entry = (need(row), -position)
        if len(self._page) < PAGE_HOSTS:
            heapq.heappush(self._page, entry)
        else:
            heapq.heappushpop(self._page, entry)
        return indexes.tobytes(), bytes(values)

    def common(self, i):
        on, off, first = self.values[i]
        return first if on == off else on > off

    def drift(self, row, booleans):
        """Fills a counted row's drift: its booleans whose value differs from the
        fleet's most common one (a tie: the value seen first, in host order).
        Only hosts that report a boolean take part in its count."""
        indexes, values = booleans
        found = array.array("L")
        found.frombytes(indexes)
        row["drift"] = [(self.names[i], bool(v), self.common(i))
                        for i, v in zip(found, values) if bool(v) != self.common(i)]
        row["boolean_drift"] = shorten(
            " ".join("%s=%s" % (name, on_off(value)) for name, value, _ in row["drift"]), CELL_LENGTH)
        row["booleans"] = []  # only the drift is shown
        return row

    def fleet_findings(self):
        """(finding id, highest severity, hosts) over the fleet, most severe and
        most common first; None when no document reports findings at all."""
        if not self.any_findings:
            return None
        ordered = sorted(self.findings.items(), key=lambda kv: (-kv[1][0], -kv[1][2], kv[1][3]))
        return [(fid, severity, hosts) for fid, (_, severity, hosts, _) in ordered]

    def tally(self):
        """'N hosts: a ok, b partial, c failed, d unreachable'."""
        counts = self.statuses
        return "%d hosts: %d ok, %d partial, %d failed, %d unreachable" % (
            self.hosts, counts["ok"], counts["partial"], counts["failed"],
            self.hosts - sum(counts.values()))

    def all_ran(self):
        return self.statuses["ok"] + self.statuses["partial"] == self.hosts

    def on_page(self):
        """The positions of the hosts the page shows; None for all of them."""
        if self.hosts <= PAGE_HOSTS:
            return None
        return {-position for need_, position in self._page if any(need_)}


def _totals(rows):
    totals = Totals()
    for row in rows:
        totals.add(row)
    return totals


def mark_drift(rows):
    """Every row's drift, for rows held in a list."""
    totals = Totals()
    booleans = [totals.add(row) for row in rows]
    return [totals.drift(row, b) for row, b in zip(rows, booleans)]


def fleet_findings(rows):
    return _totals(rows).fleet_findings()


def tally(rows):
    return _totals(rows).tally()
