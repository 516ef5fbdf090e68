#!/usr/bin/env python3
"""Fleet benchmark: the playbook over 50 sshd hosts with forks 50.

    bench_fleet.py [--hosts N] [--forks F] [--dist DIR] [--kavrel-args ARGS]
                   [--summarize-hosts M]

The hosts are those of the fleet test (enforcing, permissive and without
SELinux in turn), on this machine's loopback. The anchor is the same playbook
over one of them alone, in the same run: the fleet's wall time is reported
beside it, with the wall time and the control node's CPU time per host and the
size of the saved documents, which is what a control node holds per host.
With --summarize-hosts, the summariser also runs alone over M documents (hard
links to the saved ones), for the summary step of a large fleet.
"""

import argparse
import os
import resource
import statistics
import subprocess
import sys
import time

from testbed import FIXTURES, ROOT, Fleet, read, require


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed_run(fleet, hosts, forks, extra_vars):
    before = children_cpu()
    result, output, seconds = fleet.run_playbook(hosts, forks, extra_vars)
    if result.returncode != 0:
        print(output[-4000:])
        raise SystemExit("the playbook failed (status %d)" % result.returncode)
    return seconds, children_cpu() - before


def summarize_alone(fleet, reports, names, count):
    """Seconds, peak RSS (MB) and page size (MB) of summarize over `count` hosts."""
    folder = os.path.join(fleet.work, "large")
    os.makedirs(folder)
    for i in range(count):
        name = names[i % len(names)]
        for suffix in (".json", ".outcome"):
            os.link(os.path.join(reports, name + suffix), os.path.join(folder, "h%05d%s" % (i, suffix)))
    started = time.monotonic()
    run = subprocess.run(["/usr/bin/time", "-f", "%M", sys.executable,
                          os.path.join(os.path.dirname(os.path.abspath(__file__)), "summarize"), folder],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds = time.monotonic() - started
    if run.returncode != 0:
        raise SystemExit("summarize failed: " + run.stderr)
    peak = int(run.stderr.split()[-1]) // 1024
    return seconds, peak, os.path.getsize(os.path.join(folder, "fleet.html")) // (1024 * 1024)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hosts", type=int, default=50)
    parser.add_argument("--forks", type=int, default=50)
    parser.add_argument("--dist", default=os.path.join(ROOT, "dist"))
    parser.add_argument("--kavrel-args", default="",
                        help="kavrel options for every host (default: none, the full report)")
    parser.add_argument("--summarize-hosts", type=int, default=0)
    args = parser.parse_args()
    require(args.dist)

    fleet = Fleet("kavrel-fleet-bench.")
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
            fleet.add("host%03d" % i, own_proc=False, **states[i % len(states)])
        fleet.start()
        inventory = {h.name: fleet.entry(h) for h in fleet.hosts}
        extra = {"kavrel_dist": args.dist, "kavrel_reports": "reports", "kavrel_args": args.kavrel_args}

        first = fleet.hosts[0].name
        anchor_wall, anchor_cpu = timed_run(fleet, {first: inventory[first]}, 1, extra)
        wall, cpu = timed_run(fleet, inventory, args.forks, extra)

        reports = os.path.join(fleet.control, "reports")
        sizes = [os.path.getsize(os.path.join(reports, h + ".json")) for h in inventory]
        summaries = {n: os.path.getsize(os.path.join(reports, n)) for n in ("fleet.csv", "fleet.md", "fleet.html")}
        summary_line = read(os.path.join(reports, "fleet.md")).count("\n") - 2
        if args.summarize_hosts:
            large = summarize_alone(fleet, reports, list(inventory), args.summarize_hosts)
    finally:
        left = fleet.close()
    if left:
        raise SystemExit("processes of the run are left: %s" % left)

    n = args.hosts
    print("fleet run: %d hosts, forks %d, kavrel_args %r" % (n, args.forks, args.kavrel_args))
    print("  anchor, 1 host alone:      %6.2f s wall, %6.2f s control CPU" % (anchor_wall, anchor_cpu))
    print("  %3d hosts:                 %6.2f s wall, %6.2f s control CPU" % (n, wall, cpu))
    print("  fleet / anchor:            %6.2f (wall), %.1f (control CPU)" % (wall / anchor_wall, cpu / anchor_cpu))
    print("  per host:                  %6.3f s wall, %6.3f s control CPU" % (wall / n, cpu / n))
    print("  document per host:         median %d bytes (min %d, max %d)"
          % (statistics.median(sizes), min(sizes), max(sizes)))
    print("  summaries (%d rows):       %s" % (summary_line, ", ".join("%s %d bytes" % kv for kv in summaries.items())))
    if args.summarize_hosts:
        print("  summarize alone, %d hosts: %6.2f s, peak RSS %d MB, fleet.html %d MB"
              % ((args.summarize_hosts,) + large))
    return 0


if __name__ == "__main__":
    sys.exit(main())
