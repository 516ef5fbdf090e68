"""fleet.html: a page of its own style and script, host text as text only."""

import base64
import hashlib
import html

from .text import DETAILS_BUDGET, FLEET_FINDING_ROWS
from .rows import PAGE_COLUMNS, SEVERITIES, cell, group_line, mode_class, on_off
from .totals import fleet_findings, tally

_PAGE_STYLE = """
body { font: 14px/1.4 system-ui, sans-serif; margin: 1.5em; color: #1a1a1a; }
h1 { font-size: 1.3em; margin: 0 0 .3em; }
p.tally { margin: 0 0 1em; color: #444; }
table { border-collapse: collapse; }
th, td { padding: .3em .6em; border-bottom: 1px solid #ddd; text-align: left;
         vertical-align: top; }
td.number { text-align: right; white-space: nowrap; }
td.time { white-space: nowrap; }
td.status { min-width: 20em; }
#fleet th { background: #f3f3f3; cursor: pointer; user-select: none; white-space: nowrap; }
#fleet-findings { margin-bottom: 1.2em; }
#fleet-findings th { background: #f3f3f3; }
th[aria-sort=ascending]::after { content: " \\25B2"; }
th[aria-sort=descending]::after { content: " \\25BC"; }
tr.summary { cursor: pointer; }
tr.summary:hover td { filter: brightness(.96); }
tr.details td { background: #fafafa; padding: .6em 1.2em; }
tr.details h2 { font-size: 1em; margin: .4em 0 .2em; }
tr.details ol, tr.details ul { margin: 0; padding-left: 1.5em; }
tr.details code { font-size: 12px; word-break: break-all; }
.mode-enforcing td.mode, .legend .mode-enforcing { background: #b9e4c0; }
.mode-permissive td.mode, .legend .mode-permissive { background: #ffe08a; }
.mode-absent td.mode, .legend .mode-absent { background: #d4d8dd; }
.mode-failed td.mode, .legend .mode-failed { background: #f4a6a6; }
.legend span { display: inline-block; padding: .1em .6em; margin-right: .4em; }
.severity { display: inline-block; padding: 0 .4em; border-radius: 3px; background: #e4e4e4; }
.severity-high { background: #f4a6a6; }
.severity-medium { background: #ffe08a; }
.severity-low { background: #cfe3f7; }
"""

# Sorting keeps each host's details row with it: a host is one tbody.
_PAGE_SCRIPT = """
(function () {
  var table = document.getElementById("fleet");
  var headers = table.tHead.rows[0].cells;
  function key(body, column, number) {
    var text = body.rows[0].cells[column].getAttribute("data-sort");
    if (text === "") return null;
    if (number) { var n = parseFloat(text); return isNaN(n) ? null : n; }
    return text.toLowerCase();
  }
  function sortBy(column) {
    var th = headers[column];
    var number = th.getAttribute("data-type") === "number";
    var direction = th.getAttribute("aria-sort") === "ascending" ? -1 : 1;
    for (var i = 0; i < headers.length; i++) headers[i].removeAttribute("aria-sort");
    th.setAttribute("aria-sort", direction === 1 ? "ascending" : "descending");
    var bodies = Array.prototype.slice.call(table.tBodies);
    bodies.sort(function (a, b) {
      var x = key(a, column, number), y = key(b, column, number);
      if (x === null || y === null) {  // empty cells last either way
        if (x !== y) return x === null ? 1 : -1;
      } else if (x !== y) {
        return (x < y ? -1 : 1) * direction;
      }
      return a.getAttribute("data-index") - b.getAttribute("data-index");
    });
    bodies.forEach(function (body) { table.appendChild(body); });
  }
  for (var i = 0; i < headers.length; i++) {
    headers[i].addEventListener("click", sortBy.bind(null, i));
  }
  function toggle(body) {
    var details = body.rows[1];
    details.hidden = !details.hidden;
    body.rows[0].setAttribute("aria-expanded", String(!details.hidden));
  }
  Array.prototype.forEach.call(table.tBodies, function (body) {
    body.rows[0].addEventListener("click", function () { toggle(body); });
    body.rows[0].addEventListener("keydown", function (e) {
      if (e.key === "Enter" || e.key === " ") { e.preventDefault(); toggle(body); }
    });
  });
})();
"""


def _csp_hash(text):
    return "'sha256-%s'" % base64.b64encode(hashlib.sha256(text.encode()).digest()).decode()


# The page's own style and script are allowed by their hashes and nothing else
# is: even markup that escaped the escaping could neither run nor fetch.
_PAGE_POLICY = (
    "default-src 'none'; script-src %s; style-src %s; base-uri 'none'; form-action 'none'"
    % (_csp_hash(_PAGE_SCRIPT), _csp_hash(_PAGE_STYLE))
)


class _Budget:
    """How much more of a host's text its details may show."""

    def __init__(self, left):
        self.left = left

    def take(self, items, size):
        """The leading items that still fit; `size` measures one."""
        kept = []
        for item in items:
            n = size(item)
            if n > self.left:
                break
            self.left -= n
            kept.append(item)
        return kept


def _more(shown, total):
    return "<p>and %d more not shown</p>" % (total - shown) if total > shown else ""


def _severity(severity):
    return '<span class="severity severity-%s">%s</span>' % (
        severity if severity in SEVERITIES else "unknown", html.escape(severity or "?"))


def _details_html(row):
    esc = html.escape
    budget = _Budget(DETAILS_BUDGET - len(row["reason"]))
    parts = []
    if row["reason"]:
        parts.append("<h2>%s</h2><p>%s</p>" % (esc(row["status"].capitalize()), esc(row["reason"])))
    if row["status"] not in ("ok", "partial"):
        return "".join(parts)

    if row["finding_list"] or row["findings"]:
        shown = budget.take(row["finding_list"], lambda f: len(f["id"]) + len(f["title"])
                            + sum(map(len, f["evidence"])) + sum(map(len, f["fix"])))
        items = "".join(
            "<li>%s <code>%s</code> %s%s%s</li>" % (
                _severity(f["severity"]), esc(f["id"]), esc(f["title"]),
                "<ul>%s</ul>" % "".join("<li>%s</li>" % esc(e) for e in f["evidence"]) if f["evidence"] else "",
                "<p>Fix: %s</p>" % "<br>".join("<code>%s</code>" % esc(line) for line in f["fix"]) if f["fix"] else "")
            for f in shown)
        parts.append("<h2>Findings</h2>%s%s" % ("<ul>%s</ul>" % items if items else "<p>none</p>",
                                                _more(len(shown), row["finding_total"])))
    if row["denial_list"]:
        shown = budget.take(row["denial_list"], lambda d: len(d[1]))
        items = "".join("<li>%s&times; <code>%s</code></li>" % (esc(count), esc(message))
                        for count, message in shown)
        parts.append("<h2>Denials</h2><ol>%s</ol>%s" % (items, _more(len(shown), row["denial_total"])))
    else:
        parts.append("<h2>Denials</h2><p>none listed</p>")
    if row["groups"]:
        shown = budget.take(row["groups"], lambda g: len(group_line(g)) + len(g["constraint"])
                            + sum(len(n) for n, _ in g["booleans"])
                            + sum(map(len, g["commands"] + g["names"] + g["unknown_permissions"])))
        items = []
        for g in shown:
            extra = []
            if g["booleans"]:
                extra.append("booleans: " + ", ".join(
                    "<code>%s</code> (now %s)" % (esc(name), on_off(current)) for name, current in g["booleans"]))
            if g["constraint"]:
                extra.append("constraint: <code>%s</code>" % esc(g["constraint"]))
            if g["commands"]:
                extra.append("commands: " + ", ".join("<code>%s</code>" % esc(c) for c in g["commands"]))
            if g["names"]:
                extra.append("names: " + ", ".join("<code>%s</code>" % esc(n) for n in g["names"]))
            if g["unknown_permissions"]:
                extra.append("unknown to the policy: <code>%s</code>" % esc(" ".join(g["unknown_permissions"])))
            command = "<br>".join("<code>%s</code>" % esc(line) for line in g["fix"])
            if g["remedy_kind"]:  # a command of several lines keeps them
                extra.append("first remedy (%s): %s" % (esc(g["remedy_kind"]), command or esc(g["remedy_reason"])))
            elif command:  # a document written before remedies
                extra.append("fix: " + command)
            head = "%s&times; <code>{ %s } %s -&gt; %s %s</code> %s%s" % (
                esc(g["count"]), esc(" ".join(g["permissions"])), esc(g["source_type"]),
                esc(g["target_type"]), esc(g["class"]), esc(g["verdict"]),
                " (permissive domain)" if g["permissive_domain"] else "")
            items.append("<li>%s%s</li>" % (head, "".join("<br>" + e for e in extra)))
        parts.append("<h2>Denial groups</h2><ol>%s</ol>%s" % ("".join(items), _more(len(shown), row["group_total"])))
    if row["drift"]:
        shown = budget.take(row["drift"], lambda d: len(d[0]))
        items = "".join(
            "<li><code>%s</code> is %s here, %s on most hosts</li>" % (esc(name), on_off(value), on_off(common))
            for name, value, common in shown)
        parts.append("<h2>Boolean drift</h2><ul>%s</ul>%s" % (items, _more(len(shown), len(row["drift"]))))
    else:
        parts.append("<h2>Boolean drift</h2><p>none</p>")
    return "".join(parts)


def _fleet_findings_html(counts):
    if counts is None:
        return ""
    esc = html.escape
    body = "".join(
        "<tr><td><code>%s</code></td><td>%s</td><td class=\"number\">%d</td></tr>" % (esc(fid), _severity(sev), hosts)
        for fid, sev, hosts in counts[:FLEET_FINDING_ROWS])
    if len(counts) > FLEET_FINDING_ROWS:
        body += "<tr><td colspan=\"3\">and %d more</td></tr>" % (len(counts) - FLEET_FINDING_ROWS)
    if not counts:
        body = "<tr><td colspan=\"3\">No host has a finding.</td></tr>"
    return ('<table id="fleet-findings"><thead><tr><th scope="col">Finding</th>'
            '<th scope="col">Highest severity</th><th scope="col">Hosts</th></tr></thead>'
            "<tbody>%s</tbody></table>" % body)


def page_head(tally_text, counts, note=""):
    """The page up to its hosts: the tally (and `note`, when not every host is
    shown), the fleet's findings (`counts`, None without any), the header."""
    esc = html.escape
    head = "".join(
        '<th scope="col" data-type="%s">%s</th>' % ("number" if number else "text", esc(title))
        for _, _, title, number, _ in PAGE_COLUMNS
    )
    legend = "".join(
        '<span class="mode-%s">%s</span>' % (m, m) for m in ("enforcing", "permissive", "absent", "failed")
    )
    return (
        "<!DOCTYPE html>\n"
        '<html lang="en"><head><meta charset="utf-8">'
        '<meta http-equiv="Content-Security-Policy" content="%s">'
        "<title>kavrel fleet summary</title>"
        '<meta name="viewport" content="width=device-width, initial-scale=1">'
        "<style>%s</style></head><body>"
        "<h1>kavrel fleet summary</h1>"
        '<p class="tally">%s.%s Click a column to sort, a host to see its findings, denials and boolean drift.</p>'
        "%s"
        '<p class="legend">%s</p>'
        '<table id="fleet"><thead><tr>%s</tr></thead>'
        % (_PAGE_POLICY, _PAGE_STYLE, esc(tally_text), esc(note), _fleet_findings_html(counts), legend, head)
    )


def page_row(row, index):
    """A host's part of the page: its row and its folded details."""
    esc = html.escape
    cells = []
    for key, _, _, number, _ in PAGE_COLUMNS:
        text = cell(row, key)
        sort = row["findings_sort"] if key == "findings" else text
        classes = [c for c in ("mode" if key == "current_mode" else "", "status" if key == "status" else "",
                               "time" if key == "generated_at" else "", "number" if number else "") if c]
        cells.append(
            '<td%s data-sort="%s">%s</td>'
            % (' class="%s"' % " ".join(classes) if classes else "", esc(sort), esc(text))
        )
    return (
        '<tbody class="host mode-%s" data-index="%d" data-host="%s">'
        '<tr class="summary" tabindex="0" aria-expanded="false">%s</tr>'
        '<tr class="details" hidden><td colspan="%d">%s</td></tr></tbody>'
        % (mode_class(row), index, esc(row["host"]), "".join(cells), len(PAGE_COLUMNS), _details_html(row))
    )


def page_tail():
    return "</table><script>%s</script></body></html>\n" % _PAGE_SCRIPT


def to_html(rows):
    return (page_head(tally(rows), fleet_findings(rows)) + "".join(page_row(row, i) for i, row in enumerate(rows))
            + page_tail())
