#!/usr/bin/env python3
"""The fleet run end to end: ansible-playbook over real SSH to real sshd hosts.

    fleet_test.py [--dist DIR] [--keep DIR]

Four sshd hosts on loopback ports, each in a mount and PID namespace of its
own with fixture trees over /sys/fs/selinux, /etc/selinux and /etc/os-release
and stub commands first on the sessions' PATH: alpha (enforcing), bravo
(permissive), charlie (no SELinux, and a sudo that would ask for a password,
reached with a terminal) and delta (enforcing).
foxtrot reaches charlie's sshd with a Python that reports a 32-bit machine;
golf reaches bravo's with one that reports AArch64, so that kavrel-aarch64
runs there under qemu (when binfmt_misc can be set up for it); echo's port has
nothing behind it. The playbook runs against all six; then
the saved documents, both summaries and the page (in headless Chromium) are
checked. Everything started here is stopped here, and the temporary tree goes.

Exit 77: skipped (not root, no namespaces, a tool or the executable missing).
"""

import argparse
import base64
import csv
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import time
import urllib.request

from testbed import FIXTURES, ROOT, Fleet, free_port, read, require, skip, write

failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, flush=True)


def expect_equal(actual, wanted, what):
    expect(actual == wanted, "%s: got %r, wanted %r" % (what, actual, wanted))


# --- the browser ------------------------------------------------------------


class DevTools:
    """Just enough of a websocket client for the DevTools protocol."""

    def __init__(self, url):
        rest = url.split("://", 1)[1]
        address, path = rest.split("/", 1)
        host, port = address.rsplit(":", 1)
        self.sock = socket.create_connection((host, int(port)), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((
            "GET /%s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (path, address, key)
        ).encode())
        response = b""
        while b"\r\n\r\n" not in response:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("DevTools closed the connection during the handshake")
            response += chunk
        if b" 101 " not in response.split(b"\r\n", 1)[0]:
            raise RuntimeError("DevTools refused the websocket: %r" % response[:200])
        self.buffer = response.split(b"\r\n\r\n", 1)[1]
        self.next_id = 0

    def _exact(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("DevTools closed the connection")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def _send_frame(self, opcode, payload):
        header = bytes([0x80 | opcode])
        n = len(payload)
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", n)
        mask = os.urandom(4)
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def _message(self):
        message = b""
        while True:
            first, second = self._exact(2)
            n = second & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._exact(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._exact(8))[0]
            payload = self._exact(n)
            opcode = first & 0x0F
            if opcode == 0x9:
                self._send_frame(0xA, payload)
                continue
            if opcode == 0x8:
                raise RuntimeError("DevTools closed the websocket")
            message += payload
            if first & 0x80:
                return json.loads(message)

    def call(self, method, **params):
        self.next_id += 1
        self._send_frame(0x1, json.dumps({"id": self.next_id, "method": method,
                                          "params": params}).encode())
        while True:
            reply = self._message()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError("%s: %s" % (method, reply["error"]))
                return reply["result"]

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")


class Chromium:
    def __init__(self, work, page):
        self.profile = os.path.join(work, "chromium")
        os.makedirs(os.path.join(self.profile, "home"))
        options = ["--headless", "--disable-gpu", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", "--disable-dev-shm-usage", "--hide-scrollbars",
                   "--window-size=1440,800", "--remote-debugging-port=0",
                   "--user-data-dir=" + self.profile]
        if os.geteuid() == 0:
            options.append("--no-sandbox")
        home = os.path.join(self.profile, "home")
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, XDG_CACHE_HOME=home)
        self.log = open(os.path.join(work, "chromium.log"), "w")
        # In a PID namespace of its own: its helpers end with it.
        self.process = subprocess.Popen(
            ["unshare", "--pid", "--fork", "--kill-child", "chromium"] + options
            + ["file://" + page], env=env, stdout=self.log, stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL)
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        for _ in range(300):
            if os.path.exists(port_file) and read(port_file).count("\n") >= 1:
                break
            if self.process.poll() is not None:
                raise RuntimeError("chromium ended: " + read(os.path.join(work, "chromium.log")))
            time.sleep(0.05)
        port = int(read(port_file).split()[0])
        for _ in range(100):
            targets = json.load(urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port))
            pages = [t for t in targets if t["type"] == "page" and t["url"].startswith("file:")]
            if pages:
                break
            time.sleep(0.05)
        self.tab = DevTools(pages[0]["webSocketDebuggerUrl"])
        # The tab may still show about:blank, which is complete too.
        for _ in range(200):
            if self.tab.evaluate("location.protocol === 'file:' && document.readyState === 'complete'"):
                break
            time.sleep(0.05)
        else:
            raise RuntimeError("the page did not load")

    def stop(self):
        try:
            self.tab.call("Browser.close")
            self.process.wait(timeout=10)
        except (AttributeError, OSError, RuntimeError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()
        self.log.close()


ROWS_JS = """Array.from(document.querySelectorAll('#fleet tbody')).map(function (b) {
  var cells = b.rows[0].cells;
  return {host: b.getAttribute('data-host'), mode: b.className,
          colour: getComputedStyle(b.querySelector('td.mode')).backgroundColor,
          cells: Array.from(cells).map(function (c) { return c.textContent; }),
          open: !b.rows[1].hidden, details: b.rows[1].textContent};
})"""


def check_page(work, page, wanted_csv, keep, known):
    browser = Chromium(work, page)
    try:
        tab = browser.tab
        rows = tab.evaluate(ROWS_JS)
        expect_equal([r["cells"] for r in rows], wanted_csv[1:], "page rows in inventory order")
        expect_equal(tab.evaluate("document.querySelectorAll('script[src], link, img, iframe').length"),
                     0, "page uses no external asset")
        colour = {r["host"]: r["colour"] for r in rows}
        groups = {"enforcing": ("alpha", "delta"), "permissive": known("bravo", "golf"),
                  "absent": ("charlie",), "failed": ("echo", "foxtrot")}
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

        # Clicks in turn; numbers sort as numbers (6 < 30 < 314), equal ones in
        # inventory order, hosts without a value last either way.
        sorts = [
            ("Host", known("alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf")),
            ("Host", known("golf", "foxtrot", "echo", "delta", "charlie", "bravo", "alpha")),
            ("Modules", known("charlie", "alpha", "bravo", "golf", "delta", "echo", "foxtrot")),
            ("Modules", known("delta", "bravo", "golf", "alpha", "charlie", "echo", "foxtrot")),
            ("Current mode", known("charlie", "alpha", "delta", "bravo", "golf", "echo", "foxtrot")),
        ]
        for number, (title, wanted) in enumerate(sorts):
            click_header(title)
            expect_equal(order(), wanted, "click %d, on %s" % (number + 1, title))

        def row_of(host):
            return next(r for r in tab.evaluate(ROWS_JS) if r["host"] == host)

        click_row = ("document.querySelector('#fleet tbody[data-host=\"%s\"] tr.summary').click()")
        expect(not row_of("bravo")["open"], "details folded at first")
        tab.evaluate(click_row % "bravo")
        bravo = row_of("bravo")
        expect(bravo["open"], "a click unfolds the details")
        expect("3\u00d7 avc:  denied  { read } for  pid=1613 comm=\"cat\"" in bravo["details"],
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


# --- the run ----------------------------------------------------------------


def markdown_cells(line):
    cells, current, i = [], "", 1
    body = line.strip()
    while i < len(body) - 1:
        c = body[i]
        if c == "\\" and i + 1 < len(body) - 1:
            current += body[i + 1]
            i += 2
            continue
        if c == "|":
            cells.append(current.strip())
            current = ""
        else:
            current += c
        i += 1
    cells.append(current.strip())
    return cells


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dist", default=os.path.join(ROOT, "dist"))
    parser.add_argument("--keep", help="where to keep the summaries and a screenshot of the page")
    args = parser.parse_args()
    machine = require(args.dist, tools=("chromium",))
    try:
        import jsonschema
    except ImportError:
        skip("python3-jsonschema is not installed (scripts/install-deps installs it)")
    schema = json.loads(read(os.path.join(ROOT, "docs", "report.schema.json")))
    fleet = Fleet("kavrel-fleet-test.")
    try:
        run(fleet, args, machine, lambda doc: jsonschema.validate(doc, schema))
    finally:
        left = fleet.close()
    expect(not left, "processes of the run are left: %s" % left)
    expect(not os.path.exists(fleet.work), "the work tree is removed")
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("ok: fleet run over %d sshd hosts" % len(fleet.hosts))
    return 0


def run(fleet, args, machine, validate):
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
    charlie = fleet.add("charlie", asking_sudo=True)
    delta = fleet.add("delta", enforce="1", config=enforcing_config, flip=("allow_ptrace",),
                      modules=314)
    hosts = fleet.hosts
    fleet.start()
    cross = machine == "x86_64" and subprocess.run(
        [os.path.join(ROOT, "scripts", "enable-binfmt")], stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL).returncode == 0
    if not cross:
        print("note: no AArch64 host (AArch64 programs cannot run here)")

    def known(*names):
        return [n for n in names if cross or n != "golf"]

    # Results of an earlier run, for a host that is unreachable this time.
    reports = os.path.join(fleet.control, "reports")
    os.makedirs(reports)
    write(os.path.join(reports, "echo.json"), read(os.path.join(ROOT, "tests", "e2e", "golden",
                                                                "permissive-json.stdout")))
    write(os.path.join(reports, "echo.outcome"), '{"status": "ok", "architecture": "x86_64"}\n')
    inventory = {
        "alpha": fleet.entry(alpha),
        "bravo": fleet.entry(bravo),
        # Without pipelining Ansible's ssh gives the session a terminal.
        "charlie": fleet.entry(charlie, ansible_pipelining=False),
        "delta": fleet.entry(delta),
        "echo": {"ansible_host": "127.0.0.1", "ansible_port": free_port()},
        "foxtrot": fleet.entry(charlie, ansible_python_interpreter=charlie.dir + "/bin/python3-linux32"),
    }
    if cross:
        inventory["golf"] = fleet.entry(bravo, ansible_python_interpreter=bravo.dir + "/bin/python3-aarch64")
    result, seconds = fleet.run_playbook(inventory, forks=10, extra_vars={
        "kavrel_dist": args.dist, "kavrel_reports": "reports", "kavrel_args": "--no-proc-data"})
    print("ansible-playbook: status %d after %.1f s" % (result.returncode, seconds))
    expect_equal(result.returncode, 2, "the run fails because hosts failed")
    if result.returncode != 2:
        print(result.stdout)
        return

    # The documents: kavrel's standard output as printed, one per reached host.
    wanted_files = {h + ".json" for h in known("alpha", "bravo", "charlie", "delta", "golf")} | {
        h + ".outcome" for h in inventory} | {"fleet-hosts.txt", "fleet.csv", "fleet.md", "fleet.html"}
    expect_equal(set(os.listdir(reports)), wanted_files, "files in the reports directory")
    documents = {}
    for host in hosts:
        text = read(os.path.join(reports, host.name + ".json"))
        try:
            documents[host.name] = json.loads(text)
        except ValueError as error:
            expect(False, "%s.json is one JSON document (%s): %r" % (host.name, error, text[:200]))
            continue
        expect_equal(text, json.dumps(documents[host.name], indent=2) + "\n",
                     host.name + ".json is the document exactly as kavrel prints it")
        try:
            validate(documents[host.name])
        except Exception as error:  # jsonschema's ValidationError and SchemaError
            expect(False, "%s.json fits the report schema: %s" % (host.name, error))
    wanted = {
        "alpha": (True, "enforcing", "enforcing", "33", 6, 10),
        "bravo": (True, "permissive", "permissive", "31", 30, 2),
        "charlie": (False, "disabled", None, None, 0, 0),
        "delta": (True, "enforcing", "enforcing", "33", 314, 0),
    }
    for host in hosts:
        doc = documents.get(host.name)
        if doc is None:
            continue
        status = doc.get("selinux_status") or {}
        expect_equal((doc["present"], doc["current_mode"], doc["configured_mode"], doc["policy_version"],
                      len(status.get("loaded_modules", [])), len(status.get("avc_denials", []))),
                     wanted[host.name], host.name + ": present, modes, version, modules, denials")
        expect_equal({b["name"]: b["current"] for b in doc["booleans"]}, host.booleans,
                     host.name + ": booleans")
        expect_equal(os.listdir(os.path.join(host.dir, "tmp")), [],
                     host.name + ": nothing copied is left on the host")
    for host in (alpha, delta):
        expect_equal(read(os.path.join(host.dir, "selinuxfs", "enforce")), "1",
                     host.name + " reads enforcing afterwards")
        expect_equal(read(host.setenforce_log), "0\n1\n", host.name + " switched and switched back")
    expect(not os.path.exists(bravo.setenforce_log), "permissive bravo was not switched")
    emulated = [line for line in read(alpha.uname_log).splitlines() if "qemu" in line]
    expect(not emulated, "alpha ran the executable for its own architecture: %r" % emulated)
    if cross:
        # The same machine read by the other executable: the same document.
        expect_equal(read(os.path.join(reports, "golf.json")), read(os.path.join(reports, "bravo.json")),
                     "golf's document (kavrel-aarch64) is bravo's (kavrel-x86_64)")
        emulated = [line for line in read(bravo.uname_log).splitlines() if "qemu-aarch64" in line]
        expect_equal(len(emulated), 1, "kavrel-aarch64 ran once, under qemu, for golf: "
                     + read(bravo.uname_log))
    sudo_calls = read(charlie.sudo_log)
    expect("semodule" in sudo_calls, "charlie's kavrel tried sudo")
    expect("prompted" not in sudo_calls, "kavrel's sudo had no terminal to prompt on: " + sudo_calls)
    expect_equal(read(os.path.join(reports, "fleet-hosts.txt")), "".join(n + "\n" for n in inventory),
                 "hosts in inventory order")

    # The summaries.
    read_denial = '3x { read } httpd_t -> shadow_t file (cat)'
    first_denial = '1x { search } udev_t -> sysctl_fs_t dir (systemd-udevd)'
    rows = list(csv.reader(open(os.path.join(reports, "fleet.csv"))))
    wanted_csv = [
        ["host", "architecture", "selinux_present", "current_mode", "configured_mode", "policy_type",
         "policy_version", "loaded_modules", "denials", "top_denial", "boolean_drift", "status"],
        ["alpha", machine, "yes", "enforcing", "enforcing", "default", "33", "6", "10", first_denial, "",
         "ok"],
        ["bravo", machine, "yes", "permissive", "permissive", "default", "31", "30", "2", read_denial,
         "allow_execmem=on", "ok"],
        ["charlie", machine, "no", "disabled", "", "", "", "0", "0", "", "", "ok"],
        ["delta", machine, "yes", "enforcing", "enforcing", "default", "33", "314", "0", "",
         "allow_ptrace=on", "ok"],
        ["echo", "", "", "", "", "", "", "", "", "", "", "unreachable"],
    ]
    expect_equal(rows[:6], wanted_csv, "fleet.csv")
    foxtrot = rows[6] if len(rows) > 6 else [""] * 12
    expect(foxtrot[0] == "foxtrot" and foxtrot[1] not in ("", "x86_64", "aarch64")
           and foxtrot[11] == "failed: no kavrel executable for architecture %s "
           "(there are kavrel-x86_64 and kavrel-aarch64)" % foxtrot[1],
           "foxtrot failed for its architecture: %r" % foxtrot)
    wanted_csv.append(foxtrot)
    if cross:
        wanted_csv.append(["golf", "aarch64"] + wanted_csv[2][2:])
        expect_equal(rows[7:], wanted_csv[7:], "fleet.csv: golf")
    markdown = read(os.path.join(reports, "fleet.md")).splitlines()
    expect_equal(len(markdown), 2 + len(inventory), "fleet.md: header, rule and a row per host")
    expect_equal([markdown_cells(line) for line in markdown[2:]], wanted_csv[1:],
                 "fleet.md rows are the CSV rows")

    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
        for name in ("fleet.csv", "fleet.md", "fleet.html"):
            shutil.copyfile(os.path.join(reports, name), os.path.join(args.keep, name))
    check_page(work, os.path.join(reports, "fleet.html"), wanted_csv, args.keep, known)


if __name__ == "__main__":
    sys.exit(main())
