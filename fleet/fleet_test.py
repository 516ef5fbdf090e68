#!/usr/bin/env python3
"""The fleet run end to end: ansible-playbook over real SSH to real sshd hosts.

    fleet_test.py [--dist DIR] [--screenshot PNG]

Four sshd hosts on loopback ports, each in a mount and PID namespace of its
own with fixture trees over /sys/fs/selinux, /etc/selinux and /etc/os-release
and stub commands first on the sessions' PATH: alpha (enforcing), bravo
(permissive), charlie (no SELinux, and a sudo that would ask for a password,
reached with a terminal) and delta (enforcing).
foxtrot reaches charlie's sshd with a Python that reports a 32-bit machine;
echo's port has nothing behind it. The playbook runs against all six; then
the saved documents, both summaries and the page (in headless Chromium) are
checked. Everything started here is stopped here, and the temporary tree goes.

Exit 77: skipped (not root, no namespaces, a tool or the executable missing).
"""

import argparse
import base64
import csv
import json
import os
import platform
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
FIXTURES = os.path.join(ROOT, "tests", "fixtures", "real-selinux")
SKIP = 77

failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, flush=True)


def expect_equal(actual, wanted, what):
    expect(actual == wanted, "%s: got %r, wanted %r" % (what, actual, wanted))


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(SKIP)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write(path, text, mode=None):
    with open(path, "w") as f:
        f.write(text)
    if mode is not None:
        os.chmod(path, mode)


def read(path):
    with open(path) as f:
        return f.read()


# --- the hosts --------------------------------------------------------------

PASSING_SUDO = """#!/bin/sh
echo "$*" >>{log}
while [ $# -gt 0 ]; do
  case $1 in -u|-p|-g) shift 2 ;; --) shift; break ;; -*) shift ;; *) break ;; esac
done
exec "$@"
"""

# Like sudo for a user who needs a password: it would prompt on a terminal.
ASKING_SUDO = """#!/bin/sh
echo "$*" >>{log}
if (exec 3</dev/tty) 2>/dev/null; then echo "prompted on a terminal" >>{log}; fi
cat {fixtures}/commands/sudo-n-without-rights.stderr >&2
exit 1
"""


class Host:
    """An sshd on 127.0.0.1:port in namespaces of its own, with a fake SELinux."""

    def __init__(self, work, name, enforce=None, config=None, policyvers="33",
                 flip=(), modules=6, dmesg=None, asking_sudo=False):
        self.name = name
        self.dir = os.path.join(work, name)
        self.port = free_port()
        self.enforce = enforce
        self.booleans = {}
        for sub in ("bin", "tmp", "etc_selinux"):
            os.makedirs(os.path.join(self.dir, sub))
        self.sudo_log = os.path.join(self.dir, "sudo.log")
        self.setenforce_log = os.path.join(self.dir, "setenforce.log")
        write(self.sudo_log, "")
        if enforce is not None:
            selinuxfs = os.path.join(self.dir, "selinuxfs")
            shutil.copytree(os.path.join(FIXTURES, "sys_fs_selinux"), selinuxfs)
            write(os.path.join(selinuxfs, "enforce"), enforce)
            write(os.path.join(selinuxfs, "policyvers"), policyvers)
            booleans = os.path.join(selinuxfs, "booleans")
            for entry in sorted(os.listdir(booleans)):
                current, pending = read(os.path.join(booleans, entry)).split()
                if entry in flip:
                    current = pending = "0" if current == "1" else "1"
                    write(os.path.join(booleans, entry), "%s %s" % (current, pending))
                self.booleans[entry] = current == "1"
            write(os.path.join(self.dir, "etc_selinux", "config"), config)
            os.makedirs(os.path.join(self.dir, "etc_selinux", "default", "policy"))
        self.stub("sudo", (ASKING_SUDO if asking_sudo else PASSING_SUDO).format(
            log=self.sudo_log, fixtures=FIXTURES))
        self.stub("setenforce", 'echo "$1" >>%s\nprintf %%s "$1" >/sys/fs/selinux/enforce\n'
                  % self.setenforce_log)
        self.stub("semodule", "head -n %d %s/commands/semodule-l.stdout\n" % (modules, FIXTURES))
        self.stub("dmesg", "cat %s\n" % (dmesg or os.devnull))
        self.stub("ps", "head -n 4 %s/commands/ps-auxZ.stdout\n" % FIXTURES)
        self.stub("uname", "cat %s/commands/uname-a.stdout\n" % FIXTURES)
        # A Python that sees a 32-bit machine, for the host of an unsupported architecture.
        self.stub("python3-linux32", 'exec setarch linux32 /usr/bin/python3 "$@"\n')
        self.process = None

    def stub(self, name, body):
        if not body.startswith("#!"):
            body = "#!/bin/sh\n" + body
        write(os.path.join(self.dir, "bin", name), body, 0o755)

    def start(self, host_key, authorized_keys):
        config = os.path.join(self.dir, "sshd_config")
        write(config, "\n".join([
            "ListenAddress 127.0.0.1:%d" % self.port,
            "HostKey " + host_key,
            "AuthorizedKeysFile " + authorized_keys,
            "PidFile none",
            "PermitRootLogin prohibit-password",
            "PasswordAuthentication no",
            "KbdInteractiveAuthentication no",
            "UsePAM no",
            "StrictModes no",
            "MaxStartups 100",
            "SetEnv PATH=%s/bin:/usr/sbin:/usr/bin:/sbin:/bin TMPDIR=%s/tmp" % (self.dir, self.dir),
            "Subsystem sftp internal-sftp",
            "LogLevel ERROR",
            "",
        ]))
        # /run for sshd's privilege separation directory; /root so that nothing
        # the sessions leave in the home directory (Ansible's remote temporary
        # files, a shell's start-up files) outlives the namespace.
        mounts = ["mount -t tmpfs tmpfs /run", "mkdir /run/sshd",
                  "mount -t tmpfs tmpfs /root", "mount -t tmpfs tmpfs /sys/fs"]
        if self.enforce is not None:
            mounts += ["mkdir /sys/fs/selinux",
                       "mount --bind %s/selinuxfs /sys/fs/selinux" % self.dir]
        mounts += ["mount --bind %s/etc_selinux /etc/selinux" % self.dir,
                   "mount --bind %s/os-release /etc/os-release" % FIXTURES,
                   "exec /usr/sbin/sshd -D -e -f " + config]
        self.log = open(os.path.join(self.dir, "sshd.log"), "w")
        self.process = subprocess.Popen(
            ["unshare", "--mount", "--pid", "--fork", "--kill-child", "--propagation", "private",
             "sh", "-c", " && ".join(mounts)],
            stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)

    def wait_ready(self):
        for _ in range(200):
            if self.process.poll() is not None:
                raise RuntimeError("sshd of %s ended: %s" % (
                    self.name, read(os.path.join(self.dir, "sshd.log"))))
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("sshd of %s does not answer" % self.name)

    def stop(self):
        # unshare passes SIGKILL on to the namespace's first process, and the
        # kernel ends every other process of the namespace with it.
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
        if self.process is not None:
            self.process.wait()
            self.log.close()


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
        for _ in range(200):
            if self.tab.evaluate("document.readyState") == "complete":
                break
            time.sleep(0.05)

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


def check_page(work, page, wanted_csv, screenshot):
    browser = Chromium(work, page)
    try:
        tab = browser.tab
        rows = tab.evaluate(ROWS_JS)
        expect_equal([r["cells"] for r in rows], wanted_csv[1:], "page rows in inventory order")
        expect_equal(tab.evaluate("document.querySelectorAll('script[src], link, img, iframe').length"),
                     0, "page uses no external asset")
        colour = {r["host"]: r["colour"] for r in rows}
        groups = {"enforcing": ("alpha", "delta"), "permissive": ("bravo",),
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

        click_header("Host")
        expect_equal(order(), ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot"], "sorted by host")
        click_header("Host")
        expect_equal(order(), ["foxtrot", "echo", "delta", "charlie", "bravo", "alpha"],
                     "sorted by host, descending")
        # Numbers as numbers (6 < 30 < 314), hosts without a value last.
        click_header("Modules")
        expect_equal(order(), ["charlie", "alpha", "bravo", "delta", "echo", "foxtrot"],
                     "sorted by module count")
        click_header("Modules")
        expect_equal(order(), ["delta", "bravo", "alpha", "charlie", "echo", "foxtrot"],
                     "sorted by module count, descending")
        click_header("Current mode")
        expect_equal(order()[:3], ["charlie", "alpha", "delta"], "sorted by mode")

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
        if screenshot:
            click_header("Host")
            shot = tab.call("Page.captureScreenshot", format="png")
            with open(screenshot, "wb") as f:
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
    parser.add_argument("--screenshot")
    args = parser.parse_args()

    if os.geteuid() != 0:
        skip("the fleet test needs root for its namespaces")
    if subprocess.run(["unshare", "--mount", "--pid", "--fork", "true"]).returncode != 0:
        skip("unshare of mount and PID namespaces is not available")
    for tool in ("ansible-playbook", "ssh", "ssh-keygen", "chromium", "setarch"):
        if shutil.which(tool) is None:
            skip(tool + " is not installed (scripts/install-deps installs it)")
    if not os.path.exists("/usr/sbin/sshd"):
        skip("sshd is not installed (scripts/install-deps installs openssh-server)")
    machine = platform.machine()
    executable = os.path.join(args.dist, "kavrel-" + machine)
    if not os.access(executable, os.X_OK):
        skip(executable + " is not built (make bundle builds it)")

    work = tempfile.mkdtemp(prefix="kavrel-fleet-test.")
    hosts = []
    try:
        run(work, hosts, args, machine)
    finally:
        for host in hosts:
            host.stop()
        # The kernel ends the rest of a namespace after its first process has
        # gone; a straggler may still hold a file for a moment.
        for _ in range(50):
            shutil.rmtree(work, ignore_errors=True)
            if not os.path.exists(work):
                break
            time.sleep(0.1)
    # Nothing of the run may be left: no process started in the work tree.
    left = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if work.encode() in f.read():
                    left.append(pid)
        except OSError:
            pass
    expect(not left, "processes of the run are left: %s" % left)
    expect(not os.path.exists(work), "the work tree is removed")
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("ok: fleet run over %d sshd hosts" % len(hosts))
    return 0


def run(work, hosts, args, machine):
    key = os.path.join(work, "id_test")
    host_key = os.path.join(work, "host_key")
    for path in (key, host_key):
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "fleet-test", "-f", path],
                       check=True)
    authorized = key + ".pub"

    config = read(os.path.join(FIXTURES, "etc_selinux", "config"))
    enforcing_config = config.replace("SELINUX=permissive", "SELINUX=enforcing")
    bravo_dmesg = os.path.join(work, "bravo-dmesg")
    lines = read(os.path.join(FIXTURES, "commands", "dmesg-avc.stdout")).splitlines(True)
    write(bravo_dmesg, lines[0] + lines[17] * 3)
    alpha = Host(work, "alpha", enforce="1", config=enforcing_config, modules=6,
                 dmesg=os.path.join(FIXTURES, "commands", "dmesg-avc.stdout"))
    bravo = Host(work, "bravo", enforce="0", config=config, policyvers="31",
                 flip=("allow_execmem",), modules=30, dmesg=bravo_dmesg)
    charlie = Host(work, "charlie", asking_sudo=True)
    delta = Host(work, "delta", enforce="1", config=enforcing_config, flip=("allow_ptrace",),
                 modules=314)
    hosts.extend([alpha, bravo, charlie, delta])
    for host in hosts:
        host.start(host_key, authorized)
    for host in hosts:
        host.wait_ready()

    def entry(host, **extra):
        values = dict(ansible_host="127.0.0.1", ansible_port=host.port)
        values.update(extra)
        return values

    inventory = {"all": {
        "vars": {"ansible_user": "root", "ansible_ssh_private_key_file": key,
                 "ansible_python_interpreter": "/usr/bin/python3"},
        "hosts": {
            "alpha": entry(alpha),
            "bravo": entry(bravo),
            # Without pipelining Ansible's ssh gives the session a terminal.
            "charlie": entry(charlie, ansible_pipelining=False),
            "delta": entry(delta),
            "echo": {"ansible_host": "127.0.0.1", "ansible_port": free_port()},
            "foxtrot": entry(charlie, ansible_python_interpreter=charlie.dir + "/bin/python3-linux32"),
        }}}
    write(os.path.join(work, "inventory.json"), json.dumps(inventory, indent=1))
    control = os.path.join(work, "control")
    os.makedirs(os.path.join(control, "home"))
    write(os.path.join(control, "ansible.cfg"), "\n".join([
        "[defaults]", "forks = 10", "host_key_checking = False", "retry_files_enabled = False",
        "local_tmp = %s/local-tmp" % control, "timeout = 10", "",
        "[ssh_connection]", "pipelining = True", "control_path_dir = %s/cp" % control,
        "ssh_args = -F none -o ControlMaster=auto -o ControlPersist=60s"
        " -o UserKnownHostsFile=%s/known_hosts -o StrictHostKeyChecking=no" % control, ""]))
    env = dict(PATH=os.environ.get("PATH", "/usr/bin:/bin"), LANG="C.UTF-8",
               HOME=os.path.join(control, "home"), ANSIBLE_HOME=os.path.join(control, "ansible"),
               ANSIBLE_CONFIG=os.path.join(control, "ansible.cfg"), ANSIBLE_NOCOLOR="1", PWD=control)
    # The playbook's first process is the first of a PID namespace: the ssh
    # masters it leaves (ControlPersist) end with it.
    started = time.monotonic()
    result = subprocess.run(
        ["unshare", "--pid", "--fork", "--kill-child", "ansible-playbook",
         "-i", os.path.join(work, "inventory.json"), os.path.join(HERE, "kavrel.yml"),
         "-e", json.dumps({"kavrel_dist": args.dist, "kavrel_reports": "reports",
                           "kavrel_args": "--no-proc-data"})],
        cwd=control, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT, text=True, timeout=240)
    print("ansible-playbook: status %d after %.1f s" % (result.returncode, time.monotonic() - started))
    reports = os.path.join(control, "reports")
    expect_equal(result.returncode, 2, "the run fails because hosts failed")
    expect(os.path.isdir(reports), "the reports directory is made in the current directory")
    if result.returncode != 2 or not os.path.isdir(reports):
        print(result.stdout)
        return

    # The documents: kavrel's standard output as printed, one per reached host.
    wanted_files = {"alpha.json", "bravo.json", "charlie.json", "delta.json",
                    "fleet-hosts.txt", "fleet.csv", "fleet.md", "fleet.html"} | {
        h + ".outcome" for h in ("alpha", "bravo", "charlie", "delta", "echo", "foxtrot")}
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
    sudo_calls = read(charlie.sudo_log)
    expect("semodule" in sudo_calls, "charlie's kavrel tried sudo")
    expect("prompted" not in sudo_calls, "kavrel's sudo had no terminal to prompt on: " + sudo_calls)
    expect_equal(read(os.path.join(reports, "fleet-hosts.txt")),
                 "alpha\nbravo\ncharlie\ndelta\necho\nfoxtrot\n", "hosts in inventory order")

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
    markdown = read(os.path.join(reports, "fleet.md")).splitlines()
    expect_equal(len(markdown), 8, "fleet.md: header, rule and six rows")
    expect_equal([markdown_cells(line) for line in markdown[2:]], wanted_csv[1:],
                 "fleet.md rows are the CSV rows")

    check_page(work, os.path.join(reports, "fleet.html"), wanted_csv, args.screenshot)


if __name__ == "__main__":
    sys.exit(main())
