#!/usr/bin/env python3
"""The playbook's watchdog on its own: the shell script that runs kavrel on a
host under a time limit (fleet/watchdog.sh), run here with stand-ins
for kavrel. It must report how kavrel ended and end as soon as kavrel has, also
when kavrel ends before the watchdog's monitor has fully started."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


def watchdog_script():
    with open(os.path.join(HERE, "watchdog.sh")) as f:
        return f.read()


class Watchdog(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kavrel-watchdog-test.")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.script = os.path.join(self.work, "run")
        with open(self.script, "w") as f:
            f.write(watchdog_script())

    def host_dir(self, name, kavrel):
        path = os.path.join(self.work, name)
        os.makedirs(path)
        with open(os.path.join(path, "kavrel"), "w") as f:
            f.write("#!/bin/sh\n" + kavrel)
        os.chmod(os.path.join(path, "kavrel"), 0o700)
        return path

    def start(self, path, limit, grace, cpus=None):
        # In a process group of its own: a watchdog that overstays goes with
        # everything it started.
        return subprocess.Popen(["/bin/sh", self.script, path, str(limit), str(grace), "--no-proc-data"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                text=True, process_group=0,
                                preexec_fn=(lambda: os.sched_setaffinity(0, cpus)) if cpus else None)

    def last_line(self, process, deadline):
        """The watchdog's last line, or None when it has not ended by `deadline`."""
        try:
            out, _ = process.communicate(timeout=max(0.1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, 9)
            process.communicate()
            return None
        return out.splitlines()[-1] if out.strip() else ""

    def test_kavrel_that_ends_at_once_ends_the_watchdog_at_once(self):
        # Sixty watchdogs on one CPU: the kavrels end while the monitors they
        # start are still being set up, which once left a monitor to run out
        # the whole time limit and the host to be reported as timed out.
        cpu = {sorted(os.sched_getaffinity(0))[0]}
        runs = [self.start(self.host_dir("h%d" % i, "echo 'cannot unpack' >&2\nexit 2\n"), 90, 60, cpu)
                for i in range(60)]
        deadline = time.monotonic() + 20
        ends = [self.last_line(p, deadline) for p in runs]
        self.assertEqual([i for i, e in enumerate(ends) if e != "kavrel-run: ended 2 0"], [],
                         "watchdogs that did not report kavrel's end within 20 s: %r" % set(ends))

    def test_time_limit_and_grace(self):
        cases = [
            # What kavrel does, the limit and the grace, the last line, seconds at most.
            ("echo '{}'\nexit 0\n", 5, 5, "kavrel-run: ended 0 3", 4),
            ("exec sleep 30\n", 1, 5, "kavrel-run: timed-out 1 0", 4),
            # A kavrel that does not end on SIGTERM gets SIGKILL once the grace is over.
            ("trap '' TERM\nsleep 30\n", 1, 1, "kavrel-run: timed-out 1 0", 5),
        ]
        for i, (kavrel, limit, grace, wanted, seconds) in enumerate(cases):
            with self.subTest(kavrel=kavrel):
                started = time.monotonic()
                process = self.start(self.host_dir("t%d" % i, kavrel), limit, grace)
                self.assertEqual(self.last_line(process, started + 20), wanted)
                self.assertLess(time.monotonic() - started, seconds)


if __name__ == "__main__":
    if shutil.which("setsid") is None:
        print("SKIP: setsid is not installed")
        sys.exit(77)
    unittest.main()
