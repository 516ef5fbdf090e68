"""The test bed of the fleet test and benchmark: sshd hosts with a fake SELinux,
each in mount and PID namespaces of its own, and a control node whose Ansible
writes only into the work tree.

Everything here is started by its caller and stopped by it: Host.stop, and the
playbook's own PID namespace, which takes its ssh masters with it.
"""

import json
import os
import shutil
import subprocess
import tempfile
import time

# What the fleet test and the benchmark take from here.
from testhost import FIXTURES, HERE, ROOT, Host, _namespace, _process_lines, free_port, read, require, skip, write  # noqa: F401


class Fleet:
    """A work tree with a test key, hosts and a control node."""

    def __init__(self, prefix):
        self.work = tempfile.mkdtemp(prefix=prefix)
        self.hosts = []
        self.key = os.path.join(self.work, "id_test")
        self.host_key = os.path.join(self.work, "host_key")
        for path in (self.key, self.host_key):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "fleet-test",
                            "-f", path], check=True)
        self.control = os.path.join(self.work, "control")
        os.makedirs(os.path.join(self.control, "home"))

    def add(self, name, **state):
        host = Host(self.work, name, **state)
        self.hosts.append(host)
        return host

    def start(self):
        for host in self.hosts:
            host.start(self.host_key, self.key + ".pub")
        for host in self.hosts:
            for _ in range(5):
                if host.wait_ready():
                    break
                host.port = free_port()
                host.start(self.host_key, self.key + ".pub")
            else:
                raise RuntimeError("sshd of %s finds no free port" % host.name)

    def entry(self, host, **extra):
        values = dict(ansible_host="127.0.0.1", ansible_port=host.port)
        values.update(extra)
        return values

    def control_node(self, hosts, forks):
        """Writes the inventory of `hosts` (name: variables) and the control
        node's ansible.cfg; returns the inventory's path and the environment
        to run Ansible in."""
        inventory = {"all": {
            "vars": {"ansible_user": "root", "ansible_ssh_private_key_file": self.key,
                     "ansible_python_interpreter": "/usr/bin/python3"},
            "hosts": hosts}}
        path = os.path.join(self.work, "inventory.json")
        write(path, json.dumps(inventory, indent=1))
        control = self.control
        write(os.path.join(control, "ansible.cfg"), "\n".join([
            "[defaults]", "forks = %d" % forks, "host_key_checking = False",
            "retry_files_enabled = False", "local_tmp = %s/local-tmp" % control,
            # For the tasks on the control node too, which would otherwise
            # use the real ~root/.ansible/tmp (Ansible looks the home up by user).
            "remote_tmp = %s/remote-tmp" % control, "timeout = 10", "",
            "[ssh_connection]", "pipelining = True", "control_path_dir = %s/cp" % control,
            "ssh_args = -F none -o ControlMaster=auto -o ControlPersist=60s"
            " -o UserKnownHostsFile=%s/known_hosts -o StrictHostKeyChecking=no" % control, ""]))
        env = dict(PATH=os.environ.get("PATH", "/usr/bin:/bin"), LANG="C.UTF-8",
                   HOME=os.path.join(control, "home"), ANSIBLE_HOME=os.path.join(control, "ansible"),
                   ANSIBLE_CONFIG=os.path.join(control, "ansible.cfg"), ANSIBLE_NOCOLOR="1",
                   PWD=control, PYTHONDONTWRITEBYTECODE="1")
        return path, env

    def start_playbook(self, hosts, forks, extra_vars, args=(), command=None, prefix=()):
        """ansible-playbook (or `command`, given the inventory's path) over an
        inventory of `hosts` (name: variables), in the control directory,
        started in a process group of its own after `prefix`."""
        path, env = self.control_node(hosts, forks)
        command = command(path) if command else [
            "ansible-playbook", "-i", path, os.path.join(HERE, "kavrel.yml"), "-e", json.dumps(extra_vars)] + list(args)
        # The playbook's first process is the first of a PID namespace: the ssh
        # masters it leaves (ControlPersist) end with it.
        return subprocess.Popen(
            list(prefix) + ["unshare", "--pid", "--fork", "--kill-child"] + command,
            cwd=self.control, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, text=True, start_new_session=True)

    def run_playbook(self, hosts, forks, extra_vars, args=(), timeout=600, command=None, prefix=()):
        """The playbook run to its end: (the finished process, its output, seconds).
        One that is not over after `timeout` seconds is killed, once what runs
        on the control node and on the hosts has been printed."""
        started = time.monotonic()
        process = self.start_playbook(hosts, forks, extra_vars, args, command, prefix)
        try:
            output, _ = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            print("ansible-playbook did not end within %d s; what runs:" % timeout)
            print(self.report_processes(process))
            os.killpg(process.pid, 9)
            output, _ = process.communicate()
        return process, output, time.monotonic() - started

    def report_processes(self, playbook=None):
        """The processes of the playbook's PID namespace and of each host's, as text."""
        text = []
        if playbook is not None:
            try:
                with open("/proc/%d/task/%d/children" % (playbook.pid, playbook.pid)) as f:
                    pids = _namespace(f.read().split()[0], "pid")
            except (OSError, IndexError):
                pids = None
            lines = [line for pid, line in _process_lines() if pids and _namespace(pid, "pid") == pids]
            text.append("the control node:\n  " + "\n  ".join(lines or ["(nothing)"]))
        for host in self.hosts:
            if host.process is not None and host.process.poll() is None:
                text.append("%s:\n  %s" % (host.name, "\n  ".join(host.processes() or ["(nothing)"])))
        return "\n".join(text)

    def close(self):
        """Stops the hosts, removes the work tree; returns the pids of processes
        that still name it (none, unless something escaped)."""
        for host in self.hosts:
            host.stop()
        # The kernel ends the rest of a namespace after its first process has
        # gone; a straggler may still hold a file for a moment.
        for _ in range(50):
            shutil.rmtree(self.work, ignore_errors=True)
            if not os.path.exists(self.work):
                break
            time.sleep(0.1)
        left = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    if self.work.encode() in f.read():
                        left.append(pid)
            except OSError:
                pass
        return left
