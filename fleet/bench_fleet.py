#!/usr/bin/env python3
"""Fleet benchmark: the playbook over N sshd hosts beside Ansible's floor, in
one run.

    bench_fleet.py [--hosts N] [--forks F] [--slices S] [--dist DIR]
                   [--kavrel-args ARGS] [--summarize-hosts M]

The hosts are those of the fleet test (enforcing, permissive and without
SELinux in turn), on this machine's loopback, each with its own /proc, so that
a document is one machine's. The floor is a play of one task, `command:
/bin/true`, over the same hosts with the same ansible.cfg (forks F,
pipelining, ControlMaster with ControlPersist 60 s). With --slices S both run
as S ansible-playbook processes at once over consecutive slices of the
inventory (the playbook through fleet/run-slices, which writes the one summary
at the end).

The control node's CPU and memory are those of a control group that holds
the whole tree of each run (Ansible, its workers, the ssh clients and
masters, the summariser): CPU time from cpuacct, the peak of the memory
group (which counts the page cache of the files written too) and the peak of
the summed proportional set sizes (shared pages split between the processes
that share them) of its processes, sampled every 0.2 s. Without
cgroup v1 controllers, the CPU time is that of this process's children and
memory is not reported.

Each host's sshd counts the connections it accepts: one a host means that no
task opened a new one.

With --summarize-hosts, the summariser also runs alone over M documents (hard
links to the saved ones): its time, peak resident size and the page's size.
"""

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import threading
import time

from testbed import FIXTURES, HERE, ROOT, Fleet, read, require, write

FLOOR = "- hosts: all\n  gather_facts: false\n  tasks:\n    - ansible.builtin.command: /bin/true\n"


class ControlTree:
    """A cpuacct and a memory control group (v1) for the control node's runs."""

    def __init__(self, name):
        self.cpu = self.memory = None
        own = [line.split(":", 2) for line in read("/proc/self/cgroup").splitlines()]
        memory = next((path for _, kinds, path in own if kinds == "memory"), None)
        cpu = "/sys/fs/cgroup/cpuacct/" + name
        try:
            os.mkdir(cpu)
            self.cpu = cpu
            if memory is not None:
                os.mkdir("/sys/fs/cgroup/memory%s/%s" % (memory.rstrip("/"), name))
                self.memory = "/sys/fs/cgroup/memory%s/%s" % (memory.rstrip("/"), name)
        except OSError:
            pass
        self.peak_rss = 0
        self._stop = None

    def prefix(self):
        groups = [g for g in (self.cpu, self.memory) if g]
        script = "".join('echo $$ >"%s/cgroup.procs" && ' % g for g in groups) + 'exec "$@"'
        return ["sh", "-c", script, "sh"]

    def _sample(self):
        while not self._stop.wait(0.2):
            total = 0
            for pid in read(self.memory + "/cgroup.procs").split():
                try:
                    rollup = read("/proc/%s/smaps_rollup" % pid)
                    total += int(rollup.split("\nPss:", 1)[1].split()[0]) * 1024
                except (OSError, IndexError, ValueError):
                    pass
            self.peak_rss = max(self.peak_rss, total)

    def run(self, fleet, hosts, forks, extra, command=None):
        """(wall seconds, CPU seconds, peak memory MB or None, peak RSS MB or None)."""
        before = self._cpu()
        if self.memory:
            write(self.memory + "/memory.max_usage_in_bytes", "0")
            self.peak_rss, self._stop = 0, threading.Event()
            sampler = threading.Thread(target=self._sample, daemon=True)
            sampler.start()
        result, output, seconds = fleet.run_playbook(hosts, forks, extra, command=command, prefix=self.prefix(),
                                                     timeout=3600)
        if self.memory:
            self._stop.set()
            sampler.join()
        if result.returncode != 0:
            print(output[-4000:])
            raise SystemExit("the run failed (status %d)" % result.returncode)
        peak = int(read(self.memory + "/memory.max_usage_in_bytes")) / 2**20 if self.memory else None
        return seconds, self._cpu() - before, peak, self.peak_rss / 2**20 if self.memory else None

    def _cpu(self):
        if self.cpu:
            return int(read(self.cpu + "/cpuacct.usage")) / 1e9
        usage = resource.getrusage(resource.RUSAGE_CHILDREN)
        return usage.ru_utime + usage.ru_stime

    def close(self):
        for group in (self.cpu, self.memory):
            if group:
                for _ in range(50):
                    try:
                        os.rmdir(group)
                        break
                    except OSError:
                        time.sleep(0.1)


def sliced(command, slices, names, work):
    """A shell command line that runs `command` over `slices` limit files at once."""
    size = -(-len(names) // slices)
    files = []
    for i in range(0, len(names), size):
        files.append(os.path.join(work, "floor-slice%d" % len(files)))
        write(files[-1], "".join(n + "\n" for n in names[i:i + size]))
    script = "".join("\"$@\" --limit @%s >/dev/null 2>&1 & pids=\"$pids $!\"; " % f for f in files) + \
        "s=0; for p in $pids; do wait $p || s=1; done; exit $s"
    return ["sh", "-c", script, "sh"] + command


def summarize_alone(fleet, reports, names, count):
    """Seconds, peak RSS (MB) and page size (MB) of summarize over `count` hosts."""
    folder = os.path.join(fleet.work, "large")
    os.makedirs(folder)
    for i in range(count):
        name = names[i % len(names)]
        for suffix in (".json", ".outcome"):
            os.link(os.path.join(reports, name + suffix), os.path.join(folder, "h%05d%s" % (i, suffix)))
    started = time.monotonic()
    run = subprocess.run(["/usr/bin/time", "-f", "%M", sys.executable, os.path.join(HERE, "summarize"), folder],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds = time.monotonic() - started
    if run.returncode != 0:
        raise SystemExit("summarize failed: " + run.stderr)
    peak = int(run.stderr.split()[-1]) / 1024
    return seconds, peak, os.path.getsize(os.path.join(folder, "fleet.html")) / 2**20


def figures(what, n, run):
    wall, cpu, peak, rss = run
    memory = "" if peak is None else ", peak memory %d MB (of it in processes %d MB)" % (peak, rss)
    print("  %-34s %7.1f s wall, %7.1f s control CPU, %.3f s CPU per host%s" % (what, wall, cpu, cpu / n, memory))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hosts", type=int, default=200)
    parser.add_argument("--forks", type=int, default=50)
    parser.add_argument("--slices", type=int, default=1)
    parser.add_argument("--dist", default=os.path.join(ROOT, "dist"))
    parser.add_argument("--kavrel-args", default="",
                        help="kavrel options for every host (default: none, the full report)")
    parser.add_argument("--summarize-hosts", type=int, default=0)
    args = parser.parse_args()
    require(args.dist)

    fleet = Fleet("kavrel-fleet-bench.")
    tree = ControlTree(os.path.basename(fleet.work))
    try:
        config = read(os.path.join(FIXTURES, "etc_selinux", "config"))
        dmesg = os.path.join(FIXTURES, "commands", "dmesg-avc.stdout")
        states = [
            dict(enforce="1", config=config.replace("SELINUX=permissive", "SELINUX=enforcing"),
                 dmesg=dmesg, modules=314),
            dict(enforce="0", config=config, dmesg=dmesg, modules=314, flip=("allow_execmem",)),
            dict(),
        ]
        for i in range(args.hosts):
            fleet.add("host%04d" % i, log_logins=True, **states[i % len(states)])
        fleet.start()
        inventory = {h.name: fleet.entry(h) for h in fleet.hosts}
        reports = os.path.join(fleet.control, "reports")
        extra = {"kavrel_dist": args.dist, "kavrel_reports": reports, "kavrel_args": args.kavrel_args}
        floor_play = os.path.join(fleet.work, "floor.yml")
        write(floor_play, FLOOR)

        def floor(path):
            command = ["ansible-playbook", "-i", path, floor_play]
            return sliced(command, args.slices, list(inventory), fleet.work) if args.slices > 1 else command

        def playbook(path):
            if args.slices == 1:
                return ["ansible-playbook", "-i", path, os.path.join(HERE, "kavrel.yml"), "-e", json.dumps(extra)]
            return [sys.executable, os.path.join(HERE, "run-slices"), "--slices", str(args.slices),
                    "--reports", reports, "-i", path, "-e", json.dumps(extra)]

        floor_run = tree.run(fleet, inventory, args.forks, {}, floor)
        floor_connections = sum(h.connections() for h in fleet.hosts)
        run = tree.run(fleet, inventory, args.forks, extra, playbook)
        connections = sum(h.connections() for h in fleet.hosts) - floor_connections
        sizes = [os.path.getsize(os.path.join(reports, h + ".json")) for h in inventory]
        summaries = {n: os.path.getsize(os.path.join(reports, n)) for n in ("fleet.csv", "fleet.md", "fleet.html")}
        if args.summarize_hosts:
            large = summarize_alone(fleet, reports, list(inventory), args.summarize_hosts)
    finally:
        left = fleet.close()
        tree.close()
    if left:
        raise SystemExit("processes of the run are left: %s" % left)

    n = args.hosts
    print("fleet run: %d hosts, forks %d%s, kavrel_args %r, control CPU from %s"
          % (n, args.forks, " in each of %d slices" % args.slices if args.slices > 1 else "", args.kavrel_args,
             "a cgroup of the whole tree" if tree.cpu else "the children of this process"))
    figures("floor (command: /bin/true):", n, floor_run)
    figures("kavrel's playbook:", n, run)
    print("  playbook / floor:                  %.2f (CPU per host), %.2f (wall)"
          % (run[1] / floor_run[1], run[0] / floor_run[0]))
    print("  ssh connections per host:          %.2f (floor), %.2f (playbook)"
          % (floor_connections / n, connections / n))
    print("  document per host:                 median %d bytes (min %d, max %d)"
          % (statistics.median(sizes), min(sizes), max(sizes)))
    print("  summaries:                         %s" % ", ".join("%s %d bytes" % kv for kv in summaries.items()))
    if args.summarize_hosts:
        print("  summarize alone, %d hosts:     %6.2f s, peak RSS %d MB, fleet.html %.1f MB"
              % ((args.summarize_hosts,) + large))
    return 0


if __name__ == "__main__":
    sys.exit(main())
