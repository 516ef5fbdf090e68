#!/usr/bin/env python3
"""Unit tests of fleet/summarize: rows from results, drift, shortening, the three outputs."""

import contextlib
import csv
import importlib.machinery
import importlib.util
import io
import json
import os
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
_loader = importlib.machinery.SourceFileLoader("summarize", os.path.join(HERE, "summarize"))
_spec = importlib.util.spec_from_loader("summarize", _loader)
summarize = importlib.util.module_from_spec(_spec)
_loader.exec_module(summarize)

READ_SHADOW = (
    'avc:  denied  { read } for  pid=1613 comm="cat" name="shadow" dev="vda" ino=304 '
    "scontext=system_u:system_r:httpd_t:s0 tcontext=system_u:object_r:shadow_t:s0 "
    "tclass=file permissive=1"
)


def document(present=True, mode="enforcing", booleans=(), modules=3, denials=()):
    return json.dumps({
        "present": present,
        "current_mode": mode,
        "configured_mode": mode if present else None,
        "policy_type": "default" if present else None,
        "policy_version": "33" if present else None,
        "booleans": [{"name": n, "current": v, "pending": v} for n, v in booleans],
        "warnings": [],
        "selinux_status": {
            "loaded_modules": [{"name": "m%d" % i} for i in range(modules)],
            "avc_denials": [{"count": c, "message": m} for c, m in denials],
        },
    }, indent=2) + "\n"


class ShortenDenial(unittest.TestCase):
    def test_cases(self):
        cases = [
            (READ_SHADOW, "{ read } httpd_t -> shadow_t file (cat)"),
            # A process name with spaces is quoted by the kernel.
            (READ_SHADOW.replace('comm="cat"', 'comm="my  cat"'), "{ read } httpd_t -> shadow_t file (my cat)"),
            (READ_SHADOW.replace('comm="cat" ', ""), "{ read } httpd_t -> shadow_t file"),
            ("avc:  denied  { read write } for scontext=a:b:c_t tcontext=x:y:z_t tclass=sock_file",
             "{ read write } c_t -> z_t sock_file"),
            # Not the usual shape: the text itself, on one line.
            ("avc:  received policyload notice (seqno=2)\n", "avc: received policyload notice (seqno=2)"),
            ("avc:  denied  { read } for tcontext=x:y:z_t", "avc: denied { read } for tcontext=x:y:z_t"),
        ]
        for message, short in cases:
            with self.subTest(message=message):
                self.assertEqual(summarize.shorten_denial(message), short)

    def test_long_text_is_cut_with_an_ellipsis(self):
        short = summarize.shorten_denial("avc:  " + "x" * 300)
        self.assertEqual(len(short), summarize.SHORT_DENIAL_LENGTH)
        self.assertTrue(short.endswith("..."))


class JudgeHost(unittest.TestCase):
    def test_status_and_reason(self):
        cases = [
            ({"status": "unreachable", "reason": "ssh: connect to host h: Connection refused"}, None,
             "unreachable", "ssh: connect to host h: Connection refused"),
            ({"status": "failed", "reason": "kavrel exited with status 2"}, document(),
             "failed", "kavrel exited with status 2"),
            (None, None, "unreachable", "no result from this run"),
            ({"status": "ok"}, None, "failed", "no report was saved"),
            ({"status": "ok"}, "The program will ask for your sudo password.\n" + document(),
             "failed", "the output is not a JSON document (Expecting value: line 1 column 1 (char 0))"),
            ({"status": "ok"}, "[]\n", "failed", "the output is not a kavrel report"),
            ({"status": "ok"}, '{"present": "yes", "current_mode": "x"}', "failed",
             "the output is not a kavrel report"),
            ({"status": "ok"}, document(), "ok", ""),
            (None, document(), "ok", ""),  # a folder of reports alone
        ]
        for outcome, doc, status, reason in cases:
            with self.subTest(outcome=outcome, doc=(doc or "")[:40]):
                row = summarize.judge_host("h", outcome, doc)
                self.assertEqual((row["status"], row["reason"]), (status, reason))

    def test_columns_of_a_report(self):
        row = summarize.judge_host(
            "h", {"status": "ok", "architecture": "aarch64", "exit_status": 0},
            document(modules=2, denials=[(3, READ_SHADOW), (1, "avc:  denied  { x }")]))
        self.assertEqual(
            [row[k] for k in ("architecture", "present", "current_mode", "configured_mode", "policy_type",
                              "policy_version", "loaded_modules", "denials", "top_denial")],
            ["aarch64", "yes", "enforcing", "enforcing", "default", "33", "2", "2",
             "3x { read } httpd_t -> shadow_t file (cat)"])

    def test_a_report_without_extended_status_leaves_its_columns_empty(self):
        doc = json.loads(document(present=False, mode="disabled"))
        del doc["selinux_status"]
        row = summarize.judge_host("h", None, json.dumps(doc))
        self.assertEqual((row["present"], row["configured_mode"], row["loaded_modules"], row["denials"]),
                         ("no", "", "", ""))


class Drift(unittest.TestCase):
    def drift(self, *hosts):
        rows = [summarize.judge_host("h%d" % i, None, document(booleans=b)) for i, b in enumerate(hosts)]
        return [r["boolean_drift"] for r in summarize.mark_drift(rows)]

    def test_against_the_most_common_value(self):
        self.assertEqual(
            self.drift([("a", True), ("b", False)], [("a", False), ("b", False)], [("a", True), ("b", True)]),
            ["", "a=off", "b=on"])

    def test_a_tie_goes_to_the_value_seen_first(self):
        self.assertEqual(self.drift([("a", False)], [("a", True)]), ["", "a=on"])
        self.assertEqual(self.drift([("a", True)], [("a", False)]), ["", "a=off"])

    def test_only_hosts_that_report_a_boolean_count_for_it(self):
        rows = [summarize.judge_host("h0", None, document(booleans=[("a", True), ("only", False)])),
                summarize.judge_host("h1", None, document(booleans=[("a", True)])),
                summarize.judge_host("h2", None, None),
                summarize.judge_host("h3", None, document(present=False, mode="disabled"))]
        self.assertEqual([r["boolean_drift"] for r in summarize.mark_drift(rows)], ["", "", "", ""])


class Outputs(unittest.TestCase):
    def rows(self):
        hostile = READ_SHADOW.replace('comm="cat"', 'comm="<img src=x onerror=alert(1)>|a,b"')
        return summarize.mark_drift([
            summarize.judge_host("web|1", {"status": "ok", "architecture": "x86_64"},
                                 document(denials=[(2, hostile)])),
            summarize.judge_host("<b>db</b>", {"status": "failed", "reason": 'line one "quoted"'}, None),
        ])

    def test_csv_round_trips_every_cell(self):
        rows = self.rows()
        parsed = list(csv.reader(io.StringIO(summarize.to_csv(rows))))
        self.assertEqual(parsed[0][0], "host")
        self.assertEqual([r[0] for r in parsed[1:]], ["web|1", "<b>db</b>"])
        self.assertEqual(parsed[1][9], "2x { read } httpd_t -> shadow_t file (<img src=x onerror=alert(1)>|a,b)")
        self.assertEqual(parsed[2][11], 'failed: line one "quoted"')

    def test_markdown_escapes_the_cell_separator(self):
        lines = summarize.to_markdown(self.rows()).splitlines()
        self.assertEqual(len(lines), 4)
        self.assertTrue(lines[2].startswith("| web\\|1 | x86_64 | yes |"))
        self.assertEqual(lines[2].count(" | "), len(summarize.COLUMNS) - 1)

    def test_page_escapes_what_hosts_report(self):
        page = summarize.to_html(self.rows())
        self.assertNotIn("<img", page)
        self.assertNotIn("<b>db", page)
        self.assertIn("&lt;img src=x onerror=alert(1)&gt;", page)
        self.assertIn('data-host="&lt;b&gt;db&lt;/b&gt;"', page)
        for external in ("<link", "<img", "<iframe", "<script src", "url(", "@import"):
            self.assertNotIn(external, page)


class Folder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def tearDown(self):
        for name in os.listdir(self.dir):
            os.remove(os.path.join(self.dir, name))
        os.rmdir(self.dir)

    def put(self, name, text):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(text)

    def run_main(self):
        with contextlib.redirect_stdout(io.StringIO()):
            return summarize.main([self.dir])

    def hosts_in_csv(self):
        with open(os.path.join(self.dir, "fleet.csv")) as f:
            return [(r[0], r[11]) for r in list(csv.reader(f))[1:]]

    def test_without_a_host_list_every_result_is_a_host_in_name_order(self):
        self.put("b.json", document())
        self.put("a.json", document(present=False, mode="disabled"))
        self.put("c.outcome", json.dumps({"status": "unreachable", "reason": "r"}))
        self.put("notes.txt", "not a result")
        self.assertEqual(self.run_main(), 1)
        self.assertEqual(self.hosts_in_csv(), [("a", "ok"), ("b", "ok"), ("c", "unreachable")])
        self.assertEqual(sorted(os.listdir(self.dir)),
                         ["a.json", "b.json", "c.outcome", "fleet.csv", "fleet.html", "fleet.md", "notes.txt"])

    def test_the_host_list_gives_order_and_membership(self):
        self.put(summarize.HOSTS_FILE, "zulu\nalpha\n\n")
        self.put("zulu.json", document())
        self.put("zulu.outcome", json.dumps({"status": "ok"}))
        self.put("alpha.json", document())
        self.put("alpha.outcome", json.dumps({"status": "ok"}))
        self.put("old.json", document())  # a host of an earlier run
        self.assertEqual(self.run_main(), 0)
        self.assertEqual(self.hosts_in_csv(), [("zulu", "ok"), ("alpha", "ok")])

    def test_usage_and_a_missing_folder(self):
        with contextlib.redirect_stderr(io.StringIO()):
            self.assertEqual(summarize.main([]), 2)
            self.assertEqual(summarize.main([os.path.join(self.dir, "missing")]), 2)


if __name__ == "__main__":
    unittest.main()
