#!/usr/bin/env python3
"""Fleet benchmark: the playbook over 50 sshd hosts with forks 50.

    bench_fleet.py [--hosts N] [--forks F] [--dist DIR] [--kavrel-args ARGS]

The hosts are those of the fleet test (enforcing, permissive and without
SELinux in turn), on this machine's loopback. The anchor is the same playbook
over one of them alone, in the same run: the fleet's wall time is reported
beside it, with the wall time and the control node's CPU time per host and the
size of the saved documents, which is what a control node holds per host.
"""

import argparse
import os
import resource
import statistics
import sys

from testbed import FIXTURES, ROOT, Fleet, read, require


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed_run(fleet, hosts, forks, extra_vars):
    before = children_cpu()
    result, seconds = fleet.run_playbook(hosts, forks, extra_vars)
    if result.returncode != 0:
        print(result.stdout[-4000:])
        raise SystemExit("the playbook failed (status %d)" % result.returncode)
    return seconds, children_cpu() - before


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hosts", type=int, default=50)
    parser.add_argument("--forks", type=int, default=50)
    parser.add_argument("--dist", default=os.path.join(ROOT, "dist"))
    parser.add_argument("--kavrel-args", default="",
                        help="kavrel options for every host (default: none, the full report)")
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
            fleet.add("host%03d" % i, **states[i % len(states)])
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
    return 0


if __name__ == "__main__":
    sys.exit(main())
