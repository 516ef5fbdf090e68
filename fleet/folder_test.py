#!/usr/bin/env python3
"""Unit tests of a reports folder as a whole: which hosts it summarises, the
summaries written one host at a time (the same bytes as from rows in memory,
the page bounded), the fleet-wide verdict, a run's results put in place, and
the playbook on this machine alone."""

import contextlib
import csv
import hashlib
import io
import json
import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import hostile  # noqa: E402
from hostile import document, finding, group, remedy  # noqa: E402

summarize = hostile.load_summarize()


def doc_text(**kwargs):
    return hostile.text(document(**kwargs))


def run_line(status=0, size=0, arch="x86_64", extra=""):
    """The run script's output, as Ansible registers it."""
    return {"stdout": "kavrel-arch: %s\nkavrel-dir: /tmp/kavrel.x\n\n\n%skavrel-run: ended %d %d\n"
            % (arch, extra, status, size), "rc": 0}


class Commit(unittest.TestCase):
    def test_outcomes(self):
        ok = run_line(1, 3)
        cases = [
            ({"run": None, "timeout": "soon"},
             {"status": "failed", "reason": 'kavrel_timeout is a whole number of seconds, at least 1 (here: "soon")'}),
            ({"run": None, "timeout": "300"}, {"status": "unreachable", "reason": "no result from this run"}),
            ({"run": {"unreachable": True, "msg": "ssh: Connection refused"}},
             {"status": "unreachable", "reason": "ssh: Connection refused"}),
            ({"run": {"stdout": "kavrel-arch: i686\nkavrel-run: no-executable\n", "rc": 1}},
             {"status": "failed", "architecture": "i686",
              "reason": "no kavrel executable for architecture i686 (there are kavrel-x86_64 and kavrel-aarch64)"}),
            ({"run": {"stdout": "kavrel-arch: x86_64\udcff\nkavrel-run: no-executable\n", "rc": 1}},
             {"status": "failed", "architecture": "x86_64\\udcff",
              "reason": "no kavrel executable for architecture x86_64\\udcff (there are kavrel-x86_64 and "
                        "kavrel-aarch64)"}),
            ({"run": {"stdout": "kavrel-arch: x86_64\nkavrel-fail: no directory on the host where programs may run: "
                                "tried /tmp (programs may not run there)\n", "rc": 1}},
             {"status": "failed", "architecture": "x86_64",
              "reason": "no directory on the host where programs may run: tried /tmp (programs may not run there)"}),
            ({"run": {"stdout": "kavrel-arch: x86_64\nkavrel-run: timed-out 3 0\n"}},
             {"status": "failed", "architecture": "x86_64", "reason": "timed out after 3 s"}),
            ({"run": run_line(2, 0, extra="kavrel-stderr: zarlo: cannot unpack\n")},
             {"status": "failed", "architecture": "x86_64", "reason": "kavrel exited with status 2: zarlo: cannot unpack"}),
            ({"run": run_line(137, 0)}, {"status": "failed", "architecture": "x86_64",
                                         "reason": "kavrel was ended by signal 9"}),
            ({"run": run_line(0, 67108865)}, {"status": "failed", "architecture": "x86_64",
                                              "reason": "the document is larger than 64 MiB (67108865 bytes)"}),
            ({"run": {"stdout": "kavrel-arch: x86_64\nsh: 1: oops\n", "rc": 2}},
             {"status": "failed", "architecture": "x86_64",
              "reason": "the run on the host gave no result (status 2: sh: 1: oops)"}),
            ({"run": {"failed": True, "msg": "Failed to transfer\nmore", "rc": None}},
             {"status": "failed", "architecture": "", "reason": "Failed to transfer"}),
            ({"run": ok, "fetch": {"failed": True, "msg": "file not found"}},
             {"status": "failed", "architecture": "x86_64", "reason": "file not found"}),
            ({"run": ok, "fetch": {"unreachable": True, "msg": "gone"}}, {"status": "unreachable", "reason": "gone"}),
            ({"run": ok, "fetch": {"changed": True}}, {"status": "ok", "architecture": "x86_64", "exit_status": 1}),
        ]
        for result, wanted in cases:
            with self.subTest(result=result):
                self.assertEqual(summarize.outcome(result)[0], wanted)

    def test_files_put_in_place_and_stale_ones_removed(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        os.mkdir(os.path.join(folder, ".incoming"))

        def put(name, data):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)

        put(".incoming/good.json", b'{"a": 1}\nsudo said no\n')
        put(".incoming/short.json", b'{"a"')  # not what the run counted
        put(".incoming/other.json", b'{"a": 2}\n')  # not what the run hashed
        for name in ("good", "short", "gone"):
            put(name + ".json", b"old")
            put(name + ".stderr", b"old")
        lines = [json.dumps({"host": "good", "run": run_line(0, 9), "fetch": {}}),
                 json.dumps({"host": "short", "run": run_line(0, 9), "fetch": {}}),
                 json.dumps({"host": "other", "run": run_line(0, 9, extra="kavrel-sum: %s\n" % hashlib.sha256(
                     b'{"a": 1}\n').hexdigest()), "fetch": {}}),
                 json.dumps({"host": "gone", "run": {"unreachable": True, "msg": "down"}})]
        self.assertEqual(summarize.commit_run(folder, lines), 4)
        files = {}
        for name in os.listdir(folder):
            if name != ".incoming":
                with open(os.path.join(folder, name), "rb") as f:
                    files[name] = (f.read(), stat.S_IMODE(os.fstat(f.fileno()).st_mode))
        self.assertEqual(files, {
            "good.json": (b'{"a": 1}\n', 0o600), "good.stderr": (b"sudo said no\n", 0o600),
            "good.outcome": (b'{"status": "ok", "architecture": "x86_64", "exit_status": 0}\n', 0o600),
            "short.outcome": (b'{"status": "failed", "architecture": "x86_64", "reason": "the fetched results are '
                              b'not the ones the run wrote"}\n', 0o600),
            "other.outcome": files["short.outcome"],
            "gone.outcome": (b'{"status": "unreachable", "reason": "down"}\n', 0o600)})
        self.assertEqual(os.listdir(os.path.join(folder, ".incoming")), [])


class Streaming(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def put(self, name, text, when=None):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        if when is not None:
            os.utime(path, (when, when))

    def outputs(self):
        texts = {}
        for name in summarize.OUTPUTS:
            with open(os.path.join(self.dir, name), encoding="utf-8") as f:
                texts[name] = f.read()
        return texts

    def summarise(self, *options):
        with contextlib.redirect_stdout(io.StringIO()) as out:
            status = summarize.main(list(options) + [self.dir])
        return status, out.getvalue()

    def test_denials_names_and_times(self):
        # Groups hold every denial; the top list of messages only the first ten.
        groups = [group(count=20), group(count=7, source="other_t")]
        self.put("a.json", doc_text(avc_denial_groups=groups, host_name="a.example.org",
                                    generated_at="2027-01-05T12:34:56Z"))
        self.put("b.json", doc_text(denials=[(3, hostile.READ_SHADOW), (2, "avc:  denied  { x }")]), 86400 * 365)
        self.put("c.outcome", json.dumps({"status": "unreachable", "reason": "r"}), 86400)
        self.summarise()
        rows = [dict(zip(r and [c[0] for c in summarize.COLUMNS], r))
                for r in list(csv.reader(io.StringIO(self.outputs()["fleet.csv"])))[1:]]
        self.assertEqual([(r["host"], r["denials"], r["host_name"], r["generated_at"]) for r in rows], [
            ("a", "27", "a.example.org", "2027-01-05T12:34:56Z"),
            ("b", "5", "b", "1971-01-01T00:00:00Z"),
            ("c", "", "c", "1970-01-02T00:00:00Z")])

    def test_first_remedies_keep_one_line_a_host(self):
        self.put("a.json", doc_text(avc_denial_groups=[group(), group(count=1,
                                                                      remedies=[remedy("none", None, "no proof")])]))
        self.put("b.json", doc_text(avc_denial_groups=[group(remedies=None, fix="a\n=b")]))
        self.summarise()
        texts = self.outputs()
        self.assertEqual([len(texts[n].splitlines()) for n in ("fleet.csv", "fleet.md")], [3, 4])
        column = [c[0] for c in summarize.COLUMNS].index("top_denial_groups")
        head = "x { read } httpd_t -> shadow_t file: allow_rule_missing "
        self.assertEqual([r[column] for r in list(csv.reader(io.StringIO(texts["fleet.csv"])))[1:]], [
            "3%s(allow_module: %s) / 1%s(none: no proof)" % (head, hostile.MODULE.replace("\n", "; "), head),
            "3%s(a; =b)" % head])
        # A module's printf keeps its \n; its && are entities.
        self.assertIn("(allow_module: printf '%s\\\\n' 'module kavrel_httpd_t_shadow_t_file 1.0;'", texts["fleet.md"])
        self.assertIn(".te &amp;&amp; semodule_package", texts["fleet.md"])

    def test_the_same_bytes_as_from_rows_in_memory(self):
        self.put(summarize.HOSTS_FILE, "b\na\n")
        self.put("a.json", doc_text(booleans=[("x", True), ("y", False)], findings=[finding("f", "high")]), 0)
        self.put("b.json", doc_text(booleans=[("x", False), ("y", False)], avc_denial_groups=[group()]), 0)
        self.put("c.json", doc_text(booleans=[("x", False)], findings=[]), 0)
        self.summarise()
        rows = summarize.read_rows(self.dir)
        self.assertEqual([r["boolean_drift"] for r in rows], ["", "x=on", ""])
        self.assertEqual(self.outputs(), {"fleet.csv": summarize.to_csv(rows), "fleet.md": summarize.to_markdown(rows),
                                          "fleet.html": summarize.to_html(rows)})

    def test_a_large_fleet_pages_only_the_hosts_that_need_a_look(self):
        for i in range(12):
            self.put("h%02d.json" % i, doc_text(denials=[], findings=[finding("f", "high")] if i in (3, 7) else []))
        self.put("h05.outcome", json.dumps({"status": "failed", "reason": "no"}))
        with mock.patch("kavrel_fleet.totals.PAGE_HOSTS", 4):
            self.summarise()
        texts = self.outputs()
        self.assertEqual(len(texts["fleet.csv"].splitlines()), 13)
        page = texts["fleet.html"]
        self.assertEqual([h for h in ("h%02d" % i for i in range(12)) if 'data-host="%s"' % h in page],
                         ["h03", "h05", "h07"])
        self.assertIn("The page shows the 3 hosts that most need a look; fleet.csv and fleet.md have every host.", page)

    def test_fail_on_names_the_hosts(self):
        self.put("a.json", doc_text(findings=[finding("f", "medium")]))
        self.put("b.json", doc_text(findings=[finding("f", "low")]))
        self.assertEqual(self.summarise()[0], 0)
        self.assertEqual(self.summarise("--fail-on", "low"),
                         (3, "kavrel fleet: 2 hosts: 2 ok, 0 partial, 0 failed, 0 unreachable; summary in %s\n"
                             "kavrel fleet: 2 hosts have a finding at or above low: a, b\n"
                          % os.path.join(self.dir, "fleet.md")))
        self.assertEqual(self.summarise("--fail-on=medium")[0], 3)
        self.assertEqual(self.summarise("--fail-on", "high")[0], 0)
        self.put("c.outcome", json.dumps({"status": "failed", "reason": "no"}))
        self.assertEqual(self.summarise("--fail-on", "low")[0], 1)  # a failed host comes first
        with contextlib.redirect_stderr(io.StringIO()):
            self.assertEqual(self.summarise("--fail-on", "severe")[0], 2)


class Playbook(unittest.TestCase):
    """The playbook on this machine alone, with hosts that are never reached:
    what it writes (and refuses) before any host answers."""

    def setUp(self):
        if shutil.which("ansible-playbook") is None:
            self.skipTest("ansible-playbook is not installed (scripts/install-deps installs it)")
        self.control = tempfile.mkdtemp(prefix="kavrel-playbook.")
        self.addCleanup(shutil.rmtree, self.control)

    def run_playbook(self, *args):
        inventory = os.path.join(self.control, "inventory.json")
        with open(inventory, "w") as f:
            json.dump({"all": {"hosts": {
                "web/01": {"ansible_host": "127.0.0.1", "ansible_port": _free_port()},
                "web02": {"ansible_host": "127.0.0.1", "ansible_port": _free_port(), "kavrel_timeout": "soon"},
            }}}, f)
        env = dict(PATH=os.environ.get("PATH", "/usr/bin:/bin"), HOME=self.control, PWD=self.control,
                   ANSIBLE_HOME=os.path.join(self.control, "ansible"), ANSIBLE_NOCOLOR="1",
                   ANSIBLE_LOCAL_TEMP=os.path.join(self.control, "tmp"), LANG="C.UTF-8",
                   PYTHONDONTWRITEBYTECODE="1")
        old = os.umask(0o022)
        try:
            return subprocess.run(["ansible-playbook", "-i", inventory, os.path.join(HERE, "kavrel.yml"),
                                   "-e", "kavrel_reports=reports/new"] + list(args), cwd=self.control, env=env,
                                  capture_output=True, text=True, timeout=120)
        finally:
            os.umask(old)

    def test_check_mode_is_refused_before_anything_is_touched(self):
        run = self.run_playbook("--check")
        self.assertEqual(run.returncode, 2, run.stdout + run.stderr)
        self.assertIn("check mode cannot show what kavrel would report", run.stdout)
        self.assertNotIn("UNREACHABLE", run.stdout)  # no host was tried
        self.assertFalse(os.path.exists(os.path.join(self.control, "reports")))

    def test_an_unreachable_host_and_a_bad_time_limit_in_a_new_private_folder(self):
        run = self.run_playbook()
        self.assertEqual(run.returncode, 2, run.stdout + run.stderr)
        reports = os.path.join(self.control, "reports", "new")
        modes = {n: stat.S_IMODE(os.stat(os.path.join(reports, n)).st_mode) for n in os.listdir(reports)}
        modes["."] = stat.S_IMODE(os.stat(reports).st_mode)
        self.assertEqual(modes, {".": 0o700, ".incoming": 0o700, ".run": 0o700, "fleet-hosts.txt": 0o600,
                                 "web%2F01.outcome": 0o600,
                                 "web02.outcome": 0o600, "fleet.csv": 0o600, "fleet.md": 0o600, "fleet.html": 0o600})
        with open(os.path.join(reports, "fleet.csv")) as f:
            rows = list(csv.reader(f))[1:]
        self.assertEqual([r[0] for r in rows], ["web/01", "web02"])
        self.assertRegex(rows[0][11], "^unreachable: .*Connection refused")
        # A time limit that is no number fails the host before it is tried.
        self.assertEqual(rows[1][11], 'failed: kavrel_timeout is a whole number of seconds, at least 1 (here: "soon")')


    def test_the_example_inventory(self):
        listed = subprocess.run(["ansible-inventory", "-i", os.path.join(HERE, "inventory.example.ini"), "--list"],
                                capture_output=True, text=True, env=dict(os.environ, ANSIBLE_HOME=self.control,
                                                                         ANSIBLE_LOCAL_TEMP=self.control))
        self.assertEqual(listed.returncode, 0, listed.stderr)
        hosts = json.loads(listed.stdout)["_meta"]["hostvars"]
        self.assertEqual(sorted(hosts), ["build01.example.org", "db01.example.org", "web01.example.org"])
        self.assertEqual({k: v for k, v in hosts["db01.example.org"].items() if k.startswith(("kavrel_", "ansible_b"))},
                         {"ansible_become": "true", "kavrel_architecture": "x86_64", "kavrel_dist": "/opt/kavrel/dist",
                          "kavrel_reports": "/srv/kavrel-reports"})
        self.assertEqual(hosts["build01.example.org"]["kavrel_timeout"], 900)


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Folder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def put(self, name, text):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(text)

    def read(self, name):
        with open(os.path.join(self.dir, name)) as f:
            return f.read()

    def run_main(self):
        with contextlib.redirect_stdout(io.StringIO()):
            return summarize.main([self.dir])

    def hosts_in_csv(self):
        with open(os.path.join(self.dir, "fleet.csv")) as f:
            return [(r[0], r[11]) for r in list(csv.reader(f))[1:]]

    def test_without_a_host_list_every_result_is_a_host_in_name_order(self):
        self.put("b.json", doc_text())
        self.put("a.json", doc_text(present=False, mode="disabled"))
        self.put("c.outcome", json.dumps({"status": "unreachable", "reason": "r"}))
        self.put("dc1%2Fweb02.json", doc_text())
        self.put("notes.txt", "not a result")
        os.mkdir(os.path.join(self.dir, ".incoming"))
        self.put(".incoming/d.json", doc_text())
        self.put(".fleet.csv.x.part", "left by a summary that was stopped")
        self.assertEqual(self.run_main(), 1)
        self.assertEqual(self.hosts_in_csv(), [("a", "ok"), ("b", "ok"), ("c", "unreachable: r"),
                                               ("dc1/web02", "ok")])
        self.assertEqual(sorted(os.listdir(self.dir)),
                         [".fleet.csv.x.part", ".incoming", "a.json", "b.json", "c.outcome", "dc1%2Fweb02.json",
                          "fleet.csv", "fleet.html", "fleet.md", "notes.txt"])

    def test_the_host_list_gives_order_and_membership(self):
        # Names as the playbook writes them, and one written by hand as a path.
        self.put(summarize.HOSTS_FILE, "zulu\nalpha\n\n../escape\n")
        self.put("zulu.json", doc_text())
        self.put("zulu.outcome", json.dumps({"status": "ok"}))
        self.put("alpha.json", doc_text())
        self.put("alpha.outcome", json.dumps({"status": "ok"}))
        self.put("%2E.%2Fescape.json", doc_text())
        self.put("old.json", doc_text())  # a host this run left out (-l)
        self.put("ghost.outcome", json.dumps({"status": "unreachable", "reason": "r"}))
        self.assertEqual(self.run_main(), 1)
        # Listed hosts in the list's order, then the rest by name; a listed
        # host without a file of its own is no row.
        self.put(summarize.HOSTS_FILE, "zulu\nnowhere\nalpha\n\n../escape\n")
        self.assertEqual(self.run_main(), 1)
        self.assertEqual(self.hosts_in_csv(), [("zulu", "ok"), ("alpha", "ok"), ("../escape", "ok"),
                                               ("ghost", "unreachable: r"), ("old", "ok")])

    def test_a_failed_write_keeps_the_previous_summaries_and_leaves_nothing(self):
        self.put("a.json", doc_text())
        self.assertEqual(self.run_main(), 0)
        before = {n: self.read(n) for n in summarize.OUTPUTS}
        self.put("b.json", doc_text(mode="permissive"))
        real = tempfile.mkstemp
        calls = []

        def failing(*args, **kwargs):
            calls.append(1)
            if len(calls) == 3:
                raise OSError(28, "No space left on device")
            return real(*args, **kwargs)

        with mock.patch.object(summarize.tempfile, "mkstemp", failing), \
                contextlib.redirect_stderr(io.StringIO()) as err:
            self.assertEqual(self.run_main(), 2)
        self.assertIn("No space left on device", err.getvalue())
        self.assertEqual({n: self.read(n) for n in summarize.OUTPUTS}, before)
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.json", "b.json"] + sorted(summarize.OUTPUTS))

    def test_usage_and_a_missing_folder(self):
        with contextlib.redirect_stderr(io.StringIO()):
            self.assertEqual(summarize.main([]), 2)
            self.assertEqual(summarize.main([os.path.join(self.dir, "missing")]), 2)


if __name__ == "__main__":
    unittest.main()
