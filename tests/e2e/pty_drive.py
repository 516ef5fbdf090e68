#!/usr/bin/python3
"""Drives a program on a pseudo-terminal of its own, as a person at a
terminal would: keys sent, output waited for.

    pty_drive.py TRANSCRIPT SCRIPT -- COMMAND [ARG...]

COMMAND runs as the leader of a new session whose controlling terminal is the
pseudo-terminal (80 x 24); for a job-control shell (`bash -i`) this is a
terminal like any other. Every byte it writes goes to TRANSCRIPT. SCRIPT holds
one step a line:

    send TEXT           TEXT with Python escapes: \\r Enter, \\x03 Ctrl-C, \\x1a Ctrl-Z
    expect REGEX [S]    wait up to S seconds (default 30) for REGEX in the
                        output after the previous match
    wait-file PATH [S]  wait up to S seconds for PATH to exist
    sleep S

Blank lines and lines starting with # are skipped. Exit 0 once every step has
passed and COMMAND has ended (within 30 seconds of the last step); 1 with the
failed step and the end of the output otherwise. Whatever is left of the
session is killed.
"""

import codecs
import fcntl
import os
import pty
import re
import select
import signal
import struct
import sys
import termios
import time


class Terminal:
    def __init__(self, command, transcript):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.execvp(command[0], command)
            finally:
                os._exit(127)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        self.out = open(transcript, "wb")
        self.seen = ""
        self.matched = 0
        self.closed = False

    def read(self, timeout):
        if self.closed:
            time.sleep(timeout)
            return
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return
        try:
            data = os.read(self.fd, 4096)
        except OSError:  # EIO: the last holder of the terminal has gone
            data = b""
        if not data:
            self.closed = True
            return
        self.out.write(data)
        self.out.flush()
        self.seen += data.decode("utf-8", "replace")

    def expect(self, pattern, seconds):
        deadline = time.monotonic() + seconds
        regex = re.compile(pattern)
        while True:
            found = regex.search(self.seen, self.matched)
            if found:
                self.matched = found.end()
                return True
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            self.read(min(left, 0.1))

    def send(self, text):
        os.write(self.fd, text.encode())

    def pump(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.read(min(deadline - time.monotonic(), 0.1))

    def wait_for_end(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            done, _ = os.waitpid(self.pid, os.WNOHANG)
            if done == self.pid:
                self.pid = 0
                return True
            self.read(0.1)
        return False

    def kill(self):
        if self.pid:
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except OSError:
                pass
            os.waitpid(self.pid, 0)


def main():
    if len(sys.argv) < 5 or sys.argv[3] != "--":
        sys.exit(__doc__)
    transcript, script, command = sys.argv[1], sys.argv[2], sys.argv[4:]
    steps = []
    with open(script) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.strip() and not line.lstrip().startswith("#"):
                steps.append(line)
    term = Terminal(command, transcript)
    failed = None
    try:
        for step in steps:
            verb, _, rest = step.partition(" ")
            if verb == "send":
                term.send(codecs.decode(rest, "unicode_escape"))
            elif verb == "expect":
                pattern, seconds = rest, 30.0
                parts = rest.rsplit(" ", 1)
                if len(parts) == 2 and re.fullmatch(r"[0-9.]+", parts[1]):
                    pattern, seconds = parts[0], float(parts[1])
                if not term.expect(pattern, seconds):
                    failed = step
                    break
            elif verb == "wait-file":
                parts = rest.split(" ")
                deadline = time.monotonic() + (float(parts[1]) if len(parts) > 1 else 30.0)
                while not os.path.exists(parts[0]) and time.monotonic() < deadline:
                    term.read(0.05)
                if not os.path.exists(parts[0]):
                    failed = step
                    break
            elif verb == "sleep":
                term.pump(float(rest))
            else:
                failed = "unknown step: " + step
                break
        if failed is None and not term.wait_for_end(30):
            failed = "the command did not end"
        if failed is not None:
            # What each process of the session was doing, for the account.
            failed += "\n" + os.popen(
                "ps -s %d -o pid,ppid,pgid,tpgid,stat,wchan:14,args 2>&1" % term.pid).read()
    finally:
        term.kill()
    if failed is not None:
        print("pty_drive: failed at: %s" % failed)
        print("pty_drive: output after the last match:")
        print(term.seen[term.matched:][-3000:])
        sys.exit(1)


if __name__ == "__main__":
    main()
