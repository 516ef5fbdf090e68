"""One host's row from its results, and what the fleet's rows add up to."""

import sys

from .reading import Unreadable, parse_document
from .text import (BOOLEANS_PER_HOST, CELL_LENGTH, DETAIL_LENGTH, FINDING_IDS_PER_HOST, FINDINGS_KEPT, GROUP_LENGTH,
                   LIST_ITEMS, NAME_LENGTH, SHORT_DENIAL_LENGTH, TOP_GROUPS, host_count, host_lines, host_text, shorten)

SEVERITIES = ("info", "low", "medium", "high")  # rank = index + 1; unknown = 0

# (key, CSV header, title, sorts as a number, a column of the page)
COLUMNS = (
    ("host", "host", "Host", False, True),
    ("architecture", "architecture", "Architecture", False, True),
    ("present", "selinux_present", "SELinux", False, True),
    ("current_mode", "current_mode", "Current mode", False, True),
    ("configured_mode", "configured_mode", "Configured mode", False, True),
    ("policy_type", "policy_type", "Policy type", False, True),
    ("policy_version", "policy_version", "Policy version", True, True),
    ("loaded_modules", "loaded_modules", "Modules", True, True),
    ("denials", "denials", "Denials", True, True),
    ("top_denial", "top_denial", "Most frequent denial", False, True),
    ("boolean_drift", "boolean_drift", "Boolean drift", False, True),
    ("status", "status", "Status", False, True),
    ("findings", "findings", "Findings", True, True),
    # The page shows the groups in the unfolded details instead.
    ("top_denial_groups", "top_denial_groups", "Top denial groups", False, False),
    # The host's own name for itself, as its document gives it (else the
    # inventory's), and when its document (else its outcome) was made.
    ("host_name", "host_name", "Host name", False, False),
    ("generated_at", "generated_at", "Made at", False, True),
)
PAGE_COLUMNS = tuple(c for c in COLUMNS if c[4])


# --- one host ---------------------------------------------------------------


def _denial_fields(message):
    """The key=value fields and the permission set of an AVC message."""
    fields = {}
    perms = ""
    open_brace = message.find("{")
    close_brace = message.find("}", open_brace + 1) if open_brace >= 0 else -1
    if close_brace > open_brace >= 0:
        perms = " ".join(message[open_brace + 1 : close_brace].split())
    quoted_key = None
    for token in message[close_brace + 1 :].split():
        if quoted_key is not None:  # inside a quoted value that held spaces
            fields[quoted_key] += " " + token
            if token.endswith('"'):
                fields[quoted_key] = fields[quoted_key][1:-1]
                quoted_key = None
            continue
        key, sep, value = token.partition("=")
        if not sep:
            continue
        if value.startswith('"') and (len(value) == 1 or not value.endswith('"')):
            fields[key] = value
            quoted_key = key
        else:
            fields[key] = value[1:-1] if value.startswith('"') else value
    if quoted_key is not None:
        fields[quoted_key] = fields[quoted_key][1:]
    return perms, fields


def _context_type(context):
    """The type of a security context user:role:type:level."""
    parts = context.split(":")
    return parts[2] if len(parts) >= 3 else context


def shorten_denial(message):
    """An AVC denial as '{ perms } source_t -> target_t class (comm)'."""
    message = message[: SHORT_DENIAL_LENGTH * 40]  # far more than any real message
    perms, fields = _denial_fields(message)
    needed = ("scontext", "tcontext", "tclass")
    if not perms or not all(fields.get(k) for k in needed):
        return host_text(message, SHORT_DENIAL_LENGTH)
    text = "{ %s } %s -> %s %s" % (
        perms,
        _context_type(fields["scontext"]),
        _context_type(fields["tcontext"]),
        fields["tclass"],
    )
    if fields.get("comm"):
        text += " (%s)" % fields["comm"]
    return host_text(text, SHORT_DENIAL_LENGTH)


def _texts(values, limit=NAME_LENGTH, items=LIST_ITEMS):
    """The first strings of a list, each fit to show."""
    if not isinstance(values, list):
        return []
    return [host_text(v, limit) for v in values[: items * 4] if isinstance(v, str)][:items]


def _remedy(group):
    """A group's first remedy as (kind, command lines, reason): the reason only
    where there is no command (the kind none). A document written before
    remedies gives its fix, with no kind."""
    remedies = group.get("remedies")
    first = remedies[0] if isinstance(remedies, list) and remedies else None
    if not isinstance(first, dict) or not isinstance(first.get("kind"), str):
        return "", host_lines(group.get("fix")), ""
    lines = [] if first["kind"] == "none" else host_lines(first.get("command"))
    return host_text(first["kind"], NAME_LENGTH), lines, "" if lines else host_text(first.get("reason"), DETAIL_LENGTH)


def _group(value):
    """A denial group's parts fit to show, or None for what is not a group."""
    if not isinstance(value, dict):
        return None
    booleans = value.get("booleans")
    kind, fix, reason = _remedy(value)
    return {
        "count": host_count(value.get("count")),
        "source_type": host_text(value.get("source_type"), NAME_LENGTH),
        "target_type": host_text(value.get("target_type"), NAME_LENGTH),
        "class": host_text(value.get("class"), NAME_LENGTH),
        "permissions": _texts(value.get("permissions"), NAME_LENGTH, 20),
        "verdict": host_text(value.get("verdict"), NAME_LENGTH),
        "remedy_kind": kind,
        "fix": fix,
        "remedy_reason": reason,
        "unknown_permissions": _texts(value.get("unknown_permissions"), NAME_LENGTH, 20),
        "constraint": host_text(value.get("constraint"), DETAIL_LENGTH),
        "booleans": [
            (host_text(b.get("name"), NAME_LENGTH), b.get("current"))
            for b in (booleans[: LIST_ITEMS * 4] if isinstance(booleans, list) else [])
            if isinstance(b, dict) and isinstance(b.get("current"), bool)
        ][:LIST_ITEMS],
        "commands": _texts(value.get("commands"), items=5),
        "names": _texts(value.get("names"), items=5),
        "permissive_domain": value.get("permissive_domain") is True,
    }


def remedy_text(group):
    """A group's first remedy on one line: its command's lines joined by "; ",
    else its reason; "kind: " before it (none for a document's bare fix)."""
    shown = "; ".join(group["fix"]) or group["remedy_reason"]
    if not group["remedy_kind"]:
        return shown
    return group["remedy_kind"] + (": " + shown if shown else "")


def group_line(group):
    """A group on one line: '3x { read } httpd_t -> shadow_t file: verdict (kind: command)'."""
    text = "%sx { %s } %s -> %s %s" % (
        group["count"],
        " ".join(group["permissions"]),
        group["source_type"],
        group["target_type"],
        group["class"],
    )
    if group["verdict"]:
        text += ": " + group["verdict"]
    if group["permissive_domain"]:
        text += " [permissive domain]"
    remedy = remedy_text(group)
    if remedy:
        text += " (%s)" % remedy
    return text


def _finding(value):
    if not isinstance(value, dict) or not isinstance(value.get("id"), str):
        return None
    severity = host_text(value.get("severity"), NAME_LENGTH)
    return {
        "id": host_text(value["id"], NAME_LENGTH),
        "severity": severity,
        "rank": SEVERITIES.index(severity) + 1 if severity in SEVERITIES else 0,
        "title": host_text(value.get("title"), DETAIL_LENGTH),
        "evidence": _texts(value.get("evidence"), DETAIL_LENGTH),
        "fix": host_lines(value.get("fix")),
    }


# What kavrel says on standard error when a privileged read was refused, for
# documents written before they recorded it themselves.
_STDERR_REFUSALS = (
    ("Failed to switch to PERMISSIVE mode",
     "sudo setenforce 0 was refused, so the host was read in enforcing mode"),
    ("Permission denied when running semodule -l", "could not read sudo semodule -l (permission denied)"),
)


def _unread(report, stderr):
    """What could not be read on the host, each in words: from the document's
    own record when it has one, else from kavrel's standard error."""
    sources = report.get("unread_sources")
    if isinstance(sources, list):
        unread = []
        for s in sources[:LIST_ITEMS]:
            if isinstance(s, dict) and isinstance(s.get("source"), str):
                reason = host_text(s.get("reason"), DETAIL_LENGTH)
                source = host_text(s["source"], NAME_LENGTH)
                unread.append("could not read %s (%s)" % (source, reason) if reason else "could not read " + source)
        return unread
    if not stderr:
        return []
    return [reason for marker, reason in _STDERR_REFUSALS if marker in stderr]


def _empty_row(host):
    row = {key: "" for key, _, _, _, _ in COLUMNS}
    row.update(host=host, reason="", denial_list=[], denial_total=0, groups=[], group_total=0,
               finding_list=[], finding_total=0, finding_ids=[], unread=[], booleans=[], drift=[],
               findings_sort="", worst_rank=0)
    return row


def _set_status(row, status, reason):
    row["status"] = status
    row["reason"] = host_text(reason, DETAIL_LENGTH)
    return row


def denial_count(items):
    """The sum of the counts of denials or denial groups, as text; "?" when a
    count is not one that kavrel writes."""
    counts = [host_count(item.get("count")) for item in items]
    return "?" if "?" in counts else str(sum(map(int, counts)))


def judge_host(host, outcome, document, stderr=None, made=""):
    """One host's row from its outcome (a dict or None), its document (text,
    bytes, None, or Unreadable when it is there but was not read), kavrel's
    standard error there (text or None) and when the document (or, without
    one, the outcome) was written, as UTC ISO 8601 text.

    The row holds the columns' values and, for the page, the lists behind them,
    all of it fit to show.
    """
    row = _empty_row(host_text(host, CELL_LENGTH))
    row["host_name"] = row["host"]
    row["generated_at"] = made
    outcome = outcome if isinstance(outcome, dict) else {}
    row["architecture"] = host_text(outcome.get("architecture"), NAME_LENGTH)
    status = outcome.get("status")
    if status == "unreachable":
        return _set_status(row, "unreachable", outcome.get("reason"))
    if status == "failed":
        reason = outcome.get("reason")
        return _set_status(row, "failed", reason if isinstance(reason, str) and reason.strip() else "the run failed")
    if status is None and outcome == {} and document is None:
        return _set_status(row, "unreachable", "no result from this run")
    if document is None:
        return _set_status(row, "failed", "no report was saved")
    if isinstance(document, Unreadable):
        return _set_status(row, "failed", "the document %s" % document)
    try:
        report = parse_document(document)
    except Unreadable as error:
        return _set_status(row, "failed", str(error))
    if (
        not isinstance(report, dict)
        or not isinstance(report.get("present"), bool)
        or not isinstance(report.get("current_mode"), str)
    ):
        return _set_status(row, "failed", "the output is not a kavrel report")

    row["status"] = "ok"
    # What the document says of itself, when it says it.
    if isinstance(report.get("host_name"), str) and report["host_name"]:
        row["host_name"] = host_text(report["host_name"], NAME_LENGTH)
    if isinstance(report.get("generated_at"), str) and report["generated_at"]:
        row["generated_at"] = host_text(report["generated_at"], NAME_LENGTH)
    row["present"] = "yes" if report["present"] else "no"
    row["current_mode"] = host_text(report["current_mode"])
    for key in ("configured_mode", "policy_type", "policy_version"):
        row[key] = host_text(report.get(key))
    status_part = report.get("selinux_status")
    if isinstance(status_part, dict):
        modules = status_part.get("loaded_modules")
        if isinstance(modules, list):
            row["loaded_modules"] = str(len(modules))
        denials = status_part.get("avc_denials")
        if isinstance(denials, list):
            valid = [d for d in denials if isinstance(d, dict)]
            row["denials"] = denial_count(valid)
            row["denial_total"] = len(valid)
            row["denial_list"] = [
                (host_count(d.get("count")), host_text(d.get("message"), DETAIL_LENGTH))
                for d in valid[:LIST_ITEMS]
            ]
            if valid:
                first = valid[0].get("message")
                row["top_denial"] = ("%sx %s" % (
                    host_count(valid[0].get("count")),
                    shorten_denial(first) if isinstance(first, str) else "",
                )).rstrip()
    groups = report.get("avc_denial_groups")
    if isinstance(groups, list):
        valid = [g for g in (_group(g) for g in groups[: LIST_ITEMS * 4]) if g is not None]
        row["group_total"] = sum(1 for g in groups if isinstance(g, dict))
        row["groups"] = valid[:LIST_ITEMS]
        # Every denial read is in a group: they count them all.
        row["denials"] = denial_count([g for g in groups if isinstance(g, dict)])
        # Each group cut on its own, so that a long first remedy hides no
        # other group.
        row["top_denial_groups"] = " / ".join(shorten(group_line(g), GROUP_LENGTH) for g in valid[:TOP_GROUPS])
    findings = report.get("findings")
    if isinstance(findings, list):
        valid = [f for f in (_finding(f) for f in findings) if f is not None]
        row["finding_total"] = len(valid)
        row["finding_list"] = valid[:FINDINGS_KEPT]
        ids = {}  # id: (rank, severity), the most severe of its findings
        for f in valid:
            if f["id"] in ids or len(ids) < FINDING_IDS_PER_HOST:
                ids[f["id"]] = max(ids.get(f["id"], (-1, "")), (f["rank"], f["severity"]))
        row["finding_ids"] = list(ids.items())
        if valid:
            worst = max(valid, key=lambda f: f["rank"])
            row["worst_rank"] = worst["rank"]
            row["findings"] = "%d (%s)" % (len(valid), worst["severity"] or "?")
            row["findings_sort"] = str(worst["rank"] * 10**7 + min(len(valid), 10**7 - 1))
        else:
            row["findings"] = row["findings_sort"] = "0"
    booleans = report.get("booleans")
    if isinstance(booleans, list):
        # The same names on every host: held once.
        row["booleans"] = [
            (sys.intern(host_text(b["name"], NAME_LENGTH)), b["current"])
            for b in booleans[:BOOLEANS_PER_HOST]
            if isinstance(b, dict) and isinstance(b.get("name"), str) and isinstance(b.get("current"), bool)
        ]
    row["unread"] = _unread(report, stderr)
    if row["unread"]:
        _set_status(row, "partial", "; ".join(row["unread"]))
    return row


def failed_row(host, reason):
    """The row of a host whose results could not be judged at all."""
    return _set_status(_empty_row(host_text(host, CELL_LENGTH)), "failed", reason)


def mode_class(row):
    """The colour class of a row: enforcing, permissive, absent, failed or unknown."""
    if row["status"] not in ("ok", "partial"):
        return "failed"
    if row["present"] == "no":
        return "absent"
    if row["current_mode"] in ("enforcing", "permissive"):
        return row["current_mode"]
    return "unknown"


def on_off(value):
    return "on" if value else "off"


def cell(row, key):
    """The text of a column: the status carries its reason."""
    if key == "status" and row["status"] != "ok" and row["reason"]:
        return shorten(row["status"] + ": " + row["reason"], CELL_LENGTH)
    return row[key]
