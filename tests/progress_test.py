#!/usr/bin/env python3
"""The progress line: shown on a terminal during a long run, for the edge phase and for
the table phase, fitted to the terminal's width, and cleared at the end and when Ctrl+C
ends the run; nothing extra when standard error is not a terminal; the same for a gzip
input.

Run as: progress_test.py PATH_TO_RELABEL. The input is a FIFO fed slowly, so each run
lasts about two seconds whatever the machine's speed; the runs go side by side.
"""
import fcntl
import os
import pty
import re
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import zlib

RELABEL = os.path.abspath(sys.argv[1])
PAIRS_PER_STEP = 20000
STEPS = 20
EDGES = PAIRS_PER_STEP * STEPS
FEW_NODES = 2 * PAIRS_PER_STEP  # exactly the ids the pairs hold
# Enough table rows that the table phase lasts a while (it begins after the quiet
# second, so it is drawn), few enough to stay quick: rows beyond the pairs' ids are 0.
MANY_NODES = 3_000_000


def feed(fifo, nodes, gzip=False):
    # gzip: stored blocks, so the compressed stream is as long as the text and reaches
    # the tool at the same pace.
    packer = zlib.compressobj(0, zlib.DEFLATED, 31) if gzip else None
    with open(fifo, "wb") as f:
        def put(text, last=False):
            data = text.encode()
            if packer:
                data = packer.compress(data) + packer.flush(zlib.Z_FINISH if last else zlib.Z_SYNC_FLUSH)
            f.write(data)
            f.flush()
        try:
            put(f"# a\n# b\n# Nodes: {nodes} Edges: {EDGES}\n# c\n")
            for step in range(STEPS):
                put("".join(f"{i}\t{i + 1}\n" for i in range(0, 2 * PAIRS_PER_STEP, 2)), last=step == STEPS - 1)
                time.sleep(0.1)
        except BrokenPipeError:  # the tool was interrupted
            pass


def run(stderr_is_terminal, nodes, columns=None, gzip=False, interrupt_when_shown=False):
    """Standard error as the tool wrote it, standard output, the exit status, the
    terminal's width as the tool could read it (0 if unknown) and the seconds taken.
    `interrupt_when_shown`: the tool gets SIGINT, as from Ctrl+C, once its first progress
    line is whole (not after a set time: a loaded machine may start it late)."""
    with tempfile.TemporaryDirectory() as work:
        os.mkfifo(os.path.join(work, "g.txt"))
        feeder = threading.Thread(target=feed, args=(os.path.join(work, "g.txt"), nodes, gzip))
        began = time.monotonic()
        feeder.start()
        width = 0
        if stderr_is_terminal:
            leader, follower = pty.openpty()
            if columns is not None:
                fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
            width = struct.unpack("HHHH", fcntl.ioctl(follower, termios.TIOCGWINSZ, b"\0" * 8))[1]
            # SIGINT at its default in the tool, even where this test was started with it
            # ignored (a script's background job).
            proc = subprocess.Popen([RELABEL, "g.txt"], cwd=work, stdout=subprocess.PIPE, stderr=follower,
                                    preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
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
                if interrupt_when_shown and b" left" in seen:
                    proc.send_signal(signal.SIGINT)
                    interrupt_when_shown = False
            os.close(leader)
        else:
            proc = subprocess.Popen([RELABEL, "g.txt"], cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            seen = proc.stderr.read()
        out = proc.stdout.read()
        status = proc.wait()
        feeder.join()
        return seen.decode(), out.decode(), status, width, time.monotonic() - began


# The three runs side by side, so the test takes about as long as one.
runs = {
    "wide": lambda: run(stderr_is_terminal=True, nodes=MANY_NODES),
    "narrow": lambda: run(stderr_is_terminal=True, nodes=MANY_NODES, columns=40),
    "quiet": lambda: run(stderr_is_terminal=False, nodes=FEW_NODES),
    "gzip": lambda: run(stderr_is_terminal=True, nodes=MANY_NODES, gzip=True),
    "interrupted": lambda: run(stderr_is_terminal=True, nodes=MANY_NODES, interrupt_when_shown=True),
}
results = {}
threads = [threading.Thread(target=lambda k=k, f=f: results.__setitem__(k, f())) for k, f in runs.items()]
for t in threads:
    t.start()
for t in threads:
    t.join()

checks = 0
failures = []


def check(condition, what):
    global checks
    checks += 1
    print(("ok      " if condition else "FAILED  ") + what)
    if not condition:
        failures.append(what)


WARNING = (f"relabel: g.txt: warning: {MANY_NODES - FEW_NODES} of {MANY_NODES} declared nodes appear in no "
           "pair; their matching-table rows hold 0\r\n")


def progress_part(shown, what):
    """The progress frames before the run's closing warning (which must follow a
    cleared line); each redraw begins with '\\r'."""
    line, warning, after = shown.partition(WARNING)
    check(warning and not after, f"{what}: the warning about unreached rows comes last, once")
    check(line.startswith("\r") and line.endswith("\r") and line.split("\r")[-2].strip() == "",
          f"{what}: the line is cleared before the warning")
    return line


PAIRS_LINE = re.compile(rf"relabel: \d+ of {EDGES} pairs \(\d+%\), \d+\.\d M pairs/s, \d+:\d\d left *")
TABLE_LINE = re.compile(rf"relabel: \d+ of {MANY_NODES} table rows \(\d+%\), \d+\.\d M rows/s, \d+:\d\d left *")

# A terminal that does not say its width (a new pty says 0 columns): 80 assumed.
shown, out, status, width, seconds = results["wide"]
limit = (width or 80) - 1
check(status == 0, "the run succeeds on a terminal")
check(out == f"{MANY_NODES}\t{EDGES}\n", "standard output is unchanged")
line = progress_part(shown, "wide")
frames = [f for f in line.split("\r") if f.strip()]
check(any(PAIRS_LINE.fullmatch(f) for f in frames),
      "the edge phase shows pairs done of E, percent, rate and time left")
check(any(TABLE_LINE.fullmatch(f) for f in frames),
      "the table phase shows table rows done of N, percent, rate and time left")
check(all(PAIRS_LINE.fullmatch(f) or TABLE_LINE.fullmatch(f) for f in frames), "every frame has the full form")
most = int(10 * (seconds - 1)) + 3  # ten a second after the quiet one, and the table phase's first
check(len(frames) <= most, f"redrawn at most ten times a second ({len(frames)} frames in {seconds:.1f} s)")
check(max(map(len, line.split("\r"))) <= limit, f"no frame reaches the last of {limit + 1} columns")

# 40 columns: shorter forms, never into the last column, also the spaces that clear.
shown, out, status, width, seconds = results["narrow"]
check(status == 0 and width == 40, "the run succeeds on a terminal of 40 columns")
line = progress_part(shown, "narrow")
frames = [f for f in line.split("\r") if f.strip()]
longest = max(map(len, line.split("\r")))
check(longest <= 39, f"no frame, blanks included, exceeds 39 columns (longest {longest})")
check(frames and all(re.fullmatch(r"relabel: \d+% of (pairs|table rows), \d+:\d\d left *", f) for f in frames),
      "each narrow frame still shows the phase, percent and time left")
check(any("table rows" in f for f in frames), "the table phase is shown in 40 columns too")

# A gzip input (its name is g.txt, so the outputs are plain): the same progress.
shown, out, status, width, seconds = results["gzip"]
check(status == 0 and out == f"{MANY_NODES}\t{EDGES}\n", "the run on a gzip input succeeds on a terminal")
frames = [f for f in progress_part(shown, "gzip").split("\r") if f.strip()]
check(any(PAIRS_LINE.fullmatch(f) for f in frames) and any(TABLE_LINE.fullmatch(f) for f in frames),
      "a gzip input shows the pairs and the table rows too")

# Ctrl+C while the line is shown: the line is cleared before the tool ends by the signal.
shown, out, status, width, seconds = results["interrupted"]
frames = [f for f in shown.split("\r") if f.strip()]
check(status == -signal.SIGINT and frames and all(PAIRS_LINE.fullmatch(f) for f in frames),
      f"Ctrl+C ends a run whose progress line is shown ({status}, {len(frames)} frames)")
check(shown.endswith("\r") and shown.split("\r")[-2].strip() == "", "Ctrl+C clears the progress line")

shown, out, status, width, seconds = results["quiet"]
check(status == 0 and shown == "" and out == f"{FEW_NODES}\t{EDGES}\n",
      "nothing on standard error when it is not a terminal")

print(f"{checks - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
