#!/usr/bin/env python3
"""Every compressed format end to end: gzip, zstd, bzip2 and xz inputs, told by their
first bytes whatever the name, with several units one after another (and what may stand
between them: zstd's skippable frames, xz's stream padding) read as one text; outputs
named after each format, read back by the format's own program and by Python's modules;
and every fault (damage, a failed check, bytes that are no unit, a file cut short) one
line on standard error naming the format, exit status 1, earlier outputs untouched, the
earliest fault in the text reported first, and nothing after the last pair read.

Run as: compressed_formats_test.py PATH_TO_RELABEL. RELABEL_TEST_BINARY,
RELABEL_TEST_WRAPPER and RELABEL_TEST_LINE_END run another build (the Windows one under
wine), as for the other end-to-end suites. Test files are made with the formats' own
programs (gzip, zstd, bzip2, xz).
"""
import bz2
import concurrent.futures
import functools
import gzip
import itertools
import lzma
import os
import random
import subprocess
import sys
import tempfile
import threading
import zlib

RELABEL = os.path.abspath(os.environ.get("RELABEL_TEST_BINARY") or sys.argv[1])
WRAPPER = [os.environ["RELABEL_TEST_WRAPPER"]] if os.environ.get("RELABEL_TEST_WRAPPER") else []
LINE_END = "\r\n" if os.environ.get("RELABEL_TEST_LINE_END") == "crlf" else "\n"
# Under a wrapper (wine, qemu) or a sanitizer (RELABEL_TEST_FEWER=1) every start is slow:
# fewer runs of the generated cases, still every kind of case.
FEWER = bool(WRAPPER) or os.environ.get("RELABEL_TEST_FEWER") == "1"

# name, suffix, unit, program, and Python's reader of the format (None: none here)
FORMATS = [
    ("gzip", ".gz", "member", "gzip", gzip.decompress),
    ("zstd", ".zst", "frame", "zstd", None),
    ("bzip2", ".bz2", "stream", "bzip2", bz2.decompress),
    ("xz", ".xz", "stream", "xz", lzma.decompress),
]
try:
    import zstandard

    def zstd_frames(data):
        """Every frame's content: a decompressobj stops at the end of its frame."""
        text = b""
        while data:
            frame = zstandard.ZstdDecompressor().decompressobj()
            text += frame.decompress(data)
            data = frame.unused_data
        return text

    FORMATS[1] = FORMATS[1][:4] + (zstd_frames,)
except ImportError:
    pass
# RELABEL_TEST_FORMATS=bzip2,xz keeps the per-format cases to those formats (tests/mutants
# names the format a break is in); the cases of files the tool refuses run whatever it says.
if os.environ.get("RELABEL_TEST_FORMATS"):
    wanted = os.environ["RELABEL_TEST_FORMATS"].split(",")
    unknown = set(wanted) - {f[0] for f in FORMATS}
    if unknown:
        sys.exit(f"RELABEL_TEST_FORMATS: no format named {', '.join(sorted(unknown))}")
    FORMATS = [f for f in FORMATS if f[0] in wanted]
# RELABEL_TEST_PARTS=fifos,refused keeps the run to those parts of it (tests/mutants names
# the part that catches a break): inputs, refused, last-units, header-units, fifos.
PARTS = ["inputs", "refused", "last-units", "header-units", "fifos"]
if os.environ.get("RELABEL_TEST_PARTS"):
    unknown = set(os.environ["RELABEL_TEST_PARTS"].split(",")) - set(PARTS)
    if unknown:
        sys.exit(f"RELABEL_TEST_PARTS: no part named {', '.join(sorted(unknown))}")
    PARTS = os.environ["RELABEL_TEST_PARTS"].split(",")


def compress(program, text):
    return subprocess.run([program, "-c", "-q"], input=text, stdout=subprocess.PIPE, check=True).stdout


def decompress(program, data):
    return subprocess.run([program, "-d", "-c", "-q"], input=data, stdout=subprocess.PIPE, check=True).stdout


def graph(nodes, edges, body):
    return f"# Directed graph\n# Example\n# Nodes: {nodes} Edges: {edges}\n# FromNodeId\tToNodeId\n{body}".encode()


# Under AddressSanitizer (RELABEL_TEST_FEWER=1), the leak check at a run's exit takes as
# long as the rest of the run: it is kept on one run in four, which still meets every
# part, format and kind of case here.
runs_started = itertools.count()


def tool_environment():
    if not FEWER or next(runs_started) % 4 == 0:
        return None
    options = os.environ.get("ASAN_OPTIONS")
    return dict(os.environ, ASAN_OPTIONS=(options + ":" if options else "") + "detect_leaks=0")


def run(work, name):
    environment = tool_environment()
    p = subprocess.run(WRAPPER + [RELABEL, name], cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=environment)
    # The tool never fails without a message; through a wrapper (wine, when the machine
    # is loaded) the program is now and then not started at all, which looks like exit
    # status 1 with nothing printed. Such a run is tried once more.
    if WRAPPER and p.returncode == 1 and not p.stdout and not p.stderr:
        p = subprocess.run(WRAPPER + [RELABEL, name], cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           env=environment)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


checks = 0
failures = []
tally = threading.Lock()  # cases run side by side check at once
# Set by tests/mutants/run, which needs only to know that a break is caught: the first
# failure ends the run (its temporary folders left to the caller's TMPDIR).
STOP_AT_FIRST_FAILURE = os.environ.get("RELABEL_TEST_STOP_AT_FIRST_FAILURE") == "1"


def check(condition, what):
    global checks
    with tally:
        checks += 1
        if not condition:
            print("FAILED  " + what, flush=True)
            failures.append(what)
            if STOP_AT_FIRST_FAILURE:
                os._exit(1)


def side_by_side(case, arguments):
    """Runs `case(*a)` for each of `arguments`, as many at a time as there are processors
    (the tool's starts are most of the time); returns their results in order, and an
    exception in any is raised here."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        return [done.result() for done in [pool.submit(case, *a) for a in arguments]]


@functools.cache
def built_with(program):
    """Whether this build reads the format `program` writes (a Windows build may lack one);
    asked of the tool once per format."""
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "probe"), "wb") as f:
            f.write(compress(program, graph(1, 0, "")))
        return "this build has no" not in run(work, "probe")[2]


# A body large enough to span several of the tool's chunks, with 64-bit ids and CRLF
# lines here and there.
# (Fewer under a wrapper such as wine, whose every start is slow: still several chunks.)
PAIRS = [((i * 7919) % 50000, (i * 104729) % 50000 + (1 << 40) * (i % 3 == 0))
         for i in range(40000 if FEWER else 200000)]
BODY = "".join(f"{a} {b}{chr(13) if i % 5 == 0 else ''}\n" for i, (a, b) in enumerate(PAIRS))
TEXT = graph(len({x for pair in PAIRS for x in pair}), len(PAIRS), BODY)


def expected_outputs(work, text):
    """The plain run's outputs for `text`."""
    with open(os.path.join(work, "plain.txt"), "wb") as f:
        f.write(text)
    status, out, err = run(work, "plain.txt")
    assert status == 0, err
    with open(os.path.join(work, "preprocessed_plain.txt"), "rb") as f:
        edges = f.read()
    with open(os.path.join(work, "matching_table_plain.txt"), "rb") as f:
        table = f.read()
    return out, edges, table


def units(program, text, cuts):
    """`text` as one unit per piece, cut at the given offsets."""
    bounds = [0] + cuts + [len(text)]
    return [compress(program, text[a:b]) for a, b in zip(bounds, bounds[1:])]


def remove_outputs(work):
    """Removes every output an earlier run left in `work`."""
    for stale in os.listdir(work):
        if stale.startswith(("preprocessed_", "matching_table_")):
            os.remove(os.path.join(work, stale))


def outputs_after(work, name):
    """Both outputs' bytes, or None for one that is not there."""
    got = []
    for prefix in ("preprocessed_", "matching_table_"):
        path = os.path.join(work, prefix + name)
        got.append(open(path, "rb").read() if os.path.exists(path) else None)
    return got


if "inputs" in PARTS:
    with tempfile.TemporaryDirectory() as work:
        plain_out, plain_edges, plain_table = expected_outputs(work, TEXT)


def format_cases(name, suffix, unit, program, python_reader):
    """Each format's inputs, outputs and faults, in a folder of its own."""
    with tempfile.TemporaryDirectory() as work:
        # A build without a format's library (a Windows build whose library could not be
        # built from the source Debian ships) refuses its files and outputs, saying why.
        with open(os.path.join(work, "probe"), "wb") as f:
            f.write(compress(program, graph(1, 0, "")))
        status, out, err = run(work, "probe")
        if "this build has no" in err:
            check(status == 1 and err == f"relabel: probe: cannot read {name} data: this build has no {name} library"
                  + LINE_END, f"{name}: refused by this build ({err!r})")
            with open(os.path.join(work, "p.txt" + suffix), "wb") as f:
                f.write(graph(1, 0, "").replace(b"\n", LINE_END.encode()))
            status, out, err = run(work, "p.txt" + suffix)
            check(status == 1 and err == f"relabel: preprocessed_p.txt{suffix}: cannot write {name} data: this build "
                  f"has no {name} library" + LINE_END and not os.path.exists(os.path.join(work, "preprocessed_p.txt" + suffix)),
                  f"{name}: outputs refused by this build ({err!r})")
            print(f"{name}: this build has no {name} library; its refusals checked, the rest skipped")
            return
        # Inputs: one unit; several, cut anywhere (inside a line, inside a token, in the
        # header); with what may stand between units.
        pieces = units(program, TEXT, [7, 100, len(TEXT) // 3, len(TEXT) // 3 + 1, 2 * len(TEXT) // 3])
        between = {"zstd": b"\x50\x2a\x4d\x18\x05\x00\x00\x00hello", "xz": b"\0" * 8}.get(name, b"")
        inputs = {
            "one unit": compress(program, TEXT),
            "six units": b"".join(pieces),
            "six units with what may stand between": between.join(pieces),
            "empty units first, between and last": compress(program, b"") + b"".join(
                units(program, TEXT, [len(TEXT) // 2, len(TEXT) // 2])) + compress(program, b""),
        }
        if name == "xz":  # blocks decoded side by side, as xz -T writes them
            inputs["one unit of many blocks"] = subprocess.run(
                ["xz", "-c", "-q", "-T2", "--block-size=65536"], input=TEXT, stdout=subprocess.PIPE, check=True).stdout
        if name == "bzip2":  # blocks of 100 kB, decoded side by side
            inputs["one unit of many blocks"] = subprocess.run(
                ["bzip2", "-c", "-1"], input=TEXT, stdout=subprocess.PIPE, check=True).stdout
        for label, data in inputs.items():
            for file_name in ["g.txt" + suffix, "g.txt"]:  # the bytes decide, not the name
                what = f"{name}, {label}, as {file_name}"
                for stale in os.listdir(work):
                    if stale.startswith(("preprocessed_g", "matching_table_g")):
                        os.remove(os.path.join(work, stale))
                with open(os.path.join(work, file_name), "wb") as f:
                    f.write(data)
                status, out, err = run(work, file_name)
                check(status == 0 and err == "" and out == plain_out, f"{what}: runs ({status}, {err!r})")
                if status != 0:
                    continue
                with open(os.path.join(work, "preprocessed_" + file_name), "rb") as f:
                    edges = f.read()
                with open(os.path.join(work, "matching_table_" + file_name), "rb") as f:
                    table = f.read()
                if file_name.endswith(suffix):
                    # Outputs in the same format, read back by its program and by Python.
                    check(decompress(program, edges) == plain_edges, f"{what}: edge list, by {program}")
                    check(decompress(program, table) == plain_table, f"{what}: table, by {program}")
                    if python_reader:
                        check(python_reader(edges) == plain_edges and python_reader(table) == plain_table,
                              f"{what}: both outputs, by Python")
                else:
                    check(edges == plain_edges and table == plain_table, f"{what}: plain outputs")

        # A unit every few bytes: cuts inside the header, the count line and the tokens.
        tiny = graph(5, 3, "10 20\r\n20 30\n30 -40\n")
        tiny_out, tiny_edges, tiny_table = expected_outputs(work, tiny)
        for step in (1, 3, 7):
            with open(os.path.join(work, "t.txt"), "wb") as f:
                f.write(b"".join(units(program, tiny, list(range(step, len(tiny), step)))))
            status, out, err = run(work, "t.txt")
            got = outputs_after(work, "t.txt") if status == 0 else None
            check(out == tiny_out and got == [tiny_edges, tiny_table],
                  f"{name}, a unit every {step} bytes: the plain file's run ({status}, {err!r})")

        # An empty table and a short edge list are still whole files of the format.
        with open(os.path.join(work, "e.txt" + suffix), "wb") as f:
            f.write(compress(program, graph(0, 0, "")))
        status, out, err = run(work, "e.txt" + suffix)
        with open(os.path.join(work, "matching_table_e.txt" + suffix), "rb") as f:
            check(status == 0 and decompress(program, f.read()) == b"", f"{name}: an empty table is a valid file")

        # Faults. Each: the input, what standard error must start with and end with.
        # The first line is noise that does not compress, so that the damage in the middle
        # of the file lies in it and garbles no pair before the unit's checks catch it.
        noise = "".join(chr(33 + (i * 7919 + i * i * 31) % 94) for i in range(600))
        small = "# " + noise + graph(4, 3, "10 20\n20 30\n30 40\n").decode()[1:]
        head, tail = small[: small.index("20 30")], small[small.index("20 30"):]
        whole = compress(program, small.encode())
        middle = len(whole) // 3
        flipped = whole[:middle] + bytes([whole[middle] ^ 0x55]) + whole[middle + 1:]
        prefix = f"relabel: g{suffix}: "
        faults = [
            ("cut short", whole[:-1], prefix + f"truncated {name} data: the file ends inside {unit} 1"),
            ("cut inside the next unit's magic", compress(program, head.encode()) + compress(program, tail.encode())[:1],
             prefix + f"truncated {name} data: the file ends inside {unit} 2"),
            ("junk after a unit, before the last pair",
             compress(program, head.encode()) + b"junk" + compress(program, tail.encode()),
             prefix + f"corrupt {name} data: what follows {unit} 1 is not {name} data"),
            ("damage", flipped, prefix + f"corrupt {name} data: "),
            # A fault in the text before the damage is met first.
            ("a bad token before damage",
             compress(program, graph(4, 3, "10 20\n20 3x0\n")) + b"junk",
             prefix.rstrip(" ") + "6: invalid id '3x0'"),
        ]
        if name == "zstd":
            # The content checksum is the frame's last four bytes.
            faults.append(("content checksum", whole[:-1] + bytes([whole[-1] ^ 1]),
                           prefix + "corrupt zstd data: content checksum mismatch in frame 1"))
        for label, data, message in faults:
            what = f"{name}, {label}"
            with open(os.path.join(work, "g" + suffix), "wb") as f:
                f.write(data)
            for stale, content in (("preprocessed_g" + suffix, b"earlier edges\n"),
                                   ("matching_table_g" + suffix, b"earlier table\n")):
                with open(os.path.join(work, stale), "wb") as f:
                    f.write(content)
            before = sorted(os.listdir(work))
            status, out, err = run(work, "g" + suffix)
            check(status == 1, f"{what}: exit status 1 ({status}, {err!r})")
            check(err.startswith(message) and err.count("\n") == 1 and err.endswith(LINE_END),
                  f"{what}: says {message!r} ({err!r})")
            if label == "damage":
                check(err.rstrip().endswith(f" in {unit} 1"), f"{what}: names the {unit} ({err!r})")
            check(sorted(os.listdir(work)) == before, f"{what}: no file left or changed")
            with open(os.path.join(work, "preprocessed_g" + suffix), "rb") as f:
                check(f.read() == b"earlier edges\n", f"{what}: earlier edge list untouched")

        # What follows the unit that holds the last pair is never read: junk, or a unit cut
        # short, damaged or with a bad header, after it.
        more = compress(program, b"40 50\n")
        after = [("junk", b"junk bytes\n"), ("a lone byte", b"x"), ("a unit cut short", more[:-3]),
                 ("a damaged unit", flipped), ("a unit with a bad header", more[:4] + b"\xff\xff" + more[6:]),
                 ("junk after several units", None)]
        for label, tail in after:
            data = whole + tail if tail is not None else b"".join(units(program, small.encode(), [3, 40, 41])) + b"junk"
            with open(os.path.join(work, "g" + suffix), "wb") as f:
                f.write(data)
            status, out, err = run(work, "g" + suffix)
            check(status == 0 and err == "", f"{name}, {label} after the last pair's unit: succeeds ({status}, {err!r})")


if "inputs" in PARTS:
    side_by_side(format_cases, FORMATS)


# Files the tool does not read, each refused with a message that says why and what to do;
# and output names in other cases than lower.
if "refused" in PARTS:
    with tempfile.TemporaryDirectory() as work:
        small = graph(2, 1, "10 20\n")
        refused = [("legacy .lzma", "g.lzma", subprocess.run(["xz", "--format=lzma", "-c"], input=small, stdout=subprocess.PIPE,
                                                             check=True).stdout,
                    "relabel: g.lzma: cannot read lzma data: the legacy .lzma format has no integrity check, so damage in "
                    "it could pass unseen; convert it to xz first (xz -dc FILE.lzma | xz > FILE.xz)")]
        if built_with("zstd"):
            plain_frame = compress("zstd", small)
            # The same frame asking for dictionary 42: a one-byte dictionary id after the
            # descriptor and the window byte (if the frame has one).
            descriptor = plain_frame[4]
            at = 5 + (0 if descriptor & 0x20 else 1)
            needs_dictionary = plain_frame[:4] + bytes([descriptor | 1]) + plain_frame[5:at] + b"\x2a" + plain_frame[at:]
            # From a pipe, --long=31 keeps its 2 GiB window: the size is unknown.
            long_window = subprocess.run(["zstd", "--long=31", "-c", "-q"], input=small, stdout=subprocess.PIPE,
                                         check=True).stdout
            refused += [
                ("zstd frame with a dictionary", "g.zst", needs_dictionary,
                 "relabel: g.zst: cannot read zstd data: frame 1 needs a dictionary, which relabel does not have"),
                ("zstd frame with a 2 GiB window", "g.zst", long_window,
                 "relabel: g.zst: cannot read zstd data: frame 1 needs a window of 2048 MiB, and relabel reads windows of "
                 "at most 128 MiB; decompress it first (zstd -d --memory=2048MB), or into a FIFO for relabel to read (zstd -dc --memory=2048MB FILE > FIFO)"),
            ]
        for label, file_name, data, message in refused:
            with open(os.path.join(work, file_name), "wb") as f:
                f.write(data)
            status, out, err = run(work, file_name)
            check(status == 1 and err == message + LINE_END and not os.path.exists(os.path.join(work, "preprocessed_" + file_name)),
                  f"{label}: refused, saying why ({status}, {err!r})")
        # A unit without an integrity check is read, with a warning: damage in it could pass.
        unchecked = [("xz", ["xz", "--check=none", "-c"], "g.xz", "xz stream 1")]
        if built_with("zstd"):
            unchecked.append(("zstd", ["zstd", "--no-check", "-c", "-q"], "g.zst", "zstd frame 1"))
        for label, command, file_name, unit in unchecked:
            with open(os.path.join(work, file_name), "wb") as f:
                f.write(subprocess.run(command, input=small, stdout=subprocess.PIPE, check=True).stdout)
            status, out, err = run(work, file_name)
            check(status == 0 and err == f"relabel: {file_name}: warning: {unit} has no integrity check: damage in it could "
                  f"pass unseen" + LINE_END, f"{label} without a check: read, with a warning ({status}, {err!r})")
        for suffix, program in [(".GZ", "gzip"), (".Bz2", "bzip2"), (".xZ", "xz")]:
            file_name = "g.txt" + suffix
            with open(os.path.join(work, file_name), "wb") as f:
                f.write(small)
            status, out, err = run(work, file_name)
            with open(os.path.join(work, "preprocessed_" + file_name), "rb") as f:
                edges = f.read()
            check(status == 0 and decompress(program, edges) == f"2\t1{LINE_END}0\t1{LINE_END}".encode(),
                  f"an output named {suffix} is written in {program}'s format ({status}, {err!r})")


def check_bytes(name, data):
    """Offsets of bytes of `data` (one unit) that hold its integrity checks."""
    if name == "gzip":
        return [len(data) - 8, len(data) - 5, len(data) - 4, len(data) - 1]  # CRC-32, length
    if name == "zstd":
        return [len(data) - 4, len(data) - 1]  # the content checksum
    if name == "bzip2":
        # The first block's CRC (right after its magic) and the stream's (its last whole
        # bytes: a last byte may be padding bits only).
        return [10, 13, len(data) - 2]
    # xz: the block's check, right before the index, whose size the footer gives.
    index_size = (int.from_bytes(data[-8:-4], "little") + 1) * 4
    check_end = len(data) - 12 - index_size
    return [check_end - 8, check_end - 1, len(data) - 12 - 4]  # CRC-64, and the index's CRC-32


# The unit that holds the last pair is read to its end and checked, whatever follows the
# pair in it: a cut anywhere in its last bytes, or a damaged check, is refused, with
# nothing written, for every way a text may end after its last pair; random damage in it
# never gives outputs other than the sound file's.
ENDINGS = {
    "LF": "10 20\n20 30\n30 10\n",
    "CRLF": "10 20\r\n20 30\r\n30 10\r\n",
    "a blank line": "10 20\n20 30\n30 10\n\n",
    "trailing spaces": "10 20\n20 30\n30 10   ",
    "more pairs": "10 20\n20 30\n30 10\n40 50\n60 70\n",
}
# When starts are slow: the last 16 bytes, then fewer.
CUTS = list(range(1, 17)) + [24, 32, 48, 64] if FEWER else list(range(1, 65))
FLIPS = 15 if FEWER else 60


def last_unit_cases(name, suffix, program, ending, body):
    """The cuts, damaged checks and random bit flips of one format and one ending, in a
    folder of their own (so that the cases run side by side); the flips drawn from a seed
    of their own, the same on every run."""
    flips = random.Random(zlib.crc32(f"{name} {ending}".encode()))
    with tempfile.TemporaryDirectory() as work:
        text = graph(3, 3, body)
        sound = compress(program, text)
        file_name = "g" + suffix
        with open(os.path.join(work, file_name), "wb") as f:
            f.write(sound)
        status, _, err = run(work, file_name)
        # More pairs than the count line declares: told, from the line where they start.
        told = (f"relabel: {file_name}:8: warning: text follows the 3 pairs the count line declares, from this line "
                f"on, and was not read: is the count line stale?{LINE_END}" if ending == "more pairs" else "")
        check(status == 0 and err == told, f"{name}, {ending}: the sound file runs ({err!r})")
        damaged = [(f"cut {k} bytes short", sound[:-k]) for k in CUTS if k < len(sound)]
        for at in check_bytes(name, sound):
            damaged.append((f"check byte {at} of {len(sound)} flipped", sound[:at] + bytes([sound[at] ^ 0x20]) + sound[at + 1:]))
        for label, data in damaged:
            remove_outputs(work)
            with open(os.path.join(work, file_name), "wb") as f:
                f.write(data)
            status, out, err = run(work, file_name)
            check(status == 1 and err.startswith(f"relabel: {file_name}: ") and err.count("\n") == 1
                  and outputs_after(work, file_name) == [None, None],
                  f"{name}, {ending}, {label}: refused with nothing written ({status}, {err!r})")
        # Random bits of a larger file's last unit, after two sound ones.
        pairs = "".join(f"{i} {i * 7 % 1000}\r\n" for i in range(2000))
        big = graph(2000, 2000, pairs + body[body.rindex("30 10") + 5:])
        head, tail = big[: len(big) // 3], big[len(big) // 3:]
        first = compress(program, head[:100]) + compress(program, head[100:])
        last = compress(program, tail)
        with open(os.path.join(work, file_name), "wb") as f:
            f.write(first + last)
        status, _, err = run(work, file_name)
        check(status == 0, f"{name}, {ending}: the larger sound file runs ({err!r})")
        big_outputs = outputs_after(work, file_name)
        accepted_wrong = 0
        for _ in range(FLIPS):
            at = flips.randrange(len(last))
            data = first + last[:at] + bytes([last[at] ^ (1 << flips.randrange(8))]) + last[at + 1:]
            with open(os.path.join(work, file_name), "wb") as f:
                f.write(data)
            remove_outputs(work)
            status, _, err = run(work, file_name)
            got = outputs_after(work, file_name)
            if status == 0 and got != big_outputs:
                accepted_wrong += 1
            if status != 0 and got != [None, None]:
                accepted_wrong += 1
        check(accepted_wrong == 0, f"{name}, {ending}: {accepted_wrong} of {FLIPS} bit flips in the last unit gave "
              "outputs other than the sound file's")


if "last-units" in PARTS:
    side_by_side(last_unit_cases, [(name, suffix, program, ending, body)
                                   for name, suffix, unit, program, _ in FORMATS if built_with(program)
                                   for ending, body in ENDINGS.items()])

# Damage in a unit that holds the header: the unit's own fault is told, not a fault of the
# garbled header (its text is not trusted), whatever the damage turns the count line into,
# and no counts are echoed. Damage in the bytes that tell the format makes a file read as
# text: its fault then says that the name and the bytes disagree.
def header_unit_cases(name, suffix, program):
    """Returns how many damaged files the format's own program refused."""
    damaged_seen = 0
    with tempfile.TemporaryDirectory() as work:
        text = ("# " + "x" * 200 + "\n# " + "y" * 200 + "\n# Nodes: 3 Edges: 2\n# z\n10 20\n20 30\n").encode()
        packed = compress(program, text)
        told_wrong = []
        # After the bytes that tell the format: damage there makes a file of no format.
        for at in range(12, len(packed), max(1, len(packed) // (12 if FEWER else 40))):
            data = packed[:at] + bytes([packed[at] ^ 0x04]) + packed[at + 1:]
            if subprocess.run([program, "-t", "-q"], input=data, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                continue  # a flip the format cannot tell (padding bits): not damage
            damaged_seen += 1
            with open(os.path.join(work, "h" + suffix), "wb") as f:
                f.write(data)
            status, out, err = run(work, "h" + suffix)
            if status != 1 or f" {name} data: " not in err or out:
                told_wrong.append((at, out.strip(), err.strip()))
        check(not told_wrong, f"{name}, damage in the header's unit: the unit's fault told, no counts "
              f"({told_wrong[:3]})")
        for at in range(2):  # in the magic of every format
            with open(os.path.join(work, "h" + suffix), "wb") as f:
                f.write(packed[:at] + bytes([packed[at] ^ 0x40]) + packed[at + 1:])
            status, out, err = run(work, "h" + suffix)
            check(status == 1 and err.startswith(f"relabel: h{suffix}") and
                  f"named {suffix}, but its first bytes are not {name}'s: damaged?" in err,
                  f"{name}, byte {at} of its magic damaged: told as misnamed ({status}, {err!r})")
    return damaged_seen


if "header-units" in PARTS:
    damaged_seen = side_by_side(header_unit_cases, [(name, suffix, program) for name, suffix, unit, program, _ in FORMATS
                                                    if built_with(program)])
    check(sum(damaged_seen) > 0 or FEWER, "damaged headers were tried")


def run_fed(work, data, pieces, pause, keep_open, limit=10, fifo_name="g.fifo"):
    """Runs the tool on a FIFO (named g.fifo unless given) fed `data` in pieces of the
    given sizes, with a pause between them, the writer left open at the end when
    `keep_open`. Returns the status, standard error and seconds taken, or None when the run
    outlived `limit`."""
    import threading
    import time
    fifo = os.path.join(work, fifo_name)
    if os.path.exists(fifo):
        os.remove(fifo)
    os.mkfifo(fifo)
    remove_outputs(work)
    started = time.monotonic()
    tool = subprocess.Popen(WRAPPER + [RELABEL, fifo_name], cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            env=tool_environment())
    done = threading.Event()

    def feed():
        with open(fifo, "wb", buffering=0) as f:
            at, k = 0, 0
            while at < len(data):
                n = pieces[k % len(pieces)]
                try:
                    f.write(data[at:at + n])
                except BrokenPipeError:
                    return
                at, k = at + n, k + 1
                if pause:
                    time.sleep(pause)
            if keep_open:
                done.wait(limit + 5)

    writer = threading.Thread(target=feed)
    writer.start()
    try:
        _, err = tool.communicate(timeout=limit)
        result = (tool.returncode, err.decode(), time.monotonic() - started)
    except subprocess.TimeoutExpired:
        tool.kill()
        tool.communicate()
        result = None
    done.set()
    writer.join()
    return result


# Through a FIFO whose writer stays open, compressed bytes are decoded as they arrive:
# an error is reported at once, and a run whose last unit needed is whole and checked
# ends without waiting for more. The fault reported is the same whatever the sizes of the
# writes: the one a regular file gives.
if "fifos" in PARTS and (not WRAPPER or "qemu" in WRAPPER[0]):
    with tempfile.TemporaryDirectory() as work:
        for name, suffix, unit, program, _ in FORMATS:
            if not built_with(program):
                continue
            body = "".join(f"{i} {i + 1}\n" for i in range(20000))
            sound = compress(program, graph(20001, 20000, body))
            flipped = sound[: len(sound) // 2] + bytes([sound[len(sound) // 2] ^ 0x08]) + sound[len(sound) // 2 + 1:]
            cases = [
                ("a sound file", sound, 0),
                ("no edge, the header's unit whole", compress(program, graph(2, 0, "")), 0),
                ("a bad token in a whole unit", compress(program, graph(3, 3, "1 2\nx 3\n")), 1),
                ("damage in the middle", flipped, 1),
                ("a unit with a bad token, then damage", compress(program, graph(3, 3, "1 2\n3 x\n")) + b"junk", 1),
            ]
            def file_fault(data):
                """What the run says of `data` as a regular file, named as the FIFO is."""
                with open(os.path.join(work, "file" + suffix), "wb") as f:
                    f.write(data)
                return run(work, "file" + suffix)[2].replace("file" + suffix, "g.fifo")

            for label, data, status_wanted in cases:
                file_err = file_fault(data)
                got = run_fed(work, data, [65536], 0, keep_open=True)
                check(got is not None and got[0] == status_wanted,
                      f"{name}, {label}, writer left open: ends with status {status_wanted} ({got})")
                if got is not None and status_wanted == 1:
                    check(got[1] == file_err,
                          f"{name}, {label}, writer left open: the regular file's fault ({got[1]!r}, {file_err!r})")
            # The same text gives the same output bytes, from a file or a FIFO, plain or
            # compressed, in any pieces: the outputs' units follow the text alone.
            same_text = graph(20001, 20000, body)
            written = set()
            for data, pieces in [(same_text, None), (sound, None), (same_text, [1, 4096, 777]), (sound, [3, 50000])]:
                if pieces is None:
                    with open(os.path.join(work, "w" + suffix), "wb") as f:
                        f.write(data)
                    status = run(work, "w" + suffix)[0]
                    got = outputs_after(work, "w" + suffix)
                else:
                    if os.path.exists(os.path.join(work, "w" + suffix)):
                        os.remove(os.path.join(work, "w" + suffix))
                    fed = run_fed(work, data, pieces, 0, keep_open=False, limit=60, fifo_name="w" + suffix)
                    status = fed[0] if fed else None
                    got = outputs_after(work, "w" + suffix)
                check(status == 0, f"{name}, the same text as a file or a FIFO: runs ({status})")
                written.add(tuple(got))
            check(len(written) == 1, f"{name}: the same text, as a file or a FIFO, plain or compressed, in any pieces, "
                  f"gives the same output bytes ({len(written)} different)")

            # Damage, and a bad token in a damaged unit, fed in odd pieces with pauses: the
            # same fault as the regular file's.
            garbled = compress(program, graph(3, 3, "1 2\n3 4\n" + "5 6\n" * 5000))
            garbled = garbled[:-12] + bytes([garbled[-12] ^ 0x40]) + garbled[-11:]
            for data in (flipped, garbled):
                file_err = file_fault(data)
                for pieces, pause in [([1, 7, 300], 0), ([4096], 0.001), ([333, 70000], 0.002)]:
                    got = run_fed(work, data, pieces, pause, keep_open=False, limit=60)
                    check(got is not None and got[0] == 1 and got[1] == file_err,
                          f"{name}, damage fed in pieces of {pieces}: the regular file's fault ({got}, {file_err!r})")

print(f"{checks - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
