"""The relabelling job with pandas, a reference for the benchmark.

Run as: python3 relabel_pandas.py G [LEVEL]  (writes preprocessed_G and matching_table_G;
a G ending in .gz, .zst, .bz2 or .xz is read in that format and both outputs are written
in it, at LEVEL or else the format's own default: gzip 6, zstd 3, bzip2 9, xz 6)
"""
import bz2
import gzip
import lzma
import sys

import numpy as np
import pandas as pd


def open_zstd(name, mode, level=None):
    import zstandard  # only needed for .zst, as in pandas

    return zstandard.open(name, mode, cctx=zstandard.ZstdCompressor(level=level) if level else None)


# Each compressed format by its suffix: its module's opener, the name of the opener's
# level argument and the format's default level.
OPENERS = {
    ".gz": (gzip.open, "compresslevel", 6),
    ".zst": (open_zstd, "level", 3),
    ".bz2": (bz2.open, "compresslevel", 9),
    ".xz": (lzma.open, "preset", 6),
}


def open_text(name, mode, level=None):
    """The file as text, through its format's module when its name ends in its suffix;
    written at `level`, or else the format's default."""
    for suffix, (opener, argument, default) in OPENERS.items():
        if name.endswith(suffix):
            return opener(name, mode + "t", **({argument: level or default} if mode == "w" else {}))
    return open(name, mode)


path = sys.argv[1]
level = int(sys.argv[2]) if len(sys.argv) > 2 else None
with open_text(path, "r") as f:
    count_line = [f.readline() for _ in range(3)][2]
fields = count_line.split(" ")
n, e = int(fields[2]), int(fields[4])
print(f"{n}\t{e}", flush=True)

# read_csv infers the compression from the name.
pairs = pd.read_csv(path, sep="\t", skiprows=4, header=None, nrows=e, dtype=np.int64, engine="c")
codes, uniques = pd.factorize(pairs.to_numpy().ravel())  # row-major: source before target
with open_text("preprocessed_" + path, "w", level) as out:
    out.write(f"{n}\t{e}\n")
    pd.DataFrame(codes.reshape(-1, 2)).to_csv(out, sep="\t", header=False, index=False)
table = np.zeros(n, dtype=np.int64)
table[: len(uniques)] = uniques
with open_text("matching_table_" + path, "w", level) as out:
    pd.DataFrame({"dense": np.arange(n), "id": table}).to_csv(out, sep="\t", header=False, index=False)
