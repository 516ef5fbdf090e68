#!/usr/bin/env python3
"""The fleet run end to end: ansible-playbook over real SSH to real sshd hosts.

    fleet_test.py [--dist DIR] [--keep DIR]

sshd hosts on loopback ports, each in a mount and PID namespace of its own
with fixture trees over /sys/fs/selinux, /etc/selinux and /etc/os-release and
stub commands first on the sessions' PATH:

  alpha    enforcing
  bravo    permissive
  golf     the same, but uname -m says aarch64 (so kavrel-aarch64 runs there
           under qemu, when binfmt_misc can be set up)
  charlie  no SELinux, a sudo that would ask for a password, reached with a
           terminal
  foxtrot  no SELinux; uname -m says i686 (no kavrel for it)
  mike     the same, with a machine name that is not text (a byte 0xff)
  delta    enforcing
  hotel    no SELinux; /tmp, /var/tmp, /dev/shm and TMPDIR mounted noexec
  india    the same, and the home directory noexec too
  juliet   enforcing, and sudo needs a password (no become); the only
           enforcing host without kavrel_allow_permissive, so kept enforcing
  kilo     enforcing, setenforce 0 hangs; kavrel_timeout 3
  lima     enforcing, setenforce 0 hangs: the run that Ctrl-C interrupts, which
           reaches november (the same) without a terminal for the session
  tango    no SELinux, a home directory that takes no file (the run script
           then goes into a temporary directory of Ansible's)
  oscar    no SELinux, reached under host names that are paths, hidden or odd,
           as romeo with become (sudo), as sierra said to be of the other
           architecture, and as papa and quebec, which get other executables than kavrel: one
           prints a document over the size limit, one fails as a launcher would

echo's port has nothing behind it. The playbook runs against all but lima;
the saved documents, their modes, the summaries and the page (in headless
Chromium) are checked, and what each host holds afterwards. Then a run over
lima gets SIGINT while kavrel runs there, and --check is refused. The page of
the hostile hosts of fleet/hostile.py is checked in Chromium too: no script
runs, no request leaves it, no row loses a cell. Everything started here is
stopped here, and the temporary tree goes.

Exit 77: skipped (not root, no namespaces, a tool or the executable missing).
"""

import argparse
import base64
import contextlib
import csv
import faulthandler
import io
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import time

import hostile
from browser import Chromium
from testbed import FIXTURES, HERE, ROOT, Fleet, free_port, read, require, skip, write

summarize = hostile.load_summarize()

failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, flush=True)


def expect_equal(actual, wanted, what):
    expect(actual == wanted, "%s: got %r, wanted %r" % (what, actual, wanted))


STARTED = time.monotonic()


def step(what):
    """A line on where the test is, with the seconds since it started."""
    print("[%6.1f s] %s" % (time.monotonic() - STARTED, what), flush=True)


def wait_for(condition, seconds):
    """True once condition() holds, False after `seconds`."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


ROWS_JS = """Array.from(document.querySelectorAll('#fleet tbody')).map(function (b) {
  var cells = b.rows[0].cells;
  return {host: b.getAttribute('data-host'), mode: b.className,
          colour: getComputedStyle(b.querySelector('td.mode')).backgroundColor,
          cells: Array.from(cells).map(function (c) { return c.textContent; }),
          open: !b.rows[1].hidden, details: b.rows[1].textContent};
})"""

PAGE_TAGS = {"HTML", "HEAD", "META", "TITLE", "STYLE", "BODY", "H1", "H2", "P", "SPAN", "TABLE", "THEAD",
             "TBODY", "TR", "TH", "TD", "OL", "UL", "LI", "CODE", "BR", "SCRIPT"}


def check_safety(browser, what):
    """The page ran no host's script, fetched nothing and holds only its own elements."""
    tab = browser.tab
    expect_equal(browser.requests(), [], what + ": requests beyond the page")
    expect_equal(tab.evaluate("[typeof window.pwned, window.__violations]"), ["undefined", []],
                 what + ": a host's script ran or the page's policy blocked something")
    tags = set(tab.evaluate("Array.from(document.querySelectorAll('*')).map(function (e) { return e.tagName; })"))
    expect_equal(tags - PAGE_TAGS, set(), what + ": elements the page does not make")
    expect_equal(tab.evaluate("document.scripts.length"), 1, what + ": scripts")


def sort_order(rows, column, number, descending):
    """Hosts in the order a click on a column gives: numbers as numbers, empty
    cells last either way, equal ones in inventory order."""

    def key(cells):
        text = cells[column]
        if text == "":
            return None
        if number:
            found = re.match(r"\s*[-+]?(\d+(\.\d*)?|\.\d+)", text)
            return float(found.group()) if found else None
        return text.lower()

    present = [r for r in rows if key(r) is not None]
    present.sort(key=key, reverse=descending)
    return [r[0] for r in present + [r for r in rows if key(r) is None]]


def check_page(work, page, wanted, groups, keep):
    browser = Chromium(work, page, "chromium")
    try:
        tab = browser.tab
        rows = tab.evaluate(ROWS_JS)
        expect_equal([r["cells"] for r in rows], wanted, "page rows in inventory order")
        check_safety(browser, "the fleet's page")
        colour = {r["host"]: r["colour"] for r in rows}
        for mode, hosts in groups.items():
            for host in hosts:
                expect_equal(next(r["mode"] for r in rows if r["host"] == host),
                             "host mode-" + mode, "mode class of " + host)
            expect(len({colour[h] for h in hosts}) == 1, "one colour for " + mode)
        distinct = {colour[hosts[0]] for hosts in groups.values()}
        expect(len(distinct) == 4 and "rgba(0, 0, 0, 0)" not in distinct,
               "four distinct mode colours: %r" % colour)

        def order():
            return [r["host"] for r in tab.evaluate(ROWS_JS)]

        def click_header(title):
            tab.evaluate("Array.from(document.querySelectorAll('#fleet th')).find("
                         "function (th) { return th.textContent === %s; }).click()" % json.dumps(title))

        titles = [c[2] for c in summarize.PAGE_COLUMNS]
        numbers = [c[3] for c in summarize.PAGE_COLUMNS]
        # Clicks in turn: a second click on a column reverses it.
        for number, (title, descending) in enumerate([("Host", False), ("Host", True), ("Modules", False),
                                                      ("Modules", True), ("Current mode", False),
                                                      ("Policy version", False)]):
            column = titles.index(title)
            click_header(title)
            expect_equal(order(), sort_order(wanted, column, numbers[column], descending),
                         "click %d, on %s" % (number + 1, title))

        def row_of(host):
            return next(r for r in tab.evaluate(ROWS_JS) if r["host"] == host)

        click_row = "document.querySelector('#fleet tbody[data-host=\"%s\"] tr.summary').click()"
        expect(not row_of("bravo")["open"], "details folded at first")
        tab.evaluate(click_row % "bravo")
        bravo = row_of("bravo")
        expect(bravo["open"], "a click unfolds the details")
        expect("3\u00d7 avc: denied { read } for pid=1613 comm=\"cat\"" in bravo["details"],
               "details list the denials in full: " + bravo["details"])
        expect("allow_execmem is on here, off on most hosts" in bravo["details"],
               "details explain the drift: " + bravo["details"])
        tab.evaluate(click_row % "foxtrot")
        expect("no kavrel executable for architecture" in row_of("foxtrot")["details"],
               "a failed host's details give the reason")
        tab.evaluate(click_row % "foxtrot")
        expect(not row_of("foxtrot")["open"], "a second click folds the details")
        if keep:
            click_header("Host")
            size = tab.call("Page.getLayoutMetrics")["cssContentSize"]
            shot = tab.call("Page.captureScreenshot", format="png", captureBeyondViewport=True,
                            clip=dict(x=0, y=0, width=size["width"], height=size["height"], scale=1))
            with open(os.path.join(keep, "fleet.png"), "wb") as f:
                f.write(base64.b64decode(shot["data"]))
    finally:
        browser.stop()


def check_hostile_page(work):
    """The hostile hosts' page: shown as text, every row whole, also unfolded."""
    folder = os.path.join(work, "hostile")
    scratch = os.path.join(work, "hostile-scratch")
    os.makedirs(folder)
    os.makedirs(scratch)
    hostile.build(folder, scratch)
    with contextlib.redirect_stdout(io.StringIO()):
        summarize.main([folder])
    wanted = [[summarize.cell(row, c[0]) for c in summarize.PAGE_COLUMNS] for row in summarize.read_rows(folder)]
    browser = Chromium(work, os.path.join(folder, "fleet.html"), "chromium-hostile")
    try:
        tab = browser.tab
        expect_equal([r["cells"] for r in tab.evaluate(ROWS_JS)], wanted, "hostile page: every row whole")
        check_safety(browser, "hostile page")
        tab.evaluate("document.querySelectorAll('#fleet tr.summary').forEach(function (r) { r.click(); })")
        expect(all(r["open"] for r in tab.evaluate(ROWS_JS)), "hostile page: every host unfolds")
        check_safety(browser, "hostile page unfolded")
    finally:
        browser.stop()


# --- the run ----------------------------------------------------------------

ODD_NAMES = ("../escape", "dc1/web02", ".hidden", "100%", "evil\u202e")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dist", type=os.path.abspath, default=os.path.join(ROOT, "dist"))
    parser.add_argument("--keep", help="where to keep the summaries and a screenshot of the page")
    args = parser.parse_args()
    machine = require(args.dist, tools=("chromium", "cmark-gfm"))
    try:
        import jsonschema
    except ImportError:
        skip("python3-jsonschema is not installed (scripts/install-deps installs it)")
    schema = json.loads(read(os.path.join(ROOT, "docs", "report.schema.json")))
    # Should a wait somewhere still go on for ever, where it waits is printed
    # before the test's time is up.
    faulthandler.dump_traceback_later(540)
    fleet = Fleet("kavrel-fleet-test.")
    try:
        run(fleet, args, machine, lambda doc: jsonschema.validate(doc, schema))
        step("the hostile hosts' page in Chromium")
        check_hostile_page(fleet.work)
    finally:
        left = fleet.close()
    expect(not left, "processes of the run are left: %s" % left)
    expect(not os.path.exists(fleet.work), "the work tree is removed")
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("ok: fleet runs over %d sshd hosts" % len(fleet.hosts))
    return 0


def run(fleet, args, machine, validate):
    started = time.monotonic()
    work = fleet.work
    config = read(os.path.join(FIXTURES, "etc_selinux", "config"))
    enforcing_config = config.replace("SELINUX=permissive", "SELINUX=enforcing")
    bravo_dmesg = os.path.join(work, "bravo-dmesg")
    lines = read(os.path.join(FIXTURES, "commands", "dmesg-avc.stdout")).splitlines(True)
    write(bravo_dmesg, lines[0] + lines[17] * 3)
    alpha = fleet.add("alpha", enforce="1", config=enforcing_config, modules=6,
                      dmesg=os.path.join(FIXTURES, "commands", "dmesg-avc.stdout"))
    bravo = fleet.add("bravo", enforce="0", config=config, policyvers="31",
                      flip=("allow_execmem",), modules=30, dmesg=bravo_dmesg)
    golf = fleet.add("golf", enforce="0", config=config, policyvers="31",
                     flip=("allow_execmem",), modules=30, dmesg=bravo_dmesg, machine="aarch64")
    charlie = fleet.add("charlie", asking_sudo=True)
    foxtrot = fleet.add("foxtrot", machine="i686")
    mike = fleet.add("mike", machine="x86_64\\377")
    delta = fleet.add("delta", enforce="1", config=enforcing_config, flip=("allow_ptrace",),
                      modules=314)
    hotel = fleet.add("hotel", noexec=("TMPDIR", "/tmp", "/var/tmp", "/dev/shm"))
    india = fleet.add("india", noexec=("TMPDIR", "/tmp", "/var/tmp", "/dev/shm", "/root"))
    juliet = fleet.add("juliet", enforce="1", config=enforcing_config, asking_sudo=True)
    kilo = fleet.add("kilo", enforce="1", config=enforcing_config, slow_switch=True)
    lima = fleet.add("lima", enforce="1", config=enforcing_config, slow_switch=True)
    november = fleet.add("november", enforce="1", config=enforcing_config, slow_switch=True)
    oscar = fleet.add("oscar")
    tango = fleet.add("tango", readonly_home=True)
    step("starting %d sshd hosts" % len(fleet.hosts))
    fleet.start()
    cross = machine == "x86_64" and subprocess.run(
        [os.path.join(ROOT, "scripts", "enable-binfmt")], stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL).returncode == 0
    if not cross:
        print("note: no AArch64 host (AArch64 programs cannot run here)")

    def known(*names):
        return [n for n in names if cross or n != "golf"]

    # An existing reports directory keeps its mode; the results of an earlier
    # run of a host that is unreachable this time are not shown.
    reports = os.path.join(fleet.control, "reports")
    os.makedirs(reports)
    os.chmod(reports, 0o750)
    write(os.path.join(reports, "echo.json"), read(os.path.join(ROOT, "tests", "e2e", "golden",
                                                                "permissive-json.stdout")))
    write(os.path.join(reports, "echo.outcome"), '{"status": "ok", "architecture": "x86_64"}\n')
    inventory = {
        "alpha": fleet.entry(alpha, kavrel_allow_permissive=True),
        "bravo": fleet.entry(bravo),
        # Without pipelining Ansible's ssh gives the session a terminal.
        "charlie": fleet.entry(charlie, ansible_pipelining=False),
        # Sent the run script with its own executable only.
        "delta": fleet.entry(delta, kavrel_architecture=machine, kavrel_allow_permissive=True),
        # Without pipelining Ansible's first command sends nothing on ssh's
        # standard input, so the reason is always ssh's own ("Connection
        # refused"), never a broken pipe from writing to an ssh that ended.
        "echo": {"ansible_host": "127.0.0.1", "ansible_port": free_port(), "ansible_pipelining": False},
        "foxtrot": fleet.entry(foxtrot),
    }
    if cross:
        inventory["golf"] = fleet.entry(golf)
    inventory.update({
        "hotel": fleet.entry(hotel),
        "india": fleet.entry(india),
        "juliet": fleet.entry(juliet),
        "kilo": fleet.entry(kilo, kavrel_timeout=3, kavrel_allow_permissive="yes"),
        "mike": fleet.entry(mike),
        "tango": fleet.entry(tango),
    })
    for name in ODD_NAMES:
        inventory[name] = fleet.entry(oscar)
    # Through sudo (to another user, as Ansible skips a become to the same
    # one; the stub runs everything as root): the results come back through
    # the slurp module.
    inventory["romeo"] = fleet.entry(oscar, ansible_become=True, ansible_become_user="daemon")
    # Said to be of the other architecture: its run script lacks the executable it needs.
    other = "aarch64" if machine == "x86_64" else "x86_64"
    inventory["sierra"] = fleet.entry(oscar, kavrel_architecture=other)
    for name, body in (("papa", "head -c 67108865 /dev/zero\n"),
                       ("quebec", "echo 'zarlo: cannot unpack the payload' >&2\nexit 2\n")):
        fake = os.path.join(work, name + "-dist")
        os.makedirs(fake)
        for executable in ("kavrel-x86_64", "kavrel-aarch64"):
            write(os.path.join(fake, executable), "#!/bin/sh\n" + body, 0o755)
        inventory[name] = fleet.entry(oscar, kavrel_dist=fake)
    for variables in inventory.values():  # not with -e, which papa's and quebec's would not outrank
        variables.setdefault("kavrel_dist", args.dist)
        # A host where kavrel hangs fails on its own instead of holding the run.
        variables.setdefault("kavrel_timeout", 90)
    step("ansible-playbook over %d hosts" % len(inventory))
    result, output, seconds = fleet.run_playbook(inventory, forks=25, extra_vars={
        "kavrel_reports": "reports", "kavrel_args": "--no-proc-data"}, timeout=200)
    print("ansible-playbook: status %d after %.1f s" % (result.returncode, seconds))
    expect_equal(result.returncode, 2, "the run fails because hosts failed")
    if result.returncode != 2:
        print(output)
        return
    files = {name: summarize.encode_name(name) for name in inventory}
    reached = known("alpha", "bravo", "charlie", "delta", "golf") + ["hotel", "juliet", "romeo", "tango"] + list(ODD_NAMES)
    check_files(fleet, reports, inventory, files, reached)
    documents = check_documents(reports, files, reached, validate)
    check_hosts(fleet, documents, known)
    rows = check_summaries(reports, inventory, documents, machine, india.dir + "/tmp")
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
        for name in summarize.OUTPUTS:
            shutil.copyfile(os.path.join(reports, name), os.path.join(args.keep, name))
    groups = {"enforcing": ("alpha", "delta", "juliet"), "permissive": known("bravo", "golf"),
              "absent": ("charlie", "hotel", "romeo", "tango") + ODD_NAMES[:4], "failed": ("echo", "foxtrot", "india", "kilo", "mike", "papa", "quebec", "sierra")}
    step("the page in Chromium")
    page = [summarize.COLUMNS.index(c) for c in summarize.PAGE_COLUMNS]
    check_page(work, os.path.join(reports, "fleet.html"), [[r[i] for i in page] for r in rows],
               groups, args.keep)
    step("run-slices")
    check_slices(fleet, {n: inventory[n] for n in ("alpha", "bravo", "charlie", "echo")}, args)
    step("Ctrl-C during a run")
    interrupt(fleet, (lima, november), reports, args)
    step("--check")
    check_mode_refused(fleet, reports, inventory, args)
    print("fleet runs and checks: %.1f s" % (time.monotonic() - started))


def check_files(fleet, reports, inventory, files, reached):
    """Every host's files under its encoded name, private, nowhere else."""
    wanted = {files[h] + ".outcome" for h in inventory} | {files[h] + s for h in reached for s in (".json", ".stderr")}
    wanted |= {"fleet-hosts.txt", "fleet.csv", "fleet.md", "fleet.html", ".incoming", ".run"}
    expect_equal(set(os.listdir(reports)), wanted, "files in the reports directory")
    expect_equal(os.listdir(os.path.join(reports, ".incoming")), [], "nothing is left waiting")
    # Ansible's temporary directories of the hosts (in the work tree here).
    expect_equal(os.listdir(os.path.join(fleet.control, "remote-tmp")), [], "Ansible's temporary files are gone")
    modes = {n: stat.S_IMODE(os.stat(os.path.join(reports, n)).st_mode) for n in wanted}
    expect_equal({n for n, m in modes.items() if m != 0o600}, {".incoming", ".run"}, "every file is 0600")
    expect_equal((modes[".incoming"], modes[".run"]), (0o700, 0o700), ".incoming and .run are 0700")
    scripts = os.listdir(os.path.join(reports, ".run"))
    expect_equal({stat.S_IMODE(os.stat(os.path.join(reports, ".run", n)).st_mode) for n in scripts}, {0o600},
                 "the run scripts are 0600")
    expect_equal(stat.S_IMODE(os.stat(reports).st_mode), 0o750, "the reports directory keeps its mode")
    expect_equal(sorted(e for e in os.listdir(fleet.control) if "escape" in e or e.startswith("dc1")), [],
                 "no host's files outside the reports directory")
    expect_equal(read(os.path.join(reports, "fleet-hosts.txt")), "".join(files[n] + "\n" for n in inventory),
                 "hosts in inventory order, by their file names")


def check_documents(reports, files, reached, validate):
    documents = {}
    for host in reached:
        text = read(os.path.join(reports, files[host] + ".json"))
        try:
            documents[host] = json.loads(text)
        except ValueError as error:
            expect(False, "%s.json is one JSON document (%s): %r" % (host, error, text[:200]))
            continue
        expect_equal(text, json.dumps(documents[host], indent=2) + "\n",
                     host + ".json is the document exactly as kavrel prints it")
        try:
            validate(documents[host])
        except Exception as error:  # jsonschema's ValidationError and SchemaError
            expect(False, "%s.json fits the report schema: %s" % (host, error))
    # The same machine read by the other executable.
    if "golf" in reached:
        expect_equal({k: v for k, v in documents["golf"].items() if k != "generated_at"},
                     {k: v for k, v in documents["bravo"].items() if k != "generated_at"},
                     "golf's document (kavrel-aarch64) is bravo's (kavrel-x86_64)")
    return documents


def check_hosts(fleet, documents, known):
    hosts = {h.name: h for h in fleet.hosts}
    wanted = {
        "alpha": (True, "enforcing", "enforcing", "33", 6, 10),
        "bravo": (True, "permissive", "permissive", "31", 30, 2),
        "golf": (True, "permissive", "permissive", "31", 30, 2),
        "charlie": (False, "disabled", None, None, 0, 0),
        "delta": (True, "enforcing", "enforcing", "33", 314, 0),
        "hotel": (False, "disabled", None, None, 6, 0),
        "juliet": (True, "enforcing", "enforcing", "33", 0, 0),
    }
    machines = {name: name for name in wanted}
    machines.update({name: "tango" if name == "tango" else "oscar" for name in ODD_NAMES + ("romeo", "tango")})
    wanted["oscar"] = wanted["tango"] = wanted["hotel"]
    for name, machine in machines.items():
        doc, state = documents.get(name), wanted[machine]
        if doc is None:
            continue
        status = doc.get("selinux_status") or {}
        expect_equal((doc["present"], doc["current_mode"], doc["configured_mode"], doc["policy_version"],
                      len(status.get("loaded_modules", [])), len(status.get("avc_denials", []))),
                     state, name + ": present, modes, version, modules, denials")
        expect_equal({b["name"]: b["current"] for b in doc["booleans"]}, hosts[machine].booleans,
                     name + ": booleans")
    for host in fleet.hosts:
        if host.name != "lima":
            expect_equal(host.leftovers(), [], host.name + ": nothing of kavrel's is left on the host")
    for host in (hosts["alpha"], hosts["delta"], hosts["kilo"]):
        expect_equal(read(os.path.join(host.dir, "selinuxfs", "enforce")), "1",
                     host.name + " reads enforcing afterwards")
        expect_equal(read(host.setenforce_log), "0\n1\n", host.name + " switched and switched back")
    expect_equal(read(os.path.join(hosts["juliet"].dir, "selinuxfs", "enforce")), "1", "juliet stays enforcing")
    for name in ("bravo", "juliet"):
        expect(not os.path.exists(hosts[name].setenforce_log), name + " was not switched")
    # Without kavrel_allow_permissive an enforcing host is inspected enforcing,
    # and its kavrel says so.
    expect("skipped on request (--keep-enforcing)" in read(os.path.join(fleet.control, "reports", "juliet.stderr")),
           "juliet kept enforcing on request: " + read(os.path.join(fleet.control, "reports", "juliet.stderr")))
    emulated = [line for line in read(hosts["alpha"].uname_log).splitlines() if "qemu" in line]
    expect(not emulated, "alpha ran the executable for its own architecture: %r" % emulated)
    if "golf" in known("golf"):
        emulated = [line for line in read(hosts["golf"].uname_log).splitlines() if "qemu-aarch64" in line]
        expect_equal(len(emulated), 1, "kavrel-aarch64 ran once, under qemu, for golf: "
                     + read(hosts["golf"].uname_log))
    expect("/root/kavrel." in read(hosts["hotel"].uname_log),
           "hotel ran kavrel from its home directory: " + read(hosts["hotel"].uname_log))
    expect("BECOME-SUCCESS" in read(hosts["oscar"].sudo_log), "romeo's run went through sudo")
    for name in ("charlie", "juliet"):
        calls = read(hosts[name].sudo_log)
        expect("semodule" in calls, name + "'s kavrel tried sudo")
        expect("prompted" not in calls, name + ": kavrel's sudo had no terminal to prompt on: " + calls)


def check_summaries(reports, inventory, documents, machine, india_tmp):
    """fleet.csv row by row, fleet.md as cmark-gfm renders it; returns the rows."""

    def status(host, fallback="ok"):
        # Partial once kavrel records the privileged reads it could not make.
        return "partial" if (documents.get(host) or {}).get("unread_sources") else fallback

    def denials(host):
        # Every denial the host's groups hold, not the length of the top list.
        groups = (documents.get(host) or {}).get("avc_denial_groups")
        return str(sum(g["count"] for g in groups)) if isinstance(groups, list) else "?"

    read_denial = "3x { read } httpd_t -> shadow_t file (cat)"
    first_denial = "1x { search } udev_t -> sysctl_fs_t dir (systemd-udevd)"
    bravo_row = [machine, "yes", "permissive", "permissive", "default", "31", "30", "4", read_denial,
                 "allow_execmem=on", status("bravo")]
    wanted = {
        "alpha": [machine, "yes", "enforcing", "enforcing", "default", "33", "6", denials("alpha"), first_denial, "",
                  status("alpha")],
        "bravo": bravo_row,
        "charlie": [machine, "no", "disabled", "", "", "", "0", "0", "", "", status("charlie")],
        "delta": [machine, "yes", "enforcing", "enforcing", "default", "33", "314", "0", "", "allow_ptrace=on",
                  status("delta")],
        "echo": ["", "", "", "", "", "", "", "", "", "", "unreachable"],
        "golf": ["aarch64"] + bravo_row[1:],
        "hotel": [machine, "no", "disabled", "", "", "", "6", "0", "", "", status("hotel")],
        "oscar": [machine, "no", "disabled", "", "", "", "6", "0", "", "", status("oscar")],
        "india": [machine] + [""] * 9 + ["failed: no directory on the host where programs may run: tried "
                                         + ", ".join(p + " (programs may not run there)" for p in
                                                     (india_tmp, "/tmp", "/var/tmp", "/dev/shm", "/root"))],
        "juliet": [machine, "yes", "enforcing", "enforcing", "default", "33", "0", "0", "", "", "partial"],
        "kilo": [machine] + [""] * 9 + ["failed: timed out after 3 s"],
        "papa": [machine] + [""] * 9 + ["failed: the document is larger than 64 MiB (67108865 bytes)"],
        "quebec": [machine] + [""] * 9 + ["failed: kavrel exited with status 2: zarlo: cannot unpack the payload"],
        "mike": ["x86_64\\udcff"] + [""] * 9
        + ["failed: no kavrel executable for architecture x86_64\\udcff (there are kavrel-x86_64 and kavrel-aarch64)"],
    }
    for name in ODD_NAMES + ("romeo", "tango"):
        wanted[name] = wanted["oscar"]
    wanted["sierra"] = [machine] + [""] * 9 + [
        "failed: no kavrel-%s came with the run (kavrel_dist holds none, or kavrel_architecture names another)"
        % machine]
    rows = list(csv.reader(open(os.path.join(reports, "fleet.csv"))))
    expect_equal(rows[0], [c[1] for c in summarize.COLUMNS], "fleet.csv header")
    rows = rows[1:]
    expect_equal([r[0] for r in rows], [summarize.host_text(n) for n in inventory], "fleet.csv hosts in order")
    for name, row in zip(inventory, rows):
        if name == "foxtrot":
            expect(row[1] not in ("", "x86_64", "aarch64") and row[11] == "failed: no kavrel executable for "
                   "architecture %s (there are kavrel-x86_64 and kavrel-aarch64)" % row[1],
                   "foxtrot failed for its architecture: %r" % row)
            continue
        got = row[1:12]
        if got[-1].startswith(("partial: ", "unreachable: ")):
            got[-1] = got[-1].split(":")[0]
        expect_equal(got, wanted[name], "fleet.csv row of " + name)
        if name == "echo":
            expect("Connection refused" in row[11], "echo's reason is in the summary: " + row[11])
        if name == "juliet":
            expect(re.match(r"partial: (could not read sudo|sudo setenforce 0 was refused)", row[11]),
                   "juliet says what it could not read: " + row[11])
        # Columns that newer documents fill.
        doc = documents.get(name) or {}
        expect_equal((row[12] != "", row[13] != ""), ("findings" in doc, bool(doc.get("avc_denial_groups"))),
                     name + ": findings and denial groups shown exactly when the document has them")
        first = ((doc.get("avc_denial_groups") or [{}])[0].get("remedies") or [None])[0]
        if first:
            shown = first["reason"] if first["kind"] == "none" else first["command"].split("\n")[0]
            expect("(%s: %s" % (first["kind"], shown[:60]) in row[13].split(" / ")[0],
                   "%s: the first group shows its first remedy: %r" % (name, row[13][:400]))
    markdown = read(os.path.join(reports, "fleet.md"))
    for unsafe in (False, True):
        tags, tables = hostile.render_markdown(markdown, unsafe)
        expect_equal(tables[-1][1:], rows, "fleet.md as cmark-gfm renders it%s is fleet.csv"
                     % (" with --unsafe" if unsafe else ""))
    return rows


def check_slices(fleet, inventory, args):
    """The inventory in slices of one host, two at a time, then one summary of
    them all with the verdict of --fail-on."""
    reports = os.path.join(fleet.work, "sliced")
    result, output, _ = fleet.run_playbook(inventory, forks=5, extra_vars={}, command=lambda path: [
        sys.executable, os.path.join(HERE, "run-slices"), "--slices", "2", "--slice-hosts", "1", "--reports",
        reports, "--fail-on", "high", "-i", path, "-e", json.dumps({"kavrel_dist": args.dist})], timeout=200)
    expect_equal(result.returncode, 1, "run-slices fails for the unreachable host: " + output[-2000:])
    expect("kavrel fleet: 4 hosts: 2 ok, 1 partial, 0 failed, 1 unreachable" in output, "one summary: " + output)
    expect(re.search(r"kavrel fleet: \d hosts? ha(s|ve) a finding at or above high: ", output),
           "the hosts at or above high are named: " + output)
    expect_equal(sorted(os.listdir(os.path.join(reports, ".slices"))), ["0.log", "1.log", "2.log", "3.log"],
                 "a log for each slice")
    expect_equal(stat.S_IMODE(os.stat(reports).st_mode), 0o700, "the reports directory is private")


def interrupt(fleet, hosts, reports, args):
    """Ctrl-C on the control node while kavrel runs on the hosts: kavrel is
    stopped there and restores, its directory goes, and the hosts' previous
    files and the summaries stay as they were. The session of the first has a
    terminal (which hangs up), the second's has none (a write to it fails)."""
    previous = {}
    for host in hosts:
        previous[host.name + ".json"] = read(os.path.join(reports, "bravo.json"))
        previous[host.name + ".outcome"] = '{"status": "ok", "architecture": "x86_64"}\n'
    for name, text in previous.items():
        write(os.path.join(reports, name), text, 0o600)
    before = {n: read(os.path.join(reports, n)) for n in list(previous) + list(summarize.OUTPUTS)}
    inventory = {hosts[0].name: fleet.entry(hosts[0], kavrel_allow_permissive=True),
                 hosts[1].name: fleet.entry(hosts[1], ansible_ssh_use_tty=False,
                                            kavrel_allow_permissive=True)}
    process = fleet.start_playbook(inventory, forks=5, extra_vars={
        "kavrel_dist": args.dist, "kavrel_reports": "reports", "kavrel_args": "--no-proc-data"})
    try:
        expect(wait_for(lambda: all(os.path.exists(h.setenforce_log) for h in hosts)
                        or process.poll() is not None, 60), "kavrel switched the hosts to permissive")
        os.killpg(process.pid, signal.SIGINT)
        try:
            process.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            expect(False, "the playbook ends within 60 s of Ctrl-C; what runs:\n"
                   + fleet.report_processes(process))
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
    for host in hosts:
        enforce = os.path.join(host.dir, "selinuxfs", "enforce")
        expect(wait_for(lambda: read(enforce) == "1" and not host.leftovers(), 20),
               "%s restored and cleaned up after Ctrl-C: enforce %r, left %r"
               % (host.name, read(enforce), host.leftovers()))
        expect_equal(read(host.setenforce_log), "0\n1\n", host.name + " switched and switched back")
    expect_equal({n: read(os.path.join(reports, n)) for n in before}, before,
                 "the hosts' previous files and the summaries are kept")


def check_mode_refused(fleet, reports, inventory, args):
    listing = sorted(os.listdir(reports))
    result, output, _ = fleet.run_playbook({"alpha": inventory["alpha"]}, forks=5, extra_vars={
        "kavrel_dist": args.dist, "kavrel_reports": "reports"}, args=["--check"], timeout=120)
    expect_equal(result.returncode, 2, "--check is refused")
    expect("check mode cannot show what kavrel would report" in output, "--check says why: " + output[-2000:])
    expect_equal(sorted(os.listdir(reports)), listing, "--check touches no file")


if __name__ == "__main__":
    sys.exit(main())
