"""The test bed's hosts: each an sshd on loopback in mount and PID namespaces
of its own, with a fake SELinux and stub commands; and what the test bed
shares (its paths, files, free ports, the check that it can be built here)."""

import os
import platform
import random
import shutil
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
FIXTURES = os.path.join(ROOT, "tests", "fixtures", "real-selinux")
SKIP = 77


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(SKIP)


def require(dist, tools=()):
    """The machine name, or exit 77 when the test bed cannot be built here."""
    if os.geteuid() != 0:
        skip("the fleet runs need root for their namespaces")
    if subprocess.run(["unshare", "--mount", "--pid", "--fork", "true"]).returncode != 0:
        skip("unshare of mount and PID namespaces is not available")
    for tool in ("ansible-playbook", "ssh", "ssh-keygen", "setarch") + tuple(tools):
        if shutil.which(tool) is None:
            skip(tool + " is not installed (scripts/install-deps installs it)")
    if not os.path.exists("/usr/sbin/sshd"):
        skip("sshd is not installed (scripts/install-deps installs openssh-server)")
    machine = platform.machine()
    executable = os.path.join(dist, "kavrel-" + machine)
    if not os.access(executable, os.X_OK):
        skip(executable + " is not built (make bundle builds it)")
    return machine


_given_ports = set()


def free_port():
    """A loopback port no one listens on, below the range the kernel hands out
    for outgoing connections and for bind(0), so that nothing else running on
    this machine takes it before its sshd binds it; never the same one twice."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        low = 32768
    first = max(1024, low - 12000)
    for _ in range(1000):
        port = random.randrange(first, low)
        if port in _given_ports:
            continue
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        _given_ports.add(port)
        return port
    raise RuntimeError("no free loopback port below %d" % low)


def write(path, text, mode=None):
    with open(path, "w") as f:
        f.write(text)
    if mode is not None:
        os.chmod(path, mode)


def read(path):
    with open(path) as f:
        return f.read()


def _namespace(pid, kind="mnt"):
    """The process's namespace of that kind, or None once it has gone."""
    try:
        return os.readlink("/proc/%s/ns/%s" % (pid, kind))
    except OSError:
        return None


def _process_lines():
    """(pid, "pid state wchan: command") of every process of this machine."""
    lines = []
    for pid in sorted(filter(str.isdigit, os.listdir("/proc")), key=int):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
            with open("/proc/%s/stat" % pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            with open("/proc/%s/wchan" % pid) as f:
                wchan = f.read().strip()
        except (OSError, IndexError):
            continue
        lines.append((pid, "%s %s %s: %s" % (pid, state, wchan or "-", command)))
    return lines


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
                 flip=(), modules=6, dmesg=None, asking_sudo=False, own_proc=True,
                 noexec=(), slow_switch=False, machine=None, log_logins=False, readonly_home=False):
        """noexec: mount points (of /tmp, /var/tmp, /dev/shm, /root, or "TMPDIR" for
        the sessions' own) that get a noexec tmpfs. slow_switch: setenforce 0 takes
        effect and then hangs until it is stopped. machine: what uname -m says,
        as a printf format (default: this machine's name). log_logins: sshd logs
        each connection it accepts (connections()). readonly_home: the home
        directory takes no file."""
        self.name = name
        self.work = work
        self.noexec = noexec
        self.dir = os.path.join(work, name)
        self.port = free_port()
        self.enforce = enforce
        self.own_proc = own_proc
        self.log_logins = log_logins
        self.readonly_home = readonly_home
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
            # The policy the kernel has loaded, as selinuxfs offers it: the one
            # captured on the real machine, which explains the denials.
            shutil.copy(os.path.join(FIXTURES, "explain", "policy.33"),
                        os.path.join(selinuxfs, "policy"))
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
        self.stub("setenforce", 'echo "$1" >>%s\nprintf %%s "$1" >/sys/fs/selinux/enforce\n%s'
                  % (self.setenforce_log, '[ "$1" != 0 ] || exec sleep 120\n' if slow_switch else ""))
        self.stub("semodule", "head -n %d %s/commands/semodule-l.stdout\n" % (modules, FIXTURES))
        self.stub("dmesg", "cat %s\n" % (dmesg or os.devnull))
        # No audit daemon: the denials come from the kernel log, whatever this machine has.
        self.stub("ausearch", "exit 1\n")
        self.stub("ps", "head -n 4 %s/commands/ps-auxZ.stdout\n" % FIXTURES)
        # The machine the run script sees, which picks the executable (an AArch64
        # one runs under qemu on this machine); and which program kavrel is: an
        # emulated one shows as qemu.
        self.uname_log = os.path.join(self.dir, "uname.log")
        self.stub("uname", "case $1 in\n  -m) printf '%s\\n' ;;\n  *) readlink /proc/$PPID/exe >>%s\n"
                  "     cat %s/commands/uname-a.stdout ;;\nesac\n"
                  % ((machine or platform.machine()).replace("'", ""), self.uname_log, FIXTURES))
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
            "LogLevel " + ("INFO" if self.log_logins else "ERROR"),
            "",
        ]))
        # /run for sshd's privilege separation directory; /root so that nothing
        # the sessions leave in the home directory (Ansible's remote temporary
        # files, a shell's start-up files) outlives the namespace.
        mounts = ["mount -t tmpfs tmpfs /run", "mkdir /run/sshd",
                  "mount -t tmpfs -o %s tmpfs /root" % ("ro" if self.readonly_home else "rw"), "mount -t tmpfs tmpfs /sys/fs"]
        # The namespace's own processes in /proc; without, kavrel reads every
        # process of this machine (as on a busy host).
        if self.own_proc:
            mounts.append("mount -t proc proc /proc")
        # The sessions' TMPDIR last: it lies in the work tree.
        for place in sorted(self.noexec, key=lambda p: p == "TMPDIR"):
            if place == "TMPDIR":
                mounts.append("mount -t tmpfs -o noexec tmpfs %s/tmp" % self.dir)
            else:
                # The work tree and the checkout (its fixtures, which the stubs
                # read) may live there: they are set aside and put back on top.
                kept = [tree for tree in (self.work, ROOT) if tree.startswith(place + "/")]
                for i, tree in enumerate(kept):
                    mounts += ["mkdir -p /run/keep%d" % i, "mount --bind %s /run/keep%d" % (tree, i)]
                mounts.append("mount -t tmpfs -o noexec tmpfs " + place)
                for i, tree in enumerate(kept):
                    mounts += ["mkdir -p " + tree, "mount --bind /run/keep%d %s" % (i, tree)]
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
        """True once the sshd answers; False when its port was taken meanwhile
        (the caller starts it again on another)."""
        for _ in range(200):
            if self.process.poll() is not None:
                log = read(os.path.join(self.dir, "sshd.log"))
                self.log.close()
                if "Address already in use" in log:
                    return False
                raise RuntimeError("sshd of %s ended: %s" % (self.name, log))
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return True
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("sshd of %s does not answer" % self.name)

    def connections(self):
        """How many ssh connections the host's sshd has accepted (log_logins)."""
        return read(os.path.join(self.dir, "sshd.log")).count("Accepted publickey")

    def namespace_pid(self):
        """The pid of the host's sshd (the first process of its namespaces)."""
        with open("/proc/%d/task/%d/children" % (self.process.pid, self.process.pid)) as f:
            return int(f.read().split()[0])

    def processes(self):
        """What runs in the host's namespaces, a line per process: pid, state,
        where it waits in the kernel and its command line."""
        try:
            mounts = _namespace(self.namespace_pid())
        except (OSError, IndexError, ValueError):
            return []
        return [line for pid, line in _process_lines() if mounts and _namespace(pid) == mounts]

    def leftovers(self):
        """What kavrel's runs left on the host: processes of its namespace that name
        a kavrel directory, and such directories in its TMPDIR, its home and its
        own /tmp (the others see this machine's, where other programs work)."""
        sshd = self.namespace_pid()
        mounts = os.readlink("/proc/%d/ns/mnt" % sshd)
        left = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.readlink("/proc/%s/ns/mnt" % pid) != mounts:
                    continue
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    command = f.read().replace(b"\0", b" ").decode(errors="replace")
            except OSError:
                continue
            if "/kavrel." in command:
                left.append(command)
        root = "/proc/%d/root" % sshd
        places = [root + self.dir + "/tmp", root + "/root"] + ([root + "/tmp"] if "/tmp" in self.noexec else [])
        for place in places:
            try:
                left += [place + "/" + e for e in os.listdir(place) if e.startswith(("kavrel.", "kavrel-run-"))]
            except OSError:
                pass
        return left

    def stop(self):
        # unshare passes SIGKILL on to the namespace's first process, and the
        # kernel ends every other process of the namespace with it.
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
        if self.process is not None:
            self.process.wait()
            self.log.close()
