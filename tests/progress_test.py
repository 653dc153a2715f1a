#!/usr/bin/env python3
"""The progress line: shown on a terminal during a long run and cleared at the end;
nothing extra when standard error is not a terminal.

Run as: progress_test.py PATH_TO_RELABEL. The input is a FIFO fed slowly, so the run
lasts about two seconds whatever the machine's speed.
"""
import os
import pty
import subprocess
import sys
import tempfile
import threading
import time

RELABEL = os.path.abspath(sys.argv[1])
PAIRS_PER_STEP = 20000
STEPS = 20


def feed(fifo):
    with open(fifo, "w") as f:
        f.write(f"# a\n# b\n# Nodes: 40000 Edges: {PAIRS_PER_STEP * STEPS}\n# c\n")
        for step in range(STEPS):
            f.write("".join(f"{i}\t{i + 1}\n" for i in range(0, 2 * PAIRS_PER_STEP, 2)))
            f.flush()
            time.sleep(0.1)


def run(stderr_is_terminal):
    """Standard error as the tool wrote it, and its exit status."""
    with tempfile.TemporaryDirectory() as work:
        os.mkfifo(os.path.join(work, "g.txt"))
        feeder = threading.Thread(target=feed, args=(os.path.join(work, "g.txt"),))
        feeder.start()
        if stderr_is_terminal:
            leader, follower = pty.openpty()
            proc = subprocess.Popen([RELABEL, "g.txt"], cwd=work, stdout=subprocess.PIPE, stderr=follower)
            os.close(follower)
            seen = b""
            while True:
                try:
                    chunk = os.read(leader, 4096)
                except OSError:  # the terminal closed: the tool has ended
                    break
                if not chunk:
                    break
                seen += chunk
            os.close(leader)
        else:
            proc = subprocess.Popen([RELABEL, "g.txt"], cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            seen = proc.stderr.read()
        out = proc.stdout.read()
        status = proc.wait()
        feeder.join()
        return seen.decode(), out.decode(), status


failures = []


def check(condition, what):
    print(("ok      " if condition else "FAILED  ") + what)
    if not condition:
        failures.append(what)


shown, out, status = run(stderr_is_terminal=True)
check(status == 0, "the run succeeds on a terminal")
check(out == f"40000\t{PAIRS_PER_STEP * STEPS}\n", "standard output is unchanged")
check("pairs (" in shown and "M pairs/s" in shown and "left" in shown,
      "the progress line shows pairs, percent, rate and time left")
frames = [f for f in shown.split("\r") if f.strip()]
check(len(frames) <= 12, f"redrawn at most ten times a second ({len(frames)} frames in about two seconds)")
check(shown.endswith("\r") and shown.split("\r")[-2].strip() == "", "the line is cleared at the end")

quiet, out, status = run(stderr_is_terminal=False)
check(status == 0 and quiet == "", "nothing on standard error when it is not a terminal")

print(f"{6 - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
