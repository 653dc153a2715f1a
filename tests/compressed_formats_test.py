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
import gzip
import lzma
import os
import subprocess
import sys
import tempfile

RELABEL = os.path.abspath(os.environ.get("RELABEL_TEST_BINARY") or sys.argv[1])
WRAPPER = [os.environ["RELABEL_TEST_WRAPPER"]] if os.environ.get("RELABEL_TEST_WRAPPER") else []
LINE_END = "\r\n" if os.environ.get("RELABEL_TEST_LINE_END") == "crlf" else "\n"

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


def compress(program, text):
    return subprocess.run([program, "-c", "-q"], input=text, stdout=subprocess.PIPE, check=True).stdout


def decompress(program, data):
    return subprocess.run([program, "-d", "-c", "-q"], input=data, stdout=subprocess.PIPE, check=True).stdout


def graph(nodes, edges, body):
    return f"# Directed graph\n# Example\n# Nodes: {nodes} Edges: {edges}\n# FromNodeId\tToNodeId\n{body}".encode()


def run(work, name):
    p = subprocess.run(WRAPPER + [RELABEL, name], cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


checks = 0
failures = []


def check(condition, what):
    global checks
    checks += 1
    if not condition:
        print("FAILED  " + what)
        failures.append(what)


# A body large enough to span several of the tool's chunks, with 64-bit ids and CRLF
# lines here and there.
# (Fewer under a wrapper such as wine, whose every start is slow: still several chunks.)
PAIRS = [((i * 7919) % 50000, (i * 104729) % 50000 + (1 << 40) * (i % 3 == 0))
         for i in range(40000 if WRAPPER else 200000)]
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


with tempfile.TemporaryDirectory() as work:
    plain_out, plain_edges, plain_table = expected_outputs(work, TEXT)
    for name, suffix, unit, program, python_reader in FORMATS:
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
            continue
        # Inputs: one unit; several, cut anywhere (inside a line, inside a token, in the
        # header); with what may stand between units.
        pieces = units(program, TEXT, [7, 100, len(TEXT) // 3, len(TEXT) // 3 + 1, 2 * len(TEXT) // 3])
        between = {"zstd": b"\x50\x2a\x4d\x18\x05\x00\x00\x00hello", "xz": b"\0" * 8}.get(name, b"")
        inputs = {
            "one unit": compress(program, TEXT),
            "six units": b"".join(pieces),
            "six units with what may stand between": between.join(pieces),
        }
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

        # What follows the last pair is never read: junk, or a damaged unit, after it.
        for label, data in [("junk after the last pair", whole + b"junk"),
                            ("a damaged unit after the last pair", whole + flipped)]:
            with open(os.path.join(work, "g" + suffix), "wb") as f:
                f.write(data)
            status, out, err = run(work, "g" + suffix)
            check(status == 0 and err == "", f"{name}, {label}: succeeds ({status}, {err!r})")

print(f"{checks - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
